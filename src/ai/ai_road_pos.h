#pragma once
// Positions on roads: (road, segment, piece, direction, t) and the geometry there, the cubic
// Bezier pieces of the road segments, and a cursor over the knots of a road.
//
// Segment and piece indices follow the road's own orientation; only t follows the direction
// of travel (the piece's Bezier parameter is t forward and 1 - t backward).

#include "ai/ai_math.h"

#include <cstdint>

struct AiRoad;
struct AiJunction;
struct AiRoadSegment;
struct AiRoadDetail;

struct AiRoadPos {
    AiRoad* road = nullptr;
    int32_t segment = -1;
    int32_t piece = -1;
    uint8_t forward = 1;
    float t = 0.0f;

    static AiRoadPos Empty() { return {}; }
    // The segment record of the position, null when the position is not on a road's geometry.
    const AiRoadSegment* Segment() const;
    float BezierParameter() const { return forward ? t : 1.0f - t; }
    // Exactly the same road, section, direction and t.
    bool SamePlace(const AiRoadPos& o) const
    {
        return road == o.road && segment == o.segment && piece == o.piece && forward == o.forward && t == o.t;
    }
    // The same place seen in the other direction of travel.
    void Reverse()
    {
        forward = forward ? 0 : 1;
        t = 1.0f - t;
    }

    void SetAtRoadStart(AiRoad* road, bool forward);
    void SetAtRoadEnd(AiRoad* road, bool forward);
    bool StepPiece(bool backwards);
    bool Advance(float distance, bool useRoadPath);
    bool IsOnFirstPiece() const;
    bool IsOnLastPiece() const;
    bool IsOnSegmentLastPiece() const;
    bool IsBehind(const AiRoadPos& other) const;
    bool IsNear(const AiRoadPos& other, float tolerance) const;
    static AiRoadPos Lerp(const AiRoadPos& a, const AiRoadPos& b, float x);
    // The lateral of the centre of the lanes in the position's direction; false (0) without any.
    static bool TravelSideLateral(const AiRoadPos& position, float* lateral);
    // Whether b lies further along the direction than a; both are turned to the direction
    // when b is on a's road (positions on different roads: false, unchanged).
    static bool CompareAlongRoad(AiRoadPos* a, AiRoadPos* b, bool forward);
    // The same place turned to the direction (t mirrored when it changes).
    AiRoadPos TurnedTo(bool forward) const;

    AiVec4 GetTangent() const;
    bool GetFrame(AiFrame* out, int32_t lane) const;
    AiVec4 GetLanePoint(int32_t lane) const;
    AiVec4 GetOffsetPoint(float lateral, float height) const;
    AiVec4 GetSurfacePoint(float lateral) const;
    AiVec4 GetBankedSurfacePoint(float lateral) const;
    AiVec4 GetSideVector() const;
    float GetGrade() const;
    float GetBank() const;
    float GetHeadingAtJunction(const AiJunction* junction) const;
    // Places the frame for a snapped point (nearest-road lookup); always true.
    bool SnapFrame(const AiVec4& point, AiFrame* out, int32_t placementKind, bool onSurface);
};

AiVec4 AiBezierEvaluate(const AiRoadSegment* segment, int32_t piece, float u);
AiVec4 AiBezierDerivative(const AiRoadSegment* segment, int32_t piece, float u);
AiVec4 AiBezierMidpoint(const AiRoadSegment* segment, int32_t piece);
AiVec4 AiBezierOffsetPoint(const AiRoadSegment* segment, int32_t piece, float u, float lateral, float height);
AiVec4 AiBezierUnitTangent(const AiVec4 q[4], float u);

struct AiRoadKnotCursor {
    AiRoad* road = nullptr;
    const AiRoadDetail* detail = nullptr;
    int32_t segment = 0;
    int32_t knot = 0;
    uint8_t forward = 1;

    void SetAtRoadStart(AiRoad* road, bool forward);
    bool Step(bool backwards);
    const AiRoadSegment* Segment() const;
    AiVec4 Point() const;
    // The road's first or last knot in the cursor's direction.
    bool IsRoadFirst() const;
    bool IsRoadLast() const;
};
