/*
 * Judges a name by its text alone, split at both kinds of separator, without touching the disk.
 */
#include "filesystem/relative_name.h"

#include <cstring>

bool IsRelativeNameInsideFolder(const char* name)
{
    if (!name || !*name || name[0] == '/' || name[0] == '\\' || std::strchr(name, ':'))
        return false;
    // No ".." component between separators of either kind.
    const char* part = name;
    for (const char* p = name;; ++p) {
        if (*p == '/' || *p == '\\' || *p == '\0') {
            if (p - part == 2 && part[0] == '.' && part[1] == '.')
                return false;
            // The end closes a component too, so "a/.." is already refused above.
            if (*p == '\0')
                return true;
            part = p + 1;
        }
    }
}
