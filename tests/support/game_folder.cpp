/*
 * Changes the working folder and file settings, which the whole process shares, and drops cached
 * path lookups at each switch.
 */
#include "support/game_folder.h"

#include "platform/case_insensitive_path.h"
#include "platform/file_system.h"

namespace testsupport {

GameFolder::GameFolder() : savedFolder(platform::GetCurrentFolder()), savedSettings(GetFileServiceSettings())
{
    entered = platform::SetCurrentFolder(dir.Path().c_str());
    platform::ClearCaseInsensitivePathCache();
    GetFileServiceSettings().resPath = "";
}

GameFolder::~GameFolder()
{
    // This body runs before the members are destroyed, so the working folder is left before `dir`
    // goes.
    GetFileServiceSettings() = savedSettings;
    platform::SetCurrentFolder(savedFolder.c_str());
    platform::ClearCaseInsensitivePathCache();
}

} // namespace testsupport
