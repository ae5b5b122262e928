// The boats' routes: a closed route's tangents, the wait at a stop point and the restart at
// 1 unit/s², the approach speed floor and the horn's range; and the path curves of the boats
// and aircraft, which give the same points, chord lengths and tangents, to the bit, as the
// AI's road curves they were laid out with.
#include "world/boat_path.h"

#include "ai/ai_path_geometry.h"
#include "ai/ai_road_pos.h"
#include "world/path_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

float BoatCosine(float ax, float az, float bx, float bz)
{
    return (ax * bx + az * bz) / (std::sqrt(ax * ax + az * az) * std::sqrt(bx * bx + bz * bz));
}

} // namespace

TEST(BoatPathTest, AClosedThreePointRouteHasTangentsAlongItsNeighbours)
{
    BoatPath path;
    const Vec4 p[3] = {{0, 2, 0, 1}, {100, 2, 0, 1}, {0, 2, 100, 1}};
    for (const Vec4& point : p)
        path.AddPoint(point, 0, 0);
    path.Build(true, nullptr);
    ASSERT_EQ(path.GetElementCount(), 6u);
    EXPECT_GT(path.GetLength(), 300.0f);
    for (uint32_t i = 0; i < 3; ++i) {
        // At P(i) the segment starting there leaves along P(i+1) - P(i-1).
        const BoatPathElement& s = path.GetElement(2 * i + 1);
        const Vec4 next = p[(i + 1) % 3], previous = p[(i + 2) % 3];
        EXPECT_NEAR(BoatCosine(s.cx[1] - s.cx[0], s.cz[1] - s.cz[0], next.x - previous.x, next.z - previous.z), 1.0f,
                    1e-5f)
            << i;
        EXPECT_EQ(s.y, 2.0f);
    }
    EXPECT_EQ(path.GetCumulative(0), 0.0f);
    EXPECT_EQ(path.GetCumulative(6), 1.0f);
    // A boat copies its group's parameterisation.
    BoatPath boat = path;
    boat.Build(true, &path);
    EXPECT_EQ(boat.GetLength(), path.GetLength());
}

TEST(BoatPathTest, AStopHoldsTheBoatForItsWaitThenItAcceleratesAtOneUnitPerSecondSquared)
{
    BoatPath path;
    path.AddPoint({0, 0, 0, 1}, 0, 0);
    path.AddPoint({200, 0, 0, 1}, 1, 5.0f); // a stop of 5 s
    path.AddPoint({400, 0, 0, 1}, 0, 0);
    path.Build(false, nullptr);
    path.cruiseSpeed = 10.0f;
    path.PlaceAt(path.GetCumulative(2) * 0.97f);
    EXPECT_EQ(path.index, 1u);
    // Approaching the stop the target never falls below 1.
    EXPECT_GE(path.TargetSpeed(), 1.0f);
    path.speed = 10.0f;
    for (int i = 0; i < 100 && path.index != 2; ++i)
        path.Advance(0.1f);
    ASSERT_EQ(path.index, 2u);
    EXPECT_EQ(path.speed, 0.0f);
    for (int i = 0; i < 49; ++i) {
        path.Advance(0.1f);
        EXPECT_EQ(path.speed, 0.0f) << i;
    }
    EXPECT_EQ(path.index, 2u);
    for (int i = 0; i < 3; ++i)
        path.Advance(0.1f);
    EXPECT_EQ(path.index, 3u);
    for (int i = 0; i < 10; ++i)
        path.Advance(0.1f);
    EXPECT_NEAR(path.speed, 1.1f, 0.15f);
}

TEST(BoatPathTest, TheHornPicksTheNearestBoatWithinTwoThousandUnits)
{
    const Vec4 listener{0, 0, 0, 1};
    EXPECT_EQ(PickHornBoat({{2000, 0, 0, 1}, {0, 500, 2500, 1}}, listener), -1);
    EXPECT_EQ(PickHornBoat({{1500, 0, 0, 1}, {0, 900, 1000, 1}}, listener), 1); // height not counted
}

namespace {

bool SameCurveBits(const Vec4& a, const Vec4& b)
{
    return std::memcmp(&a, &b, sizeof(Vec4)) == 0;
}

} // namespace

TEST(PathCurveTest, PointsLengthsAndTangentsMatchTheRoadCurvesBitForBit)
{
    const Vec4 curves[][4] = {
        {{0, 2, 0, 1}, {33.3f, 2, 0.1f, 1}, {66.7f, 2.5f, 40, 1}, {100, 3, 100, 1}},
        {{-512.25f, 10, 7, 1}, {-500, 12, 9, 1}, {-480.5f, 11, 30, 1}, {-470, 10, 31.125f, 1}},
        // A curve that stands still at its ends: a zero tangent there.
        {{5, 5, 5, 1}, {5, 5, 5, 1}, {9, 5, 1, 1}, {9, 5, 1, 1}},
    };
    const float parameters[] = {0.0f, 0.1f, 0.25f, 0.5f, 0.77f, 1.0f};
    for (const auto& q : curves) {
        const PathCurve curve{{q[0], q[1], q[2], q[3]}};
        const AiBezier road{{q[0], q[1], q[2], q[3]}};
        for (float t : parameters) {
            EXPECT_TRUE(SameCurveBits(curve.PointAt(t), road.PointAt(t))) << t;
            EXPECT_TRUE(SameCurveBits(PathCurve::UnitTangent(q, t), AiBezierUnitTangent(q, t))) << t;
        }
        for (float step : {0.1f, 0.3f, 0.0f, -1.0f})
            EXPECT_EQ(curve.ApproxLength(step), road.ApproxLength(step)) << step;
    }
    EXPECT_TRUE(SameCurveBits(PathCurve::UnitTangent(curves[2], 0.0f), Vec4{}));
}
