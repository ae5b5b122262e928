#pragma once
// The navigation of race opponents, police cars, roaming bots and the player's autopilot: a
// 22-state machine that keeps a short optimised racing line ahead of the car along the
// controller's spans, turns it into the navigation path the locomotion follows, slows a
// leader that is far ahead of the player, and watches the car: a car that is stuck, upside
// down, off its plan or past a missed checkpoint is put back on the road, and a police car
// that cannot get back on track is removed.

#include "ai/ai_fsm.h"
#include "ai/ai_lateral_planner.h"
#include "ai/ai_opt_path.h"
#include "ai/ai_road_pos.h"
#include "ai/ai_veh_navigation.h"
#include "ai/nav_path.h"

#include <cstdint>

struct AiJunction;

class AiVehNavOpponent : public AiVehNavigation, public AiFsm {
public:
    // The state numbers are an interface: behaviours, the pool's autopilot and the replay
    // player request them by number (4, 5, 9 and 10 are not used).
    enum NavState : uint32_t {
        kIdle = 0,
        kRestart = 1,
        kGrid = 2,
        kRace = 3,
        kPoliceWait = 6,
        kPoliceRoute = 7,
        kInChase = 8,
        kUTurn = 11,
        kStopped = 12,
        kHold = 13,
        kTargetLost = 14,
        kFreeWait = 15,
        kFreeRoute = 16,
        kFreeChase = 17,
        kPassiveGrid = 18,
        kPassiveRace = 19,
        kCoolDown = 20,
        kRetired = 21,
    };

    void Attach(AiVehicle& vehicle) override;
    void Reset(bool full) override;
    void Update(float dt, float now) override;
    void Detach() override;
    void DrawDebug(DebugDrawList& list) override;
    void PrintDebug(AiDebugLines& lines) override;
    bool GetDriveTarget(AiVec4& direction, float& speed) override;
    void GetGroundHeight(float& height, float& bank) override;
    bool OnFsmEvent(uint32_t event, uint32_t inState) override;

    // The catch-up factor of a leader the distance (m) ahead of the player, from the slow-down
    // settings: 1 up to the near distance, falling linearly by the maximum drop to the far one.
    static float CatchUpFactor(float distance);

    // The situations: the stuck check (true after a re-placement or a removal; the caller
    // then asks for RESTART), the missed-checkpoint test, the straight run-out after the last
    // span, the wrong-way rule and the cool-down's coasting time.
    bool StuckCheck();
    bool MissedCheckpoint();
    void ExtendStraight();
    void WrongWayRule();
    // The cool-down's coasting time (s); ranked: the car was found in the race standings.
    float CoolDownCoastTime(bool* ranked, int32_t* place = nullptr) const;
    // The car put on the road at the lateral, facing along the road, moving on at 10 m/s.
    void PlaceCarOnRoad(const AiRoadPos& position, float lateral, bool ghost);
    // The re-placement position beside the current span; false without a span.
    bool PlacementPosition(AiRoadPos* position, float* lateral);
    // Seeds the racing line and the navigation path at a road position and lateral.
    void Seed(const AiRoadPos& position, float lateral);
    // The usable width (m, at most 16) of the car's road for turning on it.
    float TurnRoom(const AiRoadPos& position) const;
    // The lateral step (the planning turn's): the line's laterals around the other road users;
    // a blocked corridor caps the speed (plannerCap) at 0 for a road block, else at half the
    // speed for the autopilot, a collision-avoiding personality or a kinematic car.
    void LateralStep();

    // The optimiser fixes only the first node of the line (else every node up to the one
    // three past the vehicle's progress).
    uint8_t fixFirstNodeOnly = 0;
    // Whether the vehicle keeps to its lane (the autopilot takes NavOppRespectLane).
    bool respectLane = true;

    AiVehicle* vehicle = nullptr;
    AiRoadPos previousSpanFrom, previousSpanTo;
    AiRoadPos currentSpanFrom, currentSpanTo;
    AiRoadPos pendingSpanTo;
    AiRoadPos nextSpanFrom, nextSpanTo;
    AiRoadPos checkpointPos;
    AiJunction* currentSpanJunction = nullptr;
    AiJunction* currentSpanEndJunction = nullptr;
    int32_t currentSpanRoadId = 0;
    int32_t lastPathPointId = -1;
    float now = 0.0f;
    float lastProgressTime = 0.0f;
    float lastRecoveryTime = 0.0f;
    AiVec4 lastProgressPos;
    int32_t missedCheckpointFrames = 0;
    float speedCap = 100.0f;
    float plannerCap = 100.0f;
    NavPathOpponent navPath;
    AiOptPath optPath;
    AiOptPath scratchPath;
    AiVec4 targetDir{1.0f, 0.0f, 0.0f, 0.0f};
    float targetSpeed = 100.0f;
    float fullBrakeDistance = 0.0f;
    AiOptPathTracker tracking;
    bool gridActive = true;
    float gridLow = 1.0f, gridHigh = 0.0f;
    float lastPathSyncTime = 0.0f;
    bool plannerActive = false;
    float stopTime = -1.0f;
    float finishSpeed = -1.0f;
    AiOptPathBuilder solver;
    // Picks the line's lateral around the other road users (the lateral step).
    AiLateralPlanner planner;
    // Re-placements and removals done (read by the debug page and the tests).
    int32_t recoveries = 0;

private:
    // The common steps.
    void ClearNavPath();
    void ResetOptPath();
    void Optimise();
    void Sync();
    // The tracking.
    void RefreshTracking();
    void RefreshLocation();
    void RefreshSpans();
    void TakePose();
    // The span bookkeeping.
    bool SpanReached(bool second);
    void PopSpan();
    void UpdateSpanHistory();
    // The state steps.
    void Restart();
    void RestartUpdate();
    void Rebuild(bool fromFreeWait);
    void Refresh(bool full);
    void RebuildNavFromOpt();
    void ExtendAndSmooth();
    void FollowSpans();
    void SpanStep();
    void PlanInvalidRule();
    void RaceUpdate();
    void WaitUpdate(bool police);
    void FreeRouteUpdate();
    void FreeChaseUpdate();
    void PassiveRaceUpdate();
    bool GridPlanRefresh();
    void GridEnter();
    void GridUpdate();
    void InChaseUpdate();
    void UTurnEnter();
    void UTurnUpdate();
    void CoolDownEnter();
    void CoolDownUpdate();
    void ApplyCatchUp();

    bool HasTurn() const;
    bool IsPolice() const;
    bool PoliceBehaviourInState3() const;
    bool PlanDone() const;
    bool OnRoad() const;
    int32_t SpanCount() const;
    bool DirectCurve(const AiVec4& target);
};
