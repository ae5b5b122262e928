#pragma once
// Free ride, map and instant-challenge switches set by the game command file.

#include <cstdint>

struct FreerideSettings {
    int32_t bookmarkAutosaveLength = 0;
    bool mapScreenshotsEnabled = false;
    bool gmeDesigner = false;
};
inline FreerideSettings gFreerideSettings;
