#pragma once
// The driver record of a career: id, name, money and coupons, the money still being counted
// into the display, the current car and house, the tutorial progress, the club and the
// distance driven. Money, coupons, the pending money, the distance, the level and the house
// key live enciphered in memory.

#include "core/notifier.h"
#include "player_data/enciphered_block.h"

#include <cstdint>

class Garage;
class PlayerStatistics;
class kaStore;

class Driver : public Notifiable {
public:
    static constexpr uint32_t kNameSize = 32;
    static constexpr uint32_t kClubNameSize = 16;
    static constexpr uint16_t kTemporarySlot = 640;

    Driver() { Reset(); }

    // A valid driver tells every newly attached observer at once.
    bool NotifyOnAttach() override { return IsValid(); }
    bool IsValid() const { return id != 0xFFFFFFFFu; }

    // The statistics record that counts money and coupons, and the garage that owns the
    // houses and remembers the owned car behind a temporary one (the career binds them).
    void BindStatistics(PlayerStatistics* record) { statistics = record; }
    void BindGarage(Garage* record) { garage = record; }

    void Init(const char* driverName, uint32_t driverId, int32_t startMoney, int32_t startCoupons, uint16_t car,
              int32_t club, uint32_t clubKeyLow, uint32_t clubKeyHigh);
    void Reset();

    int32_t GetMoney() const { return money.GetInt(); }
    // Never negative; notifies 0.
    void SetMoney(int32_t value);
    void SetMoneyRaw(int32_t value) { money.SetInt(value); }
    int32_t GetPendingMoney() const { return pendingMoney.GetInt(); }
    void SetPendingMoney(int32_t value) { pendingMoney.SetInt(value); }
    void Spend(int32_t amount, int32_t category, bool apply);
    void PlayMoneyGainAnimation();
    int32_t GetCoupons() const { return coupons.GetInt(); }
    void SetCouponsRaw(int32_t value) { coupons.SetInt(value); }
    void AddCoupons(int32_t amount);
    void SpendCoupons(int32_t amount);
    uint64_t GetCurrentHouse() const { return currentHouse.Get64(); }
    // Stored only when the garage owns a place of the house; notifies 1 either way.
    void SetCurrentHouse(uint64_t key);
    void SetCurrentHouseRaw(uint64_t key) { currentHouse.Set64(key); }
    void AddKm(float km) { distance.SetFloat(distance.GetFloat() + km); }
    float GetKm() const { return distance.GetFloat(); }
    float GetLevel() const { return level.GetFloat(); }
    float GetCountTime() const { return countTime; }
    const char* GetName() const { return name; }

    // Counts the pending money into the money over the count time.
    void Update(float delta);

    void Load(kaStore& store);
    void Save(kaStore& store) const;

    uint32_t id = 0xFFFFFFFFu;
    int32_t clubFlag = 0;
    uint32_t clubKey[2] = {};
    EncipheredBlock money;
    EncipheredBlock coupons;
    EncipheredBlock pendingMoney;
    float countTime = -1.0f;
    uint16_t currentCar = 0;
    uint32_t tutorialStep = 0;
    int32_t tutorialSubStep = 0;
    EncipheredBlock currentHouse;
    // One byte more than the file's 32, so that a full-length name stays terminated.
    char name[kNameSize + 1] = {};
    uint32_t storedWord = 0;
    EncipheredBlock level;
    char clubName[kClubNameSize] = {};
    EncipheredBlock distance;
    bool online = false;

private:
    void StopMoneySound() const;

    PlayerStatistics* statistics = nullptr;
    Garage* garage = nullptr;
};

// The driver the scenario plays with: the current career's, set by the player-data service
// while it has one; null before.
inline Driver* gpPlayerDriver = nullptr;
