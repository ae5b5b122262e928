/*
 * Gives a test a folder to work in and whole-file reads and writes below it. One constructor makes
 * a fresh folder with a unique name, the other adopts a path and marks it kept, and the destructor
 * goes by that mark.
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir()
{
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and the name is taken from
    // it afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "ruvane-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// Made absolute, so a later change of working directory does not move the folder.
TempDir::TempDir(const std::filesystem::path& path) : path_(std::filesystem::absolute(path)), kept_(true)
{
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir()
{
    if (kept_)
        return;
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempDir::WriteFile(const std::string& relative, const std::string& content) const
{
    WriteFile(relative, content.data(), content.size());
}

void TempDir::WriteFile(const std::string& relative, const void* data, size_t size) const
{
    std::filesystem::path full = path_ / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
}

std::string TempDir::ReadFile(const std::string& relative) const
{
    return ReadWholeFile(path_ / relative);
}

std::string ReadWholeFile(const std::filesystem::path& path)
{
    std::string content;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return content;
    // The size is a first guess: a log that a program writes grows while it is read, and what
    // came after the size was taken is read on to the end.
    struct stat info {};
    if (fstat(fd, &info) == 0 && info.st_size > 0)
        content.resize(size_t(info.st_size));
    size_t used = 0;
    for (;;) {
        // Room is always left for another read, since only a read of zero bytes shows the end. A
        // file of 10000 bytes fills the buffer, which doubles to 20000 for that last read and is
        // cut back below.
        if (used == content.size())
            content.resize(std::max<size_t>(content.size() * 2, 4096));
        const ssize_t got = read(fd, content.data() + used, content.size() - used);
        if (got < 0 && errno == EINTR)
            continue;
        // An error ends the loop too, and what was read so far is returned.
        if (got <= 0)
            break;
        used += size_t(got);
    }
    close(fd);
    content.resize(used);
    return content;
}

} // namespace testsupport
