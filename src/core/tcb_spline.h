#pragma once
// Kochanek-Bartels (tension, continuity, bias) splines over keyed values, with the
// quaternion helpers they use and the general 4x4 matrix inverse.
//
// A spline holds keys of one kind: positions (4-component vectors on cubic Hermite
// segments, with arc lengths so a path can be followed by distance) or rotations (unit
// quaternions joined by spherical quadrangle interpolation, tangents taken in the
// logarithm space of the quaternions). The owner allocates, fills the keys and the key
// count, builds once and then evaluates as often as it likes; changed keys need a new
// build. All maths is plain single precision.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/vec4.h"

// A rotation quaternion (x, y, z, w), w the scalar part.
using Quat = Vec4;

struct TcbKey {
    float time = 0.0f; // must increase strictly from key to key
    Vec4 value;        // position, or rotation quaternion
    float tension = 0.0f;
    float continuity = 0.0f;
    float bias = 0.0f;
};

// One stretch of a spline, from key k to key k+1. Positions: c = P0, C1, C2, C3 with the value
// P0 + C1 s + C2 s^2 + C3 s^3 at the local parameter s in 0..1. Rotations: c = q0, A, B, q1
// (the key at each end and the two inner control points).
struct TcbSegment {
    float startTime = 0.0f;
    float endTime = 0.0f;
    float inverseDuration = 0.0f;
    Vec4 c[4];
};

// A place on a position spline: segment index and local parameter.
struct SplineParameter {
    int32_t segment = 0; // -1 when the spline has no segments
    float s = 0.0f;
};

class TcbSpline {
public:
    // Position spline: keys at time 0 with value 0 and default parameters.
    void Allocate(uint32_t capacity);
    // Rotation spline: keys at time 0 with the identity rotation.
    void AllocateRotation(uint32_t capacity);

    uint32_t Capacity() const { return capacity_; }
    TcbKey* Keys() { return keys_.data(); }
    const TcbKey* Keys() const { return keys_.data(); }
    int32_t KeyCount() const { return keyCount_; }
    void SetKeyCount(int32_t count) { keyCount_ = count; }

    // Prepare the segments (and, for positions, the arc lengths) from the keys. A spline
    // needs at least two keys and no more than its capacity: anything else is reported,
    // refused (false) and leaves the spline without segments.
    bool Build();
    bool BuildRotation();

    int32_t SegmentCount() const { return segmentCount_; }
    const TcbSegment& Segment(int32_t index) const { return segments_[size_t(index)]; }
    // Arc length from the first key to key i (position splines).
    float CumulativeLength(int32_t index) const { return cumulativeLengths_[size_t(index)]; }
    float TotalLength() const { return totalLength_; }

    // Value at a time, held at the end keys outside the keyed range. Without segments:
    // the first key's value (zero or identity when there is no key at all).
    Vec4 Evaluate(float time) const;
    Quat EvaluateRotation(float time) const;

    // Position on a segment at s, and its derivative with respect to s. A segment index
    // outside the built segments is reported and gives zero.
    Vec4 PointAt(int32_t segment, float s) const;
    Vec4 TangentAt(int32_t segment, float s) const;

    // Segment and local parameter at an arc-length distance from the first key, clamped to
    // the two ends.
    SplineParameter FindParameterAtDistance(float distance) const;

private:
    void Reset(uint32_t capacity, const Vec4& keyValue);
    bool CheckKeyCount() const;
    // Segment and local parameter of a time; requires at least one segment.
    int32_t Locate(float time, float* s) const;

    uint32_t capacity_ = 0;
    int32_t keyCount_ = 0;
    std::vector<TcbKey> keys_;
    int32_t segmentCount_ = 0;
    std::vector<TcbSegment> segments_;
    std::vector<float> cumulativeLengths_;
    float totalLength_ = 0.0f;
};

// Arc length of a position segment from 0 to s (five-point Gauss-Legendre rule).
float SegmentArcLength(const TcbSegment& segment, float s);

// Quaternion exponential of (v.x, v.y, v.z, 0): the rotation by twice |v| about v.
Quat QuatFromRotationVector(const Vec4& v);

// Spherical interpolation from q0 (u = 0) to q1 (u = 1). Nearly equal quaternions give q1.
// No sign flip: callers align their quaternions on one hemisphere.
Quat QuatSlerp(const Quat& q0, const Quat& q1, float u);

// Inverse of a 4x4 matrix (four rows of four floats, the same layout in and out; source
// and destination may be the same). A singular matrix gives non-finite entries.
void MatrixInverse(const float* source, float* destination);
