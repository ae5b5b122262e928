// The engine's "Debug Menu": version, game-mode switch, mode state and the services' panels.

#include "core/logger.h"
#include "debug/env_map_preview.h"
#include "debug/gs_debug.h"
#include "debug/gs_imgui.h"
#include "game/gm_base.h"
#include "game_mode_table.h"
#include "krv_instance.h"

#include <imgui.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

bool gDebugMenuFirstPassDone = false;

const char* DebugMenuModeName(int32_t id)
{
    const char* name = GetGameModeName(id);
    return name ? name : "none";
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
    if (gpGameMode)
        gpGameMode->Exit();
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
    if (ImGui::Begin("Debug Menu", nullptr, 0)) {
        ImGui::TextUnformatted(GetVersionString());
        ImGui::Separator();
        if (ImGui::BeginCombo("Set GameMode:", DebugMenuModeName(activeGameMode))) {
            for (int32_t id = 0; id < kGameModeCount; ++id) {
                const bool selected = id == activeGameMode;
                if (ImGui::Selectable(DebugMenuModeName(id), selected))
                    DebugMenuChooseGameMode(*this, id);
                if (selected)
                    ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
        ImGui::Text("Active GameMode: %s", DebugMenuModeName(activeGameMode));
        ImGui::Text("Previous GameMode: %s", DebugMenuModeName(previousGameMode));
        ImGui::Text("Wished GameMode: %s", DebugMenuModeName(wishedGameMode));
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
