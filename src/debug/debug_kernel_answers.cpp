// The frame timer's panel in the debug menu, handed to the timer while the debug service runs.
#include "debug/debug_kernel_answers.h"

#include "gs_timer.h"

#include <imgui.h>

namespace {

void DrawTimerPanel(GSTimer& timer, float)
{
    float gameSpeed = timer.GetGameSpeed();
    if (ImGui::DragFloat("GameSpeed", &gameSpeed, 0.1f, 0.0f, 8.0f, "%.3f"))
        timer.SetGameSpeed(gameSpeed);
    int32_t maxFrameRate = GSTimer::GetMaxFrameRate();
    // Moving the slider keeps a cap given on the command line marked as such.
    if (ImGui::SliderInt("Max frame rate (0 = uncapped)", &maxFrameRate, 0, 240, "%d"))
        GSTimer::SetMaxFrameRateKeepingSource(maxFrameRate);
    ImGui::Separator();
    ImGui::Text("DeltaTime (Game/System): %.2fms / %.2fms", double(timer.GetGameDelta() * 1000.0f),
                double(timer.GetSystemDelta() * 1000.0f));
    ImGui::Text("Accumulated Time (Game/System): %.2fs / %.2fs", double(timer.GetGameTime()),
                double(timer.GetSystemTime()));
}

} // namespace

void InstallDebugKernelAnswers()
{
    gTimerPanel = &DrawTimerPanel;
}

void RemoveDebugKernelAnswers()
{
    gTimerPanel = nullptr;
}
