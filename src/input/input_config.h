#pragma once
// Input records filled by the device and system command files: the players' actions,
// the group exclusions, the force-feedback curves (the physics service's record) and the
// driving-input values. The input service completes them; the device manager keeps the
// default-binding registry.

#include "physics/force_feedback_settings.h"

#include <array>
#include <cstdint>
#include <memory>

constexpr int32_t kInputActionCount = 75; // built-in actions, index = action id
constexpr int32_t kActionGroupCount = 32;

class Device;
struct DeviceControl;

// One row of the built-in action table: the name, the key-map order and the database
// string id of the action's label.
struct InputActionLabel {
    const char* name;
    int32_t keyMapOrder;
    uint32_t labelStringId;
};

// The built-in actions, CAR_ACCEL (0) to CHAT (74).
extern const InputActionLabel kInputActionTable[kInputActionCount];
// Index of a built-in action name, -1 when it is none.
int32_t FindInputActionIndex(const char* name);

// One channel of an action: a device control, on while it is down (or, inverted, while
// it is up).
struct InputBinding {
    DeviceControl* control = nullptr;
    int16_t inverted = 0;
    int16_t reserved = 0;

    bool IsOn() const;
};

// One named game action of one player with its bound controls.
struct InputAction {
    static constexpr uint8_t kActive = 1u << 0;
    static constexpr uint8_t kActiveBefore = 1u << 1;
    static constexpr uint8_t kChanged = 1u << 2;
    static constexpr uint8_t kBecameActive = 1u << 3;
    static constexpr uint8_t kBecameInactive = 1u << 4;

    enum DigitalMode : int32_t { kAnyBinding = 0, kEveryBinding = 1 };
    enum Combination : int32_t { kMinimum = 0, kMaximum = 1, kSum = 2, kMean = 3 };

    int32_t digitalMode = kAnyBinding;
    int32_t combination = kMaximum;
    uint8_t state = 0;
    float time = 0.0f; // seconds since the last change of state
    int32_t capacity = 0;
    int32_t boundCount = 0;
    std::unique_ptr<InputBinding[]> bindings;
    char name[32] = "Unamed";

    // A new empty binding array of that many channels.
    void AllocateBindings(int32_t channels);
    // Puts the control into the first free channel; false for no control or when full.
    bool AddBinding(bool inverted, int16_t reserved, DeviceControl* control);
    // Puts the control before the others; false for no control or when full.
    bool InsertBindingAtFront(bool inverted, DeviceControl* control);
    bool HasControl(const DeviceControl* control) const;
    // Drops the bindings to the device's controls, keeping the others in order.
    void RemoveDeviceBindings(const Device* device);
    // Drops every binding; the capacity stays.
    void ClearBindings();

    void Update(float dt);
    float GetValue() const;
    // As GetValue, but a control whose raw value lies outside [low, high] gives 0.
    float GetValueInRange(float low, float high) const;

    bool IsActive() const { return (state & kActive) != 0; }
    bool WasPressed() const { return (state & kBecameActive) != 0; }
    bool WasReleased() const { return (state & kBecameInactive) != 0; }

private:
    float Combine(bool ranged, float low, float high) const;
};

struct PlayerInputConfig {
    InputAction* actionSlots[kInputActionCount] = {};
    int32_t actionCount = 0;
    std::unique_ptr<InputAction[]> actions;
    uint8_t useAutomatic = 0;

    // The action whose name equals (first 32 characters); null when none.
    InputAction* FindAction(const char* actionName) const;
};

// Bit j of mask i: groups i and j exclude each other.
extern uint32_t gActionGroupExclusions[kActionGroupCount];


// Driving-input values.
extern float gSteeringDeadZone;
extern float gBrakeDeadZone;
extern float gAccelDeadZone;
extern float gSteeringTurn;
extern float gSteeringLinearity;
extern int32_t gDefaultSensitivity;
extern float gDefaultSeatPosition[2];

// Every record above back to its start values (tests).
void ResetInputConfig();
