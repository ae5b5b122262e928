// The SDL backend of the input devices. SDL2 opens joysticks by device index; the ids
// that the rest of the system passes are SDL's instance ids, matched here.
#include "input/devices/input_backend.h"

#include <SDL.h>
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Finds the present device index for an instance id, or -1 when the device is gone. Indices shift
// as devices come and go, so the search is repeated for each call and the result must not be kept.
int InputSdlIndexOf(uint32_t instanceId)
{
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == SDL_JoystickID(instanceId))
            return i;
    return -1;
}

SDL_Joystick* InputSdlJoystick(JoystickHandle handle)
{
    return static_cast<SDL_Joystick*>(handle);
}

SDL_GameController* InputSdlGamepad(GamepadHandle handle)
{
    return static_cast<SDL_GameController*>(handle);
}

SDL_Haptic* InputSdlHaptic(HapticHandle handle)
{
    return static_cast<SDL_Haptic*>(handle);
}

// Builds the SDL description used both to create and to update an effect. The value is the force
// level of a constant effect, or the coefficient in both directions of a damper.
SDL_HapticEffect InputSdlEffect(HapticEffectKind kind, int16_t value)
{
    SDL_HapticEffect effect;
    // SDL_HapticEffect is a union with many optional fields; clearing it leaves delay, attack and
    // fade at zero.
    std::memset(&effect, 0, sizeof effect);
    if (kind == HapticEffectKind::Constant) {
        effect.type = SDL_HAPTIC_CONSTANT;
        effect.constant.direction.type = SDL_HAPTIC_STEERING_AXIS;
        effect.constant.length = SDL_HAPTIC_INFINITY;
        effect.constant.level = value;
    } else {
        effect.type = SDL_HAPTIC_DAMPER;
        effect.condition.direction.type = SDL_HAPTIC_STEERING_AXIS;
        effect.condition.length = SDL_HAPTIC_INFINITY;
        // Conditions are given per axis; only the first is filled, because the effect acts on the
        // steering axis.
        effect.condition.right_coeff[0] = value;
        effect.condition.left_coeff[0] = value;
    }
    return effect;
}

InputBackend gInputSdlBackend;
// When set, this replaces the SDL backend for callers of GetInputBackend.
InputBackend* gInputBackendOverride = nullptr;

// Presses seen in SDL's events since the state was last read. The state SDL keeps shows only
// where a key or button is at the moment of reading: a press that begins and ends between two
// reads leaves no trace there, so each press is kept here until the next read has seen it.
struct InputSdlPressLatch {
    // SDL may run an event watch on whichever thread adds the event, so the latch is shared
    // between threads.
    std::mutex mutex;
    // While this is false, KeyboardState hands out SDL's own array without merging.
    bool watching = false;
    std::array<uint8_t, SDL_NUM_SCANCODES> keys{};
    // Kept here rather than on the stack because KeyboardState returns a pointer to it; the next
    // merged read overwrites the contents.
    std::array<uint8_t, SDL_NUM_SCANCODES> merged{}; // the state handed out, with the presses
    uint32_t mouseButtons = 0;
    // Joystick and gamepad presses have separate lists, since one device can report the same press
    // as both kinds of event and each is read through its own call.
    std::vector<std::pair<SDL_JoystickID, int32_t>> joystickButtons;
    std::vector<std::pair<SDL_JoystickID, int32_t>> gamepadButtons;
};

InputSdlPressLatch& InputSdlLatch()
{
    static InputSdlPressLatch latch;
    return latch;
}

// Records a press once, however often it repeats before the next read. This also bounds the list
// when nobody reads a device: it cannot outgrow the number of distinct buttons.
void InputSdlLatchButton(std::vector<std::pair<SDL_JoystickID, int32_t>>& list, SDL_JoystickID id, int32_t button)
{
    for (const auto& entry : list)
        if (entry.first == id && entry.second == button)
            return;
    list.emplace_back(id, button);
}

// True once for a latched press, which the call forgets.
bool InputSdlTakeButton(std::vector<std::pair<SDL_JoystickID, int32_t>>& list, SDL_JoystickID id, int32_t button)
{
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->first == id && it->second == button) {
            // Erasing invalidates the iterator, so the function returns at once; the list holds no
            // second equal entry.
            list.erase(it);
            return true;
        }
    return false;
}

// Called by SDL as events are added, before the program takes them from the queue. Only presses
// are noted, because releases already show in the state SDL keeps.
int SDLCALL InputSdlWatchPresses(void*, SDL_Event* event)
{
    InputSdlPressLatch& latch = InputSdlLatch();
    std::lock_guard<std::mutex> guard(latch.mutex);
    switch (event->type) {
    case SDL_KEYDOWN:
        // The scancode indexes the array, so one outside it is ignored.
        if (event->key.keysym.scancode >= 0 && event->key.keysym.scancode < SDL_NUM_SCANCODES)
            latch.keys[size_t(event->key.keysym.scancode)] = 1;
        break;
    case SDL_MOUSEBUTTONDOWN:
        // SDL_BUTTON shifts 1 left by button - 1, so only 1 to 32 fit the mask. Button 3 becomes
        // bit 2, value 4, the same layout that SDL_GetMouseState returns.
        if (event->button.button >= 1 && event->button.button <= 32)
            latch.mouseButtons |= SDL_BUTTON(uint32_t(event->button.button));
        break;
    case SDL_JOYBUTTONDOWN:
        InputSdlLatchButton(latch.joystickButtons, event->jbutton.which, event->jbutton.button);
        break;
    case SDL_CONTROLLERBUTTONDOWN:
        InputSdlLatchButton(latch.gamepadButtons, event->cbutton.which, event->cbutton.button);
        break;
    default:
        break;
    }
    // SDL ignores the result of an event watch; the event is queued either way.
    return 1;
}

} // namespace

// Starts or stops the latching of presses. Either way the old ones are forgotten, so a press from
// before the switch is not reported afterwards.
void WatchInputPresses(bool on)
{
    InputSdlPressLatch& latch = InputSdlLatch();
    {
        // The lock covers only the latch and is released before the calls into SDL's watch list. A
        // callback running on another thread could otherwise wait for this lock while SDL guards
        // that list.
        std::lock_guard<std::mutex> guard(latch.mutex);
        latch.keys.fill(0);
        latch.mouseButtons = 0;
        latch.joystickButtons.clear();
        latch.gamepadButtons.clear();
        latch.watching = on;
    }
    // Removed first so that a second start of the service does not watch twice.
    SDL_DelEventWatch(InputSdlWatchPresses, nullptr);
    if (on)
        SDL_AddEventWatch(InputSdlWatchPresses, nullptr);
}

InputBackend& GetInputBackend()
{
    return gInputBackendOverride ? *gInputBackendOverride : gInputSdlBackend;
}

void SetInputBackend(InputBackend* backend)
{
    // Only the pointer is stored, so the backend must outlive its use here. Null brings the SDL
    // backend back.
    gInputBackendOverride = backend;
}

// SDL2 has no presence query for keyboard and mouse: both always count as present.
bool InputBackend::HasKeyboard() { return true; }
bool InputBackend::HasMouse() { return true; }
// SDL counts a game controller as a joystick too, so one count answers for both.
bool InputBackend::HasJoystickOrGamepad() { return SDL_NumJoysticks() > 0; }

std::vector<uint32_t> InputBackend::ConnectedJoysticks()
{
    std::vector<uint32_t> ids;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        // SDL returns -1 for an index that is no longer valid, which can happen if a device leaves
        // during the loop.
        if (id >= 0)
            ids.push_back(uint32_t(id));
    }
    return ids;
}

// Asks by index, so the device need not be open. An absent device or one without a name gives an
// empty string.
std::string InputBackend::JoystickNameForId(uint32_t instanceId)
{
    const int index = InputSdlIndexOf(instanceId);
    const char* name = index >= 0 ? SDL_JoystickNameForIndex(index) : nullptr;
    return name ? name : "";
}

// Returns null when the device is absent or cannot be opened. SDL counts repeated opens of one
// device, so each successful open needs its own CloseJoystick.
JoystickHandle InputBackend::OpenJoystick(uint32_t instanceId)
{
    const int index = InputSdlIndexOf(instanceId);
    return index >= 0 ? SDL_JoystickOpen(index) : nullptr;
}

void InputBackend::CloseJoystick(JoystickHandle joystick)
{
    if (joystick)
        SDL_JoystickClose(InputSdlJoystick(joystick));
}

uint16_t InputBackend::JoystickVendor(JoystickHandle joystick) { return SDL_JoystickGetVendor(InputSdlJoystick(joystick)); }
uint16_t InputBackend::JoystickProduct(JoystickHandle joystick) { return SDL_JoystickGetProduct(InputSdlJoystick(joystick)); }

std::string InputBackend::JoystickName(JoystickHandle joystick)
{
    const char* name = SDL_JoystickName(InputSdlJoystick(joystick));
    return name ? name : "";
}

uint32_t InputBackend::JoystickType(uint32_t instanceId)
{
    // SDL2's numbering of unknown, game controller and wheel is SDL3's.
    const int index = InputSdlIndexOf(instanceId);
    // 0 is SDL's unknown type, so a missing device reads as unknown.
    return index >= 0 ? uint32_t(SDL_JoystickGetDeviceType(index)) : 0u;
}

bool InputBackend::JoystickHasRumble(JoystickHandle joystick) { return SDL_JoystickHasRumble(InputSdlJoystick(joystick)) == SDL_TRUE; }
int32_t InputBackend::JoystickButtonCount(JoystickHandle joystick) { return SDL_JoystickNumButtons(InputSdlJoystick(joystick)); }
int32_t InputBackend::JoystickHatCount(JoystickHandle joystick) { return SDL_JoystickNumHats(InputSdlJoystick(joystick)); }
int32_t InputBackend::JoystickAxisCount(JoystickHandle joystick) { return SDL_JoystickNumAxes(InputSdlJoystick(joystick)); }

// True if the button is down now or was pressed since its last read. Reading uses the latched
// press up: a quick tap is reported to the first reader only.
bool InputBackend::JoystickButton(JoystickHandle joystick, int32_t button)
{
    const bool down = SDL_JoystickGetButton(InputSdlJoystick(joystick), button) != 0;
    InputSdlPressLatch& latch = InputSdlLatch();
    std::lock_guard<std::mutex> guard(latch.mutex);
    // Taken into a variable before the test below, so the press is forgotten even while the button
    // is held. Inside the || it would be skipped, and the stale press would show the button as
    // down once more after its release.
    const bool pressed = InputSdlTakeButton(latch.joystickButtons, SDL_JoystickInstanceID(InputSdlJoystick(joystick)), button);
    return down || pressed;
}

uint8_t InputBackend::JoystickHat(JoystickHandle joystick, int32_t hat) { return SDL_JoystickGetHat(InputSdlJoystick(joystick), hat); }
int16_t InputBackend::JoystickAxis(JoystickHandle joystick, int32_t axis) { return SDL_JoystickGetAxis(InputSdlJoystick(joystick), axis); }

// Returns all zeros when the device is absent.
DeviceGuid InputBackend::JoystickGuid(uint32_t instanceId)
{
    DeviceGuid guid{};
    const int index = InputSdlIndexOf(instanceId);
    if (index >= 0) {
        const SDL_JoystickGUID sdlGuid = SDL_JoystickGetDeviceGUID(index);
        std::memcpy(guid.data(), sdlGuid.data, guid.size());
    }
    return guid;
}

bool InputBackend::IsGamepad(uint32_t instanceId)
{
    const int index = InputSdlIndexOf(instanceId);
    // SDL says yes only for a device it has a controller mapping for; other joysticks stay plain
    // joysticks.
    return index >= 0 && SDL_IsGameController(index) == SDL_TRUE;
}

// Like OpenJoystick, this gives null for an absent device, and each success must be paired with
// CloseGamepad.
GamepadHandle InputBackend::OpenGamepad(uint32_t instanceId)
{
    const int index = InputSdlIndexOf(instanceId);
    return index >= 0 ? SDL_GameControllerOpen(index) : nullptr;
}

void InputBackend::CloseGamepad(GamepadHandle gamepad)
{
    if (gamepad)
        SDL_GameControllerClose(InputSdlGamepad(gamepad));
}

// SDL2's game controller buttons and axes carry SDL3's gamepad numbers for every one used.
bool InputBackend::GamepadButton(GamepadHandle gamepad, int32_t button)
{
    const bool down = SDL_GameControllerGetButton(InputSdlGamepad(gamepad), SDL_GameControllerButton(button)) != 0;
    // Controller events carry the instance id of the joystick underneath, so the latched press is
    // looked up under that id.
    const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(InputSdlGamepad(gamepad)));
    InputSdlPressLatch& latch = InputSdlLatch();
    std::lock_guard<std::mutex> guard(latch.mutex);
    const bool pressed = InputSdlTakeButton(latch.gamepadButtons, id, button);
    return down || pressed;
}

int16_t InputBackend::GamepadAxis(GamepadHandle gamepad, int32_t axis)
{
    return SDL_GameControllerGetAxis(InputSdlGamepad(gamepad), SDL_GameControllerAxis(axis));
}

bool InputBackend::RumbleJoystick(JoystickHandle joystick, uint16_t low, uint16_t high, uint32_t milliseconds)
{
    // SDL returns 0 on success and -1 when the device cannot rumble. A new call replaces the
    // rumble in progress, and zero strengths stop it.
    return SDL_JoystickRumble(InputSdlJoystick(joystick), low, high, milliseconds) == 0;
}

// SDL answers 1, 0 or -1 for an error; only 1 counts as yes.
bool InputBackend::IsJoystickHaptic(JoystickHandle joystick) { return SDL_JoystickIsHaptic(InputSdlJoystick(joystick)) == 1; }
HapticHandle InputBackend::OpenHaptic(JoystickHandle joystick) { return SDL_HapticOpenFromJoystick(InputSdlJoystick(joystick)); }

void InputBackend::CloseHaptic(HapticHandle haptic)
{
    if (haptic)
        SDL_HapticClose(InputSdlHaptic(haptic));
}

// Translates SDL's capability bits into the backend's own, so callers do not depend on SDL's
// values; other capabilities are dropped.
uint32_t InputBackend::HapticFeatures(HapticHandle haptic)
{
    const unsigned int sdl = SDL_HapticQuery(InputSdlHaptic(haptic));
    uint32_t features = 0;
    if (sdl & SDL_HAPTIC_CONSTANT)
        features |= kHapticConstant;
    if (sdl & SDL_HAPTIC_DAMPER)
        features |= kHapticDamper;
    if (sdl & SDL_HAPTIC_AUTOCENTER)
        features |= kHapticAutocenter;
    return features;
}

int32_t InputBackend::HapticAxisCount(HapticHandle haptic) { return SDL_HapticNumAxes(InputSdlHaptic(haptic)); }
void InputBackend::SetHapticAutocenter(HapticHandle haptic, int32_t level) { SDL_HapticSetAutocenter(InputSdlHaptic(haptic), level); }

// Creates the effect with value 0, so it exerts no force until UpdateHapticEffect gives it one.
// The result is the effect id that the other calls need, negative on failure.
int32_t InputBackend::CreateHapticEffect(HapticHandle haptic, HapticEffectKind kind)
{
    SDL_HapticEffect effect = InputSdlEffect(kind, 0);
    return SDL_HapticNewEffect(InputSdlHaptic(haptic), &effect);
}

// SDL takes a complete description for an update, so the effect is built anew each time. The kind
// must be the one it was created with, since SDL cannot change an effect's type.
bool InputBackend::UpdateHapticEffect(HapticHandle haptic, int32_t effectId, HapticEffectKind kind, int16_t value)
{
    SDL_HapticEffect effect = InputSdlEffect(kind, value);
    if (kind == HapticEffectKind::Damper) {
        // The damper always saturates at full scale, whatever its coefficient.
        effect.condition.right_sat[0] = 65535;
        effect.condition.left_sat[0] = 65535;
    }
    return SDL_HapticUpdateEffect(InputSdlHaptic(haptic), effectId, &effect) == 0;
}

bool InputBackend::RunHapticEffect(HapticHandle haptic, int32_t effectId, uint32_t iterations)
{
    // The effects have infinite length, so one that runs goes on until it is stopped or destroyed.
    return SDL_HapticRunEffect(InputSdlHaptic(haptic), effectId, iterations) == 0;
}

void InputBackend::DestroyHapticEffect(HapticHandle haptic, int32_t effectId) { SDL_HapticDestroyEffect(InputSdlHaptic(haptic), effectId); }

// Returns one byte per scancode, nonzero when the key is down or was pressed since the last read.
// A key tapped between two reads has state 0 and latch 1, so it reads 1 now and 0 next time.
const uint8_t* InputBackend::KeyboardState(int32_t& keyCount)
{
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    InputSdlPressLatch& latch = InputSdlLatch();
    std::lock_guard<std::mutex> guard(latch.mutex);
    // Without latching the caller gets SDL's live array, which SDL owns and keeps updating.
    if (!state || !latch.watching) {
        keyCount = count;
        return state;
    }
    // The smaller of the two sizes bounds the merge, and the caller is told that number, so it
    // does not read past the merged array.
    const size_t n = std::min(size_t(std::max(count, 0)), latch.merged.size());
    for (size_t i = 0; i < n; ++i)
        latch.merged[i] = uint8_t(state[i] | latch.keys[i]);
    // Cleared under the same lock as the merge, so a press arriving meanwhile is kept for the next
    // read.
    latch.keys.fill(0);
    keyCount = int32_t(n);
    return latch.merged.data();
}

// The key code depends on the current keyboard layout, while the scancode names a physical
// position.
int32_t InputBackend::KeyFromScancode(int32_t scancode) { return SDL_GetKeyFromScancode(SDL_Scancode(scancode)); }

std::string InputBackend::KeyName(int32_t keyCode)
{
    const char* name = SDL_GetKeyName(SDL_Keycode(keyCode));
    return name ? name : "";
}

// Combines the buttons held now with those pressed since the last call, one bit each, then forgets
// the presses. A second call in the same frame sees only the held ones.
uint32_t InputBackend::MouseButtons()
{
    const uint32_t down = SDL_GetMouseState(nullptr, nullptr);
    InputSdlPressLatch& latch = InputSdlLatch();
    std::lock_guard<std::mutex> guard(latch.mutex);
    const uint32_t pressed = latch.mouseButtons;
    latch.mouseButtons = 0;
    return down | pressed;
}

void InputBackend::RelativeMouseMotion(int32_t& dx, int32_t& dy)
{
    int x = 0, y = 0;
    // SDL reports the motion since the previous call and starts again from zero, so two readers in
    // one frame would split the movement between them.
    SDL_GetRelativeMouseState(&x, &y);
    dx = x;
    dy = y;
}

// The 32-bit count wraps after about 49 days; unsigned subtraction of two readings still gives the
// right interval.
uint32_t InputBackend::TicksMilliseconds() { return SDL_GetTicks(); }
