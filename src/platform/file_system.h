#pragma once
// Files and folders. Paths are plain POSIX paths ("/" separated) and are used exactly
// as given: looking a name up without regard to case is a separate service.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Moves a file, replacing an existing file at the destination. Across file systems the
// file is copied and the source removed. False on failure (the source is then kept).
bool MoveFileReplace(const char* from, const char* to);

// True when a file system entry (file or folder) exists at path.
bool PathExists(const char* path);

// True when path names a folder (a symbolic link to a folder counts).
bool IsFolder(const char* path);

// Size in bytes of the regular file at path (links followed); false for folders,
// missing entries and other kinds of entry.
bool GetFileSize(const char* path, uint64_t* size);

// The process's current folder as an absolute path; empty when it cannot be read.
// folder + "/" + name, without a doubled separator; an empty folder or an absolute name
// gives name alone (as std::filesystem::path's operator/ does).
std::string JoinPath(const std::string& folder, const char* name);

std::string GetCurrentFolder();
bool SetCurrentFolder(const char* path);

// Creates one folder (its parent must exist). True when the folder exists afterwards,
// also when it was already there; false when the path is taken by something else.
bool CreateFolder(const char* path);

// Removes a file (or a symbolic link, never its target).
bool RemoveFile(const char* path);
// Removes an empty folder.
bool RemoveFolder(const char* path);

struct FolderEntry {
    std::string name;    // the entry's name without its folder
    bool isFolder = false;  // a folder, or a link to one
    bool isSymlink = false; // the entry itself is a symbolic link
    uint64_t size = 0;      // bytes of a regular file (the link's target); 0 otherwise
    // The last-write date in local time (0 when unknown).
    uint16_t year = 0;
    uint8_t month = 0, day = 0;
};

// Lists the entries of a folder, without "." and "..", sorted by name (byte order) so
// that every run sees the same order. False when the folder cannot be read.
bool ListFolder(const char* path, std::vector<FolderEntry>& entries);

} // namespace platform
