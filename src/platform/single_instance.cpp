#include "platform/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace platform {
namespace {

std::mutex gMutex;
int gLockFd = -1;
pid_t gLockOwner = 0; // the process that took the lock; a forked child must not count it

std::string LockFilePath(const char* name, const char* folder)
{
    if (folder && *folder)
        return std::string(folder) + "/" + name + ".lock";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/" + name + ".lock";
    const char* temp = std::getenv("TMPDIR");
    std::string tempFolder = (temp && temp[0] == '/') ? temp : "/tmp";
    // Shared folder: the user id keeps users apart.
    return tempFolder + "/" + name + "-" + std::to_string(unsigned(::getuid())) + ".lock";
}

// Forgets a descriptor inherited from the parent across fork: closing it in the child
// leaves the parent's lock in place.
void ForgetInheritedLock()
{
    if (gLockFd >= 0 && gLockOwner != ::getpid()) {
        ::close(gLockFd);
        gLockFd = -1;
        gLockOwner = 0;
    }
}

} // namespace

SingleInstanceResult AcquireSingleInstanceLock(const char* name, const char* folder)
{
    std::lock_guard<std::mutex> guard(gMutex);
    ForgetInheritedLock();
    if (gLockFd >= 0)
        return SingleInstanceResult::kAcquired;
    if (!name || !*name)
        return SingleInstanceResult::kUnavailable;

    const std::string path = LockFilePath(name, folder);
    // O_NOFOLLOW: a link planted under the lock file's name is refused, not followed.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return SingleInstanceResult::kUnavailable;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? SingleInstanceResult::kAlreadyRunning : SingleInstanceResult::kUnavailable;
    }
    gLockFd = fd;
    gLockOwner = ::getpid();
    return SingleInstanceResult::kAcquired;
}

void ReleaseSingleInstanceLock()
{
    std::lock_guard<std::mutex> guard(gMutex);
    ForgetInheritedLock();
    if (gLockFd >= 0) {
        ::close(gLockFd); // closing the only descriptor drops the lock
        gLockFd = -1;
        gLockOwner = 0;
    }
}

} // namespace platform
