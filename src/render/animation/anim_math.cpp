/*
 * Matrix and rotation helpers for row vectors: translation sits in elements 12 to 14, and a
 * product a x b applies a first. The player composes bone transforms with them, and the
 * expressions use the inverse and the transforms to carry goals into a bone's frame.
 * AnimRotationBetween then turns two directions in that frame into the quaternion that RotateBone
 * applies.
 */
#include "render/animation/anim_math.h"

#include "core/tcb_spline.h"

#include <algorithm>
#include <cmath>

float* MatrixFromQuaternion(float* out16, const float* q)
{
    // The signs of the w terms are the reverse of those in AnimPlayer::LocalMatrix, so one
    // quaternion gives transposed rotations in the two; they are not interchangeable.
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    const float xx2 = 2 * x * x, yy2 = 2 * y * y, zz2 = 2 * z * z;
    const float xy2 = 2 * x * y, xz2 = 2 * x * z, yz2 = 2 * y * z;
    const float wx2 = 2 * w * x, wy2 = 2 * w * y, wz2 = 2 * w * z;
    const float m[16] = {
        1 - (yy2 + zz2), xy2 + wz2,       xz2 - wy2,       0, //
        xy2 - wz2,       1 - (zz2 + xx2), yz2 + wx2,       0, //
        xz2 + wy2,       yz2 - wx2,       1 - (yy2 + xx2), 0, //
        0,               0,               0,               1,
    };
    std::copy(m, m + 16, out16);
    return out16;
}

void AnimMatrixMultiply(float* out16, const float* a, const float* b)
{
    float r[16];
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            r[row * 4 + col] = a[row * 4 + 0] * b[0 * 4 + col] + a[row * 4 + 1] * b[1 * 4 + col] +
                               a[row * 4 + 2] * b[2 * 4 + col] + a[row * 4 + 3] * b[3 * 4 + col];
    std::copy(r, r + 16, out16);
}

void AnimMatrixIdentity(float* out16)
{
    // The multiples of 5, namely 0, 5, 10 and 15, are the diagonal.
    for (int i = 0; i < 16; ++i)
        out16[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

float AnimMatrixDeterminant(const float* m)
{
    // Expansion by 2x2 minors of the first two and the last two rows.
    const float s0 = m[0] * m[5] - m[4] * m[1];
    const float s1 = m[0] * m[6] - m[4] * m[2];
    const float s2 = m[0] * m[7] - m[4] * m[3];
    const float s3 = m[1] * m[6] - m[5] * m[2];
    const float s4 = m[1] * m[7] - m[5] * m[3];
    const float s5 = m[2] * m[7] - m[6] * m[3];
    const float c5 = m[10] * m[15] - m[14] * m[11];
    const float c4 = m[9] * m[15] - m[13] * m[11];
    const float c3 = m[9] * m[14] - m[13] * m[10];
    const float c2 = m[8] * m[15] - m[12] * m[11];
    const float c1 = m[8] * m[14] - m[12] * m[10];
    const float c0 = m[8] * m[13] - m[12] * m[9];
    // For a diagonal of 2, 3, 4, 1 just the first term remains: s0 6 times c5 4 gives 24.
    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

bool AnimMatrixInvert(float* out16, const float* m16)
{
    // The negated comparison also catches a NaN determinant. A uniform scale of 0.001 gives about
    // 1e-9 and passes, while 0.00001 gives about 1e-15 and is refused.
    if (!(std::fabs(AnimMatrixDeterminant(m16)) >= 1e-12f)) {
        std::fill(out16, out16 + 16, 0.0f);
        return false;
    }
    MatrixInverse(m16, out16);
    return true;
}

void AnimTransformPoint(float* out3, const float* p, const float* m)
{
    // Takes the last column as 0, 0, 0, 1, so there is no division by a fourth coordinate.
    const float x = p[0] * m[0] + p[1] * m[4] + p[2] * m[8] + m[12];
    const float y = p[0] * m[1] + p[1] * m[5] + p[2] * m[9] + m[13];
    const float z = p[0] * m[2] + p[1] * m[6] + p[2] * m[10] + m[14];
    out3[0] = x;
    out3[1] = y;
    out3[2] = z;
}

void AnimTransformDirection(float* out3, const float* d, const float* m)
{
    // Translation is left out, but scale in m still changes the length.
    const float x = d[0] * m[0] + d[1] * m[4] + d[2] * m[8];
    const float y = d[0] * m[1] + d[1] * m[5] + d[2] * m[9];
    const float z = d[0] * m[2] + d[1] * m[6] + d[2] * m[10];
    out3[0] = x;
    out3[1] = y;
    out3[2] = z;
}

void AnimRotationBetween(float* q, const float* a, const float* b, float weight)
{
    // Set first so that the early returns leave a valid rotation; q must therefore not overlap a
    // or b.
    q[0] = q[1] = q[2] = 0.0f;
    q[3] = 1.0f;
    const float la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const float lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    if (!(la > 0.000001f) || !(lb > 0.000001f))
        return;
    const float ua[3] = {a[0] / la, a[1] / la, a[2] / la};
    const float ub[3] = {b[0] / lb, b[1] / lb, b[2] / lb};
    const float n[3] = {ua[1] * ub[2] - ua[2] * ub[1], ua[2] * ub[0] - ua[0] * ub[2], ua[0] * ub[1] - ua[1] * ub[0]};
    const float ln = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Opposite directions end here too, since their cross product also vanishes: they give no
    // turn.
    if (!(ln > 0.000001f))
        return;
    const float theta = std::acos(std::clamp(ua[0] * ub[0] + ua[1] * ub[1] + ua[2] * ub[2], -1.0f, 1.0f));
    // The player's local matrices rotate row vectors the other way round: hence the minus.
    const float phi = -weight * theta / 2.0f;
    // Dividing by ln makes n a unit axis. A 90 degree angle with weight 0.5 gives phi -22.5
    // degrees, a turn of 45 degrees.
    const float s = std::sin(phi) / ln;
    q[0] = n[0] * s;
    q[1] = n[1] * s;
    q[2] = n[2] * s;
    q[3] = std::cos(phi);
}
