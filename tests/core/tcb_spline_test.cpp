/*
 * Checks splines through timed keys with tension, continuity and bias, for four-component values
 * and for rotations, along with the quaternion and matrix helpers. A spline is used in a fixed
 * order: allocate, fill the keys, set the key count, then build. Building derives the segments
 * that evaluation, tangents and arc length read. Evaluation goes by time, while PointAt and
 * TangentAt take a segment and a parameter s from 0 to 1, and FindParameterAtDistance turns a
 * length back into such a pair. Matrix inverses are compared with those of Eigen.
 */
#include "core/tcb_spline.h"

#include "platform/debugger.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr float kTolerance = 1e-5f;

void ExpectNear(const Vec4& a, const Vec4& b, float tolerance, const char* what)
{
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
    EXPECT_NEAR(a.w, b.w, tolerance) << what;
}

// Builds a spline of two keys at times 1 and 3. Starting at 1 instead of 0 reveals any mix-up
// between absolute time and time since the segment began. Four keys are allocated and two used, so
// the key count and not the capacity must decide.
TcbSpline Line(float tension)
{
    TcbSpline spline;
    spline.Allocate(4);
    TcbKey* keys = spline.Keys();
    keys[0] = {1.0f, {0, 0, 0, 0}, tension, 0, 0};
    keys[1] = {3.0f, {4, 8, 0, 2}, tension, 0, 0};
    spline.SetKeyCount(2);
    EXPECT_TRUE(spline.Build());
    return spline;
}

TEST(TcbSpline, TwoKeysGiveAStraightLineAtConstantSpeedHeldAtTheEnds)
{
    TcbSpline spline = Line(0.0f);
    ASSERT_EQ(spline.SegmentCount(), 1);
    const TcbSegment& seg = spline.Segment(0);
    // c[2] and c[3] belong to the square and cube of s, so they must vanish when the speed is
    // constant.
    ExpectNear(seg.c[2], {0, 0, 0, 0}, kTolerance, "C2");
    ExpectNear(seg.c[3], {0, 0, 0, 0}, kTolerance, "C3");
    // The keys are 2 apart in time, hence 1 / 2.
    EXPECT_FLOAT_EQ(seg.inverseDuration, 0.5f);

    struct Case {
        float time;
        Vec4 value;
    };
    // Time 1.5 gives s = (1.5 - 1) * 0.5 = 0.25, a quarter of (4, 8, 0, 2), which is (1, 2, 0,
    // 0.5). Times before 1 or after 3 hold the nearest key's value.
    const Case cases[] = {
        {-5.0f, {0, 0, 0, 0}}, {1.0f, {0, 0, 0, 0}}, {1.5f, {1, 2, 0, 0.5f}}, {2.0f, {2, 4, 0, 1}},
        {2.5f, {3, 6, 0, 1.5f}}, {3.0f, {4, 8, 0, 2}},  {99.0f, {4, 8, 0, 2}},
    };
    for (const Case& c : cases)
        ExpectNear(spline.Evaluate(c.time), c.value, kTolerance, "Evaluate");

    // Length of (4, 8, 0, 2), all four components counted.
    EXPECT_NEAR(spline.TotalLength(), std::sqrt(84.0f), 1e-4f);
    // The tolerance is zero because the total has to be the last cumulative entry itself, not a
    // separately summed value.
    EXPECT_NEAR(spline.CumulativeLength(1), spline.TotalLength(), 0.0f);
    const SplineParameter half = spline.FindParameterAtDistance(spline.TotalLength() / 2);
    EXPECT_EQ(half.segment, 0);
    EXPECT_NEAR(half.s, 0.5f, 1e-5f);
    // The tangent is taken by s and not by time, so it is the whole step between the keys although
    // that step lasts 2 units of time.
    ExpectNear(spline.TangentAt(0, 0.3f), {4, 8, 0, 2}, kTolerance, "tangent");
}

TEST(TcbSpline, TensionOneEasesInAndOutAlongTheLine)
{
    TcbSpline spline = Line(1.0f);
    const TcbSegment& seg = spline.Segment(0);
    // Tension 1 scales the tangents at both keys to zero, which is what makes the motion start and
    // end at rest.
    ExpectNear(seg.c[1], {0, 0, 0, 0}, kTolerance, "zero tangent");
    ExpectNear(spline.TangentAt(0, 0.0f), {0, 0, 0, 0}, kTolerance, "start at rest");
    ExpectNear(spline.TangentAt(0, 1.0f), {0, 0, 0, 0}, kTolerance, "end at rest");
    // Smoothstep 3s^2 - 2s^3 along the line: a quarter of the time covers 5/32 of the way.
    ExpectNear(spline.Evaluate(1.5f), {0.625f, 1.25f, 0, 0.3125f}, kTolerance, "quarter");
    ExpectNear(spline.Evaluate(2.0f), {2, 4, 0, 1}, kTolerance, "middle");
    // The arc length still measures the straight line, and distance inverts it.
    EXPECT_NEAR(spline.TotalLength(), std::sqrt(84.0f), 1e-3f);
    // At s = 0.25 the smoothstep gives 3 * 0.0625 - 2 * 0.015625 = 0.15625, which is 5/32.
    // Searching for that share of the length must therefore return 0.25 and not 0.15625.
    const SplineParameter p = spline.FindParameterAtDistance(spline.TotalLength() * 5.0f / 32.0f);
    EXPECT_NEAR(p.s, 0.25f, 1e-4f);
}

TEST(TcbSpline, SeveralKeysPassThroughEveryKeyAndMeasureByDistance)
{
    TcbSpline spline;
    spline.Allocate(8);
    const Vec4 points[] = {{0, 0, 0, 0}, {10, 0, 0, 0}, {10, 10, 0, 0}, {0, 10, 5, 0}};
    const float times[] = {0.0f, 1.0f, 3.0f, 4.0f};
    // Tension rises from 0 to 0.6 over the keys while continuity and bias are non-zero, to show
    // that these settings bend the curve between the keys but never move it off them.
    for (int i = 0; i < 4; ++i)
        spline.Keys()[i] = {times[i], points[i], 0.2f * float(i), 0.1f, -0.3f};
    spline.SetKeyCount(4);
    ASSERT_TRUE(spline.Build());
    ASSERT_EQ(spline.SegmentCount(), 3);

    for (int i = 0; i < 4; ++i)
        ExpectNear(spline.Evaluate(times[i]), points[i], 1e-4f, "key");
    // The scan picks the segment whose end is after the time.
    ExpectNear(spline.Evaluate(2.0f), spline.PointAt(1, 0.5f), kTolerance, "middle segment");

    // Entry k + 1 is the length up to the end of segment k. Strict growth is what lets a distance
    // belong to one segment only.
    float previous = 0.0f;
    for (int k = 0; k < 3; ++k) {
        EXPECT_GT(spline.CumulativeLength(k + 1), previous);
        previous = spline.CumulativeLength(k + 1);
    }
    EXPECT_FLOAT_EQ(spline.TotalLength(), previous);

    // Distances inside the second segment map back to the same arc length.
    const float distance = spline.CumulativeLength(1) + 3.0f;
    // Entry 1 is the whole length of segment 0, so the 3 units beyond it must equal the arc length
    // from the start of segment 1 to p.s.
    const SplineParameter p = spline.FindParameterAtDistance(distance);
    ASSERT_EQ(p.segment, 1);
    EXPECT_NEAR(SegmentArcLength(spline.Segment(1), p.s), 3.0f, 1e-4f);

    // Distances off the path are clamped to its ends: the start of segment 0 or the end of segment
    // 2.
    const SplineParameter before = spline.FindParameterAtDistance(-1.0f);
    EXPECT_EQ(before.segment, 0);
    EXPECT_EQ(before.s, 0.0f);
    const SplineParameter after = spline.FindParameterAtDistance(1e6f);
    EXPECT_EQ(after.segment, 2);
    EXPECT_EQ(after.s, 1.0f);
}

TEST(TcbSpline, TensionContinuityAndBiasShapeTheTwoTangentsAtAKey)
{
    // Values 0, 1, 3 at times 0, 1, 3; the middle key has t 0.5, c 0.2, b -0.4.
    TcbSpline spline;
    spline.Allocate(3);
    spline.Keys()[0] = {0.0f, {0, 0, 0, 0}, 0, 0, 0};
    spline.Keys()[1] = {1.0f, {1, 0, 0, 0}, 0.5f, 0.2f, -0.4f};
    spline.Keys()[2] = {3.0f, {3, 0, 0, 0}, 0, 0, 0};
    spline.SetKeyCount(3);
    ASSERT_TRUE(spline.Build());
    // Incoming at the key: (0.12 * 1 + 0.42 * 2) * 2 * 1 / 3; outgoing: (0.18 * 1 + 0.28 * 2) * 2 * 2 / 3.
    EXPECT_NEAR(spline.TangentAt(0, 1.0f).x, 0.64f, 1e-5f);
    // The weights follow from the key's settings: 0.18 is 0.5 * 1.2 * 0.6 / 2 and 0.28 is 0.5 *
    // 0.8 * 1.4 / 2. The incoming side swaps the continuity factors 1.2 and 0.8, giving 0.12 and
    // 0.42. The remaining factor is twice the segment's own duration over the sum of both, 2 * 2 /
    // 3 here, and it accounts for the uneven key times.
    EXPECT_NEAR(spline.TangentAt(1, 0.0f).x, 0.74f * 4.0f / 3.0f, 1e-5f);
    // The end keys stand in for their missing neighbours: tangent = the segment's own step.
    EXPECT_NEAR(spline.TangentAt(0, 0.0f).x, 1.0f, 1e-5f);
    EXPECT_NEAR(spline.TangentAt(1, 1.0f).x, 2.0f, 1e-5f);
}

// Dividing by n normalises the axis, so it may have any length except zero. The angle is in
// radians.
Quat AxisAngle(float x, float y, float z, float angle)
{
    const float n = std::sqrt(x * x + y * y + z * z);
    const float s = std::sin(angle / 2) / n;
    return {x * s, y * s, z * s, std::cos(angle / 2)};
}

// The absolute value makes q and -q count as the same rotation, and the limit of 1 keeps a
// rounding excess from turning acos into NaN. Near zero the result is coarse: an error of 1e-7 in
// d already gives about 0.0009 rad, so comparisons with zero need a tolerance of that order.
float AngleBetween(const Quat& a, const Quat& b)
{
    float d = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    return 2.0f * std::acos(std::fmin(d, 1.0f));
}

TEST(TcbSpline, RotationKeysOnOppositeHemispheresTakeTheShortArc)
{
    TcbSpline spline;
    spline.AllocateRotation(2);
    // The key has not been written yet, so this w comes from AllocateRotation.
    EXPECT_EQ(spline.Keys()[1].value.w, 1.0f);
    const Quat q0 = AxisAngle(0, 0, 1, 0.0f);
    Quat q1 = AxisAngle(0, 0, 1, 1.0f);
    q1 = {-q1.x, -q1.y, -q1.z, -q1.w}; // the same rotation, other sign
    spline.Keys()[0] = {0.0f, q0, 0, 0, 0};
    spline.Keys()[1] = {2.0f, q1, 0, 0, 0};
    spline.SetKeyCount(2);
    ASSERT_TRUE(spline.BuildRotation());
    // Building rewrites the stored key: it went in with w = -cos(0.5) and comes out negated, so
    // that its dot product with the first key is positive.
    EXPECT_GT(spline.Keys()[1].value.w, 0.0f) << "aligned with the first key";

    // Half way is a rotation by 0.5 rad about z (the short way), not by pi - 0.5.
    const Quat mid = spline.EvaluateRotation(1.0f);
    EXPECT_NEAR(AngleBetween(mid, AxisAngle(0, 0, 1, 0.5f)), 0.0f, 1e-3f);
    // Times outside the keys hold the end rotations. The changed sign of the second key doesn't
    // matter to AngleBetween.
    EXPECT_NEAR(AngleBetween(spline.EvaluateRotation(-1.0f), q0), 0.0f, 1e-3f);
    EXPECT_NEAR(AngleBetween(spline.EvaluateRotation(5.0f), q1), 0.0f, 1e-3f);
}

TEST(TcbSpline, RotationSplinePassesThroughItsKeysSmoothly)
{
    TcbSpline spline;
    spline.AllocateRotation(4);
    const Quat keys[] = {AxisAngle(0, 0, 1, 0.0f), AxisAngle(0, 1, 0, 0.8f), AxisAngle(1, 1, 0, 1.2f),
                         AxisAngle(0, 0, 1, -0.4f)};
    for (int i = 0; i < 4; ++i)
        spline.Keys()[i] = {float(i), keys[i], 0, 0, 0};
    spline.SetKeyCount(4);
    ASSERT_TRUE(spline.BuildRotation());
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(AngleBetween(spline.EvaluateRotation(float(i)), keys[i]), 0.0f, 2e-3f) << i;
    // No jump across a key: nearby times on both sides give nearby rotations.
    EXPECT_LT(AngleBetween(spline.EvaluateRotation(0.999f), spline.EvaluateRotation(1.001f)), 0.01f);
    // Unit length is kept between the keys.
    const Quat q = spline.EvaluateRotation(1.37f);
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-4f);
}

TEST(TcbSpline, FewerThanTwoKeysOrMoreThanTheCapacityAreRefused)
{
    // 0, 1 and -3 are too few keys, and 5 exceeds the 4 allocated. The rotation spline holds a
    // single key, so none of these counts can be built there either.
    for (int32_t count : {0, 1, 5, -3}) {
        TcbSpline spline;
        spline.Allocate(4);
        spline.Keys()[0].value = {7, 7, 7, 7};
        spline.SetKeyCount(count);
        EXPECT_FALSE(spline.Build()) << count;
        EXPECT_EQ(spline.SegmentCount(), 0);
        // With no segments the first allocated key is returned as it is, even when the key count
        // is zero or negative.
        ExpectNear(spline.Evaluate(1.0f), {7, 7, 7, 7}, 0.0f, "first key");
        // Segment -1 tells a caller that there is no place on the path, so it must be tested
        // before being used as an index.
        EXPECT_EQ(spline.FindParameterAtDistance(1.0f).segment, -1);
        ExpectNear(spline.PointAt(0, 0.5f), {0, 0, 0, 0}, 0.0f, "no segment");

        TcbSpline rotation;
        rotation.AllocateRotation(1);
        rotation.SetKeyCount(count);
        EXPECT_FALSE(rotation.BuildRotation()) << count;
        ExpectNear(rotation.EvaluateRotation(0.5f), {0, 0, 0, 1}, 0.0f, "identity");
    }

    // A spline that never had keys.
    TcbSpline empty;
    // Here there isn't even a first key to fall back on, so the result is zero.
    empty.Allocate(0);
    EXPECT_FALSE(empty.Build());
    ExpectNear(empty.Evaluate(0.0f), {0, 0, 0, 0}, 0.0f, "empty");

    // EXPECT_DEATH runs the block in a child process and matches its stderr, so the forced output
    // ends with that process. Build reports the failed assertion and returns, so the abort
    // supplies the death that the macro requires.
    EXPECT_DEATH(
        {
            platform::SetDebuggerOutputForced(true);
            TcbSpline one;
            one.Allocate(1);
            one.SetKeyCount(1);
            one.Build();
            std::abort(); // reaching here means the report above was written
        },
        "core/tcb_spline.cpp:[0-9]+ >> Assertion failure: 'NumKeys >= 2'");
}

// Equal inputs have an angle of zero between them, where the usual formula would divide by a sine
// of zero. The comparison is exact, so the second input must come through without rounding.
TEST(QuatSlerp, IdenticalQuaternionsGiveTheSecondExactly)
{
    const Quat cases[] = {{0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 0.5f}, {0, 0, 1, 0}, {-1, 0, 0, 0}};
    for (const Quat& q : cases) {
        for (float u : {0.0f, 0.3f, 1.0f}) {
            const Quat r = QuatSlerp(q, q, u);
            EXPECT_EQ(r.x, q.x);
            EXPECT_EQ(r.y, q.y);
            EXPECT_EQ(r.z, q.z);
            EXPECT_EQ(r.w, q.w);
        }
    }
}

TEST(QuatSlerp, InterpolatesTheAngleLinearly)
{
    // The angles run from 0.2 to 1.4 about one axis, so a quarter of the way is 0.2 + 0.25 * 1.2 =
    // 0.5.
    const Quat a = AxisAngle(1, 2, 3, 0.2f);
    const Quat b = AxisAngle(1, 2, 3, 1.4f);
    ExpectNear(QuatSlerp(a, b, 0.0f), a, kTolerance, "u 0");
    ExpectNear(QuatSlerp(a, b, 1.0f), b, kTolerance, "u 1");
    ExpectNear(QuatSlerp(a, b, 0.25f), AxisAngle(1, 2, 3, 0.5f), kTolerance, "u 0.25");
}

TEST(QuatFromRotationVector, RotatesByTwiceTheLength)
{
    // A zero vector has no axis to normalise and must give the identity exactly. For the others
    // the angle is twice the length: (0.3, -0.4, 0) has length 0.5 and turns by 1 rad.
    ExpectNear(QuatFromRotationVector({0, 0, 0, 0}), {0, 0, 0, 1}, 0.0f, "zero");
    ExpectNear(QuatFromRotationVector({0, 0.25f, 0, 0}), AxisAngle(0, 1, 0, 0.5f), kTolerance, "y");
    ExpectNear(QuatFromRotationVector({0.3f, -0.4f, 0, 99}), AxisAngle(0.3f, -0.4f, 0, 1.0f), kTolerance, "w ignored");
}

TEST(MatrixInverse, MatchesTheReferenceInverse)
{
    const float matrices[][16] = {
        {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
        // Rotation about z by 30 degrees with a translation row, as cameras keep them.
        {0.8660254f, 0.5f, 0, 0, -0.5f, 0.8660254f, 0, 0, 0, 0, 1, 0, 10, -20, 5, 1},
        {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1},
        // Zero upper-left block: needs the full adjugate, not a block elimination.
        {0, 0, 1, 2, 0, 0, 3, 4, 5, 6, 0, 0, 7, 8, 0, 0},
        {4, 7, 2, 3, 0, 5, -1, 2, 1, 3, 6, -2, 2, 1, 0, 8},
        {0.1f, -2.5f, 3.3f, 1, 4.2f, 0.7f, -1.1f, 0.5f, -0.6f, 2.2f, 1.9f, -3, 1.5f, 0.4f, -2.8f, 2.6f},
    };
    for (const auto& m : matrices) {
        // Filled by row and column because Eigen stores columns first by default, while the arrays
        // here are laid out row by row.
        Eigen::Matrix4d reference;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                reference(r, c) = m[r * 4 + c];
        const Eigen::Matrix4d expected = reference.inverse();

        float inverse[16];
        MatrixInverse(m, inverse);
        // The allowed error grows with the largest expected entry, as float rounding does, and the
        // floor of 1 keeps it from dropping below 1e-5.
        const double scale = expected.cwiseAbs().maxCoeff();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(inverse[r * 4 + c], expected(r, c), 1e-5 * std::max(scale, 1.0)) << r << "," << c;
    }

    // In place.
    float m[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1};
    // Source and destination are the same array, so no input may be needed after it is
    // overwritten. The last row of the inverse is the negated translation over the scales: -1 / 2
    // = -0.5 and -3 / 8 = -0.375.
    MatrixInverse(m, m);
    EXPECT_NEAR(m[0], 0.5f, 1e-6f);
    EXPECT_NEAR(m[5], 0.25f, 1e-6f);
    EXPECT_NEAR(m[12], -0.5f, 1e-6f);
    EXPECT_NEAR(m[14], -0.375f, 1e-6f);
}

TEST(MatrixInverse, SingularMatrixGivesNonFiniteEntries)
{
    const float zero[16] = {};
    const float rankOne[16] = {1, 2, 3, 4, 2, 4, 6, 8, 1, 2, 3, 4, 3, 6, 9, 12};
    // Both determinants are 0, since the rows of rankOne are multiples of (1, 2, 3, 4). Infinity
    // or NaN is how a singular input shows, so a caller that may pass one has to test the result
    // with isfinite.
    for (const float* m : {zero, rankOne}) {
        float inverse[16];
        MatrixInverse(m, inverse);
        for (float v : inverse)
            EXPECT_FALSE(std::isfinite(v));
    }
}

} // namespace
