#pragma once
// The render service's panel in the debug menu: the render time and frame slot, and the
// switches of the render device's output pass.

// Draws the panel's widgets into the current ImGui window (the render service's entry of the
// debug menu's service list).
void DrawRenderServicePanel(float delta);
