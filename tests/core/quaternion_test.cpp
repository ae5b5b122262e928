/*
 * Checks spherical interpolation and multiplication of quaternions held as four floats, x, y, z
 * and then the scalar w. Results are compared component by component, so the sign of a quaternion
 * counts and not just the rotation it stands for.
 */
#include "core/quaternion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

void QuaternionTestExpect(const float* q, float x, float y, float z, float w, const char* what)
{
    EXPECT_NEAR(q[0], x, 1e-6f) << what;
    EXPECT_NEAR(q[1], y, 1e-6f) << what;
    EXPECT_NEAR(q[2], z, 1e-6f) << what;
    EXPECT_NEAR(q[3], w, 1e-6f) << what;
}

TEST(QuaternionSlerp, TakesTheShorterArcAndGivesTheSecondForNearlyEqualRotations)
{
    // A quarter turn about z has a half angle of pi/4, whose sine and cosine are both sqrt(0.5).
    // Half of that turn has a half angle of pi/8, which gives s and c.
    const float h = std::sqrt(0.5f);
    const float identity[4] = {0, 0, 0, 1};
    const float quarter[4] = {0, 0, h, h};
    const float negatedQuarter[4] = {0, 0, -h, -h};
    const float s = std::sin(std::numbers::pi_v<float> / 8), c = std::cos(float(M_PI) / 8);

    float out[4];
    QuaternionSlerp(out, identity, quarter, 0.5f);
    QuaternionTestExpect(out, 0, 0, s, c, "half a quarter turn");
    // The same rotation stored negated: the second is negated first, the arc stays short.
    QuaternionSlerp(out, identity, negatedQuarter, 0.5f);
    QuaternionTestExpect(out, 0, 0, s, c, "negated second");
    QuaternionSlerp(out, identity, negatedQuarter, 1.0f);
    QuaternionTestExpect(out, 0, 0, h, h, "the end, negated back");

    // Nearly equal rotations: the (negated) second, whatever the factor.
    const float minusIdentity[4] = {0, 0, 0, -1};
    QuaternionSlerp(out, identity, minusIdentity, 0.3f);
    QuaternionTestExpect(out, 0, 0, 0, 1, "opposite signs of one rotation");

    // Output may be an input.
    float inout[4] = {0, 0, 0, 1};
    // The output is also the first input, so no input may be read again after its place has been
    // overwritten.
    QuaternionSlerp(inout, inout, quarter, 1.0f);
    QuaternionTestExpect(inout, 0, 0, h, h, "aliased output");
}

TEST(QuaternionMultiply, ComposesRotationsAsTheHamiltonProduct)
{
    const float x[4] = {1, 0, 0, 0}, y[4] = {0, 1, 0, 0};
    float out[4];
    QuaternionMultiply(out, x, y);
    QuaternionTestExpect(out, 0, 0, 1, 0, "i j = k");
    // Swapping the factors flips the sign, which pins down the argument order.
    QuaternionMultiply(out, y, x);
    QuaternionTestExpect(out, 0, 0, -1, 0, "j i = -k");
}

} // namespace
