#pragma once
// The per-profile settings file "Ruvane.ini": the settings the retail saves have no room
// for (display mode, frame cap, the system's own graphics switches, HDR output, input
// templates), as "key = value" lines in sections. It lives in the active profile's folder of
// the savegame folder; keys are taken in whichever section they stand.

#include <functional>
#include <string>

// The values the file keeps beside the services that use them: the frame cap it names (the
// timer's own may come from the command line) and the HDR output values, handed to the
// render device after loading and kept here while there is none.
struct RuvaneSettingsValues {
    int32_t maxFrameRate = 0;
    bool hdrOutput = false;
    float hdrPaperWhite = 203.0f;
    float hdrPeak = 0.0f; // 0: the display's own
    float hdrHighlights = 1.0f;
};
RuvaneSettingsValues& GetRuvaneSettingsValues();

// A test seam: how loading re-applies the video mode after the display mode or VSync changed: whether
// the render service can (its swap chain and the configuration exist), whether the window is
// already in the configured mode, and the re-apply with the current size, rate,
// anti-aliasing and HDR rendering. Unset: the render service's and the system layer's.
struct SettingsVideoTestSeam {
    std::function<bool()> ready;
    std::function<bool()> windowInConfiguredMode;
    std::function<void()> reapply;
};
void SetSettingsVideoTestSeam(SettingsVideoTestSeam hooks);

// False without the file service, without an active profile, or when the profile's name
// is not a plain folder name.
bool GetSettingsPath(std::string& path);
// Sets the values that a file must name, reads the file of the active profile, hands the
// HDR values to the render device and re-applies the video mode when needed. Without a
// path nothing changes.
void LoadSettings();
// Writes the file of the active profile (replacing it whole), creating its folder; without
// a path nothing.
void SaveSettings();
// One key of the file (names compared without regard to case); false when no setting
// takes it or its value is refused.
bool ApplySettingsKey(const std::string& key, const std::string& value);
