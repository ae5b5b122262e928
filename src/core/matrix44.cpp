/*
 * Builds, combines, inverts and turns 4 x 4 matrices for row vectors; products rest on
 * MatrixTransform, which weights the rows of a matrix by the components of a vector. RotateX,
 * RotateY and RotateZ multiply a rotation on the right, so the translation row turns too, while
 * MatrixRotateY multiplies on the left and leaves row 3 alone. With H from MatrixFromHeading,
 * RotateY gives m x H and MatrixRotateY gives H x m.
 */
#include "core/matrix44.h"

#include "core/tcb_spline.h"

#include <cmath>

Matrix44 MatrixMultiply(const Matrix44& a, const Matrix44& b)
{
    Matrix44 out;
    for (int i = 0; i < 4; ++i)
        out.row[i] = MatrixTransform(a.row[i], b);
    return out;
}

Matrix44 MatrixInverted(const Matrix44& m)
{
    Matrix44 out;
    MatrixInverse(m.Data(), out.Data());
    return out;
}

Matrix44 MatrixRigidInverse(const Matrix44& m)
{
    Matrix44 out;
    const Vec4& p = m.row[3];
    out.row[0] = {m.row[0].x, m.row[1].x, m.row[2].x, 0.0f};
    out.row[1] = {m.row[0].y, m.row[1].y, m.row[2].y, 0.0f};
    out.row[2] = {m.row[0].z, m.row[1].z, m.row[2].z, 0.0f};
    // Expresses the reversed translation in the axes of m: with no rotation, p = (5, 0, 0) gives
    // (-5, 0, 0). This holds only for perpendicular rows of unit length; a scaled matrix needs
    // MatrixInverted.
    out.row[3] = {-Dot3(p, m.row[0]), -Dot3(p, m.row[1]), -Dot3(p, m.row[2]), 1.0f};
    return out;
}

void MatrixInverseRigid(Matrix44& out, const Matrix44& in)
{
    const Matrix44 m = in; // out may be in
    const Vec4& p = m.row[3];
    const auto dot4 = [&p](const Vec4& r) { return r.x * p.x + r.y * p.y + r.z * p.z + r.w * p.w; };
    out.row[0] = {m.row[0].x, m.row[1].x, m.row[2].x, m.row[0].w};
    out.row[1] = {m.row[0].y, m.row[1].y, m.row[2].y, m.row[1].w};
    out.row[2] = {m.row[0].z, m.row[1].z, m.row[2].z, m.row[2].w};
    out.row[3] = {-dot4(m.row[0]), -dot4(m.row[1]), -dot4(m.row[2]), m.row[3].w};
}

Vec4 MatrixTransform(const Vec4& v, const Matrix44& m)
{
    return m.row[0] * v.x + m.row[1] * v.y + m.row[2] * v.z + m.row[3] * v.w;
}

void RotateX(Matrix44& m, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    for (Vec4& r : m.row) {
        // Both old values are kept because each result needs both. A quarter turn takes +Y to -Z.
        const float y = r.y, z = r.z;
        r.y = y * c + z * s;
        r.z = -y * s + z * c;
    }
}

void RotateY(Matrix44& m, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    for (Vec4& r : m.row) {
        // A quarter turn takes +X to -Z.
        const float x = r.x, z = r.z;
        r.x = x * c + z * s;
        r.z = -x * s + z * c;
    }
}

Matrix44& MatrixRotateY(Matrix44& m, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    const Vec4 x = m.row[0], z = m.row[2];
    m.row[0] = {c * x.x - s * z.x, c * x.y - s * z.y, c * x.z - s * z.z, c * x.w - s * z.w};
    m.row[2] = {s * x.x + c * z.x, s * x.y + c * z.y, s * x.z + c * z.z, s * x.w + c * z.w};
    return m;
}

void RotateZ(Matrix44& m, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    for (Vec4& r : m.row) {
        // A quarter turn takes +X to +Y.
        const float x = r.x, y = r.y;
        r.x = x * c - y * s;
        r.y = x * s + y * c;
    }
}

void MatrixFromHeading(Matrix44& m, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    m.row[0] = {c, 0.0f, -s, 0.0f};
    m.row[1] = {0.0f, 1.0f, 0.0f, 0.0f};
    m.row[2] = {s, 0.0f, c, 0.0f};
    m.row[3] = {0.0f, 0.0f, 0.0f, 1.0f};
}
