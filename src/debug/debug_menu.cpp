// The engine's "Debug Menu": version, game-mode switch, mode state and the services' panels.

#include "core/logger.h"
#include "debug/env_map_preview.h"
#include "debug/gs_debug.h"
#include "debug/gs_imgui.h"
#include "game_mode_builds.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "running_mode.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool gDebugMenuFirstPassDone = false;

const char* DebugMenuModeName(int32_t id)
{
    const char* name = GetGameModeName(id);
    return name ? name : "none";
}

constexpr const char* kDebugMenuComboLabel = "Set GameMode:";

// The combo box's width: its longest mode name, its frame padding and its arrow button.
float DebugMenuComboWidth()
{
    float name = ImGui::CalcTextSize(DebugMenuModeName(-1)).x;
    for (int32_t id = 0; id < kGameModeCount; ++id)
        name = std::max(name, ImGui::CalcTextSize(DebugMenuModeName(id)).x);
    return name + 2.0f * ImGui::GetStyle().FramePadding.x + ImGui::GetFrameHeight();
}

} // namespace

bool IsDebugMenuFirstPassDone()
{
    return gDebugMenuFirstPassDone;
}

void ResetDebugMenuFirstPass()
{
    gDebugMenuFirstPassDone = false;
}

void DebugMenuChooseGameMode(EngineInstance& instance, int32_t modeId)
{
    if (modeId == instance.GetActiveGameMode() || !IsValidGameModeId(modeId))
        return;
    // A mode the program cannot build would end the run in the mode loop's fatal.
    if (!EngineBuildsGameMode(modeId))
        return;
    if (gpRunningMode)
        gpRunningMode->Exit();
    instance.RequestGameMode(modeId);
}

std::vector<GameSystem*> DebugMenuListedServices(const EngineInstance& instance, const char* filter)
{
    std::vector<GameSystem*> listed;
    const bool filtered = filter && filter[0] != '\0';
    for (GameSystem* service : instance.GetUpdateList()) {
        if (!service->HasDebugPanel())
            continue;
        if (filtered) {
            // The name is lowered, the filter is taken as typed.
            std::string lowered = service->GetName();
            for (char& c : lowered)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            if (lowered.find(filter) == std::string::npos)
                continue;
        }
        listed.push_back(service);
    }
    return listed;
}

void EngineInstance::DrawDebugMenu(float delta)
{
    if (!ImGui::GetCurrentContext())
        return;
    // The environment-map manager's preview window, shown whether or not the menu is.
    if (DebugMenuPreviewFunction preview = GetDebugMenuPreview())
        preview();
    if (gpImgui && !gpImgui->IsVisible())
        return;
    // The combo box takes the width of its longest mode name rather than a share of the
    // window's, and the window is kept at least as wide as its widest row: a width that
    // follows the window never settles while ImGui fits the window to it, and cut the
    // combo's label off.
    const float comboWidth = DebugMenuComboWidth();
    char lines[3][96];
    std::snprintf(lines[0], sizeof lines[0], "Active GameMode: %s", DebugMenuModeName(activeGameMode));
    std::snprintf(lines[1], sizeof lines[1], "Previous GameMode: %s", DebugMenuModeName(previousGameMode));
    std::snprintf(lines[2], sizeof lines[2], "Wished GameMode: %s", DebugMenuModeName(wishedGameMode));
    const ImGuiStyle& style = ImGui::GetStyle();
    float widest = std::max(ImGui::CalcTextSize(GetVersionString()).x,
                            comboWidth + style.ItemInnerSpacing.x + ImGui::CalcTextSize(kDebugMenuComboLabel).x);
    for (const char* line : lines)
        widest = std::max(widest, ImGui::CalcTextSize(line).x);
    ImGui::SetNextWindowSizeConstraints(ImVec2(widest + 2.0f * style.WindowPadding.x, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
    if (ImGui::Begin("Debug Menu", nullptr, 0)) {
        ImGui::TextUnformatted(GetVersionString());
        ImGui::Separator();
        ImGui::SetNextItemWidth(comboWidth);
        if (ImGui::BeginCombo(kDebugMenuComboLabel, DebugMenuModeName(activeGameMode))) {
            for (int32_t id = 0; id < kGameModeCount; ++id) {
                const bool selected = id == activeGameMode;
                // Modes the program does not build are shown greyed out and cannot be chosen.
                const ImGuiSelectableFlags flags = EngineBuildsGameMode(id) ? 0 : ImGuiSelectableFlags_Disabled;
                if (ImGui::Selectable(DebugMenuModeName(id), selected, flags))
                    DebugMenuChooseGameMode(*this, id);
                if (selected)
                    ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
        for (const char* line : lines)
            ImGui::TextUnformatted(line);
        if (ImGui::CollapsingHeader("Game Services", 0)) {
            ImGui::InputText("Find by name", serviceNameFilter, sizeof serviceNameFilter);
            if (!gDebugMenuFirstPassDone) {
                // Services without a panel of their own clear their flag here and drop out.
                for (GameSystem* service : updateList)
                    if (service->HasDebugPanel())
                        service->DrawDebug(delta);
                gDebugMenuFirstPassDone = true;
            } else {
                for (GameSystem* service : DebugMenuListedServices(*this, serviceNameFilter))
                    if (ImGui::CollapsingHeader(service->GetName(), 0))
                        service->DrawDebug(delta);
            }
        }
    }
    ImGui::End();
}
