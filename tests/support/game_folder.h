#pragma once
// A temporary folder made the game's working folder, with the file service's data root
// there, for the life of the object; the previous folder and file settings come back after.

#include "filesystem/file_settings.h"
#include "support/temp_dir.h"

#include <string>

namespace testsupport {

class GameFolder {
public:
    GameFolder();
    ~GameFolder();
    GameFolder(const GameFolder&) = delete;
    GameFolder& operator=(const GameFolder&) = delete;

    // Whether the folder could be made the working folder.
    bool Entered() const { return entered; }

    TempDir dir;

private:
    std::string savedFolder;
    FileServiceSettings savedSettings;
    bool entered = false;
};

} // namespace testsupport
