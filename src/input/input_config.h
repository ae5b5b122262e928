#pragma once
// Input records filled by the device and system command files: the players' action
// configurations, the action-definition table of the key-map screen, the group exclusions,
// the force-feedback curves and the driving-input values. The input service completes them.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int32_t kInputActionCount = 75;     // built-in actions, index = action id
constexpr int32_t kBindingsPerAction = 4;     // binding capacity of one action
constexpr int32_t kMaxActionDefinitions = 256;
constexpr int32_t kActionGroupCount = 32;

// The built-in action names, CAR_ACCEL (0) to CHAT (74).
extern const char* const kInputActionNames[kInputActionCount];
// Index of a built-in action name, -1 when it is none.
int32_t FindInputActionIndex(const char* name);

// One binding: a control of a device slot.
struct InputBinding {
    int32_t deviceSlot = -1;
    int32_t control = -1; // -1: free
    bool inverted = false;
    uint8_t extra = 0;
};

struct InputAction {
    char name[32] = "Unamed";
    int32_t used = 0;
    InputBinding bindings[kBindingsPerAction];

    // Puts the control into the first free binding; false for no control or when full.
    bool AddBinding(int32_t deviceSlot, int32_t control, bool inverted, uint8_t extra);
};

struct PlayerInputConfig {
    InputAction* actionSlots[kInputActionCount] = {};
    int32_t actionCount = 0;
    std::unique_ptr<InputAction[]> actions;
    uint8_t useAutomatic = 0;
};

// A connected input device as the device manager lists it.
struct InputDevice {
    std::string name;                  // "Keyboard", "Mouse", "Joystick", "Wheel"
    std::vector<std::string> controls; // control names

    int32_t FindControlIndex(const std::string& control) const;
};

// The input device manager's configured counts and its device slots.
class kaDev {
public:
    uint32_t NbMaxKeyboards = 1;
    uint32_t NbMaxMice = 1;
    uint32_t NbMaxJoysticks = 1;
    uint32_t bindingTotal = 0;
    std::vector<std::unique_ptr<InputDevice>> slots; // empty slots are null
    uint32_t commandBindingClears = 0;

    // Slot of the ordinal-th device (from 0, in slot order) named exactly name; -1 when none.
    int32_t FindDeviceByName(const std::string& name, int32_t ordinal) const;
    const InputDevice* GetDevice(int32_t slot) const;
    // Empties the table of command bindings before the devices file is read.
    void ClearCommandBindings() { ++commandBindingClears; }
};
extern kaDev gKaDev;

struct ActionDefinition {
    char actionName[33] = {};
    char controlName[33] = {};
    char deviceName[33] = {};
    uint8_t deviceOrdinal = 0;
    uint8_t reserved0 = 0;
    uint8_t reserved1 = 0;
    uint8_t category = 0;
    uint8_t group = 0;
    int32_t builtInAction = -1; // index into kInputActionNames, -1: none
};

struct ActionDefinitionTable {
    ActionDefinition entries[kMaxActionDefinitions];
    int32_t count = 0;
};
extern ActionDefinitionTable gActionDefinitions;

void AddActionDefinition(const std::string& controlName, const std::string& deviceName, uint8_t deviceOrdinal,
                         uint8_t byte0, uint8_t byte1, uint8_t category, uint8_t group, const std::string& actionName);
void ClearActionDefinitions();

// Bit j of mask i: groups i and j exclude each other.
extern uint32_t gActionGroupExclusions[kActionGroupCount];

struct CurvePoint {
    float x = 0.0f;
    float y = 0.0f;
};

struct ForceFeedbackSettings {
    float ffbFactor = 0.0f;
    CurvePoint slipAngleCurve[3];
    CurvePoint speedFactorCurve[4]; // speed in m/s, factor
    float loadFromAccel[3] = {};
    float loadFactor[3] = {};
};
extern ForceFeedbackSettings gForceFeedback;

// Driving-input values.
extern float gSteeringDeadZone;
extern float gBrakeDeadZone;
extern float gAccelDeadZone;
extern float gSteeringTurn;
extern float gSteeringLinearity;
extern int32_t gDefaultSensitivity;
extern float gDefaultSeatPosition[2];

// The head-tracking endpoint of the device service.
struct HeadTrackingEndpoint {
    std::string host;
    int32_t port = 0;
    uint32_t restarts = 0;
    bool running = false;
};
extern HeadTrackingEndpoint gHeadTracking;
// Stores the endpoint; restarts head tracking when it is running.
void SetHeadTrackingEndpoint(const std::string& host, int32_t port);

// Every record above back to its start values (tests).
void ResetInputConfig();
