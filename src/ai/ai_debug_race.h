#pragma once
// The debug race: a race set up from the AI service's debug panel without a mission. It
// builds a short route on the road ahead of the local player's car (the grid position twice,
// then the finish), spawns up to three AI opponents on a grid behind the grid position, and
// sends the race events that start, run and stop them. The program has one, GetAiDebugRace.

#include "ai/ai_math.h"
#include "ai/ai_race_descriptor.h"
#include "ai/ai_road_pos.h"

#include <cstdint>
#include <vector>

class AiVehicle;
class CarState;
struct VehicleResources;

class AiDebugRace : public AiRaceDescriptor {
public:
    static constexpr int32_t kSlots = 3;
    static constexpr int32_t kSlotFree = 0, kSlotLoading = 1, kSlotOnRoad = 2;

    struct Slot {
        int32_t state = kSlotFree;
        VehicleResources* resources = nullptr;
        CarState* car = nullptr;
        AiVehicle* vehicle = nullptr; // the pool's
        AiFrame transform;            // the grid placement
    };

    // The entries of the route minus one: -1 without a route, 2 with one.
    int32_t GetCheckpointCount() override { return int32_t(checkpoints.size()) - 1; }
    // Entry index of the route (1 the grid position, 2 the finish); true when it has a road.
    bool GetCheckpoint(int32_t index, AiRoadPos& out) override;
    void SetCheckpoint(int32_t index, const AiRoadPos& position) override;

    // The panel of the AI service's bots section: the settings, the five buttons, the status.
    void DrawPanel();
    // Every frame: the slots whose banks have loaded get their car and AI vehicle.
    void Update();
    // The route from the road 40 m ahead of the player's car to the GPS destination, or to
    // the road finishDistance ahead; false without a player car, a road map, either road or a
    // route between them.
    bool BuildRoute();
    // Starts loading the car of the first free slot (the route built first when missing).
    void SpawnOpponent();
    // The panel's buttons besides the spawn: the race events (each makes this race current)
    // and the release of every slot and of the route.
    void Prepare();
    void Go();
    void Stop();
    void Release();

    Slot slots[kSlots];
    std::vector<AiRoadPos> checkpoints;
    AiFrame gridFrame; // at the road centre of the grid position
    int32_t carId = -1; // -1: the local player's car's model
    float finishDistance = 1500.0f;
    bool reverseGrid = false;

private:
    void Broadcast(int32_t code);
    static void FreeSlot(Slot& slot);
};

AiDebugRace& GetAiDebugRace();
