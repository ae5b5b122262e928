/*
 * Reads regular files and refuses a symbolic link as the last component of the path. An object
 * owns its descriptor, and the size taken at opening, until it is closed, opened again or
 * destroyed. The whole-file helper builds on it and yields either the full content or an empty
 * vector.
 */
#include "platform/no_follow_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

EntryKind GetEntryKind(const char* path)
{
    struct stat st;
    if (!path || lstat(path, &st) != 0)
        return EntryKind::None;
    if (S_ISLNK(st.st_mode))
        return EntryKind::Symlink;
    if (S_ISREG(st.st_mode))
        return EntryKind::Regular;
    if (S_ISDIR(st.st_mode))
        return EntryKind::Folder;
    return EntryKind::Other;
}

NoFollowFile::~NoFollowFile()
{
    Close();
}

bool NoFollowFile::Open(const char* path)
{
    // Closing first means that a failed Open leaves the object closed, with size 0, not on its
    // previous file.
    Close();
    if (!path)
        return false;
    // O_NONBLOCK keeps a FIFO planted in a pack from blocking the open; it is refused below.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    fd_ = fd;
    size_ = uint64_t(st.st_size);
    return true;
}

void NoFollowFile::Close()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    size_ = 0;
}

uint64_t NoFollowFile::Read(void* buffer, uint64_t count)
{
    if (fd_ < 0)
        return 0;
    uint64_t total = 0;
    auto* out = static_cast<char*>(buffer);
    while (total < count) {
        const ssize_t n = read(fd_, out + total, size_t(count - total));
        // An interrupted read is repeated; end of file or another error ends the loop, and the
        // caller sees only a short count.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += uint64_t(n);
    }
    return total;
}

bool ReadWholeFileNoFollow(const char* path, uint64_t maxSize, std::vector<uint8_t>& out)
{
    out.clear();
    NoFollowFile file;
    // The limit is checked before the buffer is sized, so an oversized file costs no memory.
    if (!file.Open(path) || file.Size() > maxSize)
        return false;
    out.resize(size_t(file.Size()));
    // A file that shrank after opening gives a short count and is rejected; bytes appended after
    // opening are not read.
    if (file.Read(out.data(), out.size()) != out.size()) {
        out.clear();
        return false;
    }
    return true;
}

} // namespace platform
