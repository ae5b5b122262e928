#pragma once
// The simulation bubble: a circle on the ground around the player's car (or the camera),
// growing with the car's speed, where the streamed roads cross it are the insertion points of
// new traffic. Every frame it scores how visible each AI car is, picks the traffic zone that
// covers most roads inside, and keeps the traffic, police and bot populations at their
// targets, making room for a car in view by removing the least visible one.

#include "ai/ai_math.h"
#include "ai/ai_road_pos.h"
#include "render/camera/camera.h"

#include <cstdint>
#include <vector>

class AiPool;
class AiVehicle;
class CarState;
struct AiTrafficZone;
struct RayHit;
struct RoadCurveRecord;

// A test seam: what the bubble asks of the cameras and the physics world; unset: the camera service's
// active camera and the physics service's streamed road pieces (under its lock).
struct AiSimBubbleTestSeam {
    Camera* (*activeCamera)() = nullptr;
    void (*roadPieces)(std::vector<RoadCurveRecord>& out) = nullptr;
    // The ray test's cast (default the physics service's `RayCastAll`).
    int32_t (*rayCast)(const Vec4& origin, const Vec4& end, std::vector<RayHit>& hits) = nullptr;
};
extern AiSimBubbleTestSeam gAiSimBubbleTestSeam;

// A window of one-second samples of a share (0..1).
struct AiVisibilityStats {
    static constexpr int32_t kSamples = 300;
    float lastSampleTime = -1.0f;
    float lastValue = 0.0f;
    float recentMean = 0.0f; // of the first min(n, 60) stored samples
    float mean = 0.0f;
    float samples[kSamples] = {};
    int32_t count = 0;

    // Taken only when none was, the clock went back, or a second has passed.
    void AddSample(float value, float now);
};

// Where the circle crosses a road piece, one per travel direction.
struct AiInsertionPoint {
    AiRoadPos position;
    float weight = 0.0f;
    float visibleWeight = 0.0f;
    bool entering = false;
    AiVec4 point{0.0f, 0.0f, 0.0f, 1.0f};
    AiVec4 tangent{0.0f, 0.0f, 0.0f, 0.0f};
    int32_t zone = 0;
};

// The crossings of the circle (centre, r2 the squared radius) with the cubic Bezier of the
// four control points (horizontal), sampled at ten points: at most maxCount parameters
// (negative when the piece enters the circle there) and the length inside.
int32_t AiBezierCircleCrossings(const AiVec4 control[4], const AiVec4& centre, float r2, int32_t maxCount,
                                float* parameters, float* insideLength);

class AiSimBubble {
public:
    static constexpr int32_t kMaxPoints = 128;
    static constexpr int32_t kZones = 6;

    uint32_t randomState = 12345;
    AiVec4 centre{0.0f, 0.0f, 0.0f, 1.0f};
    float radius = 100.0f;
    AiVec4 velocity{0.0f, 0.0f, 0.0f, 0.0f};
    bool installed = false;
    // The lobby holds the bubble where it stands: the centre does not follow the player.
    bool hold = false;
    AiRoadPos playerRoadPos;
    Camera* camera = nullptr;
    Camera* secondCamera = nullptr;
    Camera secondCameraCopy;
    std::vector<AiInsertionPoint> insertionPoints;
    float totalVisibleWeight = 0.0f;
    float roadLengthInside = 0.0f;
    float laneLengthInside = 0.0f;
    float zoneLength[kZones] = {};
    float maxPointWeight = 0.0f, minPointWeight = 1.0f;
    int32_t trafficCount = 0;
    int32_t wantedTraffic = 0;
    int32_t visibleCount = 0;
    int32_t wantedVisible = 0;
    float spawnProbability = 0.2f;
    float spawnDelayMin = 0.01f, spawnDelayMax = 0.2f;
    float tickInterval = 0.1f;
    float lastTick = -1.0f;
    float seenMemory1 = 10.0f, seenMemory2 = 10.0f;
    float installTime = 0.0f;
    float lastSwapTime = 0.0f;
    // Centred on the camera even with a player car (the steady cam sets it).
    bool cameraMode = false;
    bool rayVisibility = false;
    AiVisibilityStats estimatedVisibility;
    AiVisibilityStats rayVisibilityStats;
    int32_t zoneIndex = 0;
    const AiTrafficZone* zone = nullptr;

    // Once: the configuration's spawn values, the circle at the origin, zone 0.
    void Install(float now);
    // The frame: viewpoints, centre, radius, zone, visibility, insertion points, then the
    // police, traffic and bot populations of the pool.
    void Update(AiPool& pool, float dt, float now);

    // The radius at a speed (m/s): the configuration's factor, clamped to its range.
    static float RadiusForSpeed(float speed);
    // A car's visibility score (0 to 5) from its last sightings by the two cameras (-1:
    // never) and its distance from the camera (negative: no camera).
    float VisibilityScore(float now, float seen1, float seen2, float cameraDistance) const;
    // The zone of the largest length inside (the lower one on a tie; 0 beyond the zones the
    // configuration has); recomputes the pool's template weights when it changes.
    void UpdateZone(AiPool& pool);
    void UpdateVisibility(AiPool& pool, float now);
    void FindInsertionPoints(const std::vector<RoadCurveRecord>& pieces);
    // A point of the same road and direction within 50 m, or the 128th point, adds nothing
    // (0); else the point is appended and its weight answered.
    float AddInsertionPoint(const AiRoadPos& position, const RoadCurveRecord& piece, float t, bool entering);
    bool PickInsertionPoint(AiPool& pool, AiRoadPos& out, bool visible);
    void RemoveLeastVisibleTraffic(AiPool& pool, float now, const char* reason);
    void UpdateTraffic(AiPool& pool, float now);
    // A point of the circle for a police car or a bot around the player: the road search runs
    // out from the player's road (behind it with a, ahead with b) to a junction at least the
    // radius away, and the points are taken, from the last, that lie the asked way from the
    // player, each turned to drive the way the search found. False when none is.
    bool PickPointAroundPlayer(AiPool& pool, AiRoadPos& out, bool a, bool b);
    void UpdatePolice(AiPool& pool, float now);
    void UpdateBots(AiPool& pool, float dt);
    // The lateral offset of the first road-block car on a road of width W for a police car of
    // width w (metres): -0.66 from three widths, -0.5 from two, else 0.
    static float RoadBlockLateral(float roadWidth, float policeWidth);

private:
    // Whether zone z passes the pool's loaded templates (the zone filter of the picks).
    void ZonesWithTemplates(const AiPool& pool, bool out[kZones]) const;
    bool InView(const Camera* view, const AiVec4& centre, float radius) const;
    // A corner of the car's box (scaled by 0.55) in the camera's view that the camera sees
    // with nothing but the car itself in between.
    bool RayVisible(const CarState& car) const;
    void ScoreVehicle(AiVehicle& vehicle, float now, bool count);
};
