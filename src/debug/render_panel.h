#pragma once
// The render service's panel in the debug menu: the render time and frame slot; the output
// pass, HDR output and the HDR capture; the level of detail; and the debug switches of the
// height maps, the sky dome, the ocean, the environment map, the debug overlay and the
// shadow maps.

#include <cstddef>

class RenderDevice;
struct HdrSettings;

// Draws the panel's widgets into the current ImGui window (the render service's entry of the
// debug menu's service list).
void DrawRenderServicePanel(float delta);

// The output and HDR part of the panel; the widgets that need the device are left out
// without one.
void DrawRenderPanelOutput(RenderDevice* device);

// The text after "HDR output (Ruvane)".
const char* GetRenderPanelHdrStateText(bool active);
// The text after "Auto HDR peak": the display's peak, or that it is unknown (0 or below).
void FormatRenderPanelDisplayPeak(float displayPeak, char* out, size_t size);
// The peak the automatic setting stands for: the display's, else 1000 nits.
float GetRenderPanelAutomaticPeak(const HdrSettings& settings);

// The capture name field (at most 31 characters, "capture" at first) and what
// "Capture HDR composition" does with it.
constexpr size_t kRenderPanelCaptureNameSize = 32;
char* GetRenderPanelCaptureName();
void RequestRenderPanelCapture();

// Keeps the device's HDR values in the program settings file.
void SaveRenderPanelHdrSettings();
