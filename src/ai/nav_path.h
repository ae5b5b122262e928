#pragma once
// Navigation paths: the short stretch of road an AI vehicle is about to drive, a ring of at
// most 32 sampled points with their road positions, laterals, spacings, curvatures and speed
// limits. The navigation appends points ahead of the vehicle, Advance drops the points it has
// passed, and the locomotion asks for a steering target and a target speed. The traffic path
// also keeps the stretch descriptions its points were sampled from; the opponent path groups
// its points into curves for its speed profile.

#include "ai/ai_math.h"
#include "ai/ai_point_ring.h"
#include "ai/ai_road_pos.h"

#include <cstdint>
#include <vector>

class AiVehicle;
struct AiJunction;

enum NavPointKind : int32_t { kNavPointFree = 0, kNavPointRoad = 1, kNavPointJunction = 2, kNavPointCurve = 3 };

struct NavPathPoint {
    static constexpr float kNoLateral = -1024.0f;

    int32_t id = 0;
    alignas(16) AiVec4 position = AiPoint(0.0f, 0.0f, 0.0f);
    float spacing = 0.0f;
    float curvature = 0.0f;
    float radius = -1.0f;
    float crestSpeed = -1.0f;
    float speedLimit = -1.0f;
    int32_t kind = kNavPointFree;
    AiRoadPos roadPosition;
    float lateral = kNoLateral;
    AiJunction* junction = nullptr;
    float curveU = 0.0f;
    float curveV = 0.0f;
};

// A cubic curve queued by the traffic navigation and sampled into points at once.
struct NavPathStretch {
    enum Kind : int32_t { kNone = 0, kRoad = 1, kJunction = 2 };

    int32_t firstId = 0;
    int32_t lastId = 0;
    int32_t firstSample = 0;
    int32_t lastSample = 0;
    int32_t kind = kNone;
    AiRoad* road = nullptr;
    AiJunction* junction = nullptr;
    // Road: (piece parameter, lateral); junction: (world x, world z).
    float control[4][2] = {};
    float speed = -1.0f;
    float endSpeed = -1.0f;
};

struct NavSpeedEntry {
    float speed = 0.0f;
    float distance = 0.0f;
};

// A (fraction, lateral) control pair of a curve in the space of one road.
struct NavRoadPair {
    float u = 0.0f;
    float v = 0.0f;
};

class NavPath : public AiPointRing<NavPathPoint> {
public:
    static constexpr int32_t kCapacity = 32;

    NavPath() = default;
    virtual ~NavPath() = default;
    NavPath(const NavPath&) = delete;
    NavPath& operator=(const NavPath&) = delete;

    virtual void Init(AiVehicle* vehicle);
    virtual void Clear();
    virtual void Reset(bool full);
    virtual void GetSpeedProfile(int32_t* outCount, NavSpeedEntry* entries, int32_t max);

    void InitStretchRing(AiVehicle* vehicle);
    bool AppendPoint(const NavPathPoint& point, bool forced);

    // Producers.
    bool AddRoadPoint(const AiRoadPos& position, float lateral, float speed, bool forced);
    bool AddRoadStretch(const AiRoadPos& from, const AiRoadPos& to, float lateralFrom, float lateralTo, float speed,
                        AiRoadPos* outEnd);
    bool AddCurve(AiJunction* junction, const AiVec4& p0, const AiVec4& p1, const AiVec4& p2, const AiVec4& p3);
    bool AddRoadCurve(const AiRoadPos& from, const AiRoadPos& to, const NavRoadPair pairs[4], const AiVec4& first,
                      const AiVec4& last);
    bool AddTurnAround(const AiRoadPos& position, float lateralFrom, float lateralTo);
    bool SampleStretch(bool rebase, const NavPathStretch& stretch);
    bool QueueRoadStretch(const AiRoadPos& from, const AiRoadPos& to, float lateralFrom, float lateralTo, float speed,
                          float ramp);
    bool QueueJunctionCrossing(const AiRoadPos& from, float lateralFrom, const AiRoadPos& to, float lateralTo,
                               float speed);
    bool QueueLinearStretch(const AiRoadPos& from, const AiRoadPos& to, float lateralFrom, float lateralTo,
                            AiRoadPos* outEnd, float speed);
    bool CanQueueJunction() const;
    int32_t NextPointId() const;

    // Readers and the frame step.
    void Advance(const AiFrame& vehicleMatrix);
    float DropFrontPoints(int32_t n);
    const NavPathPoint& LastPoint() const { return Newest(); }
    const NavPathPoint& FirstPoint() const { return Oldest(); }
    const NavPathPoint& TargetPoint() const;
    void PositionAndBankAt(float distance, AiVec4* position, float* bank) const;
    float GetPointSpeed(const NavPathPoint& point) const;
    float GetTargetSpeed() const;
    float GetCrestSpeed(int32_t i) const;
    bool ComputeSteeringTarget(AiVec4* direction, float* speed, float wanted, float blend);

    AiVehicle* vehicle = nullptr;
    int32_t targetIndex = 0;
    float travelled = 0.0f;
    // The stretch descriptions (traffic only).
    int32_t stretchCapacity = 0;
    int32_t stretchCount = 0;
    int32_t stretchHead = -1;
    int32_t stretchWrite = 0;
    std::vector<NavPathStretch> stretches;

    NavPathStretch& StretchAt(int32_t i) { return stretches[size_t((stretchHead + 1 + i) % stretchCapacity)]; }

protected:
    void ResetStretchRing();
    bool PushStretch(const NavPathStretch& stretch);
    void LocateOnPath(const AiFrame& vehicleMatrix, int32_t b, float d);
};

// The curves of an opponent path: a run of points turning the same way.
struct NavPathCurve {
    float minRadius = 0.0f;
    float turnAngle = 0.0f;
    int32_t first = 0;
    int32_t sharpest = 0;
    int32_t last = 0;
};

class NavPathOpponent : public NavPath {
public:
    static constexpr int32_t kCurveCapacity = 32;

    void Init(AiVehicle* vehicle) override;
    void Clear() override;
    void Reset(bool full) override;
    void GetSpeedProfile(int32_t* outCount, NavSpeedEntry* entries, int32_t max) override;
    void AnalyseCurves();

    int32_t curveCapacity = 0;
    int32_t curveCount = 0;
    int32_t curveHead = -1;
    int32_t curveWrite = 0;
    std::vector<NavPathCurve> curves;

    const NavPathCurve& CurveAt(int32_t i) const { return curves[size_t((curveHead + 1 + i) % curveCapacity)]; }
};
