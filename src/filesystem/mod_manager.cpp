/*
 * Finds the mod packs in the mods folder, decides which of them may be used together and mounts
 * those. Scan rebuilds the list of packs from disk, puts the built-in ones in front, applies the
 * on/off states from the state file and lets ResolveCollisions flag packs whose files clash.
 * RunModMountPass drives it all: it unmounts, scans, resets the installer, then runs each usable
 * pack's descriptor and mounts its archive. The flags and the reason text of each ModRecord carry
 * the outcome from one step to the next. Scan replaces the records, so pointers to them do not
 * outlive it.
 */
#include "filesystem/mod_manager.h"

#include "filesystem/file_map.h"
#include "filesystem/gs_file.h"

#include "core/crc32.h"
#include "core/logger.h"
#include "platform/file_system.h"
#include "platform/no_follow_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <strings.h>
#include <system_error>
#include <utility>

namespace {

// Longest file description, in bytes, that a collision message may hold.
constexpr size_t kMaxFileText = 287;
constexpr uint64_t kMaxStateBytes = 1ull << 20;

// The key of path + ".zc" from the key of path: a standard CRC-32 goes on from its result.
uint32_t ModCompressedKeyOf(uint32_t key)
{
    // The finished CRC is the inverted register, so inverting the key gives back the register as
    // it stood after the last byte of the path. Three more bytes are fed in and the result is
    // inverted again. The path itself is not needed, which matters because a map holds only keys.
    return ~crc::Update(~key, ".zc", 3);
}

// Asks for the kind of the entry itself, so a folder or any other entry that is not a regular file
// counts as missing.
bool IsRegularInPack(const std::string& folder, const char* name)
{
    return platform::GetEntryKind(platform::JoinPath(folder, name).c_str()) == platform::EntryKind::Regular;
}

// Text made only of blanks gives an empty string. The carriage return is among the blanks, so a
// line with Windows line ends, "Enabled = 1\r", comes out as "Enabled = 1".
std::string TrimBoth(std::string_view text)
{
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return std::string();
    const size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// A signed decimal integer at the start of the text is not 0 (no digits: 0).
bool DecimalIsNonZero(const std::string& text)
{
    // Stops at the first non-zero digit and never builds the number, so a long run of digits
    // cannot overflow. "-05" is true; "0x1" is false because the scan ends at the x, and so are
    // "on" and an empty text.
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (text[i] != '0')
            return true;
    return false;
}

bool PlainWriteFile(const char* path, const void* data, uint32_t size)
{
    // The error code keeps create_directories from throwing. Its value is not looked at, since a
    // folder that could not be made shows up as a failed open below.
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);
    // A link planted in the place of the file is replaced, not written through.
    platform::RemoveFile(path);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(static_cast<const char*>(data), std::streamsize(size));
    return bool(out);
}

} // namespace

// Tries the wanted language first, then "us", then the title, then the folder name. Descriptions
// with an empty text are passed over, so a pack that has only an empty "fr" text still shows its
// "us" one. A null language code means "us".
std::string GetPackDisplayName(const ModRecord& pack, const char* languageCode)
{
    for (const char* code : {languageCode ? languageCode : "us", "us"})
        for (const ContentDescription& description : pack.descriptions)
            if (strcasecmp(description.code.c_str(), code) == 0 && !description.text.empty())
                return description.text;
    return pack.title.empty() ? pack.name : pack.title;
}

ModManager& GetModManager()
{
    static ModManager manager;
    return manager;
}

// The folders in this table are relative and go through DataPath. The order of the rows is the
// order in which AddBuiltInPacks places them at the head of the list.
const std::vector<BuiltInPack>& ModManager::BuiltInPacks()
{
    static const std::vector<BuiltInPack> packs = {{"Ruvane Localization", "ruvane_data/localization"}};
    return packs;
}

// With no data root set, the relative path is returned unchanged and so resolves against the
// working directory.
std::string ModManager::DataPath(const char* relative) const
{
    return dataRoot_.empty() ? std::string(relative) : platform::JoinPath(dataRoot_, relative);
}

std::string ModManager::ModsFolder() const
{
    return DataPath(kModsFolder);
}

std::string ModManager::StatePath() const
{
    return platform::JoinPath(ModsFolder(), kStateFile);
}

// Works out title, descriptions and the two file flags afresh, so it can run again on the same
// record. A pack needs both map and archive, or neither of them plus a descriptor. A map without
// its archive is incomplete even when a descriptor is there, and the reason then names the
// archive; when both are missing it names the map.
void ModRecord::CheckFiles()
{
    title = name;
    // ReadHeader appends to the list, so texts left from an earlier check would otherwise appear
    // twice.
    descriptions.clear();
    ContentDesc::ReadHeader(folderPath, descriptions);
    Set(kDescriptorOnly, false);
    Set(kIncomplete, false);
    checkReason.clear();
    const bool map = IsRegularInPack(folderPath, ModManager::kMapFile);
    const bool big = IsRegularInPack(folderPath, ModManager::kBigFile);
    if (!map && !big && ContentDesc::Exists(folderPath)) {
        Set(kDescriptorOnly, true);
    } else if (!map || !big) {
        Set(kIncomplete, true);
        checkReason = std::string("it has no ") + (map ? ModManager::kBigFile : ModManager::kMapFile);
    }
}

// Gives one key per record in file order, duplicates included. ResolveCollisions depends on that,
// because it pairs the n-th key with the n-th line of the file list. On failure the result is
// false, and tooLarge, when given, tells an oversized map from other causes.
bool ModRecord::ReadMapHashes(std::vector<uint32_t>& hashes, bool* tooLarge) const
{
    hashes.clear();
    if (tooLarge)
        *tooLarge = false;
    const std::string path = platform::JoinPath(folderPath, ModManager::kMapFile);
    std::vector<uint8_t> image;
    if (!platform::ReadWholeFileNoFollow(path.c_str(), ModManager::kMaxMapBytes, image)) {
        // The failed read does not say why it failed, so the file is opened again just to compare
        // its size with the limit.
        platform::NoFollowFile file;
        if (tooLarge && file.Open(path.c_str()) && file.Size() > ModManager::kMaxMapBytes)
            *tooLarge = true;
        return false;
    }
    // Byte 3 is left unchecked: the test wants "MAP", any byte, then a zero.
    if (image.size() < 6 || image[0] != 'M' || image[1] != 'A' || image[2] != 'P' || image[4] != 0)
        return false;
    // Only whole records are decoded; leftover bytes at the end that are too few for a record are
    // ignored.
    for (size_t at = FileMap::kMagicSize; at + FileMap::kRecordSize <= image.size(); at += FileMap::kRecordSize) {
        FileMapRecord record;
        FileMap::DecodeRecord(image.data() + at, &record);
        hashes.push_back(record.key);
    }
    return true;
}

// Each line becomes one entry, blank lines too, since the position of a line ties it to a map
// record. "a\n\nb" gives three entries, while the newline ending "a\n" adds none. Reading stops at
// maxLines, so a full result may mean that more lines follow.
bool ModRecord::ReadFileList(std::vector<std::string>& paths, size_t maxLines) const
{
    paths.clear();
    std::vector<uint8_t> bytes;
    if (!platform::ReadWholeFileNoFollow(platform::JoinPath(folderPath, ModManager::kFileList).c_str(),
                                         ModManager::kMaxFileListBytes, bytes))
        return false;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t start = 0;
    while (start < text.size() && paths.size() < maxLines) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.remove_suffix(1);
        paths.emplace_back(line);
        start = end + 1;
    }
    return true;
}

void ModManager::Scan()
{
    // The records are about to be thrown away, so the on/off states are kept aside by name.
    // Built-in packs are left out because AddBuiltInPacks turns them on each time.
    std::vector<std::pair<std::string, bool>> remembered;
    for (const ModRecord& pack : packs_)
        if (!pack.Has(ModRecord::kBuiltIn))
            remembered.emplace_back(pack.name, pack.Has(ModRecord::kEnabled));
    packs_.clear();

    const std::string folder = ModsFolder();
    std::vector<platform::FolderEntry> entries;
    if (platform::GetEntryKind(folder.c_str()) == platform::EntryKind::Folder && platform::ListFolder(folder.c_str(), entries)) {
        for (const platform::FolderEntry& entry : entries) {
            // A linked folder is passed over, so each pack found here is a real folder directly
            // inside the mods folder.
            if (!entry.isFolder || entry.isSymlink)
                continue;
            ModRecord pack;
            pack.name = entry.name;
            pack.folderPath = platform::JoinPath(folder, entry.name.c_str());
            pack.displayName = entry.name;
            pack.CheckFiles();
            packs_.push_back(std::move(pack));
        }
        // Folder listings come in no dependable order. Sorting by name fixes the order in which
        // packs are compared, installed and mounted; the built-in ones are added afterwards so
        // that they stay in front.
        std::sort(packs_.begin(), packs_.end(), [](const ModRecord& a, const ModRecord& b) { return a.name < b.name; });
    }

    AddBuiltInPacks();

    // Remembered states go in before LoadState, so the state file has the last word for packs it
    // lists, and the others keep what they had in memory.
    for (const auto& [name, enabled] : remembered) {
        ModRecord* pack = FindByName(name.c_str());
        if (pack && !pack->Has(ModRecord::kBuiltIn))
            pack->Set(ModRecord::kEnabled, enabled);
    }
    LoadState();
    ResolveCollisions();
    // This has to follow ResolveCollisions, which rewrites every reason. "disabled" is filled in
    // only where no more telling reason, such as a missing file, is present.
    for (ModRecord& pack : packs_) {
        pack.Set(ModRecord::kMounted, false);
        pack.mapSlot = -1;
        if (!pack.Has(ModRecord::kEnabled) && pack.reason.empty())
            pack.reason = "disabled";
    }
}

// Runs after the mod packs are sorted and inserts at the front, keeping the table's order.
// FindByName returns the first match, so a built-in pack also wins over a mod folder of the same
// name. A missing folder costs a warning and that one pack, not the scan.
void ModManager::AddBuiltInPacks()
{
    std::vector<ModRecord> builtIn;
    for (const BuiltInPack& row : BuiltInPacks()) {
        const std::string folder = DataPath(row.folder);
        if (!platform::IsFolder(folder.c_str())) {
            LOG_WARN("Built-in pack '%s' is missing ('%s')\n", row.name, row.folder);
            continue;
        }
        ModRecord pack;
        pack.name = row.name;
        pack.folderPath = folder;
        pack.displayName = row.name;
        // Assigned before CheckFiles, which then adds its own flags to these two.
        pack.flags = ModRecord::kEnabled | ModRecord::kBuiltIn;
        pack.CheckFiles();
        builtIn.push_back(std::move(pack));
    }
    packs_.insert(packs_.begin(), std::make_move_iterator(builtIn.begin()), std::make_move_iterator(builtIn.end()));
}

void ModManager::LoadState()
{
    // The mods folder is written by strangers: a link or a pipe in the place of the state
    // file is not read, nor is more text than any state file of real packs holds.
    const std::string path = StatePath();
    std::vector<uint8_t> bytes;
    if (!platform::ReadWholeFileNoFollow(path.c_str(), kMaxStateBytes, bytes)) {
        if (platform::GetEntryKind(path.c_str()) != platform::EntryKind::None)
            LOG_WARN("'%s' is not a regular file of at most 1 MiB; it is ignored\n", path.c_str());
        return;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The pack whose section is being read. It is null before the first section, and after a
    // header that is malformed, unknown or names a built-in pack; key lines are then ignored, so
    // they cannot land on the pack before.
    ModRecord* selected = nullptr;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string line(text.substr(start, end - start));
        start = end + 1;
        const size_t comment = line.find_first_of(";#");
        if (comment != std::string::npos)
            line.resize(comment);
        line = TrimBoth(line);
        if (line.empty())
            continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            selected = close == std::string::npos ? nullptr : FindByName(line.substr(1, close - 1).c_str());
            if (selected && selected->Has(ModRecord::kBuiltIn))
                selected = nullptr;
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos || !selected)
            continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        std::string value = line.substr(equals + 1);
        const size_t first = value.find_first_not_of(" \t");
        value = first == std::string::npos ? std::string() : value.substr(first);
        // Other keys are skipped. An empty value counts as 0, so "Enabled =" turns the pack off.
        if (strcasecmp(key.c_str(), "Enabled") == 0)
            selected->Set(ModRecord::kEnabled, DecimalIsNonZero(value));
    }
}

// Rewrites the whole file from the current list, so sections of folders that are gone disappear.
// Built-in packs are not written, matching LoadState, which refuses to change them. The dirty flag
// is left as it is.
bool ModManager::SaveState()
{
    std::string text = "; Ruvane mod manager state. One section per folder in Mods/.\n"
                       "; A pack that is not listed here is off until you turn it on.\n";
    for (const ModRecord& pack : packs_) {
        if (pack.Has(ModRecord::kBuiltIn))
            continue;
        text += "\n[";
        text += pack.name;
        text += "]\nEnabled = ";
        text += pack.Has(ModRecord::kEnabled) ? "1" : "0";
        text += "\n";
    }
    const std::string path = StatePath();
    const uint32_t size = uint32_t(text.size());
    // An injected writer comes first, then the game's file service if it exists, and the plain
    // stream writer only when there is neither.
    const bool written = writeFile_ ? writeFile_(path.c_str(), text.data(), size)
                         : gpFile   ? gpFile->WriteFile(path.c_str(), text.data(), size)
                                    : PlainWriteFile(path.c_str(), text.data(), size);
    if (!written)
        LOG_ERROR("Failed to write '%s'\n", path.c_str());
    return written;
}

// Recomputes conflict flags and reasons from nothing, so a pack is freed once its rival is turned
// off. Keys of all enabled packs are gathered in one list and sorted, which puts equal keys of
// different packs side by side. It reads the maps from disk on every call.
void ModManager::ResolveCollisions()
{
    // Every key also stands for the key of its path + ".zc": a lookup of a path tries that
    // one first, so a pack holding "name.zc" replaces "name" as surely as one holding "name".
    struct HashPair {
        uint32_t hash;
        size_t pack;
        bool derived; // the ".zc" key of another record's key
        uint32_t origin; // the record's own key
    };
    struct NamePair {
        uint32_t hash;
        std::string path;
    };
    std::vector<HashPair> pairs;
    std::vector<NamePair> names;

    for (ModRecord& pack : packs_) {
        // An incomplete pack starts out as conflicting, because RunModMountPass looks at that flag
        // and not at the incomplete one.
        pack.Set(ModRecord::kConflicting, pack.Has(ModRecord::kIncomplete));
        pack.reason = pack.Has(ModRecord::kIncomplete) ? pack.checkReason : std::string();
    }
    for (size_t index = 0; index < packs_.size(); ++index) {
        ModRecord& pack = packs_[index];
        if (!pack.Has(ModRecord::kEnabled) || pack.Has(ModRecord::kIncomplete) || pack.Has(ModRecord::kDescriptorOnly))
            continue;
        std::vector<uint32_t> hashes;
        bool tooLarge = false;
        if (!pack.ReadMapHashes(hashes, &tooLarge)) {
            if (tooLarge) {
                pack.reason = "its CarPack.map is larger than 64 MiB";
                LOG_ERROR("Mod '%s': its CarPack.map is larger than 64 MiB; it will not be mounted\n", pack.name.c_str());
            } else {
                pack.reason = "its CarPack.map could not be read";
            }
            pack.Set(ModRecord::kConflicting, true);
            continue;
        }
        pack.entries = uint32_t(hashes.size());
        for (uint32_t hash : hashes) {
            pairs.push_back(HashPair{hash, index, false, hash});
            pairs.push_back(HashPair{ModCompressedKeyOf(hash), index, true, hash});
        }
        // One line more than the map has records is enough to tell that the list does not match.
        std::vector<std::string> paths;
        // The list serves only to name files in messages. A missing or mismatched one therefore
        // never blocks the pack; its collisions are just reported by another pack's path or by
        // CRC.
        if (pack.ReadFileList(paths, hashes.size() + 1)) {
            if (paths.size() > hashes.size()) {
                LOG_WARN("Mod '%s': files.txt lists more paths than its %zu map record(s); ignoring it\n",
                         pack.name.c_str(), hashes.size());
            } else if (paths.size() != hashes.size()) {
                LOG_WARN("Mod '%s': files.txt lists %zu path(s) for %zu map record(s); ignoring it\n", pack.name.c_str(),
                         paths.size(), hashes.size());
            } else {
                for (size_t j = 0; j < hashes.size(); ++j)
                    names.push_back(NamePair{hashes[j], std::move(paths[j])});
            }
        }
    }
    // Own records sort before derived ones within a pack and key, so the unique step below keeps
    // the own record. A pack holding both "a" and "a.zc" thus does not clash with itself.
    std::sort(pairs.begin(), pairs.end(), [](const HashPair& a, const HashPair& b) {
        if (a.hash != b.hash)
            return a.hash < b.hash;
        return a.pack != b.pack ? a.pack < b.pack : a.derived < b.derived;
    });
    // One entry per pack and key, its own record before a derived one.
    pairs.erase(std::unique(pairs.begin(), pairs.end(),
                            [](const HashPair& a, const HashPair& b) { return a.hash == b.hash && a.pack == b.pack; }),
                pairs.end());
    std::stable_sort(names.begin(), names.end(), [](const NamePair& a, const NamePair& b) { return a.hash < b.hash; });

    unsigned collisions = 0;
    // Comparing neighbours is enough to reach each pack of a group: with packs 0, 1 and 2 sharing
    // a key, the pairs 0-1 and 1-2 flag all three and count as two collisions.
    for (size_t i = 1; i < pairs.size(); ++i) {
        if (pairs[i].hash != pairs[i - 1].hash || pairs[i].pack == pairs[i - 1].pack)
            continue;
        // Two derived keys meet only where the records' own keys meet, which is counted there.
        if (pairs[i].derived && pairs[i - 1].derived)
            continue;
        ++collisions;
        ModRecord& first = packs_[pairs[i - 1].pack];
        ModRecord& second = packs_[pairs[i].pack];
        const uint32_t hash = pairs[i].hash;
        const auto nameOf = [&names](uint32_t h) -> const NamePair* {
            const auto named = std::lower_bound(names.begin(), names.end(), h,
                                                [](const NamePair& pair, uint32_t key) { return pair.hash < key; });
            return named != names.end() && named->hash == h ? &*named : nullptr;
        };
        // Looks for a path with the shared key first, then falls back to the derived side's own
        // key. If one pack holds "car.zc" without a usable list and another lists "car", the
        // shared key has no name, but the origin leads to "car".
        const NamePair* named = nameOf(hash);
        if (!named)
            named = nameOf(pairs[i].derived ? pairs[i].origin : pairs[i - 1].origin);
        std::string file;
        if (named) {
            file = "'" + named->path + "'";
        } else {
            char text[64];
            std::snprintf(text, sizeof(text), "the file with CRC %08X", hash);
            file = text;
        }
        if (file.size() > kMaxFileText)
            file.resize(kMaxFileText);

        const bool firstBuiltIn = first.Has(ModRecord::kBuiltIn);
        const bool secondBuiltIn = second.Has(ModRecord::kBuiltIn);
        // A built-in pack keeps its files and only the mod is flagged. Between two packs of the
        // same sort both are flagged, since nothing ranks one above the other. Packs already
        // flagged still take part in later comparisons, and the reason kept is that of the last
        // collision found.
        if (firstBuiltIn != secondBuiltIn) {
            ModRecord& owner = firstBuiltIn ? first : second;
            ModRecord& other = firstBuiltIn ? second : first;
            // Logged only while the pack is still unflagged, so a mod that replaces hundreds of
            // files gives one line here instead of hundreds.
            if (!other.Has(ModRecord::kConflicting))
                LOG_ERROR("Mod '%s' replaces %s, which the built-in pack '%s' owns; it will not be mounted\n",
                          other.name.c_str(), file.c_str(), owner.name.c_str());
            other.Set(ModRecord::kConflicting, true);
            other.reason = "it replaces file(s) owned by the built-in '" + owner.name + "'";
        } else {
            if (!(first.Has(ModRecord::kConflicting) && second.Has(ModRecord::kConflicting)))
                LOG_ERROR("Mods '%s' and '%s' both replace %s; neither will be mounted until one is turned off\n",
                          first.name.c_str(), second.name.c_str(), file.c_str());
            first.Set(ModRecord::kConflicting, true);
            second.Set(ModRecord::kConflicting, true);
            first.reason = "it replaces the same file(s) as '" + second.name + "'";
            second.reason = "it replaces the same file(s) as '" + first.name + "'";
        }
    }
    if (collisions)
        LOG_WARN("%u file collision(s) between enabled mods\n", collisions);
}

// Does nothing for an unknown name, a built-in pack or an unchanged state. Otherwise all
// collisions are worked out again, as one switch can block or free other packs. Nothing is mounted
// or written here: mounting waits for RunModMountPass, and SaveState has to come before the next
// Scan, or a pack listed in the state file returns to its stored value.
void ModManager::SetEnabled(const char* name, bool on)
{
    ModRecord* pack = FindByName(name);
    if (!pack || pack->Has(ModRecord::kBuiltIn) || pack->Has(ModRecord::kEnabled) == on)
        return;
    pack->Set(ModRecord::kEnabled, on);
    dirty_ |= kDirty;
    ResolveCollisions();
}

// Ignores letter case and returns the first match, or null for a null or unknown name. The pointer
// refers into the list and is valid only until the list is rebuilt.
ModRecord* ModManager::FindByName(const char* name)
{
    if (!name)
        return nullptr;
    for (ModRecord& pack : packs_)
        if (strcasecmp(pack.name.c_str(), name) == 0)
            return &pack;
    return nullptr;
}

bool ModManager::IsEnabled(const char* name)
{
    const ModRecord* pack = FindByName(name);
    return pack && pack->Has(ModRecord::kEnabled);
}

void RunModMountPass(ModManager& manager, CXmlInstaller& installer, const ModMountServices& services)
{
    constexpr int32_t kSlotCount = 128;
    constexpr int32_t kFirstPackSlot = 2;
    // Packs use slots 2 to 127, so at most 128 - 2 = 126 archives can be mounted.
    constexpr int32_t kPackSlots = kSlotCount - kFirstPackSlot;

    // Old maps go before Scan, because the new records start with no slot and no longer tell what
    // was mounted.
    if (services.unmountPackSlots)
        services.unmountPackSlots();
    manager.Scan();
    // Drops what the previous pass installed, so that cars, table rows and radio stations do not
    // pile up from pass to pass.
    installer.Reset();

    std::vector<ModRecord>& packs = manager.Packs();
    LOG_INFO("=>EnumerateContext() => %s, %zu items\n", packs.empty() ? "FALSE" : "TRUE", packs.size());
    int32_t mounted = 0;
    const bool careerLoaded = services.careerLoaded && services.careerLoaded();
    for (ModRecord& pack : packs) {
        LOG_INFO("  -Found Pack: Name:%s  Enabled:%d Conflicting:%d Mandatory:%d\n", pack.displayName.c_str(),
                 int(pack.Has(ModRecord::kEnabled)), int(pack.Has(ModRecord::kConflicting)),
                 int(pack.Has(ModRecord::kBuiltIn)));
        if (!pack.Has(ModRecord::kEnabled) || pack.Has(ModRecord::kConflicting)) {
            LOG_INFO("  -Skipping '%s': %s\n", pack.displayName.c_str(), pack.reason.empty() ? "disabled" : pack.reason.c_str());
            continue;
        }
        // Checked before the descriptor runs, so a pack without a slot adds no content either.
        // Packs with only a descriptor use no slot and go on even when all are taken.
        if (!pack.Has(ModRecord::kDescriptorOnly) && mounted >= kPackSlots) {
            pack.reason = "there are no filemap slots left";
            LOG_WARN("  -Skipping '%s': %s\n", pack.displayName.c_str(), pack.reason.c_str());
            continue;
        }
        if (ContentDesc::Exists(pack.folderPath)) {
            // Install returns 0 for an unusable descriptor and 1 or 2 otherwise; both of those
            // count as valid. A pack with a bad descriptor is not mounted at all.
            const bool valid = installer.Install(pack.displayName, pack.folderPath, careerLoaded) != 0;
            LOG_INFO("  -CXmlInstaller=> Content Desc is %s\n", valid ? "VALID" : "INVALID");
            if (!valid) {
                pack.reason = "its content descriptor is unusable";
                LOG_ERROR("  -Skipping pack '%s': %s\n", pack.displayName.c_str(), pack.reason.c_str());
                continue;
            }
            if (pack.Has(ModRecord::kBuiltIn))
                installer.MarkMandatory(pack.displayName);
        }
        if (pack.Has(ModRecord::kDescriptorOnly)) {
            pack.reason.clear();
            LOG_INFO("  -Loaded '%s' (content descriptor only)\n", pack.displayName.c_str());
            continue;
        }
        const std::string big = platform::JoinPath(pack.folderPath, ModManager::kBigFile);
        const std::string map = platform::JoinPath(pack.folderPath, ModManager::kMapFile);
        // A map cannot be bound to a longer archive path, and its files would then be served
        // loose from the retail folders instead.
        if (big.size() > FileMap::kMaxBigFilePath) {
            pack.reason = "the path of its CarPack.big is longer than 259 characters";
            LOG_ERROR("  -Skipping pack '%s': %s\n", pack.displayName.c_str(), pack.reason.c_str());
            continue;
        }
        uint32_t entries = 0;
        // A negative slot means failure, and a missing mount service is treated the same way. The
        // entry count reported here replaces the one ResolveCollisions took from the map.
        const int32_t slot = services.mountMap ? services.mountMap(services.resourcePath.c_str(), big.c_str(), map.c_str(),
                                                                   kSlotCount, kFirstPackSlot, &entries)
                                               : -1;
        if (slot >= 0) {
            pack.Set(ModRecord::kMounted, true);
            pack.mapSlot = slot;
            pack.entries = entries;
            pack.reason.clear();
            LOG_INFO("  -Mounted '%s' on map %d: %u entries\n", pack.displayName.c_str(), slot, entries);
            ++mounted;
        } else {
            pack.reason = "its CarPack.map could not be mounted";
            LOG_ERROR("  -Failed to mount pack '%s'\n", pack.displayName.c_str());
        }
    }
    // The on/off states have now been applied, so no change is pending, even if some packs were
    // skipped.
    manager.ClearDirty();
}
