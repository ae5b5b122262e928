// The bots' population: the districts, the manager's drifting target and its surplus rule,
// the weighted choice of a district's bot, the bet limits and the search for a spawn road.
#include "ai/ai_bot_manager.h"
#include "ai/ai_config.h"
#include "ai/ai_road_pos.h"
#include "database/db_bot_row.h"
#include "game/vehicle/gs_car_state.h"
#include "road_network_fixture.h"
#include "support/ai_pool_cars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Checks how bots are assigned to districts, counted, drawn by weight, limited in their bets and
// given a road to spawn on. An area (x, y) becomes a world position with y along z, 100 units
// inside the area's corner, so the district tests can ask by area and by position alike. The
// manager tests share a fixture that saves gpAI and gAiConfig, builds its own GSAI and puts both
// back; one generator state, random_, runs on through a test. The bet and spawn-road tests feed a
// table of rows or a small road grid straight to the queries.
AiVec4 AreaPoint(int32_t x, int32_t y) { return AiPoint(float(x) * 6144.0f + 100.0f, 0.0f, float(y) * 6144.0f + 100.0f); }

TEST(AiBotDistricts, AreasBelongToTheirListsAndOthersToNone)
{
    const struct {
        int32_t x, y, district;
    } cases[] = {{3, 0, 0}, {7, 4, 0}, {3, 1, 1}, {0, 2, 2}, {2, 4, 3}, {1, 6, 4}, {5, 6, 5}, {7, 8, 5},
                 {8, 4, 6}, {10, 8, 6}, {10, 0, -1}, {0, 0, -1}, {11, 4, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(AiDistrictOfArea(c.x, c.y), c.district) << c.x << "," << c.y;
        // The position must lead back to the same area: for x = 7 it is 7 * 6144 + 100 = 43108,
        // and 43108 / 6144 = 7.02 rounds down to 7.
        EXPECT_EQ(AiDistrictOfPosition(AreaPoint(c.x, c.y)), c.district) << c.x << "," << c.y;
    }
    // Inside the district: the position itself; else a sector corner of its nearest area.
    int32_t ax = -1, ay = -1;
    const AiVec4 inside = AreaPoint(5, 6);
    EXPECT_FLOAT_EQ(AiNearestPointInDistrict(5, inside, &ax, &ay).x, inside.x);
    EXPECT_EQ(ax, 5);
    EXPECT_EQ(ay, 6);
    // The point lies in area (0, 0), which is in no district. The nearest area of district 2 is
    // (0, 2), whose corner is x 0, z 2 * 6144 = 12288.
    const AiVec4 corner = AiNearestPointInDistrict(2, AiPoint(100.0f, 0.0f, 100.0f), &ax, &ay);
    EXPECT_EQ(ax, 0);
    EXPECT_EQ(ay, 2);
    EXPECT_FLOAT_EQ(corner.x, 0.0f);
    EXPECT_FLOAT_EQ(corner.z, 12288.0f);
    // District 7 is past those in the cases above: x comes back as 0, not as the 30820 of the
    // point passed in.
    EXPECT_FLOAT_EQ(AiNearestPointInDistrict(7, inside).x, 0.0f);
}

class AiBotManagerTest : public testing::Test {
protected:
    ~AiBotManagerTest() override
    {
        // Members are destroyed in reverse order, which would take cars_ before ai_. The explicit
        // reset drops the pool while cars_ still exists, and restoring gpAI afterwards undoes
        // whatever the GSAI's destructor does to it.
        ai_.reset();
        gpAI = saved_;
        gAiConfig = savedConfig_;
    }
    AiPool& Pool() { return ai_->pool; }
    // Writes the distance and state straight into the behaviour, so the surplus rule can be tested
    // without placing cars. botId is the row in the bot table; PickBot passes over rows that a bot
    // in the pool already drives.
    AiVehicle* Bot(int32_t botId, float playerDistance, uint32_t state)
    {
        AiVehicle* v = cars_.Add(Pool(), AiVehicle::kKindBot);
        v->driverProfile.botId = botId;
        v->bhvBot.playerDistance = playerDistance;
        v->bhvBot.state = state;
        return v;
    }

    // Must stay declared before ai_: members initialise in declaration order, so this reads gpAI
    // before the test's GSAI is built.
    GSAI* saved_ = gpAI;
    AiConfig savedConfig_ = gAiConfig;
    std::unique_ptr<GSAI> ai_ = std::make_unique<GSAI>();
    testsupport::AiPoolCars cars_;
    AiBotManager manager_;
    uint32_t random_ = 12345;
};

TEST_F(AiBotManagerTest, TheTargetMovesByOneEveryThousandUpdatesWithinTheMaximum)
{
    gAiConfig.BotMaxCount = 5;
    // At either end only one step is possible, 5 to 4 or 0 to 1; from 3 the draw decides, so 2 and
    // 4 both pass.
    struct {
        int32_t from;
        std::vector<int32_t> to;
    } cases[] = {{5, {4}}, {0, {1}}, {3, {2, 4}}};
    for (const auto& c : cases) {
        manager_.Init();
        // Set after Init, so that the case's own start value stands.
        manager_.targetCount = c.from;
        for (int32_t i = 0; i < 999; ++i)
            manager_.Update(Pool(), random_);
        EXPECT_EQ(manager_.targetCount, c.from) << "after 999";
        manager_.Update(Pool(), random_);
        EXPECT_NE(std::find(c.to.begin(), c.to.end(), manager_.targetCount), c.to.end()) << c.from;
        EXPECT_EQ(manager_.updateCounter, 0);
    }
}

TEST_F(AiBotManagerTest, InDistrictFiveTheFarthestRoamingBotBeyondItsChaseDistanceGoesOnePerUpdate)
{
    auto carStates = std::make_unique<GSCarState>();
    CarState* player = testsupport::AiPoolCars::ClaimLocalPlayerCar(*carStates);
    ASSERT_NE(player, nullptr);
    // Row 3 of the transform is the position. It puts the player in district 5, whose own maximum
    // of 1 then applies.
    player->motion.worldTransform.row[3] = AreaPoint(6, 6);
    gAiConfig.BotMaxCountDistrict5 = 1;
    manager_.Init();
    AiVehicle* near = Bot(0, 500.0f, AiVehBhvBot::kStateFreeRoam);
    AiVehicle* middle = Bot(1, 2500.0f, AiVehBhvBot::kStateFreeRoam);
    AiVehicle* farthest = Bot(2, 3000.0f, AiVehBhvBot::kStateFreeRoam);
    // Three bots against a target of 1 is a surplus of two, yet only the farthest is marked in
    // this update.
    manager_.Update(Pool(), random_);
    EXPECT_EQ(manager_.targetCount, 1);
    EXPECT_TRUE(farthest->removalPending);
    EXPECT_STREQ(farthest->removalReason, "too many bots");
    EXPECT_FALSE(middle->removalPending);
    EXPECT_FALSE(near->removalPending);

    // The update only marks a bot; the test removes it itself, which leaves two bots against a
    // target of 1.
    Pool().RemoveVehicle(farthest, farthest->removalReason, true);
    middle->bhvBot.state = 1; // chasing: it stays, and no other goes in its place
    manager_.Update(Pool(), random_);
    EXPECT_FALSE(middle->removalPending);
    EXPECT_FALSE(near->removalPending);
    middle->bhvBot.state = AiVehBhvBot::kStateFreeRoam;
    manager_.Update(Pool(), random_);
    EXPECT_TRUE(middle->removalPending);
    EXPECT_FALSE(near->removalPending) << "within its chase distance";
}

TEST_F(AiBotManagerTest, ADistrictsBotIsDrawnByItsWeightAmongThoseNotDriven)
{
    std::vector<DbBotRow> rows(5);
    const struct {
        int32_t district;
        float weight;
    } spec[] = {{3, 1.0f}, {2, 5.0f}, {3, 1.0f}, {3, 2.0f}, {4, 0.0f}};
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].homeDistrict = spec[i].district;
        rows[i].spawnWeight = spec[i].weight;
    }
    manager_.table = AiBotTable(&rows);
    int32_t counts[5] = {};
    constexpr int32_t kDraws = 8000;
    for (int32_t i = 0; i < kDraws; ++i) {
        const int32_t bot = manager_.PickBot(Pool(), 3, random_);
        // Stops the test on -1 or a foreign row before the result is used as an index into counts.
        ASSERT_TRUE(bot == 0 || bot == 2 || bot == 3) << bot;
        ++counts[bot];
    }
    // District 3 has weights 1, 1 and 2, so the shares are 1/4, 1/4 and 2/4. With 8000 draws the
    // standard deviation is below 0.006, well inside the tolerance of 0.03.
    EXPECT_NEAR(counts[0] / double(kDraws), 0.25, 0.03);
    EXPECT_NEAR(counts[2] / double(kDraws), 0.25, 0.03);
    EXPECT_NEAR(counts[3] / double(kDraws), 0.5, 0.03);

    // Weights that sum to 0, an empty district and a district whose bots all drive: none.
    const uint32_t before = random_;
    EXPECT_EQ(manager_.PickBot(Pool(), 4, random_), -1);
    EXPECT_NE(random_, before) << "the generator advances all the same";
    EXPECT_EQ(manager_.PickBot(Pool(), 6, random_), -1);
    Bot(0, 0.0f, 0);
    Bot(2, 0.0f, 0);
    Bot(3, 0.0f, 0);
    EXPECT_EQ(manager_.PickBot(Pool(), 3, random_), -1);
}

TEST(AiBotTableQueries, BetsFollowTheDifficultyAndAFlaggedBotBetsNothing)
{
    std::vector<DbBotRow> rows(3);
    rows[0].categoryHash = 53473256u; // difficulty 2
    rows[0].carId = 40;
    rows[0].colour = 3;
    rows[1].categoryHash = 62373256u; // difficulty 0
    rows[2].categoryHash = 1u;        // other: 1
    rows[2].carId = 41;
    AiBotTable table(&rows);
    // The limit grows tenfold with the difficulty: 100 for 0, 1000 for 1, 10000 for 2. Rows out of
    // range count as difficulty 1.
    EXPECT_EQ(table.MaxBet(0), 10000);
    EXPECT_EQ(table.MaxBet(1), 100);
    EXPECT_EQ(table.MaxBet(2), 1000);
    EXPECT_EQ(table.MaxBet(3), 1000) << "out of range";
    EXPECT_EQ(table.Difficulty(-1), 1);
    AiBotTable::botFlagged = [](int32_t bot) { return bot == 0; };
    EXPECT_EQ(table.MaxBet(0), 0);
    EXPECT_EQ(table.MaxBet(1), 100);
    // The hook is static and would otherwise still flag bot 0 in later tests.
    AiBotTable::botFlagged = nullptr;
    EXPECT_EQ(table.BotIndexOfCar(41), 2);
    EXPECT_EQ(table.BotIndexOfCar(-1), -1) << "a row without a car is no match";
    EXPECT_EQ(table.CarDatabaseId(1), -1);
    EXPECT_EQ(table.CarColour(-5), 3) << "the first row for indices <= 0";
    const std::vector<DbBotRow> none;
    EXPECT_EQ(AiBotTable(&none).MaxBet(0), 1000);

    // The races draw their AI cars from the same table: entry = bot.
    const AiRaceCarList& list = table;
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.CarId(0), 40);
    EXPECT_EQ(list.Colour(0), 3);
    EXPECT_EQ(list.Level(0), 2);
    EXPECT_EQ(list.Level(1), 0);
    EXPECT_EQ(list.CarId(2), 41);
}

using AiBotSpawnRoadTest = RoadNetworkTest;

TEST_F(AiBotSpawnRoadTest, TheFirstAccessibleRoadStartInTheWindowAndNothingOnADegenerateGrid)
{
    // A 3 x 3 grid of junctions 100 m apart, in area (2, 2) of district 1.
    const float origin = 2.0f * 6144.0f + 100.0f;
    AiRoadMap& map = Bind(testsupport::GridNetwork(3, 3, 100.0f, origin));
    const AiVec4 player = AiPoint(origin, 0.0f, origin);
    ASSERT_EQ(AiDistrictOfPosition(player), 1);
    AiRoadPos found;
    ASSERT_TRUE(AiFindBotSpawnRoad(map, 1, player, 150.0f, 1024.0f, &found));
    ASSERT_NE(found.road, nullptr);
    // Measures from the road's own start, independently of the position the search returned.
    AiRoadPos start;
    start.SetAtRoadStart(found.road, true);
    const AiVec4 at = start.GetSurfacePoint(0.0f);
    const float distance = std::hypot(at.x - player.x, at.z - player.z);
    EXPECT_GT(distance, 150.0f);
    EXPECT_LT(distance, 1024.0f);

    // No start in the window: the rings end at the grid's edge, whatever the distance.
    EXPECT_FALSE(AiFindBotSpawnRoad(map, 1, player, 1.0e8f, 1.0e9f, &found));
    // found still held the road of the first search, so null shows that a failed search clears it.
    EXPECT_EQ(found.road, nullptr);

    // A grid of zero cell size, or without cells, has nothing to search.
    auto* grid = const_cast<AiRoadGrid*>(map.Grid());
    ASSERT_NE(grid, nullptr);
    const AiRoadGrid saved = *grid;
    grid->cellSizeX = 0.0f;
    // A window from 0 to 1.0e9 shuts out no start on this map, so the failure comes from the grid
    // alone.
    EXPECT_FALSE(AiFindBotSpawnRoad(map, 1, player, 0.0f, 1.0e9f, &found));
    // Restored first, so that the missing cells are tested by themselves.
    grid->cellSizeX = saved.cellSizeX;
    grid->cellCountZ = 0;
    EXPECT_FALSE(AiFindBotSpawnRoad(map, 1, player, 0.0f, 1.0e9f, &found));
    *grid = saved;
}

} // namespace
