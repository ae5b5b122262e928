// The police record of a car: the capped score, collisions and their radio line, the contact
// memory, the clock going back, the modes that clear the record and speeding on a road.
#include "ai/ai_config.h"
#include "ai/gs_ai.h"
#include "ai/infringement_state.h"
#include "game/gm_base.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "road_network_fixture.h"
#include "support/ai_pool_cars.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Tests the police record held in the local player's car by setting the game mode, the clock and
// the limits by hand and then calling the record directly. Collisions add to one score and
// speeding to another, while each update follows the clock and clears the record in modes that do
// not score. The mode, the enabled police and the game time are shared state that the record reads
// through globals, so the fixture sets them before each test. The configuration is global too and
// is put back afterwards.
class InfringementStateTest : public RoadNetworkTest {
protected:
    InfringementStateTest()
    {
        // Mode 1 is one in which offences are scored; tests that need the opposite change the id.
        mode_.SetModeId(1);
        player_ = testsupport::AiPoolCars::ClaimLocalPlayerCar(*carStates_);
        Ai().copManager.enabled = true;
        // A start other than 0 lets a stamped time be told from one that was never set.
        Ai().gameTime = 100.0f;
    }
    ~InfringementStateTest() override
    {
        gAiConfig = savedConfig_;
        // The pool cars go while the service they were added to still exists, as the base fixture
        // is torn down after this body.
        cars_.cars.clear();
    }
    // A reference into the car itself, not a copy, so what the calls change is what the police
    // read from the player's car.
    InfringementState& Record() { return player_->infringement; }
    void SetNow(float now) { Ai().gameTime = now; }

    // Copied before the constructor's body runs, and so before a test can change a value.
    AiConfig savedConfig_ = gAiConfig;
    GameMode mode_;
    std::unique_ptr<GSCarState> carStates_ = std::make_unique<GSCarState>();
    CarState* player_ = nullptr;
    testsupport::AiPoolCars cars_;
};

TEST_F(InfringementStateTest, TheScoreIsCappedTakingTheExcessOffWitnessedThenCollision)
{
    // The cap is the sum of the two values, 30 + 12 = 42.
    gAiConfig.InfAggressiveLimit = 30.0f;
    gAiConfig.InfCollisionValue = 12.0f;
    struct Case {
        float witnessed, collision;
        float witnessedAfter, collisionAfter, score;
    } cases[] = {{10.0f, 40.0f, 2.0f, 40.0f, 42.0f}, {2.0f, 45.0f, 0.0f, 42.0f, 42.0f}, {5.0f, 20.0f, 5.0f, 20.0f, 25.0f}};
    // Reading the score also cuts the stored parts. 10 + 40 is 8 too many, all taken from the
    // witnessed part, leaving 2. 2 + 45 is 5 too many: the witnessed 2 go to 0 and the other 3
    // come off the collisions, leaving 42. 5 + 20 is below the cap and stays.
    for (const Case& c : cases) {
        InfringementState record;
        record.witnessedScore = c.witnessed;
        record.collisionScore = c.collision;
        EXPECT_FLOAT_EQ(record.GetScore(), c.score) << c.witnessed;
        EXPECT_FLOAT_EQ(record.witnessedScore, c.witnessedAfter) << c.witnessed;
        EXPECT_FLOAT_EQ(record.collisionScore, c.collisionAfter) << c.witnessed;
    }
}

TEST_F(InfringementStateTest, CollisionsAddByTheirTypeAndTheOtherCar)
{
    gAiConfig.InfCollisionValue = 12.0f;
    gAiConfig.InfCopMalusFactor = 1.5f;
    gAiConfig.InfLimit = 1000.0f; // no radio here
    InfringementState& record = Record();
    record.AddCollision(InfringementState::kCollisionGlancing, nullptr, player_);
    // A glancing contact costs a quarter of the collision value: 12 / 4 = 3.
    EXPECT_FLOAT_EQ(record.collisionScore, 3.0f);
    EXPECT_EQ(record.collisionCount, 1);

    AiVehicle* cop = cars_.Add(Ai().pool, AiVehicle::kKindCop);
    cop->behaviourType = AiVehicle::kBehaviourPolice;
    record.AddCollision(InfringementState::kCollisionCar, cop->Car(), player_);
    // Hitting a cop costs the value times the malus, 12 * 1.5 = 18, on top of the 3 already there.
    EXPECT_FLOAT_EQ(record.collisionScore, 3.0f + 18.0f);

    // A road block counts its hits (at most 3); a sign counts apart.
    AiVehicle* block = cars_.Add(Ai().pool, AiVehicle::kKindRoadBlock);
    for (int32_t i = 0; i < 4; ++i)
        record.AddCollision(InfringementState::kCollisionCar, block->Car(), player_);
    EXPECT_EQ(record.roadBlockHits, 3);
    record.AddCollision(InfringementState::kCollisionProp, nullptr, player_);
    EXPECT_EQ(record.propCollisionCount, 1);
    // One glancing contact, one cop and four hits on the block make 6: the block's own counter
    // stops at 3 but this one goes on, and the sign is not in it.
    EXPECT_EQ(record.collisionCount, 6);

    // Opponents and bots are not the player's fault, nor anything outside the scoring modes.
    AiVehicle* opponent = cars_.Add(Ai().pool, AiVehicle::kKindOpponent);
    // Taken once for both calls that follow, so neither the opponent nor the collision in mode 5
    // may add anything.
    const float before = record.collisionScore;
    record.AddCollision(InfringementState::kCollisionCar, opponent->Car(), player_);
    mode_.SetModeId(5);
    record.AddCollision(InfringementState::kCollisionCar, nullptr, player_);
    EXPECT_FLOAT_EQ(record.collisionScore, before);
}

TEST_F(InfringementStateTest, ASecondContactWithinTheCheckIntervalIsARepeat)
{
    gAiConfig.InfCheckInterval = 1.0f;
    CarState other;
    InfringementState& record = Record();
    // The first contact is not a repeat, but it stamps the car with the time 100, which the next
    // call is measured against.
    EXPECT_FALSE(record.IsRepeatedContact(&other, player_));
    SetNow(100.5f);
    EXPECT_TRUE(record.IsRepeatedContact(&other, player_));
    // Two seconds after the stamp, with an interval of 1.
    SetNow(102.0f);
    EXPECT_FALSE(record.IsRepeatedContact(&other, player_)) << "past the interval: stamped again";
    EXPECT_TRUE(record.IsInGracePeriod(&other));
    // Sixteen cars are remembered; a seventeenth is not.
    CarState more[16];
    // The car from above already holds one of the sixteen places, so the first fifteen of these
    // fill the rest and the last finds none.
    for (CarState& car : more)
        record.IsRepeatedContact(&car, player_);
    EXPECT_FALSE(record.IsInGracePeriod(&more[15]));
    EXPECT_TRUE(record.IsInGracePeriod(&more[14]));
}

TEST_F(InfringementStateTest, CrossingTheLimitByACollisionInFreeRideRaisesTheBrandLineOnce)
{
    // A limit below the value of one collision, so the first hit takes the score from 0 to beyond
    // it.
    gAiConfig.InfLimit = 6.0f;
    gAiConfig.InfCollisionValue = 12.0f;
    gAiConfig.PoliceSearchMinTime = 20.0f;
    gAiConfig.PoliceSearchMinTimeStep = 4.0f;
    InfringementState& record = Record();
    // The car has no brand the radio knows: line 43.
    record.AddCollision(InfringementState::kCollisionCar, nullptr, player_);
    EXPECT_FLOAT_EQ(Ai().copManager.LastPlayed(43), 100.0f);
    // Becoming wanted lengthens later searches by one step of 4. The deadline checked next is 120,
    // so the step just added does not yet count in it.
    EXPECT_FLOAT_EQ(record.searchExtension, 4.0f);
    EXPECT_FLOAT_EQ(record.loweringDeadline, 0.0f + 100.0f + 20.0f);
    // The deadline of 120 has passed, but no update has lowered the score, so the second hit
    // starts above the limit and crosses nothing.
    SetNow(140.0f);
    record.AddCollision(InfringementState::kCollisionCar, nullptr, player_);
    EXPECT_FLOAT_EQ(Ai().copManager.LastPlayed(43), 100.0f) << "already wanted";
    EXPECT_FLOAT_EQ(record.searchExtension, 4.0f);
}

TEST_F(InfringementStateTest, TheClockGoingBackMovesTheStoredTimesBack)
{
    InfringementState& record = Record();
    CarState other;
    SetNow(200.0f);
    record.IsRepeatedContact(&other, player_);
    record.loweringDeadline = 230.0f;
    record.lastOffenceTime = 190.0f;
    // This update stores 200 as the last time seen, without which the next one could not tell that
    // the clock went back. The step of 0 lets no time pass for the record.
    record.Update(player_, 0.0f);
    SetNow(100.0f);
    // The clock fell by 100, so each stored time falls by as much: 230 to 130, 190 to 90 and the
    // contact's 200 to 100. Left alone, they would lie far in the future.
    record.Update(player_, 0.0f);
    EXPECT_FLOAT_EQ(record.loweringDeadline, 130.0f);
    EXPECT_FLOAT_EQ(record.lastOffenceTime, 90.0f);
    EXPECT_FLOAT_EQ(record.contacts[0].time, 100.0f);
    EXPECT_EQ(record.contacts[0].car, &other) << "not older than the grace period after the shift";
    EXPECT_FLOAT_EQ(record.lastUpdateTime, 100.0f);
}

TEST_F(InfringementStateTest, OutsideTheScoringModesTheRecordIsClearedEveryFrameButTheAutopilotByteStays)
{
    InfringementState& record = Record();
    for (const int32_t id : {10, 3}) {
        mode_.SetModeId(id);
        record.collisionScore = 20.0f;
        record.wantedLevel = 2;
        // Set along with the scores, to show that the clearing spares it.
        record.autopilot = 1;
        record.Update(player_, 0.016f);
        EXPECT_EQ(record.collisionScore, 0.0f) << id;
        EXPECT_EQ(record.wantedLevel, 0) << id;
        EXPECT_EQ(record.autopilot, 1) << id;
    }
    // Mode 9 scores, so the same update keeps the record.
    mode_.SetModeId(9);
    record.collisionScore = 20.0f;
    // A deadline far ahead keeps the ordinary lowering of the score out of this check.
    record.loweringDeadline = 1e9f;
    record.Update(player_, 0.016f);
    EXPECT_EQ(record.collisionScore, 20.0f);
}

TEST_F(InfringementStateTest, SpeedingOnARoadWithTheLimitsOnScoresByTheOverspeed)
{
    // Replaces the network of the fixture, so the road looked up below belongs to this one.
    Bind(testsupport::DeadEndNetwork());
    gAiConfig.InfAllButCollision = false;
    gAiConfig.InfSpeedLimitEnabled = true;
    gAiConfig.InfSpeedLimitTolerance = 1.1f;
    gAiConfig.InfSpeedLimitFactor = 1.0f;
    gAiConfig.InfLimit = 1000.0f;
    AiRoad* road = Road(1);
    ASSERT_NE(road, nullptr);
    // Read from the map rather than written as a number, so the speeds below are multiples of the
    // limit that applies to this road.
    const float limit = Map().SpeedLimit(road->FirstSegment()->speedLimitIndex);
    ASSERT_GT(limit, 0.0f);
    player_->location.SetKind(kGameLocationRoad);
    player_->location.id = 1;
    // The car covers the road from 0.4 to 0.5, and the record keeps the middle, 0.45, as its
    // place.
    player_->location.extent[0] = 0.4f;
    player_->location.extent[1] = 0.5f;
    player_->location.alongRate = 0.01f;
    player_->motion.speed = 1.5f * limit;
    InfringementState& record = Record();
    for (int32_t i = 0; i < 4; ++i)
        record.Update(player_, 0.25f);
    // Four updates of 0.25 make one second at 1.5 times the limit; with a factor of 1 that scores
    // 1 * 1.5 = 1.5.
    EXPECT_NEAR(record.speedingScore, 1.5f, 1e-4f);
    EXPECT_EQ(record.RoadId(), 1);
    EXPECT_NEAR(record.roadFraction, 0.45f, 1e-6f);
    // The clock was not moved, so the offence carries the fixture's time of 100.
    EXPECT_FLOAT_EQ(record.lastOffenceTime, 100.0f);

    // At the limit's tolerance nothing is scored.
    player_->motion.speed = 1.05f * limit;
    // At 1.05 times the limit the car is over it but within the tolerance of 1.1, so a whole
    // second adds nothing.
    record.Update(player_, 1.0f);
    EXPECT_NEAR(record.speedingScore, 1.5f, 1e-4f);
}

} // namespace
