/*
 * Turns database rows into a list of checks, tests them against the career and hands out what they
 * unlock: popups, news messages, movie variables, road areas, a house. Build creates the checks
 * and the level thresholds, and Read restores the saved locks; evaluation starts once the data is
 * both built and enabled. Evaluate unlocks checks whose progress reaches the required count, and
 * the points of the unlocked ones give the player's level. Popups and level-ups are queued at that
 * moment, but Update shows them later, when the game mode permits. The outside world is reached
 * through hook tables whose entries may be empty.
 */
#include "player_data/achievements_data.h"

#include "core/ka_store.h"
#include "core/logger.h"
#include "core/name_hash.h"
#include "krv_instance.h"
#include "player_data/career_hooks.h"
#include "player_data/career_movie.h"
#include "player_data/player_statistics.h"
#include "player_data/saved_mailbox.h"
#include "player_data/saved_road_discovery.h"
#include "running_mode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Metres to kilometres to miles: 10000 m gives about 6.2, which AchMiles cuts to 6.
constexpr float kAchMilesPerMetre = 0.001f * 0.62150407f;
constexpr uint64_t kAchMenuLevelUp = 59145810;
constexpr uint64_t kAchMenuLevelUpTitle = 62945810;
constexpr uint64_t kAchMenuCaption = 58455810;
constexpr uint64_t kAchMenuLevelName = 61145810;
constexpr int32_t kAchModeMap = 2;
constexpr int32_t kAchModeLiving = 11;
constexpr int32_t kAchModeVideoBumper = 18;
constexpr int32_t kAchModeLogin = 24;

// What a check takes from its row (the hardcore row overrides the same fields).
void AchTakeRow(AchievementCheck& check, const AchievementRow& row)
{
    check.required = row.required;
    check.points = row.points;
    check.titleTextId = row.title;
    check.popupTextId = row.popup;
    check.unlockId = row.unlock;
    check.parameter = row.parameter;
}

// A plain check unlocks nothing but itself: it gets an achievement popup and a place on the
// collection page, while the others run ApplyUnlock and get a reward popup.
bool AchIsPlain(uint64_t unlockId)
{
    return unlockId == UINT64_MAX || unlockId == AchievementsData::kPlain;
}

// The buffer is emptied first because several callers ignore the result; without a formatter they
// go on with an empty text.
bool AchFormat(int32_t table, uint64_t hashcode, char* out, uint32_t size)
{
    out[0] = '\0';
    const auto& hooks = GetAchievementHooks();
    return hooks.formatText && hooks.formatText(table, hashcode, out, size);
}

void AchSetParameter(const char* name, uint32_t value)
{
    const auto& hooks = GetAchievementHooks();
    if (!hooks.setParameter)
        return;
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    hooks.setParameter(name, text);
}

void AchSetParameterText(const char* name, const char* text)
{
    if (const auto& set = GetAchievementHooks().setParameter)
        set(name, text);
}

void AchClearParameters()
{
    if (const auto& clear = GetAchievementHooks().clearParameters)
        clear();
}

int32_t AchActiveMode()
{
    return AchievementActiveMode();
}

float AchNow()
{
    const auto& hooks = GetAchievementPopupHooks();
    return hooks.now ? hooks.now() : 0.0f;
}

// The world's roadLength hook goes before the loaded road map. With no discovery data, or with
// neither source, the answer is 0, and fractions are cut off.
uint32_t AchMiles(bool all, const SavedRoadDiscovery* roads)
{
    const AchievementWorld& world = GetAchievementWorld();
    const auto& network = GetRoadDiscoveryHooks();
    const AiRoadMap* map = network.loadedMap ? network.loadedMap() : nullptr;
    if (!roads || (!world.roadLength && !map))
        return 0;
    const float metres = world.roadLength ? world.roadLength(all) : roads->GetRoadLength(*map, all);
    const float miles = metres * kAchMilesPerMetre;
    return miles > 0.0f ? uint32_t(miles) : 0;
}

} // namespace

AchievementTables& GetAchievementHooks()
{
    static AchievementTables hooks;
    return hooks;
}

// These three hand out narrower views of the one static table, so a hook filled through any of
// them is seen by the code here.
AchievementLivingHooks& GetAchievementLivingHooks() { return GetAchievementHooks(); }
AchievementTextHooks& GetAchievementTextHooks() { return GetAchievementHooks(); }
AchievementPlayerDataHooks& GetAchievementPlayerDataHooks() { return GetAchievementHooks(); }

// The hook goes before the engine. Without either the mode is -1, which Evaluate takes as no mode
// and does nothing.
int32_t AchievementActiveMode()
{
    const auto& hooks = GetAchievementHooks();
    if (hooks.activeMode)
        return hooks.activeMode();
    return gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
}

// The engine switches modes only between two of them: the mode asked for is the active one.
int32_t AchievementRequestedMode()
{
    const auto& hooks = GetAchievementHooks();
    if (hooks.requestedMode)
        return hooks.requestedMode();
    return gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
}

bool AchievementModeBusy()
{
    const auto& hooks = GetAchievementHooks();
    if (hooks.modeBusy)
        return hooks.modeBusy();
    return gpRunningMode && ((gpRunningMode->GetFadeFlags() & RunningMode::kFadeWaitFrames) ||
                             (gpRunningMode->GetFlags() & RunningMode::kFlagExit));
}

AchievementsData::AchievementsData()
{
    popups.Clear();
    Reset();
}

// The two lists run in parallel, rowKeys[i] being the key of checks[i], so they have to be emptied
// and filled together.
void AchievementsData::Clear()
{
    checks.clear();
    rowKeys.clear();
}

// Without rows it returns before MarkBuilt, so an object not yet built stays that way and Evaluate
// keeps refusing to run.
void AchievementsData::Build()
{
    Clear();
    const auto& hooks = GetCareerHooks();
    if (!hooks.achievementRows)
        return;
    const std::vector<AchievementRow> rows = hooks.achievementRows();
    if (rows.empty())
        return;
    for (const AchievementRow& row : rows) {
        // A larger key would be cut by the cast below and could pass for the key of another row.
        if (row.key > UINT32_MAX)
            continue;
        const uint32_t key = uint32_t(row.key);
        bool threshold = false;
        for (int i = 0; i < 5; ++i)
            if (key == kThresholdKeys[i]) {
                // Threshold rows carry the points needed for a level in their required field and
                // do not become checks.
                thresholds[i] = row.required;
                threshold = true;
            }
        if (threshold)
            continue;
        std::unique_ptr<AchievementCheck> check = CreateAchievementCheck(key);
        if (!check)
            continue;
        // The row's values go in before OnBuilt, so a kind can rely on them there.
        AchTakeRow(*check, row);
        check->OnBuilt();
        checks.push_back(std::move(check));
        rowKeys.push_back(key);
    }
    LOG_DEBUG("Built %d achievement check(s) out of %u database row(s); level thresholds %u/%u/%u/%u/%u\n",
              int(checks.size()), unsigned(rows.size()), thresholds[0], thresholds[1], thresholds[2], thresholds[3],
              thresholds[4]);
    // The override searches the finished list, so it comes after the loop; MarkBuilt comes last
    // because it may evaluate at once, with the counts and thresholds then in force.
    ApplyHardcoreLevelRow();
    MarkBuilt();
}

// Checks are found by their popup text, and the first hardcore row replaces their required count,
// points, texts, unlock and parameter. Their locks are left alone. Since the popup text is
// replaced as well, a second call finds them again only if the row carries the same text.
void AchievementsData::ApplyHardcoreLevelRow()
{
    const auto& hooks = GetCareerHooks();
    if (!hooks.achievementRows)
        return;
    for (const AchievementRow& row : hooks.achievementRows()) {
        if (row.key != kHardcoreKey)
            continue;
        for (auto& check : checks)
            if (check->popupTextId == kHardcorePopup)
                AchTakeRow(*check, row);
        return;
    }
}

void AchievementsData::Reset()
{
    // Evaluation stays off until Enable is called again; the built flag is kept, as the list of
    // checks survives a reset.
    enabled = false;
    levelUpPending = false;
    popupHoldMode = -1;
    for (EncipheredBlock& counter : counters)
        counter.Set32(0);
    const AchievementWorld& world = GetAchievementWorld();
    uint32_t bots = world.botCount ? world.botCount() : 0;
    if (bots > kBotCount)
        bots = kBotCount;
    // Slots beyond the known bots start as beaten, so that they do not read as opponents still to
    // beat. With 3 bots, slots 0 to 2 start at 0 and the rest at 1.
    for (uint32_t i = 0; i < kBotCount; ++i)
        botsBeaten[i] = i < bots ? 0 : 1;
    for (EncipheredBlock& car : rewardCars)
        car.Set32(0);
    for (auto& check : checks)
        check->locked = true;
    // -1 marks a mile figure as not computed yet; the getters fill it on demand.
    exploredMiles = networkMiles = -1;
    popups.Clear();
    roadAreaA = false;
}

// The order of the fields is the save format, and Read has to take them in the same order. Locks
// are stored by position in the list, without row keys, so reordering the checks would assign
// saved locks to the wrong ones.
void AchievementsData::Write(kaStore& store) const
{
    for (const EncipheredBlock& counter : counters)
        counter.PushStored(store);
    for (uint8_t beaten : botsBeaten)
        store.push_byte(beaten ? 1 : 0);
    for (const EncipheredBlock& car : rewardCars)
        car.PushStored(store);
    // Nothing is written for an empty list, not even a zero count, which is why Read has to look
    // ahead before it takes a count.
    if (checks.empty())
        return;
    store.push_int(uint32_t(checks.size()));
    for (const auto& check : checks)
        store.push_int(check->locked ? 1 : 0);
}

void AchievementsData::Read(kaStore& store)
{
    for (EncipheredBlock& counter : counters)
        counter.PopStored(store);
    for (uint8_t& beaten : botsBeaten)
        beaten = store.pop_byte() != 0 ? 1 : 0;
    for (EncipheredBlock& car : rewardCars)
        car.PopStored(store);
    // The check states are there only when the writer had checks, which the reader's own list
    // does not tell: the statistics section behind starts with its marker, and a count whose
    // words would run past the data is none.
    const uint32_t cursor = store.get_cursor();
    const uint32_t left = store.get_size() > cursor ? store.get_size() - cursor : 0;
    const uint8_t* next = store.get_buffer() ? store.get_buffer() + cursor : nullptr;
    if (left >= 4 && next) {
        // The word is put together from the buffer, high byte first, without moving the cursor, so
        // that a marker stays in place for the section behind.
        const uint32_t word = uint32_t(next[0]) << 24 | uint32_t(next[1]) << 16 | uint32_t(next[2]) << 8 | next[3];
        // The count itself takes 4 bytes and each lock 4 more: 3 checks need 16 bytes left. The
        // 64-bit product keeps a huge count from wrapping round to a small one.
        if (word != kMarkerWord && uint64_t(word) * 4 + 4 <= left) {
            store.pop_uint();
            if (word == checks.size()) {
                for (auto& check : checks) {
                    check->locked = store.pop_int() != 0;
                    // The effects of a saved unlock live outside the save section, so they are
                    // applied again, without a reward popup for the check.
                    if (!check->locked && !AchIsPlain(check->unlockId))
                        ApplyUnlock(*check);
                }
            } else {
                // With a different number of checks the positions no longer match, so the saved
                // locks are dropped. The words must still be consumed, or the next section would
                // be read from the wrong place.
                for (uint32_t i = 0; i < word; ++i)
                    store.pop_int();
            }
        }
    }
    MarkBuilt();
    // Level and road areas are derived from the locks, so they follow once the locks are in place.
    WriteLevelToStatistics();
    roadAreaB = !IsLocked(kRaceway);
    roadAreaA = !IsLocked(kIslandArea);
    if (const auto& setOptionsValue = GetAchievementPopupHooks().setOptionsValue)
        setOptionsValue("/:IsSimuModeAvailable", IsLocked(kRaceway) ? 0 : 1);
}

// The level is not saved in this section; the statistics get a copy worked out from the points,
// which has to be refreshed after the locks change.
void AchievementsData::WriteLevelToStatistics() const
{
    if (career.statistics)
        const_cast<PlayerStatistics*>(career.statistics)->level = int32_t(ComputeLevel());
}

// Reward checks count here as well as plain ones, if their row gives them points.
uint32_t AchievementsData::GetTotalPoints() const
{
    uint32_t sum = 0;
    for (const auto& check : checks)
        if (!check->locked)
            sum += check->points;
    return sum;
}

// Searching from the top makes the highest threshold reached win: with 10/20/30/40/50 and 35
// points the level is 3. Below the first threshold it is 0.
uint32_t AchievementsData::ComputeLevel() const
{
    const uint32_t points = GetTotalPoints();
    for (int level = 5; level >= 1; --level)
        if (points >= thresholds[level - 1])
            return uint32_t(level);
    return 0;
}

// The first match decides, even if later checks share the unlock id. An id without a match reads
// as locked, so content stays closed until the checks exist.
bool AchievementsData::IsLockedWhere(uint64_t unlockId, const uint32_t* parameter) const
{
    // The first check of the list is not consulted.
    for (size_t i = 1; i < checks.size(); ++i)
        if (checks[i]->unlockId == unlockId && (!parameter || checks[i]->parameter == *parameter))
            return checks[i]->locked;
    return true;
}

bool AchievementsData::IsLocked(uint64_t unlockId) const
{
    return IsLockedWhere(unlockId, nullptr);
}

bool AchievementsData::IsRewardCarLocked(uint64_t unlockId, uint32_t carId) const
{
    return IsLockedWhere(unlockId, &carId);
}

bool AchievementsData::IsRewardCarBought(uint32_t carId) const
{
    for (const EncipheredBlock& car : rewardCars)
        if (car.Get32() == carId)
            return true;
    return false;
}

// Cars that are no check's reward are ignored. A slot holding 0 is free; when none is left, the
// purchase is not recorded.
void AchievementsData::RecordRewardCarBought(uint32_t carId)
{
    bool reward = false;
    for (const auto& check : checks)
        reward = reward || (check->unlockId == kRewardCar && check->parameter == carId);
    if (!reward)
        return;
    for (EncipheredBlock& car : rewardCars)
        if (car.Get32() == 0) {
            car.Set32(carId);
            return;
        }
}

// The win counts even for a bot number outside the table; the range test protects just the per-bot
// flags.
void AchievementsData::CountOfflineInstantWin(uint32_t bot)
{
    Increment(2);
    if (bot < kBotCount)
        botsBeaten[bot] = 1;
}

// The figure is kept until Evaluate runs with the roads bit, the details page opens or Reset is
// called, which saves summing the road network on each request.
uint32_t AchievementsData::GetExploredMiles() const
{
    if (exploredMiles < 0)
        exploredMiles = int32_t(AchMiles(false, career.roads));
    return uint32_t(exploredMiles);
}

uint32_t AchievementsData::GetNetworkMiles() const
{
    if (networkMiles < 0)
        networkMiles = int32_t(AchMiles(true, career.roads));
    return uint32_t(networkMiles);
}

// Remembers the mode asked for at this moment; Update keeps the popups back until another mode is
// asked for and the switch is over.
void AchievementsData::HoldPopups()
{
    if (enabled && built)
        popupHoldMode = AchievementRequestedMode();
}

// Enable and MarkBuilt may come in either order: the first finds the other flag missing and its
// Evaluate returns at once, the second sets the hold and runs the first real evaluation. The hold
// comes first, so popups queued by that evaluation wait.
void AchievementsData::Enable()
{
    if (enabled)
        return;
    enabled = true;
    if (built)
        HoldPopups();
    Evaluate(7);
}

void AchievementsData::MarkBuilt()
{
    if (built)
        return;
    built = true;
    if (enabled)
        HoldPopups();
    // 7 is results, roads and possessions (1 + 2 + 4). Checks that need kMaskLevel (8) are passed
    // over by this call.
    Evaluate(7);
}

// Returns true when a plain achievement was unlocked; reward unlocks are not reported.
bool AchievementsData::Evaluate(uint32_t mask)
{
    if (!enabled || !built)
        return false;
    const int32_t mode = AchActiveMode();
    if (mode < 0 || mode == 0 || mode == kAchModeVideoBumper || mode == kAchModeLogin)
        return false;
    const uint32_t level = ComputeLevel();
    // New roads may have been discovered, so the explored miles are worked out afresh when a check
    // asks for them.
    if (mask & 2)
        exploredMiles = -1;
    bool achieved = false;
    for (auto& check : checks)
        achieved = EvaluateCheck(*check, mask) || achieved;
    const uint32_t now = ComputeLevel();
    if (now != level) {
        if (level == 0)
            if (const auto& help = GetAchievementHooks().setHelpSystem)
                help(false);
        WriteLevelToStatistics();
        // Update picks this up and shows the level-up when popups are allowed.
        levelUpPending = true;
        // A second pass with the same mask catches checks whose progress depends on the level or
        // on locks changed in the first one.
        for (auto& check : checks)
            achieved = EvaluateCheck(*check, mask) || achieved;
    }
    const auto& movie = GetAchievementPopupHooks();
    if (movie.setLevelText && AchFormat(0, kAchMenuCaption, caption, sizeof caption))
        movie.setLevelText("/:m_CurrentCption", caption);
    return achieved;
}

bool AchievementsData::EvaluateCheck(AchievementCheck& check, uint32_t mask)
{
    // The mask must hold all bits the check asks for: one with 5 (results and possessions) runs
    // for 7 but not for 3. An unlocked check is not tested again, so falling progress does not
    // take it back.
    if (!check.locked || (mask & check.evaluationMask) != check.evaluationMask)
        return false;
    const uint32_t progress = check.Progress(*this, nullptr);
    // The lock is written before the effects, as ApplyUnlock may call Evaluate again and would
    // otherwise meet this check still locked. With 10 required, 9 stays locked and 10 unlocks.
    check.locked = progress < check.required;
    // forceUnlockOnRefresh lets the popups and effects through but does not change the lock.
    if (check.locked && !forceUnlockOnRefresh)
        return false;
    if (!AchIsPlain(check.unlockId)) {
        ApplyUnlock(check);
        QueueRewardPopup(check);
        return false;
    }
    QueueAchievementPopup(check);
    return !check.locked;
}

// Runs for fresh unlocks, for saved ones in Read and from UnlockAll, so each effect has to bear
// repeating. Ids without a case, such as kRewardCar, need no action here: their lock is queried
// when wanted.
void AchievementsData::ApplyUnlock(const AchievementCheck& check)
{
    const auto& movie = GetAchievementPopupHooks();
    switch (check.unlockId) {
    case kUnlockChrono:
        if (movie.setLevelValue)
            movie.setLevelValue("/:Unlock_Chrono", 1);
        break;
    case kUnlockSnapshot:
        if (movie.setLevelValue)
            movie.setLevelValue("/:Unlock_Snapshot", 1);
        break;
    case kUnlockEditor:
        if (movie.setLevelValue)
            movie.setLevelValue("/:Unlock_GME", 1);
        break;
    case kIslandArea:
        roadAreaA = true;
        break;
    case kRaceway:
        roadAreaB = true;
        break;
    case kBonusHouse: {
        const auto& hooks = GetAchievementHooks();
        const uint64_t house = ComputeNameKey("EPH_L4A_0340");
        // The ownership test prevents a second copy of the house and also ends the recursion,
        // since the evaluation below may come back here. That evaluation is needed because the new
        // house can complete other checks.
        if (hooks.ownsHouse && hooks.addHouse && !hooks.ownsHouse(house)) {
            hooks.addHouse(house);
            Evaluate(7);
        }
        break;
    }
    default:
        break;
    }
}

void AchievementsData::ShowCheckDetails(CareerMovie& movie, uint32_t position)
{
    // Drops the kept figure so that the page shows roads discovered since the last evaluation.
    exploredMiles = -1;
    char number[16];
    const auto& hooks = GetCareerHooks();
    if (hooks.achievementRows)
        for (const AchievementRow& row : hooks.achievementRows()) {
            if (row.parameter != position)
                continue;
            AchFormat(15, row.title, detailTitle, sizeof detailTitle);
            AchFormat(15, row.description, detailDescription, sizeof detailDescription);
            movie.BindVariable("/:AchvTitle", detailTitle);
            movie.BindVariable("/:AchvDescr", detailDescription);
            std::snprintf(number, sizeof number, "%u", row.points);
            movie.SetVariable("/:achvPoints", number);
            std::snprintf(number, sizeof number, "%u", row.required);
            movie.SetVariable("/:achvTotal", number);
            break;
        }
    for (const auto& check : checks) {
        if (!AchIsPlain(check->unlockId) || check->parameter != position)
            continue;
        // The total starts as the required count; a kind with its own display figure may replace
        // it.
        uint32_t total = check->required;
        uint32_t done = 0;
        if (check->hasDisplayProgress) {
            done = check->DisplayProgress(*this, &total);
            std::snprintf(number, sizeof number, "%u", total);
            movie.SetVariable("/:achvTotal", number);
        } else {
            // The row's required count stays the total shown.
            uint32_t ignored = 0;
            done = check->Progress(*this, &ignored);
        }
        // An unlocked check shows as complete even if its figure has dropped since, and a locked
        // one is capped: 12 of 10 shows as 10.
        std::snprintf(number, sizeof number, "%u", !check->locked ? total : std::min(done, total));
        movie.SetVariable("/:achvDone", number);
        break;
    }
}

void AchievementsData::PublishCollectionFlags(CareerMovie& movie) const
{
    char name[32];
    for (const auto& check : checks) {
        if (!AchIsPlain(check->unlockId))
            continue;
        // For plain checks the parameter is the place on the collection page, so parameter 7 sets
        // "/:achv_7", with 1 for unlocked.
        std::snprintf(name, sizeof name, "/:achv_%u", check->parameter);
        movie.SetVariable(name, check->locked ? "0" : "1");
    }
}

void AchievementsData::PublishLevelSteps(CareerMovie& movie) const
{
    static constexpr const char* kNames[4] = {"/:stepNovice", "/:stepPro", "/:stepExpert", "/:stepMaster"};
    char number[16];
    // Four of the five thresholds have a variable in the movie; the fifth is not published.
    for (int i = 0; i < 4; ++i) {
        std::snprintf(number, sizeof number, "%u", thresholds[i]);
        movie.SetVariable(kNames[i], number);
    }
}

void AchievementsData::QueueAchievementPopup(const AchievementCheck& check)
{
    if (!GetAchievementHooks().formatText)
        return;
    uint32_t total = 0;
    const uint32_t progress = check.Progress(*this, &total);
    // The text parameters are shared by all formatting, so they are set before the texts are built
    // and cleared afterwards, or they would leak into later ones.
    AchSetParameter("NB_PTS", check.points);
    AchSetParameter("NB_DONE", progress);
    AchSetParameter("NB_TOTAL", total);
    AchSetParameter("NB_REQ", check.required);
    char title[128];
    char text[2048];
    AchFormat(15, check.titleTextId, title, sizeof title);
    AchFormat(15, check.popupTextId, text, sizeof text);
    // The news message gets the text from the large buffer, while the popup ring cuts its copy to
    // 399 characters.
    PostNewsMessage(title, text);
    popups.PushAchievement(title, text);
    AchClearParameters();
}

void AchievementsData::QueueRewardPopup(const AchievementCheck& check)
{
    if (!GetAchievementHooks().formatText)
        return;
    // A reward car's popup names the car and the shop that sells it.
    const AchievementWorld& world = GetAchievementWorld();
    // The parameter is tried as a car id. If it is 0 or has no name, the text is formatted without
    // car and shop; a car without a shop gets an empty shop name.
    if (const char* car = check.parameter != 0 && world.carName ? world.carName(check.parameter) : nullptr) {
        AchSetParameterText("CARNAME", car);
        const char* shop = world.carShopName ? world.carShopName(check.parameter) : nullptr;
        AchSetParameterText("SHOPNAME", shop ? shop : "");
    }
    char text[2048];
    AchFormat(15, check.popupTextId, text, sizeof text);
    AchClearParameters();
    popups.PushReward(text);
}

void AchievementsData::PostNewsMessage(const char* title, const char* text)
{
    if (!mailbox)
        return;
    NewsMessage message;
    message.heading = 4;
    message.layout = 1;
    message.date = TodayNewsDate();
    std::strncpy(message.title, title, NewsMessage::kTitleSize - 1);
    std::strncpy(message.text, text, NewsMessage::kAddedTextLimit);
    message.language = -1;
    message.highlightedRank = -1;
    mailbox->AddMessage(message);
}

// True means the level-up is dealt with and Update may forget it; false asks for another try on a
// later call. Without a text formatter it counts as dealt with.
bool AchievementsData::ShowLevelUp()
{
    const auto& movie = GetAchievementPopupHooks();
    const auto& hooks = GetAchievementHooks();
    if (!hooks.formatText)
        return true;
    const bool loaded = movie.generalLoaded && movie.generalLoaded();
    // A movie loaded but not yet built (its first frame still to come) has no "/levelup" to
    // play: the level-up waits for it as the popups wait for theirs, rather than be lost.
    if (loaded && movie.hasSprite && !movie.hasSprite("/levelup"))
        return false;
    if (loaded) {
        if (movie.setValue)
            movie.setValue("/:IsLevelUp", 1);
        // The bound text stays owned by this side, so it is formatted into a member that outlives
        // the call; the news message below uses local buffers.
        AchFormat(0, kAchMenuLevelUp, levelUpText, sizeof levelUpText);
        if (movie.bindText)
            movie.bindText("/:LevelUpText", levelUpText);
        if (movie.gotoLabel)
            movie.gotoLabel("/levelup", "open");
        LOG_DEBUG("Level-up popup: level %u\n", ComputeLevel());
        levelUpOpenTime = AchNow();
        levelUpShown = true;
        char title[128];
        char text[1024];
        AchFormat(0, kAchMenuLevelUpTitle, title, sizeof title);
        AchFormat(0, kAchMenuLevelUp, text, sizeof text);
        PostNewsMessage(title, text);
    }
    // This part runs even when the popup's movie is not loaded, so the level display is brought up
    // to date without a popup.
    if (movie.setLevelValue) {
        char name[128];
        if (movie.setLevelText && AchFormat(0, kAchMenuLevelName, name, sizeof name))
            movie.setLevelText("/:m_CurrentLevel", name);
        // The variable counts from 1, so level 0 is sent as 1, while the sprite below gets the
        // level itself as its frame.
        movie.setLevelValue("/:player_level", int32_t(ComputeLevel()) + 1);
        const int32_t mode = AchActiveMode();
        if (movie.stopLevelSprite)
            movie.stopLevelSprite(mode == kAchModeMap || mode == kAchModeLiving ? "player_datas/level"
                                                                                : "title/player_datas/level",
                                  int32_t(ComputeLevel()));
    }
    return true;
}

void AchievementsData::Update()
{
    const auto& hooks = GetAchievementHooks();
    // -1 means no hold. Otherwise both conditions must be met: another mode asked for, and no fade
    // or exit still running.
    bool allowed = popupHoldMode == -1;
    if (!allowed) {
        const int32_t requested = AchievementRequestedMode();
        if (requested != popupHoldMode && !AchievementModeBusy()) {
            popupHoldMode = -1;
            allowed = true;
        }
    }
    // In the living mode popups may show despite a hold, except during a cinematic. The hold
    // itself is kept and applies again in other modes.
    if (AchActiveMode() == kAchModeLiving && !(hooks.livingCinematic && hooks.livingCinematic()))
        allowed = true;
    if (levelUpPending && allowed && ShowLevelUp())
        levelUpPending = false;
    const auto& movie = GetAchievementPopupHooks();
    // The level-up has its own timer beside the queue's. If the movie is gone by then there is
    // nothing to close, and the flag is simply dropped.
    if (levelUpShown && AchNow() - levelUpOpenTime > AchievementPopupQueue::kOpenSeconds) {
        if (movie.generalLoaded && movie.generalLoaded() && movie.gotoLabel)
            movie.gotoLabel("/levelup", "close");
        levelUpShown = false;
    }
    popups.Update(allowed);
}

// Bypasses EvaluateCheck, so progress is not looked at and the check's own popup is not queued;
// its effects are applied all the same.
void AchievementsData::UnlockAll()
{
    for (auto& check : checks) {
        check->locked = false;
        if (!AchIsPlain(check->unlockId))
            ApplyUnlock(*check);
    }
}
