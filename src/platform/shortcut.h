#pragma once
// Shortcuts in user folders. Here a shortcut is a symbolic link: resolving one gives the
// path of what it points to (a relative target counts from the link's folder). Anything
// else, a Windows ".lnk" file too, is not a shortcut.

#include <optional>
#include <string>

namespace platform {

// The target of the symbolic link at path; nothing when path is not a symbolic link or it
// cannot be read.
std::optional<std::string> ResolveShortcut(const std::string& path);

} // namespace platform
