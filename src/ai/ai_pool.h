#pragma once
// The pool of the AI vehicles: 16 vehicles with their free stack and update list, the road-path
// cache and active road slots, the culling record the pool fills, and what the game modes set
// for traffic and police.

#include "ai/ai_pool_traffic.h"
#include "ai/ai_road_path.h"
#include "ai/ai_spawn_request.h"
#include "ai/ai_vehicle.h"
#include "world/ai_world_hooks.h"

#include <cstdint>

class CarState;
class CarStateSlotUser;


// The check of the local player's own driving that the car's slot runs (the scenario
// service's); the autopilot gives it back to the car with the car. Unset: the slot runs none.
struct AiPlayerHooks {
    CarStateSlotUser* (*infringementCheck)() = nullptr;
};
extern AiPlayerHooks gAiPlayerHooks;

// The "notraffic" option: no traffic is wanted.
extern bool gAiNoTraffic;

// What the pool's cull found: the vehicles by distance and the switch that keeps opponents out
// of physics while the race pauses them.
struct AiCullingState {
    static constexpr int32_t kEntries = 16;
    struct Entry {
        AiVehicle* vehicle = nullptr;
        float distanceSq = 0.0f; // horizontal, from the reference point
        bool simulated = false;  // what the last cull gave the vehicle's locomotion
    };
    Entry entries[kEntries]; // nearest first
    int32_t entryCount = 0;
    AiVec4 referencePoint{0.0f, 0.0f, 0.0f, 1.0f};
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

class AiPool {
public:
    AiPool();
    // The traffic templates the traffic, police, road-block and parked cars come from.
    AiTrafficTemplates templates;
    // The one spawn request in flight.
    AiSpawnRequest spawnRequest;
    // Police road blocks spawned (the police manager's count).
    int32_t roadBlockCount = 0;
    // What the runs of the game modes set: the traffic density (0 to 1) and whether traffic
    // may spawn, the police density factor with its has-been-set switch (no police until a
    // mode asks for them).
    float trafficDensity = 1.0f;
    // While set the traffic's road choice leaves the zones' densities out.
    bool forceTrafficDensity = false;
    uint8_t trafficAllowed = 1;
    // The pause switch: set by a mode that stops the world under it (the world map), cleared
    // by the AI service's resume.
    uint8_t paused = 0;
    float copDensity = 0.0f;
    bool copDensityOverride = false;
    AiCullingState culling;
    // Whether police cars may spawn (switched off by an AI reset that does not keep them).
    bool copsEnabled = true;
    // The race fields a mission leaves behind: the opponents' speed factor (1.0 outside a
    // race).
    float opponentSpeedFactor = 1.0f;
    void ResetRaceFields() { opponentSpeedFactor = 1.0f; }

    // The AI vehicles: 16 slots, handed out from a free stack (vehicle 15 first, the last
    // freed next) and listed, once registered, in the update list in registration order.
    static constexpr int32_t kVehicles = 16;
    // A free vehicle, or null when all 16 are out.
    AiVehicle* Allocate();
    // Gives a vehicle back; nothing for one that is not out.
    void Free(AiVehicle* vehicle);
    // Appends the vehicle to the update list, then to its category lists.
    void Register(AiVehicle* vehicle);
    // Appends the vehicle to the category lists of its kind, driving types, template and car.
    void IndexVehicle(AiVehicle* vehicle);
    // Takes the vehicle out of every list, the others keeping their order.
    void Unindex(AiVehicle* vehicle);
    // Takes a vehicle out of the update list, parts it from its car both ways and frees it.
    void Dismiss(AiVehicle* vehicle);
    int32_t VehicleCount() const { return ListCount(kListAll); }
    AiVehicle* VehicleAt(int32_t i) const { return ListAt(kListAll, i); }

    // The category lists the rest of the AI reads: 0 every registered vehicle (the update
    // list), then by AI kind, behaviour, controller, navigation and locomotion type (the
    // "none" values in none), the vehicles spawned from a template and those not, the traffic
    // vehicles that have a car, and one kept empty. Rebuilt from list 0 by every update.
    static constexpr int32_t kListAll = 0, kListKind = 1, kListBehaviour = 10, kListController = 15,
                             kListNavigation = 24, kListLocomotion = 28, kListFromTemplate = 31,
                             kListNoTemplate = 32, kListTrafficWithCar = 33, kLists = 35;
    int32_t ListCount(int32_t list) const { return list >= 0 && list < kLists ? listCounts_[list] : 0; }
    AiVehicle* ListAt(int32_t list, int32_t i) const
    {
        return i >= 0 && i < ListCount(list) ? lists_[list][i] : nullptr;
    }
    // A vehicle of the pool that holds a car for a cinematic (kind 5); null when the car has
    // no physics vehicle or an AI vehicle already, or no vehicle is free.
    AiVehicle* AddCinematicVehicle(CarState* car);
    // Removes the vehicle ("AI vehicle removed: <reason>" at debug level): out of the update
    // list, detached, its car's link cleared; with releaseCar the car goes back to the car
    // states too; then freed.
    void RemoveVehicle(AiVehicle* vehicle, const char* reason, bool releaseCar);
    // Removes every vehicle of the AI kind, releasing their cars.
    void RemoveKind(int32_t kind, const char* reason);
    // A parked car of the colour (-1: any) placed at the transform for its owner (a scenario
    // car position); null when none could be made.
    AiVehicle* RequestParkedSpawn(const Matrix44& transform, int32_t colour, const void* owner);
    // A traffic car (or police car) on a lane of the road at the position; false, nothing
    // allocated, when the lane, the spawn point, the request or the limits refuse it.
    bool RequestTrafficSpawn(const AiRoadPos& position, bool policeCar);
    // A bot of the position's district; its car loads before it is created.
    bool RequestBotSpawn(const AiRoadPos& position);
    // A police car standing across the road at the lateral offset (-1..1).
    bool RequestRoadBlockSpawn(const AiRoadPos& position, float lateral);
    // A car of the template's loaded model in the vehicle's car-state slot at the transform,
    // linked to the vehicle when asked; null without resources or a slot.
    CarState* SpawnFromTemplate(AiTrafficTemplate* trafficTemplate, AiVehicle* vehicle, bool link,
                                const Matrix44& transform);
    // A template car that was never set up goes back to the car states; its vehicle is freed.
    void ReleaseTemplateCar(CarState* car, AiVehicle* vehicle);
    bool IsAllocated(const AiVehicle* vehicle) const
    {
        return vehicle >= vehicles_ && vehicle < vehicles_ + kVehicles && out_[vehicle - vehicles_];
    }
    // Removes every police car and police road block.
    void DisableCops();
    // Removes every vehicle ("all AI removed") and empties the removal queue; with
    // releaseTemplates the traffic templates are unloaded too.
    void RemoveAll(bool releaseTemplates);
    // Removes, last registered first, every vehicle spawned from a template of the car model
    // ("model rsc removed"), releasing their cars.
    void RemoveByModel(int32_t carId);
    // The police's hold on the player's car: 0 arrests it (an AI vehicle holds it on its road
    // with the handbrake), 1 lets the AI vehicle go, 2 gives the car back to the player with
    // InfACGraceDelay of grace from the AI service's game time.
    void TakeOverPlayerCar(int32_t action, CarState* car);
    // The autopilot of the local player's car (of the player kind, under local control; the
    // caller hands it over): a car an AI vehicle holds is given back (false); else a vehicle
    // of the pool takes it over, of kind 3 in free roam, else 8 (true). While it does, bit 0
    // of the car's AI hold and the autopilot byte of its police record are set. The vehicle
    // drives it with the opponent navigation; given back, the car takes the player's driving
    // options and the player's own police check again.
    bool ToggleAutopilot(CarState* playerCar, bool freeRoam);

    // The traffic templates from the database, then the vehicles' generators (drawn from the
    // pool's) and their car-state slots 16 to 31.
    void Init();
    // The frame step of the pool, with the service's clamped step and the game time: the
    // cull around the player's car (the camera's place without one or while the bubble
    // follows the camera), the queued removals, the turns of the expensive steps, then every
    // vehicle's frame. Nothing for a step of 0 or less.
    void Update(float step, float time);
    // Sorts the registered vehicles by horizontal distance from the point.
    void SortForCulling(const AiVec4& reference);
    // At most once per TrafficRefreshInterval: which vehicles physics simulates (the nearest
    // ordinary ones within the PhysicsMaxCount budget, police with their 300/400 m band), and
    // the removals of traffic outside the bubble and of vehicles whose scheduled removal is due.
    void CullVehicles(float time);
    // Queued for the next update (once; reason cut to 127 characters; a 17th overwrites the first).
    void QueueRemoval(AiVehicle* vehicle, const char* reason);
    void RunQueuedRemovals();
    int32_t QueuedRemovalCount() const { return pendingCount_; }
    AiVehicle* QueuedRemoval(int32_t i) const { return i >= 0 && i < pendingCount_ ? pending_[i].vehicle : nullptr; }
    // Removes every traffic vehicle and forgets their queued removals, keeping the others'.
    void RemoveTraffic();
    void DisableBots() { RemoveKind(AiVehicle::kKindBot, "bots disabled"); }
    void DisableOpponents() { RemoveKind(AiVehicle::kKindOpponent, "opponent disabled"); }
    void DisableParked() { RemoveKind(AiVehicle::kKindParked, "parked disabled"); }
    // A race opponent on the car: only mode 5 is one (else null, nothing allocated).
    AiVehicle* AddOpponent(CarState* car, const AiFrame& transform, const AiRoadPos& position, int32_t mode);
    AiVehicle* AddPlayerTracker(const AiFrame& transform, const AiRoadPos& position);
    // TrafficMaxCount (PoliceMaxCount) times the density, rounded and clamped; 0 with
    // "notraffic" or traffic off (police off).
    int32_t GetWantedTrafficCount() const;
    int32_t GetWantedCopCount() const;
    // The slot number after `previous` (-1: from the start) among the slots, cyclic over 32;
    // -1 for none, the only one for one.
    static int32_t NextTurn(const int32_t* slots, int32_t count, int32_t previous);
    int32_t timeSlice = 0;
    int32_t opponentTurn = -1; // car-state slot of the opponent navigation whose turn it is
    int32_t opponentRotation = -1; // the last holder of that turn, kept over the resting update
    int32_t chaseTurn = -1;    // of the chase controller
    uint32_t randomState = 12345;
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
    // Makes the active roads those of the road-path cache: slot i is active while cache slot i
    // holds a road, and lists that road once for each object the road phantoms report on it
    // (at most 16), owned by that object; objects are then located only on roads they touch.
    // The cars the pool drives are added on their last known road and their spans' roads.
    void RefreshActiveRoads();

private:
    AiRoadPath roadPaths_[kRoadPathSlots];
    AiVehicle vehicles_[kVehicles];
    AiVehicle* freeStack_[kVehicles] = {};
    int32_t freeCount_ = -1; // -1: the stack is filled on the first allocation
    bool out_[kVehicles] = {};
    AiVehicle* lists_[kLists][kVehicles] = {};
    int32_t listCounts_[kLists] = {};
    struct PendingRemoval {
        AiVehicle* vehicle = nullptr;
        char reason[128] = {};
    };
    PendingRemoval pending_[kVehicles];
    int32_t pendingCount_ = 0;
    void DropQueuedRemoval(AiVehicle* vehicle);
    void AdvanceTurns();
    // Lists the road for the owner in the slot of that road, else in a free slot.
    void AddActiveRoad(AiRoad* road, GameObject* owner);
    void AppendToList(int32_t list, AiVehicle* vehicle);
    void CancelSpawnRequest();
    // The car back under the player's driving, as the autopilot's switch-off leaves it.
    static void ReturnToPlayer(CarState* car);
};

