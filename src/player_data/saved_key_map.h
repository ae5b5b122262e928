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
class kaStore;
struct PlayerInputConfig;

struct SavedKeyBinding {
    char actionName[32] = {};
    char controlName[32] = {}; // empty: the action is unbound
    char displayName[260] = {}; // the control's name for the player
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
    // The control's text for the player: the database's text of a stick or hat direction,
    // else the device's own name of the control. Nothing when the control does not resolve.
    void RefreshDisplayName();
};

// Where the key map finds the database's texts (string table 0); unset: the database service.
using KeyMapTextSource = const char* (*)(uint64_t textId);
void SetKeyMapTextSource(KeyMapTextSource source);

class SavedKeyMap {
public:
    static constexpr int32_t kCapacity = 256;
    static constexpr uint32_t kMagic = 0x4B4D4150u; // "KMAP"
    static constexpr int32_t kKindCount = 6;

    void Clear();
    // The "KMAP" block of the common player data. A block with another magic leaves the map
    // as it is; otherwise the first 256 bindings are kept, those of actions the devices file
    // no longer declares are dropped and the declared actions missing from it are added.
    void Read(kaStore& store);
    void Write(kaStore& store) const;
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
    // Bindings of declared actions per action category 1 to 6 (index 0 to 5).
    int32_t KindCount(int32_t kind) const { return kindCounts[kind]; }
    const SavedKeyBinding& Get(int32_t i) const { return bindings[i]; }
    SavedKeyBinding& Get(int32_t i) { return bindings[i]; }

private:
    void RecountKinds();

    SavedKeyBinding bindings[kCapacity];
    int32_t count = 0;
    int32_t kindCounts[kKindCount] = {};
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
