#pragma once
// Where the configuration reads its command files from. The default reads from the working
// directory (names matched without regard to case); the engine replaces it with the boot
// data and the file service once they exist.

#include <functional>
#include <optional>
#include <string>

struct CommandFileSource {
    // The bytes of a named command file: from the boot data first when bootFirst is set,
    // else from the file service first. Nothing when neither source has it.
    std::function<std::optional<std::string>(const std::string& path, bool bootFirst)> read;
    // Whether a file is present in the file service (mounted maps or the working directory).
    std::function<bool(const std::string& path)> exists;
    // Mounts the enabled mod packs, so that later files may come from a pack (none by default).
    std::function<void()> mountPacks;
};

// Reads from the working directory only.
CommandFileSource WorkingDirectoryCommandFileSource();

// The source in use (the working directory until replaced).
const CommandFileSource& GetCommandFileSource();
void SetCommandFileSource(CommandFileSource source);
