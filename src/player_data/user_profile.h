#pragma once
// The player profiles of the installation: their names in order, the one that is active and
// the default one, kept in "ProfileList.dat" in the savegame folder beside the profiles'
// folders. A profile's key is the low 16 bits of the CRC-32 of its name; the folder of a
// profile is named after it, so every name is one plain folder name and no two profiles
// share a key (either would let one profile read and write another's saves).

#include <cstdint>
#include <string>
#include <vector>

class GSFile;

class ProfileList {
public:
    static constexpr size_t kMaxProfiles = 32;
    static constexpr size_t kMaxNameLength = 31;
    static constexpr const char* kFileName = "ProfileList.dat";

    static uint64_t KeyOf(const std::string& name);

    // Reads the list and makes its default profile active (the first when none has the
    // default key); without a savegame folder nothing.
    void Load();
    // The same from the file's bytes (source names them in the log).
    void LoadFrom(const uint8_t* data, size_t size, const char* source);
    bool Save() const;

    int32_t IndexOfKey(uint64_t key) const;
    std::string NameAt(int32_t index) const;
    std::string NameOfKey(uint64_t key) const;
    bool SetActive(uint64_t key);
    bool SetDefault(uint64_t key);
    // False when the list is full, or the name (cut to 31 characters) is not a plain folder
    // name, differs from a profile's only in letter case, or has another profile's key.
    bool Add(const std::string& name);
    // Renames the entry and its folder; the same refusals as Add for the new name.
    bool Rename(const std::string& oldName, const std::string& newName);
    // Removes the entry and its folder with what it holds.
    bool Delete(const std::string& name);
    // Savegame folder / active name; empty without both.
    std::string GetProfileFolder() const;

    size_t Count() const { return names.size(); }
    const std::vector<std::string>& Names() const { return names; }
    const std::string& ActiveName() const { return activeName; }
    int32_t ActiveIndex() const { return activeIndex; }
    uint64_t ActiveKey() const { return activeKey; }
    uint64_t DefaultKey() const { return defaultKey; }
    // Forgets every profile (nothing is written).
    void Clear();

private:
    // The index of the name compared without regard to case, -1 when none.
    int32_t IndexOfName(const std::string& name) const;
    // Why a name cannot be a profile's beside the others (skipping one index), or null.
    const char* RefusalOf(const std::string& name, int32_t skip) const;

    std::vector<std::string> names;
    std::string activeName;
    int32_t activeIndex = -1;
    uint64_t activeKey = 0;
    uint64_t defaultKey = 0;
};

ProfileList& GetProfileList();

// Lets the file service read the list when it installs and answer the active profile and the
// profile names of its save contexts from it.
void InstallProfileListIntoFileService();
