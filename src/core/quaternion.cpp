/*
 * Composes and blends rotations by plain component arithmetic on caller-owned float arrays.
 * Neither function normalises, so unit inputs are the caller's job.
 */
#include "core/quaternion.h"

#include <algorithm>
#include <cmath>

void QuaternionMultiply(float* out, const float* a, const float* b)
{
    // The four results wait in locals because writing out[0] early would corrupt an aliased input.
    const float x = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
    const float y = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
    const float z = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
    const float w = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = w;
}

void QuaternionSlerp(float* out, const float* from, const float* to, float factor)
{
    float target[4] = {to[0], to[1], to[2], to[3]};
    float d = from[0] * to[0] + from[1] * to[1] + from[2] * to[2] + from[3] * to[3];
    if (d < 0.0f) {
        for (float& c : target)
            c = -c;
        // Negating all four components leaves the rotation unchanged; d = -0.5 becomes 0.5,
        // shrinking the angle from 120 to 60 degrees.
        d = -d;
    }
    d = std::clamp(d, -1.0f, 1.0f);
    const float theta = std::acos(d);
    const float s = std::sin(theta);
    if (s < 0.0001f) {
        std::copy(target, target + 4, out);
        return;
    }
    const float a = std::sin((1.0f - factor) * theta) / s;
    const float b = std::sin(factor * theta) / s;
    for (int i = 0; i < 4; ++i)
        out[i] = from[i] * a + target[i] * b;
}
