/*
 * Owns the input devices and turns their control values into down, pressed and released states on
 * each update. Init builds one table of slots in the fixed order mice, keyboards, joysticks; a
 * null entry is a slot without an open device, and the loops over the table allow for it.
 * OpenJoystick and CloseJoystick later fill and empty joystick slots without moving the objects
 * behind them, while connection events wait in a queue until they are popped. The default-binding
 * registry is separate, static and of fixed size, and it outlives Init and Shutdown.
 */
#include "input/ka_dev.h"

#include "core/logger.h"
#include "input/devices/input_backend.h"
#include "input/devices/joystick.h"
#include "input/devices/keyboard.h"
#include "input/devices/mouse.h"
#include "input/input_config.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

kaDev gKaDev;

const DeviceGuid kGenericJoystickGuid = {0xF3, 0x02, 0x6D, 0xA3, 0xF3, 0xC9, 0xCF, 0x11,
                                         0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00};

namespace {

BindingRecord gKaDevBindings[kaDev::kMaxBindingRecords];
int32_t gKaDevBindingCount = 0;

void KaDevCopyName(char (&out)[32], const char* text)
{
    // Zeroing the field and copying at most 31 characters guarantees a terminator, which strncpy
    // does not add when the text fills its limit.
    std::memset(out, 0, sizeof out);
    if (text)
        std::strncpy(out, text, sizeof out - 1);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Controls and devices

void DeviceControl::SetName(const char* text)
{
    std::snprintf(name, sizeof name, "%s", text ? text : "");
}

Device::Device() = default;

Device::~Device()
{
    FreeControls();
}

int32_t Device::FindScancodeForChar(int32_t) const
{
    return -1;
}

void Device::GetControlDisplayName(const DeviceControl& control, char* buffer, size_t size) const
{
    if (size == 0)
        return;
    std::snprintf(buffer, size, "%s", control.name);
}

int32_t Device::FindControlIndex(const char* name) const
{
    if (!controls || !name)
        return -1;
    for (uint32_t i = 0; i < controlCount; ++i)
        if (std::strcmp(controls[i].name, name) == 0)
            return int32_t(i);
    return -1;
}

DeviceControl* Device::FindControl(const char* name) const
{
    const int32_t index = FindControlIndex(name);
    // The pointer leads into the control array and is valid only until the controls are freed or
    // allocated again.
    return index >= 0 ? &controls[index] : nullptr;
}

float Device::GetControlValue(const char* name) const
{
    const DeviceControl* control = FindControl(name);
    return control ? control->value : 0.0f;
}

bool Device::IsControlDown(const char* name) const
{
    const DeviceControl* control = FindControl(name);
    return control && control->IsDown();
}

int32_t Device::FindControlOfKind(uint32_t controlKind, int32_t n) const
{
    int32_t seen = 0;
    // seen++ runs only for controls of the wanted kind, so n counts matches from 0: with kinds 1,
    // 2, 1, asking for kind 1 and n = 1 gives index 2.
    for (uint32_t i = 0; i < controlCount && controls; ++i)
        if (controls[i].kind == controlKind && seen++ == n)
            return int32_t(i);
    return -1;
}

DeviceControl* Device::AllocateControls(uint32_t count)
{
    // Freeing first prevents a leak on a second allocation. It also zeroes the digital and analog
    // counts, so the caller has to set them afterwards, or Update polls nothing.
    FreeControls();
    controls = new DeviceControl[count];
    controlCount = count;
    for (uint32_t i = 0; i < count; ++i)
        controls[i].owner = this;
    return controls;
}

void Device::FreeControls()
{
    // Any pointer to one of these controls, such as the one in an InputBinding, dangles after
    // this.
    delete[] controls;
    controls = nullptr;
    special = nullptr;
    controlCount = analogCount = digitalCount = 0;
    outputCount = 0;
    downCount = 0;
    firstDown = firstPressed = -1;
}

void Device::ResetControls()
{
    for (uint32_t i = 0; i < controlCount; ++i) {
        controls[i].edge = uint8_t(controls[i].edge & ~DeviceControl::kEdgeReleased);
        controls[i].state &= 0x0F;
        controls[i].value = 0.0f;
    }
}

void Device::SetTypeName(const char* name)
{
    // A name longer than the field is not stored.
    if (name && std::strlen(name) < sizeof typeName)
        std::snprintf(typeName, sizeof typeName, "%s", name);
}

bool Device::Update(float dt)
{
    // A disabled device returns before the edge pass, so its flags and counters stay as they were.
    if (IsDisabled() || !controls)
        return false;
    // The array holds the digital controls first, then the analog ones, then any that are not
    // polled. Capping both limits keeps the loops inside it: 10 digital and 4 analog with only 12
    // controls polls 0 to 9 as digital and 10 to 11 as analog.
    const uint32_t digital = std::min(digitalCount, controlCount);
    const uint32_t polled = std::min(digitalCount + analogCount, controlCount);
    for (uint32_t i = 0; i < digital; ++i) {
        DeviceControl& c = controls[i];
        // For a digital control, a and b are the rise and fall per second. With a = 4 and dt =
        // 0.1, a held control goes from 0.2 to 0.6, and it stops at 1.
        c.value = c.IsDown() ? std::min(1.0f, c.value + dt * c.a) : std::max(0.0f, c.value - dt * c.b);
    }
    for (uint32_t i = digital; i < polled; ++i) {
        DeviceControl& c = controls[i];
        // For an analog control, a and b are the lower and upper thresholds. Between them the down
        // state is left alone, so a value wavering around one threshold does not toggle it: with
        // 0.3 and 0.5, a reading of 0.4 changes nothing.
        if (c.value > c.b)
            c.SetDown(true);
        else if (c.value < c.a)
            c.SetDown(false);
    }
    // This pass has to follow the loop above, which settles the down state of the analog controls.
    // The counters are rebuilt from scratch each time.
    downCount = 0;
    firstDown = -1;
    firstPressed = -1;
    for (uint32_t i = 0; i < polled; ++i) {
        DeviceControl& c = controls[i];
        const bool now = c.IsDown();
        // This bit still holds the state of the previous update; it is rewritten below for the
        // next one.
        const bool before = (c.state & DeviceControl::kDownBefore) != 0;
        uint8_t state = uint8_t(c.state & ~(DeviceControl::kDownBefore | DeviceControl::kChanged | DeviceControl::kPressed));
        if (now)
            state |= DeviceControl::kDownBefore;
        if (now != before)
            state |= DeviceControl::kChanged;
        if (now && !before)
            state |= DeviceControl::kPressed;
        c.state = state;
        // The release flag lasts for one update: it is set on the step from down to up and cleared
        // by the next pass.
        c.edge = before && !now ? uint8_t(c.edge | DeviceControl::kEdgeReleased)
                                : uint8_t(c.edge & ~DeviceControl::kEdgeReleased);
        if (now) {
            ++downCount;
            if (firstDown < 0)
                firstDown = int32_t(i);
        }
        if ((state & DeviceControl::kPressed) && firstPressed < 0)
            firstPressed = int32_t(i);
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// The device manager

kaDev::kaDev() : kaBase(kModuleDev) {}

kaDev::~kaDev()
{
    FreeAll();
}

void kaDev::FreeAll()
{
    // The devices belong to the three arrays; the table only points into them, so deleting it
    // frees no device.
    delete[] mice;
    delete[] keyboards;
    delete[] joysticks; // closes the platform joysticks
    delete[] table;
    mice = nullptr;
    keyboards = nullptr;
    joysticks = nullptr;
    table = nullptr;
    deviceCount = 0;
    totalDevices = 0;
}

int32_t kaDev::Init()
{
    FreeAll();
    connections.clear();
    deviceCount = NbMaxJoysticks + NbMaxMice + NbMaxKeyboards;
    table = new Device*[deviceCount]{};
    // The counts are copied because the slot offsets depend on them: changing an NbMax value later
    // must not shift the positions in a table already built.
    configuredKeyboards = NbMaxKeyboards;
    configuredMice = NbMaxMice;
    configuredJoysticks = NbMaxJoysticks;

    InputBackend& backend = GetInputBackend();
    // On this path the table exists with null entries only and there are no device arrays, so
    // lookups find nothing.
    if (!backend.HasMouse() && !backend.HasKeyboard() && !backend.HasJoystickOrGamepad())
        return 1;

    mice = new DeviceMouse[configuredMice];
    // A device that fails to open leaves its slot null. With 1 mouse, 1 keyboard and 2 joysticks,
    // the mouse is slot 0, the keyboard 1 and the joysticks 2 and 3.
    for (uint32_t i = 0; i < configuredMice; ++i)
        table[i] = mice[i].Open() ? &mice[i] : nullptr;
    keyboards = new DeviceKeyboard[configuredKeyboards];
    for (uint32_t i = 0; i < configuredKeyboards; ++i)
        table[configuredMice + i] = keyboards[i].Open() ? &keyboards[i] : nullptr;
    // An object is made for every configured slot, connected or not; the spare ones wait for
    // OpenJoystick.
    joysticks = new DeviceJoystick[configuredJoysticks];
    const std::vector<uint32_t> connected = backend.ConnectedJoysticks();
    const size_t opened = std::min<size_t>(connected.size(), configuredJoysticks);
    for (size_t i = 0; i < opened; ++i) {
        DeviceJoystick& joystick = joysticks[i];
        const bool ok = joystick.Open(connected[i]);
        if (!ok)
            joystick.Close();
        table[configuredMice + configuredKeyboards + i] = ok ? &joystick : nullptr;
    }
    totalDevices = int32_t(configuredMice + configuredKeyboards + configuredJoysticks);
    SetInitialised(true);
    return 0;
}

void kaDev::Shutdown()
{
    // The devices are disabled while they still exist, since FreeAll deletes them.
    for (uint32_t i = 0; i < deviceCount && table; ++i)
        if (table[i])
            table[i]->Disable();
    FreeAll();
    connections.clear();
    SetInitialised(false);
}

void kaDev::Update(float dt)
{
    for (uint32_t i = 0; i < deviceCount && table; ++i)
        if (table[i])
            table[i]->Update(dt);
}

void kaDev::DisableAll()
{
    for (uint32_t i = 0; i < deviceCount && table; ++i)
        if (table[i])
            table[i]->Disable();
}

Device* kaDev::FindDevice(uint32_t deviceKind, int32_t n) const
{
    int32_t seen = 0;
    for (uint32_t i = 0; i < deviceCount && table; ++i)
        if (table[i] && table[i]->kind == deviceKind && seen++ == n)
            return table[i];
    return nullptr;
}

Device* kaDev::FindDeviceBySubtype(uint32_t deviceKind, uint32_t subtype, int32_t n) const
{
    int32_t seen = 0;
    for (uint32_t i = 0; i < deviceCount && table; ++i)
        if (table[i] && table[i]->kind == deviceKind && table[i]->subtype == subtype && seen++ == n)
            return table[i];
    return nullptr;
}

int32_t kaDev::FindDeviceByName(const char* typeName, int32_t n) const
{
    int32_t seen = 0;
    for (uint32_t i = 0; i < deviceCount && table && typeName; ++i)
        if (table[i] && std::strcmp(table[i]->typeName, typeName) == 0 && seen++ == n)
            return int32_t(i);
    return -1;
}

Device* kaDev::FindDeviceByGuid(const DeviceGuid& guid) const
{
    for (uint32_t i = 0; i < deviceCount && table; ++i) {
        // An empty slot compares as the generic joystick GUID, and a match there returns the
        // slot's null.
        const DeviceGuid slotGuid = table[i] ? table[i]->GetGuid() : kGenericJoystickGuid;
        if (slotGuid == guid)
            return table[i];
    }
    return nullptr;
}

Device* kaDev::GetDevice(int32_t tableIndex) const
{
    if (!table || tableIndex < 0 || uint32_t(tableIndex) >= deviceCount)
        return nullptr;
    return table[tableIndex];
}

DeviceJoystick* kaDev::GetJoystick(uint32_t slot) const
{
    if (!table || !joysticks || slot >= configuredJoysticks)
        return nullptr;
    Device* device = table[configuredMice + configuredKeyboards + slot];
    // The object exists even when its slot is closed, so the table entry decides whether the
    // joystick is handed out.
    return device == &joysticks[slot] ? &joysticks[slot] : nullptr;
}

DeviceJoystick* kaDev::FindJoystickByInstance(uint32_t instanceId) const
{
    for (uint32_t slot = 0; slot < configuredJoysticks; ++slot) {
        DeviceJoystick* joystick = GetJoystick(slot);
        if (joystick && joystick->IsOpened() && joystick->instanceId == instanceId)
            return joystick;
    }
    return nullptr;
}

DeviceJoystick* kaDev::OpenJoystick(uint32_t instanceId)
{
    // An instance that is already open gives null as well, so a repeated connection event does not
    // take a second slot.
    if (!table || !joysticks || FindJoystickByInstance(instanceId))
        return nullptr;
    for (uint32_t slot = 0; slot < configuredJoysticks; ++slot) {
        // A reference to the table entry, so that the assignment after a successful open fills the
        // slot.
        Device*& entry = table[configuredMice + configuredKeyboards + slot];
        if (entry)
            continue;
        DeviceJoystick& joystick = joysticks[slot];
        if (!joystick.Open(instanceId)) {
            // Closing after the failure leaves the object ready for another attempt. The entry is
            // still null, and no other slot is tried.
            joystick.Close();
            return nullptr;
        }
        entry = &joystick;
        return &joystick;
    }
    const std::string name = GetInputBackend().JoystickNameForId(instanceId);
    LOG_WARN("No free joystick slot for '%s' (NbMaxJoysticks = %u)\n", name.c_str(), configuredJoysticks);
    return nullptr;
}

void kaDev::CloseJoystick(Device* device)
{
    if (!device || !joysticks || !table)
        return;
    for (uint32_t slot = 0; slot < configuredJoysticks; ++slot) {
        // The device is recognised by its address, so a mouse or keyboard passed in changes
        // nothing.
        if (device != &joysticks[slot])
            continue;
        // Only the entry is emptied; the object stays in its array and can be opened again for
        // another joystick.
        table[configuredMice + configuredKeyboards + slot] = nullptr;
        joysticks[slot].Close();
        return;
    }
}

void kaDev::PushConnection(uint32_t instanceId, bool connected)
{
    connections.push_back({instanceId, connected});
}

bool kaDev::PopConnection(uint32_t& instanceId, bool& connected)
{
    // When the queue is empty the two outputs are left untouched. Otherwise events come out in
    // order of arrival, so a disconnect followed by a reconnect is seen that way round.
    if (connections.empty())
        return false;
    instanceId = connections.front().instanceId;
    connected = connections.front().connected;
    connections.pop_front();
    return true;
}

// ---------------------------------------------------------------------------------------
// Default-binding registry

void kaDev::RegisterBinding(const char* controlName, const char* deviceName, uint8_t deviceIndex, uint8_t reserved0,
                            uint8_t reserved1, uint8_t number, uint8_t letterIndex, const char* actionName)
{
    // Once the registry is full, further records are dropped without a message.
    if (gKaDevBindingCount >= kMaxBindingRecords)
        return;
    BindingRecord& r = gKaDevBindings[gKaDevBindingCount++];
    KaDevCopyName(r.actionName, actionName);
    KaDevCopyName(r.controlName, controlName);
    KaDevCopyName(r.deviceName, deviceName);
    r.deviceIndex = deviceIndex;
    r.reserved0 = reserved0;
    r.reserved1 = reserved1;
    r.number = number;
    r.letterIndex = letterIndex;
    // The lookup uses the stored copy, cut to 31 characters, and is case-sensitive. A name outside
    // the built-in table gets a null label, so readers have to test for it.
    const int32_t action = FindInputActionIndex(r.actionName);
    r.label = action >= 0 ? &kInputActionTable[action] : nullptr;
}

const BindingRecord* kaDev::FindBinding(const char* actionName)
{
    for (int32_t i = 0; i < gKaDevBindingCount && actionName; ++i)
        if (strncasecmp(gKaDevBindings[i].actionName, actionName, 32) == 0)
            return &gKaDevBindings[i];
    // An unknown or null name gives the first record instead of null, so a caller that needs to
    // know whether the action is registered has to ask ContainsBinding.
    return &gKaDevBindings[0];
}

bool kaDev::ContainsBinding(const char* actionName)
{
    for (int32_t i = 0; i < gKaDevBindingCount && actionName; ++i)
        if (strncasecmp(gKaDevBindings[i].actionName, actionName, 32) == 0)
            return true;
    return false;
}

int32_t kaDev::BindingCount()
{
    return gKaDevBindingCount;
}

const BindingRecord* kaDev::GetBinding(int32_t i)
{
    return i >= 0 && i < gKaDevBindingCount ? &gKaDevBindings[i] : nullptr;
}

void kaDev::ClearBindings()
{
    gKaDevBindingCount = 0;
    // The records are wiped along with the count because FindBinding returns the first one even
    // when the registry is empty.
    std::memset(gKaDevBindings, 0, sizeof gKaDevBindings);
}
