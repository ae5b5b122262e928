#pragma once
// MngRankings: the rankings screen of the living room. It fills the ranking tables of the
// "HOME" movie from the career: per challenge class the leaderboard challenges with the
// player's best value and cup, per extra-challenge type the extra challenges with their done
// state, and the counters of the island's challenge spots, counted over several updates behind
// the waiting screen. The online tables exist but no online ranking is kept.

#include "game/living/flash_ranking_table.h"
#include "game_system.h"

class SpotScreensBank;

#include <cstdint>
#include <functional>
#include <memory>

class FlashDrawTarget;
struct FlashRenderState;
class FlashSprite;
class GameMode;
class MngFlash;
class SpotPictureBank;

struct ChallengeSummary {
    int32_t total = 0;
    int32_t done = 0;
    int32_t gold = 0;
    int32_t silver = 0;
    int32_t bronze = 0;
};

// What the rankings read of the career, the scenario and the database. An empty entry reads
// the service: the career's ranking, item table and unit setting, the scenario's extra
// challenges, the database's texts and vehicles.
struct RankingServices {
    std::function<int32_t(uint64_t key)> score;  // -1 when absent
    std::function<float(uint64_t key)> value;    // 4294967296.0 when absent
    std::function<int32_t()> unitSetting;        // 1 the second unit
    std::function<bool()> onlineAccount;
    std::function<int32_t()> extraCount;
    std::function<uint32_t(int32_t n)> extraType;          // "SHOG", "HIHI", "TRAN", "CVOY"
    std::function<int32_t(int32_t n)> extraItemIndex;      // its item-table index (-1 none)
    std::function<const char*(int32_t n)> extraNameText;   // its name text
    std::function<const char*(int32_t n)> extraEntityName; // the name of its map picture
    std::function<uint16_t(int32_t item)> itemFlags;       // bit 12 done
    std::function<uint32_t(int32_t item)> itemVehicle;     // the car id it was done with
    std::function<const char*(uint32_t carId)> vehicleName;
    std::function<const char*(uint64_t hash)> spotName;    // string table 7, null when absent
};
RankingServices& GetRankingServices();

// The services' answers, an empty entry read from the service.
int32_t RankingScore(uint64_t key);
float RankingValue(uint64_t key);
int32_t RankingUnitSetting();
bool RankingOnlineAccount();
int32_t RankingExtraCount();
uint32_t RankingExtraType(int32_t n);
// Bit 12 of its entry in the career's item table.
bool RankingExtraDone(int32_t n);
const char* RankingExtraNameText(int32_t n);
const char* RankingExtraEntityName(int32_t n);
// The name of the vehicle the item table records for it (empty when none).
const char* RankingExtraVehicleName(int32_t n);
const char* RankingSpotName(uint64_t hash);

class MngRankings : public Manager {
public:
    static constexpr uint64_t kWaitingText = 62415810;
    static constexpr float kWaitingSeconds = 4.0f;
    static constexpr int32_t kScanStep = 100;
    static constexpr int32_t kNameSize = 128;
    static constexpr int32_t kTimeNames = 50;
    static constexpr int32_t kSpeedNames = 30;
    static constexpr int32_t kRaceNames = 50;
    static constexpr int32_t kNoMission = -2;
    static constexpr uint32_t kHeldBit = 1u << 6;
    static constexpr uint32_t kTableCount = 20;

    MngRankings();
    ~MngRankings() override;

    const char* GetName() const override { return "Rankings"; }
    void Update(float delta, float time) override;
    bool Init(EngineInstance*) override { return true; }
    void Start() override;
    void Stop() override;
    void Release() override;
    // The spot pictures' "undf" drawn into the rankings' picture (nothing without it).
    void ShowFallbackPicture();

    // The living mode and its message manager.
    void SetOwner(GameMode* mode, MngFlash* messages)
    {
        owner = mode;
        ownerMessages = messages;
    }
    // Start with that movie (null: nothing is bound).
    void StartWith(FlashPlayer* player);
    // The argument is the message's second word ("sndp" carries the sound's name).
    bool OnMessage(uint32_t code, uint32_t argument = 0);

    void ComputeLocalResults();
    void ScanSpots();
    void PublishSummaries();
    void SubscribeClassTables();
    // A table by its code (null when none).
    FlashRankingTable* FindTable(const char* tableCode);
    void Subscribe(const char* const* codes, size_t count, bool on);
    void UnsubscribeAll();
    // The n-th name of the class (null beyond the names taken).
    const char* ClassName(int32_t challengeClass, int32_t n) const;
    const ChallengeSummary* SummaryOf(int32_t challengeClass) const;
    FlashRankingTable* const* Tables() const { return tables; }
    MngFlash* GetMessages() const { return messageManager; }
    FlashPlayer* GetMovie() const { return movie; }

    static bool OnPictureLoaded(void* user);
    static void DrawPicture(FlashDrawTarget* context, float time, FlashSprite* sprite, void* user,
                            FlashRenderState* state, const char* spriteName);

    RankingContext context;
    FlashPlayer* movie = nullptr;
    GameMode* owner = nullptr;
    MngFlash* messageManager = nullptr;
    FlashRankingTable* currentTable = nullptr;
    FlashRankingTableLocal localTables[3];
    FlashRankingTableOnline standardTables[5];
    FlashRankingTableOnline clubTables[2];
    FlashRankingTableMissions missionTables[4];
    FlashRankingTableOnline multiplayerTables[3];
    FlashRankingTableOnline challengeTables[3];
    bool missionsActive = false;
    int32_t backCountdown = 0;
    int32_t spotCount = 0;
    int32_t scanIndex = 0;
    bool scanning = false;
    bool waitingShown = false;
    bool computed = false;
    ChallengeSummary timeSummary, speedSummary, raceSummary;
    char timeNames[kTimeNames][kNameSize] = {};
    char speedNames[kSpeedNames][kNameSize] = {};
    char raceNames[kRaceNames][kNameSize] = {};
    int32_t speedMTotal = 0, speedMDone = 0, raceMTotal = 0, raceMDone = 0;
    void* picture = nullptr;
    int32_t shownMission = kNoMission;
    bool picturePending = false;
    bool pictureDrawn = false;
    std::unique_ptr<SpotPictureBank> mapPictures;
    // The fallback pictures ("undf") for a challenge without a map picture.
    std::unique_ptr<SpotScreensBank> spotScreens;

private:
    void ReleasePicture();

    MngFlash* ownerMessages = nullptr;
    FlashRankingTable* tables[kTableCount] = {};
};
