/*
 * The tests here drive the control that moves a displayed car's doors and windows, sounds its horn
 * and revs its engine. ShowRig builds the surroundings: a car-state slot holding a display, traits
 * answered from a global, and one player's input actions. A test presses an action, steps the
 * control's Update, and reads the result from the control's own doors and windows or from the
 * display and its nodes. The car state pointer, the traits and the traits reader are global, so
 * the rig built last is the one in effect. Traits changed after that count once the test refreshes
 * them or sets the vehicle again.
 */
#include "audio/vehicle/vehicle_sound_engine.h"
#include "config/gs_config.h"
#include "game/avatar/showcase_managers.h"
#include "game/avatar/showcase_phys_control.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_car.h"
#include "render/hierarchy_node.h"
#include "input/input_config.h"

#include "support/fake_vehicle_display.h"
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Global because the traits reader is a plain function with no context argument. Tests edit it in
// mid-run and then call RefreshCarTraits or set the vehicle again, so that the control picks the
// change up.
ShowCaseCarTraits gTestTraits;

ShowCaseCarTraits TestTraits(const CarState&)
{
    // The car passed in is ignored: whichever slot the control asks about, it gets the traits of
    // the running test.
    return gTestTraits;
}

// A car on show: its display in a car-state slot, its row's traits, and the first player's
// menu and driving actions.
struct ShowRig {
    GSCarState cars;
    testsupport::FakeVehicleDisplay display;
    GSConfig config;
    // Declared after the car state, display and config, so it is destroyed before them.
    MngShowCaseCarControl control;
    static constexpr const char* kActions[] = {"MENU_UP", "MENU_DOWN", "MENU_LEFT", "MENU_RIGHT", "CAR_HORN"};

    explicit ShowRig(bool bike = false, uint64_t windowType = 0)
    {
        gpCarState = &cars;
        cars.SetOccupied(3, true);
        cars.slots[3].display = &display;
        // The global outlives each test, so it is cleared first; otherwise a body type or codeCC
        // set by an earlier test would leak into this one.
        gTestTraits = ShowCaseCarTraits{};
        gTestTraits.hasRow = true;
        gTestTraits.bike = bike;
        gTestTraits.windowTypeHash = windowType;
        gTestTraits.doorAngle = 1.2f;
        MngShowCaseCarControl::SetTraitsReader(TestTraits);
        config.numPlayers = 1;
        config.playerInputConfigs = std::make_unique<PlayerInputConfig[]>(1);
        PlayerInputConfig& player = config.playerInputConfigs[0];
        player.actions = std::make_unique<InputAction[]>(std::size(kActions));
        player.actionCount = int32_t(std::size(kActions));
        for (size_t i = 0; i < std::size(kActions); ++i)
            std::strcpy(player.actions[i].name, kActions[i]);
        // Comes last: the control is handed just the display, so the slot holding it and the
        // traits must already be in place. The fixed-window test relies on this, reading
        // windowsOperable with no refresh of its own.
        control.SetVehicle(&display);
    }
    ~ShowRig()
    {
        // Both globals would otherwise outlive the rig, with gpCarState pointing at a destroyed
        // member.
        gpCarState = nullptr;
        MngShowCaseCarControl::SetTraitsReader(nullptr);
    }
    // The result of FindAction is dereferenced unchecked, so the name must be one of kActions.
    InputAction& Action(const char* name) { return *config.playerInputConfigs[0].FindAction(name); }
    // A press carries both the held state and its edge, while Hold carries the held state alone. A
    // button kept down is therefore one Press followed by Hold on the later frames.
    void Press(const char* name) { Action(name).state = InputAction::kActive | InputAction::kBecameActive; }
    void Hold(const char* name) { Action(name).state = InputAction::kActive; }
    void Release(const char* name) { Action(name).state = InputAction::kBecameInactive; }
    void Idle()
    {
        for (const char* name : kActions)
            Action(name).state = 0;
    }
    void Run(float seconds, float step = 0.05f)
    {
        // The small margin absorbs rounding in the summed steps: 2.0 seconds at 0.05 gives 40
        // updates, not a 41st.
        for (float t = 0.0f; t < seconds - 1e-4f; t += step) {
            control.Update(step, 0.0f);
            // Clearing the actions after the update makes a Press made before Run last a single
            // frame, so a toggle does not flip back on the next step.
            Idle();
        }
    }
};

// A car display in the rig's slot whose two door elements are nodes of the test's own.
struct DoorNodesCar {
    // Must be declared after the rig, whose slot the constructor fills. It is then destroyed
    // first, so a test has to empty the slot and the control before it ends.
    VehicleCar shown;
    HierarchyNode left, right;

    explicit DoorNodesCar(ShowRig& rig)
    {
        shown.displayInstances.resize(VehicleCar::kElements);
        shown.displayInstances[VehicleCar::kDoorLeft].node = &left;
        shown.displayInstances[VehicleCar::kDoorRight].node = &right;
        rig.cars.slots[3].display = &shown;
    }
};

} // namespace

TEST(ShowCaseCarControl, DoorCurvesEaseInAndMeetAtTheirEnds)
{
    struct Case {
        float time;
        uint8_t target;
        float shown;
    } cases[] = {
        {0.0f, 1, 0.0f},   {0.1f, 1, 0.05f},  {0.05f, 1, 0.025f}, {0.5f, 1, 0.4722222f}, {1.0f, 1, 1.0f},
        {0.0f, 0, 1.0f},   {0.95f, 0, 0.1f},  {0.5f, 0, 0.5555556f}, {1.0f, 0, 0.0f},   {3.0f, 1, 1.0f},
    };
    // The opening samples fit two straight pieces: 0 to 0.05 over the first tenth, then up to 1.
    // At 0.5 that gives 0.05 + 0.4 * 0.95 / 0.9 = 0.4722. The closing ones fit 1 down to 0.2 over
    // nine tenths, then to 0: at 0.5, 1 - 0.5 * 0.8 / 0.9 = 0.5556. A time past the end, such as
    // 3, holds the end value.
    for (const Case& c : cases) {
        ShowCaseDoor door;
        door.time = c.time;
        door.target = c.target;
        EXPECT_NEAR(door.Shown(), c.shown, 1e-5f) << c.time << " target " << int(c.target);
    }
}

TEST(ShowCaseCarControl, StartingADoorJumpsAnimatesOrRetargetsFromWhereItIs)
{
    ShowRig rig;
    ShowCaseDoor& left = rig.control.doors[0];
    // Duration 0 jumps to the end state.
    rig.control.StartDoor(true, 1, true, 0.0f);
    EXPECT_EQ(left.target, 1);
    EXPECT_FLOAT_EQ(left.Shown(), 1.0f);
    // From rest towards a new target the run starts at 0, with or without animation.
    rig.control.StartDoor(true, 0, true, 2.0f);
    EXPECT_FLOAT_EQ(left.time, 0.0f);
    EXPECT_FLOAT_EQ(left.duration, 2.0f);
    // Half-way closed, then opened again with animation: the new run takes over from there.
    left.time = 1.0f;
    rig.control.StartDoor(true, 1, true, 2.0f);
    // One second into the two-second closing run the door shows 0.5555556, so the time becomes 2 -
    // 2 * 0.5 * 0.9473684 = 1.0526 rather than 0.
    EXPECT_NEAR(left.time, 2.0f - 2.0f * (0.5555556f - 0.0555556f) * 0.9473684f, 1e-5f);
    // The same target again without animation restarts the run.
    rig.control.StartDoor(true, 1, false, 2.0f);
    EXPECT_FLOAT_EQ(left.time, 0.0f);
    // The menu's left button toggles the left door and the angle follows (left negative).
    rig.control.doors[0].SetAtRest(0);
    rig.Press("MENU_LEFT");
    // A zero step lets the control see the press without advancing the door, so the new target can
    // be checked on its own.
    rig.control.Update(0.0f, 0.0f);
    rig.Idle();
    EXPECT_EQ(left.target, 1);
    rig.Run(2.0f);
    // Fully open is 1.0 times the traits' door angle of 1.2, negated for the left side.
    EXPECT_NEAR(rig.control.doorAngles[0], -1.2f, 1e-5f);
    EXPECT_FLOAT_EQ(rig.control.doorAngles[1], 0.0f);
}

TEST(ShowCaseCarControl, BikesHaveNoDoorsAndFixedWindowsDoNotMove)
{
    ShowRig bike(true);
    EXPECT_TRUE(bike.control.IsShownVehicleBike());
    bike.control.StartDoor(true, 1, true, 2.0f);
    EXPECT_EQ(bike.control.doors[0].target, 0);
    // Target 0 with time 1 is a finished closing run, so the door is at rest shut. An accepted
    // request would have set the target to 1 and the time to 0.
    EXPECT_FLOAT_EQ(bike.control.doors[0].time, 1.0f);

    // Building this second rig redirects the global car state and traits, so the bike rig must not
    // be used from here on.
    ShowRig fixed(false, MngShowCaseCarControl::kWindowsFixed);
    EXPECT_EQ(fixed.control.windowsOperable, 0);
    fixed.Press("MENU_DOWN");
    fixed.Run(3.0f);
    EXPECT_EQ(fixed.control.windows[0].target, 0);
    EXPECT_FLOAT_EQ(fixed.control.windowPositions[0], 0.0f);
}

TEST(ShowCaseCarControl, AWindowHeldLongerThanAMomentStopsWhereItIsATapRunsToTheEnd)
{
    ShowRig held;
    held.Press("MENU_DOWN");
    // This frame and the 19 held ones make 20 * 0.05 = 1 second, half of the window's travel.
    held.control.Update(0.05f, 0.0f);
    for (int i = 0; i < 19; ++i) { // held for about a second of the two
        held.Hold("MENU_DOWN");
        held.control.Update(0.05f, 0.0f);
    }
    held.Release("MENU_DOWN");
    held.control.Update(0.05f, 0.0f);
    // Three more seconds would finish any run still going, so a position near the middle proves
    // that the release stopped the window.
    held.Run(3.0f);
    EXPECT_EQ(held.control.windows[0].stopped, 1);
    EXPECT_GT(held.control.windowPositions[0], 0.3f);
    EXPECT_LT(held.control.windowPositions[0], 0.7f);

    ShowRig tap;
    tap.Press("MENU_DOWN");
    tap.control.Update(0.05f, 0.0f);
    // Released on the very next frame, after 0.05 seconds: too short to count as holding, so the
    // run carries on to its end.
    tap.Release("MENU_DOWN");
    tap.control.Update(0.05f, 0.0f);
    tap.Run(3.0f);
    EXPECT_FLOAT_EQ(tap.control.windowPositions[0], 1.0f);
    EXPECT_FLOAT_EQ(tap.control.windowPositions[1], 1.0f);

    // Up turns them back from where they are, over the same two seconds.
    tap.Press("MENU_UP");
    tap.control.Update(0.0f, 0.0f);
    EXPECT_EQ(tap.control.windows[0].target, 0);
    EXPECT_FLOAT_EQ(tap.control.windows[0].time, 0.0f);
    tap.Run(1.0f);
    // Twenty steps of 0.05 are half of the two seconds, and the window stands at exactly half. It
    // moves evenly, unlike a closing door, which shows 0.5556 at that point.
    EXPECT_NEAR(tap.control.windowPositions[0], 0.5f, 1e-4f);
}

TEST(ShowCaseCarControl, CloseAllResetAndDefaultsFollowTheBodyType)
{
    ShowRig rig;
    gTestTraits.bodyTypeHash = MngShowCaseCarControl::kBodyOpenB;
    rig.control.RefreshCarTraits();
    EXPECT_EQ(rig.control.windowsOpenByDefault, 1);
    // Applies the defaults at once: the windows are fully down with no Update in between, whereas
    // AnimateToDefault below starts a run from time 0.
    rig.control.ResetOpenables();
    EXPECT_EQ(rig.control.windows[0].target, 1);
    EXPECT_FLOAT_EQ(rig.control.windowPositions[1], 1.0f);
    rig.control.doors[1].target = 1;
    rig.control.CloseAll();
    EXPECT_EQ(rig.control.doors[1].target, 0);
    EXPECT_EQ(rig.control.windows[0].target, 0);
    EXPECT_FLOAT_EQ(rig.control.windowPositions[0], 0.0f);
    // Back to the default from a door at rest open: a full closing run; windows back down.
    rig.control.doors[0].SetAtRest(1);
    rig.control.AnimateToDefault();
    EXPECT_EQ(rig.control.doors[0].target, 0);
    EXPECT_FLOAT_EQ(rig.control.doors[0].time, 0.0f);
    EXPECT_EQ(rig.control.windows[0].target, 1);
    EXPECT_FLOAT_EQ(rig.control.windows[0].time, 0.0f);
    // Without a car nothing changes; a display of another kind is no car.
    testsupport::FakeVehicleDisplay bikeDisplay;
    bikeDisplay.kind = 2;
    rig.control.SetVehicleQuiet(&bikeDisplay);
    EXPECT_EQ(rig.control.GetCar(), nullptr);
    EXPECT_EQ(rig.control.GetLitVehicle(), nullptr);
    // Set by hand so that a CloseAll that still acted without a car would show up as a target of
    // 0.
    rig.control.doors[0].target = 1;
    rig.control.CloseAll();
    EXPECT_EQ(rig.control.doors[0].target, 1);
}

TEST(ShowCaseCarControl, TheShowControlRevsInNeutralAndGivesTheCarItsControlBack)
{
    ShowRig rig;
    PhysicsVehicle vehicle;
    struct OwnControl : PhysicsDrivingControl {
        void ApplyDrivingInputs(PhysicsVehicle&) override {}
    } own;
    vehicle.drivingControl = &own;
    rig.cars.slots[3].physicsVehicle = &vehicle;
    // Swaps the show's control in for the car's own, which it has to remember: DetachControl puts
    // the same pointer back below.
    rig.control.AttachControl();
    EXPECT_EQ(vehicle.drivingControl, &rig.control.GetPhysicsControl());
    EXPECT_EQ(vehicle.driving.transmissionMode, 2);
    rig.control.GetPhysicsControl().fullThrottle = 1;
    // The horn takes another path than the throttle: Update turns the held action into a light bit
    // in the slot's motion, while ApplyDrivingInputs fills the driving inputs.
    rig.Hold("CAR_HORN");
    vehicle.drivingControl->ApplyDrivingInputs(vehicle);
    EXPECT_FLOAT_EQ(vehicle.driving.throttle, 1.0f);
    EXPECT_FLOAT_EQ(vehicle.driving.handbrake, 1.0f);
    EXPECT_EQ(vehicle.driving.gearSelection, 1);
    rig.control.Update(0.0f, 0.0f);
    EXPECT_NE(rig.cars.slots[3].motion.lightBits & MngShowCaseCarControl::kLightHorn, 0u);
    // The horn action is still held and no Update follows, so the bit checked below is cleared by
    // DetachControl itself.
    rig.control.DetachControl();
    EXPECT_EQ(vehicle.drivingControl, &own);
    EXPECT_EQ(vehicle.driving.transmissionMode, 0);
    EXPECT_EQ(rig.cars.slots[3].motion.lightBits & MngShowCaseCarControl::kLightHorn, 0u);
}

TEST(ShowCaseCarControl, DoorAnglesAndWindowPositionsReachTheCarDisplay)
{
    ShowRig rig;
    VehicleCar shown;
    rig.cars.slots[3].display = &shown;
    rig.control.SetVehicle(&shown);
    rig.Press("MENU_LEFT");
    // Slightly more than the two-second run, so rounding in the summed steps cannot leave the door
    // short of its end.
    rig.Run(2.1f);
    EXPECT_FLOAT_EQ(shown.doorAngle[0], -1.2f);
    EXPECT_FLOAT_EQ(shown.doorAngle[1], 0.0f);
    rig.Press("MENU_DOWN");
    rig.Run(2.1f);
    EXPECT_FLOAT_EQ(shown.windowOpen[0], 1.0f);
    EXPECT_FLOAT_EQ(shown.windowOpen[1], 1.0f);
    EXPECT_TRUE(shown.carFlags & VehicleCar::kWindowsDirty);
    rig.control.CloseAll();
    EXPECT_FLOAT_EQ(shown.doorAngle[0], 0.0f);
    EXPECT_FLOAT_EQ(shown.windowOpen[0], 0.0f);
    // Fixed windows leave the display's windows where they are while the doors still move.
    gTestTraits.windowTypeHash = MngShowCaseCarControl::kWindowsFixed;
    rig.control.RefreshCarTraits();
    // The control's own window stands at 0 after CloseAll, so 0.5 would be overwritten if it still
    // wrote window positions.
    shown.SetWindow(1, 0.5f);
    rig.Press("MENU_RIGHT");
    rig.Run(2.1f);
    EXPECT_FLOAT_EQ(shown.doorAngle[1], 1.2f);
    EXPECT_FLOAT_EQ(shown.windowOpen[1], 0.5f);
    // The display is declared after the rig and destroyed before it, so the control and the slot
    // let go of it first.
    rig.control.SetVehicleQuiet(nullptr);
    rig.cars.slots[3].display = nullptr;
}

TEST(ShowCaseCarControl, ACcCarsExtraPartsComeBackToRestWhenShownAndReset)
{
    ShowRig rig;
    DoorNodesCar door(rig);
    VehicleCar& shown = door.shown;
    HierarchyNode &left = door.left, &right = door.right;
    // Moves both door nodes off rest, 0.3 up and turned by 0.5, so that a return to rest can be
    // seen.
    const auto raise = [&] {
        shown.SetDoorPose(0, 0.3f, 0.5f);
        shown.SetDoorPose(1, 0.3f, 0.5f);
    };
    struct Case {
        bool cc;
        float y;
    } cases[] = {{true, 0.0f}, {false, 0.3f}};
    for (const Case& c : cases) {
        gTestTraits.codeCC = c.cc;
        // Each case starts with no vehicle set, and the parts are raised before SetVehicle, so the
        // reset seen next is the one made by showing the car.
        rig.control.SetVehicleQuiet(nullptr);
        raise();
        rig.control.SetVehicle(&shown);
        EXPECT_FLOAT_EQ(left.local.row[3].y, c.y) << c.cc;
        EXPECT_FLOAT_EQ(right.local.row[3].y, c.y) << c.cc;
        raise();
        rig.control.ResetOpenables();
        EXPECT_FLOAT_EQ(right.local.row[3].y, c.y) << c.cc;
        // The first matrix element is the cosine of the turn: 1 at rest, cos(0.5) = 0.878 where
        // the pose was left alone.
        EXPECT_FLOAT_EQ(right.local.row[0].x, c.cc ? 1.0f : std::cos(0.5f)) << c.cc;
    }
    rig.control.SetVehicleQuiet(nullptr);
    rig.cars.slots[3].display = nullptr;
}

TEST(ShowCaseCarControl, TheShopHearsTheCarFromOutsideAndTheOpenDoorGivesTheCameraBack)
{
    ShowRig rig;
    VehicleSoundEngine engine;
    rig.cars.slots[3].sound = &engine;
    rig.control.ResetForShop();
    EXPECT_TRUE(engine.outside);
    rig.control.SetVehicleWithLeftDoorOpen(&rig.display);
    // The same flag that ResetForShop set is cleared again by showing the car with its left door
    // open.
    EXPECT_FALSE(engine.outside);
    EXPECT_EQ(rig.control.doors[0].target, 1);
    // A silent car has no record to set.
    rig.cars.slots[3].sound = nullptr;
    // Passes by not crashing: the slot's sound pointer is null here.
    rig.control.ResetForShop();
}

TEST(ShowCaseCarControl, ACcCarPosesItsExtraPartsEveryFrameFromTheIdleTimers)
{
    ShowRig rig;
    DoorNodesCar door(rig);
    VehicleCar& shown = door.shown;
    HierarchyNode &left = door.left, &right = door.right;
    gTestTraits.doorAngle = 1.04f; // G = 0.2
    for (const bool cc : {true, false}) {
        gTestTraits.codeCC = cc;
        rig.control.SetVehicleQuiet(&shown);
        for (int frame = 0; frame < 3; ++frame) {
            left.local = right.local = Matrix44{};
            // Rewritten before every update: 7 is no pose the control produces here, so a CC car
            // must be posed anew each frame, and for another car the 7 must survive.
            left.local.row[3].y = right.local.row[3].y = 7.0f;
            rig.control.Update(0.05f, 0.0f);
            if (!cc) {
                EXPECT_FLOAT_EQ(left.local.row[3].y, 7.0f);
                EXPECT_FLOAT_EQ(right.local.row[3].y, 7.0f);
                continue;
            }
            // The first extra part at (G, G + T) = (0.2, -0.8), the second at (min(T, G), max(T - G, 0)) = (-1, 0).
            EXPECT_NEAR(rig.control.extraPartPoses[0].offset, 0.2f, 1e-6f);
            EXPECT_NEAR(rig.control.extraPartPoses[0].angle, -0.8f, 1e-6f);
            EXPECT_FLOAT_EQ(rig.control.extraPartPoses[1].offset, -1.0f);
            EXPECT_FLOAT_EQ(rig.control.extraPartPoses[1].angle, 0.0f);
            EXPECT_NEAR(left.local.row[3].y, 0.2f, 1e-6f) << frame;
            // The cosine is the same for 0.8 and -0.8, so the sign of the angle is checked on
            // extraPartPoses above.
            EXPECT_NEAR(left.local.row[0].x, std::cos(0.8f), 1e-6f) << frame;
            EXPECT_FLOAT_EQ(right.local.row[3].y, -1.0f) << frame;
            EXPECT_FLOAT_EQ(right.local.row[0].x, 1.0f) << frame;
        }
    }
    // A running timer above -G lifts part 0 by its value and rests part 1 at its value.
    EXPECT_FLOAT_EQ(ShowCaseExtraPartPoseAt(0, 1.04f, 0.1f).offset, -0.1f);
    // With T = 0.5 and G = 0.2, part 1 gets the offset min(0.5, 0.2) = 0.2 and the angle max(0.5 -
    // 0.2, 0) = 0.3.
    EXPECT_FLOAT_EQ(ShowCaseExtraPartPoseAt(1, 1.04f, 0.5f).offset, 0.2f);
    EXPECT_NEAR(ShowCaseExtraPartPoseAt(1, 1.04f, 0.5f).angle, 0.3f, 1e-6f);
    rig.control.SetVehicleQuiet(nullptr);
    rig.cars.slots[3].display = nullptr;
}

TEST(ShowCaseCarControl, TheShowControlLeavesThePlayersGearboxChoiceAlone)
{
    ShowRig rig;
    PhysicsVehicle vehicle;
    rig.cars.slots[3].physicsVehicle = &vehicle;
    PlayerInputConfig& player = rig.config.playerInputConfigs[0];
    player.useAutomatic = true;
    rig.control.AttachControl();
    // AttachControl changes the vehicle's transmission mode, and repeated input steps must not
    // carry that over into the player's saved setting.
    for (int step = 0; step < 100; ++step)
        vehicle.drivingControl->ApplyDrivingInputs(vehicle);
    EXPECT_TRUE(player.useAutomatic);
    // Detached while the vehicle still exists, since it is destroyed before the rig.
    rig.control.DetachControl();
}
