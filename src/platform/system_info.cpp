/*
 * Answers questions about the host and the user from sysconf, uname, the password database and
 * environment lookups, with a fallback where a source gives nothing. The three language functions
 * fit together as a chain: "fr_FR.UTF-8" becomes "fr_FR", then "fr", then 12.
 */
#include "platform/system_info.h"

#include <cstring>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace platform {

uint64_t TotalPhysicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return uint64_t(pages) * uint64_t(pageSize);
}

const char* OperatingSystemName()
{
    // Built once on the first call; being static, it keeps the returned pointer valid after the
    // function returns.
    static const std::string name = [] {
        utsname info{};
        if (::uname(&info) == 0 && info.sysname[0] != '\0')
            return std::string(info.sysname);
        return std::string("POSIX");
    }();
    return name.c_str();
}

unsigned PointerBits()
{
    return unsigned(sizeof(void*) * 8);
}

std::string UserName(const EnvironmentLookup& env)
{
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? size_t(hint) : 16384u);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives return code 0 with found left null, so both are tested.
    // pw_name points into buffer and is copied into the returned string.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        found->pw_name[0] != '\0')
        return found->pw_name;
    for (const char* name : {"USER", "LOGNAME"}) {
        const char* value = env(name);
        if (value && *value)
            return value;
    }
    return std::string();
}

std::string UserLocale(const EnvironmentLookup& env)
{
    std::string value;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* setting = env(name);
        if (setting && *setting) {
            value = setting;
            break;
        }
    }
    // Without a separator find_first_of gives npos and the whole value stays. Cutting first lets
    // "C.UTF-8" match "C" below and give "en_US".
    value = value.substr(0, value.find_first_of(".@"));
    if (value.empty() || value == "C" || value == "POSIX")
        return "en_US";
    return value;
}

std::string LocaleLanguage(const std::string& locale)
{
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // A third letter means a longer code: "fil_PH" gives "en", not "fi".
    if (locale.size() < 2 || !isLetter(locale[0]) || !isLetter(locale[1]) ||
        (locale.size() > 2 && isLetter(locale[2])))
        return "en";
    std::string language = locale.substr(0, 2);
    for (char& c : language)
        c = char(c | 0x20);
    return language;
}

unsigned PrimaryLanguageId(const std::string& language)
{
    struct Entry {
        const char* code;
        unsigned id;
    };
    static constexpr Entry kTable[] = {
        {"ar", 1},  {"bg", 2},  {"ca", 3},  {"zh", 4},  {"cs", 5},  {"da", 6},  {"de", 7},  {"el", 8},
        {"en", 9},  {"es", 10}, {"fi", 11}, {"fr", 12}, {"he", 13}, {"hu", 14}, {"is", 15}, {"it", 16},
        {"ja", 17}, {"ko", 18}, {"nl", 19}, {"nb", 20}, {"no", 20}, {"pl", 21}, {"pt", 22}, {"ro", 24},
        {"ru", 25}, {"hr", 26}, {"sk", 27}, {"sv", 29}, {"tr", 31},
    };
    for (const Entry& entry : kTable) {
        if (language == entry.code)
            return entry.id;
    }
    return 0;
}

} // namespace platform
