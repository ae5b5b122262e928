// The ambiance service's debug panel: the interior factor, the dominant environment, the
// emitter pool, a table of the environments and the audible region classes.
#include "audio/audio_sound_instance.h"
#include "audio/gs_ambiance.h"

#include <imgui.h>

// Holds the service's mutex for the whole draw, so the factor, the counts and the table rows come
// from one state; code that changes them under the same mutex waits until the panel is done.
void GSAmbiance::DrawDebug(float)
{
    MutexGuard guard(mutex);
    ImGui::Text("Internal view volume factor : %f", double(interiorVolume));
    ImGui::Text("Highest priority environment type : %s", highest ? highest->typeName : "<none>");
    ImGui::Text("Emitters : %i / %i", usedEmitters, poolSize);
    const ImVec4 dim(0.5f, 0.5f, 0.5f, 1.0f);
    // BeginTable runs only under an open header, and EndTable only after BeginTable has returned
    // true, as ImGui requires.
    if (ImGui::CollapsingHeader("Environments", ImGuiTreeNodeFlags_DefaultOpen) && ImGui::BeginTable("ambiance", 6)) {
        for (const char* column : {"Type", "Class", "Rank", "Emitters", "Weight", "Volume"})
            ImGui::TableSetupColumn(column);
        ImGui::TableHeadersRow();
        for (const AmbianceEnvironment& env : environments) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            // An inactive environment keeps its row and is greyed, not hidden, so its rank and
            // weight can still be read.
            if (env.active)
                ImGui::TextUnformatted(env.typeName);
            else
                ImGui::TextColored(dim, "%s", env.typeName);
            ImGui::TableNextColumn();
            ImGui::Text("%i", env.classId);
            ImGui::TableNextColumn();
            ImGui::Text("%i", env.rank);
            ImGui::TableNextColumn();
            ImGui::Text("%i", env.inRangeCount);
            ImGui::TableNextColumn();
            ImGui::Text("%.3f", double(env.weight));
            ImGui::TableNextColumn();
            // The description may be null; the check keeps it from being read, and the cell shows
            // a word in place of a volume.
            if (env.description)
                ImGui::Text("%.3f", double(env.description->GetVolume()));
            else
                ImGui::TextUnformatted("silent");
        }
        ImGui::EndTable();
    }
    if (ImGui::CollapsingHeader("Regions", ImGuiTreeNodeFlags_DefaultOpen)) {
        for (int32_t c = 0; c < kRegionClasses; ++c) {
            // The classes share one text row, so each number but the first is pulled up beside the
            // one before it.
            if (c > 0)
                ImGui::SameLine();
            if (ClassAudibleLocked(c))
                ImGui::Text("%i", c);
            else
                ImGui::TextColored(dim, "%i", c);
        }
    }
}
