// The frame timer's panel in the debug menu.

#include "gs_timer.h"

#include <imgui.h>

void GSTimer::DrawDebug(float delta)
{
    ImGui::DragFloat("GameSpeed", &gameSpeed, 0.1f, 0.0f, 8.0f, "%.3f");
    int32_t maxFrameRate = GetMaxFrameRate();
    // Moving the slider keeps a cap given on the command line marked as such.
    if (ImGui::SliderInt("Max frame rate (0 = uncapped)", &maxFrameRate, 0, 240, "%d"))
        SetMaxFrameRateKeepingSource(maxFrameRate);
    ImGui::Separator();
    ImGui::Text("DeltaTime (Game/System): %.2fms / %.2fms", double(gameDelta * 1000.0f), double(systemDelta * 1000.0f));
    ImGui::Text("Accumulated Time (Game/System): %.2fs / %.2fs", double(gameTime), double(systemTime));
}
