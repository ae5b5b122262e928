// The path geometry routines: cubic curves, laterals on a road, segment intersection,
// junction areas and the box overlap and sweep tests.
#include "road_network_fixture.h"

#include "ai/ai_math.h"
#include "ai/ai_opt_path_point.h"
#include "ai/ai_path_geometry.h"
#include "ai/ai_road_path.h"
#include "support/fake_ai_vehicle.h"

#include <cmath>
#include <cstdint>
#include <random>

namespace {

using GeometryRoadTest = RoadNetworkTest;

TEST(PathGeometryTest, CubicCurves)
{
    // The control points mirror each other about x = 5, so values can be checked by hand. One step
    // of 1.0 goes straight from the first point to the last, which gives the chord of 10 and
    // misses the bulge.
    const AiBezier curve{{AiPoint(0, 0, 0), AiPoint(3, 0, 4), AiPoint(7, 0, 4), AiPoint(10, 0, 0)}};
    EXPECT_FLOAT_EQ(curve.ApproxLength(1.0f), 10.0f);
    // Finer steps approach the arc, which is longer than the chord.
    EXPECT_GT(curve.ApproxLength(0.1f), 10.5f);
    // Halving a chord can only lengthen the sum, so a finer step never gives less; the 1e-3 leaves
    // room for rounding over the hundred small additions.
    EXPECT_LT(curve.ApproxLength(0.1f), curve.ApproxLength(0.01f) + 1e-3f);
    // A step of zero could never reach the end of the curve; the rule is that it yields a length
    // of 0.
    EXPECT_EQ(curve.ApproxLength(0.0f), 0.0f);
    // At the middle the Bernstein weights are 1, 3, 3, 1 over 8: x = (0 + 9 + 21 + 10) / 8 = 5 and
    // z = (12 + 12) / 8 = 3.
    EXPECT_NEAR(curve.PointAt(0.5f).x, 5.0f, 1e-5f);
    EXPECT_NEAR(curve.PointAt(0.5f).z, 3.0f, 1e-5f);
    const AiBezier straight{{AiPoint(0, 0, 0), AiPoint(3, 0, 0), AiPoint(6, 0, 0), AiPoint(9, 0, 0)}};
    EXPECT_EQ(straight.Flatness(), 0.0f);
    EXPECT_GT(curve.Flatness(), 0.02f);
}

TEST(PathGeometryTest, CirclesAndCurvatureSigns)
{
    AiVec4 centre;
    float radius = 0.0f;
    // All three points lie 50 from the origin, so the circle found must be centred there.
    ASSERT_TRUE(AiCircleThroughPoints(AiPoint(50, 0, 0), AiPoint(0, 0, 50), AiPoint(-50, 0, 0), &centre, &radius));
    EXPECT_NEAR(radius, 50.0f, 1e-3f);
    EXPECT_NEAR(centre.x, 0.0f, 1e-3f);
    // Points on one straight line have no circle through them, and the routine must say so instead
    // of dividing by a vanishing area.
    EXPECT_FALSE(AiCircleThroughPoints(AiPoint(0, 0, 0), AiPoint(1, 0, 1), AiPoint(2, 0, 2), &centre, &radius));
    // The middle point sits at 45 degrees on the same circle, since 50 * cos 45 = 35.355.
    // Curvature is the reciprocal of the radius, 1 / 50 = 0.02.
    const AiVec4 a = AiPoint(50, 0, 0), b = AiPoint(35.355339f, 0, 35.355339f), c = AiPoint(0, 0, 50);
    const float left = AiSignedCurvature(a, b, c);
    const float right = AiSignedCurvature(c, b, a);
    EXPECT_NEAR(std::fabs(left), 0.02f, 1e-5f);
    // Only the relation is fixed here: walking the same arc the other way flips the sign and keeps
    // the size. Which turn counts as positive is not asserted.
    EXPECT_FLOAT_EQ(left, -right);
}

TEST(PathGeometryTest, SegmentIntersection)
{
    AiVec4 out;
    // The result has three values: 1 when the crossing lies on both segments, 0 when the lines
    // cross outside them, 2 when they are parallel.
    EXPECT_EQ(
        AiSegmentIntersect2D(AiPoint(0, 0, 0), AiPoint(10, 0, 0), AiPoint(5, 0, -5), AiPoint(5, 0, 5), -1.0f, &out), 1);
    EXPECT_NEAR(out.x, 5.0f, 1e-5f);
    EXPECT_NEAR(out.z, 0.0f, 1e-5f);
    EXPECT_EQ(AiSegmentIntersect2D(AiPoint(0, 0, 0), AiPoint(10, 0, 0), AiPoint(15, 0, -5), AiPoint(15, 0, 5), -1.0f,
                                   &out),
              0);
    // The point is written even for a result of 0: it is where the extended lines meet, so callers
    // must look at the result before taking it as a crossing.
    EXPECT_NEAR(out.x, 15.0f, 1e-4f);
    // Values unlike any expected result show that the parallel case writes the point too; it
    // becomes (0, 0), which is also the first segment's start.
    out = AiPoint(9, 9, 9);
    EXPECT_EQ(
        AiSegmentIntersect2D(AiPoint(0, 0, 0), AiPoint(10, 0, 0), AiPoint(0, 0, 3), AiPoint(10, 0, 3), -1.0f, &out), 2);
    EXPECT_EQ(out.x, 0.0f);
    EXPECT_EQ(out.z, 0.0f);
}

TEST(PathGeometryTest, MovingTowardsAndHorizontalScaling)
{
    AiVec4 p = AiPoint(0, 1, 0);
    AiMoveTowards2D(&p, AiPoint(10, 0, 0), 3.0f, false);
    EXPECT_FLOAT_EQ(p.x, 3.0f);
    // With the last argument true the distance is measured back from the target: 10 - 2 = 8. With
    // false, as above, it is measured from the current position.
    AiMoveTowards2D(&p, AiPoint(10, 0, 0), 2.0f, true);
    EXPECT_FLOAT_EQ(p.x, 8.0f);
    AiMoveTowards2D(&p, AiPoint(10, 0, 0), 5.0f, false); // closer than the distance: stays
    EXPECT_FLOAT_EQ(p.x, 8.0f);
    // The horizontal length of (3, 4) is 5, so reaching 10 doubles x and z to 6 and 8, while the
    // height of 7 passes through unscaled.
    const AiVec4 h = AiHorizontalScaled(AiDirection(3, 7, 4), 10.0f);
    EXPECT_FLOAT_EQ(h.x, 6.0f);
    EXPECT_FLOAT_EQ(h.y, 7.0f);
    EXPECT_FLOAT_EQ(h.z, 8.0f);
    // A vertical vector has no horizontal length to divide by; its height must still come back
    // unchanged.
    EXPECT_FLOAT_EQ(AiHorizontalScaled(AiDirection(0, 2, 0), 5.0f).y, 2.0f);
}

TEST_F(GeometryRoadTest, LateralsAndTravelSide)
{
    Bind(testsupport::GridNetwork(3, 3));
    // Road 1 runs along +x from (100, 100); its high side lies towards +z.
    AiRoadPos position;
    AiGetRoadPath(Road(1))->PosFromFraction(0.5f, &position);
    struct LateralCase {
        float z, lateral;
    };
    // The lateral is the sideways distance over the 4 m half width: 2 / 4 = 0.5 at z = 102. Points
    // 30 m off the road clamp to 1 or -1.
    for (const LateralCase& c : {LateralCase{100.0f, 0.0f}, LateralCase{102.0f, 0.5f}, LateralCase{130.0f, 1.0f},
                                 LateralCase{70.0f, -1.0f}}) {
        // 7 lies outside the range of laterals, so a call that left the output unwritten would
        // fail the comparison.
        float lateral = 7.0f;
        EXPECT_TRUE(AiLateralOfPoint(position, AiPoint(150.0f, 0.0f, c.z), &lateral));
        EXPECT_NEAR(lateral, c.lateral, 1e-4f) << c.z;
    }
    float beyond = 0.0f;
    AiLateralOfPoint(position, AiPoint(150.0f, 0.0f, 200.0f), &beyond);
    EXPECT_EQ(beyond, 1.0f);
    float side = 0.0f;
    ASSERT_TRUE(AiRoadPos::TravelSideLateral(position, &side));
    // The side follows the direction of travel: 0.5 driving forward, and the opposite half of the
    // road, -0.5, once the position is reversed.
    EXPECT_FLOAT_EQ(side, 0.5f);
    AiRoadPos backward = position;
    backward.Reverse();
    ASSERT_TRUE(AiRoadPos::TravelSideLateral(backward, &side));
    EXPECT_FLOAT_EQ(side, -0.5f);

    AiRoadPos a = position, b;
    AiGetRoadPath(Road(1))->PosFromFraction(0.8f, &b);
    EXPECT_TRUE(AiRoadPos::CompareAlongRoad(&a, &b, true));
    EXPECT_FALSE(AiRoadPos::CompareAlongRoad(&a, &b, false));
    // The comparison writes through its pointers: the call with false has turned a to face
    // backward. Callers that need the old direction must pass a copy.
    EXPECT_EQ(a.forward, 0);
}

TEST_F(GeometryRoadTest, JunctionAreasAndCorridorClip)
{
    Bind(testsupport::DividedJunctionNetwork());
    const AiJunction* j = Junction(2);
    // The third argument picks the polygon: 0 is A, on the z > 100 side here, 1 is B, and -1
    // leaves the choice to the divider.
    EXPECT_TRUE(AiJunctionArea::Contains(j, AiPoint(200, 0, 105), 0));
    EXPECT_FALSE(AiJunctionArea::Contains(j, AiPoint(200, 0, 95), 0));
    EXPECT_TRUE(AiJunctionArea::Contains(j, AiPoint(200, 0, 95), 1));
    EXPECT_TRUE(AiJunctionArea::Contains(j, AiPoint(200, 0, 95), -1)); // the divider chooses B
    const AiVec4 far = AiJunctionArea::FarthestInside(j, AiPoint(200, 0, 105), AiDirection(1, 0, 0), 0);
    EXPECT_NEAR(far.x, 210.0f, 0.01f);
    // A start outside the polygon comes back as it was given, not moved to the nearest edge.
    EXPECT_EQ(AiJunctionArea::FarthestInside(j, AiPoint(500, 0, 500), AiDirection(1, 0, 0), 0).x, 500.0f);

    AiOptPathPoint point;
    point.kind = kAiOptPointJunction;
    point.junction = Junction(2);
    point.centre[0] = 195.0f;
    point.centre[1] = 104.0f;
    point.normal[1] = 1.0f; // across the road: the corridor spans polygon A's z range
    // Polygon A spans z from 100 to 110 here, and the margin of 1 is taken off both ends, leaving
    // 101 to 109.
    AiJunctionClipCorridor(&point, 1.0f, false);
    EXPECT_NEAR(point.corridorStart[1], 101.0f, 0.01f);
    EXPECT_NEAR(point.corridorEnd[1], 109.0f, 0.01f);
    // Clipping changes the corridor only: the centre stays at 104 although the corridor's middle
    // is now 105.
    EXPECT_FLOAT_EQ(point.centre[1], 104.0f);
}

// ---- boxes against a brute-force sampler ----

AiBox2D RandomBox2D(std::mt19937& random)
{
    std::uniform_real_distribution<float> place(-3.0f, 3.0f), size(0.2f, 2.0f), angle(0.0f, 6.2831853f);
    AiBox2D box;
    box.centreX = place(random);
    box.centreZ = place(random);
    box.halfU = size(random);
    box.halfV = size(random);
    const float a = angle(random);
    // The two axes must be unit length and perpendicular, because the containment test reads dot
    // products with them directly as distances.
    box.uX = std::cos(a);
    box.uZ = std::sin(a);
    box.vX = -box.uZ;
    box.vZ = box.uX;
    return box;
}

// Projects the offset from the centre onto each axis and compares it with the half size. Points
// exactly on an edge count as inside.
bool Box2DContains(const AiBox2D& box, float x, float z)
{
    const float dx = x - box.centreX, dz = z - box.centreZ;
    return std::fabs(dx * box.uX + dz * box.uZ) <= box.halfU && std::fabs(dx * box.vX + dz * box.vZ) <= box.halfV;
}

// Whether a grid of points of a lies in b (grid step 0.05 across a).
bool Box2DSampledOverlap(const AiBox2D& a, const AiBox2D& b, float grow)
{
    const float hu = a.halfU + grow, hv = a.halfV + grow;
    for (float s = -hu; s <= hu + 1e-6f; s += 0.05f)
        for (float t = -hv; t <= hv + 1e-6f; t += 0.05f) {
            // Both boxes grow by the same amount, so a miss with a positive grow means there is
            // clear space between the originals, not just a gap in the grid.
            AiBox2D g = b;
            g.halfU += grow;
            g.halfV += grow;
            if (Box2DContains(g, a.centreX + s * a.uX + t * a.vX, a.centreZ + s * a.uZ + t * a.vZ))
                return true;
        }
    return false;
}

TEST(PathGeometryTest, Box2DOverlapAgreesWithASampler)
{
    // A fixed seed repeats the same boxes on each run, so a reported index can be reproduced.
    std::mt19937 random(7);
    int32_t decided = 0;
    for (int32_t i = 0; i < 150; ++i) {
        const AiBox2D a = RandomBox2D(random), b = RandomBox2D(random);
        const bool sat = a.Overlaps(b);
        // Overlap has no order: swapping the boxes must not change the answer.
        EXPECT_EQ(sat, b.Overlaps(a));
        if (Box2DSampledOverlap(a, b, 0.0f)) {
            EXPECT_TRUE(sat) << i;
            ++decided;
        } else if (!Box2DSampledOverlap(a, b, 0.1f)) {
            // A shared point would lie within 0.05 * sqrt 2, about 0.071, of some sample, less
            // than the growth of 0.1. Finding none therefore proves the boxes apart. Pairs that
            // hit only when grown are too close to call and are skipped.
            EXPECT_FALSE(sat) << i;
            ++decided;
        }
    }
    // Keeps the test from passing by skipping: at least 141 of the 150 pairs must have been
    // decided.
    EXPECT_GT(decided, 140);
}

TEST(PathGeometryTest, Box3DOverlapAgreesWithASampler)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> place(-2.0f, 2.0f), size(0.4f, 2.5f), angle(0.0f, 6.2831853f);
    const auto make = [&]() {
        // A random rotation from two angles.
        const float a = angle(random), b = angle(random);
        const AiVec4 x = AiDirection(std::cos(a) * std::cos(b), std::sin(b), std::sin(a) * std::cos(b));
        // The cross product with a fixed helper direction gives a perpendicular to x; it must be
        // normalised because its length depends on the angle between them. The next cross product
        // is then already of unit length.
        AiVec4 y = AiNormalise3(AiCross3(x, AiDirection(0.3f, 0.5f, 0.8f)));
        const AiVec4 z = AiCross3(x, y);
        AiBox3D box;
        // Each row carries a full edge, direction times length, and row 3 holds the centre. That
        // is why the sampler below compares against half of the row's length.
        box.frame.row[0] = x * size(random);
        box.frame.row[1] = y * size(random);
        box.frame.row[2] = z * size(random);
        box.frame.row[3] = AiPoint(place(random), place(random), place(random));
        return box;
    };
    const auto inside = [](const AiBox3D& box, const AiVec4& p, float grow) {
        const AiVec4 d = p - box.frame.row[3];
        for (int32_t i = 0; i < 3; ++i) {
            const float length = AiLength3(box.frame.row[i]);
            if (std::fabs(AiDot3(d, box.frame.row[i]) / length) > length * 0.5f + grow)
                return false;
        }
        return true;
    };
    const auto sampled = [&](const AiBox3D& a, const AiBox3D& b, float grow) {
        const int32_t n = 16;
        for (int32_t i = 0; i <= n; ++i)
            for (int32_t j = 0; j <= n; ++j)
                for (int32_t k = 0; k <= n; ++k) {
                    AiVec4 p = a.frame.row[3];
                    const float f[3] = {float(i) / n - 0.5f, float(j) / n - 0.5f, float(k) / n - 0.5f};
                    for (int32_t r = 0; r < 3; ++r) {
                        const float length = AiLength3(a.frame.row[r]);
                        // Stretches the edge so that fractions of -0.5 and 0.5 land on the faces
                        // of the grown box, half the length plus grow from the centre.
                        p = p + a.frame.row[r] * (f[r] * (length + 2.0f * grow) / length);
                    }
                    if (inside(b, p, grow))
                        return true;
                }
        return false;
    };
    int32_t decided = 0;
    for (int32_t c = 0; c < 80; ++c) {
        const AiBox3D a = make(), b = make();
        const bool sat = a.Overlaps(b);
        // The grid is coarse, up to 2.5 / 16 = 0.16 between points, so a small overlap may be
        // missed from one box and found from the other; a hit from either is proof.
        if (sampled(a, b, 0.0f) || sampled(b, a, 0.0f)) {
            EXPECT_TRUE(sat) << c;
            ++decided;
        } else if (!sampled(a, b, 0.25f) && !sampled(b, a, 0.25f)) {
            EXPECT_FALSE(sat) << c;
            ++decided;
        }
    }
    EXPECT_GT(decided, 60);
    // Parallel boxes rest on the face axes.
    AiBox3D p, q;
    // With parallel edges the cross products of edge pairs vanish and cannot separate anything.
    // The default boxes reach 0.5 each way, so they part at a centre distance of 1, between the
    // 0.9 and 1.1 tried here.
    p.frame.row[3] = AiPoint(0, 0, 0);
    q.frame.row[3] = AiPoint(0.9f, 0, 0);
    EXPECT_TRUE(p.Overlaps(q));
    q.frame.row[3] = AiPoint(1.1f, 0, 0);
    EXPECT_FALSE(p.Overlaps(q));
}

TEST(PathGeometryTest, SweptBoxes)
{
    AiBox2D a, b;
    a.halfU = a.halfV = b.halfU = b.halfV = 1.0f;
    b.centreX = 2.0f; // touching
    const AiVec4 still{};
    // The result is the time until contact, 0 if the boxes touch already, and -1 for no contact
    // within the horizon given last.
    EXPECT_EQ(a.SweepContact(still, b, still, 50.0f), 0.0f);
    EXPECT_EQ(a.SweepContact(AiDirection(1, 0, 0), b, still, 50.0f), 0.0f);
    EXPECT_EQ(a.SweepContact(AiDirection(-1, 0, 0), b, still, 50.0f), -1.0f); // moving apart
    b.centreX = 12.0f;
    // The centres are 12 apart and the half sizes take up 2, so a gap of 10 closes at speed 2 in
    // 5. At speed 0.1 it would take 100, past the horizon of 50.
    EXPECT_NEAR(a.SweepContact(AiDirection(2, 0, 0), b, still, 50.0f), 5.0f, 1e-5f);
    EXPECT_EQ(a.SweepContact(AiDirection(0.1f, 0, 0), b, still, 50.0f), -1.0f); // beyond the horizon
    EXPECT_EQ(a.SweepContact(still, b, still, 50.0f), -1.0f);

    testsupport::FakeAiVehicle v, w;
    v.Place(AiPoint(0, 0, 0), 0.0f, 1.0f);
    w.Place(AiPoint(0, 0, 20), 0.0f, -1.0f);
    v.velocity = AiDirection(0, 0, 5);
    w.velocity = AiDirection(0, 0, -5);
    // The vehicles close at 5 + 5 = 10 over the 20 between centres, less 4.5 for the two half
    // lengths together: contact after 1.55.
    const float t = AiVehicleSweptContact(v, w, 50.0f);
    EXPECT_NEAR(t, (20.0f - 4.5f) / 10.0f, 1e-4f);
    // The second motion takes one aside: no contact then.
    v.motion = AiDirection(10, 0, 0);
    EXPECT_EQ(AiVehicleSweptContact(v, w, 50.0f), -1.0f);
}

} // namespace

TEST(PathGeometryTest, SampleCountsFromRoadLengthsSaturateInsteadOfOverflowing)
{
    // Road lengths come from a file's control points: a count made from one may not be
    // converted past what 32 bits hold.
    const struct {
        // Converting a float outside the integer's range is undefined in C++, so the limits must
        // be applied before the cast. Values in range drop their fraction towards zero, and NaN,
        // which fails every ordered comparison with a limit, has its own result of 0.
        float value;
        int32_t expected;
    } cases[] = {{0.0f, 0}, {7.9f, 7}, {-7.9f, -7}, {3e9f, INT32_MAX}, {-3e9f, INT32_MIN},
                 {1.0f / 0.0f, INT32_MAX}, {-1.0f / 0.0f, INT32_MIN}, {std::nanf(""), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(AiSaturatingInt(c.value), c.expected) << c.value;
}
