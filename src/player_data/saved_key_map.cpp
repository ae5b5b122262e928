/*
 * Turns a player's bindings into records that can be stored, and turns records back into live
 * bindings. Records come from the devices file through RebuildFromDevices or from a store through
 * Read, which also fills in declared actions the save lacks. ApplyToDevices then resolves each
 * record on the connected devices, first the device and then the control by name. The key map and
 * its lock are single shared objects: ReapplyPlayerKeyMap takes the lock itself, while the methods
 * of SavedKeyMap take none and leave that to their callers.
 */
#include "player_data/saved_key_map.h"

#include "core/ka_store.h"
#include "core/logger.h"
#include "core/mutex.h"
#include "database/gs_database.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "input/input_templates.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Cuts the text to 31 characters and always terminates it; null becomes an empty name.
void KeyMapCopyName(char (&destination)[32], const char* text)
{
    std::snprintf(destination, sizeof destination, "%s", text ? text : "");
}

bool KeyMapSameName(const char* a, const char* b)
{
    return strncasecmp(a, b, 32) == 0;
}

KeyMapTextSource gKeyMapTextSource = nullptr;

// A source that is set has the last word: when it returns null the database is not asked.
const char* KeyMapText(uint64_t textId)
{
    if (gKeyMapTextSource)
        return gKeyMapTextSource(textId);
    return gpDatabase ? gpDatabase->GetString(0, textId) : nullptr;
}

// The stick and hat directions show the database's texts rather than the device's names.
struct KeyMapDirectionText {
    const char* control;
    uint64_t textId;
};
constexpr KeyMapDirectionText kKeyMapDirectionTexts[] = {
    {"STICK_0_LEFT", 57466810},     {"STICK_0_RIGHT", 58466810},    {"STICK_0_UP", 59466810},
    {"STICK_0_DOWN", 60466810},     {"STICK_0_FORWARD", 61466810},  {"STICK_0_BACKWARD", 62466810},
    {"STICK_1_LEFT", 53566810},     {"STICK_1_RIGHT", 54566810},    {"STICK_1_UP", 55566810},
    {"STICK_1_DOWN", 56566810},     {"STICK_1_FORWARD", 57566810},  {"STICK_1_BACKWARD", 58566810},
    {"POV_0_LEFT", 59566810},       {"POV_0_RIGHT", 60566810},      {"POV_0_UP", 61566810},
    {"POV_0_DOWN", 62566810},
};

// The device of a binding: the one with its identifier. Retail key maps name the keyboard
// and mouse of another input layer, whose identifiers no device here has: those resolve on
// the device of their kind and ordinal. Joysticks wait for their own device.
Device* KeyMapDeviceOf(const SavedKeyBinding& binding)
{
    if (Device* device = gKaDev.FindDeviceByGuid(binding.deviceId))
        return device;
    if (binding.deviceKind == kDeviceKeyboard || binding.deviceKind == kDeviceMouse)
        return gKaDev.FindDevice(binding.deviceKind, binding.deviceOrdinal);
    return nullptr;
}

// Reads the lowest byte first whatever the machine's byte order: 78 56 34 12 becomes 0x12345678.
// KeyMapStoreLE is the exact inverse.
uint32_t KeyMapLoadLE(const uint8_t* p, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

void KeyMapStoreLE(uint8_t* p, uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

} // namespace

// Compares the identifier strictly, without the fallback to kind and ordinal that KeyMapDeviceOf
// has for keyboards and mice. The ordinal comes last, so the device list is scanned only when all
// else agrees.
bool SavedKeyBinding::Matches(const DeviceControl& control) const
{
    const Device* device = control.owner;
    return device && KeyMapSameName(control.name, controlName) && device->kind == deviceKind &&
           device->subtype == deviceSubkind && device->GetGuid() == deviceId && DeviceOrdinal(*device) == deviceOrdinal;
}

void SavedKeyBinding::Assign(const DeviceControl* control, bool invertedFlag, bool reservedFlag)
{
    // The flags are taken even when there is no control, and the action name is left alone in
    // either case.
    inverted = invertedFlag;
    reserved = reservedFlag;
    if (!control) {
        controlName[0] = '\0';
        displayName[0] = '\0';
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
        // Has to come last, because it finds the control again through the identifier, kind,
        // ordinal and name stored above.
        RefreshDisplayName();
    }
}

// When the control does not resolve, the old text stays, so a binding of an unplugged joystick
// still shows its saved name.
void SavedKeyBinding::RefreshDisplayName()
{
    if (controlName[0] == '\0')
        return;
    const Device* device = KeyMapDeviceOf(*this);
    const DeviceControl* control = device ? device->FindControl(controlName) : nullptr;
    if (!control)
        return;
    for (const KeyMapDirectionText& direction : kKeyMapDirectionTexts) {
        if (std::strcmp(direction.control, control->name) != 0)
            continue;
        if (const char* text = KeyMapText(direction.textId)) {
            std::snprintf(displayName, sizeof displayName, "%s", text);
            return;
        }
        // A direction without a text falls through to the device's own name for it.
        break;
    }
    device->GetControlDisplayName(*control, displayName, sizeof displayName);
}

void SetKeyMapTextSource(KeyMapTextSource source)
{
    gKeyMapTextSource = source;
}

void SavedKeyMap::Clear()
{
    for (SavedKeyBinding& b : bindings)
        b = SavedKeyBinding{};
    count = 0;
    for (int32_t& kind : kindCounts)
        kind = 0;
}

void SavedKeyMap::RebuildFromDevices()
{
    Clear();
    for (int32_t i = 0; i < kaDev::BindingCount(); ++i)
        if (const BindingRecord* record = kaDev::GetBinding(i))
            AddFromAction(*record);
    RecountKinds();
}

// AddFromAction does not keep these counts, so whoever adds records calls this at the end.
// Category 3 raises kindCounts[2]; numbers outside 1 to 6 are not counted.
void SavedKeyMap::RecountKinds()
{
    for (int32_t& kind : kindCounts)
        kind = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!kaDev::ContainsBinding(bindings[i].actionName))
            continue;
        const BindingRecord* record = kaDev::FindBinding(bindings[i].actionName);
        if (record && record->number >= 1 && record->number <= kKindCount)
            ++kindCounts[record->number - 1];
    }
}

// The order and width of the fields are the save format, and Read must mirror them.
void SavedKeyMap::Write(kaStore& store) const
{
    store.push_int(kMagic);
    store.push_int(uint32_t(count));
    for (int32_t i = 0; i < count; ++i) {
        const SavedKeyBinding& b = bindings[i];
        store.push_string(b.actionName);
        store.push_string(b.controlName);
        store.push_string(b.displayName);
        store.push_byte(b.deviceKind);
        store.push_byte(b.deviceSubkind);
        store.push_byte(b.deviceOrdinal);
        // The 16 identifier bytes go out as one 4-byte and two 2-byte numbers followed by eight
        // single bytes.
        store.push_int(KeyMapLoadLE(b.deviceId.data(), 4));
        store.push_ushort(uint16_t(KeyMapLoadLE(b.deviceId.data() + 4, 2)));
        store.push_ushort(uint16_t(KeyMapLoadLE(b.deviceId.data() + 6, 2)));
        for (int j = 8; j < 16; ++j)
            store.push_byte(b.deviceId[size_t(j)]);
        store.push_byte(b.inverted ? 1 : 0);
        store.push_byte(b.reserved ? 1 : 0);
    }
}

void SavedKeyMap::Read(kaStore& store)
{
    if (store.pop_uint() != kMagic)
        return;
    // Cleared only once the magic fits. If the data then breaks off, the records read whole so far
    // remain and the missing actions are filled in below.
    Clear();
    const int32_t stored = store.pop_int();
    // The stored count is the file's: the reading ends with the data.
    for (int32_t i = 0; i < stored && !store.has_error(); ++i) {
        SavedKeyBinding b;
        store.pop_string_noalloc(b.actionName, sizeof b.actionName - 1);
        store.pop_string_noalloc(b.controlName, sizeof b.controlName - 1);
        store.pop_string_noalloc(b.displayName, sizeof b.displayName - 1);
        b.deviceKind = store.pop_byte();
        b.deviceSubkind = store.pop_byte();
        b.deviceOrdinal = store.pop_byte();
        KeyMapStoreLE(b.deviceId.data(), store.pop_uint(), 4);
        KeyMapStoreLE(b.deviceId.data() + 4, store.pop_ushort(), 2);
        KeyMapStoreLE(b.deviceId.data() + 6, store.pop_ushort(), 2);
        for (int j = 8; j < 16; ++j)
            b.deviceId[size_t(j)] = store.pop_byte();
        b.inverted = store.pop_byte() == 1;
        b.reserved = store.pop_byte() == 1;
        // Tested only after all fields are popped, so that a dropped record still moves the store
        // on to the next. The limit applies to the position in the save, not to the records kept:
        // if 10 of the first 256 are undeclared, 246 remain and the 257th is still dropped.
        if (store.has_error() || i >= kCapacity)
            continue; // beyond 256: read and dropped
        if (!kaDev::ContainsBinding(b.actionName))
            continue; // the action is no longer declared
        // Another layer's keyboard or mouse becomes the connected one of its kind and ordinal.
        if (!gKaDev.FindDeviceByGuid(b.deviceId))
            if (const Device* device = KeyMapDeviceOf(b))
                b.deviceId = device->GetGuid();
        // Follows the identifier change above, so the text comes from the device the record now
        // names.
        b.RefreshDisplayName();
        bindings[count++] = b;
    }
    // Declared actions the save does not name get their bindings of the devices file.
    const int32_t restored = count;
    for (int32_t r = 0; r < kaDev::BindingCount(); ++r) {
        const BindingRecord* record = kaDev::GetBinding(r);
        if (!record || record->actionName[0] == '\0')
            continue;
        bool saved = false;
        // Only the records from the save are searched, not those added by this loop. Otherwise an
        // action with two default bindings would get the first and then be taken as saved when the
        // second came up.
        for (int32_t i = 0; i < restored && !saved; ++i)
            saved = KeyMapSameName(bindings[i].actionName, record->actionName);
        if (!saved)
            AddFromAction(*record);
    }
    RecountKinds();
}

// The record is appended even when its device or control is missing. It then names the action with
// an empty control, which counts as unbound.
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
    // The registry's reserved0 is carried over as the inversion flag and reserved1 as the reserved
    // flag.
    if (const DeviceControl* control = device ? device->FindControl(record.controlName) : nullptr)
        b.Assign(control, record.reserved0 != 0, record.reserved1 != 0);
}

DeviceControl* SavedKeyMap::ResolveControl(const SavedKeyBinding& binding) const
{
    if (binding.controlName[0] == '\0')
        return nullptr;
    // For a keyboard or mouse whose identifier is not connected, this may be another device of the
    // same kind and ordinal.
    Device* device = KeyMapDeviceOf(binding);
    return device ? device->FindControl(binding.controlName) : nullptr;
}

void SavedKeyMap::ApplyToDevices(PlayerInputConfig& config) const
{
    for (int32_t a = 0; a < config.actionCount && config.actions; ++a) {
        InputAction& action = config.actions[size_t(a)];
        // The first unnamed action ends the list: those behind it keep their bindings, even if
        // they have names.
        if (action.name[0] == '\0' || std::strcmp(action.name, "Unamed") == 0)
            break;
        // Cleared before anything is resolved, so an action whose devices are all absent ends up
        // with no binding. Several records of one action each add theirs, in record order.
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

// Counts the devices of the same kind and subkind that come before this one: with a keyboard and
// two like joysticks, the second joystick gets 1. A device not in the list gets 0, the same as a
// first one.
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

// Created on the first call, so it can be used regardless of the order in which other globals are
// set up. The caller holds PlayerDataLock while working with the reference.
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
    // An empty map would only clear the player's actions when applied, so it is filled from the
    // devices file first.
    if (keyMap.Count() == 0)
        keyMap.RebuildFromDevices();
    keyMap.ApplyToDevices(*player);
    // Must follow ApplyToDevices, which clears the bindings of the named actions and would wipe
    // any made before it. The lock is still held here.
    InputTemplates::Apply(*player);
}
