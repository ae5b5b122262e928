#include "player_data/saved_key_map.h"

#include "core/logger.h"
#include "core/mutex.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "input/input_templates.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

void KeyMapCopyName(char (&destination)[32], const char* text)
{
    std::snprintf(destination, sizeof destination, "%s", text ? text : "");
}

bool KeyMapSameName(const char* a, const char* b)
{
    return strncasecmp(a, b, 32) == 0;
}

} // namespace

bool SavedKeyBinding::Matches(const DeviceControl& control) const
{
    const Device* device = control.owner;
    return device && KeyMapSameName(control.name, controlName) && device->kind == deviceKind &&
           device->subtype == deviceSubkind && device->GetGuid() == deviceId && DeviceOrdinal(*device) == deviceOrdinal;
}

void SavedKeyBinding::Assign(const DeviceControl* control, bool invertedFlag, bool reservedFlag)
{
    inverted = invertedFlag;
    reserved = reservedFlag;
    if (!control) {
        controlName[0] = '\0';
        deviceId = DeviceGuid{};
        deviceKind = deviceSubkind = deviceOrdinal = 0;
        return;
    }
    KeyMapCopyName(controlName, control->name);
    if (const Device* device = control->owner) {
        deviceKind = uint8_t(device->kind);
        deviceSubkind = uint8_t(device->subtype);
        deviceOrdinal = DeviceOrdinal(*device);
        deviceId = device->GetGuid();
    }
}

void SavedKeyMap::Clear()
{
    for (SavedKeyBinding& b : bindings)
        b = SavedKeyBinding{};
    count = 0;
}

void SavedKeyMap::RebuildFromDevices()
{
    Clear();
    for (int32_t i = 0; i < kaDev::BindingCount(); ++i)
        if (const BindingRecord* record = kaDev::GetBinding(i))
            AddFromAction(*record);
}

void SavedKeyMap::AddFromAction(const BindingRecord& record)
{
    if (count >= kCapacity || record.actionName[0] == '\0')
        return;
    SavedKeyBinding& b = bindings[count++];
    b = SavedKeyBinding{};
    KeyMapCopyName(b.actionName, record.actionName);
    // The control is found by its name, as the devices file bound it: the keyboard's key
    // names are physical positions, which a lookup by the character would move on another
    // layout.
    Device* device = gKaDev.GetDevice(gKaDev.FindDeviceByName(record.deviceName, record.deviceIndex));
    if (const DeviceControl* control = device ? device->FindControl(record.controlName) : nullptr)
        b.Assign(control, record.reserved0 != 0, record.reserved1 != 0);
}

DeviceControl* SavedKeyMap::ResolveControl(const SavedKeyBinding& binding) const
{
    if (binding.controlName[0] == '\0')
        return nullptr;
    Device* device = gKaDev.FindDeviceByGuid(binding.deviceId);
    return device ? device->FindControl(binding.controlName) : nullptr;
}

void SavedKeyMap::ApplyToDevices(PlayerInputConfig& config) const
{
    for (int32_t a = 0; a < config.actionCount && config.actions; ++a) {
        InputAction& action = config.actions[size_t(a)];
        if (action.name[0] == '\0' || std::strcmp(action.name, "Unamed") == 0)
            break;
        action.ClearBindings();
        for (int32_t i = 0; i < count; ++i) {
            const SavedKeyBinding& b = bindings[i];
            if (!KeyMapSameName(b.actionName, action.name))
                continue;
            if (DeviceControl* control = ResolveControl(b))
                action.AddBinding(b.inverted, int16_t(b.reserved ? 1 : 0), control);
        }
    }
}

uint8_t DeviceOrdinal(const Device& device)
{
    uint8_t ordinal = 0;
    for (uint32_t i = 0; i < gKaDev.DeviceCount(); ++i) {
        const Device* other = gKaDev.GetDevice(int32_t(i));
        if (other == &device)
            return ordinal;
        if (other && other->kind == device.kind && other->subtype == device.subtype)
            ++ordinal;
    }
    return 0;
}

SavedKeyMap& GetPlayerKeyMap()
{
    static SavedKeyMap keyMap;
    return keyMap;
}

Mutex& PlayerDataLock()
{
    static Mutex lock;
    return lock;
}

void ReapplyPlayerKeyMap()
{
    PlayerInputConfig* player = GetPlayerInputConfig(0);
    if (!player)
        return;
    MutexGuard guard(PlayerDataLock());
    SavedKeyMap& keyMap = GetPlayerKeyMap();
    if (keyMap.Count() == 0)
        keyMap.RebuildFromDevices();
    keyMap.ApplyToDevices(*player);
    InputTemplates::Apply(*player);
}
