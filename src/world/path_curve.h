#pragma once
// The cubic curves of four control points that the boats' and aircraft's paths are made of:
// the point at a parameter, the length of the chords at a parameter step and the unit
// tangent at a parameter.

#include "core/vec4.h"

#include <cmath>
#include <cstdint>

struct PathCurve {
    Vec4 p[4];

    // A point (w 1).
    Vec4 PointAt(float t) const
    {
        const float u = 1.0f - t;
        Vec4 r = p[0] * (u * u * u) + p[1] * (3.0f * t * u * u) + p[2] * (3.0f * t * t * u) + p[3] * (t * t * t);
        r.w = 1.0f;
        return r;
    }

    // The chords between B(0), B(step), ... up to the first parameter at or beyond 1; 0 for a
    // step that does not advance.
    float ApproxLength(float step) const
    {
        if (!(step > 0.0f))
            return 0.0f;
        float sum = 0.0f;
        Vec4 previous = PointAt(0.0f);
        for (int32_t k = 1;; ++k) {
            const float t = float(k) * step;
            const Vec4 q = PointAt(t);
            sum += Length(previous - q);
            previous = q;
            if (t >= 1.0f)
                break;
        }
        return sum;
    }

    // The curve's direction at the parameter (w 0); zero where the curve stands still.
    static Vec4 UnitTangent(const Vec4 q[4], float u)
    {
        const float v = 1.0f - u;
        const Vec4 r = (q[1] - q[0]) * (v * v) + (q[2] - q[1]) * (2.0f * u * v) + (q[3] - q[2]) * (u * u);
        const float length = Length(r);
        if (!(length > 0.0f))
            return {};
        return {r.x / length, r.y / length, r.z / length, 0.0f};
    }

    static float Length(const Vec4& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
};
