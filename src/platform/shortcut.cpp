/*
 * Reads one level of a symbolic link and tidies the target as text.
 */
#include "platform/shortcut.h"

#include <filesystem>
#include <system_error>

namespace platform {

std::optional<std::string> ResolveShortcut(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path link(path);
    if (!fs::is_symlink(fs::symlink_status(link, ec)) || ec)
        return std::nullopt;
    fs::path target = fs::read_symlink(link, ec);
    if (ec)
        return std::nullopt;
    // A link "a/b" to "../c" gives "a/../c", normalised to "c" without asking the disk, so the
    // target need not exist.
    if (target.is_relative())
        target = link.parent_path() / target;
    return target.lexically_normal().generic_string();
}

} // namespace platform
