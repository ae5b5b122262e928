#pragma once
// 4 x 4 single-precision matrices stored row by row and used with row vectors: a point p
// transforms as p x M, and the translation lies in the fourth row.

#include "core/vec4.h"

struct Matrix44 {
    Vec4 row[4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}; // identity

    const float* Data() const { return &row[0].x; }
    float* Data() { return &row[0].x; }
};

// a x b: the transform of a followed by that of b.
Matrix44 MatrixMultiply(const Matrix44& a, const Matrix44& b);
// The general inverse (MatrixInverse); a singular matrix gives non-finite entries.
Matrix44 MatrixInverted(const Matrix44& m);
// The inverse of a rotation with translation: the transposed 3 x 3 part and the
// translation -(p . row i) for each axis i.
Matrix44 MatrixRigidInverse(const Matrix44& m);
// The inverse of a rigid transform as the scenario data stores it: the 3 x 3 part transposed,
// the fourth column copied unchanged, element i of the last row -(row i . row 3) over all four
// components, its element 3 copied. Equals MatrixRigidInverse for a (0, 0, 0, 1) fourth column.
void MatrixInverseRigid(Matrix44& out, const Matrix44& in);
// All four components of v take part: v x M.
Vec4 MatrixTransform(const Vec4& v, const Matrix44& m);

// Rotations in place (row-vector convention): every row (x, y, z, w) is turned about the axis
// by the angle in radians.
void RotateX(Matrix44& m, float angle);
void RotateY(Matrix44& m, float angle);
void RotateZ(Matrix44& m, float angle);
// Turns the matrix about its own Y axis: rows 0 and 2 (its X and Z axes) are mixed, all four
// columns, as row0 = c row0 - s row2 and row2 = s row0 + c row2; rows 1 and 3 stay. Returns m.
Matrix44& MatrixRotateY(Matrix44& m, float angle);
// The rotation about Y by a heading: rows (c, 0, -s, 0), (0, 1, 0, 0), (s, 0, c, 0), (0, 0, 0, 1).
void MatrixFromHeading(Matrix44& m, float angle);
