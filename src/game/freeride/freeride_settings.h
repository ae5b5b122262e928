#pragma once
// Free ride, map and instant-challenge switches set by the game command file.

#include <cstdint>

struct FreerideSettings {
    int32_t bookmarkAutosaveLength = -1; // SETAUTOSAVEBOOKMARKLENGTH; -1 until the command file sets it
    bool mapScreenshotsEnabled = false;
    bool gmeDesigner = false;
};
inline FreerideSettings gFreerideSettings;
