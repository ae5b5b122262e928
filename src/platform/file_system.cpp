#include "platform/file_system.h"

#include <cstdio>
#include <sys/stat.h>

namespace platform {

bool MoveFileReplace(const char* from, const char* to)
{
    return from && to && std::rename(from, to) == 0;
}

bool PathExists(const char* path)
{
    struct stat st{};
    return path && ::stat(path, &st) == 0;
}

} // namespace platform
