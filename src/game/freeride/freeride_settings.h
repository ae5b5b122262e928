#pragma once
// Free ride, map and instant-challenge switches set by the game command file.

#include <cstdint>

struct FreerideSettings {
    int32_t bookmarkAutosaveLength = -1; // SETAUTOSAVEBOOKMARKLENGTH; -1 until the command file sets it
    bool mapScreenshotsEnabled = false;
    bool gmeDesigner = false;
};
inline FreerideSettings gFreerideSettings;

// The debug panel's choices (the vehicle id, switch and teleport are the world modes').
struct FreerideDebugSelections {
    int32_t paintIndex = -1; // -1 deluxe paint
    int32_t deluxeKind = 0;  // 0 "None", 1 "Default", 2 "Metal"
    int32_t rimIndex = -1;
    int32_t interiorIndex = 0;
    float deluxeColours[4][4] = {{0.8f, 0.1f, 0.1f, 1.0f}, {0.1f, 0.1f, 0.8f, 1.0f}, {0.9f, 0.9f, 0.9f, 1.0f},
                                 {0.1f, 0.6f, 0.2f, 1.0f}};
    bool vehicleChanged = false;
    float teleportTarget[3] = {};
    bool teleportInitialised = false;

    // A paint index at or beyond the colour count starts again at 0.
    static int32_t ChoosePaint(int32_t paint, int32_t colourCount);
    // A row of the paint list: -1 the deluxe paint (kind "Default"), else a colour (kind "None").
    void SelectPaint(int32_t paint);
    // An interior index beyond the paint's interiors starts again at 0.
    static int32_t ChooseInterior(int32_t interior, int32_t interiorCount);
    void ChooseVehicle(int32_t id, int32_t playerCarId);
    // True when the rim is applied ("Default", -1, is not).
    bool ChooseRim(int32_t rim);
};
extern FreerideDebugSelections gFreerideDebug;
