#pragma once
// The display, "QUALITY" and "HDR" pages of the system's own video menu. Pending entries
// (display mode, VSync, HDR output and the options manager's video selection) wait for the
// options manager's confirmed apply; immediate entries take effect at each change, are written
// to the settings file and are restored when the user backs out.

#include "system/options_pages.h"

#include <cstdint>

class FlashPlayer;
class OptionsList;

struct DisplayOptionsState {
    int32_t displayMode = 0;
    bool vsync = false;
    bool hdrOutput = false;
    int32_t maxFrameRate = 0;
    bool denseReflections = false;
    int32_t nightLights = 0;
    int32_t detailLevel = 0;
    float gamma = 0.0f;
    float paperWhite = 0.0f;
    float hdrPeak = 0.0f;
    float hdrHighlights = 0.0f;
    bool softHighlights = false;
};

void OpenDisplayPages(DisplayOptionsState& state, OptionsList& list, FlashPlayer* movie);
OptionsPageSet BuildDisplayPages(DisplayOptionsState& state, FlashPlayer* movie);
// The restore of the immediate values when the user backs out; true when something differed
// (and the settings file was written once).
bool RevertDisplayPages(const DisplayOptionsState& state);

// The steps of the immediate entries (exposed for their callers and tests).
int32_t StepFrameRateCap(int32_t current, int32_t direction);
float StepPeakLuminance(float current, int32_t direction);
float RoundToStep(float value, float step);
