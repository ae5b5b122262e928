#pragma once
// Files and folders.

namespace platform {

// Moves a file, replacing an existing file at the destination. False on failure.
bool MoveFileReplace(const char* from, const char* to);

// True when a file system entry (file or folder) exists at path.
bool PathExists(const char* path);

} // namespace platform
