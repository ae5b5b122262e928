/*
 * Animates the doors and power windows of the vehicle on show, and provides a driving control that
 * turns the first player's inputs into throttle, horn and back view with the handbrake held. The
 * SetVehicle variants set the vehicle pointers first and then read the row's traits, which decide
 * the bike checks and window defaults. Update advances the animation times, takes the menu input,
 * converts times to fractions and applies them to the display. AttachControl and DetachControl
 * form a pair around one shown vehicle, and the driving control's horn flag reaches the light bits
 * through Update.
 */
#include "game/avatar/showcase_managers.h"
#include "game/avatar/showcase_phys_control.h"

#include "audio/vehicle/vehicle_sound_engine.h"
#include "core/logger.h"
#include "database/car_physics_row.h"
#include "database/gs_database.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_car.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "physics/physics_lock.h"
#include "render/camera/camera_showcase.h"
#include "render/camera/gs_camera.h"

#include <cstring>
#include <algorithm>

namespace {

// The outside flag of the car's sound record (its engine; none while the car is silent).
void SetShowCaseCarHeardOutside(const CarState* car, bool outside)
{
    if (auto* engine = car ? static_cast<VehicleSoundEngine*>(car->sound) : nullptr)
        engine->outside = outside;
}

// The row's traits: present, a bike or not, its code, body and window types and door angle.
ShowCaseCarTraits ReadShowCaseTraitsFromDatabase(const CarState& car)
{
    ShowCaseCarTraits traits;
    const uint8_t* row = gpDatabase ? gpDatabase->FindCar(uint32_t(car.carId)) : nullptr;
    // hasRow stays false here, and callers take that as "not a bike, no known windows, nothing to
    // animate".
    if (!row)
        return traits;
    traits.hasRow = true;
    const CarPhysicsRow physics = ReadCarPhysicsRow(row);
    traits.bike = gpDatabase->IsBike(&physics);
    traits.codeCC = physics.code && std::strcmp(physics.code, "CC") == 0;
    traits.bodyTypeHash = physics.bodyTypeHash;
    traits.windowTypeHash = physics.windowTypeHash;
    traits.doorAngle = physics.doorAngle;
    return traits;
}

// Held as a pointer so that another source can supply the traits; SetTraitsReader never leaves it
// null, so it is called without a check.
MngShowCaseCarControl::TraitsReader gShowCaseTraitsReader = ReadShowCaseTraitsFromDatabase;

// The two timers of a "CC" car's extra opening parts, one for the whole program. They count
// down only while positive and nothing starts them yet, so the parts keep the pose of -1.
float gShowCaseExtraPartTimers[2] = {-1.0f, -1.0f};

// The opening curve (target 1) and the closing curve (target 0) of a door, of x in [0, 1].
float ShowCaseOpeningCurve(float x)
{
    // Slow start: the first tenth of the time covers only 0.05 of the way. The two pieces meet
    // there (1.0555556 * 0.1 - 0.0555556 = 0.05) and the second ends at 1 for x = 1.
    return x < 0.1f ? 0.5f * x : 1.0555556f * x - 0.0555556f;
}

// The pieces meet at x = 0.1 with the value 0.2. A closing door reads this curve backwards, so it
// covers the last 0.2 of its way in the last tenth of the time.
float ShowCaseClosingCurve(float x)
{
    return x < 0.1f ? 2.0f * x : 0.8888889f * x + 0.1111111f;
}

// The time on a new closing run that matches a door's progress p.
float ShowCaseClosingTime(float p)
{
    // Inverse of the closing curve, piece by piece: p = 0.2 gives (0.2 - 0.1111111) * 1.125 = 0.1,
    // and p = 1 gives 1. A change to the curve's constants needs the matching change here.
    return p < 0.2f ? 0.5f * p : (p - 0.1111111f) * 1.125f;
}

bool ShowCaseJustPressed(const PlayerInputConfig& config, const char* name)
{
    const InputAction* action = config.FindAction(name);
    return action && action->WasPressed();
}

bool ShowCaseHeld(const PlayerInputConfig& config, const char* name)
{
    const InputAction* action = config.FindAction(name);
    return action && action->IsActive();
}

bool ShowCaseReleased(const PlayerInputConfig& config, const char* name)
{
    const InputAction* action = config.FindAction(name);
    return action && action->WasReleased();
}

} // namespace

float ShowCaseDoor::Shown() const
{
    // The duration must not be zero; StartDoor turns a zero duration into a finished run of 1 for
    // this reason.
    const float u = std::min(time, duration) / duration;
    return target == 1 ? ShowCaseOpeningCurve(u) : ShowCaseClosingCurve(1.0f - u);
}

float ShowCaseDoor::Progress() const
{
    // Grows from 0 to 1 in both directions and is 1 at rest, whereas Shown falls during closing.
    // The result depends on the target, so read it before changing the target.
    const float u = time / duration;
    return target == 1 ? ShowCaseOpeningCurve(u) : ShowCaseClosingCurve(u);
}

float WindowAnimation::Shown() const
{
    return target == 1 ? time / duration : 1.0f - time / duration;
}

void WindowAnimation::Start(uint8_t newTarget, bool animate, float newDuration)
{
    if (newDuration == 0.0f) {
        time = duration = 1.0f;
    } else {
        // Rescaling the time keeps the fraction of the run; a reversed target mirrors it. A window
        // 0.5 s into a 2 s opening shows 0.25; closing over 4 s gives t = 1, mirrored to 3, and 1
        // - 3/4 is still 0.25. Without animate the run starts from the far end.
        float t = animate ? newDuration * time / duration : 0.0f;
        if (animate && newTarget != target)
            t = newDuration - t;
        time = t;
        duration = newDuration;
    }
    target = newTarget;
    stopped = 0;
}

void WindowAnimation::TurnTo(uint8_t newTarget)
{
    // Same rescaling and mirroring as an animated Start. A window at rest open (time 1 of 1) told
    // to close gets 2 - 2 = 0, the start of the run; told to open again it gets 2 and stays at its
    // end.
    const float t = MngShowCaseCarControl::kMenuDuration * time / duration;
    time = newTarget == target ? t : MngShowCaseCarControl::kMenuDuration - t;
    duration = MngShowCaseCarControl::kMenuDuration;
    target = newTarget;
    stopped = 0;
}

MngShowCaseCarControl::MngShowCaseCarControl() : physicsControl(std::make_unique<ShowCasePhysControl>()) {}

// Defined here because the header only forward-declares ShowCasePhysControl, and the unique_ptr
// needs the complete type to delete it.
MngShowCaseCarControl::~MngShowCaseCarControl() = default;

void MngShowCaseCarControl::SetTraitsReader(TraitsReader reader)
{
    gShowCaseTraitsReader = reader ? reader : ReadShowCaseTraitsFromDatabase;
}

CarState* MngShowCaseCarControl::GetCarState() const
{
    if (!vehicle || !gpCarState)
        return nullptr;
    // The display pointer is the only link between the shown vehicle and its state, so a vehicle
    // whose display sits in no occupied slot has no state and no traits.
    for (uint32_t i = 0; i < GSCarState::kSlots; ++i)
        if (gpCarState->IsOccupied(i) && gpCarState->slots[i].display == vehicle)
            return &gpCarState->slots[i];
    return nullptr;
}

ShowCaseCarTraits MngShowCaseCarControl::Traits() const
{
    const CarState* state = GetCarState();
    return state ? gShowCaseTraitsReader(*state) : ShowCaseCarTraits{};
}

bool MngShowCaseCarControl::IsShownVehicleBike() const
{
    const ShowCaseCarTraits traits = Traits();
    return traits.hasRow && traits.bike;
}

void MngShowCaseCarControl::SetPointers(VehicleBase* shown)
{
    vehicle = shown;
    // car is set only together with vehicle, so a non-null car is enough to know that vehicle can
    // be used.
    car = shown && shown->kind == VehicleBase::kKindCar ? shown : nullptr;
    litVehicle = shown && shown->kind < VehicleBase::kKindTraffic ? shown : nullptr;
}

void MngShowCaseCarControl::RefreshCarTraits()
{
    // Cleared before the early return, so a vehicle without a row has its windows closed by
    // default. windowsOperable changes only when a row is read.
    windowsOpenByDefault = 0;
    const ShowCaseCarTraits traits = Traits();
    if (!vehicle || !traits.hasRow)
        return;
    windowsOpenByDefault = traits.bodyTypeHash == kBodyOpenA || traits.bodyTypeHash == kBodyOpenB;
    windowsOperable = traits.windowTypeHash != kWindowsFixed;
}

void MngShowCaseCarControl::ApplyDoorAngles(float left, float right)
{
    // The angles are kept even without a display, since ResetForShop reads the right one back.
    doorAngles[0] = left;
    doorAngles[1] = right;
    if (auto* display = dynamic_cast<VehicleCar*>(car)) {
        display->SetDoorAngle(0, left, true);
        display->SetDoorAngle(1, right, true);
    }
}

void MngShowCaseCarControl::ApplyWindowPositions(float left, float right)
{
    windowPositions[0] = left;
    windowPositions[1] = right;
    if (auto* display = dynamic_cast<VehicleCar*>(car)) {
        display->SetWindow(0, left);
        display->SetWindow(1, right);
    }
}

void MngShowCaseCarControl::SetWindowsAtRestByDefault()
{
    for (WindowAnimation& window : windows)
        window.SetAtRest(windowsOpenByDefault);
}

void MngShowCaseCarControl::SetVehicleQuiet(VehicleBase* shown)
{
    SetPointers(shown);
    RefreshCarTraits();
}

void MngShowCaseCarControl::SetVehicle(VehicleBase* shown)
{
    const bool same = shown == vehicle;
    // The outgoing car is put back to its defaults while the pointers still name it, with its own
    // traits read again first. After SetPointers these calls would act on the new vehicle.
    if (vehicle && !same) {
        RefreshCarTraits();
        ResetOpenables();
    }
    SetPointers(shown);
    RefreshCarTraits();
    // Setting the same vehicle again leaves its doors and windows as they are; only the pointers,
    // traits and input flags are refreshed.
    if (!same && car) {
        if (GetCarState())
            ResetExtraParts();
        RestAll(windowsOpenByDefault, false);
    }
    inputEnabled = 1;
    if (gpCamera)
        if (auto* camera = dynamic_cast<CameraShowcase*>(gpCamera->FindCamera(kShowcaseCameraView, nullptr)))
            camera->inputFlags |= CameraShowcase::kInputEnabled;
}

void MngShowCaseCarControl::SetVehicleWithLeftDoorOpen(VehicleBase* shown)
{
    SetPointers(shown);
    RefreshCarTraits();
    // The camera decides again where the car is heard from.
    SetShowCaseCarHeardOutside(GetCarState(), false);
    // Only the animation states change here; the poses reach the display with the next Update. The
    // right door keeps its state.
    if (windowsOperable)
        SetWindowsAtRestByDefault();
    if (!IsShownVehicleBike())
        doors[0].SetAtRest(1);
}

// Reads vehicle without a check, so callers test car first. A state of 1 means windows fully down,
// and the same number is applied as the position.
void MngShowCaseCarControl::RestAll(uint8_t windowState, bool applyWithoutCarState)
{
    if (!IsShownVehicleBike())
        for (ShowCaseDoor& door : doors)
            door.SetAtRest(0);
    if (windowsOperable)
        for (WindowAnimation& window : windows)
            window.SetAtRest(windowState);
    if (!applyWithoutCarState && !GetCarState())
        return;
    ApplyDoorAngles(0.0f, 0.0f);
    if (vehicle->kind == VehicleBase::kKindCar)
        ApplyWindowPositions(float(windowState), float(windowState));
}

void MngShowCaseCarControl::ResetOpenables()
{
    if (!car)
        return;
    ResetExtraParts();
    // Applies the poses even without a car state, unlike CloseAll, so a display that has already
    // lost its slot is still reset.
    RestAll(windowsOpenByDefault, true);
}

void MngShowCaseCarControl::ResetExtraParts()
{
    auto* display = dynamic_cast<VehicleCar*>(car);
    if (!display || !Traits().codeCC)
        return;
    display->SetDoorPose(0, 0.0f, 0.0f);
    display->SetDoorPose(1, 0.0f, 0.0f);
}

void MngShowCaseCarControl::CloseAll()
{
    // Shuts the windows whatever the body type's default is.
    if (car)
        RestAll(0, false);
}

void MngShowCaseCarControl::ResetForShop()
{
    if (windowsOperable)
        SetWindowsAtRestByDefault();
    if (!IsShownVehicleBike())
        doors[0].SetAtRest(0);
    // Closes the left door at once and passes the right door's last angle back unchanged.
    ApplyDoorAngles(0.0f, doorAngles[1]);
    // In the shop the car is heard from outside, whatever the showcase camera does.
    SetShowCaseCarHeardOutside(GetCarState(), true);
}

void MngShowCaseCarControl::AnimateToDefault()
{
    if (!IsShownVehicleBike())
        for (ShowCaseDoor& door : doors) {
            // A door at rest open begins a full closing run.
            if (!door.IsMoving() && door.target == 1) {
                door.time = 0.0f;
            } else {
                // Finds the point of a 2 s closing run that shows the same opening. A door halfway
                // through opening has p = 0.4722, a closing time of 0.40625 and t = 0.8125; as
                // closing reads the curve backwards, time becomes 2 - 0.8125 = 1.1875, which shows
                // 0.4722 again. A door already closing just keeps its fraction of the run.
                const float t = kMenuDuration * ShowCaseClosingTime(door.Progress());
                door.time = door.target == 1 ? kMenuDuration - t : t;
            }
            door.duration = kMenuDuration;
            door.target = 0;
        }
    if (windowsOperable)
        for (WindowAnimation& window : windows)
            window.TurnTo(windowsOpenByDefault);
}

void MngShowCaseCarControl::StartDoor(bool left, uint8_t target, bool animate, float doorDuration)
{
    if (IsShownVehicleBike())
        return;
    ShowCaseDoor& door = doors[left ? 0 : 1];
    // Progress, change and movement are taken before the target is overwritten, because all three
    // depend on the old run.
    const float p = door.Progress();
    const bool changed = target != door.target;
    const bool moving = door.IsMoving();
    door.target = target;
    // A zero duration means jump to the target: the run is stored as finished, which also avoids
    // dividing by zero later.
    if (doorDuration == 0.0f) {
        door.time = door.duration = 1.0f;
        return;
    }
    // A door at rest given the other target runs from 0, as does any door started without animate.
    float t = 0.0f;
    if (animate && (moving || !changed)) {
        const float q = target == 1 ? (p < 0.05f ? 2.0f * p : (p - 0.0555556f) * 0.9473684f) : ShowCaseClosingTime(p);
        t = q * doorDuration;
        if (changed)
            t = doorDuration - t;
    }
    door.time = t;
    door.duration = doorDuration;
}

void MngShowCaseCarControl::SetShowInterior(bool on)
{
    if (!litVehicle)
        return;
    litVehicle->displayFlags = uint8_t(on ? litVehicle->displayFlags | kDisplayInterior
                                          : litVehicle->displayFlags & ~kDisplayInterior);
}

void MngShowCaseCarControl::AttachControl()
{
    // A second attach would save our own control as the one to restore.
    if (controlAttached)
        return;
    controlAttached = 1;
    const CarState* state = GetCarState();
    PhysicsVehicle* physics = state ? state->physicsVehicle : nullptr;
    if (!physics)
        return;
    const PhysicsLock lock;
    // The vehicle gets a raw pointer to a control this manager owns, so DetachControl has to run
    // while the same vehicle is still shown and before the manager is destroyed.
    savedControl = physics->drivingControl;
    physics->drivingControl = physicsControl.get();
    physics->driving.transmissionMode = 2;
}

void MngShowCaseCarControl::DetachControl()
{
    controlAttached = 0;
    CarState* state = GetCarState();
    PhysicsVehicle* physics = state ? state->physicsVehicle : nullptr;
    if (!physics)
        return;
    const PhysicsLock lock;
    // The light bit is cleared by hand because Update stops refreshing it once controlAttached is
    // 0; a horn sounding at that moment would otherwise leave its bit set.
    physicsControl->horn = 0;
    state->motion.lightBits = uint8_t(state->motion.lightBits & ~kLightHorn);
    physics->driving.backView = false;
    physics->drivingControl = savedControl;
    savedControl = nullptr;
    physics->driving.transmissionMode = 0;
    // The handbrake our control held on.
    physics->driving.handbrake = 0.0f;
}

void MngShowCaseCarControl::Update(float delta, float)
{
    CarState* state = GetCarState();
    if (!state || !car)
        return;
    // Done before the row is read, so the horn bit follows the control even for a car without a
    // row.
    if (controlAttached)
        state->motion.lightBits = uint8_t(physicsControl->horn ? state->motion.lightBits | kLightHorn
                                                               : state->motion.lightBits & ~kLightHorn);
    const ShowCaseCarTraits traits = gShowCaseTraitsReader(*state);
    if (!traits.hasRow)
        return;
    // Clamping to the duration is what ends a run: IsMoving turns false when the two are equal.
    for (ShowCaseDoor& door : doors)
        door.time = std::min(door.time + delta, door.duration);
    for (WindowAnimation& window : windows)
        if (!window.stopped)
            window.time = std::min(window.time + delta, window.duration);

    const PlayerInputConfig* config = GetPlayerInputConfig(0);
    if (inputEnabled && config) {
        // Up closes both windows and down opens them; TurnTo also releases windows stopped
        // earlier.
        if (ShowCaseJustPressed(*config, "MENU_UP")) {
            upHold = 0.0f;
            if (windowsOperable)
                for (WindowAnimation& window : windows)
                    window.TurnTo(0);
        } else if (ShowCaseJustPressed(*config, "MENU_DOWN")) {
            downHold = 0.0f;
            if (windowsOperable)
                for (WindowAnimation& window : windows)
                    window.TurnTo(1);
        }
        // A window button held for more than a moment leaves the windows where they are.
        const struct {
            const char* action;
            float& hold;
        } holds[] = {{"MENU_UP", upHold}, {"MENU_DOWN", downHold}};
        // A tap of up to 0.2 s lets the windows run to their end, while a longer hold stops both
        // on release. From closed, holding down for 0.5 s leaves them about 0.5 / 2 = 0.25 open.
        for (const auto& h : holds) {
            if (ShowCaseHeld(*config, h.action))
                h.hold += delta;
            else if (ShowCaseReleased(*config, h.action) && h.hold > kStopHold) {
                for (WindowAnimation& window : windows)
                    window.stopped = 1;
                h.hold = 0.0f;
            }
        }
        // Each press flips that door's target, even in mid-run. StartDoor itself ignores bikes,
        // and left wins when both are pressed in one frame.
        if (ShowCaseJustPressed(*config, "MENU_LEFT"))
            StartDoor(true, doors[0].target ? 0 : 1, true, kMenuDuration);
        else if (ShowCaseJustPressed(*config, "MENU_RIGHT"))
            StartDoor(false, doors[1].target ? 0 : 1, true, kMenuDuration);
    }
    // Written every frame, also at rest. The doors swing to opposite sides: with an angle of 1 and
    // both half shown, the left gets -0.5 and the right 0.5.
    ApplyDoorAngles(-traits.doorAngle * doors[0].Shown(), traits.doorAngle * doors[1].Shown());
    if (windowsOperable)
        ApplyWindowPositions(windows[0].Shown(), windows[1].Shown());
    if (traits.codeCC)
        PoseExtraParts(traits.doorAngle, delta);
}

ShowCaseExtraPartPose ShowCaseExtraPartPoseAt(uint32_t part, float doorAngle, float timer)
{
    const float g = doorAngle / 5.2f;
    // The part slides first, then turns. With a door angle of 1.04, g is 0.2: a timer of -0.1
    // gives offset 0.1 and angle 0, and -0.5 gives offset 0.2 and angle -0.3. Both branches agree
    // at -g.
    if (part == 0)
        return timer >= -g ? ShowCaseExtraPartPose{-timer, 0.0f} : ShowCaseExtraPartPose{g, g + timer};
    // The mirrored case for positive timers: with g = 0.2, a timer of 0.5 gives offset 0.2 and
    // angle 0.3.
    return {std::min(timer, g), std::max(timer - g, 0.0f)};
}

void MngShowCaseCarControl::PoseExtraParts(float doorAngle, float delta)
{
    auto* display = dynamic_cast<VehicleCar*>(car);
    for (uint32_t part = 0; part < 2; ++part) {
        float& timer = gShowCaseExtraPartTimers[part];
        // The last step may land slightly below zero, for example 0.01 - 0.016 = -0.006, and the
        // timer then stays there.
        if (timer > 0.0f)
            timer -= delta;
        extraPartPoses[part] = ShowCaseExtraPartPoseAt(part, doorAngle, timer);
        if (display)
            display->SetDoorPose(part, extraPartPoses[part].offset, extraPartPoses[part].angle);
    }
}

void ShowCasePhysControl::ApplyDrivingInputs(PhysicsVehicle& vehicle)
{
    const PlayerInputConfig* config = GetPlayerInputConfig(0);
    const InputAction* accel = config ? config->FindAction("CAR_ACCEL") : nullptr;
    const InputAction* hornAction = config ? config->FindAction("CAR_HORN") : nullptr;
    const InputAction* backView = config ? config->FindAction("CAR_BACKVIEW") : nullptr;
    // An action with nothing bound counts as no throttle; fullThrottle overrides the analog value
    // through the maximum.
    const float analog = accel && accel->boundCount > 0 ? accel->GetValue() : 0.0f;
    vehicle.driving.SetPedals(std::max(fullThrottle ? 1.0f : 0.0f, analog), 0.0f, 0.0f);
    // Set again on each call, so the car stays held however far the throttle is pressed;
    // DetachControl releases it.
    vehicle.driving.SetHandbrake(1.0f);
    vehicle.driving.transmissionMode = 2;
    vehicle.driving.gearSelection = 1;
    // Only the flag is set here; MngShowCaseCarControl::Update copies it to the car's light bits
    // while the control is attached.
    horn = (hornAction && hornAction->IsActive()) || forceHorn ? 1 : 0;
    vehicle.driving.backView = (backView && backView->IsActive()) || forceBackView;
}
