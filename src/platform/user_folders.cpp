/*
 * Finds the user's home and documents folders from environment variables, the password database
 * and the text of user-dirs.dirs. DocumentsFolder tries its sources in turn and uses the result of
 * HomeFolder both for the default configuration path and in ParseUserDirsValue, which puts it in
 * place of $HOME. Relative paths are turned down at each source, so a result is either absolute or
 * empty.
 */
#include "platform/user_folders.h"

#include <cstring>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

std::string WithoutTrailingSlashes(std::string path)
{
    // The size test keeps the root folder "/" from becoming an empty string.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool IsAbsolute(const char* path)
{
    return path && path[0] == '/';
}

} // namespace

std::string HomeFolder(const EnvironmentLookup& env)
{
    const char* home = env("HOME");
    if (IsAbsolute(home))
        return WithoutTrailingSlashes(home);
    // No usable HOME: ask the password database.
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? size_t(hint) : 16384u);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        IsAbsolute(found->pw_dir))
        return WithoutTrailingSlashes(found->pw_dir);
    return std::string();
}

std::string ParseUserDirsValue(const std::string& text, const char* key, const std::string& home)
{
    const size_t keyLength = std::strlen(key);
    std::istringstream lines(text);
    std::string line;
    std::string result;
    while (std::getline(lines, line)) {
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line[at] == '#')
            continue;
        // This matches a prefix only; the "=" test below turns down longer names such as KEY2,
        // where the next character is "2".
        if (line.compare(at, keyLength, key) != 0)
            continue;
        at = line.find_first_not_of(" \t", at + keyLength);
        if (at == std::string::npos || line[at] != '=')
            continue;
        at = line.find_first_not_of(" \t", at + 1);
        if (at == std::string::npos)
            continue;

        // The value, unquoted and unescaped.
        std::string value;
        const bool quoted = line[at] == '"';
        if (quoted)
            ++at;
        // An unquoted value needs no end mark; a quoted one without its closing quote is dropped
        // as a whole.
        bool closed = !quoted;
        for (; at < line.size(); ++at) {
            char c = line[at];
            if (quoted && c == '"') {
                closed = true;
                break;
            }
            if (!quoted && (c == ' ' || c == '\t' || c == '#'))
                break;
            // The character after a backslash is taken as it is, so an escaped quote joins the
            // value instead of ending it.
            if (c == '\\' && at + 1 < line.size())
                c = line[++at];
            value += c;
        }
        if (!closed)
            continue;

        std::string path;
        if (value == "$HOME" || value.compare(0, 6, "$HOME/") == 0) {
            if (home.empty())
                continue;
            // Dropping the 5 characters of $HOME keeps the slash: "$HOME/Docs" with home "/home/u"
            // gives "/home/u/Docs".
            path = home + value.substr(5);
        } else if (!value.empty() && value[0] == '/') {
            path = value;
        } else {
            continue; // relative paths are not allowed in this file
        }
        // Skipped lines do not get here, so an unusable later line leaves an earlier result
        // standing.
        result = WithoutTrailingSlashes(path); // a later line for the same key wins
    }
    return result;
}

std::string DocumentsFolder(const EnvironmentLookup& env)
{
    const char* direct = env("XDG_DOCUMENTS_DIR");
    if (IsAbsolute(direct))
        return WithoutTrailingSlashes(direct);

    // Home may be empty and the search still goes on: an absolute XDG_CONFIG_HOME can lead to a
    // file with an absolute documents path.
    const std::string home = HomeFolder(env);
    std::string configFolder;
    const char* configHome = env("XDG_CONFIG_HOME");
    if (IsAbsolute(configHome))
        configFolder = WithoutTrailingSlashes(configHome);
    else if (!home.empty())
        configFolder = home + "/.config";

    if (!configFolder.empty()) {
        std::ifstream file(configFolder + "/user-dirs.dirs");
        if (file) {
            std::ostringstream text;
            text << file.rdbuf();
            std::string fromFile = ParseUserDirsValue(text.str(), "XDG_DOCUMENTS_DIR", home);
            if (!fromFile.empty())
                return fromFile;
        }
    }
    if (home.empty())
        return std::string();
    return home + "/Documents";
}

} // namespace platform
