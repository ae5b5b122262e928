/*
 * Turns a name from the game's data into an entry on disk. VfsFile::Resolve lets the alias table
 * rewrite the name, refuses ".." components, takes the folder from the unit list and has
 * VfsUnit::Walk look below it. Walk keeps its position in the VfsFile: opening finds one entry or
 * collects the wildcard matches, and later steps go through them. The unit list and alias table
 * are shared by the whole program, and a unit named "<PC>" must be added before a lookup can
 * succeed.
 */
#include "filesystem/virtual_file_system.h"

#include "core/logger.h"
#include "platform/case_insensitive_path.h"
#include "platform/file_system.h"

#include <algorithm>
#include <cctype>
#include <strings.h>

namespace {

std::string Slashed(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

char Lower(char c)
{
    // ASCII only, so the result does not depend on the locale and bytes of UTF-8 names pass
    // unchanged.
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The entry on disk for full path: as written, else its match without regard to case
// below the unit folder.
bool FindOnDisk(const std::string& unitPath, const std::string& relative, std::string& out)
{
    const std::string full = unitPath + "/" + relative;
    // The exact spelling wins: where "A.bin" and "a.bin" both exist, each name finds its own file.
    if (platform::PathExists(full.c_str())) {
        out = full;
        return true;
    }
    if (auto found = platform::ResolvePathCaseInsensitive(unitPath, relative)) {
        out = *found;
        return true;
    }
    return false;
}

} // namespace

bool VfsMatchPattern(const char* pattern, const char* name)
{
    // Iterative match with one backtracking point for the last '*'.
    const char* p = pattern;
    const char* n = name;
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n) {
        if (*p == '*') {
            star = p++;
            resume = n;
        } else if (*p == '?' || (*p && Lower(*p) == Lower(*n))) {
            ++p;
            ++n;
        } else if (star) {
            // The last star takes one more character and the rest is tried again. "*ab" on "aab"
            // fails at the second 'a', resumes at index 1 and then matches.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match nothing, so "ab*" fits "ab".
    while (*p == '*')
        ++p;
    return *p == '\0';
}

// ---- units -----------------------------------------------------------------------------

void VfsUnit::SetDefault(const char* path)
{
    defaultPath_ = path ? path : "";
    LOG_DEBUG("Default unit set to '%s'\n", defaultPath_.c_str());
}

void VfsUnit::SetDefaultToCurrentDirectory()
{
    std::string current = platform::GetCurrentFolder();
    if (current.size() > 511)
        current.resize(511);
    SetDefault(current.c_str());
}

bool VfsUnit::GetDefaultPath(std::string& out) const
{
    out = defaultPath_;
    return !out.empty();
}

bool VfsUnit::Stat(VfsFile& file, const std::string& fullPath)
{
    if (!platform::PathExists(fullPath.c_str()))
        return false;
    LOG_DEBUG("File '%s' exists!\n", fullPath.c_str());
    file.status.path = fullPath;
    file.status.isFolder = platform::IsFolder(fullPath.c_str());
    // The size stays 0 when it cannot be read; the entry still counts as found.
    file.status.size = 0;
    if (!file.status.isFolder) {
        uint64_t size = 0;
        if (platform::GetFileSize(fullPath.c_str(), &size))
            file.status.size = size;
    }
    return true;
}

bool VfsUnit::Walk(VfsUnit* unit, VfsFile& file, int op)
{
    if (op == kRelease) {
        file.matches.clear();
        return true;
    }
    if (op == kNext) {
        if (file.cursor < 0 || size_t(file.cursor) >= file.matches.size())
            return false;
        // The cursor moves on even when Stat fails, so an entry deleted since the listing costs
        // one false answer and does not block those behind it.
        return Stat(file, file.matches[size_t(file.cursor++)]);
    }
    file.matches.clear();
    file.cursor = 0;
    std::string relative = file.path;
    std::string found;
    // Tried before any wildcard reading, so a name that itself contains '?' can be opened. A hit
    // leaves matches empty, and kNext then answers false at once.
    if (FindOnDisk(file.unitPath, relative, found) && Stat(file, found))
        return true;
    if (relative.find_first_of("*?") == std::string::npos)
        return false;
    // Folder and pattern of the last component.
    const size_t slash = relative.find_last_of('/');
    std::string folderPart = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    std::string pattern = slash == std::string::npos ? relative : relative.substr(slash + 1);
    while (!folderPart.empty() && folderPart.back() == '/')
        folderPart.pop_back();
    // Taken literally, "*.*" would demand a dot and miss a file such as "README".
    if (pattern == "*.*")
        pattern = "*";
    if (folderPart.find_first_of("*?") != std::string::npos)
        return false;
    // Without a folder part, the unit's own folder is listed.
    std::string folder = file.unitPath;
    if (!folderPart.empty() && !FindOnDisk(file.unitPath, folderPart, folder))
        return false;
    if (!platform::IsFolder(folder.c_str()))
        return false;
    std::vector<platform::FolderEntry> entries;
    if (!platform::ListFolder(folder.c_str(), entries))
        return false;
    for (const platform::FolderEntry& entry : entries)
        if (VfsMatchPattern(pattern.c_str(), entry.name.c_str()))
            file.matches.push_back(folder + "/" + entry.name);
    if (file.matches.empty())
        return false;
    // Sorting makes the order independent of how the platform lists the folder. Entry 0 is
    // answered here, so kNext starts at 1.
    std::sort(file.matches.begin(), file.matches.end());
    file.cursor = 1;
    return Stat(file, file.matches[0]);
}

void VfsUnitList::Add(VfsUnit* unit)
{
    // The list stores the bare pointer and never deletes it: a unit must be removed before it is
    // destroyed.
    if (unit)
        units_.push_back(unit);
}

void VfsUnitList::Remove(VfsUnit* unit)
{
    units_.erase(std::remove(units_.begin(), units_.end(), unit), units_.end());
}

VfsUnit* VfsUnitList::Find(std::string& outUnitPath, const char* path) const
{
    outUnitPath.clear();
    for (VfsUnit* unit : units_) {
        if (unit->GetName() == "<PC>") {
            unit->GetDefaultPath(outUnitPath);
            return unit;
        }
    }
    return nullptr;
}

// ---- aliases ---------------------------------------------------------------------------

void VfsAliasTable::Set(const char* alias, const char* target)
{
    if (!alias)
        return;
    // Keeps one pair per alias whatever its case, so the latest target wins.
    Remove(alias);
    pairs_.emplace_back(alias, target ? target : "");
}

void VfsAliasTable::Remove(const char* alias)
{
    if (!alias)
        return;
    pairs_.erase(std::remove_if(pairs_.begin(), pairs_.end(),
                                [&](const auto& pair) { return strcasecmp(pair.first.c_str(), alias) == 0; }),
                 pairs_.end());
}

bool VfsAliasTable::Apply(std::string& path) const
{
    if (path.empty() || pairs_.empty())
        return false;
    const size_t colon = path.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string candidate = path.substr(0, colon);
    for (const auto& [alias, target] : pairs_) {
        if (strcasecmp(alias.c_str(), candidate.c_str()) != 0)
            continue;
        std::string rest = Slashed(path.substr(colon + 1));
        const size_t slash = rest.find('/');
        // The rest begins at its first slash: with the target "audio/r1",
        // "radio1:\Station.station" becomes "audio/r1//Station.station". Without a slash only the
        // target folder remains.
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
        path = target + "/" + rest;
        return true;
    }
    return false;
}

VfsUnitList& GetVfsUnitList()
{
    // Built on the first call, so other static objects can use it while they are constructed.
    static VfsUnitList list;
    return list;
}

VfsAliasTable& GetVfsAliasTable()
{
    static VfsAliasTable table;
    return table;
}

// ---- lookups ---------------------------------------------------------------------------

bool VfsFile::IsContained(const std::string& path)
{
    size_t start = 0;
    const std::string p = Slashed(path);
    // Whole components are compared, so "..a" passes and "a/.." fails at start 2. The last end
    // equals the size, which pushes start past it and ends the loop.
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos)
            end = p.size();
        if (p.compare(start, end - start, "..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    return true;
}

void VfsFile::Release()
{
    if (unit)
        VfsUnit::Walk(unit, *this, VfsUnit::kRelease);
    unit = nullptr;
    matches.clear();
    cursor = 0;
}

bool VfsFile::Resolve(const char* name)
{
    // Drops the previous lookup first, so one VfsFile can be resolved repeatedly.
    Release();
    status = VfsStatus();
    path.clear();
    unitPath.clear();
    if (!name)
        return false;
    std::string original = Slashed(name);
    path = original;
    const bool aliased = GetVfsAliasTable().Apply(path);
    // What the data names must stay below its unit or its alias target.
    const std::string inside = aliased ? original.substr(original.find(':') + 1) : original;
    // Only the part taken from the name is checked: a target of "../music" is accepted,
    // "radio1:/../x" is not.
    if (!IsContained(inside)) {
        LOG_WARN("Refused path '%s': it leaves its folder\n", name);
        path.clear();
        return false;
    }
    unit = GetVfsUnitList().Find(unitPath, path.c_str());
    if (!unit)
        return false;
    if (!VfsUnit::Walk(unit, *this, VfsUnit::kOpen)) {
        // After a failed lookup unit is null and status blank, while path and unitPath still show
        // what was tried.
        status = VfsStatus();
        Release();
        return false;
    }
    return true;
}
