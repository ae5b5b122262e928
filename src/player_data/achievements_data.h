#pragma once
// The achievements section of the career save: one check per achievement row of the game
// database, the player level 0 to 5 from the points of the achieved checks, the unlocks that
// some checks grant (menu features, two closed road areas, a bonus house, reward cars), the
// popups and news of achievements and level-ups, six counters, the beaten bots and the bought
// reward cars. Counters and reward cars live enciphered in memory.

#include "player_data/achievement_checks.h"
#include "player_data/achievement_popup.h"
#include "player_data/enciphered_block.h"

#include <cstdint>
#include <memory>
#include <vector>

class CareerMovie;
class SavedMailbox;
class kaStore;

// What the achievements ask of the services above them, one table per answering service,
// each filled in one place; an empty entry answers as if that service did not exist.

// The living hub (it fills this while it runs): whether it plays a cinematic (unset: no).
struct AchievementLivingHooks {
    std::function<bool()> livingCinematic;
};

// The front end's localiser (it fills this while it exists). Unset: no localiser, no text.
struct AchievementTextHooks {
    // Its parameters, and a text of a table formatted with them.
    std::function<void(const char* name, const char* value)> setParameter;
    std::function<void()> clearParameters;
    std::function<bool(int32_t table, uint64_t hashcode, char* out, uint32_t size)> formatText;
};

// The player-data service (it fills this from its installation to its release). Unset: no
// career, nothing switched or added.
struct AchievementPlayerDataHooks {
    // Switches the player's help system off (the first level-up does).
    std::function<void(bool on)> setHelpSystem;
    // The bonus house: owned, added.
    std::function<bool(uint64_t houseKey)> ownsHouse;
    std::function<void(uint64_t houseKey)> addHouse;
};

// Every answer the achievements read, one base per answering service; tests replace any
// field or save and restore the whole.
struct AchievementTables : AchievementLivingHooks, AchievementTextHooks, AchievementPlayerDataHooks {
    // Test seams: the active game mode and the requested one, whether the active mode is busy
    // (waiting its first frames or ending); unset, the engine instance and the running mode
    // answer (AchievementActiveMode, AchievementRequestedMode, AchievementModeBusy).
    std::function<int32_t()> activeMode;
    std::function<int32_t()> requestedMode;
    std::function<bool()> modeBusy;
};

AchievementTables& GetAchievementHooks();
// The answering services' own views of the same tables.
AchievementLivingHooks& GetAchievementLivingHooks();
AchievementTextHooks& GetAchievementTextHooks();
AchievementPlayerDataHooks& GetAchievementPlayerDataHooks();

// The active game mode and the requested one (-1 without a mode loop); whether the running
// mode waits its first frames or ends (no mode: not busy).
int32_t AchievementActiveMode();
int32_t AchievementRequestedMode();
bool AchievementModeBusy();

class AchievementsData {
public:
    static constexpr uint32_t kBotCount = 150;
    static constexpr int32_t kRewardCars = 8;
    static constexpr int32_t kCounters = 6;
    static constexpr uint32_t kThresholdKeys[5] = {59136935, 60136935, 61136935, 62136935, 63136935};
    static constexpr uint32_t kHardcoreKey = 721036935;
    static constexpr uint64_t kHardcorePopup = 558472;
    // Unlock ids.
    static constexpr uint64_t kPlain = 5337472;
    static constexpr uint64_t kUnlockChrono = 5437472;
    static constexpr uint64_t kRewardCar = 5537472;
    static constexpr uint64_t kUnlockSnapshot = 5637472;
    static constexpr uint64_t kUnlockEditor = 5737472;
    static constexpr uint64_t kIslandArea = 5837472;
    static constexpr uint64_t kRaceway = 5937472;
    static constexpr uint64_t kBonusHouse = 6037472;
    static constexpr uint32_t kMarkerWord = 49411; // the statistics section's first word

    AchievementsData();

    void BindCareer(const AchievementCareer& parts) { career = parts; }
    void BindMailbox(SavedMailbox* box) { mailbox = box; }
    const AchievementCareer& Career() const { return career; }

    // One check per database row (none without a database or rows).
    void Build();
    void Clear();
    void Reset();
    void Read(kaStore& store);
    void Write(kaStore& store) const;
    void Update();
    bool Evaluate(uint32_t mask);
    void Enable();
    void MarkBuilt();
    void ApplyHardcoreLevelRow();
    void UnlockAll();
    // The panel inside the player data's debug panel.
    void DrawDebugPanel();

    // The collection page. The details of the achievement at a grid position (the row and the
    // plain check whose parameter is the position); the texts stay bound to this record.
    void ShowCheckDetails(CareerMovie& movie, uint32_t position);
    // "/:achv_<parameter>" of every plain check: 1 achieved, 0 not.
    void PublishCollectionFlags(CareerMovie& movie) const;
    // The points of the first four levels (the fifth is not shown).
    void PublishLevelSteps(CareerMovie& movie) const;

    uint32_t ComputeLevel() const;
    uint32_t GetTotalPoints() const;
    // True while the check with that unlock id is locked, and when there is none; the first
    // check of the list is not consulted.
    bool IsLocked(uint64_t unlockId) const;
    bool IsRewardCarLocked(uint64_t unlockId, uint32_t carId) const;
    bool IsRewardCarBought(uint32_t carId) const;
    void RecordRewardCarBought(uint32_t carId);
    void CountTuningPurchase() { Increment(0); }
    void CountOnlineInstantWin() { Increment(1); }
    void CountOfflineInstantWin(uint32_t bot);
    bool IsBotBeaten(uint32_t bot) const { return bot < kBotCount && botsBeaten[bot] != 0; }

    uint32_t GetTuningPurchases() const { return counters[0].Get32(); }
    uint32_t GetOnlineInstantWins() const { return counters[1].Get32(); }
    uint32_t GetOfflineInstantWins() const { return counters[2].Get32(); }
    uint32_t GetUploads() const { return counters[3].Get32(); }
    uint32_t GetCustomGolds() const { return counters[4].Get32(); }
    uint32_t GetTrades() const { return counters[5].Get32(); }
    uint32_t GetExploredMiles() const;
    uint32_t GetNetworkMiles() const;

    // Holds popups while the requested mode runs (when enabled and built).
    void HoldPopups();
    // The level the next evaluations compare with is written into the statistics.
    void WriteLevelToStatistics() const;

    const std::vector<std::unique_ptr<AchievementCheck>>& Checks() const { return checks; }
    std::vector<std::unique_ptr<AchievementCheck>>& Checks() { return checks; }
    const AchievementPopupQueue& Popups() const { return popups; }
    bool IsEnabled() const { return enabled; }
    bool IsBuilt() const { return built; }
    bool IsLevelUpPending() const { return levelUpPending; }

    bool roadAreaA = false;
    bool roadAreaB = false;
    uint32_t thresholds[5] = {40, 130, 300, 500, 1000};
    bool forceUnlockOnRefresh = false;
    int debugLevel = 0;

private:
    // The lock of the first check with the unlock id (and parameter, when given) behind the
    // first one; true when there is none.
    bool IsLockedWhere(uint64_t unlockId, const uint32_t* parameter) const;
    bool EvaluateCheck(AchievementCheck& check, uint32_t mask);
    void ApplyUnlock(const AchievementCheck& check);
    void QueueAchievementPopup(const AchievementCheck& check);
    void QueueRewardPopup(const AchievementCheck& check);
    void PostNewsMessage(const char* title, const char* text);
    // False while the loaded GENERAL movie has no "/levelup" yet: the level-up stays pending.
    bool ShowLevelUp();
    void Increment(int32_t counter) { counters[counter].Set32(counters[counter].Get32() + 1); }

    AchievementCareer career;
    SavedMailbox* mailbox = nullptr;
    std::vector<std::unique_ptr<AchievementCheck>> checks;
    std::vector<uint32_t> rowKeys;
    AchievementPopupQueue popups;
    bool levelUpPending = false;
    char levelUpText[400] = {};
    float levelUpOpenTime = 0.0f;
    int32_t popupHoldMode = -1;
    bool enabled = false;
    bool built = false;
    EncipheredBlock counters[kCounters];
    mutable int32_t exploredMiles = -1;
    mutable int32_t networkMiles = -1;
    uint8_t botsBeaten[kBotCount] = {};
    EncipheredBlock rewardCars[kRewardCars];
    bool levelUpShown = false;
    char caption[128] = {};
    char detailTitle[128] = {};
    char detailDescription[2048] = {};
};
