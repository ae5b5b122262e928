// The scripted first-play tutorial over a spot table of its six spots and fake game hooks: the
// start, resumed steps, repeated events, the end at home and the map target.
#include "core/vec4.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_tutorial.h"
#include "game/scenaric/scenario_settings.h"
#include "game/scenaric/spots.h"
#include "game_mode_table.h"
#include "support/spot_table_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using testsupport::MainSpot;

namespace {

// What the tutorial did through its hooks.
struct TutorialCalls {
    // The record that loadRecord hands to the tutorial. What the second number means depends on
    // the step: at step 5 it is the rented car, at step 9 the index of a spot.
    int32_t savedStep = 0, savedData = 0;
    // Returned by loadRecord; false stands for a game that has no player data yet.
    bool hasPlayer = true;
    std::vector<std::pair<int32_t, int32_t>> saves;
    std::vector<int32_t> requests;
    int32_t ends = 0;
    // Spots are compared by address, so the expected values must be taken from the same attached
    // table.
    std::vector<const uint8_t*> entered;
    std::vector<std::pair<const uint8_t*, bool>> placed;
    std::vector<std::pair<uint32_t, int32_t>> rented;
    std::vector<std::string> messages;
    int32_t seen = 0;
    uint64_t house = 0;
};

// The hooks and the settings are global, while the service, the table bytes and the call record
// belong to one test. SetUp points the hooks at this fixture, and a test then calls Attach before
// it uses the tutorial.
class ScenaricTutorialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gScenaricSettings.scenarioTutorialOff = false;
        ScenaricTutorialHooks& h = GetScenaricTutorialHooks();
        h.loadRecord = [this](int32_t* step, int32_t* data) {
            *step = calls.savedStep;
            *data = calls.savedData;
            return calls.hasPlayer;
        };
        h.saveRecord = [this](int32_t step, int32_t data) { calls.saves.emplace_back(step, data); };
        // Free ride is reported as the active mode throughout, whatever the tutorial requests,
        // because requestMode only records the request.
        h.activeMode = [] { return GM_FREE_RIDE; };
        h.endMode = [this] { ++calls.ends; };
        h.requestMode = [this](int32_t mode) { calls.requests.push_back(mode); };
        h.enterSpot = [this](const uint8_t* spot) { calls.entered.push_back(spot); };
        h.discoverRoad = [](const uint8_t*) {};
        h.placeNearSpot = [this](const uint8_t* spot, bool turned) { calls.placed.emplace_back(spot, turned); };
        h.rentCar = [this](uint32_t car, int32_t seconds) { calls.rented.emplace_back(car, seconds); };
        h.currentHouseKey = [this] { return calls.house; };
        h.showMessage = [this](const char* name) {
            calls.messages.emplace_back(name);
            // True reports the message as shown.
            return true;
        };
        h.markSeen = [this] { ++calls.seen; };
        h.selectSpot = [](const uint8_t*) {};
    }
    void TearDown() override
    {
        // The lambdas hold a pointer to this fixture, which is gone after the test, so the hooks
        // are replaced by empty ones. The tutorial is also switched off again for whatever test
        // runs next.
        GetScenaricTutorialHooks() = ScenaricTutorialHooks{};
        gScenaricSettings.scenarioTutorialOff = true;
    }

    // The six spots of the tutorial (all but those left out), in key order.
    void Attach(const std::vector<uint64_t>& leftOut = {})
    {
        std::vector<MainSpot> spots = {
            {ScenaricTutorial::kRentalKey, "rental", 100.0f, 200.0f, 8},
            {ScenaricTutorial::kRealtorKey, "realtor", 300.0f, 400.0f, 8},
            {ScenaricTutorial::kDealerKeys[0], "deal0", 500.0f, 600.0f, 1},
            {ScenaricTutorial::kDealerKeys[1], "deal1", 700.0f, 800.0f, 1},
            {ScenaricTutorial::kDealerKeys[2], "deal2", 900.0f, 1000.0f, 1},
            {ScenaricTutorial::kChallengeKey, "chall", 1100.0f, 1200.0f, 7},
            {0x10, "home", 1300.0f, 1400.0f, 0},
        };
        // Done while the positions still match the list above, 0 for the rental and 1 for the
        // realtor. The erase and the sort below both move the elements.
        spots[0].subKind = 2;
        spots[1].subKind = 4;
        std::erase_if(spots, [&](const MainSpot& s) {
            return std::find(leftOut.begin(), leftOut.end(), s.key) != leftOut.end();
        });
        std::sort(spots.begin(), spots.end(), [](const MainSpot& a, const MainSpot& b) { return a.key < b.key; });
        // Kept in a member because the table is attached to these bytes by pointer. InitSpots
        // comes last, since it takes its spots from the attached table.
        entry = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable(spots));
        service.GetSpotTables().world.Attach(entry.data(), uint32_t(entry.size()));
        tutorial().InitSpots(service.GetSpotTables().world);
    }
    ScenaricTutorial& tutorial() { return service.tutorial; }
    const SpotTable& table() { return service.GetSpotTables().world; }

    GSScenaric service;
    std::vector<uint8_t> entry;
    TutorialCalls calls;
};

} // namespace

// Two things hold the start back in turn, the setting and the missing player data, and neither may
// move the step. Once both are gone, two updates run: the first goes from 0 straight to 2, and the
// second must not repeat the save, the mode request or the end of the active mode.
TEST_F(ScenaricTutorialTest, AFreshSaveStartsAtTheIntroOnceAndTheSuppressionHoldsItBack)
{
    Attach();
    gScenaricSettings.scenarioTutorialOff = true;
    tutorial().Update(0.1f);
    EXPECT_EQ(tutorial().step, 0);
    EXPECT_TRUE(calls.saves.empty());

    gScenaricSettings.scenarioTutorialOff = false;
    calls.hasPlayer = false;
    tutorial().Update(0.1f);
    EXPECT_EQ(tutorial().step, 0) << "no player data";

    calls.hasPlayer = true;
    tutorial().Update(0.1f);
    tutorial().Update(0.1f);
    EXPECT_EQ(tutorial().step, 2);
    EXPECT_TRUE(tutorial().IsRunning());
    ASSERT_EQ(calls.saves.size(), 1u);
    EXPECT_EQ(calls.saves[0], std::make_pair(2, 0));
    EXPECT_EQ(calls.requests, std::vector<int32_t>{GM_INTRO});
    EXPECT_EQ(calls.ends, 1);
}

// The saved number 1234 is the car, so the resumed run rents that same car, for 600 seconds. The
// player is put at the rental, while the guide marker already points to the realtor, the next
// place to go.
TEST_F(ScenaricTutorialTest, ASavedStepFiveResumesBehindTheRentalTurnedRoundWithTheSameCar)
{
    Attach();
    calls.savedStep = 5;
    calls.savedData = 1234;
    tutorial().Update(0.1f);
    EXPECT_EQ(tutorial().step, 5);
    const uint8_t* rental = table().Find(ScenaricTutorial::kRentalKey);
    const uint8_t* realtor = table().Find(ScenaricTutorial::kRealtorKey);
    ASSERT_EQ(calls.placed.size(), 1u);
    EXPECT_EQ(calls.placed[0], std::make_pair(rental, true));
    EXPECT_EQ(calls.rented, (std::vector<std::pair<uint32_t, int32_t>>{{1234u, 600}}));
    EXPECT_EQ(service.currentSpotIndex, table().IndexOf(ScenaricTutorial::kRentalKey));
    // Marker 2 is the guide target. Its name tells whether it is in use: "finish" while it is set,
    // empty once the step is left.
    const GSScenaric::MapMarker& target = service.mapMarkers[2];
    EXPECT_STREQ(target.name, "finish");
    EXPECT_FLOAT_EQ(target.x, SpotData::X(realtor));
    EXPECT_FLOAT_EQ(target.z, SpotData::Z(realtor));
    EXPECT_FLOAT_EQ(target.w, 1.0f);
    // Free ride follows with the map recorded as the previous mode.
    EXPECT_EQ(calls.requests, (std::vector<int32_t>{GM_MAP, GM_FREE_RIDE}));
    // Resuming writes the record again with the same car, so a second interruption would resume
    // from the same place.
    ASSERT_EQ(calls.saves.size(), 1u);
    EXPECT_EQ(calls.saves[0], std::make_pair(5, 1234));
    // Only the estate agency is open at step 5.
    EXPECT_FALSE(tutorial().IsSpotBlocked(realtor));
    EXPECT_TRUE(tutorial().IsSpotBlocked(rental));

    // Leaving step 5 takes the label off the guide target.
    tutorial().OnRealtorEntered();
    EXPECT_EQ(tutorial().step, 6);
    EXPECT_STREQ(service.mapMarkers[2].name, "");
    EXPECT_EQ(calls.entered, std::vector<const uint8_t*>{realtor});
}

// Step 8 is not resumed as it is: the run goes back to 7, where the player picks a dealer on the
// map, and the saved 3 is not taken over as the spot index.
TEST_F(ScenaricTutorialTest, ASavedStepEightReturnsToTheMapAndADealerEnteredTwiceEntersOnce)
{
    Attach();
    calls.savedStep = 8;
    calls.savedData = 3;
    tutorial().Update(0.1f);
    EXPECT_EQ(tutorial().step, 7);
    EXPECT_EQ(tutorial().spotIndex, 0);
    // Reading the flag also clears it, so the second call gets false.
    EXPECT_TRUE(tutorial().TakeMapFlag());
    EXPECT_FALSE(tutorial().TakeMapFlag());
    EXPECT_EQ(calls.requests, std::vector<int32_t>{GM_MAP});

    // The resume may have saved too; clearing the list makes the count below cover the two dealer
    // events alone. The first moves 7 to 8, and the second finds step 8 and does nothing.
    calls.saves.clear();
    tutorial().OnDealerEntered();
    tutorial().OnDealerEntered();
    EXPECT_EQ(tutorial().step, 8);
    ASSERT_EQ(calls.saves.size(), 1u);
    EXPECT_EQ(calls.saves[0].first, 8);
}

TEST_F(ScenaricTutorialTest, TheFirstMessageAtHomeShowsTutHomeAndEndsTheTutorial)
{
    Attach();
    tutorial().step = 11;
    tutorial().OnHomeEntered();
    ASSERT_EQ(tutorial().step, 12);
    // This switches the marker filter on, so that the later check for it being off has something
    // to prove.
    service.GetSpotTables().sectors.ShowOnly(table().Record(0));
    tutorial().paused = true;
    tutorial().ShowStepMessage();
    EXPECT_TRUE(calls.messages.empty()) << "no message while paused";
    EXPECT_EQ(tutorial().step, 13) << "the step still advances";

    // The step is put back by hand to run the same message again, this time without the pause.
    // Both runs mark the tutorial as seen, the silent one too, hence the count of 2 below.
    tutorial().step = 12;
    tutorial().paused = false;
    calls.saves.clear();
    service.GetSpotTables().sectors.ShowOnly(table().Record(0));
    tutorial().ShowStepMessage();
    EXPECT_EQ(calls.messages, std::vector<std::string>{"tut_home"});
    EXPECT_EQ(tutorial().step, 13);
    EXPECT_FALSE(tutorial().IsRunning());
    EXPECT_EQ(calls.saves, (std::vector<std::pair<int32_t, int32_t>>{{13, 0}}));
    EXPECT_FALSE(service.GetSpotTables().sectors.filterActive) << "every marker shows again";
    EXPECT_EQ(calls.seen, 2);
    // Finished, it takes no event.
    tutorial().OnHomeEntered();
    EXPECT_EQ(tutorial().step, 13);
}

// A run that took the career up after the agency knows the home by the driver's house alone:
// the drive home leaves that house, and it alone, unblocked.
TEST_F(ScenaricTutorialTest, AResumedDriveHomeLeavesTheDriversHouseOpen)
{
    Attach();
    // The same key as the "home" spot of the table. It is set before the update, because the
    // resume has no other way to learn which house is the player's.
    calls.house = 0x10;
    calls.savedStep = 11;
    tutorial().Update(0.1f);
    ASSERT_EQ(tutorial().step, 11);
    const uint8_t* home = table().Find(0x10);
    ASSERT_NE(home, nullptr);
    EXPECT_FALSE(tutorial().IsSpotBlocked(home));
    EXPECT_TRUE(tutorial().IsSpotBlocked(table().Find(ScenaricTutorial::kChallengeKey)));
    EXPECT_STREQ(service.mapMarkers[2].name, "finish");
    tutorial().OnHomeEntered();
    EXPECT_EQ(tutorial().step, 12);
}

// A target exists only at step 7. With a spot index that names a dealer it is that dealer's
// position, here 700 and 800 for the second one, and the spot is selected as well; otherwise it is
// a fixed point.
TEST_F(ScenaricTutorialTest, TheMapTargetIsTheDealerThePlayerCameFromElseAFixedPoint)
{
    Attach();
    Vec4 out{0, 0, 0, 0};
    int dummyMode = 0;
    EXPECT_FALSE(tutorial().GetMapTarget(&dummyMode, &out, true)) << "not at step 7";
    tutorial().step = 7;
    // An index outside the table must be refused before a record is read through it.
    tutorial().spotIndex = -5;
    ASSERT_TRUE(tutorial().GetMapTarget(&dummyMode, &out, true));
    EXPECT_FLOAT_EQ(out.x, 48389.043f);
    EXPECT_FLOAT_EQ(out.y, 20.901661f);
    EXPECT_FLOAT_EQ(out.z, 48200.699f);
    EXPECT_FLOAT_EQ(out.w, 1.0f);

    const uint8_t* chosen = nullptr;
    GetScenaricTutorialHooks().selectSpot = [&chosen](const uint8_t* spot) { chosen = spot; };
    tutorial().spotIndex = table().IndexOf(ScenaricTutorial::kDealerKeys[1]);
    ASSERT_TRUE(tutorial().GetMapTarget(&dummyMode, &out, true));
    EXPECT_EQ(chosen, table().Find(ScenaricTutorial::kDealerKeys[1]));
    EXPECT_FLOAT_EQ(out.x, 700.0f);
    EXPECT_FLOAT_EQ(out.z, 800.0f);
}

// Only the home spot is left, so the table is not empty but none of the tutorial's own spots can
// be found. Resuming must still reach each step, merely without entering or marking a spot.
TEST_F(ScenaricTutorialTest, ATableWithoutTheTutorialSpotsCrashesNothing)
{
    Attach({ScenaricTutorial::kRentalKey, ScenaricTutorial::kRealtorKey, ScenaricTutorial::kChallengeKey,
            ScenaricTutorial::kDealerKeys[0], ScenaricTutorial::kDealerKeys[1], ScenaricTutorial::kDealerKeys[2]});
    for (int32_t step : {4, 5, 6, 9, 10, 11}) {
        calls.savedStep = step;
        // Back to 0, since the saved record is taken up from there; otherwise the next update
        // would go on from the step of the previous round.
        tutorial().step = 0;
        tutorial().Update(0.1f);
        EXPECT_EQ(tutorial().step, step);
    }
    EXPECT_TRUE(calls.entered.empty());
    // Only step 9 places the player: behind the spot of the saved index, which exists.
    EXPECT_EQ(calls.placed, (std::vector<std::pair<const uint8_t*, bool>>{{table().Record(0), false}}));
    // An unresolved guide target only switches the marker filter off.
    EXPECT_STREQ(service.mapMarkers[2].name, "");
    tutorial().step = 5;
    EXPECT_TRUE(tutorial().IsSpotBlocked(table().Record(0))) << "every spot hidden at that step";
    tutorial().step = 7;
    // Index 0 is valid but belongs to the home, not to a dealer, so the target falls back to the
    // fixed point.
    tutorial().spotIndex = 0;
    Vec4 out;
    int dummyMode = 0;
    ASSERT_TRUE(tutorial().GetMapTarget(&dummyMode, &out, true));
    EXPECT_FLOAT_EQ(out.x, 48389.043f);
}

// Cases with equal numbers are events that must be ignored at that step. A null house is accepted
// at step 6 and still moves on to 7.
TEST_F(ScenaricTutorialTest, EventsMoveByTheirTableAndAreIgnoredWhereListed)
{
    Attach();
    struct Case {
        int32_t from;
        void (*event)(ScenaricTutorial&);
        int32_t to;
    } cases[] = {
        {0, [](ScenaricTutorial& t) { t.OnCarRented(7, 300); }, 0},
        {4, [](ScenaricTutorial& t) { t.OnCarRented(7, 300); }, 5},
        {6, [](ScenaricTutorial& t) { t.OnRealtorEntered(); }, 6},
        {6, [](ScenaricTutorial& t) { t.OnHouseChosen(nullptr); }, 7},
        {8, [](ScenaricTutorial& t) { t.OnCarBought(); }, 9},
        {10, [](ScenaricTutorial& t) { t.OnChallengeEntered(); }, 10},
        {9, [](ScenaricTutorial& t) { t.OnChallengeEntered(); }, 10},
        {10, [](ScenaricTutorial& t) { t.OnMissionQuit(); }, 11},
        {13, [](ScenaricTutorial& t) { t.OnMissionQuit(); }, 13},
        {4, [](ScenaricTutorial& t) { t.OnAvatarConfirmed(); }, 4},
        {2, [](ScenaricTutorial& t) { t.OnIntroDone(); }, 4},
    };
    for (const Case& c : cases) {
        tutorial().step = c.from;
        // Cleared for each case, so that saves do not pile up from one event to the next.
        calls.saves.clear();
        c.event(tutorial());
        EXPECT_EQ(tutorial().step, c.to) << "from " << c.from;
    }
    tutorial().step = 4;
    tutorial().OnCarRented(42, 120);
    EXPECT_EQ(tutorial().rentedCar, 42u);
    // The car goes into the record beside the new step, which is what lets a resumed step 5 rent
    // it again; the rental time is not part of it.
    EXPECT_EQ(calls.saves.back(), std::make_pair(5, 42));

    // The intro's end advances the tutorial to the step after its own, which asks for free
    // ride; a tutorial not running, and its last step, stay.
    tutorial().step = 2;
    calls.requests.clear();
    tutorial().Advance();
    EXPECT_EQ(tutorial().step, 3);
    EXPECT_EQ(calls.requests, std::vector<int32_t>{GM_FREE_RIDE});
    // Each of these must come back unchanged: not started, the last step before the end, and
    // finished.
    for (const int32_t step : {0, 12, int32_t(ScenaricTutorial::kFinished)}) {
        tutorial().step = step;
        tutorial().Advance();
        EXPECT_EQ(tutorial().step, step);
    }
}

// Three outcomes by step: at 2 the pause is refused outright and no hook is called, at 6 it holds
// both the HUD and the physics, and after the end it holds the physics alone.
TEST_F(ScenaricTutorialTest, APauseHoldsTheWorldHudOnlyWhileRunningAndAlwaysThePlayersCar)
{
    Attach();
    std::vector<bool> hud, physics;
    // These hooks write to local vectors by reference, which is sound only because TearDown
    // replaces them before another test can call them.
    GetScenaricTutorialHooks().holdWorldHud = [&](bool held) { hud.push_back(held); };
    GetScenaricTutorialHooks().holdPhysics = [&](bool held) { physics.push_back(held); };

    tutorial().step = 2;
    tutorial().SetPaused(true);
    EXPECT_FALSE(tutorial().paused);
    EXPECT_TRUE(hud.empty() && physics.empty());

    tutorial().step = 6;
    tutorial().SetPaused(true);
    tutorial().SetPaused(false);
    // One call for each change, the hold first and then the release, so both hooks see the pause
    // end as well as begin.
    EXPECT_EQ(hud, (std::vector<bool>{true, false}));
    EXPECT_EQ(physics, (std::vector<bool>{true, false}));

    hud.clear();
    physics.clear();
    tutorial().step = ScenaricTutorial::kFinished;
    tutorial().SetPaused(true);
    EXPECT_TRUE(tutorial().paused);
    EXPECT_TRUE(hud.empty());
    EXPECT_EQ(physics, (std::vector<bool>{true}));
}
