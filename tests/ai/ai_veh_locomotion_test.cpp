/*
 * Checks how the AI turns a wanted direction and speed into throttle, brake, steering and
 * handbrake for a car's physics body. Most tests call Update first, which takes the frame's target
 * from the navigation, the car's own heading or the manual inputs, and then ApplyInputs, which
 * writes the physics inputs for one step. Times are passed in by hand, so no test waits on a
 * clock. The parked car and the block channel between the main thread and the physics step are
 * tested without the fixture.
 */
#include "ai_vehicle_fixture.h"

#include "ai/ai_debug_draw.h"
#include "ai/ai_debug_lines.h"
#include "game/vehicle/gs_car_state.h"
#include "support/recording_draw_list.h"

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

namespace {

// A quarter turn in radians, the largest heading expected to either side.
constexpr float kLocoTestHalfPi = 1.5707963f;

TEST_F(AiVehicleTest, StuckTimeGrowsOnlyWhileTheCarWantsToMoveAndStaysStill)
{
    SetupTrafficWithTarget(AiDirection(0.0f, 0.0f, 1.0f), 5.0f);
    AiVehLocomotion& loco = *vehicle.locomotion;
    struct Frame {
        float now, speed, target, stuck;
    };
    // The rule reads the target of the frame before.
    const Frame frames[] = {
        {1.0f, 0.0f, 5.0f, 0.0f}, {2.0f, 0.0f, 5.0f, 1.0f}, {3.0f, 0.05f, 5.0f, 2.0f}, {4.0f, 0.5f, 5.0f, 0.0f},
        {5.0f, 0.0f, 0.1f, 1.0f}, {6.0f, 0.0f, 0.1f, 0.0f}, {7.0f, 0.0f, 0.3f, 0.0f}, {8.0f, 0.0f, 0.3f, 1.0f},
    };
    // The stuck time follows the difference in now, not the 0.1 passed as the step: from 1.0 to
    // 2.0 it grows by 1. At 5.0 the target is already 0.1, yet the 5.0 of the frame before still
    // counts, giving 1. At 6.0 the earlier target of 0.1 is too low to count as wanting to move,
    // so the time drops to 0, while 0.3 is enough at 8.0.
    for (const Frame& f : frames) {
        vehicle.speed = f.speed;
        target.speed = f.target;
        loco.Update(0.1f, f.now);
        EXPECT_FLOAT_EQ(vehicle.stuckTime, f.stuck) << f.now;
    }
}

TEST_F(AiVehicleTest, TrafficTargetsFromTheNavigationOrTheHeading)
{
    SetupTrafficWithTarget(AiDirection(1.0f, 0.0f, 0.0f), 80.0f);
    AiVehLocomotion& loco = *vehicle.locomotion;
    vehicle.topSpeed = 30.0f;
    loco.Update(0.1f, 1.0f);
    EXPECT_FLOAT_EQ(loco.targetSpeed, 30.0f); // capped by the top speed
    // Without a navigation the car keeps its heading and is asked to stand still.
    vehicle.navigation = nullptr;
    loco.Update(0.1f, 2.0f);
    EXPECT_FLOAT_EQ(loco.targetSpeed, 0.0f);
    EXPECT_FLOAT_EQ(loco.targetDirection.z, 1.0f); // the car's own heading
    vehicle.navigation = &target;
    // The navigation is back and still asks for 80, so the 0 below can come only from the halt.
    vehicle.halted = true;
    loco.Update(0.1f, 3.0f);
    EXPECT_FLOAT_EQ(loco.targetSpeed, 0.0f);
}

TEST_F(AiVehicleTest, ManualInputsGiveTheKinematicTarget)
{
    SetupTrafficWithTarget(AiDirection(0.0f, 0.0f, 1.0f), 5.0f);
    AiVehLocomotion& loco = *vehicle.locomotion;
    vehicle.topSpeed = 40.0f;
    loco.SetAiControlled(false);
    struct Case {
        float throttle, brake, handbrake, expected;
    };
    // The target is the top speed times throttle less brake: 0.5 x 40 = 20, and a full brake gives
    // -40.
    const Case cases[] = {{0.5f, 0.0f, 0.0f, 20.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f, -40.0f}};
    for (const Case& c : cases) {
        loco.SetManualInputs(c.throttle, c.brake, c.handbrake, 0.3f, 0.0f);
        loco.Update(0.1f, 1.0f);
        EXPECT_FLOAT_EQ(loco.targetSpeed, c.expected);
    }
    // The step passes the manual inputs on.
    loco.SetManualInputs(0.7f, 0.2f, 0.0f, -0.4f, 0.0f);
    // No Update runs in between: the step takes the manual inputs as last set.
    loco.ApplyInputs(physics, 0.01f, 0);
    EXPECT_FLOAT_EQ(physics.inputs.throttleInput, 0.7f);
    EXPECT_FLOAT_EQ(physics.inputs.brakeInput, 0.2f);
    EXPECT_FLOAT_EQ(physics.inputs.steerInput, -0.4f);
    // Back under AI control the manual inputs are gone.
    loco.SetAiControlled(true);
    // The 0.7 set above must not be left over for the next switch to manual control.
    EXPECT_EQ(loco.manualThrottle, 0.0f);
}

TEST_F(AiVehicleTest, ATargetBehindSteersAtMostAQuarterTurnOff)
{
    struct Case {
        AiVec4 direction;
        float heading;
    };
    // Headings are measured from +z, positive towards +x. Straight behind goes to the positive
    // side, and a hundredth to either side decides the turn; (0.5, 0.5) lies within the limit and
    // keeps its 45 degrees.
    const Case cases[] = {
        {AiDirection(0.0f, 0.0f, -1.0f), kLocoTestHalfPi},
        {AiDirection(-0.01f, 0.0f, -1.0f), -kLocoTestHalfPi},
        {AiDirection(0.01f, 0.0f, -1.0f), kLocoTestHalfPi},
        {AiDirection(0.5f, 0.0f, 0.5f), 0.7853982f},
    };
    for (const Case& c : cases) {
        SetupTrafficWithTarget(c.direction, 5.0f);
        AiVehLocoTraffic& loco = vehicle.locoTraffic;
        // With smoothing off, the single short step below is enough to show the side.
        loco.smoothSteering = 0;
        loco.Update(0.1f, 1.0f);
        loco.ApplyInputs(physics, 0.01f, 0);
        EXPECT_NEAR(loco.targetHeading, c.heading, 1e-5f);
        // The product is positive only if command and heading share a sign and neither is zero, so
        // one check serves both sides.
        EXPECT_GT(loco.steeringCommand * c.heading, 0.0f); // full lock to the side chosen
    }
}

TEST_F(AiVehicleTest, TooFastBrakesFullyAndHaltedHoldsTheCar)
{
    SetupTrafficWithTarget(AiDirection(0.0f, 0.0f, 1.0f), 10.0f);
    AiVehLocoTraffic& loco = vehicle.locoTraffic;
    loco.Update(0.1f, 1.0f);
    // 4.5 above the target of 10 brakes fully, while the 3.5 above it further down does not: the
    // limit lies between them.
    physics.linearVelocity = AiDirection(0.0f, 0.0f, 14.5f);
    loco.ApplyInputs(physics, 0.01f, 0);
    EXPECT_EQ(loco.throttleCommand, -1.0f);
    // The signed command is split in two: -1 becomes a full brake and no throttle.
    EXPECT_FLOAT_EQ(physics.inputs.brakeInput, 1.0f);
    EXPECT_FLOAT_EQ(physics.inputs.throttleInput, 0.0f);

    // Clears the -1 of the step before, so that the next check sees only what this step makes of
    // the speed.
    loco.throttleCommand = 0.0f;
    physics.linearVelocity = AiDirection(0.0f, 0.0f, 13.5f);
    loco.ApplyInputs(physics, 0.01f, 0);
    EXPECT_GT(loco.throttleCommand, -1.0f);

    vehicle.halted = true;
    loco.Update(0.1f, 2.0f);
    // A full throttle command left standing must not reach the physics of a halted car.
    loco.throttleCommand = 1.0f;
    loco.ApplyInputs(physics, 0.01f, 0);
    EXPECT_FLOAT_EQ(physics.inputs.throttleInput, 0.0f);
    EXPECT_FLOAT_EQ(physics.inputs.brakeInput, 0.5f);
    EXPECT_FLOAT_EQ(physics.inputs.steerInput, 0.0f);
    EXPECT_FLOAT_EQ(physics.inputs.handbrakeInput, 1.0f);
    EXPECT_EQ(physics.aiDrivingAid, 1); // a cinematic car is of AI kind 2 or above
}

TEST_F(AiVehicleTest, ASecondActivationDoesNothingUnlessForced)
{
    SetupTrafficWithTarget(AiDirection(0.0f, 0.0f, 1.0f), 10.0f);
    AiVehLocomotion& loco = *vehicle.locomotion;
    EXPECT_EQ(loco.outOfSimulation, 1); // placed on attach: out of the simulation
    EXPECT_EQ(physics.drivingControl, &loco);
    loco.SetPhysicsActive(true, false);
    EXPECT_EQ(physics.driveState, 2);
    EXPECT_EQ(loco.outOfSimulation, 0);
    // Zeroed by hand as a marker: an activation that really runs sets it to 2 again.
    physics.driveState = 0;
    loco.SetPhysicsActive(true, false);
    EXPECT_EQ(physics.driveState, 0);
    loco.SetPhysicsActive(true, true);
    EXPECT_EQ(physics.driveState, 2);
    vehicle.Detach();
    // The body holds only a plain pointer to the locomotion, which would dangle if it outlived the
    // vehicle.
    EXPECT_EQ(physics.drivingControl, nullptr);
}

// The overlay's lines of a locomotion: physics-driven, the car's forward axis and the target
// direction from 2 units above the car; out of the physics, a 0.4 cross at the kinematic pose.
TEST_F(AiVehicleTest, DebugLinesShowTheHeadingAndTargetWhileDrivenElseACrossAtTheKinematicPose)
{
    SetupTrafficWithTarget(AiDirection(0.0f, 0.0f, 1.0f), 5.0f);
    AiVehLocomotion& loco = *vehicle.locomotion;
    car.motion.worldTransform.row[3] = AiPoint(10.0f, 1.0f, 20.0f);
    loco.targetDirection = AiDirection(0.6f, 0.0f, 0.8f);
    struct Line {
        uint32_t colour;
        float from[3], to[3];
    };
    // Compares the recorded lines in order. A failed ASSERT leaves only this lambda, before a
    // missing line or point is read, and the test then goes on. The index is raised before the
    // messages print it, so they count lines from 1.
    const auto expectLines = [](const testsupport::RecordingDrawList& list, std::initializer_list<Line> lines) {
        ASSERT_EQ(list.immediate.size(), lines.size());
        size_t i = 0;
        for (const Line& line : lines) {
            const testsupport::RecordingDrawList::Primitive& p = list.immediate[i++];
            EXPECT_EQ(p.type, kDebugPrimitiveLines);
            EXPECT_EQ(p.colour, AiDebugColour(line.colour)) << i;
            ASSERT_EQ(p.xyz.size(), 6u);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(p.xyz[size_t(k)], line.from[k], 1e-5f) << i << " " << k;
                EXPECT_NEAR(p.xyz[size_t(k) + 3], line.to[k], 1e-5f) << i << " " << k;
            }
        }
    };
    // Set directly rather than through SetPhysicsActive, as only the choice of what to draw
    // matters here.
    loco.physicsActive = 1;
    {
        testsupport::RecordingDrawList list;
        vehicle.DrawDebug(list);
        const AiVec4 forward = car.GetMatrix().Forward();
        expectLines(list, {{0xff0000ffu, {10.0f, 3.0f, 20.0f}, {10.0f + forward.x, 3.0f + forward.y, 20.0f + forward.z}},
                           {0xff00ff00u, {10.0f, 3.0f, 20.0f}, {10.6f, 3.0f, 20.8f}}});
    }
    loco.physicsActive = 0;
    loco.kinematicPosition = AiPoint(-4.0f, 2.0f, 7.0f);
    {
        testsupport::RecordingDrawList list;
        vehicle.DrawDebug(list);
        // Each arm reaches 0.2 to both sides of the pose, along x and along z: -4.2 to -3.8 and
        // 6.8 to 7.2.
        expectLines(list, {{0xff0000ffu, {-4.2f, 2.0f, 7.0f}, {-3.8f, 2.0f, 7.0f}},
                           {0xff0000ffu, {-4.0f, 2.0f, 6.8f}, {-4.0f, 2.0f, 7.2f}}});
    }
    // A parked car draws nothing.
    AiVehicle parkedVehicle;
    CarState parked;
    PhysicsVehicle parkedPhysics;
    parked.physicsVehicle = &parkedPhysics;
    parkedVehicle.SetupParked(&parked);
    testsupport::RecordingDrawList list;
    parkedVehicle.locomotion->DrawDebug(list);
    EXPECT_TRUE(list.immediate.empty());
    // The car and its physics were declared after the vehicle and are destroyed before it, so the
    // vehicle has to let go of both first.
    parkedVehicle.Detach();
    parkedVehicle.ClearCarLink();
}

TEST(AiParkedLocomotionTest, WakesInsideAHundredMetresAndSleepsBeyondTwoHundred)
{
    GSCarState cars;
    cars.SetOccupied(0, true);
    CarState& player = cars.slots[0];
    player.kind = CarState::kKindPlayer;
    player.simulated = 1;
    PhysicsVehicle physics;
    CarState parked;
    parked.physicsVehicle = &physics;
    AiVehicle vehicle;
    vehicle.SetupParked(&parked);
    EXPECT_TRUE(vehicle.halted);
    struct Step {
        float distance;
        const char* state;
    };
    // The state at 150 depends on the one before: asleep at the start, still awake after 99, still
    // asleep after 201. The gap between the two limits keeps a car near one of them from switching
    // back and forth.
    const Step steps[] = {{150.0f, "state INACTIVE"}, {99.0f, "state ACTIVE"}, {150.0f, "state ACTIVE"},
                          {201.0f, "state INACTIVE"}, {150.0f, "state INACTIVE"}};
    float now = 0.0f;
    for (const Step& s : steps) {
        player.motion.worldTransform.row[3] = AiPoint(s.distance, 0.0f, 0.0f);
        vehicle.Update(0.1f, now += 0.1f);
        // Fresh for each step, so the count of 1 covers this step's line alone.
        AiDebugLines lines;
        vehicle.locomotion->PrintDebug(lines);
        ASSERT_EQ(lines.count, 1);
        EXPECT_EQ(std::string(lines.text[0]), s.state) << s.distance;
    }
    // A parked car holds still whatever it is asked.
    vehicle.locomotion->ApplyInputs(physics, 0.01f, 0);
    EXPECT_FLOAT_EQ(physics.inputs.handbrakeInput, 1.0f);
    EXPECT_FLOAT_EQ(physics.inputs.throttleInput, 0.0f);
    vehicle.Detach();
    vehicle.ClearCarLink();
    // Slot 0 was marked occupied by hand, so the mark is taken back by hand.
    cars.occupiedMask = 0;
}

// The main thread publishes the frame's targets while the physics step reads them: the step
// sees one whole block, never directions and speeds of two different frames.
TEST(AiDriveBlockChannelTest, TheStepReadsOnlyWholeBlocks)
{
    AiDriveBlockChannel channel;
    // Each block repeats its own number through its fields, so a mix of the two matches neither.
    // The flags of a stay at their default, kAiControlled.
    AiDriveBlock a, b;
    a.direction = AiDirection(1.0f, 0.0f, 0.0f);
    a.speed = 1.0f;
    a.manualThrottle = 1.0f;
    b.direction = AiDirection(0.0f, 0.0f, -1.0f);
    b.speed = 2.0f;
    b.manualThrottle = 2.0f;
    b.flags = 0;
    channel.Publish(a);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int32_t i = 0; i < 200000; ++i)
            channel.Publish(i % 2 ? a : b);
        done = true;
    });
    int32_t torn = 0, reads = 0;
    AiDriveBlock seen;
    while (!done.load()) {
        // A read may fail while the writer is busy; it is tried again and not counted.
        if (!channel.Read(seen))
            continue;
        ++reads;
        const bool isA = seen.speed == 1.0f && seen.direction.x == 1.0f && seen.manualThrottle == 1.0f &&
                         seen.flags == AiDriveBlock::kAiControlled;
        const bool isB = seen.speed == 2.0f && seen.direction.z == -1.0f && seen.manualThrottle == 2.0f &&
                         seen.flags == 0;
        torn += isA || isB ? 0 : 1;
    }
    // Joined before the checks, since destroying a thread that is still joinable ends the program.
    writer.join();
    EXPECT_EQ(torn, 0);
    // Without a single successful read, the zero torn blocks would prove nothing.
    EXPECT_GT(reads, 0);
}

} // namespace
