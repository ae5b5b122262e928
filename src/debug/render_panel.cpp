#include "debug/render_panel.h"

#include "debug/env_map_preview.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/vulkan/render_device.h"

#include <imgui.h>

namespace {

// The device keeps three frames in flight.
constexpr unsigned kRenderPanelFrameSlots = 3;

} // namespace

void DrawRenderServicePanel(float delta)
{
    RenderDevice* device = gpRender && gpRender->IsInstalled() ? gKaRender.GetDevice() : nullptr;
    const unsigned frameIndex = device ? unsigned(device->GetFrameSlot() % kRenderPanelFrameSlots) : 0u;
    ImGui::Text("Render Time: %.3f (internal frame index %u)", double(gKaRender.renderTime), frameIndex);
    if (ImGui::TreeNode("Env Map")) {
        bool preview = IsEnvMapPreviewShown();
        if (ImGui::Checkbox("EnvMap Preview", &preview))
            SetEnvMapPreviewShown(preview);
        ImGui::TreePop();
    }
    if (!device)
        return;
    // The output pass reads both switches when it builds the next frame's packet.
    GammaRampPass& output = device->GetGammaRampPass();
    ImGui::Checkbox("Enable Gamma Ramp", &output.rampEnabled);
    ImGui::Checkbox("HDR output test pattern", &output.testPattern);
}
