#pragma once
// The navigation of traffic cars: it turns the controller's spans into a lane-keeping path,
// yields and waits at junctions, follows the car ahead, changes lane, backs out of queues to
// overtake, keeps to the lane edge while a chasing police car comes, and reacts to imminent
// contacts by braking or swerving. The following model and the stop line cap the path's own
// speed profile.

#include "ai/ai_fsm.h"
#include "ai/ai_math.h"
#include "ai/ai_road_pos.h"
#include "ai/ai_veh_navigation.h"
#include "ai/nav_path.h"

#include <cstdint>

class DebugDrawList;
class GameObject;
struct AiJunction;
struct AiRoad;

// A game object's presence on its road, in the road's own frame: fractions along, half widths
// across, their rates per second, the road's length and the object's direction of travel.
struct AiTrafficPresence {
    AiRoad* road = nullptr;
    float length = 0.0f;
    bool forward = true;
    float along[2] = {};
    float lateral[2] = {};
    float alongRate = 0.0f;
    float lateralRate = 0.0f;
    // Rear and front along the direction of travel.
    float Rear() const { return forward ? along[0] : along[1]; }
    float Front() const { return forward ? along[1] : along[0]; }
    float Centre() const { return 0.5f * (along[0] + along[1]); }
};
// False when the object is not located on a road of the loaded map.
bool AiTrafficPresenceOf(const GameObject& object, AiTrafficPresence* out);

// Whether two points moving along a line, x + vx t and y + vy t, come within the margin of
// each other at some time of [t0, t1].
bool AiLaneGapConflict(float x, float y, float t0, float t1, float margin, float vy, float vx);
// Outlines one occupant tested for a lane change: green when free, red in conflict.
void DrawGapCheck(DebugDrawList* list, const GameObject& occupant, bool conflict);

class AiVehNavTraffic : public AiVehNavigation, public AiFsm {
public:
    enum State : uint32_t {
        kLost = 0,
        kOnRoad = 1,
        kUrgentBrake = 2,
        kJuncApproach = 4,
        kJuncWait = 5,
        kOnJunction = 6,
        kNoPlane = 8,
        kLaneChange = 9,
        kBackOvertake1 = 10,
        kBackOvertake2 = 11,
        kBackOvertake3 = 12,
        kBackOvertake4 = 13,
        kCancelBackOvertake = 14,
        kUrgentTurn = 15,
        kUrgentTurn2 = 16,
    };
    enum JunctionWaitReason : int32_t {
        kWaitContinue = 0,
        kWaitVehicleAhead = 1,
        kWaitJunctionOccupied = 2,
        kWaitDestinationOccupied = 3,
        kWaitPriority = 4,
        kWaitRedLight = 5,
        kWaitCourtesy = 6,
    };
    // Hazard classes.
    static constexpr int32_t kHazardNone = 0, kHazardHarmless = 1, kHazardBrake = 2, kHazardSwerve = 3;

    // The debug label of a state ("" for none) and the debug page's line of a wait reason.
    static const char* StateName(uint32_t state);
    static const char* WaitReasonLine(int32_t reason);
    static const char* WaitReasonLabel(int32_t reason);

    void Attach(AiVehicle& v) override;
    void Reset(bool full) override;
    void Update(float dt, float now) override;
    void Detach() override;
    void DrawDebug(DebugDrawList&) override {}
    void PrintDebug(AiDebugLines& lines) override;
    bool GetDriveTarget(AiVec4& direction, float& speed) override;
    void GetGroundHeight(float& height, float& bank) override;
    bool OnFsmEvent(uint32_t event, uint32_t inState) override;

    // Spans, road values and following.
    void RefreshSpans();
    float DistanceToRoadEnd() const;
    float DistanceToStopLine(float d) const;
    float GetRoadSpeedLimit(const AiRoadPos& position) const;
    float LaneLateral(const AiRoadPos& position, int32_t lane, float selector) const;
    const GameObject* FindLeaderOnPath(float& distance, float& speed) const;
    void ComputeFollowing(float& speed, float& weight, DebugDrawList* dbg) const;
    void UpdateFollowing();
    int32_t ClassifyHazard(AiVehicle& v, float& ttc, float secDist);
    bool CheckHazard();
    float ComputeSwerveSteering(DebugDrawList* dbg) const;

    // Junction rules.
    int32_t ChooseApproachLane(const AiJunction* junction, const AiRoad* current, const AiRoad* next, int32_t lane,
                               bool& highway);
    int32_t ChooseEntryLane(const AiRoadPos& end, const AiRoadPos& start, int32_t approach) const;
    bool MustGiveWay(const AiRoadPos& end, const AiRoadPos& start, int32_t kind) const;
    bool ShouldWaitAtJunction(int32_t& reason, bool checkAhead);
    void RerouteForLane(const AiRoadPos& position, int32_t lane);

    // Lane changes, back-overtakes and police avoidance.
    bool TryLaneChange();
    bool CanChangeLane(int32_t fromLane, int32_t toLane, bool forward, float length, DebugDrawList* dbg) const;
    bool IsInTargetLane(int32_t lane) const;
    bool TryBackOvertake();
    bool PlanBackOvertakeReturn();
    void UpdateAvoidPolice();

    // The lane-change length (m) at a speed.
    static float LaneChangeLength(float speed);
    // The overtaking score of a leader at the gap (m) moving at its speed, against the desired
    // speed and the seconds left to the road's end.
    static float OvertakeScore(float leaderSpeed, float desired, float gap, float timeToEnd);
    // Set once the road map's speed limits have been logged: once per run.
    static inline bool speedLimitsLogged = false;

    AiVehicle* vehicle = nullptr;
    AiRoadPos spanFrom, spanTo;
    int32_t spanLane = 0;
    int32_t approachLane = 0;
    AiRoadPos nextFrom, nextTo;
    int32_t nextLane = 0;
    AiJunction* junction = nullptr;
    int32_t junctionIndexIn = 0, junctionIndexOut = 0;
    bool giveWay = false;
    AiRoadPos plannedUntil;
    int32_t plannedLane = 0;
    float timeToContact = -1.0f;
    int32_t waitReason = kWaitContinue;
    bool laneChangeActive = false;
    int32_t targetLane = 0;
    int32_t turnKind = 2;
    float distanceToRoadEnd = 0.0f;
    float followSpeed = 150.0f;
    float followWeight = 1.0f;
    float blockedSince = -1.0f;
    NavPath path;
    AiVec4 driveDirection{1.0f, 0.0f, 0.0f, 0.0f};
    float targetSpeed = 0.0f;
    int32_t stopMode = 0; // 0 off, 1 approaching, 2 creeping, 3 stopped
    float stopDistanceStart = 0.0f;
    float stopDistanceLeft = 0.0f;
    float stopBrakeDistance = 0.0f;
    AiVehicle* hazardVehicle = nullptr;
    bool backOvertakeArmed = false;
    AiVec4 backStartPosition{0.0f, 0.0f, 0.0f, 1.0f};
    float backStartTime = -1.0f;
    float backDistance = 0.0f;
    float returnDistance = 0.0f;
    bool avoidPolice = false;
    float avoidPoliceChangedAt = -1.0f;
    bool setupFrame = false;
    float speedCoef = 1.0f;
    float secDistCoef = 0.5f;
    float laneOffsetNormal = 0.0f;
    float laneOffsetAvoid = 1.0f;
    float clock = 0.0f; // the game time of the last update

private:
    // The drive step of the driving states; false when a pushed urgent state ends the update.
    bool DriveStep(bool hazard, bool police);
    // The lanes, junction indexes, turn and yielding for the spans just taken.
    void PlanJunction(int32_t lane);
    void UpdateNoPlane();
    void UpdateJuncWait();
    void UpdateLaneChange();
    bool OnBackOvertakeEvent(uint32_t event, uint32_t inState);
    void ClearStopLine();
    // Indicator of a side: A for left turns and higher lanes, B for right turns and lower lanes.
    void Indicate(bool sideB);
    void IndicatorsOff();
    float Now() const { return clock; }
    float OwnSpeed() const;
    float OwnLength() const;
    float OwnWidth() const;
    bool HasLocomotion() const;

};
