#include "game/vehicle/mng_car_tire_skid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A rear-left wheel sliding sideways on the road at full load, its contact point at p.
SkidWheelInput SlidingWheel(float x, float z)
{
    SkidWheelInput in;
    in.contact = true;
    in.onRoad = true;
    in.spinSpeed = 20.0f;
    in.longitudinalSpeed = 10.0f;
    in.lateralSlip = 6.0f;
    in.load = 1000.0f;
    in.tyreWidth = 0.2f;
    in.contactPoint = {x, 0.0f, z, 1.0f};
    in.contactVelocity = {0.0f, 0.0f, 10.0f, 0.0f};
    return in;
}

Vec4 SkidMid(const SkidPoint& p)
{
    return (p.left + p.right) * 0.5f;
}

struct SkidFixture : ::testing::Test {
    SkidFixture() { skid.AllocateTrails(); }
    SkidTrail& Trail(uint32_t n = 0) { return *skid.GetTrail(n / 4, n % 4); }
    // The points of a trail, oldest first.
    std::vector<SkidPoint> Points(const SkidTrail& t)
    {
        std::vector<SkidPoint> out;
        for (uint32_t i = t.readIndex; i != t.writeIndex; i = (i + 1) % t.capacity)
            out.push_back(t.points[i]);
        return out;
    }
    MngCarTireSkid skid;
    int carA = 0, carB = 0;
};

TEST_F(SkidFixture, AStraightSlideLaysAPointEveryUnitAfterTheFirstShortSegment)
{
    SkidTrail& t = Trail();
    for (int i = 0; i <= 200; ++i)
        skid.LayWheelMark(&carA, 0, SlidingWheel(0.0f, 0.05f * float(i)), t);
    const std::vector<SkidPoint> points = Points(t);
    ASSERT_GE(points.size(), 8u);
    // The strip's second point has no segment before it to compare with: a quarter unit.
    EXPECT_NEAR(SkidMid(points[1]).z - SkidMid(points[0]).z, 0.25f, 0.051f);
    for (size_t i = 2; i < points.size(); ++i) {
        const float gap = SkidMid(points[i]).z - SkidMid(points[i - 1]).z;
        EXPECT_GE(gap, 0.999f) << i;
        EXPECT_LE(gap, 1.051f) << i;
        EXPECT_EQ(points[i].end, 0);
    }
    // Road marks are black, alpha 150 at full slip and load; the edges straddle the contact
    // point 0.02 above it, half a tyre width to each side (+X is the car's left).
    EXPECT_EQ(points[0].colour, 150u << 24);
    EXPECT_NEAR(points[0].left.x, 0.1f, 1e-6f);
    EXPECT_NEAR(points[0].right.x, -0.1f, 1e-6f);
    EXPECT_NEAR(points[0].left.y, 0.02f, 1e-6f);
    EXPECT_EQ(t.current, &t.points[(t.writeIndex + t.capacity - 1) % t.capacity]);
}

TEST_F(SkidFixture, TheSpacingShrinksToAQuarterUnitWhereTheTrailTurns)
{
    // Cosine c between the last segment and the next: spacing 1.0, or max(0.25, 3c - 2).
    struct Case {
        float cosine, distance;
        bool laid;
    } cases[] = {{1.0f, 0.9f, false}, {1.0f, 1.05f, true}, {0.9f, 0.65f, false}, {0.9f, 0.75f, true},
                 {0.75f, 0.2f, false}, {0.75f, 0.3f, true}, {0.2f, 0.3f, true}};
    for (const Case& c : cases) {
        SkidTrail& t = Trail();
        t.Clear();
        skid.LayWheelMark(&carA, 0, SlidingWheel(0.0f, 0.0f), t);
        skid.LayWheelMark(&carA, 0, SlidingWheel(0.0f, 1.0f), t);
        ASSERT_EQ(t.count, 2u);
        const float s = std::sqrt(1.0f - c.cosine * c.cosine);
        skid.LayWheelMark(&carA, 0, SlidingWheel(s * c.distance, 1.0f + c.cosine * c.distance), t);
        EXPECT_EQ(t.count, c.laid ? 3u : 2u) << c.cosine << " " << c.distance;
    }
}

TEST_F(SkidFixture, AJumpOfMoreThanTwoUnitsStartsANewStrip)
{
    SkidTrail& t = Trail();
    skid.LayWheelMark(&carA, 0, SlidingWheel(0.0f, 0.0f), t);
    skid.LayWheelMark(&carA, 0, SlidingWheel(0.0f, 1.0f), t);
    skid.LayWheelMark(&carA, 0, SlidingWheel(0.0f, 2.9f), t); // 1.9: the same strip
    EXPECT_EQ(t.ends, 0u);
    skid.LayWheelMark(&carA, 0, SlidingWheel(0.0f, 5.0f), t); // 2.1: a new one
    const std::vector<SkidPoint> points = Points(t);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[2].end, 1);
    EXPECT_EQ(points[3].end, 0);
    EXPECT_EQ(t.ends, 1u);
    EXPECT_EQ(t.previous, nullptr);
    EXPECT_EQ(t.current, &t.points[3]);
}

TEST_F(SkidFixture, ATrailHoldsAtMost254PointsAndDropsTheOldest)
{
    SkidTrail& t = Trail();
    // Every third point jumps, so that the dropped points carry strip ends too.
    float z = 0.0f;
    for (int i = 0; i < 400; ++i) {
        z += i % 3 == 2 ? 2.5f : 1.1f;
        skid.LayWheelMark(&carA, 0, SlidingWheel(0.0f, z), t);
    }
    EXPECT_EQ(t.count, 254u);
    EXPECT_EQ((t.writeIndex + t.capacity - t.readIndex) % t.capacity, 254u);
    uint32_t ends = 0;
    for (const SkidPoint& p : Points(t))
        ends += p.end;
    EXPECT_EQ(t.ends, ends);
}

TEST_F(SkidFixture, AWheelThatStopsSlidingOrLeavesTheGroundClosesItsStripWithAnInvisiblePoint)
{
    for (const bool airborne : {false, true}) {
        SkidTrail& t = Trail();
        t.Clear();
        skid.LayWheelMark(&carA, 0, SlidingWheel(0.0f, 0.0f), t);
        skid.LayWheelMark(&carA, 0, SlidingWheel(0.0f, 1.0f), t);
        SkidWheelInput still = SlidingWheel(0.0f, 1.1f);
        if (airborne)
            still.contact = false;
        else
            still.lateralSlip = 0.5f;
        skid.LayWheelMark(&carA, 0, still, t);
        std::vector<SkidPoint> points = Points(t);
        ASSERT_EQ(points.size(), 3u) << airborne;
        EXPECT_EQ(points[2].colour >> 24, 0u);
        EXPECT_EQ(points[2].end, 1);
        EXPECT_EQ(t.ends, 1u);
        EXPECT_EQ(t.current, nullptr);
        // Nothing more until it slides again, which starts a new strip.
        skid.LayWheelMark(&carA, 0, still, t);
        EXPECT_EQ(t.count, 3u);
        skid.LayWheelMark(&carA, 0, SlidingWheel(0.0f, 1.2f), t);
        EXPECT_EQ(t.count, 4u);
        EXPECT_EQ(t.current, &t.points[3]);
        EXPECT_EQ(t.previous, nullptr);
    }
}

TEST_F(SkidFixture, OffRoadMarksTakeTheWorldColourAndAtLeastAlpha40)
{
    SkidTrail& t = Trail();
    SkidWheelInput in = SlidingWheel(0.0f, 0.0f);
    in.onRoad = false;
    in.lateralSlip = 0.0f;
    in.longitudinalSlip = 0.3f; // enough off the road, not on it
    in.lighting = {1.0f, 0.5f, 0.25f, 1.0f};
    skid.LayWheelMark(&carA, 0, in, t);
    ASSERT_EQ(t.count, 1u);
    EXPECT_EQ(t.points[0].colour, 80u | 30u << 8 | 15u << 16 | 40u << 24);
    EXPECT_EQ(t.points[0].offRoad, 1);
    in.onRoad = true;
    skid.LayWheelMark(&carA, 0, in, t);
    EXPECT_EQ(t.pending.colour, 0u);
    // Full slip and load off the road: 40 + 160.
    in.onRoad = false;
    in.lateralSlip = 6.0f;
    skid.LayWheelMark(&carA, 0, in, Trail(1));
    EXPECT_EQ(Trail(1).pending.colour >> 24, 200u);
}

TEST_F(SkidFixture, ABikeRearWheelMarksFromTheRiderShift)
{
    // Two wheels: wheel 1 is the rear one; the shift marks it even without a slide.
    SkidWheelInput in = SlidingWheel(0.0f, 0.0f);
    in.wheelCount = 2;
    in.lateralSlip = 0.0f;
    in.riderMarks = true;
    in.riderShift = -0.15f;
    skid.LayWheelMark(&carA, 0, in, Trail(0));
    skid.LayWheelMark(&carA, 1, in, Trail(1));
    EXPECT_EQ(Trail(0).count, 0u);
    ASSERT_EQ(Trail(1).count, 1u);
    EXPECT_EQ(Trail(1).points[0].colour >> 24, 75u);
    skid.LayWheelMark(&carA, 2, in, Trail(2)); // beyond the wheel count
    EXPECT_EQ(Trail(2).count, 0u);
}

TEST_F(SkidFixture, ATrailTakenOverByAnotherCarEndsTheFirstCarsStrip)
{
    SkidTrail& t = Trail();
    skid.LayWheelMark(&carA, 0, SlidingWheel(0.0f, 0.0f), t);
    skid.LayWheelMark(&carA, 0, SlidingWheel(0.0f, 1.0f), t);
    skid.LayWheelMark(&carB, 0, SlidingWheel(0.0f, 1.5f), t);
    const std::vector<SkidPoint> points = Points(t);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[1].end, 1);
    EXPECT_EQ(t.car, &carB);
    EXPECT_EQ(t.current, &t.points[2]);
    // Cleared, the trails take new marks as before.
    skid.ClearTrails();
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(t.car, nullptr);
    skid.LayWheelMark(&carB, 0, SlidingWheel(5.0f, 0.0f), t);
    EXPECT_EQ(t.count, 1u);
    EXPECT_EQ(t.ends, 0u);
}

TEST_F(SkidFixture, TheStripsAreOneTriangleStripWithDegenerateJoins)
{
    // Trail 0: a strip of two points that ends, a new strip of one point and the wheel's
    // pending point. Trail 5: a single point without a pending one is not drawn.
    SkidTrail& t = Trail(0);
    skid.LayWheelMark(&carA, 0, SlidingWheel(0.0f, 0.0f), t);
    skid.LayWheelMark(&carA, 0, SlidingWheel(0.0f, 1.0f), t);
    skid.LayWheelMark(&carA, 0, SlidingWheel(0.0f, 4.0f), t);
    SkidWheelInput offRoad = SlidingWheel(0.0f, 4.1f);
    offRoad.onRoad = false;
    offRoad.lighting = {1.0f, 1.0f, 1.0f, 1.0f};
    skid.LayWheelMark(&carA, 0, offRoad, t);
    ASSERT_EQ(t.count, 3u);
    ASSERT_EQ(t.ends, 1u);
    SkidTrail& single = Trail(5);
    skid.LayWheelMark(&carB, 1, SlidingWheel(9.0f, 0.0f), single);
    single.pending.colour = 0;

    uint32_t v = 0, x = 0;
    skid.CountStrips(v, x);
    // n = 3 + 1 pending: V = 8; X = ends + 1 = 2; V + 2X = 12.
    ASSERT_EQ(v, 8u);
    ASSERT_EQ(x, 12u);
    std::vector<float> positions(3 * v), tc0(2 * v), tc1(2 * v);
    std::vector<uint32_t> colours(v);
    std::vector<uint16_t> indices(x, 0xFFFF);
    skid.WriteStrips({positions.data(), colours.data(), tc0.data(), tc1.data(), indices.data()});
    // Point 1 ends its strip: vertices 2, 3 join 4; the pending point ends the trail, whose
    // closing join stays on the last vertex (there is no vertex 8).
    const std::vector<uint16_t> expected{0, 1, 2, 3, 3, 4, 4, 5, 6, 7, 7, 7};
    EXPECT_EQ(indices, expected);
    // u alternates along a strip and restarts at 1 after its end; the right edge has v 1.
    const float us[4] = {1.0f, 0.0f, 1.0f, 0.0f};
    for (uint32_t p = 0; p < 4; ++p) {
        EXPECT_EQ(tc0[4 * p], us[p]) << p;
        EXPECT_EQ(tc0[4 * p + 1], 0.0f);
        EXPECT_EQ(tc0[4 * p + 3], 1.0f);
    }
    // The off-road pending point: channel two (1, 0); its colour in B, G, R, A order.
    EXPECT_EQ(tc1[12], 1.0f);
    EXPECT_EQ(tc1[2], 0.0f);
    EXPECT_EQ(colours[6], 60u | 60u << 8 | 80u << 16 | 200u << 24);
    EXPECT_EQ(colours[0], 150u << 24);
    EXPECT_FLOAT_EQ(positions[3 * 6 + 2], 4.1f);
}

TEST_F(SkidFixture, AnOriginShiftMovesEveryPointAndThePendingEdges)
{
    SkidTrail& t = Trail();
    skid.LayWheelMark(&carA, 0, SlidingWheel(10.0f, 0.0f), t);
    const Vec4 delta{2000.0f, 0.0f, -2000.0f, 0.0f};
    skid.OnOriginShift(&delta, nullptr, nullptr);
    EXPECT_FLOAT_EQ(SkidMid(t.points[0]).x, -1990.0f);
    EXPECT_FLOAT_EQ(SkidMid(t.points[0]).z, 2000.0f);
    EXPECT_FLOAT_EQ(t.pending.left.x, 10.1f - 2000.0f);
}

} // namespace
