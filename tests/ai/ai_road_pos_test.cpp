// Road positions, their geometry, road paths and arc lengths.
#include "road_network_fixture.h"

#include "ai/ai_road_path.h"
#include "ai/ai_road_pos.h"

#include <cmath>

namespace {

using testsupport::RoadNetworkSpec;
using testsupport::RoadSpec;
using testsupport::RoadVec3;

using RoadPosTest = RoadNetworkTest;

// One road along +x from (100, 0, 100), two pieces of 50 m, rising 10 m over its length.
RoadNetworkSpec RoadPosRampNetwork()
{
    RoadNetworkSpec spec;
    spec.junctions = {testsupport::JunctionAt(100, 100), testsupport::JunctionAt(200, 100, 10)};
    spec.roads.push_back(testsupport::StraightRoad(1, 2, {100, 0, 100}, {200, 10, 100}, 2));
    return spec;
}

// Segment 0 has two pieces and segment 1 has three, so an index that is not reset when stepping
// across the boundary shows up at once.
TEST_F(RoadPosTest, StartEndAndStepping)
{
    RoadNetworkSpec spec = RoadPosRampNetwork();
    spec.roads[0].segments.push_back(testsupport::StraightSegment({200, 10, 100}, {300, 10, 100}, 3));
    Bind(spec);
    AiRoad* road = Road(1);
    AiRoadPos p;
    // t runs in the direction of travel, so a backward trip starts at the far end of the road:
    // last segment, last piece, t 0. The forward end below is the same place with t 1.
    p.SetAtRoadStart(road, false);
    EXPECT_EQ(p.segment, 1);
    EXPECT_EQ(p.piece, 2);
    EXPECT_EQ(p.t, 0.0f);
    EXPECT_TRUE(p.IsOnFirstPiece());
    // "Last" also follows the travel: going backward, the last piece of a segment is piece 0, so
    // piece 2 is the first one here.
    EXPECT_TRUE(p.IsOnSegmentLastPiece() == false);
    p.SetAtRoadEnd(road, true);
    EXPECT_EQ(p.segment, 1);
    EXPECT_EQ(p.piece, 2);
    EXPECT_EQ(p.t, 1.0f);
    EXPECT_TRUE(p.IsOnLastPiece());
    // The argument true steps against the travel direction. From the last piece a step onwards has
    // nowhere to go and returns false.
    EXPECT_FALSE(p.StepPiece(false));
    ASSERT_TRUE(p.StepPiece(true));
    EXPECT_EQ(p.piece, 1);
    p.piece = 0;
    ASSERT_TRUE(p.StepPiece(true)); // back across the segment boundary
    EXPECT_EQ(p.segment, 0);
    EXPECT_EQ(p.piece, 1);
}

TEST_F(RoadPosTest, FrameLanePointsAndSideVector)
{
    Bind(RoadPosRampNetwork());
    // The fields are road, segment, piece, forward flag and t.
    AiRoadPos p{Road(1), 0, 0, 1, 0.0f};
    AiFrame frame;
    ASSERT_TRUE(p.GetFrame(&frame, -1));
    // t = 0: the chord to the neighbouring control point, rising 1 in 10.
    const float n = std::sqrt(101.0f);
    EXPECT_NEAR(frame.Forward().x, 10.0f / n, 1e-5f);
    EXPECT_NEAR(frame.Forward().y, 1.0f / n, 1e-5f);
    // Lane -1 is the centre line raised by 0.2 m.
    EXPECT_NEAR(frame.Position().y, 0.2f, 1e-5f);
    EXPECT_NEAR(frame.Position().z, 100.0f, 1e-5f);
    // Forward lane 0 is the high-lateral strip [0, 4]: 2 m towards (-e.z, 0, e.x) = +z.
    AiVec4 lane0 = p.GetLanePoint(0);
    EXPECT_NEAR(lane0.z, 102.0f, 1e-4f);
    EXPECT_NEAR(lane0.y, 0.0f, 1e-5f);
    AiRoadPos back = p;
    back.Reverse();
    // Lanes are counted per travel direction, so lane 0 of the reversed position is the strip on
    // the other side of the centre line: 100 - 2 = 98.
    EXPECT_NEAR(back.GetLanePoint(0).z, 98.0f, 1e-4f);
    EXPECT_NEAR(p.GetLanePoint(7).z, 100.0f, 1e-4f); // no such lane: the centre line at height 0
    EXPECT_NEAR(p.GetSideVector().z, 1.0f, 1e-5f);
    EXPECT_NEAR(p.GetGrade(), 0.1f, 1e-4f);
    // Backward travel at t = 0 takes P2 - P3.
    AiRoadPos end{Road(1), 0, 1, 0, 0.0f};
    // Piece 1 covers x 150 to 200. Travelling backward, its t 0 is the boundary at x 200 and the
    // frame points towards -x.
    ASSERT_TRUE(end.GetFrame(&frame, -1));
    EXPECT_NEAR(frame.Forward().x, -10.0f / n, 1e-5f);
    EXPECT_NEAR(frame.Position().x, 200.0f, 1e-3f);
}

TEST_F(RoadPosTest, VerticalRoadHasNoFrameNoGradeAndNoOffset)
{
    RoadNetworkSpec spec;
    spec.junctions = {testsupport::JunctionAt(100, 100)};
    spec.roads.push_back(testsupport::StraightRoad(1, 0, {100, 0, 100}, {100, 30, 100}));
    Bind(spec);
    AiRoadPos p{Road(1), 0, 0, 1, 0.5f};
    AiFrame frame;
    // A position other than zero is put in first, so that the check below proves that a failing
    // GetFrame overwrites the frame instead of leaving it alone.
    frame.row[3] = AiPoint(1, 2, 3);
    EXPECT_FALSE(p.GetFrame(&frame, -1));
    EXPECT_EQ(frame.Position().x, 0.0f); // the identity
    EXPECT_EQ(p.GetGrade(), 0.0f);
    AiVec4 side = p.GetSideVector();
    EXPECT_EQ(side.x, 0.0f);
    EXPECT_EQ(side.z, 0.0f);
    AiVec4 offset = p.GetOffsetPoint(3.0f, 1.0f);
    EXPECT_FALSE(std::isnan(offset.x));
    EXPECT_NEAR(offset.x, 100.0f, 1e-4f);
    // Halfway up the 30 m rise is 15, plus the height of 1. The lateral 3 m has no effect because
    // the side vector is zero.
    EXPECT_NEAR(offset.y, 16.0f, 1e-4f);
}

TEST_F(RoadPosTest, AdvanceAlongTheRoadPath)
{
    Bind(RoadPosRampNetwork());
    const float total = AiGetRoadPath(Road(1))->totalLength;
    EXPECT_NEAR(total, std::sqrt(100.0f * 100.0f + 100.0f), 1e-2f); // straight pieces: their chords
    AiRoadPos p{Road(1), 0, 0, 1, 0.0f};
    // Half a millimetre is too short to move: the call still succeeds and t stays exactly 0.
    EXPECT_TRUE(p.Advance(0.0005f, true));
    EXPECT_EQ(p.t, 0.0f);
    // The two pieces are equally long, so 0.75 of the road is 1.5 pieces: piece 1 at t 0.5. Going
    // back half the road is then exactly one piece.
    ASSERT_TRUE(p.Advance(total * 0.75f, true));
    EXPECT_EQ(p.piece, 1);
    EXPECT_NEAR(p.t, 0.5f, 1e-4f);
    ASSERT_TRUE(p.Advance(-total * 0.5f, true));
    EXPECT_EQ(p.piece, 0);
    EXPECT_NEAR(p.t, 0.5f, 1e-4f);
    // Only three quarters of the road are left, so the advance returns false and stops at the
    // road's end instead of leaving the position where it was.
    EXPECT_FALSE(p.Advance(total, true));
    EXPECT_EQ(p.piece, 1);
    EXPECT_EQ(p.t, 1.0f);
    AiRoadPos back{Road(1), 0, 1, 0, 0.2f};
    // A negative distance goes against the travel. For a backward position that leads to x 200,
    // where its trip starts, so it is held at piece 1, t 0.
    EXPECT_FALSE(back.Advance(-total, true));
    EXPECT_EQ(back.piece, 1);
    EXPECT_EQ(back.t, 0.0f);
}

TEST_F(RoadPosTest, NearBehindAndLerp)
{
    RoadNetworkSpec spec = RoadPosRampNetwork();
    spec.roads.push_back(testsupport::StraightRoad(2, 0, {200, 10, 100}, {250, 10, 100}));
    Bind(spec);
    AiRoadPos a{Road(1), 0, 0, 1, 0.3f};
    // The same place as a, seen the other way: backward t 0.7 is forward t 0.3. IsNear must
    // compare them in one direction to match with no tolerance.
    AiRoadPos mirrored{Road(1), 0, 0, 0, 0.7f};
    EXPECT_TRUE(a.IsNear(mirrored, 0.0f));
    EXPECT_FALSE(a.IsNear(AiRoadPos{Road(1), 0, 1, 1, 0.3f}, 1.0f));
    EXPECT_TRUE(a.IsBehind(AiRoadPos{Road(1), 0, 0, 1, 0.4f}));
    EXPECT_TRUE(a.IsBehind(AiRoadPos{Road(1), 0, 1, 1, 0.0f}));
    EXPECT_FALSE(a.IsBehind(mirrored));
    AiRoadPos back{Road(1), 0, 1, 0, 0.5f};
    // Backward travel runs from piece 1 to piece 0, so the lower piece index is the one ahead.
    EXPECT_TRUE(back.IsBehind(AiRoadPos{Road(1), 0, 0, 0, 0.1f}));
    AiRoadPos other{Road(2), 0, 0, 1, 0.9f};
    // Positions on different roads cannot be blended; the first one comes back unchanged.
    AiRoadPos l = AiRoadPos::Lerp(a, other, 0.5f);
    EXPECT_EQ(l.road, a.road);
    EXPECT_EQ(l.t, a.t);
    l = AiRoadPos::Lerp(a, AiRoadPos{Road(1), 0, 0, 1, 0.7f}, 0.5f);
    EXPECT_NEAR(l.t, 0.5f, 1e-6f);
    // Across pieces: from t 0.5 of piece 0 to t 0.5 of piece 1, halfway is the boundary.
    l = AiRoadPos::Lerp(AiRoadPos{Road(1), 0, 0, 1, 0.5f}, AiRoadPos{Road(1), 0, 1, 1, 0.5f}, 0.5f);
    EXPECT_EQ(l.piece, 0);
    EXPECT_NEAR(l.t, 1.0f, 1e-6f);
}

TEST_F(RoadPosTest, HeadingAtJunctionsAndLoops)
{
    Bind(testsupport::LoopNetwork());
    AiRoad* loop = Road(1);
    // The loop leaves junction 1 along +z (0 degrees) and returns from +x (90 degrees).
    EXPECT_EQ(AiRoadPos(AiRoadPos{loop, 0, 0, 1, 0.1f}).GetHeadingAtJunction(Junction(1)), 0.0f);
    // Both ends of the loop meet junction 1, so the junction alone does not tell which end is
    // meant. The position decides: segment 0 gives the heading of the start, segment 3 that of the
    // end.
    EXPECT_EQ(AiRoadPos(AiRoadPos{loop, 3, 0, 1, 0.9f}).GetHeadingAtJunction(Junction(1)), 90.0f);
    EXPECT_EQ(AiRoadPos(AiRoadPos{Road(2), 0, 0, 1, 0.5f}).GetHeadingAtJunction(Junction(2)), 270.0f);
    EXPECT_EQ(AiRoadPos(AiRoadPos{loop, 0, 0, 1, 0.1f}).GetHeadingAtJunction(Junction(2)), 0.0f);
    // No single factor fits both codes: 150 / 7 is about 21.4 and 330 / 15 is 22, so decoding is
    // not a plain multiplication.
    EXPECT_EQ(AiDecodeHeading(7), 150.0f);
    EXPECT_EQ(AiDecodeHeading(15), 330.0f);
}

TEST_F(RoadPosTest, CrossSectionQueries)
{
    RoadNetworkSpec spec = RoadPosRampNetwork();
    testsupport::RoadLaneProfileSpec profile;
    // Lane bounds are fractions of the half width, 10 m here: the boundary at 8 m becomes 0.8.
    profile.width = 20.0f;
    profile.lowSideLanes = 2;
    profile.highSideLanes = 3;
    // shoulder, lane, lane (zero width), lane, lane, kerb step
    profile.entries = {{-10, 0, 0}, {-8, 0, 2}, {-4, 0, 3}, {-4, 0, 2}, {0, 0, 2}, {4, 0, 3}, {8, 3, 0}, {10, 3, 0}};
    spec.profiles = {profile};
    Bind(spec);
    const AiLaneProfile* p = Map().GetLaneProfile(1);
    ASSERT_NE(p, nullptr);
    // Forward travel counts from the high-lateral side: lane 0 is [4, 8].
    float left, right;
    p->GetLaneBounds(0, true, &left, &right);
    EXPECT_FLOAT_EQ(left, 0.4f);
    EXPECT_FLOAT_EQ(right, 0.8f);
    p->GetLaneBounds(0, false, &left, &right);
    EXPECT_FLOAT_EQ(left, -0.8f);
    EXPECT_EQ(p->GetLaneAt(true, 0.7f), 0);
    EXPECT_EQ(p->GetLaneAt(false, -0.7f), 0);
    float lateral, height;
    // Unlike the bounds, the centre is in metres. The strip rises from 0 at 4 m to 3 at 8 m, so
    // its middle at 6 m has height 1.5.
    p->GetLaneCentre(true, 0, &lateral, &height);
    EXPECT_FLOAT_EQ(lateral, 6.0f);
    EXPECT_FLOAT_EQ(height, 1.5f);
    // A lane index that does not exist gives an empty strip, both bounds 0.
    p->GetLaneBounds(9, true, &left, &right);
    EXPECT_EQ(left, 0.0f);
    EXPECT_EQ(right, 0.0f);
    EXPECT_FLOAT_EQ(p->GetDirectionDivider(), -0.4f); // upper boundary of the first driving strip
    EXPECT_TRUE(p->HasHeightStep());
    // A zero-width strip takes its first boundary: no NaN.
    p->SampleCrossSection(-0.4f, &lateral, &height);
    EXPECT_FLOAT_EQ(lateral, -4.0f);
    EXPECT_FALSE(std::isnan(height));
    p->SampleCrossSection(0.9f, &lateral, &height);
    EXPECT_FLOAT_EQ(lateral, 9.0f);
    EXPECT_FLOAT_EQ(height, 3.0f);
}

TEST_F(RoadPosTest, KnotCursorVisitsSharedKnotsTwice)
{
    RoadNetworkSpec spec = RoadPosRampNetwork();
    spec.roads[0].segments.push_back(testsupport::StraightSegment({200, 10, 100}, {300, 10, 100}, 1));
    Bind(spec);
    AiRoadKnotCursor c;
    c.SetAtRoadStart(Road(1), true);
    // Counting starts at 1 because the cursor already stands on a knot before the first step. The
    // knot at x 200 ends one segment and starts the next, so it counts twice.
    int32_t knots = 1;
    while (c.Step(false))
        ++knots;
    EXPECT_EQ(knots, 5); // 3 + 2
    EXPECT_NEAR(c.Point().x, 300.0f, 1e-4f);
    c.SetAtRoadStart(Road(1), false);
    EXPECT_EQ(c.segment, 1);
    EXPECT_EQ(c.knot, 1);
}

TEST_F(RoadPosTest, RoadPathFractionsAndPieceParameters)
{
    RoadNetworkSpec spec = RoadPosRampNetwork();
    // A segment of two control points has no piece and is skipped.
    testsupport::RoadSegmentSpec stub = testsupport::StraightSegment({200, 10, 100}, {210, 10, 100});
    stub.controlPointCount = 2;
    spec.roads[0].segments.push_back(stub);
    Bind(spec);
    AiRoadPath* path = AiGetRoadPath(Road(1));
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->pieceCount, 2);
    EXPECT_EQ(Road(1)->path, path);
    EXPECT_EQ(path->road, Road(1));
    AiRoadPos p;
    path->PosFromFraction(0.5f, &p);
    EXPECT_EQ(p.piece, 0); // a node's end boundary is that node at t = 1
    EXPECT_EQ(p.t, 1.0f);
    AiRoadPos unchanged{Road(1), 0, 1, 0, 0.25f};
    // A fraction beyond the road leaves the output untouched, so a caller must not take it for a
    // clamped end. PosFromPieceParam below does clamp its 2.0.
    path->PosFromFraction(1.01f, &unchanged);
    EXPECT_EQ(unchanged.t, 0.25f);
    // Backward t 0.25 is forward t 0.75 on the second of two equal pieces: (1 + 0.75) / 2 = 0.875.
    EXPECT_NEAR(path->FractionFromPos(AiRoadPos{Road(1), 0, 1, 0, 0.25f}), 0.875f, 1e-5f);
    EXPECT_NEAR(AiRoadPath::DistanceAlong(path, false, AiRoadPos{Road(1), 0, 1, 0, 0.25f}), 0.875f * path->totalLength, 1e-3f);
    // The piece parameter gives each piece an equal share: 0.4999 x 2 = 0.9998 of piece 0, close
    // enough to the boundary to snap to t 1.
    path->PosFromPieceParam(0.4999f, &p);
    EXPECT_EQ(p.piece, 0);
    EXPECT_EQ(p.t, 1.0f);
    path->PosFromPieceParam(2.0f, &p);
    EXPECT_EQ(p.piece, 1);
    EXPECT_EQ(p.t, 1.0f);
    EXPECT_NEAR(path->PieceParamFromPos(AiRoadPos{Road(1), 0, 1, 1, 0.5f}), 0.75f, 1e-6f);
    AiVec4 point;
    path->PointAtFraction(0.25f, 0.5f, &point);
    EXPECT_NEAR(point.z, 102.0f, 1e-3f);
    // Without a path: straight lines to the end knots, from the raised centre line.
    AiRoadPos mid{Road(1), 0, 0, 1, 0.5f};
    // The position is at x 125 and height 2.5 + 0.2 = 2.7; the start knot behind it is at x 100
    // and height 0.
    EXPECT_NEAR(AiRoadPath::DistanceAlong(nullptr, true, mid), std::sqrt(25.0f * 25.0f + 2.7f * 2.7f), 1e-3f);
}

TEST_F(RoadPosTest, RoadPathSlotsAreRecycledLeastRecentlyUsed)
{
    Bind(testsupport::GridNetwork(6, 6)); // 60 roads
    for (uint32_t id = 1; id <= 32; ++id)
        ASSERT_NE(AiGetRoadPath(Road(id)), nullptr);
    AiGetRoadPath(Road(1)); // road 2 is now the least recently used
    AiRoadPath* recycled = AiGetRoadPath(Road(33));
    EXPECT_EQ(recycled->road, Road(33));
    // The road that loses its slot must have its pointer cleared, or it would go on using a path
    // that now describes road 33.
    EXPECT_EQ(Road(2)->path, nullptr);
    EXPECT_NE(Road(1)->path, nullptr);
}

TEST(RoadPathStampTest, UseCounterNeverStampsZero)
{
    // The next value after -1 would be 0, which is skipped. After INT32_MAX the counter wraps to
    // the lowest value and goes on from there.
    AiSetRoadPathUseCounter(-1);
    EXPECT_EQ(AiNextRoadPathStamp(), 1);
    AiSetRoadPathUseCounter(INT32_MAX);
    EXPECT_EQ(AiNextRoadPathStamp(), INT32_MIN);
    // The counter outlives the test, so it is put back to a known value.
    AiSetRoadPathUseCounter(0);
}

} // namespace
