/*
 * Supplies command files through a replaceable pair of functions, read and exists. The default
 * pair resolves the path without regard to case and reads from disk. Both go through the same
 * resolver, so they agree on which file a path means.
 */
#include "config/command_file_source.h"

#include "platform/case_insensitive_path.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

std::optional<std::string> ResolveInWorkingDirectory(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    if (std::optional<std::string> resolved = platform::ResolvePathCaseInsensitive(path))
        return resolved;
    return std::nullopt;
}

std::optional<std::string> ReadWholeFile(const std::string& path)
{
    std::optional<std::string> resolved = ResolveInWorkingDirectory(path);
    if (!resolved)
        return std::nullopt;
    std::ifstream in(*resolved, std::ios::binary);
    if (!in)
        return std::nullopt;
    // An empty file sets the fail bit on text, not on in, so it yields an empty string rather than
    // nullopt.
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return text.str();
}

CommandFileSource& CurrentSource()
{
    // Built on first use, so callers running during static initialization still find the default
    // source.
    static CommandFileSource source = WorkingDirectoryCommandFileSource();
    return source;
}

} // namespace

CommandFileSource WorkingDirectoryCommandFileSource()
{
    CommandFileSource source;
    source.read = [](const std::string& path, bool) { return ReadWholeFile(path); };
    source.exists = [](const std::string& path) { return ResolveInWorkingDirectory(path).has_value(); };
    return source;
}

const CommandFileSource& GetCommandFileSource()
{
    return CurrentSource();
}

void SetCommandFileSource(CommandFileSource source)
{
    CurrentSource() = std::move(source);
}
