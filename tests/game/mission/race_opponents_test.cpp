// The participant list of a solo race over a car database and AI car list of the test's own.
#include "game/mission/race_opponents.h"

#include "database/database_fixture.h"
#include "game/scenaric/game_parameter_choice.h"
#include "support/race_car_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using testsupport::RaceCarWorld;
using testsupport::RaceTestCar;

// Three cars in each of the nine groups (ids 100 g + 1 .. 100 g + 3), all in the AI car list.
void RaceFillGroups(RaceCarWorld& world)
{
    for (int32_t g = 0; g < 9; ++g)
        for (int32_t k = 1; k <= 3; ++k)
            world.cars.push_back({100 * g + k, g, uint64_t(g + 1), g >= 7, 3, true});
    world.ListAllCars();
}

std::vector<int32_t> RaceCandidateGroups(const RaceOpponents& list)
{
    std::vector<int32_t> groups;
    for (int32_t i = 0; i < list.candidateCount; ++i)
        groups.push_back(list.candidates[i] / 100);
    std::sort(groups.begin(), groups.end());
    return groups;
}

} // namespace

TEST(RaceOpponents, ARangeOfGroupsSharesItsPicksOverTheThreeLowestGroups)
{
    RaceCarWorld world;
    RaceFillGroups(world);
    GameParameterChoice carsOnly;
    carsOnly.value = 1;
    GameParameterVehicleRestriction restriction;
    restriction.value = 4;
    struct Case {
        int32_t lowest, highest, n;
        std::vector<int32_t> groups;
    };
    const Case cases[] = {
        {0, 4, 5, {0, 0, 1, 1, 2}}, // five groups, five opponents: 2, 2, 1
        {2, 4, 1, {3}},             // three groups, one opponent: 0, 1, 0
        {5, 5, 3, {5, 5, 5}},       // one group takes every pick
        {4, 2, 3, {}},              // an upside-down range has no candidate
    };
    for (const Case& c : cases) {
        RaceOpponents list(nullptr);
        restriction.lowestGroup.value = c.lowest;
        restriction.highestGroup.value = c.highest;
        list.restriction = &restriction;
        list.choice = &carsOnly;
        list.cursorCar = list.playerCar = 1;
        list.CollectRangeCandidates(c.n);
        EXPECT_EQ(RaceCandidateGroups(list), c.groups) << c.lowest << ".." << c.highest << " n " << c.n;
    }
}

TEST(RaceOpponents, SameCarAsPlayerLevelSlowdownAndAFullGrid)
{
    RaceCarWorld world;
    RaceFillGroups(world);
    world.player = 202;
    world.playerColour = 2;
    world.level = 5;
    world.opponents = 3;
    world.sameCar = true;
    RaceOpponents list(nullptr);
    list.Build(nullptr, nullptr);
    ASSERT_EQ(list.filled, 4);
    EXPECT_EQ(list.slots[0].carId, 202);
    EXPECT_EQ(list.slots[0].colour, 2);
    EXPECT_EQ(list.slots[0].bot, -1);
    for (int32_t i = 1; i < 4; ++i)
        EXPECT_EQ(list.slots[i].carId, 202) << i;
    // Level 5: slowing down from 500 to the full 0.3 reduction at 1000.
    EXPECT_FLOAT_EQ(world.slowdown[0], 500.0f);
    EXPECT_FLOAT_EQ(world.slowdown[1], 1000.0f);
    EXPECT_FLOAT_EQ(world.slowdown[2], 0.3f);
    // The build's borrowed parameters are given back.
    EXPECT_EQ(list.restriction, nullptr);
    EXPECT_EQ(list.cursorCar, 0);
    // Participants past the list take its last slot.
    EXPECT_EQ(list.SlotOf(9), &list.slots[3]);

    // Twelve forced opponents fill the list's eight slots.
    world.sameCar = false;
    world.forced = 12;
    RaceOpponents full(nullptr);
    full.Build(nullptr, nullptr);
    EXPECT_EQ(full.filled, RaceOpponents::kSlots);
    EXPECT_EQ(full.slotCount, RaceOpponents::kSlots);
}

TEST(RaceOpponents, ADuelKeepsItsOpponentAndOneSeedGivesTheSameCarsAndBots)
{
    RaceCarWorld world;
    RaceFillGroups(world);
    world.player = 101;
    world.opponents = 4;
    world.duelOpponent = 8; // the AI car list entry of car 203
    world.aiCars[8].colour = 7;
    world.level = 3; // bots of levels 1 and 2, the duel opponent among them
    GameParameterVehicleRestriction any;
    any.value = 9; // not one of the four kinds: any car of any group
    RaceOpponents first(nullptr);
    first.Build(nullptr, &any);
    ASSERT_EQ(first.filled, 5);
    EXPECT_EQ(first.slots[1].carId, 203);
    EXPECT_EQ(first.slots[1].colour, 7);
    EXPECT_EQ(first.slots[1].bot, 8);
    for (int32_t i = 2; i < 5; ++i) {
        EXPECT_NE(first.slots[i].bot, 8) << "the duel bot serves once";
        EXPECT_NE(first.slots[i].carId, 101) << "the player's car is left out while others remain";
    }

    // The same system time: the same cars and car bots; colours come from the AI's generator.
    RaceOpponents second(nullptr);
    second.Build(nullptr, &any);
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(second.slots[i].carId, first.slots[i].carId) << i;
        EXPECT_EQ(second.slots[i].bot, first.slots[i].bot) << i;
    }
}

TEST(RaceOpponents, WithoutCandidatesOrBotsEveryOpponentTakesTheCursorCarAndNoBot)
{
    RaceCarWorld world;
    world.cars = {{10, 0, 1, false, 0, true}, {11, 0, 1, false, 0, false}};
    world.player = 11; // not usable: the walk starts at the next usable car
    world.opponents = 2;
    RaceOpponents list(nullptr);
    list.Build(nullptr, nullptr);
    ASSERT_EQ(list.filled, 3);
    for (int32_t i = 1; i < 3; ++i) {
        EXPECT_EQ(list.slots[i].carId, 10) << i;
        EXPECT_EQ(list.slots[i].bot, -1) << i;
        EXPECT_EQ(list.slots[i].colour, 0) << "a car without colours gets colour 0";
    }
}

namespace {

// The groups come from the database's car rows, as a race outside the tests reads them.
class RaceDatabaseGroups : public RaceCarWorld {
public:
    uint64_t GroupHash(int32_t carId) override { return RaceOpponentsWorld::GroupHash(carId); }
};

} // namespace

TEST(RaceOpponents, ARaceOfOneGroupTakesTheCarsOfThatGroupFromTheDatabase)
{
    setenv("RUVANE_DATA_BANK_KEY", testsupport::kTestDataBankKeyHex, 1);
    FakeDatabaseHost host;
    host.PutMini(testsupport::BuildMiniDatabase(testsupport::kTestDataBankKey, true, true, true, true));
    GSDatabase database;
    database.SetHost(&host);
    ASSERT_TRUE(database.LoadDatabases("us", false));
    unsetenv("RUVANE_DATA_BANK_KEY");
    // The sample car 117 is of "groupC" (car group 2), the other cars of "groupA" (group 0).
    RaceDatabaseGroups world;
    for (int32_t car : {1001, 1002, 1003, 1005, 117})
        world.cars.push_back({car, 0, 1, false, 3, true});
    world.ListAllCars();
    GameParameterChoice carsOnly;
    carsOnly.value = 1;
    GameParameterVehicleRestriction restriction;
    restriction.value = 4;
    struct Case {
        int32_t group;
        std::vector<int32_t> cars; // the cars the picks may take
    };
    const Case cases[] = {{2, {117}}, {0, {1001, 1002, 1003, 1005}}, {1, {}}};
    for (const Case& c : cases) {
        RaceOpponents list(nullptr);
        restriction.lowestGroup.value = restriction.highestGroup.value = c.group;
        list.restriction = &restriction;
        list.choice = &carsOnly;
        list.cursorCar = list.playerCar = 1;
        list.CollectRangeCandidates(2);
        EXPECT_EQ(list.candidateCount > 0, !c.cars.empty()) << "group " << c.group;
        for (int32_t i = 0; i < list.candidateCount; ++i)
            EXPECT_NE(std::find(c.cars.begin(), c.cars.end(), list.candidates[i]), c.cars.end())
                << "group " << c.group << " took car " << list.candidates[i];
    }
}
