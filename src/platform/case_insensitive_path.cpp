/*
 * Walks a requested path one component at a time and replaces each with the spelling found on
 * disk. An exact spelling is tested straight on the file system; otherwise the folder's listing,
 * keyed by lower-cased name, supplies the real one. Listings live in one process-wide cache behind
 * a mutex, and a listing is read again when it lacks the name or when the name it gives has
 * vanished.
 */
#include "platform/case_insensitive_path.h"

#include <dirent.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

std::string Lower(const std::string& s)
{
    std::string out = s;
    // Only ASCII letters change, whatever the locale; the bytes of a UTF-8 letter such as "É" pass
    // through, so those still have to match exactly.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// Folder path -> lower-cased name -> real name (the first in byte order).
struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, std::map<std::string, std::string>> folders;
};

Cache& TheCache()
{
    static Cache cache;
    return cache;
}

std::map<std::string, std::string> ReadFolder(const std::string& folder)
{
    std::map<std::string, std::string> names;
    // An unreadable folder gives an empty listing, the same as a folder without entries.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        auto [it, inserted] = names.emplace(Lower(name), name);
        // readdir promises no order, so the smaller name is kept to make the choice stable: of
        // "Foo" and "FOO" the latter stays, as 'O' sorts before 'o'.
        if (!inserted && name < it->second)
            it->second = name;
    }
    ::closedir(dir);
    return names;
}

bool Exists(const std::string& path)
{
    struct stat st{};
    // lstat looks at the entry itself, so a dangling link counts as existing.
    return ::lstat(path.empty() ? "." : path.c_str(), &st) == 0;
}

std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::optional<std::string> FindInFolder(const std::string& folder, const std::string& component)
{
    // The exact spelling needs neither the cache nor its lock.
    if (Exists(Join(folder, component)))
        return component;
    const std::string key = Lower(component);
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mutex);
    // Attempt 0 takes the cached listing if there is one; attempt 1 reads the folder afresh, which
    // finds files added or renamed since.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto it = cache.folders.find(folder);
        if (it == cache.folders.end() || attempt == 1)
            it = cache.folders.insert_or_assign(folder, ReadFolder(folder)).first;
        auto found = it->second.find(key);
        if (found != it->second.end()) {
            // A cached name can be gone by now.
            if (Exists(Join(folder, found->second)))
                return found->second;
            if (attempt == 0)
                continue;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> ResolvePathCaseInsensitive(const std::string& folder, const std::string& relative)
{
    std::string resolved = folder;
    std::string component;
    for (size_t i = 0; i <= relative.size(); ++i) {
        // A separator is imagined after the last character, so the final component is handled by
        // the same code as the others.
        char c = i < relative.size() ? relative[i] : '/';
        if (c != '/' && c != '\\') {
            component.push_back(c);
            continue;
        }
        if (component.empty() || component == ".") {
            component.clear();
            continue;
        }
        // ".." is kept in the result instead of cancelling the component before it, which leaves
        // its meaning to the file system when that component is a link.
        if (component == "..") {
            resolved = Join(resolved, component);
        } else {
            std::optional<std::string> real = FindInFolder(resolved, component);
            if (!real)
                return std::nullopt;
            resolved = Join(resolved, *real);
        }
        component.clear();
    }
    // This last check covers what was not looked up above: a trailing "..", or folder itself when
    // relative has no components. With both empty, or relative just "./", the answer is ".".
    if (resolved.empty() || !Exists(resolved))
        return resolved.empty() && relative.find_first_not_of("/\\.") == std::string::npos
                   ? std::optional<std::string>(".")
                   : std::nullopt;
    return resolved;
}

std::optional<std::string> ResolvePathCaseInsensitive(const std::string& path)
{
    if (!path.empty() && (path[0] == '/' || path[0] == '\\'))
        return ResolvePathCaseInsensitive("/", path.substr(1));
    return ResolvePathCaseInsensitive("", path);
}

void ClearCaseInsensitivePathCache()
{
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mutex);
    cache.folders.clear();
}

} // namespace platform
