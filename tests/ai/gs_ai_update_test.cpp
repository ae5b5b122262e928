// The AI service's frame and the switches the modes set: the step cut, the replay's suspension,
// the police and bot gating, the cop density, resuming and pausing opponents, and the forced
// car models over the traffic zones.
#include "ai/ai_config.h"
#include "ai/gs_ai.h"
#include "game/vehicle/car_state.h"
#include "support/ai_pool_cars.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

// Runs the AI service without a loaded level: the tests raise its flags by hand, put cars of
// chosen kinds into its pool, call one operation and look at which kinds remain. The police and
// bot switches take effect in the next update, while setting the cop density, resetting, resuming
// and pausing opponents act at once. The global service pointer is saved before the service is
// made and put back after it is gone, so the tests leave no trace for others.
class AiServiceUpdateTest : public testing::Test {
protected:
    ~AiServiceUpdateTest() override
    {
        // The service goes first, while the cars its pool refers to still exist; the pointer is
        // restored afterwards, so nothing done to it during the destruction remains.
        ai_.reset();
        gpAI = saved_;
    }
    AiVehicle* Add(int32_t kind) { return cars_.Add(ai_->pool, kind); }
    // A multiset compares the pool's content without regard to order, yet still notices two
    // vehicles of one kind.
    std::multiset<int32_t> Kinds() { return testsupport::AiPoolCars::Kinds(ai_->pool); }

    // Must stay above the service, since members are initialised in this order and the pointer has
    // to be read before the service is constructed.
    GSAI* saved_ = gpAI;
    std::unique_ptr<GSAI> ai_ = std::make_unique<GSAI>();
    testsupport::AiPoolCars cars_;
};

TEST_F(AiServiceUpdateTest, TheFrameRunsOnlyWithARoadMapAndOutsideReplaysWithItsStepCut)
{
    GSAI& ai = *ai_;
    ai.Update(1.0f, 0.5f);
    EXPECT_EQ(ai.pool.lastStep, 0.0f) << "no road map yet";
    // The flag alone opens the frame; no map is bound behind it, so the test lowers it again
    // before the service is destroyed.
    ai.roadMapLoaded = 1;
    ai.Update(1.0f, 0.5f);
    // The step of 0.5 seconds is cut to 0.06, while the 0.02 of the next frame is below the cut
    // and passes unchanged.
    EXPECT_FLOAT_EQ(ai.pool.lastStep, 0.06f);
    ai.Update(1.5f, 0.02f);
    EXPECT_FLOAT_EQ(ai.pool.lastStep, 0.02f);
    ai.replaySuspended = 1;
    // The step differs from the last one, so a frame that ran in spite of the suspension would
    // show as 0.03.
    ai.Update(2.0f, 0.03f);
    EXPECT_FLOAT_EQ(ai.pool.lastStep, 0.02f) << "suspended by the replay";
    ai.roadMapLoaded = 0;
}

TEST_F(AiServiceUpdateTest, TheSwitchesTurnThePoliceAndBotsOnAndRemoveThemWhenOff)
{
    GSAI& ai = *ai_;
    ai.roadMapLoaded = 1;
    // A fresh service has both off.
    EXPECT_EQ(ai.copsDisabled, 1);
    EXPECT_EQ(ai.botsDisabled, 1);
    EXPECT_EQ(ai.pool.copDensity, 0.0f);

    ai.copsDisabled = 0;
    ai.botsDisabled = 0;
    Add(AiVehicle::kKindCop);
    Add(AiVehicle::kKindRoadBlock);
    Add(AiVehicle::kKindBot);
    Add(AiVehicle::kKindTraffic);
    // With both switches on, the frame enables both managers and leaves all four vehicles in
    // place.
    ai.Update(0.0f, 0.02f);
    EXPECT_TRUE(ai.copManager.enabled);
    EXPECT_TRUE(ai.botManager.enabled);
    EXPECT_EQ(Kinds().size(), 4u);

    ai.copsDisabled = 1;
    ai.Update(0.0f, 0.02f);
    EXPECT_FALSE(ai.copManager.enabled);
    // Switching the police off removes the road block together with the cop; the bot and the
    // traffic are not touched.
    EXPECT_EQ(Kinds(), (std::multiset<int32_t>{AiVehicle::kKindBot, AiVehicle::kKindTraffic}));

    // A pause stops both, though their switches stay on; the debug switch keeps bots.
    ai.copsDisabled = 0;
    ai.trafficPaused = 1;
    // The bot is still in the pool from above, so keeping it through the pause and losing it once
    // this switch is lowered are both visible.
    ai.forceBotsEnabled = true;
    ai.Update(0.0f, 0.02f);
    EXPECT_FALSE(ai.copManager.enabled);
    EXPECT_TRUE(ai.botManager.enabled);
    ai.forceBotsEnabled = false;
    ai.Update(0.0f, 0.02f);
    EXPECT_FALSE(ai.botManager.enabled);
    // The pause has emptied the pool of police and bots, but the traffic car already there stays.
    EXPECT_EQ(Kinds(), std::multiset<int32_t>{AiVehicle::kKindTraffic});
    ai.roadMapLoaded = 0;
}

TEST_F(AiServiceUpdateTest, TheCopDensityStoresItsOptionsAndDisablesThePoliceAtZero)
{
    GSAI& ai = *ai_;
    ai.copsDisabled = 0;
    ai.copManager.enabled = true;
    Add(AiVehicle::kKindCop);
    // No update follows: the call itself disables the police and removes the cop.
    ai.SetCopDensity(0.0f, true, false);
    EXPECT_EQ(ai.copsDisabled, 1);
    EXPECT_FALSE(ai.copManager.enabled);
    EXPECT_TRUE(Kinds().empty());
    // The two options are stored even at density 0. They are passed with opposite values here and
    // swapped below, so mixing them up would be seen.
    EXPECT_TRUE(ai.copManager.scoringOption);
    EXPECT_FALSE(ai.copManager.roadBlocksAllowed);
    EXPECT_TRUE(ai.pool.copDensityOverride);

    ai.SetCopDensity(0.7f, false, true);
    // A density above 0 clears the disabling that the call with 0 left behind.
    EXPECT_EQ(ai.copsDisabled, 0);
    EXPECT_FLOAT_EQ(ai.pool.copDensity, 0.7f);
    EXPECT_FALSE(ai.copManager.scoringOption);
    EXPECT_TRUE(ai.copManager.roadBlocksAllowed);
}

TEST_F(AiServiceUpdateTest, ResumingLiftsThePauseAndMovesTheBubbleAtRest)
{
    GSAI& ai = *ai_;
    ai.botManager.enabled = true;
    // The mask names what is kept. With the opponents alone in it, bots and police are disabled
    // and the traffic is paused.
    ai.ResetAI(false, GSAI::kKeepOpponents); // police and bots not kept: paused
    ASSERT_EQ(ai.trafficPaused, 1);
    EXPECT_FALSE(ai.botManager.enabled);
    EXPECT_FALSE(ai.copManager.enabled);
    ASSERT_TRUE(ai.pool.templates.streamingFrozen);
    // A bubble in motion, so that the two kinds of resuming can be told apart by its velocity.
    ai.bubble.velocity = AiVec4{3.0f, 0.0f, 1.0f, 0.0f};
    ai.ResumeAI();
    EXPECT_EQ(ai.trafficPaused, 0);
    EXPECT_EQ(ai.pool.trafficAllowed, 1);
    EXPECT_TRUE(ai.pool.copsEnabled);
    EXPECT_FALSE(ai.pool.templates.streamingFrozen);
    EXPECT_FLOAT_EQ(ai.bubble.velocity.x, 3.0f) << "no position: the bubble stays";

    const AiVec4 at = AiPoint(10.0f, 2.0f, -4.0f);
    // The pause is already lifted, yet the position is still applied, and the velocity is set to 0
    // so that the bubble does not drift on from its new place.
    ai.ResumeAI(&at);
    EXPECT_FLOAT_EQ(ai.bubble.centre.x, 10.0f);
    EXPECT_FLOAT_EQ(ai.bubble.centre.z, -4.0f);
    EXPECT_FLOAT_EQ(ai.bubble.velocity.x, 0.0f);
}

TEST_F(AiServiceUpdateTest, PausingOpponentsHoldsOnlyTheirCarsAndResumingGivesThemBack)
{
    GSAI& ai = *ai_;
    AiVehicle* opponent = Add(AiVehicle::kKindOpponent);
    AiVehicle* traffic = Add(AiVehicle::kKindTraffic);
    // Both cars start with the held bit and a count of 1, so the traffic car shows what an
    // untouched one looks like.
    opponent->Car()->controlByte = CarState::kControlHeld;
    opponent->Car()->holdCount = 1;
    traffic->Car()->controlByte = CarState::kControlHeld;
    traffic->Car()->holdCount = 1;

    // Pausing takes one hold off each opponent's car: the bit is cleared and the count goes from 1
    // to 0.
    ai.PauseOpponents(true);
    EXPECT_TRUE(ai.pool.culling.opponentsPaused);
    EXPECT_EQ(opponent->Car()->controlByte & CarState::kControlHeld, 0);
    EXPECT_EQ(opponent->Car()->holdCount, 0);
    EXPECT_EQ(traffic->Car()->controlByte, CarState::kControlHeld);
    EXPECT_EQ(traffic->Car()->holdCount, 1);
    ai.PauseOpponents(true); // the count never goes below 0
    EXPECT_EQ(opponent->Car()->holdCount, 0);

    // Since the second pause stopped at 0, a single resume is enough to bring the count back to 1
    // and set the bit.
    ai.PauseOpponents(false);
    EXPECT_FALSE(ai.pool.culling.opponentsPaused);
    EXPECT_EQ(opponent->Car()->controlByte & CarState::kControlHeld, CarState::kControlHeld);
    EXPECT_EQ(opponent->Car()->holdCount, 1);
}

TEST(AiForcedCarModels, OnlyTheNamedTrafficCarsKeepAFrequency)
{
    AiConfig config;
    config.zones[0].entries[0] = {0.5f, 101};
    config.zones[0].entries[1] = {0.25f, 102};
    config.zones[3].entries[7] = {2.0f, 102};
    std::set<std::string> asked;
    // Stands in for the vehicle table: CITY in version B is car 102, and everything else gives -1.
    // It also records each question, which shows how a name was taken apart.
    const AiTrafficVehicleFinder find = [&](const char* brand, const char* model, const char* version) -> int64_t {
        asked.insert(std::string(brand) + "/" + model + "/" + version);
        return std::string(model) == "CITY" && std::string(version) == "B" ? 102 : -1;
    };

    // Each case works on a copy, as the function changes the zones in place.
    AiConfig none = config;
    AiApplyForcedCarModels(none, {}, find);
    EXPECT_FLOAT_EQ(none.zones[0].entries[0].frequency, 0.5f) << "no list: the zones keep their mix";

    AiConfig unknown = config;
    // A list whose names match no car is still a list, so every frequency falls to 0; only an
    // empty list leaves the mix alone.
    AiApplyForcedCarModels(unknown, {"NOSUCHA", ""}, find);
    for (const AiTrafficZone& zone : unknown.zones)
        for (const AiTrafficZone::Entry& entry : zone.entries)
            EXPECT_EQ(entry.frequency, 0.0f);

    // The last letter is the version, so "CITYB" is asked as model CITY, version B. Car 102 gets
    // frequency 1 in both zones, whatever it had before (0.25 and 2), and car 101 drops to 0.
    AiApplyForcedCarModels(config, {"CITYB"}, find);
    EXPECT_EQ(config.zones[0].entries[0].frequency, 0.0f);
    EXPECT_FLOAT_EQ(config.zones[0].entries[1].frequency, 1.0f);
    EXPECT_FLOAT_EQ(config.zones[3].entries[7].frequency, 1.0f);
    EXPECT_EQ(config.zones[1].entries[0].frequency, 0.0f) << "an empty entry is no car";
    EXPECT_TRUE(asked.count("TRAFFIC/CITY/B"));
    EXPECT_TRUE(asked.count("TRAFFIC/NOSUCH/A"));
}

} // namespace
