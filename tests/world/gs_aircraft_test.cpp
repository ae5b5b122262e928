// The aircraft: the key curves, the closed loop's tangents and lengths, the spacing along a
// path, a zero-length interval, the bank far from the camera and the spawn log.
#include "world/gs_aircraft.h"

#include "core/logger.h"
#include "game/scenaric/gs_scenaric.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

AircraftPathDesc FlightPath(const std::vector<Vec4>& positions, float speedA = 50, float speedB = 20)
{
    AircraftPathDesc desc;
    for (const Vec4& p : positions) {
        AircraftPathPoint point;
        point.matrix.row[3] = p;
        desc.points.push_back(point);
    }
    desc.speedA = speedA;
    desc.speedB = speedB;
    return desc;
}

float FlightDot(const Vec4& a, const Vec4& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

float FlightLen(const Vec4& a)
{
    return std::sqrt(FlightDot(a, a));
}

} // namespace

TEST(AircraftTest, KeyCurvesKeepTheFirstKeyOfAnUAndInterpolateBetweenKeys)
{
    KeyCurve curve;
    EXPECT_EQ(curve.Evaluate(0.5f), 0.0f);
    curve.AddKey(0.5f, 10.0f);
    curve.AddKey(0.0f, 0.0f);
    curve.AddKey(0.5f, 99.0f); // same u: ignored
    curve.AddKey(1.0f, 20.0f);
    EXPECT_EQ(curve.GetKeyCount(), 3u);
    EXPECT_FLOAT_EQ(curve.Evaluate(-1.0f), 0.0f);
    EXPECT_FLOAT_EQ(curve.Evaluate(0.25f), 5.0f);
    EXPECT_FLOAT_EQ(curve.Evaluate(0.5f), 10.0f);
    EXPECT_FLOAT_EQ(curve.Evaluate(0.75f), 15.0f);
    EXPECT_FLOAT_EQ(curve.Evaluate(2.0f), 20.0f);
    for (int i = 0; i < 20; ++i)
        curve.AddKey(0.01f * float(i + 1), 1.0f);
    EXPECT_EQ(curve.GetKeyCount(), KeyCurve::kMaxKeys);
}

TEST(AircraftTest, AClosedLoopHasTangentsAlongItsNeighboursAndAMeasuredLength)
{
    // Point 1 is the track end (the first plain point after 0), so segment 0 is straight.
    AircraftPathDesc desc = FlightPath({{0, 100, 0, 1}, {1000, 100, 0, 1}, {500, 100, 800, 1}, {-300, 100, 400, 1}});
    desc.points[2].kind = AircraftPathPoint::kTrigger;
    AircraftPath path;
    path.Build(desc, false);
    ASSERT_EQ(path.GetPointCount(), 4u);
    EXPECT_EQ(path.GetTrackEnd(), 1);
    EXPECT_EQ(path.GetTrigger(), 2);
    // Segment 2 (P2 to P3) ends with the tangent of P0 - P2, that is parallel to P(i+1) - P(i-1)
    // at point 3.
    const Vec4* s2 = path.GetSegment(2);
    const Vec4 end = s2[3] - s2[2];
    const Vec4 chord = path.GetPoint(0) - path.GetPoint(2);
    EXPECT_NEAR(FlightDot(end, chord) / (FlightLen(end) * FlightLen(chord)), 1.0f, 1e-5f);
    // Segment 1 starts with segment 0's end tangent.
    const Vec4* s1 = path.GetSegment(1);
    const Vec4* s0 = path.GetSegment(0);
    const Vec4 a = s1[1] - s1[0], b = s0[3] - s0[2];
    EXPECT_NEAR(FlightDot(a, b) / (FlightLen(a) * FlightLen(b)), 1.0f, 1e-5f);
    // The straight first segment measures its chord; u grows to 1.
    EXPECT_NEAR(path.GetU(1) * path.GetLength(), 1000.0f, 0.5f);
    EXPECT_FLOAT_EQ(path.GetU(4), 1.0f);
    Vec4 p, t;
    path.Evaluate(path.GetU(1) * 0.5f, &p, &t);
    EXPECT_NEAR(p.x, 500.0f, 1.0f);
    EXPECT_NEAR(t.x, 1.0f, 1e-4f);
    // The speed curve: mean at 0, speed B at the track end.
    EXPECT_FLOAT_EQ(path.GetSpeedCurve().Evaluate(0.0f), 35.0f);
    EXPECT_FLOAT_EQ(path.GetSpeedCurve().Evaluate(path.GetU(1)), 20.0f);
}

TEST(AircraftTest, TwoPointsAtOneUGiveTheIntervalsStartAndNoNotANumber)
{
    AircraftPath path;
    path.Build(FlightPath({{0, 0, 0, 1}, {0, 0, 0, 1}, {100, 0, 0, 1}}), false);
    ASSERT_EQ(path.GetU(1), 0.0f);
    Vec4 p, t;
    path.Evaluate(0.0f, &p, &t);
    EXPECT_FALSE(std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z));
    EXPECT_FALSE(std::isnan(t.x) || std::isnan(t.y) || std::isnan(t.z));
    Aircraft aircraft;
    aircraft.path = path;
    aircraft.Update(0.1f, path, Vec4{});
    for (const Vec4& row : aircraft.world.row)
        EXPECT_FALSE(std::isnan(row.x) || std::isnan(row.y) || std::isnan(row.z));
}

TEST(AircraftTest, SpacingPlacesAircraftEverySUpToTwentyAndNoneOnAZeroLengthPath)
{
    auto zero = [] { return 0.0f; };
    EXPECT_TRUE(AircraftSpacing(0.0f, 100, 100, zero).empty());
    const std::vector<float> few = AircraftSpacing(1000.0f, 300, 300, zero);
    ASSERT_EQ(few.size(), 2u); // 300, 600; 900 is not below 1000 - 300
    EXPECT_FLOAT_EQ(few[1], 600.0f);
    EXPECT_EQ(AircraftSpacing(1e6f, 10, 10, zero).size(), 20u);

    AircraftPath flat;
    flat.Build(FlightPath({{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}}), false);
    EXPECT_EQ(flat.GetLength(), 0.0f);
}

TEST(AircraftTest, FarFromTheCameraTheBankReturnsAtATenthOfARadianPerSecond)
{
    AircraftPath path;
    path.Build(FlightPath({{0, 500, 0, 1}, {20000, 500, 0, 1}, {20000, 500, 20000, 1}, {0, 500, 20000, 1}}), false);
    Aircraft aircraft;
    aircraft.path = path;
    aircraft.u = 0.4f;
    aircraft.speed = 40.0f;
    aircraft.bank = 0.3f;
    aircraft.Update(0.5f, path, Vec4{1e6f, 0, 1e6f, 1});
    EXPECT_NEAR(aircraft.bank, 0.25f, 1e-5f);
    aircraft.Update(0.5f, path, Vec4{1e6f, 0, 1e6f, 1});
    EXPECT_NEAR(aircraft.bank, 0.2f, 1e-5f);
}

TEST(AircraftTest, SpawningBuildsGroupsOfValidPathsAndLogsItsCounts)
{
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    GSAircraft service;
    EXPECT_STREQ(service.GetName(), "Service : Aircraft");
    AircraftPathDesc loop = FlightPath({{0, 100, 0, 1}, {3000, 100, 0, 1}, {3000, 100, 3000, 1}, {0, 100, 3000, 1}});
    loop.spacingMin = loop.spacingMax = 1000.0f;
    const AircraftPathDesc tooShort = FlightPath({{0, 0, 0, 1}, {1, 0, 0, 1}});
    const uint32_t models[2] = {2, 0};
    LogSetVerbose(true);
    testsupport::StderrLog log;
    service.Spawn({loop, tooShort}, models);
    const std::string text = log.Stop();
    LogSetVerbose(false);
    ASSERT_EQ(service.GetGroupCount(), 1u);
    const size_t made = service.GetGroup(0).aircraft.size();
    EXPECT_GE(made, 10u); // a loop of about 12000 units, every 1000
    EXPECT_EQ(service.Find(uint32_t(made)), nullptr);
    EXPECT_NE(text.find("Spawned " + std::to_string(made) +
                        " aircraft(s) on 1 of 2 path(s); aircraft models per group: 2/0"),
              std::string::npos)
        << text;
    service.Release();
    EXPECT_FALSE(service.IsSpawned());
    gpScenaric = nullptr;
}
