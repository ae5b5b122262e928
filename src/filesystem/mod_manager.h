#pragma once
// Mod packs: folders below "ruvane_data/mods" whose "CarPack.map" indexes the files packed in
// their "CarPack.big" (with the packed paths in "files.txt"), and an optional
// "contentdesc.xml" (see mod_installer.h). The manager finds the packs, puts the built-in
// packs first, applies the on/off state of "mods.ini", checks each pack's files and refuses
// packs whose files collide. The mount pass then mounts the packs that survive into the
// file service's map slots 2 to 127; a mounted pack's file replaces the retail file of the
// same relative path.
//
// Symbolic links are never followed: not in the place of the mods folder, nor of a pack's
// folder, nor of a file inside a pack.

#include "filesystem/mod_installer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ModRecord {
    static constexpr uint8_t kEnabled = 1u << 0;
    static constexpr uint8_t kConflicting = 1u << 1;
    static constexpr uint8_t kMounted = 1u << 2;
    static constexpr uint8_t kIncomplete = 1u << 3;
    static constexpr uint8_t kBuiltIn = 1u << 4;
    static constexpr uint8_t kDescriptorOnly = 1u << 5;

    std::string name;        // folder name; the key of "mods.ini" sections and lookups
    std::string folderPath;  // the mods folder joined with the name, or the built-in folder
    std::string displayName; // the name as UTF-8 text, used in log lines
    std::string title;
    std::vector<ContentDescription> descriptions;
    uint32_t entries = 0;
    int32_t mapSlot = -1;
    uint8_t flags = 0;
    std::string checkReason;
    std::string reason;

    bool Has(uint8_t flag) const { return (flags & flag) != 0; }
    void Set(uint8_t flag, bool on) { flags = on ? uint8_t(flags | flag) : uint8_t(flags & ~flag); }

    // Sets descriptorOnly or incomplete from the files present in the folder.
    void CheckFiles();
    // The name hashes of the records of "CarPack.map"; false when the map cannot be read or
    // is larger than ModManager::kMaxMapBytes (then tooLarge is set).
    bool ReadMapHashes(std::vector<uint32_t>& hashes, bool* tooLarge = nullptr) const;
    // The lines of "files.txt", at most maxLines of them; false when it cannot be opened or
    // is larger than ModManager::kMaxFileListBytes.
    bool ReadFileList(std::vector<std::string>& paths, size_t maxLines) const;
};

struct BuiltInPack {
    const char* name;
    const char* folder; // below the data root
};

class ModManager {
public:
    static constexpr uint32_t kDirty = 1u << 0;
    static constexpr const char* kModsFolder = "ruvane_data/mods";
    static constexpr const char* kStateFile = "mods.ini";
    static constexpr const char* kMapFile = "CarPack.map";
    static constexpr const char* kBigFile = "CarPack.big";
    static constexpr const char* kFileList = "files.txt";
    // A pack's map is read whole at every start: 64 MiB hold about 2.8 million records.
    static constexpr uint64_t kMaxMapBytes = 64ull << 20;
    // "files.txt" only names the files of a collision in the log.
    static constexpr uint64_t kMaxFileListBytes = 4ull << 20;

    ModManager() = default;
    ModManager(const ModManager&) = delete;
    ModManager& operator=(const ModManager&) = delete;

    // The folder that "ruvane_data/..." is relative to; empty (the default): the working folder.
    void SetDataRoot(const std::string& root) { dataRoot_ = root; }
    // Writes "mods.ini"; unset: the file service's write (a plain write without the service).
    std::function<bool(const char* path, const void* data, uint32_t size)>& WriteFileHook() { return writeFile_; }

    void Scan();
    void AddBuiltInPacks();
    void LoadState();
    bool SaveState();
    void ResolveCollisions();
    void SetEnabled(const char* name, bool on);
    ModRecord* FindByName(const char* name);
    bool IsEnabled(const char* name);

    std::vector<ModRecord>& Packs() { return packs_; }
    const std::vector<ModRecord>& Packs() const { return packs_; }
    bool IsDirty() const { return (dirty_ & kDirty) != 0; }
    void ClearDirty() { dirty_ = 0; }

    std::string ModsFolder() const;
    std::string StatePath() const;
    static const std::vector<BuiltInPack>& BuiltInPacks();

private:
    std::string DataPath(const char* relative) const;

    std::vector<ModRecord> packs_;
    uint32_t dirty_ = 0;
    std::string dataRoot_;
    std::function<bool(const char* path, const void* data, uint32_t size)> writeFile_;
};

// The one manager of the program.
ModManager& GetModManager();

// The pack's name for a two-letter language code: its description in that language, else its
// "us" one, else its title, else its folder name.
std::string GetPackDisplayName(const ModRecord& pack, const char* languageCode);

// What the mount pass needs of the file service.
struct ModMountServices {
    // Unmounts map slots 2 to 127.
    std::function<void()> unmountPackSlots;
    // Mounts a map with its archive on the first free slot from firstSlot below slotCount;
    // answers the slot (or -1) and the map's record count.
    std::function<int32_t(const char* stripPrefix, const char* bigPath, const char* mapPath, int32_t slotCount,
                          int32_t firstSlot, uint32_t* entries)>
        mountMap;
    // The resource path of the configuration, the strip prefix of every pack map.
    std::string resourcePath = "EURO/BNK/";
    // Whether a career is loaded (the news of content descriptors need one).
    std::function<bool()> careerLoaded;
};

// The mount pass of the file service (its caller holds the file service's mutex): rescans
// the packs, installs their content descriptors and mounts the packs that may be used.
void RunModMountPass(ModManager& manager, CXmlInstaller& installer, const ModMountServices& services);
