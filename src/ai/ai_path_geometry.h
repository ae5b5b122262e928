#pragma once
// Small geometric routines of the navigation paths, the racing line and the AI vehicles:
// cubic curves of four control points, the lateral coordinate of a world point on a road,
// 2D segment intersection, containment in and clipping to a junction's area, and overlap
// and sweep tests of oriented boxes. World metres; "2D" is the horizontal x/z plane.

#include "ai/ai_math.h"

#include <cstdint>

struct AiJunction;
struct AiOptPathPoint;
struct AiRoadPos;
class AiVehicle;

struct AiBezier {
    AiVec4 p[4];

    AiVec4 PointAt(float t) const;
    // Chords between B(0), B(step), ... up to the first parameter at or beyond 1 (unclamped).
    float ApproxLength(float step) const;
    // How far P1 and P2 stray from the chord; 0 for a straight cubic.
    float Flatness() const;
};

// The circle through three points in x/z; false for (nearly) collinear points.
bool AiCircleThroughPoints(const AiVec4& a, const AiVec4& b, const AiVec4& c, AiVec4* centre, float* radius);
// The signed curvature of the circle through a, b, c (0 when collinear).
float AiSignedCurvature(const AiVec4& a, const AiVec4& b, const AiVec4& c);
// The lateral coordinate in [-1, 1] of a world point across the road at the position.
bool AiLateralOfPoint(const AiRoadPos& position, const AiVec4& point, float* lateral);
// 1 the segments cross, 0 the lines cross outside them, 2 parallel (out point 0).
int32_t AiSegmentIntersect2D(const AiVec4& a0, const AiVec4& a1, const AiVec4& b0, const AiVec4& b1,
                             float tolerance, AiVec4* out);
void AiMoveTowards2D(AiVec4* point, const AiVec4& target, float distance, bool place);
AiVec4 AiHorizontalScaled(const AiVec4& v, float length);
// Clips the corridor of a junction line point to the junction's area.
void AiJunctionClipCorridor(AiOptPathPoint* point, float margin, bool farSide);

struct AiBox2D {
    float centreX = 0.0f, centreZ = 0.0f;
    float halfU = 0.0f, halfV = 0.0f;
    float uX = 1.0f, uZ = 0.0f;
    float vX = 0.0f, vZ = 1.0f;

    bool Overlaps(const AiBox2D& other) const;
    // Time of first contact within the horizon, or -1.
    float SweepContact(const AiVec4& velocity, const AiBox2D& other, const AiVec4& otherVelocity,
                       float horizon) const;
};

// Rows 0-2 the axes at full size, row 3 the centre.
struct AiBox3D {
    AiFrame frame;

    bool Overlaps(const AiBox3D& other) const;
};

float AiVehicleSweptContact(const AiVehicle& vehicle, const AiVehicle& other, float horizon);
