#pragma once
// One point of a racing line: its place, its spacing and curvature, and the corridor across
// the road (or across the junction area) inside which the optimiser may move it.

#include "ai/ai_math.h"
#include "ai/ai_road_pos.h"

#include <cstdint>

struct AiJunction;

enum AiOptPointKind : int32_t { kAiOptPointNone = 0, kAiOptPointRoad = 1, kAiOptPointJunction = 2, kAiOptPointEnd = 3 };
enum AiOptPointMarker : int32_t {
    kAiOptMarkerNone = 0,
    kAiOptMarkerReversalFirst = 1,
    kAiOptMarkerReversalSecond = 2,
    kAiOptMarkerRouteEnd = 3,
    kAiOptMarkerTurnBack = 4,
};

struct AiOptPathPoint {
    static constexpr float kNoLateral = -1024.0f;

    int32_t id = 0;
    alignas(16) AiVec4 position = AiPoint(0.0f, 0.0f, 0.0f);
    float spacing = 0.0f;
    float curvature = 0.0f;
    float radius = -1.0f;
    float crestSpeed = -1.0f;
    int32_t kind = kAiOptPointNone;
    alignas(16) AiVec4 sidePoint;
    AiRoadPos roadPosition;
    float normal[2] = {};
    float centre[2] = {};
    float corridorStart[2] = {};
    float corridorEnd[2] = {};
    AiJunction* junction = nullptr;
    float lateral = 0.0f;
    float sideLateral = kNoLateral;
    float junctionOffset[2] = {};
    int32_t routeIndex = -1;
    float turnSpeed = 0.0f;
    int32_t marker = kAiOptMarkerNone;

    bool IsRoad() const { return kind == kAiOptPointRoad; }
    bool IsJunction() const { return kind == kAiOptPointJunction; }
    bool HasSidePoint() const
    {
        return sidePoint.x * sidePoint.x > 1e-10f || sidePoint.y * sidePoint.y > 1e-10f ||
               sidePoint.z * sidePoint.z > 1e-10f || sidePoint.w * sidePoint.w > 1e-10f;
    }
    // The side point when one is set, else the position.
    const AiVec4& EffectivePosition() const { return HasSidePoint() ? sidePoint : position; }
};
