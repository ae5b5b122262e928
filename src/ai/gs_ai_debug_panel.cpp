// The AI service's debug panel.
#include "ai/ai_config.h"
#include "ai/gs_ai.h"

#include "core/logger.h"
#include "game/vehicle/car_state.h"

#include <imgui.h>

#include <algorithm>

void GSAI::DrawDebug(float)
{
    if (ImGui::CollapsingHeader("Traffic", ImGuiTreeNodeFlags_DefaultOpen)) {
        // The bubble's zone and the traffic templates come with the traffic population.
        ImGui::Text("Zone %d | templates %d loaded, %d loading, %d total", 0, 0, 0, 0);
        ImGui::Text("AI vehicles %d | spawn request state %d", pool.VehicleCount(), 0);
        // The spawn requests come with the traffic population.
        const bool trafficAhead = ImGui::Button("Spawn traffic car ahead");
        const bool parkedAhead = ImGui::Button("Spawn parked car ahead");
        if (trafficAhead || parkedAhead)
            UNIMPLEMENTED_ONCE();
        if (ImGui::Button("Remove traffic"))
            pool.RemoveTraffic();
    }
    if (ImGui::CollapsingHeader("Bots", ImGuiTreeNodeFlags_DefaultOpen)) {
        const int32_t limited = std::min(botManager.targetCount, gAiConfig.BotMaxCountDistrict5);
        ImGui::Text("Bots %d / wanted %d (max %d, limited %d) | manager %s", AiPoolBotCount(pool),
                    botManager.targetCount, gAiConfig.BotMaxCount, limited, botManager.enabled ? "active" : "inactive");
        ImGui::Text("EnableBots %d | disabled %d | traffic paused %d | tutorial step %d | can spawn %d",
                    gAiConfig.EnableBots ? 1 : 0, int(botsDisabled), int(trafficPaused),
                    botManager.tutorialStep ? botManager.tutorialStep() : 0,
                    botManager.CanSpawn(pool, forceBotsEnabled) ? 1 : 0);
        ImGui::Checkbox("Force bots enabled", &forceBotsEnabled);
        if (ImGui::Button("Remove bots"))
            pool.DisableBots();
    }
    if (ImGui::CollapsingHeader("Vehicles")) {
        if (ImGui::Button("Stop debugging vehicle"))
            debugVehicle = nullptr;
        for (int32_t i = 0; i < pool.VehicleCount(); ++i) {
            AiVehicle* vehicle = pool.VehicleAt(i);
            ImGui::PushID(i);
            if (ImGui::Selectable("Debug", debugVehicle == vehicle, 0, ImVec2(60.0f, 0.0f)))
                debugVehicle = vehicle;
            ImGui::SameLine();
            const CarState* car = vehicle->Car();
            const AiVec4 at = car ? car->GetPosition() : vehicle->Position();
            ImGui::Text("slot %d car %d cat %d | %.1f %.1f %.1f | %s", vehicle->carStateSlot,
                        car ? int32_t(car->carId) : -1, vehicle->kind, double(at.x), double(at.y), double(at.z),
                        vehicle->IsPhysicsDriven() ? "physics" : "kinematic");
            ImGui::PopID();
        }
    }
}
