#pragma once
// The folders of the user that the game keeps its files in.

#include "platform/environment.h"

#include <string>

namespace platform {

// The user's home folder: HOME, else the password database's entry; empty when neither
// gives an absolute path.
std::string HomeFolder(const EnvironmentLookup& env = ProcessEnvironment());

// The user's documents folder, without a trailing "/", in this order:
//   1. XDG_DOCUMENTS_DIR from the environment (absolute paths only);
//   2. XDG_DOCUMENTS_DIR in "user-dirs.dirs" of XDG_CONFIG_HOME (default "$HOME/.config");
//   3. "$HOME/Documents".
// The folder is not created. Empty only when no home folder is known either.
std::string DocumentsFolder(const EnvironmentLookup& env = ProcessEnvironment());

// Reads the value of key from the text of a "user-dirs.dirs" file: lines KEY="value",
// where value is "$HOME/..." (or "$HOME") or an absolute path, with backslash escapes.
// Returns an empty string when the key is missing or its value is not usable.
std::string ParseUserDirsValue(const std::string& text, const char* key, const std::string& home);

} // namespace platform
