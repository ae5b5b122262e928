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
