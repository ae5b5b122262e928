#pragma once
// Facts about the machine and the user: memory, operating system, user name, locale.

#include "platform/environment.h"

#include <cstdint>
#include <string>

namespace platform {

// Total physical memory of the machine in bytes (0 when it cannot be read).
uint64_t TotalPhysicalMemory();

// Name of the operating system kernel ("Linux"), and the width of a pointer in bits.
const char* OperatingSystemName();
unsigned PointerBits();

// The name of the user running the process: the password database's entry for the
// effective user, else USER, else LOGNAME; empty when none is known.
std::string UserName(const EnvironmentLookup& env = ProcessEnvironment());

// The user's locale as language and region ("fr_FR", or "fr" when no region is given),
// taken from the first non-empty of LC_ALL, LC_MESSAGES and LANG with the code set and
// modifier removed ("fr_FR.UTF-8@euro" gives "fr_FR"). "C", "POSIX" and no setting at
// all give "en_US".
std::string UserLocale(const EnvironmentLookup& env = ProcessEnvironment());

// The two-letter language part of a locale ("fr_FR" gives "fr"), lower case; "en" when
// the locale does not start with a language code.
std::string LocaleLanguage(const std::string& locale);

// The primary language number of a language code, as the original platform numbers
// languages (German 7, English 9, Spanish 10, French 12, Italian 16, Japanese 17,
// Korean 18, Chinese 4, Polish 21, Russian 25 ...); 0 for a code it does not know.
unsigned PrimaryLanguageId(const std::string& language);

} // namespace platform
