/*
 * Keeps the list of player profiles in memory and in step with its file and the profile folders.
 * Load reads the file and hands its bytes to LoadFrom, which rebuilds the list and activates the
 * default profile; Add, Rename, Delete and SetDefault change the list and then call Save. Lookups
 * by key recompute each name's key, and new names pass RefusalOf first. The file service reaches
 * the one shared list through callbacks set at install time.
 */
#include "player_data/user_profile.h"

#include "core/crc32.h"
#include "core/logger.h"
#include "filesystem/file_direct_access.h"
#include "filesystem/gs_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <strings.h>

namespace {

std::string ProfileSaveFolder()
{
    // An empty string stands for no file service as well as no folder, and the callers test for it
    // before building a path.
    return gpFile ? gpFile->SaveFolderPath(GSFile::kSaveGame) : std::string();
}

void ProfileInstallIntoFile(GSFile& file)
{
    // The callbacks ask the shared list at each call, so a later change of profile is seen without
    // installing again.
    file.SetActiveProfileFunction([] { return uint32_t(GetProfileList().ActiveKey()); });
    GetFileDirectAccessServices().profileName = [](uint32_t key) { return GetProfileList().NameOfKey(key); };
    // Load finds its folder through gpFile, not through the file argument, so gpFile must be set
    // by now or the list is not read.
    GetProfileList().Load();
}

} // namespace

uint64_t ProfileList::KeyOf(const std::string& name)
{
    // Only 65536 keys exist, so different names can collide; RefusalOf turns such names away.
    return crc::Standard(name.data(), name.size()) & 0xFFFFu;
}

void ProfileList::Clear()
{
    names.clear();
    activeName.clear();
    activeIndex = -1;
    activeKey = 0;
    defaultKey = 0;
}

void ProfileList::Load()
{
    const std::string folder = ProfileSaveFolder();
    // Returns before anything is cleared, so the list in memory stays as it was.
    if (folder.empty()) {
        LOG_ERROR("Failed to retrieve save location; profile deserialization will be skipped\n");
        return;
    }
    const std::string path = folder + "/" + kFileName;
    LOG_DEBUG("Deserializing profile list '%s'...\n", path.c_str());
    std::vector<uint8_t> bytes;
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened leaves bytes empty, and LoadFrom then produces an empty list
    // with default key 0.
    if (in)
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    LoadFrom(bytes.data(), bytes.size(), path.c_str());
}

void ProfileList::LoadFrom(const uint8_t* data, size_t size, const char* source)
{
    Clear();
    size_t at = 0;
    // at never passes size, because it advances only after a successful check; the unsigned
    // subtraction therefore cannot wrap.
    auto has = [&](size_t n) { return data && size - at >= n; };
    while (at < size) {
        if (!has(2))
            break;
        // Each entry is a little-endian 16-bit length and then the characters, without a
        // terminator: 03 00 and three letters make a name of three.
        const uint16_t length = uint16_t(data[at] | (data[at + 1] << 8));
        at += 2;
        // This length is the end marker, followed by the 8-byte default key. The key is built from
        // its highest byte down, starting at the 0 Clear left; if it is cut short it stays 0.
        if (length == 0xFFFF) {
            if (has(8))
                for (int i = 7; i >= 0; --i)
                    defaultKey = (defaultKey << 8) | data[at + size_t(i)];
            break;
        }
        if (!has(length))
            break; // a truncated file keeps the names before its end
        std::string name(reinterpret_cast<const char*>(data + at), length);
        // Advanced before the name is judged, so a dropped entry still leaves the reader at the
        // next length.
        at += length;
        // The name becomes a folder below the savegame folder.
        if (!FileDirectAccess::IsSafeFolderName(name.c_str(), false) || name.find('\0') != std::string::npos) {
            LOG_WARN("Dropped profile '%s' of '%s': not a plain folder name\n", name.c_str(), source);
            continue;
        }
        LOG_DEBUG("\t-Found profile '%s' (index %u)\n", name.c_str(), unsigned(names.size()));
        names.push_back(std::move(name));
    }
    if (names.empty()) {
        defaultKey = 0;
        return;
    }
    // A default that names no loaded profile, perhaps because its entry was dropped, falls back to
    // the first name.
    if (IndexOfKey(defaultKey) < 0)
        defaultKey = KeyOf(names.front());
    SetActive(defaultKey);
}

bool ProfileList::Save() const
{
    const std::string folder = ProfileSaveFolder();
    if (folder.empty()) {
        LOG_ERROR("Failed to retrieve save location; profile list will not be written\n");
        return false;
    }
    std::vector<uint8_t> bytes;
    // Writes the low count bytes, lowest first, to match LoadFrom. A list with one three-letter
    // name takes 2 + 3 + 2 + 8 = 15 bytes.
    auto put = [&bytes](uint64_t value, int count) {
        for (int i = 0; i < count; ++i)
            bytes.push_back(uint8_t(value >> (8 * i)));
    };
    for (const std::string& name : names) {
        put(name.size(), 2);
        bytes.insert(bytes.end(), name.begin(), name.end());
    }
    put(0xFFFF, 2);
    put(defaultKey, 8);
    // A write cut short keeps the previous list.
    return GSFile::WriteFileReplacing(folder + "/" + kFileName, bytes.data(), uint32_t(bytes.size()));
}

int32_t ProfileList::IndexOfKey(uint64_t key) const
{
    for (size_t i = 0; i < names.size(); ++i)
        if (KeyOf(names[i]) == key)
            return int32_t(i);
    return -1;
}

int32_t ProfileList::IndexOfName(const std::string& name) const
{
    // Case is ignored because names become folders, and some file systems treat "Bob" and "BOB" as
    // the same folder.
    for (size_t i = 0; i < names.size(); ++i)
        if (strcasecmp(names[i].c_str(), name.c_str()) == 0)
            return int32_t(i);
    return -1;
}

std::string ProfileList::NameAt(int32_t index) const
{
    return index >= 0 && size_t(index) < names.size() ? names[size_t(index)] : std::string();
}

std::string ProfileList::NameOfKey(uint64_t key) const
{
    return NameAt(IndexOfKey(key));
}

bool ProfileList::SetActive(uint64_t key)
{
    // The key is kept even when nothing matches; the index is then -1 and the name empty.
    activeKey = key;
    activeIndex = IndexOfKey(key);
    activeName.clear();
    if (activeIndex < 0) {
        LOG_ERROR("No profile matches hashcode %llu\n", static_cast<unsigned long long>(key));
        return false;
    }
    activeName = names[size_t(activeIndex)];
    LOG_DEBUG("Active profile set to '%s' (profile index %u hashcode %llu)\n", activeName.c_str(),
              unsigned(activeIndex), static_cast<unsigned long long>(key));
    return true;
}

bool ProfileList::SetDefault(uint64_t key)
{
    if (IndexOfKey(key) < 0)
        return false;
    // The active profile does not change here; the new default takes effect at the next Load.
    defaultKey = key;
    Save();
    return true;
}

const char* ProfileList::RefusalOf(const std::string& name, int32_t skip) const
{
    // The folder check receives a C string, which ends at the first NUL, so a NUL inside the name
    // has to be looked for separately.
    if (!FileDirectAccess::IsSafeFolderName(name.c_str(), false) || name.find('\0') != std::string::npos)
        return "not a plain folder name";
    const int32_t same = IndexOfName(name);
    // Rename passes its own index as skip, which lets "bob" become "Bob"; Add passes -1 and skips
    // nothing.
    if (same >= 0 && same != skip)
        return "a profile of that name exists";
    // IndexOfKey answers the first match, so a second profile with the same key could not be
    // reached by it.
    const uint64_t key = KeyOf(name);
    for (size_t i = 0; i < names.size(); ++i)
        if (int32_t(i) != skip && KeyOf(names[i]) == key)
            return "another profile has its key";
    return nullptr;
}

bool ProfileList::Add(const std::string& name)
{
    if (names.size() >= kMaxProfiles)
        return false;
    // Cut before the checks, so the name judged is the name stored; two long names that agree in
    // their first 31 characters clash.
    const std::string cut = name.substr(0, kMaxNameLength);
    if (const char* refusal = RefusalOf(cut, -1)) {
        LOG_WARN("Refused profile '%s': %s\n", cut.c_str(), refusal);
        return false;
    }
    names.push_back(cut);
    Save();
    return true;
}

bool ProfileList::Rename(const std::string& oldName, const std::string& newName)
{
    const int32_t index = IndexOfName(oldName);
    const std::string folder = ProfileSaveFolder();
    if (index < 0 || folder.empty())
        return false;
    if (const char* refusal = RefusalOf(newName, index)) {
        LOG_WARN("Refused to rename profile '%s' to '%s': %s\n", oldName.c_str(), newName.c_str(), refusal);
        return false;
    }
    // The entry's own name, never one found by its key.
    std::error_code error;
    // The folder moves first and the entry changes only once that succeeded, so a failed move
    // leaves name and folder matching.
    std::filesystem::rename(folder + "/" + names[size_t(index)], folder + "/" + newName, error);
    if (error) {
        LOG_ERROR("Failed to rename profile '%s' to '%s': %s\n", names[size_t(index)].c_str(), newName.c_str(),
                  error.message().c_str());
        return false;
    }
    names[size_t(index)] = newName;
    Save();
    return true;
}

bool ProfileList::Delete(const std::string& name)
{
    const int32_t index = IndexOfName(name);
    if (index < 0)
        return false;
    const std::string folder = ProfileSaveFolder();
    // A reference into names: it is valid only until the erase below, so the folder has to be
    // dealt with first.
    const std::string& own = names[size_t(index)];
    // Without a savegame folder only the entry is removed, unlike Rename, which gives up.
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::remove_all(folder + "/" + own, error); // a link is removed, never followed
        if (error)
            LOG_ERROR("Failed to delete the folder of profile '%s': %s\n", own.c_str(), error.message().c_str());
    }
    names.erase(names.begin() + index);
    Save();
    return true;
}

std::string ProfileList::GetProfileFolder() const
{
    const std::string folder = ProfileSaveFolder();
    if (folder.empty() || !FileDirectAccess::IsSafeFolderName(activeName.c_str(), false))
        return std::string();
    return folder + "/" + activeName;
}

ProfileList& GetProfileList()
{
    // Built on the first call, so the list is available whatever order other statics are
    // initialised in.
    static ProfileList list;
    return list;
}

void InstallProfileListIntoFileService()
{
    // Only registers the function; the list is read when the file service runs it.
    SetFileProfileInstaller(&ProfileInstallIntoFile);
}
