#include "config/command_file_source.h"

#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_file.h"
#include "platform/case_insensitive_path.h"

#include <cstdlib>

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
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return text.str();
}

CommandFileSource& CurrentSource()
{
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

CommandFileSource FileServiceCommandFileSource()
{
    CommandFileSource source;
    source.read = [](const std::string& path, bool bootFirst) -> std::optional<std::string> {
        auto fromBoot = [&]() -> std::optional<std::string> {
            uint32_t size = 0;
            const uint8_t* data = gpBootDatas ? gpBootDatas->Find(path.c_str(), &size) : nullptr;
            if (!data)
                return std::nullopt;
            return std::string(reinterpret_cast<const char*>(data), size);
        };
        auto fromFiles = [&]() -> std::optional<std::string> {
            void* content = nullptr;
            uint32_t size = 0;
            if (!gpFile || !gpFile->LoadFile(path.c_str(), &content, &size))
                return std::nullopt;
            std::string text(static_cast<const char*>(content), size);
            std::free(content);
            return text;
        };
        if (bootFirst) {
            if (auto text = fromBoot())
                return text;
            return fromFiles();
        }
        if (auto text = fromFiles())
            return text;
        return fromBoot();
    };
    source.exists = [](const std::string& path) { return gpFile && gpFile->Exists(path.c_str()); };
    source.mountPacks = GetCommandFileSource().mountPacks;
    return source;
}
