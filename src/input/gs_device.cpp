/*
 * Runs the input frame. Update turns queued joystick arrivals and departures into opened and
 * closed devices, polls the devices, derives the action states from their controls and lastly
 * drives force feedback on the steering joystick. Init prepares what those steps rely on: raised
 * thresholds, allocated binding slots, mouse shortcuts and event sinks. Bindings and the force
 * feedback state hold pointers into devices, so a joystick's are dropped before it is closed. The
 * physics code reaches the service through hooks that the constructor sets.
 */
#include "input/gs_device.h"

#include "config/gs_config.h"
#include "core/logger.h"
#include "input/devices/input_backend.h"
#include "input/devices/joystick.h"
#include "input/devices/mouse.h"
#include "input/input_config.h"
#include "input/input_player_hooks.h"
#include "input/input_templates.h"
#include "input/input_ui_hooks.h"
#include "input/ka_dev.h"
#include "krv_instance.h"
#include "physics/force_feedback_output.h"
#include "physics/physics_input_hooks.h"
#include "system/ka_sys.h"

#include <algorithm>
#include <cmath>

GSDevice* gpDevice = nullptr;
// gpDevice has a constant initialiser, so it is already null when this constructor runs and stores
// its address there; the assignment is not overwritten later in startup.
GSDevice gDevice;

namespace {

constexpr float kDeviceJoystickThreshold = 0.8f; // press above, release below
constexpr float kDeviceDefaultDelta = 0.011111111f; // 1/90 s when the frame has no delta
constexpr float kDeviceHeadFadeDelay = 0.5f;
constexpr uint32_t kDeviceRumbleHoldMs = 100;
// Both values index kInputActionTable and actionSlots alike, so they must change together with the
// order of that table.
constexpr int32_t kActionCarRight = 3;
constexpr int32_t kActionBikeRight = 8;

// The slot is the quick path; an empty one falls back to a search by the table's name. The index
// is not checked here, so callers must pass one that is valid for both arrays.
InputAction* DeviceAction(PlayerInputConfig& config, int32_t index)
{
    if (InputAction* slot = config.actionSlots[index])
        return slot;
    return config.FindAction(kInputActionTable[index].name);
}

InputAction* DeviceActionByName(PlayerInputConfig& config, const char* name)
{
    const int32_t index = FindInputActionIndex(name);
    return index >= 0 ? DeviceAction(config, index) : nullptr;
}

// Analog controls sit directly behind the digital ones, so with 10 digital and 6 analog controls
// the loop covers indices 10 to 15. The controlCount test keeps it inside the array if the two
// counts add up to more.
void DeviceRaiseJoystickThresholds(Device& device)
{
    for (uint32_t i = device.digitalCount; i < device.digitalCount + device.analogCount && i < device.controlCount; ++i) {
        device.controls[i].a = kDeviceJoystickThreshold;
        device.controls[i].b = kDeviceJoystickThreshold;
    }
}

// Takes a level on a scale of ±10000 and stretches it to the 16-bit range: 5000 gives 16383. The
// clamp comes before the cast because converting a float that does not fit in int16_t is
// undefined.
int16_t DeviceHapticLevel(float value)
{
    return int16_t(std::clamp(value * 3.2767f, -32767.0f, 32767.0f));
}

// The stronger of the pulse and the steady force wins; they are not added. A peak of 0.2 with a
// force of 0.5 gives 32767, and negative input gives 0.
uint16_t DeviceRumbleLevel(float peak, float force)
{
    return uint16_t(65535.0f * std::clamp(std::max(peak, force), 0.0f, 1.0f));
}

// Visits the actions of all configured players by reference, and does nothing while there is no
// configuration. A player without an action array is passed over, whatever its actionCount says.
template <typename Visit>
void DeviceForEachAction(Visit visit)
{
    if (!gpConfig || !gpConfig->playerInputConfigs)
        return;
    for (int32_t p = 0; p < gpConfig->numPlayers; ++p) {
        PlayerInputConfig& player = gpConfig->playerInputConfigs[size_t(p)];
        for (int32_t a = 0; a < player.actionCount && player.actions; ++a)
            visit(player.actions[size_t(a)]);
    }
}

} // namespace

PlayerInputConfig* GetPlayerInputConfig(int32_t player)
{
    if (!gpConfig || !gpConfig->playerInputConfigs || player < 0 || player >= gpConfig->numPlayers)
        return nullptr;
    return &gpConfig->playerInputConfigs[size_t(player)];
}

namespace {

// Looked up every frame: devices come and go with their connections.
bool DeviceHudKeyPressed()
{
    Device* keyboard = gKaDev.FindDevice(kDeviceKeyboard, 0);
    if (!keyboard)
        return false;
    const DeviceControl* right = keyboard->FindControl("RCTRL");
    const DeviceControl* left = keyboard->FindControl("LCTRL");
    const DeviceControl* g = keyboard->FindControl("G");
    // Either Ctrl key will do, but both controls must exist on the keyboard. Ctrl is tested as
    // held and G as a press, so G is the key that triggers.
    return right && left && g && (right->IsDown() || left->IsDown()) && g->WasPressed();
}

} // namespace

GSDevice::GSDevice()
{
    gpDevice = this;
    gForceFeedbackHooks.device = &GSDevice::ForceFeedbackCaps;
    gPhysicsInputHooks.hudKeyPressed = &DeviceHudKeyPressed;
}

GSDevice::~GSDevice()
{
    headTracker.Stop();
    // Only the instance that still owns gpDevice clears the hooks; if another one was constructed
    // later, its registration stays in place.
    if (gpDevice == this) {
        gpDevice = nullptr;
        gForceFeedbackHooks.device = nullptr;
        gPhysicsInputHooks.hudKeyPressed = nullptr;
    }
}

bool GSDevice::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    gKaDev.Init();
    // The device manager has to be initialised before joysticks can be found. Those that connect
    // later get the same thresholds in HandleConnections.
    for (uint32_t n = 0; n < gKaDev.NbMaxJoysticks; ++n)
        if (Device* joystick = gKaDev.FindDevice(kDeviceJoystick, int32_t(n)))
            DeviceRaiseJoystickThresholds(*joystick);

    // AddBinding refuses an action whose capacity is 0, so the slots must exist before anything is
    // bound. Allocating also discards bindings the action already had.
    if (gpConfig && gpConfig->numPlayers > 0 && gpConfig->numChannelsPerAction > 0)
        DeviceForEachAction([](InputAction& action) { action.AllocateBindings(gpConfig->numChannelsPerAction); });

    headYaw = headPitch = 0.0f;
    datagramAge = 0.0f;
    headTrackingActive = headTracker.Start();

    mouseShortcuts = MouseShortcuts{};
    if (Device* mouse = gKaDev.FindDevice(kDeviceMouse, 0)) {
        mouseShortcuts.mouse = mouse;
        mouseShortcuts.left = mouse->FindControl("LEFT");
        mouseShortcuts.up = mouse->FindControl("UP");
        mouseShortcuts.wheelUp = mouse->FindControl("WHEEL_UP");
        mouseShortcuts.wheelDown = mouse->FindControl("WHEEL_DOWN");
        mouseShortcuts.button0 = mouse->FindControl("BUTTON_0");
        mouseShortcuts.button2 = mouse->FindControl("BUTTON_2");
        mouseShortcuts.button1 = mouse->FindControl("BUTTON_1");
    }

    InputTemplates::Load();
    for (uint32_t slot = 0; slot < gKaDev.NbMaxJoysticks; ++slot)
        if (DeviceJoystick* joystick = gKaDev.GetJoystick(slot))
            InputTemplates::OnConnected(*joystick);

    // The event pump hands joystick arrivals and departures and the mouse wheel over.
    SysEventSinks& sinks = gKaSys.Sinks();
    // The sink only queues the event. Opening and closing wait for HandleConnections, so the
    // device list does not change in the middle of event handling.
    sinks.joystick = [](int32_t instanceId, bool added) { gKaDev.PushConnection(uint32_t(instanceId), added); };
    sinks.mouseWheel = [](float amount) {
        if (auto* mouse = static_cast<DeviceMouse*>(gKaDev.FindDevice(kDeviceMouse, 0)))
            mouse->AddWheel(amount);
    };
    WatchInputPresses(true);
    return true;
}

// The sinks go first, so no event reaches a device manager that is shut down. Force feedback must
// stop and the mouse shortcuts must be cleared before Shutdown, because both refer to its devices.
void GSDevice::Release()
{
    SysEventSinks& sinks = gKaSys.Sinks();
    sinks.joystick = nullptr;
    sinks.mouseWheel = nullptr;
    WatchInputPresses(false);
    headTrackingActive = false;
    headTracker.Stop();
    if (ffb.running)
        StopForceFeedback();
    mouseShortcuts = MouseShortcuts{};
    gKaDev.Shutdown();
}

// While tracking is inactive the endpoint is merely stored and is used by the Start in Init. A
// restart that fails clears headTrackingActive, after which UpdateHeadTracking leaves the pose
// alone.
void GSDevice::SetHeadTrackingEndpoint(const std::string& host, int32_t port)
{
    headTracker.SetEndpoint(host, uint16_t(port));
    if (headTrackingActive)
        headTrackingActive = headTracker.Start();
}

// Empties the whole queue in arrival order, so a joystick that was unplugged and plugged in again
// between two frames is closed first and then reopened. Events for joysticks that cannot be opened
// or are not known are skipped.
void GSDevice::HandleConnections()
{
    uint32_t id = 0;
    bool connected = false;
    while (gKaDev.PopConnection(id, connected)) {
        if (connected) {
            DeviceJoystick* joystick = gKaDev.OpenJoystick(id);
            if (!joystick)
                continue;
            DeviceRaiseJoystickThresholds(*joystick);
            InputTemplates::OnConnected(*joystick);
            InputTemplates::MarkChanged();
            continue;
        }
        DeviceJoystick* joystick = gKaDev.FindJoystickByInstance(id);
        if (!joystick)
            continue;
        // Stopping needs the joystick's haptic or rumble handle, so it has to happen while the
        // device is still open.
        if (ffb.running && ffb.device == joystick)
            StopForceFeedback();
        // No action may keep a pointer into the closed device.
        DeviceForEachAction([joystick](InputAction& action) { action.RemoveDeviceBindings(joystick); });
        InputTemplates::OnDisconnected(*joystick);
        // The close comes last because the steps above still use the joystick, including the
        // template code that receives a reference to it.
        gKaDev.CloseJoystick(joystick);
        InputTemplates::MarkChanged();
    }
}

// Runs before the polling in Update, so a change of focus or of the debug interface counts in the
// same frame. With focus, everything is enabled except a keyboard that keyboardEnabled switches
// off.
void GSDevice::EnableDevices()
{
    const bool focus = (gKaSys.GetSwitches() & kaSys::kSwitchRunning) != 0;
    const InputUiHooks* hooks = GetInputUiHooks();
    const bool debugUiShown = hooks && hooks->IsDebugUiShown();
    if (!focus || debugUiShown) {
        gKaDev.DisableAll();
        return;
    }
    // While the engine's exit flag is set the devices keep their enabled state.
    if (!gKaDev.IsInitialised() || (instance && instance->IsExitRequested()))
        return;
    for (uint32_t i = 0; i < gKaDev.DeviceCount(); ++i) {
        Device* device = gKaDev.GetDevice(int32_t(i));
        if (!device)
            continue;
        if (device->kind == kDeviceKeyboard && !keyboardEnabled)
            device->Disable();
        else
            device->Enable();
    }
}

// A new pose is taken over as it is. Without one the last pose is held for half a second and then
// eased back to the centre, so a few late datagrams do not move the view.
void GSDevice::UpdateHeadTracking(float dt)
{
    if (!headTrackingActive)
        return;
    float yaw = 0.0f, pitch = 0.0f;
    if (headTracker.Poll(yaw, pitch)) {
        headYaw = yaw;
        headPitch = pitch;
        datagramAge = 0.0f;
        return;
    }
    datagramAge += dt;
    if (datagramAge > kDeviceHeadFadeDelay) {
        // The exponential makes the fade independent of the frame rate: two steps of 0.01 s shrink
        // the angle exactly as one of 0.02 s does. After one second of fading about 2% is left.
        const float fade = std::exp(-4.0f * dt);
        headYaw *= fade;
        headPitch *= fade;
    }
}

// The order matters: connections are settled before the key map is reapplied, devices are enabled
// before they are polled, and actions are updated after the controls they read. Force feedback
// comes last and sees the bindings of this frame.
void GSDevice::Update(float time, float delta)
{
    HandleConnections();
    // Joysticks or template choices changed: player 0 gets the profile's key map again,
    // and with it the chosen templates.
    if (InputTemplates::ConsumeChanged() && gInputPlayerHooks.reapplyKeyMap)
        gInputPlayerHooks.reapplyKeyMap();
    InputTemplates::CheckPrompt();
    EnableDevices();
    UpdateHeadTracking(delta);
    for (uint32_t i = 0; i < gKaDev.DeviceCount(); ++i)
        if (Device* device = gKaDev.GetDevice(int32_t(i)))
            device->Poll();
    // Devices and actions get a positive step even when the frame reports none, whereas head
    // tracking above gets the raw delta, so its timeout does not advance in such a frame.
    const float dt = delta > 0.0f ? delta : kDeviceDefaultDelta;
    gKaDev.Update(dt);
    DeviceForEachAction([dt](InputAction& action) {
        if (action.capacity != 0)
            action.Update(dt);
    });
    UpdateForceFeedback();
}

bool GSDevice::IsMouseActive() const
{
    const MouseShortcuts& m = mouseShortcuts;
    if (!m.mouse)
        return false;
    // Each control is tested for null, since the lookups in Init may not have found it. The wheel
    // is read as a press because its buttons last one update, the motion as a value.
    return (m.up && m.up->value > 0.0f) || (m.wheelUp && m.wheelUp->WasPressed()) ||
           (m.wheelDown && m.wheelDown->WasPressed()) || (m.left && m.left->value != 0.0f);
}

// The first result stands for down, or left when horizontal, and the second for up, or right. Both
// stay false when the interface blocks menu input, when player 0 has no configuration or when one
// of the eight actions is missing.
void GSDevice::GetMenuDirection(bool& first, bool& second, bool analog, bool horizontal, int32_t movieLevel) const
{
    first = second = false;
    const InputUiHooks* hooks = GetInputUiHooks();
    if (hooks && hooks->MenuInputBlocked(movieLevel))
        return;
    PlayerInputConfig* player = GetPlayerInputConfig(0);
    if (!player)
        return;
    const char* names[8] = {"MENU_DOWN",       "MENU_UP",       "MENU_LEFT",        "MENU_RIGHT",
                            "MAP_CURSOR_DOWN", "MAP_CURSOR_UP", "MAP_CURSOR_LEFT",  "MAP_CURSOR_RIGHT"};
    // The horizontal table swaps the two axes, so the code below can treat entries 0, 1, 4 and 5
    // as the wanted axis and 2, 3, 6 and 7 as the crossing one.
    if (horizontal) {
        const char* h[8] = {"MENU_LEFT",       "MENU_RIGHT",       "MENU_UP",       "MENU_DOWN",
                            "MAP_CURSOR_LEFT", "MAP_CURSOR_RIGHT", "MAP_CURSOR_UP", "MAP_CURSOR_DOWN"};
        std::copy(std::begin(h), std::end(h), std::begin(names));
    }
    InputAction* a[8];
    for (int i = 0; i < 8; ++i)
        if (!(a[i] = DeviceActionByName(*player, names[i])))
            return;
    // Input on the crossing axis cancels the result, so a diagonal press does not move a list and
    // a gauge at once.
    if (a[2]->IsActive() || a[3]->IsActive())
        return;
    if (!analog) {
        first = a[0]->IsActive();
        second = a[1]->IsActive();
        return;
    }
    if (a[6]->GetValueInRange(0.8f, 1.0f) > 0.0f || a[7]->GetValueInRange(0.8f, 1.0f) > 0.0f)
        return;
    // The map cursor actions count only near full deflection: with one plain binding, a stick at
    // 0.9 sets the direction, while 0.5 lies outside the range and yields 0.
    first = a[0]->IsActive() || a[4]->GetValueInRange(0.8f, 1.0f) > 0.0f;
    second = a[1]->IsActive() || a[5]->GetValueInRange(0.8f, 1.0f) > 0.0f;
}

// ---------------------------------------------------------------------------------------
// Force feedback

// The player's steering device for the vehicle kind, as the physics step asks for it: a
// joystick with controls can take force feedback, its two motors both rumble.
ForceFeedbackDeviceCaps GSDevice::ForceFeedbackCaps(bool bike)
{
    PlayerInputConfig* player = GetPlayerInputConfig(0);
    if (!player)
        return {};
    InputAction* steering = DeviceAction(*player, bike ? kActionBikeRight : kActionCarRight);
    // Only the first binding decides which device steers. The boundCount test comes first because
    // an action without bindings may have no array to read.
    DeviceControl* control = steering && steering->boundCount > 0 ? steering->bindings[0].control : nullptr;
    Device* device = control ? control->owner : nullptr;
    if (!device || device->outputCount <= 0 || device->kind != kDeviceJoystick)
        return {};
    return ForceFeedbackDeviceCaps{true, true, true, true};
}

// Called once per frame. The first frame with a vehicle and a suitable joystick only starts force
// feedback, and the following ones run it; losing the vehicle, the player or the device's outputs
// ends it.
void GSDevice::UpdateForceFeedback()
{
    PlayerInputConfig* player = GetPlayerInputConfig(0);
    if (gPhysicsPlayerVehicle.exists && player) {
        const bool bike = gPhysicsPlayerVehicle.isBike != 0;
        InputAction* steering = DeviceAction(*player, bike ? kActionBikeRight : kActionCarRight);
        DeviceControl* control = steering && steering->boundCount > 0 ? steering->bindings[0].control : nullptr;
        Device* device = control ? control->owner : nullptr;
        if (device && device->outputCount > 0) {
            if (device->kind != kDeviceJoystick)
                return;
            if (ffb.running) {
                RunForceFeedback();
                return;
            }
            // The cast relies on the kind test above, which has let only joysticks through.
            StartForceFeedback(*static_cast<DeviceJoystick*>(device));
            return;
        }
    }
    if (ffb.running)
        StopForceFeedback();
}

// A joystick with a haptic handle gets effects, and the damper only if the device reports it. Ids
// that stay at -1 mean "no effect" to the run and stop code. Without a handle, RunForceFeedback
// uses the rumble motors.
void GSDevice::StartForceFeedback(DeviceJoystick& device)
{
    ffb.device = &device;
    if (device.haptic) {
        InputBackend& backend = GetInputBackend();
        ffb.constantEffect = backend.CreateHapticEffect(device.haptic, HapticEffectKind::Constant);
        if (backend.HapticFeatures(device.haptic) & kHapticDamper)
            ffb.damperEffect = backend.CreateHapticEffect(device.haptic, HapticEffectKind::Damper);
    }
    ffb.running = true;
}

void GSDevice::RunForceFeedback()
{
    ForceFeedbackOutput& request = gForceFeedbackOutput;
    // Reading and zeroing in one step consumes each peak exactly once, and a peak written between
    // two frames is still picked up by the next one.
    const float peakA = request.peakA.exchange(0.0f);
    const float peakB = request.peakB.exchange(0.0f);
    const int32_t mode = request.mode;
    const float forceA = request.forceA;
    const float forceB = request.forceB;
    InputBackend& backend = GetInputBackend();
    DeviceJoystick& device = *ffb.device;

    if (device.haptic) {
        if (ffb.damperEffect >= 0)
            backend.UpdateHapticEffect(device.haptic, ffb.damperEffect, HapticEffectKind::Damper,
                                       DeviceHapticLevel(request.damper * 10000.0f));
        if (ffb.constantEffect >= 0 && mode != ForceFeedbackOutput::kNone) {
            float level = forceA * 10000.0f;
            // Two motor levels become one strength as the length of their vector: forces of 0.3
            // and 0.4 give 3000 and 4000, hence 5000. In the other modes forceA keeps its sign.
            if (mode == ForceFeedbackOutput::kTwoMotor)
                level = std::sqrt((forceB * 10000.0f) * (forceB * 10000.0f) + (forceA * 10000.0f) * (forceA * 10000.0f));
            backend.UpdateHapticEffect(device.haptic, ffb.constantEffect, HapticEffectKind::Constant,
                                       DeviceHapticLevel(level));
        }
        // The effects are started once, after the updates above; later frames only change their
        // levels.
        if (!ffb.effectsStarted) {
            for (int32_t effect : {ffb.damperEffect, ffb.constantEffect})
                if (effect >= 0)
                    backend.RunHapticEffect(device.haptic, effect, 1);
            ffb.effectsStarted = true;
        }
        return;
    }

    // Two motors: a strong pulse is held for at least 100 ms even when the request falls.
    const bool twoMotor = mode == ForceFeedbackOutput::kTwoMotor;
    const uint16_t low = twoMotor ? DeviceRumbleLevel(peakA, forceA) : uint16_t(0);
    const uint16_t high = twoMotor ? DeviceRumbleLevel(peakB, forceB) : uint16_t(0);
    const uint32_t now = backend.TicksMilliseconds();
    // A level that is equal or higher is taken at once and restarts the hold; a lower one waits.
    // After 40000 at 1000 ms, a request for 0 at 1050 ms still plays 40000, and from 1100 ms on
    // the 0 is accepted.
    if (high >= ffb.heldHigh || now >= ffb.highHoldEnd) {
        ffb.heldHigh = high;
        ffb.highHoldEnd = now + kDeviceRumbleHoldMs;
    }
    if (low >= ffb.heldLow || now >= ffb.lowHoldEnd) {
        ffb.heldLow = low;
        ffb.lowHoldEnd = now + kDeviceRumbleHoldMs;
    }
    backend.RumbleJoystick(device.joystick, ffb.heldLow, ffb.heldHigh, kDeviceRumbleHoldMs);
}

// Must run while the joystick is open, since it destroys the effects through its handle or sends
// zero to both motors. The reset at the end returns the ids to -1 and clears the holds, so the
// next start begins afresh.
void GSDevice::StopForceFeedback()
{
    InputBackend& backend = GetInputBackend();
    if (ffb.device) {
        if (ffb.device->haptic) {
            for (int32_t effect : {ffb.damperEffect, ffb.constantEffect})
                if (effect >= 0)
                    backend.DestroyHapticEffect(ffb.device->haptic, effect);
        } else if (ffb.device->joystick) {
            backend.RumbleJoystick(ffb.device->joystick, 0, 0, 0);
        }
    }
    ffb = ForceFeedbackState{};
}
