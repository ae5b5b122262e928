#pragma once
// The one seam between the input devices and the platform (SDL2, standing in for SDL3).
// Every platform call of the input subsystem goes through this interface; the default
// backend forwards to SDL, and tests replace the keyboard and mouse state and the haptic
// devices (virtual joysticks have none) by deriving from it. Handles are opaque here so
// that no SDL header leaks out of this folder's SDL unit.

#include "input/ka_dev.h"

#include <cstdint>
#include <string>
#include <vector>

using JoystickHandle = void*;
using GamepadHandle = void*;
using HapticHandle = void*;

enum class HapticEffectKind { Constant, Damper };

// The haptic features that the force feedback asks for (the SDL unit translates them).
constexpr uint32_t kHapticConstant = 1u << 0;
constexpr uint32_t kHapticDamper = 1u << 1;
constexpr uint32_t kHapticAutocenter = 1u << 2;

class InputBackend {
public:
    virtual ~InputBackend() = default;

    // Presence and the joysticks connected now (instance ids).
    virtual bool HasKeyboard();
    virtual bool HasMouse();
    virtual bool HasJoystickOrGamepad();
    virtual std::vector<uint32_t> ConnectedJoysticks();
    virtual std::string JoystickNameForId(uint32_t instanceId);

    // Joysticks and gamepads.
    virtual JoystickHandle OpenJoystick(uint32_t instanceId);
    virtual void CloseJoystick(JoystickHandle joystick);
    virtual uint16_t JoystickVendor(JoystickHandle joystick);
    virtual uint16_t JoystickProduct(JoystickHandle joystick);
    virtual std::string JoystickName(JoystickHandle joystick);
    // The joystick type as SDL3 numbers it (1 gamepad, 2 wheel, other values generic).
    virtual uint32_t JoystickType(uint32_t instanceId);
    virtual bool JoystickHasRumble(JoystickHandle joystick);
    virtual int32_t JoystickButtonCount(JoystickHandle joystick);
    virtual int32_t JoystickHatCount(JoystickHandle joystick);
    virtual int32_t JoystickAxisCount(JoystickHandle joystick);
    virtual bool JoystickButton(JoystickHandle joystick, int32_t button);
    virtual uint8_t JoystickHat(JoystickHandle joystick, int32_t hat);
    virtual int16_t JoystickAxis(JoystickHandle joystick, int32_t axis);
    virtual DeviceGuid JoystickGuid(uint32_t instanceId);
    virtual bool IsGamepad(uint32_t instanceId);
    virtual GamepadHandle OpenGamepad(uint32_t instanceId);
    virtual void CloseGamepad(GamepadHandle gamepad);
    // SDL3 gamepad button and axis numbers.
    virtual bool GamepadButton(GamepadHandle gamepad, int32_t button);
    virtual int16_t GamepadAxis(GamepadHandle gamepad, int32_t axis);
    virtual bool RumbleJoystick(JoystickHandle joystick, uint16_t low, uint16_t high, uint32_t milliseconds);

    // Haptic devices.
    virtual bool IsJoystickHaptic(JoystickHandle joystick);
    virtual HapticHandle OpenHaptic(JoystickHandle joystick);
    virtual void CloseHaptic(HapticHandle haptic);
    virtual uint32_t HapticFeatures(HapticHandle haptic);
    virtual int32_t HapticAxisCount(HapticHandle haptic);
    virtual void SetHapticAutocenter(HapticHandle haptic, int32_t level);
    // An effect on the steering axis, infinite length, every other field 0; -1 on failure.
    virtual int32_t CreateHapticEffect(HapticHandle haptic, HapticEffectKind kind);
    // Constant: the level; damper: saturation 65535 and the coefficient on axis 0.
    virtual bool UpdateHapticEffect(HapticHandle haptic, int32_t effect, HapticEffectKind kind, int16_t value);
    virtual bool RunHapticEffect(HapticHandle haptic, int32_t effect, uint32_t iterations);
    virtual void DestroyHapticEffect(HapticHandle haptic, int32_t effect);

    // Keyboard and mouse.
    virtual const uint8_t* KeyboardState(int32_t& keyCount);
    // The key code of a scancode without modifier.
    virtual int32_t KeyFromScancode(int32_t scancode);
    virtual std::string KeyName(int32_t keyCode);
    virtual uint32_t MouseButtons();
    virtual void RelativeMouseMotion(int32_t& dx, int32_t& dy);

    virtual uint32_t TicksMilliseconds();
};

// Starts (or stops) keeping the presses of SDL's key, mouse-button, joystick-button and
// gamepad-button events until the SDL backend's next read of that key or button, so that a
// press that begins and ends between two reads counts as pressed for one read. Needs SDL's
// event subsystem; its end forgets the watch, so the input service starts it again each time.
void WatchInputPresses(bool on);

// The backend in use: the SDL one unless a test installed its own (null restores SDL).
InputBackend& GetInputBackend();
void SetInputBackend(InputBackend* backend);
