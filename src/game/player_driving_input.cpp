/*
 * Turns one step of the player's actions into the pedal, steering, gear and button values of a
 * car. ApplyPlayerDrivingInput looks the actions up by name, shapes the analogue ones with
 * ApplyDeadZone and writes the results to the CarState's input block and to the vehicle's driving
 * inputs. Launch, ignition and gear requests on the vehicle are raised here but not cleared. The
 * camera hold time in gDrivingInput carries over from step to step, so the function is meant for
 * one local player.
 */
#include "game/player_driving_input.h"

#include "game/vehicle/car_state.h"
#include "input/input_config.h"
#include "physics/vehicle/physics_vehicle.h"

DrivingInputGlobals gDrivingInput;

namespace {

struct DrivingActionNames {
    const char* accelerate;
    const char* brake;
    const char* left;
    const char* right;
    const char* gearUp;
    const char* gearDown;
    const char* clutch;
};

constexpr DrivingActionNames kCarActions = {"CAR_ACCEL", "CAR_BRAKE", "CAR_LEFT", "CAR_RIGHT",
                                            "CAR_GUP",   "CAR_GDOWN", "CAR_CLUTCH"};
constexpr DrivingActionNames kBikeActions = {"BIKE_ACCEL", "BIKE_BRAKE", "BIKE_LEFT", "BIKE_RIGHT",
                                             "BIKE_GUP",   "BIKE_GDOWN", "BIKE_CLUTCH"};

// The gear selectors in priority order: a later held one wins.
constexpr const char* kGearSelectors[] = {"CAR_GREV", "CAR_G1ST", "CAR_G2ND", "CAR_G3RD",
                                          "CAR_G4TH", "CAR_G5TH", "CAR_G6TH", "CAR_G7TH"};

// An action of the set as the step reads it; a missing one reads as unbound.
struct DrivingAction {
    const InputAction* action = nullptr;

    bool Bound() const { return action && action->boundCount > 0; }
    // An action without bindings gives 0 whatever value it holds, whereas Held, Pressed and
    // Released look at the state bits alone.
    float Value() const { return Bound() ? action->GetValue() : 0.0f; }
    bool Held() const { return action && (action->state & InputAction::kActive); }
    bool Pressed() const { return action && (action->state & InputAction::kBecameActive); }
    bool Released() const { return action && (action->state & InputAction::kBecameInactive); }
};

DrivingAction FindDrivingAction(const PlayerInputConfig& set, const char* name)
{
    return DrivingAction{set.FindAction(name)};
}

// Releases pedals, steering and the vehicle's lean; gear selection, handbrake, clutch and pending
// requests keep their last values.
void SetNeutralDriving(CarState& car, PhysicsVehicle& vehicle)
{
    car.input.throttle = 0.0f;
    car.input.brake = 0.0f;
    // Under the physics lock once the physics service holds one.
    vehicle.driving.SetPedals(0.0f, 0.0f, 0.0f);
    vehicle.driving.lean = 0.0f;
}

} // namespace

float ApplyDeadZone(float value, float deadZone)
{
    if (value < deadZone)
        return 0.0f;
    // Rescaling avoids a jump at the edge of the dead zone: with 0.2, an input of 0.2 gives 0, 0.6
    // gives 0.4 / 0.8 = 0.5 and 1.0 stays 1.0. A dead zone of 1 or more would divide by zero or
    // flip the sign, so it gives 0.
    return deadZone < 1.0f ? (value - deadZone) / (1.0f - deadZone) : 0.0f;
}

void ApplyPlayerDrivingInput(CarState& car, PhysicsVehicle& vehicle, float delta, const DrivingInputContext& context)
{
    const PlayerInputConfig* set = context.actions;
    // Written as a negated comparison so that a NaN delta also ends in the neutral branch.
    if (!set || set->actionCount <= 0 || !(delta > 0.0f)) {
        SetNeutralDriving(car, vehicle);
        return;
    }
    const DrivingActionNames& names = (car.flags & CarState::kFlagBike) ? kBikeActions : kCarActions;
    VehicleDrivingInputs& v = vehicle.driving;

    // The raw value is kept because the launch and ignition fallbacks compare it with 0.1 before
    // any dead zone is applied.
    const float accelerate = FindDrivingAction(*set, names.accelerate).Value();
    const float throttle = ApplyDeadZone(accelerate, gAccelDeadZone);
    const float brake = ApplyDeadZone(FindDrivingAction(*set, names.brake).Value(), gBrakeDeadZone);
    const float left = ApplyDeadZone(FindDrivingAction(*set, names.left).Value(), v.steeringDeadZone);
    const float right = ApplyDeadZone(FindDrivingAction(*set, names.right).Value(), v.steeringDeadZone);
    // Left is positive: a left value of 1 alone gives 1, a right value of 1 gives -1, and equal
    // values cancel out.
    const float steering = left - right;

    const int32_t gear = v.gear;
    const int32_t gearCount = v.gearCount;
    const bool automaticMode = v.transmissionMode == 2;

    const DrivingAction launch = FindDrivingAction(*set, "BOT_PAD");
    const bool launchHeld = launch.Bound() ? launch.Held() : accelerate > 0.1f;
    const bool launchPressed = launch.Bound() ? launch.Pressed() : accelerate > 0.1f;
    // The engine starts from the ignition key when one is bound, else from the accelerator, as
    // a launch without its own button does; nothing here stops it.
    const DrivingAction ignition = FindDrivingAction(*set, "CAR_IGNITION");
    const bool ignitionHeld = ignition.Bound() ? ignition.Held() : accelerate > 0.1f;
    const bool launchHold = launchHeld && !automaticMode;
    // The press needs a bound button, so the accelerator fallback in launchPressed never gets
    // through here. Transmission mode 2 uses the press, the other modes use the hold.
    const bool launchPress = launch.Bound() && automaticMode && launchPressed;

    // 1 stands for no selector held. CAR_GREV gives 0, CAR_G1ST at index 1 gives 2, and so on up
    // to 8 for CAR_G7TH, so no selector yields 1.
    int32_t gearSelection = 1;
    for (int32_t i = 0; i < int32_t(sizeof kGearSelectors / sizeof kGearSelectors[0]); ++i)
        if (FindDrivingAction(*set, kGearSelectors[i]).Held())
            gearSelection = i == 0 ? 0 : i + 1;

    const float clutch = FindDrivingAction(*set, "CAR_CLUTCH").Bound() ? FindDrivingAction(*set, names.clutch).Value() : 0.0f;
    const DrivingAction leanForward = FindDrivingAction(*set, "BIKE_LEAN_FORWARD");
    const DrivingAction leanBackward = FindDrivingAction(*set, "BIKE_LEAN_BACKWARD");
    // Both lean actions must exist in the set; with one missing the lean stays 0 instead of
    // working in one direction only.
    const float lean = leanForward.action && leanBackward.action ? leanForward.Value() - leanBackward.Value() : 0.0f;
    const float handbrake = FindDrivingAction(*set, "CAR_HBRAKE").Value();
    // Shifts past either end are dropped: with a gearCount of 7, gear 6 takes no further up-shift
    // and gear 0 no down-shift.
    const bool gearUp = gear < gearCount - 1 && FindDrivingAction(*set, names.gearUp).Pressed();
    const bool gearDown = gear > 0 && FindDrivingAction(*set, names.gearDown).Pressed();

    const bool lookBackPress = FindDrivingAction(*set, "CAR_HEAD_LEFT").Pressed();
    gDrivingInput.horn = FindDrivingAction(*set, "CAR_HORN").Held();
    const bool lights = FindDrivingAction(*set, "CAR_LIGHT").Held();

    // A short tap of the camera button looks back; holding it does not.
    const DrivingAction camera = FindDrivingAction(*set, "CAR_CAMERA");
    float& hold = gDrivingInput.cameraHoldTime;
    // Has to be worked out before the hold time is updated below, which puts it back to 0 once the
    // button is up. A release after 0.3 s counts, one after 1.0 s or more does not.
    const bool cameraLookBack = camera.Released() && context.cameraAllowed && hold > 0.0f && hold < 1.0f;
    const bool backView = FindDrivingAction(*set, "CAR_BACKVIEW").Held() && context.cameraAllowed;
    // A negative time works as a latch: it stays at -1 while the button is down and returns to 0
    // on release, so that press cannot count as a tap.
    if (hold < 0.0f)
        hold = camera.Held() ? -1.0f : 0.0f;
    else
        hold = camera.Held() ? hold + delta : 0.0f;

    // A negative menu state leaves the vehicle's own byte as it was.
    const uint8_t menuState = context.menuState >= 0 ? uint8_t(context.menuState) : v.menuState;

    CarStateInputs& in = car.input;
    in.throttle = throttle;
    in.brake = brake;
    in.handbrake = handbrake;
    in.clutch = clutch;
    in.lean = lean;
    in.gearSelection = gearSelection;
    in.gearUp = gearUp;
    in.gearDown = gearDown;
    in.launchHold = launchHold;
    in.launchPress = launchPress;
    in.lookBackPress = lookBackPress;

    // Under the physics lock once the physics service holds one.
    v.modeByte = context.modeByte ? 1 : 0;
    v.SetPedals(throttle, brake, steering);
    v.SetHandbrake(handbrake);
    v.lean = lean;
    v.launchHold = launchHold;
    // Set but not reset, so a later step without a press cannot wipe a request that is still
    // waiting.
    if (launchPress)
        v.launchPress = true;
    v.clutch = clutch;
    v.cameraLookBack = cameraLookBack;
    v.backView = backView;
    v.horn = gDrivingInput.horn;
    v.lights = lights;
    v.menuState = menuState;
    v.gearSelection = gearSelection;
    if (ignitionHeld)
        v.pendingIgnition = true;
    // During a shift in a mode other than 2, new gear requests are dropped rather than queued.
    // Otherwise they are merged, so one already pending survives a step without a press.
    if (!(v.shifting && !automaticMode)) {
        v.pendingGearUp = v.pendingGearUp || gearUp;
        v.pendingGearDown = v.pendingGearDown || gearDown;
    }
    in.gearUp = false;
    in.gearDown = false;
}
