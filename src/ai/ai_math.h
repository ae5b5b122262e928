#pragma once
// The small vector and frame types of the road network: points (x, y, z, 1), directions
// (x, y, z, 0), y up; a frame is four rows (side, up, forward, position).

#include "core/saturating_cast.h"
#include "core/vec4.h"

#include <cmath>

// The system's four-float vector, with its arithmetic.
using AiVec4 = Vec4;

// Road lengths come from the file's control points and may be anything: counts made from
// them saturate.
inline int32_t AiSaturatingInt(float v) { return SaturatingInt32(v); }

inline AiVec4 AiPoint(float x, float y, float z) { return {x, y, z, 1.0f}; }
inline AiVec4 AiDirection(float x, float y, float z) { return {x, y, z, 0.0f}; }


inline float AiDot3(const AiVec4& a, const AiVec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float AiLengthSq3(const AiVec4& a) { return AiDot3(a, a); }
inline float AiLength3(const AiVec4& a) { return std::sqrt(AiLengthSq3(a)); }
inline float AiDistanceSq3(const AiVec4& a, const AiVec4& b) { return AiLengthSq3(a - b); }
inline float AiDistance3(const AiVec4& a, const AiVec4& b) { return AiLength3(a - b); }
inline float AiDistanceSq2D(const AiVec4& a, const AiVec4& b)
{
    float dx = a.x - b.x, dz = a.z - b.z;
    return dx * dx + dz * dz;
}
inline AiVec4 AiCross3(const AiVec4& a, const AiVec4& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
// The unit direction of a (fourth component 0); the zero vector when a has no length.
inline AiVec4 AiNormalise3(const AiVec4& a)
{
    float length = AiLength3(a);
    if (!(length > 0.0f))
        return {};
    return AiDirection(a.x / length, a.y / length, a.z / length);
}

struct AiFrame {
    AiVec4 row[4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    static AiFrame Identity() { return {}; }
    static AiFrame IdentityAt(const AiVec4& point)
    {
        AiFrame f;
        f.row[3] = AiPoint(point.x, point.y, point.z);
        return f;
    }
    const AiVec4& Side() const { return row[0]; }
    const AiVec4& Up() const { return row[1]; }
    const AiVec4& Forward() const { return row[2]; }
    const AiVec4& Position() const { return row[3]; }
};
