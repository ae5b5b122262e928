#pragma once
// The profile's key map: the player's bindings as the player data keeps them, one record
// per bound control, naming the action, the control and the device by its identifier, so
// that a key map outlives the devices it was made with. Applying it rebinds the live
// actions of a player to the devices connected now; a record whose device is absent binds
// nothing until the device is back.
//
// The player data keeps one key map for the current profile. While no saved key map was
// restored it holds the bindings of the devices file (the default-binding registry).

#include "input/ka_dev.h"

#include <cstdint>

class Mutex;
struct PlayerInputConfig;

struct SavedKeyBinding {
    char actionName[32] = {};
    char controlName[32] = {}; // empty: the action is unbound
    DeviceGuid deviceId = {};
    uint8_t deviceKind = 0;
    uint8_t deviceSubkind = 0;
    uint8_t deviceOrdinal = 0; // among the connected devices of that kind and subkind
    bool inverted = false;
    bool reserved = false;

    // The same control name (ignoring case) on a device of the same kind, subkind,
    // identifier and ordinal.
    bool Matches(const DeviceControl& control) const;
    // Takes the control and its device, or, with no control, keeps only the action name.
    void Assign(const DeviceControl* control, bool inverted, bool reserved);
};

class SavedKeyMap {
public:
    static constexpr int32_t kCapacity = 256;

    void Clear();
    // One record per binding of the devices file, resolved on the devices connected now.
    void RebuildFromDevices();
    // Appends the record of one devices-file binding; nothing when the map is full or the
    // binding names no action.
    void AddFromAction(const BindingRecord& record);
    // For every named action of the player, in order: its bindings are replaced by the
    // records of its name that resolve on the connected devices.
    void ApplyToDevices(PlayerInputConfig& config) const;
    // The connected device with the record's identifier, then its control of that name;
    // null when either is missing.
    DeviceControl* ResolveControl(const SavedKeyBinding& binding) const;

    int32_t Count() const { return count; }
    const SavedKeyBinding& Get(int32_t i) const { return bindings[i]; }
    SavedKeyBinding& Get(int32_t i) { return bindings[i]; }

private:
    SavedKeyBinding bindings[kCapacity];
    int32_t count = 0;
};

// The index of the device among the connected devices of the same kind and subkind.
uint8_t DeviceOrdinal(const Device& device);

// The current profile's key map and the player-data lock that guards it.
SavedKeyMap& GetPlayerKeyMap();
Mutex& PlayerDataLock();

// Re-applies the profile's key map to player 0 (a key map with no record is first rebuilt
// from the devices file), then the chosen input templates. The input service asks for it
// whenever joysticks or template choices changed.
void ReapplyPlayerKeyMap();
