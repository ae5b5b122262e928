#pragma once
// The career of the active profile: IPlayerData is what every game mode reads and changes it
// through, PlayerSave its one implementation. It holds every saved section, starts a new
// career, carries out the trading operations that move money and cars, and reads and writes
// the career file "playersave": a big-endian kaStore image that starts with the version 93,
// the save counter and the CRC-32 values of the profile's account strings, then the sections,
// padded to a multiple of 8 and enciphered block by block under the save key.

#include "player_data/achievements_data.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_statistics.h"
#include "player_data/saved_car_reserve.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"
#include "player_data/saved_mailbox.h"
#include "player_data/saved_misc.h"
#include "player_data/saved_ranking.h"
#include "player_data/saved_road_discovery.h"

#include <cstdint>

struct LocalPlayerData;
class kaStore;

// One offer of the tuning shop as BuyPartOrPaint reads it: its price, its target car row's car
// id and whether that row is an after-market pack (placeholder brand) with the pack's key.
struct ShopOffer {
    float price = 0.0f;
    uint32_t targetCarId = 0;
    bool isPack = false;
    uint64_t packKey = UINT64_MAX; // UINT64_MAX: the pack "None"
};

class IPlayerData {
public:
    virtual ~IPlayerData() = default;
    virtual void Activate() = 0;
    virtual void Deactivate() = 0;
    virtual void Update(float delta) = 0;
    virtual void ResetAll() = 0;
    virtual void NewGame(bool withStartData) = 0;
    virtual Driver& GetDriver() = 0;
    virtual SavedCarReserve& GetCarReserve() = 0;
    virtual Garage& GetGarage() = 0;
    virtual EbayList& GetTradeOffers() = 0;
    virtual SavedRanking& GetRanking() = 0;
    virtual SavedMailbox& GetMailbox() = 0;
    virtual SavedNewsList& GetNewsList() = 0;
    virtual SavedItemTable& GetItemTable() = 0;
    virtual AvatarSection& GetAvatarSection() = 0;
    virtual SavedRoadDiscovery& GetRoadDiscovery() = 0;
    virtual SavedMisc& GetMisc() = 0;
    virtual AchievementsData& GetAchievements() = 0;
    virtual PlayerStatistics& GetStatistics() = 0;
    virtual void BuyCar(uint32_t carId, uint32_t slot, int32_t colour, int32_t rim, int32_t interior) = 0;
    virtual void SellCar(uint32_t uniqueId) = 0;
    virtual void SwapSlots(int32_t first, uint64_t firstHouse, int32_t second, uint64_t secondHouse) = 0;
    virtual void BuyPartOrPaint(const ShopOffer* offers, int32_t stage) = 0;
    virtual void Reset() = 0;
    virtual bool IsReady() const = 0;
};

// The login's quick-start switch: set at program start and when a profile is entered,
// cleared by the login's new-career step.
inline bool gLoginQuickStart = true;

class PlayerSave : public IPlayerData {
public:
    static constexpr uint32_t kVersion = 93;
    static constexpr uint32_t kBufferSize = 524288;

    PlayerSave();
    ~PlayerSave() override = default;
    PlayerSave(const PlayerSave&) = delete;
    PlayerSave& operator=(const PlayerSave&) = delete;

    void Activate() override;
    void Deactivate() override;
    void Update(float delta) override;
    void ResetAll() override;
    void NewGame(bool withStartData) override;
    Driver& GetDriver() override { return driver; }
    SavedCarReserve& GetCarReserve() override { return carReserve; }
    Garage& GetGarage() override { return garage; }
    EbayList& GetTradeOffers() override { return tradeOffers; }
    SavedRanking& GetRanking() override { return ranking; }
    SavedMailbox& GetMailbox() override { return mailbox; }
    SavedNewsList& GetNewsList() override { return newsList; }
    SavedItemTable& GetItemTable() override { return itemTable; }
    AvatarSection& GetAvatarSection() override { return avatarSection; }
    SavedRoadDiscovery& GetRoadDiscovery() override { return roadDiscovery; }
    SavedMisc& GetMisc() override { return misc; }
    AchievementsData& GetAchievements() override { return achievements; }
    PlayerStatistics& GetStatistics() override { return statistics; }
    // A slot that holds a car is refused as the temporary slot is: nothing is charged.
    void BuyCar(uint32_t carId, uint32_t slot, int32_t colour, int32_t rim, int32_t interior) override;
    void SellCar(uint32_t uniqueId) override;
    void SwapSlots(int32_t first, uint64_t firstHouse, int32_t second, uint64_t secondHouse) override;
    void BuyPartOrPaint(const ShopOffer* offers, int32_t stage) override;
    void Reset() override;
    bool IsReady() const override { return active; }

    // The deciphered career file, checked against the profile's common data.
    bool Read(const uint8_t* data, uint32_t length, const LocalPlayerData& common);
    // The plain image into the buffer: its length, 0 when it does not fit.
    uint32_t Write(uint8_t* buffer, uint32_t capacity, const LocalPlayerData& common);

    uint32_t nextCarId = 0;

private:
    void BindSections();
    static void ResetAvatarSection(AvatarSection& section);
    void ReadAvatarSection(kaStore& store);
    void WriteAvatarSection(kaStore& store) const;
    void AddStartHouseAndCars();
    uint32_t KindBit(uint32_t carId) const;

    Driver driver;
    SavedCarReserve carReserve;
    Garage garage;
    EbayList tradeOffers;
    SavedRanking ranking;
    SavedMailbox mailbox;
    SavedNewsList newsList;
    SavedItemTable itemTable;
    AvatarSection avatarSection;
    SavedRoadDiscovery roadDiscovery;
    SavedMisc misc;
    AchievementsData achievements;
    PlayerStatistics statistics;
    SavedExtraChallengesNotifier extraNotifier{statistics};
    bool active = false;
};

// The three account checks of the career file: the standard CRC-32 of each string up to its
// terminator (0 for an empty one).
uint32_t AccountCrc(const char* text);

// The career's globals shared with the save game manager.
struct SaveCounters {
    uint32_t save = 0;
    uint32_t previous = 0;
    uint32_t change = 0;
    char contextName[128] = {};
};
SaveCounters& GetSaveCounters();
