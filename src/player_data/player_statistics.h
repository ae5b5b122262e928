#pragma once
// The statistics of a career: money earned and spent by source, purchases and sales, play
// time by level and activity, distances, the top speed and the won/lost pairs of races, cups,
// instant and extra challenges, shown as twelve pages of the collection screen. The values
// live enciphered in memory.

#include "core/notifier.h"
#include "player_data/enciphered_block.h"

#include <cstddef>
#include <cstdint>

class AchievementsData;
class CareerMovie;
class Driver;
class kaStore;

class PlayerStatistics {
public:
    static constexpr uint32_t kCounterCount = 62;
    static constexpr uint32_t kCounterBlocks = 31;
    static constexpr uint32_t kTimeCount = 11;
    static constexpr uint32_t kResultPairs = 8;
    static constexpr uint32_t kPlainPairs = 17;
    static constexpr uint32_t kPlainWords = 11;
    static constexpr int32_t kPageCount = 12;
    static constexpr uint32_t kSectionMarker = 49411;
    // The section stores the first 17 counter words in their retail place.
    static constexpr uint32_t kStoredCounterWords = 17;

    PlayerStatistics() { Reset(false); }

    // Counters 0-61 and result words 92-107 (92 + 2 pair + word); any other index is ignored.
    void Add(uint32_t index, int32_t value);
    uint32_t GetCounter(uint32_t index) const;
    void CountCarPurchase(uint32_t carId, bool bought, bool variant);
    void CountPartPurchase(bool bike) { Add(55 + (bike ? 1 : 0), 1); }
    void CountPaintPurchase(bool bike) { Add(57 + (bike ? 1 : 0), 1); }
    void CountRental() { Add(54, 1); }
    void CountArrest() { Add(53, 1); }
    void CountClothesPurchase() { Add(61, 1); }
    void AddCouponsEarned(int32_t n) { Add(51, n); }
    void AddCouponsSpent(int32_t n) { Add(52, n); }
    void CountCupResult(uint32_t cupKind, bool first, bool variant);
    void CountMissionResult(bool success) { Add(success ? 106 : 107, 1); }
    void CountPerfectResult();
    uint32_t GetResultWins(uint32_t pair) const;
    uint32_t GetResultLosses(uint32_t pair) const;

    // The game mode and the kind of the current car come from the hooks and the player data.
    void AddDistance(float km);
    void AddTime(float seconds);
    // The player vehicle's speed, whether a wheel is grounded and its run time since reset.
    void Update(float speed, uint32_t carId, bool grounded, float runTime);
    // A car change: the next step determines the kind again.
    void ForgetVehicleKind() { vehicleKind = 0; }
    int32_t GetVehicleKind() const { return vehicleKind; }

    double GetTime(uint32_t index) const;
    float GetTopSpeed() const { return topSpeed.GetFloat(); }
    float GetLongestRun() const { return freeRide.GetFloat(); }
    float GetCurrentRun() const { return currentRun; }
    float GetCarKm() const { return distance.GetFloat(); }
    float GetBikeKm() const;

    void Reset(bool takeLevel);
    void Read(kaStore& store);
    void Write(kaStore& store) const;

    // The driver whose kilometres page 6 shows (the career binds it).
    void BindDriver(const Driver* record) { driver = record; }
    // The achievements whose upload count page 5 shows (the career binds them).
    void BindAchievements(const AchievementsData* record) { achievements = record; }

    // The twelve pages of the collection screen, shown on the movie while it is open.
    static constexpr uint32_t kPageTextSize = 30720;
    void OpenPages(CareerMovie* movie);
    void NextPage();
    void PreviousPage();
    void ClosePages() { pagePlayer = nullptr; }
    int32_t GetPage() const { return page; }
    const char* GetPageLabels() const { return labels_; }
    const char* GetPageValues() const { return values_; }

    // "%d:%02d'%02d\"" of whole hours, minutes and seconds.
    static void FormatTime(char* buffer, size_t size, double seconds);
    // "%d%%" of wins among all results, 0 without results.
    static void FormatPercentage(char* buffer, size_t size, uint32_t wins, uint32_t losses);
    // "%.2f" of value / base x 100, 0 when the base is not positive.
    static void FormatShare(char* buffer, size_t size, float value, float base);

    int32_t level = 0;
    float currentRun = 0.0f;
    int32_t vehicleKind = 0;
    EncipheredBlock counters[kCounterBlocks];
    EncipheredBlock times[kTimeCount];
    EncipheredBlock topSpeed;
    EncipheredBlock freeRide;
    EncipheredBlock spare;
    EncipheredBlock distance;
    EncipheredBlock results[kResultPairs];

private:
    void DetermineVehicleKind();
    uint32_t Word(uint32_t index) const { return counters[index / 2].GetWord(int(index % 2)); }
    void SetCounterWord(uint32_t index, uint32_t value) { counters[index / 2].SetWord(int(index % 2), value); }

    void BuildPage();
    void AddEntry(uint64_t label, const char* value);
    void AddMoney(uint64_t label, float value);
    void AddShare(uint64_t label, float value, float base);
    void AddResult(uint64_t label, uint32_t pair, uint32_t money);
    void AddDistance(uint64_t label, float km);
    float CounterSum(uint32_t first, uint32_t last) const;

    const Driver* driver = nullptr;
    const AchievementsData* achievements = nullptr;
    CareerMovie* pagePlayer = nullptr;
    int32_t page = 0;
    char labels_[kPageTextSize] = {};
    char values_[kPageTextSize] = {};
};

// Linked to the driver while the career is active: any news of the driver (a car change among
// them) makes the statistics determine the vehicle kind again.
class SavedExtraChallengesNotifier : public Notifier {
public:
    explicit SavedExtraChallengesNotifier(PlayerStatistics& record) : statistics(record) {}
    void OnNotify(uint32_t) override { statistics.ForgetVehicleKind(); }

private:
    PlayerStatistics& statistics;
};
