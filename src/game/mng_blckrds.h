#pragma once
// The blocked roads of a race: the route is traced from checkpoint to checkpoint over the road
// network, every junction it crosses is classified arm by arm (the route's own arms, the side
// arms on its left and right), and when the player comes within 600 units of such a junction
// barrier props close its side arms, one per lane; they go again between 600 and 900 units.

#include "ai/ai_math.h"
#include "ai/ai_route_request.h"
#include "game_system.h"

#include <cstdint>
#include <vector>

class Entity;
class GameMechRaceHUD;
struct AiJunction;

// A test seam: what the blocked roads reach of their neighbours; each hook may be null (the default stated).
struct BlckRdsTestSeam {
    // A new barrier cloned from the left or the right template (default: none until the
    // scenario service's actor manager clones entities).
    Entity* (*cloneBarrier)(bool left) = nullptr;
    // Puts a barrier at a frame (default: the entity teleported there with its node) and
    // takes it away (default: its node synchronised again).
    void (*placeBarrier)(Entity* barrier, const AiFrame& frame) = nullptr;
    void (*removeBarrier)(Entity* barrier) = nullptr;
    // Destroys a barrier at the release (default: the actor manager destroys the manager's own
    // clones; a clone hook's barriers are left to whoever made them).
    void (*destroyBarrier)(Entity* barrier) = nullptr;
    // The player car's position; false without one (default: the HUD's car).
    bool (*playerPosition)(AiVec4* out) = nullptr;
};
BlckRdsTestSeam& GetBlckRdsTestSeam();

class MngBlckRds : public Manager {
public:
    static constexpr int32_t kArms = 8;
    static constexpr int32_t kBarriersPerSide = 100;
    static constexpr int32_t kBarriers = 2 * kBarriersPerSide;
    static constexpr int32_t kPlacedPerJunction = 32;
    static constexpr float kNearSquared = 360000.0f; // 600 units
    static constexpr float kFarSquared = 810000.0f;  // 900 units
    // The barrier templates of the scenario service's "worldactors" bank.
    static constexpr const char* kLeftBarrierTemplate = "SS_VirG_act";
    static constexpr const char* kRightBarrierTemplate = "SS_VirD_act";
    enum ArmClass : uint8_t { kOnRoute = 0, kLeft = 1, kRight = 2, kNotCrossed = 3 };

    struct JunctionMark {
        uint8_t classes[kArms] = {3, 3, 3, 3, 3, 3, 3, 3};
        AiPackedRoutePoint arms[kArms] = {};
    };
    struct BlockedJunction {
        uint8_t classes[kArms] = {};
        AiPackedRoutePoint arms[kArms] = {};
        Entity* placed[kPlacedPerJunction] = {};
        int32_t placedCount = 0;
        AiJunction* junction = nullptr;
        float x = 0.0f, z = 0.0f;
        float distanceSquared = 0.0f;
        bool far = true;
    };

    MngBlckRds() = default;
    ~MngBlckRds() override;
    const char* GetName() const override { return "BlckRds"; }
    void Update(float delta, float time) override;
    bool Init(EngineInstance*) override { return true; }
    void Start() override {}
    void Stop() override;
    void Release() override;

    // From the race's checkpoint component (its checkpoints of progress 1 to N).
    void ComputeBlockedRoads(GameMechRaceHUD* course);
    // From the checkpoint transforms in race order.
    void ComputeBlockedRoads(const std::vector<AiFrame>& checkpoints);
    void ClassifyJunction(AiJunction* junction, const AiRoadPos& entering, const AiRoadPos& leaving);
    void PlaceBarriers(const AiPackedRoutePoint& arm, uint8_t armClass, BlockedJunction& junction);
    void TakeAway(BlockedJunction& junction);
    // The junction's arms: the roads ending there (at their end, forward) and starting there
    // (at their start, backward), each once, at most eight.
    static int32_t CollectArms(const AiJunction* junction, AiRoadPos* arms);
    int32_t PlacedCount() const { return int32_t(placed.size()); }

    Entity* barriers[kBarriers] = {};
    bool inUse[kBarriers] = {};
    std::vector<Entity*> placed;
    AiRouteRequest route;
    std::vector<JunctionMark> junctionMarks;
    std::vector<BlockedJunction> blockedJunctions;
    bool routeReady = false;
    bool enabled = false;
};
