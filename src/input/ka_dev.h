#pragma once
// The input device manager: one static module object that owns every keyboard, mouse and
// joystick the program polls, keeps them in one device table (mice first, then keyboards,
// then joysticks), opens and closes joysticks as they come and go, and updates them all
// once per frame. Devices expose fixed arrays of named controls; everything that reads
// input (actions, cameras, the interface) reads those control records.
//
// The same unit keeps the default-binding registry: one record per binding declared by
// the devices file, read by the key-map screen and the player data.

#include "core/ka_base.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

class Device;
class DeviceJoystick;
class DeviceKeyboard;
class DeviceMouse;
struct InputActionLabel;

using DeviceGuid = std::array<uint8_t, 16>;

enum DeviceKind : uint32_t { kDeviceKeyboard = 0, kDeviceMouse = 1, kDeviceJoystick = 2 };
enum JoystickSubtype : uint32_t { kJoystickGeneric = 0, kJoystickPad = 1, kJoystickWheel = 2 };

enum ControlKind : uint32_t {
    kControlDigital = 0, // button, key, hat direction
    kControlAnalog = 1,  // half axis
    kControlSpecial = 2, // the keyboard's control 510
    kControlOutput = 4,  // force-feedback output
};

// One button, key, hat direction, half axis or output of a device.
struct DeviceControl {
    // State byte: bits 0-1 class, bits 2-3 sub-class, then the four state bits.
    static constexpr uint8_t kClassButton = 0;
    static constexpr uint8_t kClassHalfAxis = 1;
    static constexpr uint8_t kClassHat = 2;
    static constexpr uint8_t kClassMask = 0x03;
    static constexpr uint8_t kPositiveHalf = 0x04; // half axis: the positive half
    static constexpr uint8_t kDown = 0x10;
    static constexpr uint8_t kDownBefore = 0x20;
    static constexpr uint8_t kChanged = 0x40;
    static constexpr uint8_t kPressed = 0x80;
    static constexpr uint8_t kEdgeReleased = 0x01; // edge byte

    uint32_t kind = kControlDigital;
    uint32_t source = 0; // button, axis, hat or output number in the platform device
    uint8_t state = 0;
    uint8_t edge = 0;
    char name[32] = "Unamed";
    float value = 0.0f; // analog value, 0 to 1
    float a = 0.0f;     // digital: ramp-up rate per second; analog: release threshold
    float b = 0.0f;     // digital: ramp-down rate per second; analog: press threshold
    Device* owner = nullptr;
    uint32_t user = 0;

    bool IsDown() const { return (state & kDown) != 0; }
    bool WasPressed() const { return (state & kPressed) != 0; }
    bool WasReleased() const { return (edge & kEdgeReleased) != 0; }
    uint8_t Class() const { return state & kClassMask; }
    uint8_t SubClass() const { return uint8_t((state >> 2) & 0x03); }
    void SetDown(bool down) { state = down ? uint8_t(state | kDown) : uint8_t(state & ~kDown); }
    void SetName(const char* text);
};

// The generic joystick GUID (DirectInput's GUID_Joystick), the default of every device.
extern const DeviceGuid kGenericJoystickGuid;

class Device {
public:
    static constexpr uint8_t kFlagOpened = 0x01;
    static constexpr uint8_t kFlagDisabled = 0x02;

    Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    virtual ~Device();

    virtual int32_t FindScancodeForChar(int32_t character) const;
    virtual void Enable() { flags = uint8_t(flags & ~kFlagDisabled); }
    virtual void Disable() { flags = uint8_t(flags | kFlagDisabled); }
    virtual bool Acquire() = 0;
    // Reads the platform state into the controls.
    virtual bool Poll() = 0;
    virtual DeviceGuid GetGuid() const { return kGenericJoystickGuid; }
    // The control's name for the player; copies at most size - 1 characters, terminated.
    virtual void GetControlDisplayName(const DeviceControl& control, char* buffer, size_t size) const;

    int32_t FindControlIndex(const char* name) const;
    DeviceControl* FindControl(const char* name) const;
    float GetControlValue(const char* name) const;
    bool IsControlDown(const char* name) const;
    int32_t FindControlOfKind(uint32_t controlKind, int32_t n) const;
    DeviceControl* AllocateControls(uint32_t count);
    void FreeControls();
    void ResetControls();
    void SetTypeName(const char* name);
    // Ramps, thresholds and edges of one frame; false (nothing done) while disabled.
    bool Update(float dt);

    bool IsOpened() const { return (flags & kFlagOpened) != 0; }
    bool IsDisabled() const { return (flags & kFlagDisabled) != 0; }
    DeviceControl& Control(uint32_t i) const { return controls[i]; }
    bool Owns(const DeviceControl* control) const
    {
        return controls && control >= controls && control < controls + controlCount;
    }

    char typeName[33] = "Unamed";
    uint8_t flags = 0;
    DeviceControl* controls = nullptr;
    DeviceControl* special = nullptr;
    uint32_t controlCount = 0;
    uint32_t analogCount = 0;
    uint32_t digitalCount = 0;
    int32_t outputCount = 0;
    int32_t downCount = 0;
    int32_t firstDown = -1;
    int32_t firstPressed = -1;
    uint32_t kind = kDeviceKeyboard;
    uint32_t subtype = kJoystickGeneric;
};

// One binding declared by the devices file.
struct BindingRecord {
    char actionName[32];
    char controlName[32];
    char deviceName[32];
    uint8_t deviceIndex;
    uint8_t reserved0;
    uint8_t reserved1;
    uint8_t number;      // the declaration's numeric argument
    uint8_t letterIndex; // the declaration's letter minus 'A'
    const InputActionLabel* label; // the action's row of the action table, null when none
};

class kaDev : public kaBase {
public:
    static constexpr int32_t kMaxBindingRecords = 256;

    kaDev();
    ~kaDev() override;

    // 0 on success, 1 when no input device of any kind exists.
    int32_t Init() override;
    void Shutdown() override;

    void Update(float dt);
    void DisableAll();

    Device* FindDevice(uint32_t deviceKind, int32_t n) const;
    Device* FindDeviceBySubtype(uint32_t deviceKind, uint32_t subtype, int32_t n) const;
    // Table index of the n-th device whose type name equals exactly; -1 when none.
    int32_t FindDeviceByName(const char* typeName, int32_t n) const;
    Device* FindDeviceByGuid(const DeviceGuid& guid) const;
    Device* GetDevice(int32_t tableIndex) const;
    DeviceJoystick* GetJoystick(uint32_t slot) const;
    DeviceJoystick* FindJoystickByInstance(uint32_t instanceId) const;
    // Hot-plug: null when the id is already open, no slot is free or opening fails.
    DeviceJoystick* OpenJoystick(uint32_t instanceId);
    void CloseJoystick(Device* device);
    void PushConnection(uint32_t instanceId, bool connected);
    bool PopConnection(uint32_t& instanceId, bool& connected);

    uint32_t DeviceCount() const { return deviceCount; }
    int32_t TotalDevices() const { return totalDevices; }

    // Default-binding registry.
    static void RegisterBinding(const char* controlName, const char* deviceName, uint8_t deviceIndex, uint8_t reserved0,
                                uint8_t reserved1, uint8_t number, uint8_t letterIndex, const char* actionName);
    // The first record of that action (ignoring case); the first record when none has it.
    static const BindingRecord* FindBinding(const char* actionName);
    static bool ContainsBinding(const char* actionName);
    static int32_t BindingCount();
    static const BindingRecord* GetBinding(int32_t i);
    static void ClearBindings();

    // Limits set by the system file before start-up.
    uint32_t NbMaxKeyboards = 1;
    uint32_t NbMaxMice = 1;
    uint32_t NbMaxJoysticks = 1;
    uint32_t bindingTotal = 0; // bindings of all players, as the system file sizes them

private:
    void FreeAll();

    uint32_t configuredKeyboards = 0;
    uint32_t configuredMice = 0;
    uint32_t configuredJoysticks = 0;
    uint32_t deviceCount = 0;
    Device** table = nullptr;
    DeviceMouse* mice = nullptr;
    DeviceKeyboard* keyboards = nullptr;
    DeviceJoystick* joysticks = nullptr;
    int32_t totalDevices = 0;

    struct Connection {
        uint32_t instanceId;
        bool connected;
    };
    std::deque<Connection> connections;
};

extern kaDev gKaDev;
