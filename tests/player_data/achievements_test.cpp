// The achievements: the level from the points, evaluation and its popups, the unlock queries,
// the all-roads check, and the save section read across lists with and without checks.

#include "career_fixture.h"

#include "core/ka_store.h"
#include "player_data/achievements_data.h"
#include "player_data/player_statistics.h"
#include "player_data/saved_road_discovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Evaluate takes a set of mask bits and looks at the checks whose bit is in it, so a test must
// pass a value holding the bit of its key: 7 includes both 4 and 2.
constexpr uint32_t kAchTestHouses = 53936935;   // HousesOwned, mask 4
constexpr uint32_t kAchTestAllRoads = 55936935; // AllRoadExplored, mask 2

// Returned by the activeMode hook; a test changes it to allow or block evaluation.
int32_t gAchTestMode = 1;
float gAchTestExplored = 0.0f;
// Counts the calls that turn the help system off; calls that turn it on add nothing.
int gAchHelpOff = 0;

class AchievementsTest : public CareerRecordTest {
protected:
    AchievementsTest()
    {
        // The tables are global, so they are emptied first; otherwise hooks left by another test
        // would be called. Only then are this fixture's own hooks put in.
        GetAchievementHooks() = AchievementTables{};
        GetAchievementPopupHooks() = AchievementPopupHooks{};
        GetAchievementWorld() = AchievementWorld{};
        GetAchievementHooks().activeMode = [] { return gAchTestMode; };
        GetAchievementHooks().formatText = [](int32_t, uint64_t hash, char* out, uint32_t size) {
            std::snprintf(out, size, "text %llu", static_cast<unsigned long long>(hash));
            return true;
        };
        GetAchievementHooks().setHelpSystem = [](bool on) { gAchHelpOff += on ? 0 : 1; };
        gAchTestMode = 1;
        gAchHelpOff = 0;
        AchievementCareer parts;
        parts.roads = &roads;
        parts.statistics = &statistics;
        // The fixture keeps ownership: data works on these two members, so tests can see its
        // effects directly in roads and statistics.
        data.BindCareer(parts);
    }
    // Hooks set by tests may capture locals by reference, which are gone by now, so the tables
    // must not keep them.
    ~AchievementsTest() override
    {
        GetAchievementHooks() = AchievementTables{};
        GetAchievementPopupHooks() = AchievementPopupHooks{};
        GetAchievementWorld() = AchievementWorld{};
    }
    // Rows of the given keys, required and points; the unlock id given per row.
    void BuildRows(const std::vector<AchievementRow>& rows)
    {
        // The rows are captured by value, so the hook stays usable after this function has
        // returned and its argument is gone.
        GetCareerHooks().achievementRows = [rows] { return rows; };
        // After Build and Enable the checks exist and, if the mode allows it, have been evaluated:
        // a row requiring 0 is unlocked already.
        data.Build();
        data.Enable();
    }
    static AchievementRow Row(uint32_t key, uint32_t required, uint32_t points, uint64_t unlock = 5337472)
    {
        AchievementRow row;
        row.key = key;
        row.required = required;
        row.points = points;
        row.unlock = unlock;
        // Title and popup text get ids derived from the key, so the two differ within a row.
        row.title = key + 1;
        row.popup = key + 2;
        return row;
    }

    SavedRoadDiscovery roads;
    PlayerStatistics statistics;
    AchievementsData data;
};

TEST_F(AchievementsTest, PointsGiveTheLevelOverTheThresholds)
{
    const struct {
        uint32_t points;
        uint32_t level;
    } cases[] = {{0, 0}, {39, 0}, {40, 1}, {129, 1}, {130, 2}, {999, 4}, {1000, 5}, {5000, 5}};
    // The cases sit on both sides of the thresholds: 39 and 40, 129 and 130, 999 and 1000. From
    // 1000 points on the level stays at 5.
    for (const auto& c : cases) {
        // Drops the check of the previous case, so that only the points of this one are there.
        data.Checks().clear();
        auto check = CreateAchievementCheck(kAchTestHouses);
        check->points = c.points;
        // Marked as achieved by hand, as no evaluation runs in this test.
        check->locked = false;
        data.Checks().push_back(std::move(check));
        EXPECT_EQ(data.ComputeLevel(), c.level) << c.points;
    }
}

TEST_F(AchievementsTest, AnAchievedCheckPopsOnceAndTheFirstLevelUpTurnsHelpOff)
{
    // Required 0: achieved at the first evaluation that includes mask 4.
    BuildRows({Row(kAchTestHouses, 0, 50), Row(60136935, 500, 0)});
    // The second row makes no check. Its required value, 500, replaces a level threshold instead,
    // as the next line shows.
    ASSERT_EQ(data.Checks().size(), 1u);
    EXPECT_EQ(data.thresholds[1], 500u);
    EXPECT_FALSE(data.Checks()[0]->locked);
    EXPECT_EQ(data.Popups().PendingAchievements(), 1);
    // The 50 points are above the 40 that level 1 takes and below the changed threshold of 500.
    EXPECT_EQ(data.ComputeLevel(), 1u);
    EXPECT_EQ(statistics.level, 1);
    EXPECT_EQ(gAchHelpOff, 1);
    EXPECT_TRUE(data.IsLevelUpPending());
    // Nothing is newly achieved on the second pass, so it returns false and neither queues another
    // popup nor turns help off again.
    EXPECT_FALSE(data.Evaluate(7));
    EXPECT_EQ(data.Popups().PendingAchievements(), 1);
    EXPECT_EQ(gAchHelpOff, 1);
}

TEST_F(AchievementsTest, NoEvaluationWithoutAModeOrInTheBumperAndLogin)
{
    for (int32_t mode : {-1, 0, 18, 24}) {
        gAchTestMode = mode;
        BuildRows({Row(kAchTestHouses, 0, 10)});
        EXPECT_TRUE(data.Checks()[0]->locked) << mode;
        EXPECT_FALSE(data.Evaluate(7)) << mode;
    }
    gAchTestMode = 1;
    // The check from the last round is still locked, so the same call that was refused in mode 24
    // now unlocks it and returns true.
    EXPECT_TRUE(data.Evaluate(7));
}

TEST_F(AchievementsTest, IsLockedOfAnUnknownIdIsTrueAndTheFirstCheckIsNeverAsked)
{
    gAchTestMode = 24; // built, never evaluated
    BuildRows({Row(kAchTestHouses, 0, 1, 5937472), Row(kAchTestHouses, 0, 1, 5837472)});
    // Unlocked by hand, so a true from IsLocked below can only mean that the id was not found.
    for (auto& check : data.Checks())
        check->locked = false;
    // The search passes over index 0, so an id held only by the first check is treated like an
    // unknown one and reported as locked, although that check is unlocked.
    EXPECT_TRUE(data.IsLocked(5937472));  // only the first check has it
    EXPECT_FALSE(data.IsLocked(5837472));
    EXPECT_TRUE(data.IsLocked(123));
    // Neither row has this unlock id, and a car without a matching reward counts as locked.
    EXPECT_TRUE(data.IsRewardCarLocked(5537472, 1030));
}

TEST_F(AchievementsTest, AlmostAllRoadsExploredMarksEveryRoadAndShowsAHundred)
{
    // Called with true it gives the length of all roads, with false the part explored.
    GetAchievementWorld().roadLength = [](bool all) { return all ? 1609344.0f : gAchTestExplored; };
    // The shown number is rounded, so 0.985 shows 99 while the check is still locked. At 0.995 the
    // check is achieved and shows 100 although a little is missing.
    const struct {
        float fraction;
        bool achieved;
        uint32_t shown;
    } cases[] = {{0.5f, false, 50}, {0.985f, false, 99}, {0.995f, true, 100}};
    for (const auto& c : cases) {
        // Removes the marks of an earlier case, so each case starts with every road undiscovered.
        roads.Reset();
        gAchTestExplored = 1609344.0f * c.fraction;
        BuildRows({Row(kAchTestAllRoads, 1, 10)});
        data.Evaluate(2);
        EXPECT_EQ(!data.Checks()[0]->locked, c.achieved) << c.fraction;
        // No road was marked by hand. This arbitrary segment is discovered only if achieving the
        // check has marked the whole map.
        EXPECT_EQ(SavedRoadDiscovery::IsSegmentUndiscovered(&roads, 7, 3), !c.achieved) << c.fraction;
        uint32_t total = 0;
        EXPECT_EQ(data.Checks()[0]->DisplayProgress(data, &total), c.shown) << c.fraction;
        EXPECT_EQ(total, 100u);
    }
}

TEST_F(AchievementsTest, SectionsWithAndWithoutCheckStatesReadAcrossKeepTheStatistics)
{
    // A recognisable value to look for behind the achievements section.
    statistics.Add(2, 9);
    // The first round writes three check states for a reader that has none; the second writes none
    // for a reader that has two.
    for (bool writerHasChecks : {true, false}) {
        AchievementsData writer;
        if (writerHasChecks)
            for (int i = 0; i < 3; ++i)
                writer.Checks().push_back(CreateAchievementCheck(kAchTestHouses));
        kaStore store;
        // The statistics follow directly in the same store. If the reader took too many or too few
        // bytes for the achievements, counter 2 would not come back as 9.
        writer.Write(store);
        statistics.Write(store);

        AchievementsData reader;
        if (!writerHasChecks)
            for (int i = 0; i < 2; ++i)
                reader.Checks().push_back(CreateAchievementCheck(kAchTestHouses));
        PlayerStatistics read;
        kaStore in;
        Load(in, Bytes(store));
        reader.Read(in);
        read.Read(in);
        EXPECT_FALSE(in.has_error()) << writerHasChecks;
        EXPECT_EQ(read.GetCounter(2), 9u) << writerHasChecks;
    }
}

TEST_F(AchievementsTest, AFullPopupRingDropsItsOldestEntry)
{
    AchievementPopupQueue queue;
    // Nine entries go into a ring of eight, so "popup 0" is lost and "popup 1" is the oldest one
    // left.
    for (int i = 0; i < 9; ++i) {
        const std::string text = "popup " + std::to_string(i);
        queue.PushAchievement(text.c_str(), text.c_str());
    }
    EXPECT_EQ(queue.PendingAchievements(), 8);
    std::string shown;
    GetAchievementPopupHooks().generalLoaded = [] { return true; };
    GetAchievementPopupHooks().hasSprite = [](const char*) { return true; };
    GetAchievementPopupHooks().bindText = [&shown](const char* variable, const char* text) {
        // Other variables are bound through the same hook, so only the title is recorded.
        if (std::strcmp(variable, "/:AchievementsTitle") == 0)
            shown = text;
    };
    queue.Update(true);
    EXPECT_EQ(shown, "popup 1");
    // Showing an entry takes it out of the ring: 8 - 1 = 7.
    EXPECT_EQ(queue.PendingAchievements(), 7);
}

} // namespace

TEST_F(AchievementsTest, TheLevelUpWaitsForGeneralToHoldItsSprite)
{
    // GENERAL loaded but not yet built (its first frame still to come): no "/levelup" to play.
    bool built = false;
    std::vector<std::string> played;
    AchievementPopupHooks& movie = GetAchievementPopupHooks();
    movie.generalLoaded = [] { return true; };
    movie.hasSprite = [&built](const char* sprite) { return built && std::string(sprite) == "/levelup"; };
    movie.gotoLabel = [&played](const char* sprite, const char* label) {
        played.push_back(std::string(sprite) + " " + label);
    };
    // 50 points reach level 1 while the sprite does not exist yet.
    BuildRows({Row(kAchTestHouses, 0, 50)});
    ASSERT_TRUE(data.IsLevelUpPending());
    data.Update();
    // The update must leave the request pending and play nothing, so that a later update can try
    // again.
    EXPECT_TRUE(data.IsLevelUpPending());
    EXPECT_TRUE(played.empty());
    built = true;
    data.Update();
    EXPECT_FALSE(data.IsLevelUpPending());
    // Comparing the whole list also shows that the label was played exactly once.
    EXPECT_EQ(played, std::vector<std::string>{"/levelup open"});
}

TEST_F(AchievementsTest, ARewardCarsPopupNamesTheCarAndItsShop)
{
    // The parameters the localiser holds when the popup text is formatted.
    static std::string parameters;
    // The static string can be used by the hooks without a capture and lives on while they are
    // still installed. It keeps its content between runs of the test, so it is cleared here.
    parameters.clear();
    GetAchievementHooks().setParameter = [](const char* name, const char* value) {
        parameters += std::string(name) + "=" + value + ";";
    };
    GetAchievementHooks().clearParameters = [] { parameters.clear(); };
    // Writes out the parameters held at this moment in place of a real text, so the popup shows
    // exactly what had been set when it was formatted.
    GetAchievementHooks().formatText = [](int32_t, uint64_t, char* out, uint32_t size) {
        std::snprintf(out, size, "%s", parameters.c_str());
        return true;
    };
    GetAchievementWorld().carName = [](uint32_t id) { return id == 1001 ? "Coupe" : nullptr; };
    GetAchievementWorld().carShopName = [](uint32_t id) { return id == 1001 ? "SHP_SAMPLE" : nullptr; };
    std::vector<std::string> shown;
    AchievementPopupHooks& movie = GetAchievementPopupHooks();
    movie.generalLoaded = [] { return true; };
    movie.hasSprite = [](const char*) { return true; };
    movie.bindText = [&shown](const char* variable, const char* text) {
        if (std::string(variable) == "/:RewardText")
            shown.push_back(text);
    };
    // A reward car the database has, one it does not have, and a reward of no car.
    const struct {
        uint32_t parameter;
        const char* text;
    } cases[] = {{1001, "CARNAME=Coupe;SHOPNAME=SHP_SAMPLE;"}, {1999, ""}, {0, ""}};
    for (const auto& c : cases) {
        // Required 0 makes the reward achieved as soon as the rows are built and enabled.
        AchievementRow reward = Row(kAchTestHouses, 0, 0, AchievementsData::kRewardCar);
        reward.parameter = c.parameter;
        shown.clear();
        // A fresh object per case, so no popup or unlocked check of the previous car is left over.
        // It shares the fixture's career records.
        AchievementsData achievements;
        achievements.BindCareer(data.Career());
        GetCareerHooks().achievementRows = [reward] { return std::vector<AchievementRow>{reward}; };
        achievements.Build();
        achievements.Enable();
        achievements.Update();
        // The car 1999 has neither name nor shop, so it sets no parameter at all and gives the
        // same empty text as a reward without a car.
        EXPECT_EQ(shown, std::vector<std::string>{c.text}) << c.parameter;
        // The parameters are cleared again after formatting, so they cannot leak into the next
        // text.
        EXPECT_EQ(parameters, "");
    }
}
