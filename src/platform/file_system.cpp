/*
 * Wraps POSIX file calls and turns their errors into a false or empty result. Moving a file tries
 * a rename first and falls back on a copy when source and destination lie on different file
 * systems. The queries by path follow symbolic links, while listing a folder looks at each entry
 * itself and then at a link's target. Nothing is cached, so an answer holds only for the moment of
 * the call.
 */
#include "platform/file_system.h"

#include <algorithm>
#include <ctime>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Copies the regular file from into to (created or truncated); false on any error,
// in which case a partly written destination is removed.
bool CopyFileContents(const char* from, const char* to)
{
    int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st{};
    // The test runs on the open descriptor, so the file tested is the file copied, and it comes
    // before the destination is created or truncated.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    // The permission bits count only when the file is created, and the umask still reduces them;
    // an existing destination keeps its own mode.
    int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        // write may take fewer bytes than offered: if 40000 of 65536 go out, the next call offers
        // the remaining 25536 from offset 40000.
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(out, buffer + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                ok = false;
                break;
            }
            done += put;
        }
        if (!ok)
            break;
    }
    ::close(in);
    // close can report a write error that was held back until now, and the caller removes the
    // source on success, so it has to count as a failed copy.
    if (::close(out) != 0)
        ok = false;
    if (!ok)
        ::unlink(to);
    return ok;
}

} // namespace

bool MoveFileReplace(const char* from, const char* to)
{
    if (!from || !to)
        return false;
    if (std::rename(from, to) == 0)
        return true;
    // Only a move across file systems is worth copying; after any other rename error both paths
    // are left as they were.
    if (errno != EXDEV)
        return false;
    if (!CopyFileContents(from, to))
        return false;
    ::unlink(from);
    return true;
}

bool PathExists(const char* path)
{
    struct stat st{};
    return path && ::stat(path, &st) == 0;
}

bool IsFolder(const char* path)
{
    struct stat st{};
    return path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool GetFileSize(const char* path, uint64_t* size)
{
    struct stat st{};
    if (!path || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (size)
        *size = uint64_t(st.st_size);
    return true;
}

std::string JoinPath(const std::string& folder, const char* name)
{
    // name must not be null: its first character is read without a check.
    if (folder.empty() || name[0] == '/')
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + '/' + name;
}

std::string GetCurrentFolder()
{
    std::string folder(PATH_MAX, '\0');
    for (;;) {
        if (::getcwd(folder.data(), folder.size())) {
            folder.resize(std::char_traits<char>::length(folder.c_str()));
            return folder;
        }
        // ERANGE means the buffer was too small, so it doubles and tries again. Starting from 4096
        // bytes, the last try is made with 2 MiB.
        if (errno != ERANGE || folder.size() > (1u << 20))
            return std::string();
        folder.resize(folder.size() * 2);
    }
}

bool SetCurrentFolder(const char* path)
{
    return path && ::chdir(path) == 0;
}

bool CreateFolder(const char* path)
{
    if (!path || !*path)
        return false;
    if (::mkdir(path, 0777) == 0)
        return true;
    // EEXIST is also reported when a file holds the name, hence the second look.
    return errno == EEXIST && IsFolder(path);
}

bool RemoveFile(const char* path)
{
    return path && ::unlink(path) == 0;
}

bool RemoveFolder(const char* path)
{
    return path && ::rmdir(path) == 0;
}

bool ListFolder(const char* path, std::vector<FolderEntry>& entries)
{
    // Cleared before anything can fail, so a false result never leaves old entries behind.
    entries.clear();
    if (!path)
        return false;
    int folderFd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return false;
    // On success the stream takes over the descriptor; only on failure must it be closed here.
    DIR* folder = ::fdopendir(folderFd);
    if (!folder) {
        ::close(folderFd);
        return false;
    }
    while (dirent* item = ::readdir(folder)) {
        const char* name = item->d_name;
        // Just "." and ".." are skipped; other names that start with a dot are listed.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        FolderEntry entry;
        entry.name = name;
        struct stat st{};
        // Names are looked up relative to the open folder, so no path has to be built. For a link
        // the second call overwrites st, and the type, size and date below are then those of its
        // target.
        if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            entry.isSymlink = true;
            if (::fstatat(folderFd, name, &st, 0) != 0)
                st = {}; // a dangling link: neither folder nor file
        }
        entry.isFolder = S_ISDIR(st.st_mode);
        entry.size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
        std::tm local{};
        const time_t written = st.st_mtime;
        if (written && localtime_r(&written, &local)) {
            // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
            entry.year = uint16_t(local.tm_year + 1900);
            entry.month = uint8_t(local.tm_mon + 1);
            entry.day = uint8_t(local.tm_mday);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(folder); // also closes folderFd
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

} // namespace platform
