#pragma once
// Reading files that come from content of strangers (mod packs): a symbolic link in the
// place of the file is never followed, and only regular files are read.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class EntryKind { None, Regular, Folder, Symlink, Other };

// The kind of the entry itself at path; a symbolic link answers Symlink whatever it points to.
EntryKind GetEntryKind(const char* path);

class NoFollowFile {
public:
    NoFollowFile() = default;
    ~NoFollowFile();
    NoFollowFile(const NoFollowFile&) = delete;
    NoFollowFile& operator=(const NoFollowFile&) = delete;

    // False when path is missing, is a symbolic link, or is not a regular file.
    bool Open(const char* path);
    void Close();
    uint64_t Size() const { return size_; }
    // Reads up to count bytes from the current position; answers the bytes read.
    uint64_t Read(void* buffer, uint64_t count);

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// Reads a whole regular file (not through a link) of at most maxSize bytes.
bool ReadWholeFileNoFollow(const char* path, uint64_t maxSize, std::vector<uint8_t>& out);

} // namespace platform
