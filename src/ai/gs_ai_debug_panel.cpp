// The AI service's debug panel.
#include "ai/ai_config.h"
#include "ai/gs_ai.h"

#include "ai/ai_debug_draw.h"
#include "ai/ai_debug_race.h"
#include "ai/ai_road_lookup.h"
#include "ai/ai_veh_bhv_police.h"
#include "core/logger.h"
#include "game/vehicle/vehicle_resources.h"
#include "game/vehicle/car_state.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

// Draws in immediate mode: the readouts come straight from the live pool, bubble and managers, and
// a button acts in the very frame it is clicked. No copy of the state is kept between frames,
// apart from debugVehicle and the selection in the debug draw.
void GSAI::DrawDebug(float)
{
    if (ImGui::CollapsingHeader("Traffic", ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::Text("Zone %d | templates %d loaded, %d loading, %d total", bubble.zoneIndex,
                    pool.templates.LoadedCount(), pool.templates.LoadingCount(), pool.templates.templateCount);
        ImGui::Text("AI vehicles %d | spawn request state %d", pool.VehicleCount(), pool.spawnRequest.state);
        // Both buttons are drawn before either click is handled, so acting on one never drops the
        // other from the panel.
        const bool trafficAhead = ImGui::Button("Spawn traffic car ahead");
        const bool parkedAhead = ImGui::Button("Spawn parked car ahead");
        CarState* player = AiLocalPlayerCar();
        if (trafficAhead) {
            AiRoadLocator locator;
            bool spawned = false;
            if (player && AiLoadedRoadMap()) {
                // Row 3 of the transform is the position and row 2 the forward axis. From (100, 0,
                // 50) facing (0, 0, 1) the point is (100, 0, 130).
                const Matrix44& m = player->motion.worldTransform;
                const AiVec4 ahead{m.row[3].x + 80.0f * m.row[2].x, m.row[3].y + 80.0f * m.row[2].y,
                                   m.row[3].z + 80.0f * m.row[2].z, 1.0f};
                // The car is requested at the road position found near that point, not at the
                // point itself, which may lie off the road.
                if (AiFindNearestRoadPos(ahead, nullptr, nullptr, false, &locator)) {
                    pool.RequestTrafficSpawn(locator.position, false);
                    spawned = true;
                }
            }
            // No player car, no loaded road map and no road nearby all end here.
            if (!spawned)
                LOG_WARN("No road to spawn a traffic car on\n");
        }
        if (parkedAhead && player) {
            Matrix44 at = player->motion.worldTransform;
            const Vec4& f = at.row[2];
            // Dividing by the length keeps the offset at 5 units for an axis of another length:
            // (0, 0, 2) gives 5 * 2 / 2 = 5. A zero axis would divide by zero, so the position
            // then stays the player's.
            const float length = std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
            if (length > 0.0f) {
                at.row[3].x += 5.0f * f.x / length;
                at.row[3].y += 5.0f * f.y / length;
                at.row[3].z += 5.0f * f.z / length;
            }
            pool.RequestParkedSpawn(at, -1, nullptr);
        }
        if (ImGui::Button("Remove traffic"))
            pool.RemoveTraffic();
        if (ImGui::CollapsingHeader("Templates")) {
            ImGui::TextUnformatted("#   ID  L C #I #USE #TOT RATE");
            const AiTrafficTemplates& table = pool.templates;
            for (int32_t i = 0; i < table.templateCount; ++i) {
                const AiTrafficTemplate& t = table.templates[i];
                // The loaded list holds pointers to templates, so membership is tested by address.
                const bool loaded = std::find(table.loaded.begin(), table.loaded.end(), &t) != table.loaded.end();
                ImGui::Text("%02d %4d %c %c %2d %4d %4d %0.2f", i, t.carId, loaded ? 'X' : ' ', t.retiring ? 'X' : ' ',
                            t.resources ? t.resources->refCount : 0, t.spawnedSinceLoad, t.spawnedTotal, t.weight);
            }
        }
    }
    if (ImGui::CollapsingHeader("Bots", ImGuiTreeNodeFlags_DefaultOpen)) {
        const int32_t limited = std::min(botManager.targetCount, gAiConfig.BotMaxCountDistrict5);
        ImGui::Text("Bots %d / wanted %d (max %d, limited %d) | manager %s", AiPoolBotCount(pool),
                    botManager.targetCount, gAiConfig.BotMaxCount, limited, botManager.enabled ? "active" : "inactive");
        // tutorialStep may be unset; it is tested before the call and shown as step 0.
        ImGui::Text("EnableBots %d | disabled %d | traffic paused %d | tutorial step %d | can spawn %d",
                    gAiConfig.EnableBots ? 1 : 0, int(botsDisabled), int(trafficPaused),
                    botManager.tutorialStep ? botManager.tutorialStep() : 0,
                    botManager.CanSpawn(pool, forceBotsEnabled) ? 1 : 0);
        ImGui::Checkbox("Force bots enabled", &forceBotsEnabled);
        if (ImGui::Button("Remove bots"))
            pool.DisableBots();
        GetAiDebugRace().DrawPanel();
    }
    if (ImGui::CollapsingHeader("Police"))
        ImGui::Checkbox("Police cars see all around within the search distance", &AiVehBhvPolice::allInView);
    if (ImGui::CollapsingHeader("Vehicles")) {
        if (ImGui::Button("Stop debugging vehicle")) {
            // The service's pointer and the debug draw's selection are changed together, here and
            // in the list below, so that both name the same vehicle.
            debugVehicle = nullptr;
            GetAiDebugDraw().SelectVehicle(nullptr);
        }
        for (int32_t i = 0; i < pool.VehicleCount(); ++i) {
            AiVehicle* vehicle = pool.VehicleAt(i);
            // Each row uses the label "Debug", from which ImGui derives its identity; without the
            // pushed index the rows would collide. Each push needs its PopID.
            ImGui::PushID(i);
            if (ImGui::Selectable("Debug", debugVehicle == vehicle, 0, ImVec2(60.0f, 0.0f))) {
                debugVehicle = vehicle;
                GetAiDebugDraw().SelectVehicle(vehicle);
            }
            ImGui::SameLine();
            const CarState* car = vehicle->Car();
            // A vehicle without a car shows its own position and car -1.
            const AiVec4 at = car ? car->GetPosition() : vehicle->Position();
            ImGui::Text("slot %d car %d cat %d | %.1f %.1f %.1f | %s", vehicle->carStateSlot,
                        car ? int32_t(car->carId) : -1, vehicle->kind, double(at.x), double(at.y), double(at.z),
                        vehicle->IsPhysicsDriven() ? "physics" : "kinematic");
            ImGui::PopID();
        }
    }
    GetAiDebugDraw().DrawPanel();
}
