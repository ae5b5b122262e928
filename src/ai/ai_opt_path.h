#pragma once
// Racing lines: the ring of at most 32 line points that race opponents and police cars lay
// along their route roughly every PathOptTrackDistance metres, each with a corridor inside
// which the optimiser may move it; the builder that extends the line along the route,
// exchanges it with the optimiser pool and converts it into the dense navigation path the
// vehicle steers along; and the tracker, the opponent navigation's copy of the line's and
// the dense path's newest points.

#include "ai/ai_opt_path_point.h"
#include "ai/ai_path_optimizer.h"
#include "ai/ai_point_ring.h"
#include "ai/nav_path.h"
#include "game/game_object.h"

#include <cstdint>

class AiOptPathTracker;
class AiVehNavOpponent;
class AiVehicle;

class AiOptPath : public AiPointRing<AiOptPathPoint> {
public:
    static constexpr int32_t kCapacity = 32;

    void Init(AiVehNavOpponent* owner, AiVehicle* vehicle, AiOptPathTracker* tracker);
    void Reset(bool full);
    void Release();

    const AiOptPathPoint& NewestPoint() const { return Newest(); }
    const AiOptPathPoint& OldestPoint() const { return Oldest(); }

    bool AppendPoint(const AiOptPathPoint& point, bool forced, int32_t routeIndex);
    bool AddRoadStretch(const AiRoadPos& from, const AiRoadPos& to, int32_t routeIndex, float lateralFrom,
                        float lateralTo);
    bool AddRoadPoint(const AiRoadPos& position, int32_t routeIndex, float lateral, bool forced);
    bool AddReversal(const AiRoadPos& position, int32_t firstRouteIndex, int32_t secondRouteIndex,
                     float lateralBefore, float lateralAfter);
    // A road point at the lateral (lane profile offset and height), not yet appended.
    static AiOptPathPoint MakeRoadPoint(const AiRoadPos& position, float lateral);

    void UpdateProgress(float* distance);
    float DistanceToLine() const;
    bool IsTrackerNotBeyond(int32_t index) const;
    void UpdateNormal(int32_t i);
    void UpdateCorridor(int32_t i, bool outer);
    void ClearSidePlacement(int32_t first, int32_t last);
    void SetSidePlacement(int32_t a, int32_t b, float lateralA, float lateralB);
    void ShiftRouteIndices();

    // The lateral planner's helpers.
    int32_t SegmentWithinRoad(int32_t start, float distance, float* length) const;
    void SetLateralRange(int32_t first, int32_t last, float lateral);
    void SetSideOffset(int32_t index, float distance, int32_t side);
    float SideOffsetAt(int32_t offset, float share, int32_t side) const;
    void PlanSideOffsets();

    int32_t lastBuiltId = 0;
    int32_t convertedIndex = 0;
    AiVehNavOpponent* owner = nullptr;
    AiVehicle* vehicle = nullptr;
    AiOptPathTracker* tracker = nullptr;
    int32_t progressIndex = 0;

private:
    AiRoadPos SnapToRoute(const AiRoadPos& sample, int32_t routeIndex) const;
    float HalfCarWidth() const;
};

class AiOptPathTracker {
public:
    void CopyLinePoint();
    void CopyDensePoint();
    void CheckRoute();
    bool IsSuspended() const;

    uint8_t carStateFlag = 0;
    AiOptPathPoint linePoint;
    float lateralToKeep = 0.0f;
    float distanceToLine = 0.0f;
    float speedValue = 0.0f;
    AiVec4 position = AiPoint(0.0f, 0.0f, 0.0f);
    // The car's own road position, as the line's progress reads it: empty while the car is
    // off the roads (the navigation writes it with carRoadPos).
    AiRoadPos roadPosition;
    uint8_t active = 1;
    uint8_t routeChanged = 0;
    AiVehicle* vehicle = nullptr;
    AiOptPath* line = nullptr;
    NavPathOpponent* densePath = nullptr;
    NavPathPoint densePoint;
    float denseLateral = NavPathPoint::kNoLateral;
    uint8_t consistent = 1;

    // The opponent navigation's picture of the car and its plan, refreshed at the start and
    // the end of its every update.
    bool planInvalid = false;
    AiRoadPos spanFrom, spanTo, nextSpanFrom, nextSpanTo, spanToCopy, nextSpanFromCopy;
    AiRoadPos carRoadPos;
    AiRoadPos lastRoadPos; // kept when the car leaves the road
    float optimiseArg = 0.0f;
    float speed = 0.0f;
    int32_t locationFlags = 0;
    int32_t roadId = 0;
    float carFraction = -1000.0f, carLengthFraction = -1000.0f, lateralMid = -1000.0f, widthRatio = -1000.0f;
    float lateral = -1000.0f;
    float spanFromFraction = -1000.0f, spanToFraction = -1000.0f;
    float nextSpanFromFraction = -1000.0f, nextSpanToFraction = -1000.0f;
    float spanTolerance = -1.0f, nextSpanTolerance = -1.0f; // 1.1 m as a fraction of the span's road
    GameRoadLocation carLocation;
    AiFrame carMatrix;
    AiJunction* junction = nullptr;
};

class AiOptPathBuilder {
public:
    enum Strategy : int32_t { kStrategyRace = 0, kStrategyCentre = 1, kStrategyKeepLane = 2 };

    void Bind(AiVehNavOpponent* owner, AiVehicle* vehicle, AiOptPath* line, NavPathOpponent* densePath,
              AiOptPathTracker* tracker);
    void Unbind();
    void Restart(bool forget);
    void Rebuild() { Step(kStrategyRace); }
    void RebuildCentred() { Step(kStrategyCentre); }
    void ExtendKeepingLane() { Step(kStrategyKeepLane); }
    void ConvertToDensePath();

    bool AddRoadLeg(const AiRoadPos& from, const AiRoadPos& to, int32_t routeIndex, float lateral);
    bool AddJunctionCrossing(const AiRoadPos& from, const AiVec4& reference, const AiRoadPos& to, int32_t routeIndex,
                             float lateral);
    bool AddTurnBack(const AiRoadPos& position, int32_t routeIndex);
    void LaneSwing(const AiRoadPos& position, float* from, float* to) const;
    float CarLaneLateral(const AiRoadPos& position) const;
    float StrategyLateral(Strategy strategy, const AiRoadPos& position) const;
    // The (fraction, lateral) controls of the road curve from line point i to point i + 1.
    void RoadCurveControls(int32_t i, NavRoadPair out[4]) const;

    AiPathOptimizer record;
    int32_t slot = -1;
    int32_t passesDone = -1;
    AiOptPath* line = nullptr;
    NavPathOpponent* densePath = nullptr;
    AiVehNavOpponent* owner = nullptr;
    AiVehicle* vehicle = nullptr;
    float halfCarWidth = 0.0f;
    AiOptPathTracker* tracker = nullptr;

private:
    void Step(Strategy strategy);
    void ReadBack();
    void WriteSlot();
    void Extend(Strategy strategy);
    bool ContinueFromTracker(const AiRoadPos& entry, int32_t routeIndex, float lateral);
    void RestartAt(const AiRoadPos& entry, int32_t routeIndex, float lateral);
    void CurveControls(int32_t i, AiVec4 out[4]) const;
    void RemoveTrailingJunctionPoints();
};
