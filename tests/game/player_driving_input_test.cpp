// The player's driving input over a hand-made action set.
#include "game/player_driving_input.h"
#include "game/vehicle/car_state.h"
#include "input/input_config.h"
#include "input/ka_dev.h"
#include "physics/vehicle/physics_vehicle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

namespace {

// Checks how ApplyPlayerDrivingInput turns named input actions into the fields of a CarState and a
// PhysicsVehicle. SetUp builds an action set with one control per name, Set writes a control's
// value together with its action's state bits, and Step runs one input update over both. The tests
// then read car.input and vehicle.driving. A test releases a key by setting it to 0, and the car
// and the vehicle keep what earlier steps wrote to them within a test.
class DrivingInputTest : public ::testing::Test {
protected:
    // An action's index here is also the index of its control in controls, which Set and Bind rely
    // on.
    static constexpr const char* kNames[] = {
        "CAR_ACCEL",  "CAR_BRAKE",  "CAR_LEFT",     "CAR_RIGHT",   "CAR_GUP",  "CAR_GDOWN", "CAR_CLUTCH",
        "CAR_HBRAKE", "CAR_GREV",   "CAR_G1ST",     "CAR_G2ND",    "CAR_G3RD", "CAR_G4TH",  "CAR_G5TH",
        "CAR_G6TH",   "CAR_G7TH",   "CAR_HEAD_LEFT", "CAR_HORN",   "CAR_LIGHT", "CAR_CAMERA", "CAR_BACKVIEW",
        "BOT_PAD",    "BIKE_ACCEL", "BIKE_BRAKE",   "BIKE_LEFT",   "BIKE_RIGHT", "BIKE_GUP", "BIKE_GDOWN",
        "BIKE_CLUTCH", "CAR_IGNITION",
    };
    static constexpr int32_t kCount = int32_t(sizeof kNames / sizeof kNames[0]);

    void SetUp() override
    {
        // The input configuration and gDrivingInput are global, so a hold time left by one test
        // would otherwise count in the next.
        ResetInputConfig();
        gDrivingInput = DrivingInputGlobals{};
        set.actions = std::make_unique<InputAction[]>(kCount);
        set.actionCount = kCount;
        for (int32_t i = 0; i < kCount; ++i) {
            InputAction& a = set.actions[size_t(i)];
            std::strncpy(a.name, kNames[i], sizeof a.name - 1);
            // One slot per action: the loop fills it for nearly every name, and Bind fills it
            // later for the two left open.
            a.AllocateBindings(1);
            // BOT_PAD and CAR_IGNITION stay unbound unless a test binds them.
            if (std::strcmp(kNames[i], "BOT_PAD") != 0 && std::strcmp(kNames[i], "CAR_IGNITION") != 0)
                a.AddBinding(false, 0, &controls[i]);
        }
        context.actions = &set;
        context.cameraAllowed = true;
    }
    // value and state bits (InputAction::kActive, kBecameActive, kBecameInactive) of an action.
    void Set(const char* name, float value, uint8_t state = 0)
    {
        InputAction* action = set.FindAction(name);
        // The assertion leaves only this helper, so after a misspelt name the test fails but still
        // runs on.
        ASSERT_NE(action, nullptr) << name;
        // The action's offset in the array picks the control that SetUp or Bind ties to it. The
        // value lands there even while the action is unbound.
        controls[action - set.actions.get()].value = value;
        action->state = state;
    }
    void Bind(const char* name)
    {
        InputAction* action = set.FindAction(name);
        action->AddBinding(false, 0, &controls[action - set.actions.get()]);
    }
    void Step(float delta = 1.0f / 60.0f) { ApplyPlayerDrivingInput(car, vehicle, delta, context); }

    PlayerInputConfig set;
    DeviceControl controls[kCount];
    DrivingInputContext context;
    CarState car;
    PhysicsVehicle vehicle;
};

} // namespace

TEST_F(DrivingInputTest, PedalsAndSteeringLeaveTheirDeadZones)
{
    struct Case {
        float accelerate;
        float throttle;
    };
    // The range beyond the dead zone is stretched to reach 1 again: with a zone of 0.2, a pedal at
    // 0.6 gives (0.6 - 0.2) / 0.8 = 0.5.
    for (const Case c : {Case{0.2f, 0.0f}, Case{0.1f, 0.0f}, Case{0.6f, 0.5f}, Case{1.0f, 1.0f}}) {
        Set("CAR_ACCEL", c.accelerate);
        Set("CAR_BRAKE", c.accelerate);
        Step();
        EXPECT_FLOAT_EQ(car.input.throttle, c.throttle) << c.accelerate;
        EXPECT_FLOAT_EQ(vehicle.driving.brake, c.throttle) << c.accelerate;
    }
    vehicle.driving.steeringDeadZone = 0.5f;
    Set("CAR_LEFT", 0.75f);
    Set("CAR_RIGHT", 0.4f);
    Step();
    // Left is positive: (0.75 - 0.5) / 0.5 = 0.5, while the right side at 0.4 stays inside the
    // zone and takes nothing away.
    EXPECT_FLOAT_EQ(vehicle.driving.steering, 0.5f);

    // A bike reads its own set.
    car.flags |= CarState::kFlagBike;
    Set("CAR_ACCEL", 1.0f);
    // The two pedals differ on purpose: reading the car's pedal at 1.0 would give 1.0, the bike's
    // at 0.6 gives 0.5.
    Set("BIKE_ACCEL", 0.6f);
    Step();
    EXPECT_FLOAT_EQ(vehicle.driving.throttle, 0.5f);
}

TEST_F(DrivingInputTest, LaunchFlagsFollowBotPadOrTheAccelerator)
{
    // Unbound: the accelerator beyond 0.1 counts as held and pressed, but a press needs the pad.
    Set("CAR_ACCEL", 0.2f);
    Step();
    EXPECT_TRUE(car.input.launchHold);
    EXPECT_FALSE(car.input.launchPress);
    EXPECT_FALSE(vehicle.driving.launchPress);

    // The accelerator is still at 0.2, so the transmission mode alone ends the hold.
    vehicle.driving.transmissionMode = 2;
    Step();
    EXPECT_FALSE(car.input.launchHold);

    Bind("BOT_PAD");
    Set("BOT_PAD", 1.0f, InputAction::kActive | InputAction::kBecameActive);
    Step();
    EXPECT_TRUE(car.input.launchPress);
    EXPECT_TRUE(vehicle.driving.launchPress);
    // The state bits default to 0, so this also takes back kBecameActive and the next step sees no
    // new press.
    Set("BOT_PAD", 0.0f);
    Step();
    EXPECT_FALSE(car.input.launchPress);
    EXPECT_TRUE(vehicle.driving.launchPress); // only the vehicle clears its flag
}

TEST_F(DrivingInputTest, TheIgnitionKeyOrElseTheAcceleratorStartsTheEngine)
{
    struct Case {
        bool keyBound;
        bool keyHeld;
        float accelerate;
        bool ignition;
    };
    const Case cases[] = {
        {false, false, 0.05f, false}, // the accelerator within its dead zone does not crank
        {false, false, 0.15f, true},
        {true, false, 1.0f, false},   // with a key bound, the pedal alone does not start it
        {true, true, 0.0f, true},
    };
    for (const Case& c : cases) {
        // Builds a fresh action set, since a CAR_IGNITION binding from an earlier case cannot be
        // taken off again here.
        SetUp();
        // SetUp does not touch the vehicle, so a request left by the case before has to be cleared
        // by hand.
        vehicle.driving.pendingIgnition = false;
        if (c.keyBound)
            Bind("CAR_IGNITION");
        Set("CAR_IGNITION", c.keyHeld ? 1.0f : 0.0f, c.keyHeld ? InputAction::kActive : 0);
        Set("CAR_ACCEL", c.accelerate);
        Step();
        EXPECT_EQ(vehicle.driving.pendingIgnition, c.ignition) << c.keyBound << c.keyHeld << c.accelerate;
        // A released key leaves a request not yet handed to the engine standing.
        Set("CAR_IGNITION", 0.0f);
        Set("CAR_ACCEL", 0.0f);
        Step();
        EXPECT_EQ(vehicle.driving.pendingIgnition, c.ignition);
    }
}

TEST_F(DrivingInputTest, GearsSelectTheLaterHeldAndRequestsStopAtTheEnds)
{
    // Both gears are held in the same step, and third wins although reverse is set after it: the
    // order of the gears decides, not that of the calls.
    Set("CAR_G3RD", 1.0f, InputAction::kActive);
    Set("CAR_GREV", 1.0f, InputAction::kActive);
    Step();
    EXPECT_EQ(vehicle.driving.gearSelection, 4);
    Set("CAR_G3RD", 0.0f);
    Step();
    // Reverse is 0, neutral 1 and the forward gears follow, which makes third gear 4.
    EXPECT_EQ(vehicle.driving.gearSelection, 0);
    Set("CAR_GREV", 0.0f);
    Step();
    EXPECT_EQ(vehicle.driving.gearSelection, 1);

    struct Case {
        int32_t gear;
        bool shifting;
        bool up;
    };
    for (const Case c : {Case{5, false, false}, Case{4, false, true}, Case{4, true, false}}) {
        vehicle.driving.gear = c.gear;
        // With six gears the indices run from 0 to 5, so gear 5 has nothing above it and gear 4
        // may still go up, unless a shift is under way.
        vehicle.driving.gearCount = 6;
        vehicle.driving.shifting = c.shifting;
        // Cleared for each case, so the request granted at gear 4 cannot pass for one granted
        // during the shift.
        vehicle.driving.pendingGearUp = false;
        Set("CAR_GUP", 1.0f, InputAction::kActive | InputAction::kBecameActive);
        Step();
        EXPECT_EQ(vehicle.driving.pendingGearUp, c.up) << "gear " << c.gear;
        EXPECT_FALSE(car.input.gearUp); // cleared after the hand-over
    }
}

TEST_F(DrivingInputTest, WithoutDeltaOrActionsThePedalsAreNeutral)
{
    Set("CAR_ACCEL", 1.0f);
    Set("CAR_LEFT", 1.0f);
    Step();
    ASSERT_GT(vehicle.driving.throttle, 0.0f);
    // Nothing in the action set leans the car, so a lean is planted to show that the neutral step
    // clears it too.
    vehicle.driving.lean = 0.3f;
    Step(0.0f);
    EXPECT_EQ(car.input.throttle, 0.0f);
    EXPECT_EQ(vehicle.driving.throttle, 0.0f);
    EXPECT_EQ(vehicle.driving.steering, 0.0f);
    EXPECT_EQ(vehicle.driving.lean, 0.0f);
    // The pedal is still held, so a normal step brings the throttle back before the missing action
    // set is tried.
    Step();
    context.actions = nullptr;
    Step();
    EXPECT_EQ(vehicle.driving.throttle, 0.0f);
}

TEST_F(DrivingInputTest, AShortCameraTapLooksBackAndAHoldDoesNot)
{
    // Six steps of 0.1 s make a hold of about 0.6 s, still short enough for a tap. The look back
    // comes on release, not on the press.
    for (int i = 0; i < 6; ++i) {
        Set("CAR_CAMERA", 1.0f, InputAction::kActive);
        Step(0.1f);
    }
    Set("CAR_CAMERA", 0.0f, InputAction::kBecameInactive);
    Step(0.1f);
    EXPECT_TRUE(vehicle.driving.cameraLookBack);
    EXPECT_EQ(gDrivingInput.cameraHoldTime, 0.0f);

    // Eleven steps make about 1.1 s, too long for a tap. The count starts from zero because the
    // release before it reset cameraHoldTime.
    for (int i = 0; i < 11; ++i) {
        Set("CAR_CAMERA", 1.0f, InputAction::kActive);
        Step(0.1f);
    }
    Set("CAR_CAMERA", 0.0f, InputAction::kBecameInactive);
    Step(0.1f);
    EXPECT_FALSE(vehicle.driving.cameraLookBack);

    // The rear view key is held and active, so only the missing permission keeps backView off.
    context.cameraAllowed = false;
    Set("CAR_BACKVIEW", 1.0f, InputAction::kActive);
    Step();
    EXPECT_FALSE(vehicle.driving.backView);
}
