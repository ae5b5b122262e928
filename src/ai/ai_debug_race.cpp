/*
 * Turns panel clicks into a race in the open world. A route search fixes the grid frame and three
 * checkpoints, each spawn claims a slot and starts a car load, and the per-frame update turns a
 * loaded slot into a car with an AI vehicle. The slots carry the state between these steps, so
 * Update has to keep running after a spawn before a car appears. Race events go out through the AI
 * service, and Release empties both the slots and the route.
 */
#include "ai/ai_debug_race.h"

#include "ai/ai_game_event.h"
#include "ai/ai_road_lookup.h"
#include "ai/ai_route_request.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "game/mng_gps.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_resources.h"

#include <imgui.h>

AiDebugRace& GetAiDebugRace()
{
    static AiDebugRace race;
    return race;
}

// An index out of range leaves out untouched, while an entry without a road is still copied and
// only the result is false.
bool AiDebugRace::GetCheckpoint(int32_t index, AiRoadPos& out)
{
    if (index < 0 || size_t(index) >= checkpoints.size())
        return false;
    out = checkpoints[size_t(index)];
    return out.road != nullptr;
}

void AiDebugRace::SetCheckpoint(int32_t index, const AiRoadPos& position)
{
    if (index >= 0 && size_t(index) < checkpoints.size())
        checkpoints[size_t(index)] = position;
}

namespace {
// Row 3 of the matrix is the position and row 2 the forward axis, so the point follows the car's
// pitch as well as its heading.
AiVec4 DebugRacePointAhead(const Matrix44& m, float distance)
{
    return AiVec4{m.row[3].x + distance * m.row[2].x, m.row[3].y + distance * m.row[2].y,
                  m.row[3].z + distance * m.row[2].z, 1.0f};
}
} // namespace

// The members are written only after the last check has passed, so a failed call keeps the
// previous route and grid frame.
bool AiDebugRace::BuildRoute()
{
    CarState* player = AiLocalPlayerCar();
    if (!player || !gpAI || !gpAI->roadMapLoaded)
        return false;
    const Matrix44& m = player->motion.worldTransform;
    AiRoadLocator grid;
    if (!AiFindNearestRoadPos(DebugRacePointAhead(m, 40.0f), nullptr, nullptr, false, &grid))
        return false;
    AiRoadPos finish;
    // A GPS route without spans does not count as a destination; the finish then comes from the
    // road near the point finishDistance ahead.
    if (gpGPS && gpGPS->route.spanCount >= 1) {
        finish = gpGPS->route.goalPosition;
    } else {
        AiRoadLocator ahead;
        if (!AiFindNearestRoadPos(DebugRacePointAhead(m, finishDistance), nullptr, nullptr, false, &ahead))
            return false;
        finish = ahead.position;
    }
    if (!finish.road)
        return false;
    AiRouteRequest request;
    request.SetStart(grid.position, 0);
    request.SetGoal(finish);
    if (request.Search(false) != AiRouteRequest::kStatusFound) {
        request.Clear();
        return false;
    }
    // The start is read back from the request and copied out before Clear, because the grid frame
    // and the checkpoints still need it.
    const AiRoadPos gridPosition = request.startPosition;
    request.Clear();
    gridFrame = AiFrame{};
    gridPosition.GetFrame(&gridFrame, -1);
    // Three entries make GetCheckpointCount return 2. Entry 1 is the one Update gives each new
    // opponent as its start.
    checkpoints = {gridPosition, gridPosition, finish};
    return true;
}

void AiDebugRace::SpawnOpponent()
{
    CarState* player = AiLocalPlayerCar();
    if (!player)
        return;
    // An existing route is reused even if the player has driven elsewhere; only Release makes the
    // next spawn build a new one.
    if (checkpoints.empty() && !BuildRoute()) {
        LOG_WARN("Debug race: no road around the player\n");
        return;
    }
    int32_t k = 0;
    while (k < kSlots && slots[k].state != kSlotFree)
        ++k;
    if (k == kSlots)
        return;
    // The grid is staggered along the frame's forward and side axes: slot 0 stands 10 behind at
    // -2.5, slot 1 stands 20 behind at +2.5, and slot 2 stands 30 behind at -2.5.
    const int32_t row = k + 1;
    const float side = k == 1 ? 2.5f : -2.5f;
    const int32_t id = carId >= 0 ? carId : player->carId;

    AiRaceCars& cars = GetAiRaceCars();
    VehicleResources* resources = cars.AllocResources();
    // On failure the slot has not been touched yet and stays free; only resources that were
    // allocated have to be given back.
    if (!resources || !cars.Load(resources, uint32_t(id), -1, 1, 0, 0, false, false)) {
        if (resources)
            cars.FreeResources(resources);
        LOG_WARN("Debug race: failed to load car %d\n", id);
        return;
    }
    Slot& slot = slots[k];
    slot.transform = gridFrame;
    AiVec4& at = slot.transform.row[3];
    const AiVec4& s = gridFrame.row[0];
    const AiVec4& f = gridFrame.row[2];
    const float back = -10.0f * float(row);
    at.x += back * f.x + side * s.x;
    at.y += back * f.y + side * s.y;
    at.z += back * f.z + side * s.z;
    // Negating both the side and the forward axis is a half turn about the up axis, which keeps
    // the frame right- or left-handed as it was. The position is already computed from gridFrame
    // and does not move.
    if (reverseGrid)
        for (int32_t r : {0, 2}) {
            AiVec4& axis = slot.transform.row[r];
            axis.x = -axis.x, axis.y = -axis.y, axis.z = -axis.z;
        }
    // From here the slot is what remembers the resources, so Update or Release has to deal with
    // them before the slot is reset.
    slot.resources = resources;
    slot.state = kSlotLoading;
}

// Only resets the fields and releases nothing: the car, the AI vehicle and the resources must be
// dealt with first.
void AiDebugRace::FreeSlot(Slot& slot) { slot = Slot{}; }

void AiDebugRace::Update()
{
    AiRaceCars& cars = GetAiRaceCars();
    for (int32_t k = 0; k < kSlots; ++k) {
        Slot& slot = slots[k];
        if (slot.state != kSlotLoading || !cars.IsLoaded(slot.resources))
            continue;
        CarSpawnParams params;
        params.transform = AiMatrixOf(slot.transform);
        params.useTransform = 0;
        params.keyframed = 1;
        params.keepInputMode = 1;
        params.collisionMode = 0;
        CarState* car = cars.Instantiate(slot.resources, params);
        if (!car) {
            cars.FreeResources(slot.resources);
            FreeSlot(slot);
            continue;
        }
        // The car is placed before AddOpponent sees it, and worldTransform is written directly so
        // that it already holds the grid placement at that point.
        const Matrix44 placement = AiMatrixOf(slot.transform);
        cars.Teleport(car, placement, true);
        car->motion.worldTransform = placement;
        slot.car = car;
        AiRoadPos start = AiRoadPos::Empty();
        GetCheckpoint(1, start);
        // Without an AI service, or when the pool returns null, the car stays on the road without
        // a driver. The slot still counts as on the road, so the attempt is not repeated, and
        // Release still removes the car.
        AiVehicle* vehicle = gpAI ? gpAI->pool.AddOpponent(car, slot.transform, start, 5) : nullptr;
        slot.vehicle = vehicle;
        car->aiVehicle = vehicle;
        if (vehicle) {
            // Opponent slots count from 1, so array slots 0 to 2 become 1 to 3.
            vehicle->bhvOpponent.opponentSlot = k + 1;
            vehicle->BeginFadeIn(false);
        }
        slot.state = kSlotOnRoad;
    }
}

void AiDebugRace::Broadcast(int32_t code)
{
    if (!gpAI)
        return;
    // Set before the broadcast, so a handler that reads currentRace during the event finds this
    // race.
    gpAI->currentRace = this;
    gpAI->BroadcastGameEvent(AiGameEvent{0, code});
}

void AiDebugRace::Prepare()
{
    Broadcast(0);
    Broadcast(1);
}

// Sends kCountdown and kGo in the same call, so no countdown time passes between them.
void AiDebugRace::Go()
{
    Broadcast(2);
    Broadcast(3);
}

void AiDebugRace::Stop() { Broadcast(7); }

void AiDebugRace::Release()
{
    AiRaceCars& cars = GetAiRaceCars();
    for (Slot& slot : slots) {
        if (slot.car) {
            // The AI vehicle leaves the pool while its car still exists; the car's pointer to it
            // is cleared next, and the car goes last.
            if (slot.vehicle && gpAI)
                gpAI->pool.RemoveVehicle(slot.vehicle, "RemoveOpponent", true);
            slot.car->aiVehicle = nullptr;
            cars.Release(slot.car);
        } else if (slot.resources) {
            cars.Unload(slot.resources);
            cars.FreeResources(slot.resources);
        }
        FreeSlot(slot);
    }
    checkpoints.clear();
    // Cleared only if this race is still the current one, so a race that has since taken over
    // keeps its place.
    if (gpAI && gpAI->currentRace == this)
        gpAI->currentRace = nullptr;
}

void AiDebugRace::DrawPanel()
{
    ImGui::Separator();
    ImGui::TextDisabled("Race opponents (debug race)");
    ImGui::InputInt("Opponent car ID (-1 = player car)", &carId, 1, 100);
    ImGui::InputFloat("Finish distance (no GPS route)", &finishDistance, 0.0f, 0.0f, "%.3f");
    ImGui::Checkbox("Reverse grid (cars face away from the route)", &reverseGrid);
    if (ImGui::Button("Spawn opponent"))
        SpawnOpponent();
    ImGui::SameLine();
    if (ImGui::Button("Prepare"))
        Prepare();
    ImGui::SameLine();
    if (ImGui::Button("Go"))
        Go();
    ImGui::SameLine();
    if (ImGui::Button("Stop"))
        Stop();
    ImGui::SameLine();
    if (ImGui::Button("Release"))
        Release();
    ImGui::Text("Checkpoints %d", GetCheckpointCount());
    for (int32_t k = 0; k < kSlots; ++k) {
        const Slot& slot = slots[k];
        if (AiVehicle* v = slot.vehicle) {
            // A missing controller shows as route -1 and a missing locomotion as target 0.0. The
            // number shown is the array slot, one less than the opponentSlot of the vehicle.
            ImGui::Text("#%d nav %d route %d | speed %.1f m/s target %.1f", k, int32_t(v->navOpponent.state),
                        v->controller ? v->controller->GetSpanCount() : -1, double(v->speed),
                        double(v->locomotion ? v->locomotion->targetSpeed : 0.0f));
        } else {
            ImGui::Text("#%d state %d", k, slot.state);
        }
    }
}
