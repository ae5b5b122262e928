#pragma once
// The AI service as far as the road network needs it: the bound roadmap and its loaded flag,
// the route node pool with the route and reach search contexts, the AI pool's road-path and
// active road slots, the road buckets, the game object list and the racing-line optimiser
// pool, and the level's road map, converted from the level bank's retail streams. The
// configuration files, traffic, police and bots build on this.

#include "ai/ai_path_optimizer.h"
#include "ai/ai_road_buckets.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/ai_route_search.h"
#include "ai/ai_sim_bubble.h"
#include "ai/ai_vehicle.h"
#include "game/game_object.h"
#include "game_system.h"

#include <cstdint>
#include <memory>

class Bank;
class CarState;
class RoadPhantomManager;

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
    // may spawn, the cop density with its override switch.
    float trafficDensity = 1.0f;
    uint8_t trafficAllowed = 1;
    float copDensity = 1.0f;
    bool copDensityOverride = false;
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
    // A parked car of the colour (-1: any) placed at the transform for its owner (a scenario
    // car position); null when none could be made.
    AiVehicle* RequestParkedSpawn(const Matrix44& transform, int32_t colour, const void* owner);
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

    static constexpr int32_t kRoadPathSlots = 32;
    static constexpr int32_t kActiveRoadSlots = 32;

    // The lowest-index slot with the smallest use stamp, released first when it still belongs
    // to a road; never fails.
    AiRoadPath* AcquireRoadPath();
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

// The AI service. The program keeps one static object (StaticAI), registered as an existing
// service: the engine releases it but never deletes it. It exists before the world loads the
// level, so that it hears the level's road map even before its own installation.
class GSAI : public GameSystem {
public:
    static constexpr int32_t kSearchNodes = 3072;
    static constexpr int32_t kRouteNodes = 1024;
    // Frame steps longer than this are cut to it.
    static constexpr float kMaxStep = 0.06f;

    // Publishes itself in gpAI when no AI service is published.
    GSAI();
    ~GSAI() override;

    const char* GetName() const override { return "Service : AI"; }
    // Installs (Install) and succeeds; from then on releasing the intro's resources clears
    // the simulation switch (the templates' streaming freeze), until the service's release.
    bool Init(EngineInstance* engineInstance) override;
    // Installation: the route node pool, both search contexts, the road buckets (registered
    // with the physics service's road phantoms when given) and the optimiser pool.
    void Install(RoadPhantomManager* roadPhantoms = nullptr);
    // Release: the road buckets leave the road phantoms, the optimiser pool shuts down, and
    // a road map converted from a level bank is unbound and its images freed.
    void Release() override;
    // The frame step of the road network, only while a road map is loaded: objects located
    // and racing lines optimised, with the step cut to kMaxStep.
    void Update(float time, float delta) override;
    // A stop freezes the traffic templates' streaming.
    void OnStop() override;
    // A start clears the AI: traffic spawning off, every AI vehicle removed and the traffic
    // templates' streaming frozen.
    void OnStart() override;
    // The level's world bank has arrived: unless a road map is loaded, its first roadmap
    // (resource type 12, subtype 0) and road details (type 12, subtype 1) are converted and
    // bound; the service keeps the converted images. Without either resource nothing happens;
    // a stream the converter refuses binds nothing ("Failed to upgrade the AI roadmap!").
    void OnLevelBankLoaded(Bank& levelBank);
    // Binds the converted roadmap and road details images (kept alive by the caller) and sets
    // the roadmap-loaded flag; false, with the flag clear and the map reset, when either is refused.
    bool BindRoadMap(void* roadMapImage, uint32_t roadMapSize, void* detailsImage, uint32_t detailsSize);
    // Forgets the map: road paths released, searches reset, flag cleared.
    void UnbindRoadMap();

    AiRoadMap roadMap;
    uint8_t roadMapLoaded = 0;
    AiRouteNodePool routeNodePool;
    AiRouteSearchContext routeSearch;
    AiReachSearchContext reachSearch;
    AiPool pool;
    AiRoadBuckets roadBuckets;
    GameObjectList gameObjects;
    AiPathOptimizerPool pathOptimizerPool;
    AiSimBubble bubble;
    // The game time of the last frame step (seconds).
    float gameTime = 0.0f;
    // The service's generator state (AiRandomInt): the pool's choices and the drivers' drawn
    // personality factors.
    uint32_t randomState = 12345;
    // While set the simulation bubble, where traffic lives, centres on the active camera
    // instead of the player's vehicle (the steady-cam sets it).
    bool bubbleFollowsCamera = false;

    // The police: the cops-off flag, and the pursuit manager's pursuit state (two values and a
    // timer), its two escalation switches and its jail flag (the player could not pay a fine).
    uint8_t copsOff = 0;
    struct CopManager {
        float pursuit[2] = {};
        float pursuitTimer = 0.0f;
        bool escalation[2] = {};
        bool jail = false;
        bool enabled = true; // cleared by an AI reset that does not keep the police
    } copManager;
    // A density of 0 or less switches the cops off (pursuit timer cleared, police removed);
    // the pool's cop density takes it with its override, the escalation switches A and B.
    void SetCopLevel(float density, bool escalationA, bool escalationB)
    {
        if (density <= 0.0f) {
            copsOff = 1;
            copManager.pursuitTimer = 0.0f;
            pool.DisableCops();
        } else {
            copsOff = 0;
        }
        pool.copDensity = density;
        pool.copDensityOverride = true;
        copManager.escalation[0] = escalationA;
        copManager.escalation[1] = escalationB;
    }
    // The AI kept for a game mode: traffic spawning off; keep mask 0 removes every vehicle,
    // else the groups whose bits are clear go (1 opponents, 2 parked cars, 4 police, 8 bots)
    // and traffic always does. Without police or bots kept, traffic stays paused. Either way
    // the traffic templates' streaming is frozen. Returns the pool. (Releasing the traffic
    // templates comes with the traffic population.)
    static constexpr int32_t kKeepOpponents = 1;
    static constexpr int32_t kKeepParked = 2;
    static constexpr int32_t kKeepCops = 4;
    static constexpr int32_t kKeepBots = 8;
    AiPool& ResetAI(bool releaseTemplates, int32_t keepMask);
    // For every vehicle of the pool with a car: held, its car's control flag 0x10 is cleared,
    // its hold count lowered and its engine sound resumed; released, the flag is set, the
    // count raised and the sound paused.
    void SetVehiclesHeld(bool held);
    uint8_t holdFlag = 0;
    uint8_t trafficPaused = 0;

private:
    // The road map images converted from the level bank (null for a map bound by a caller).
    std::unique_ptr<uint8_t[]> ownedRoadMap_;
    std::unique_ptr<uint8_t[]> ownedDetails_;
};

// The AI service; null before it exists.
extern GSAI* gpAI;

// The program's AI service object, built on the first call.
GSAI* StaticAI();

// The bound map when the AI service exists and its roadmap is loaded, else null.
inline AiRoadMap* AiLoadedRoadMap() { return gpAI && gpAI->roadMapLoaded ? &gpAI->roadMap : nullptr; }
