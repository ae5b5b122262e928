#pragma once
// The pool of the AI vehicles: 16 vehicles with their free stack and update list, the road-path
// cache and active road slots, the culling record the pool fills, and what the game modes set
// for traffic and police.

#include "ai/ai_road_path.h"
#include "ai/ai_vehicle.h"

#include <cstdint>

class CarState;

// What the pool's cull found: the vehicles by distance and the switch that keeps opponents out
// of physics while the race pauses them.
struct AiCullingState {
    static constexpr int32_t kEntries = 16;
    struct Entry {
        AiVehicle* vehicle = nullptr;
        float distance = 0.0f;
    };
    Entry entries[kEntries];
    int32_t entryCount = 0;
    float lastCullTime = -1.0f;
    bool opponentsPaused = false;

    void Clear()
    {
        for (Entry& entry : entries)
            entry = Entry{};
        entryCount = 0;
        lastCullTime = -1.0f;
    }
};

// A road an AI vehicle of the pool drives on, and the object it belongs to (null: anyone's).
struct AiActiveRoadEntry {
    AiRoad* road = nullptr;
    GameObject* owner = nullptr;
};

// The roads of one AI vehicle: the road it is on first, then the roads ahead of it.
struct AiActiveRoadSlot {
    static constexpr int32_t kMaxEntries = 16;

    uint8_t active = 0;
    AiRoad* firstRoad = nullptr;
    int32_t entryCount = 0;
    AiActiveRoadEntry entries[kMaxEntries];
};

// The traffic templates as far as the service's stops and starts reach them: the switch that
// freezes their streaming (the AI's simulation switch), set by the service's stop, start and
// resets and cleared when the intro gives its resources up. The templates themselves come
// with the traffic population.
struct AiTrafficTemplates {
    bool streamingFrozen = false;
};

class AiPool {
public:
    AiTrafficTemplates templates;
    // What the runs of the game modes set: the traffic density (0 to 1) and whether traffic
    // may spawn, the police density factor with its has-been-set switch (no police until a
    // mode asks for them).
    float trafficDensity = 1.0f;
    uint8_t trafficAllowed = 1;
    float copDensity = 0.0f;
    bool copDensityOverride = false;
    AiCullingState culling;
    // Whether police cars may spawn (switched off by an AI reset that does not keep them).
    bool copsEnabled = true;

    // The AI vehicles: 16 slots, handed out from a free stack (vehicle 15 first, the last
    // freed next) and listed, once registered, in the update list in registration order.
    static constexpr int32_t kVehicles = 16;
    // A free vehicle, or null when all 16 are out.
    AiVehicle* Allocate();
    // Gives a vehicle back; nothing for one that is not out.
    void Free(AiVehicle* vehicle);
    void Register(AiVehicle* vehicle);
    void Unregister(AiVehicle* vehicle);
    // Takes a vehicle out of the update list, parts it from its car both ways and frees it.
    void Dismiss(AiVehicle* vehicle);
    int32_t VehicleCount() const { return vehicleCount_; }
    AiVehicle* VehicleAt(int32_t i) const { return i >= 0 && i < vehicleCount_ ? registered_[i] : nullptr; }
    // A vehicle of the pool that holds a car for a cinematic (kind 5); null when the car has
    // no physics vehicle or an AI vehicle already, or no vehicle is free.
    AiVehicle* AddCinematicVehicle(CarState* car);
    // Removes the vehicle ("AI vehicle removed: <reason>" at debug level): out of the update
    // list, detached, its car's link cleared; with releaseCar the car goes back to the car
    // states too; then freed.
    void RemoveVehicle(AiVehicle* vehicle, const char* reason, bool releaseCar);
    // Removes every vehicle of the AI kind, releasing their cars.
    void RemoveKind(int32_t kind, const char* reason);
    // Removes every police car and police road block.
    void DisableCops();
    // Removes every vehicle ("all AI removed").
    void RemoveAll();
    // The autopilot of the local player's car (of the player kind, under local control; the
    // caller hands it over): a car an AI vehicle holds is given back (false); else a vehicle
    // of the pool takes it over, of kind 3 in free roam, else 8 (true). While it does, bit 0
    // of the car's AI hold and the autopilot byte of its police record are set. How the
    // vehicle drives the car, and the player's driving options it gets back, come with the AI
    // driving and the player settings.
    bool ToggleAutopilot(CarState* playerCar, bool freeRoam);

    // The frame step of the pool, with the service's clamped step and the game time.
    void Update(float step, float time);
    // The step the last update had.
    float lastStep = 0.0f;

    static constexpr int32_t kRoadPathSlots = 32;
    static constexpr int32_t kActiveRoadSlots = 32;

    // The lowest-index slot with the smallest use stamp, released first when it still belongs
    // to a road; never fails.
    AiRoadPath* AcquireRoadPathSlot();
    void ReleaseRoadPaths();
    AiRoadPath* RoadPathSlot(int32_t i) { return &roadPaths_[i]; }

    AiActiveRoadSlot activeRoads[kActiveRoadSlots];

private:
    AiRoadPath roadPaths_[kRoadPathSlots];
    AiVehicle vehicles_[kVehicles];
    AiVehicle* freeStack_[kVehicles] = {};
    int32_t freeCount_ = -1; // -1: the stack is filled on the first allocation
    bool out_[kVehicles] = {};
    AiVehicle* registered_[kVehicles] = {};
    int32_t vehicleCount_ = 0;
};

