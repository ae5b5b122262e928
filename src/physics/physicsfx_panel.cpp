// The collision effects service's debug panel.
#include "physics/gs_physicsfx.h"

#include <imgui.h>

void GSPhysicsFX::DrawDebug(float)
{
    ImGui::Text("Config loaded  : %s", loadedFlag ? "yes" : "no");
    ImGui::Text("Samples        : %d", GetSampleCount());
    ImGui::Text("Audio client   : %s", audioClient ? "ok" : "none");
    // Shows the count of the buffer that is currently being read, not of the one being filled.
    ImGui::Text("Events (frame) : %d", eventCount[readBuffer]);
    ImGui::Text("Active slots   : %d / %d", CountActiveSlots(), kSlots);
    // The checkbox and the slider write straight into the service's members, so a change applies
    // without a further step.
    ImGui::Checkbox("Mute collision FX", &mute);
    ImGui::SliderFloat("Master volume", &masterVolume, 0.0f, 2.0f, "%.3f");
    if (ImGui::TreeNode("Slots")) {
        for (int32_t i = 0; i < kSlots; ++i) {
            const FXSlot& s = slots[i];
            // Free slots are left out, so the printed index can have gaps; it remains the real
            // slot number.
            if (s.state == FXSlot::kFree)
                continue;
            ImGui::Text("%2d  mat %2d/%-2d kind %d  E=%6.2f  t=%.2f  %s", i, s.event.materialA, s.event.materialB,
                        s.event.kind, double(s.event.energy), double(s.time),
                        s.state == FXSlot::kReleasing ? "releasing" : "playing");
        }
        // Belongs inside the branch: ImGui wants a pop only for a node that returned open.
        ImGui::TreePop();
    }
}
