// MatrixRotateY: the turn about a matrix's own Y axis, which mixes its X and Z rows in all
// four columns and keeps the Y and translation rows.
#include "core/matrix44.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

Matrix44 RotateYSample()
{
    Matrix44 m;
    m.row[0] = {1, 2, 3, 4};
    m.row[1] = {5, 6, 7, 8};
    m.row[2] = {9, 10, 11, 12};
    m.row[3] = {13, 14, 15, 16};
    return m;
}

void ExpectRow(const Vec4& actual, const Vec4& expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
    EXPECT_NEAR(actual.w, expected.w, 1e-5f) << what;
}

} // namespace

TEST(MatrixRotateY, HalfATurnNegatesTheXAndZRowsAndAQuarterSwapsThem)
{
    const Matrix44 before = RotateYSample();
    Matrix44 half = before;
    EXPECT_EQ(&MatrixRotateY(half, std::numbers::pi_v<float>), &half);
    ExpectRow(half.row[0], {-1, -2, -3, -4}, "half row 0");
    ExpectRow(half.row[1], before.row[1], "half row 1");
    ExpectRow(half.row[2], {-9, -10, -11, -12}, "half row 2");
    ExpectRow(half.row[3], before.row[3], "half row 3");

    Matrix44 quarter = before;
    MatrixRotateY(quarter, std::numbers::pi_v<float> / 2);
    ExpectRow(quarter.row[0], {-9, -10, -11, -12}, "quarter row 0");
    ExpectRow(quarter.row[2], before.row[0], "quarter row 2");
    ExpectRow(quarter.row[1], before.row[1], "quarter row 1");
}

TEST(MatrixInverseRigid, UndoesARigidTransformAndKeepsAnOddFourthColumn)
{
    Matrix44 m;
    RotateY(m, 0.7f);
    RotateX(m, -0.3f);
    m.row[3] = {12.5f, -3.0f, 40.0f, 1.0f};
    Matrix44 inverse;
    MatrixInverseRigid(inverse, m);
    const Matrix44 product = MatrixMultiply(m, inverse);
    const Matrix44 identity;
    for (int i = 0; i < 4; ++i)
        ExpectRow(product.row[i], identity.row[i], "M x inverse");
    ExpectRow(MatrixRigidInverse(m).row[3], inverse.row[3], "same as the other form here");

    // Off a (0, 0, 0, 1) fourth column: that column is copied and the dots take all four parts.
    Matrix44 odd = m;
    odd.row[0].w = 2.0f;
    odd.row[3].w = 3.0f;
    MatrixInverseRigid(inverse, odd);
    EXPECT_FLOAT_EQ(inverse.row[0].w, 2.0f);
    EXPECT_FLOAT_EQ(inverse.row[3].w, 3.0f);
    const Vec4& p = odd.row[3];
    EXPECT_FLOAT_EQ(inverse.row[3].x, -(odd.row[0].x * p.x + odd.row[0].y * p.y + odd.row[0].z * p.z + 2.0f * 3.0f));
    MatrixInverseRigid(odd, odd); // in place
    ExpectRow(odd.row[3], inverse.row[3], "in place");
}
