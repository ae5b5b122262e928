#pragma once
// The environment-map preview of the debug menu: the "EnvMap Preview" window with the
// capture and chrome-ball images and the cameras the capture follows. The environment-map
// manager describes what it has in an EnvMapPreviewView; the debug menu asks the registered
// preview to draw each time it runs.

#include "core/vec4.h"

class Render2DB;

struct EnvMapPreviewView {
    Render2DB* cubemap = nullptr; // "Cubemap (capture)"
    Render2DB* envmap = nullptr;  // "Envmap (chrome ball)"
    const char* viewName = "";
    bool capturing = false; // ready and requested
    float fovDegrees = 0.0f;
    float farPlane = 0.0f;
    // The capture camera as it was fed (eye and target).
    Vec4 position, lookTarget;
    // The game camera the capture follows.
    Vec4 eye, viewDir, carForward;
    // The capture camera's resolved basis.
    Vec4 right, up, forward, translation;
};

// Draws the window; a null view means the world resources are not there yet. Asks the ImGui
// service to render the frame, so that the window shows without the debug menu.
void DrawEnvMapPreviewWindow(const EnvMapPreviewView* view);

// The preview the debug menu draws first each time it runs (the environment-map manager's,
// which draws only while its own switch is on); null for none.
using DebugMenuPreviewFunction = void (*)();
void SetDebugMenuPreview(DebugMenuPreviewFunction preview);
DebugMenuPreviewFunction GetDebugMenuPreview();

// The environment-map manager's preview: while its switch is on (the render service panel's
// "Env Map" group), the window with what the live manager has; nothing while it is off.
void SetEnvMapPreviewShown(bool shown);
bool IsEnvMapPreviewShown();
void DrawMngEnvMapPreview();
