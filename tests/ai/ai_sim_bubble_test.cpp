// The simulation bubble: its radius, the circle's crossings with the road pieces and the
// insertion points they give, the zone it picks, the visibility scores, the removal that makes
// room for a car in view and the traffic tick.

#include "ai/ai_bot_manager.h"
#include "ai/ai_config.h"
#include "ai/ai_pool.h"
#include "ai/ai_road_path.h"
#include "ai/ai_sim_bubble.h"
#include "ai/ai_spawn_request.h"
#include "ai/gs_ai.h"
#include "database/db_bot_row.h"
#include "physics/gs_physics.h"
#include "support/ai_pool_cars.h"
#include "traffic_fixture.h"
#include "traffic_source_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

RoadCurveRecord StraightPiece(const Vec4& a, const Vec4& b, uint16_t road, uint8_t segment = 0, uint8_t piece = 0)
{
    RoadCurveRecord r;
    for (int i = 0; i < 4; ++i) {
        const float f = float(i) / 3.0f;
        r.p[i] = Vec4{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f, 1.0f};
    }
    r.flag = 1;
    r.road = road;
    r.firstSection = segment;
    r.secondSection = piece;
    return r;
}

TEST(AiSimBubbleRadius, GrowsWithTheSpeedBetweenItsLimits)
{
    const AiConfig saved = gAiConfig;
    gAiConfig = AiConfig{};
    EXPECT_FLOAT_EQ(AiSimBubble::RadiusForSpeed(10.0f), 100.0f);
    EXPECT_FLOAT_EQ(AiSimBubble::RadiusForSpeed(75.0f), 150.0f);
    EXPECT_FLOAT_EQ(AiSimBubble::RadiusForSpeed(200.0f), 300.0f);
    gAiConfig = saved;
}

TEST(AiBezierCircleCrossings, AStraightPieceCrossesAtItsParametersWithTheLengthInside)
{
    const RoadCurveRecord piece = StraightPiece({0, 5, 0, 1}, {100, 5, 0, 1}, 1);
    float t[8];
    float inside = 0.0f;
    // Leaving a circle around its start: positive, at the half.
    ASSERT_EQ(AiBezierCircleCrossings(piece.p, Vec4{0, 0, 0, 1}, 50.0f * 50.0f, 8, t, &inside), 1);
    EXPECT_NEAR(t[0], 0.5f, 1e-4f);
    EXPECT_NEAR(inside, 50.0f, 1e-3f);
    // Through a circle in its middle: entering (negative) at 0.3, leaving at 0.7.
    ASSERT_EQ(AiBezierCircleCrossings(piece.p, Vec4{50, 0, 0, 1}, 20.0f * 20.0f, 8, t, &inside), 2);
    EXPECT_NEAR(t[0], -0.3f, 1e-4f);
    EXPECT_NEAR(t[1], 0.7f, 1e-4f);
    EXPECT_NEAR(inside, 40.0f, 1e-3f);
    // At most the count asked for; wholly inside or outside: none.
    EXPECT_EQ(AiBezierCircleCrossings(piece.p, Vec4{50, 0, 0, 1}, 400.0f, 1, t, &inside), 1);
    EXPECT_EQ(AiBezierCircleCrossings(piece.p, Vec4{50, 0, 0, 1}, 1e6f, 8, t, &inside), 0);
    EXPECT_NEAR(inside, 100.0f, 1e-3f);
    EXPECT_EQ(AiBezierCircleCrossings(piece.p, Vec4{50, 0, 500, 1}, 400.0f, 8, t, &inside), 0);
    EXPECT_FLOAT_EQ(inside, 0.0f);
}

TEST(AiSimBubbleScore, SightingsFadeOverTheirMemoryAndTheCameraDistanceScalesThem)
{
    const AiConfig saved = gAiConfig;
    gAiConfig.CullingDistance3 = 200.0f;
    AiSimBubble bubble;
    const float now = 30.0f;
    EXPECT_FLOAT_EQ(bubble.VisibilityScore(now, now, -1.0f, 0.0f), 3.0f);
    EXPECT_FLOAT_EQ(bubble.VisibilityScore(now, now, now, 0.0f), 5.0f);
    EXPECT_FLOAT_EQ(bubble.VisibilityScore(now, now - 5.0f, -1.0f, 0.0f), 1.5f);
    EXPECT_FLOAT_EQ(bubble.VisibilityScore(now, now - 11.0f, -1.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(bubble.VisibilityScore(now, now - 11.0f, -1.0f, 50.0f), 0.75f);
    EXPECT_FLOAT_EQ(bubble.VisibilityScore(now, now, now, 200.0f), 0.0f);
    EXPECT_FLOAT_EQ(bubble.VisibilityScore(now, now, now, 350.0f), 0.0f);
    // Without a camera no distance counts.
    EXPECT_FLOAT_EQ(bubble.VisibilityScore(now, -1.0f, -1.0f, -1.0f), 1.0f);
    gAiConfig = saved;
}

TEST(AiSimBubbleRoadBlock, TheFirstCarStandsByTheRoadsWidthAgainstThePoliceCars)
{
    const float w = 2.0f;
    EXPECT_FLOAT_EQ(AiSimBubble::RoadBlockLateral(3.5f * w, w), -0.66f);
    EXPECT_FLOAT_EQ(AiSimBubble::RoadBlockLateral(3.0f * w, w), -0.66f);
    EXPECT_FLOAT_EQ(AiSimBubble::RoadBlockLateral(2.5f * w, w), -0.5f);
    EXPECT_FLOAT_EQ(AiSimBubble::RoadBlockLateral(2.0f * w, w), -0.5f);
    EXPECT_FLOAT_EQ(AiSimBubble::RoadBlockLateral(1.9f * w, w), 0.0f);
}

TEST(AiVisibilityStats, TakesOneSampleASecondAndKeepsTheLastThreeHundred)
{
    AiVisibilityStats stats;
    stats.AddSample(1.0f, 0.0f);
    stats.AddSample(0.0f, 0.5f); // too soon
    EXPECT_EQ(stats.count, 1);
    for (int32_t i = 1; i <= 320; ++i)
        stats.AddSample(i % 2 ? 0.0f : 1.0f, float(i));
    EXPECT_EQ(stats.count, AiVisibilityStats::kSamples);
    EXPECT_FLOAT_EQ(stats.lastValue, 1.0f);
    EXPECT_NEAR(stats.mean, 0.5f, 1e-4f);
    // A clock that went back takes a sample at once.
    stats.AddSample(0.25f, 3.0f);
    EXPECT_FLOAT_EQ(stats.lastValue, 0.25f);
}

class AiSimBubbleTest : public RoadNetworkTest {
protected:
    AiSimBubbleTest() { gpAI = ai_.get(); }
    ~AiSimBubbleTest() override
    {
        ai_->pool.RemoveAll(false);
        gAiConfig = saved_;
        gpAI = savedAi_;
    }
    AiSimBubble& Bubble() { return ai_->bubble; }
    AiPool& Pool() { return ai_->pool; }

    AiConfig saved_ = gAiConfig;
    GSAI* savedAi_ = gpAI;
    testsupport::AiPoolCars cars_;
};

TEST_F(AiSimBubbleTest, InsertionPointsOfOneRoadAndDirectionKeepTheirDistanceAndTheirCount)
{
    Bind(TwoLaneNetwork(300.0f));
    Bubble().centre = Vec4{100, 0, 100, 1};
    Bubble().radius = 100.0f;
    const RoadCurveRecord piece = StraightPiece({100, 0, 100, 1}, {400, 0, 100, 1}, 1);
    AiRoadPos p;
    p.road = Road(1);
    p.segment = 0;
    p.piece = 0;
    p.t = 0.1f;
    // Two lanes forward, one backward.
    EXPECT_FLOAT_EQ(Bubble().AddInsertionPoint(p, piece, 0.1f, false), 2.0f);
    AiRoadPos near = p;
    near.t = 0.25f; // 45 m on
    EXPECT_FLOAT_EQ(Bubble().AddInsertionPoint(near, piece, 0.25f, false), 0.0f);
    AiRoadPos back = near;
    back.forward = 0;
    EXPECT_FLOAT_EQ(Bubble().AddInsertionPoint(back, piece, 0.25f, false), 1.0f);
    AiRoadPos far = p;
    far.t = 0.3f; // 60 m on
    EXPECT_FLOAT_EQ(Bubble().AddInsertionPoint(far, piece, 0.3f, false), 2.0f);
    EXPECT_EQ(Bubble().insertionPoints.size(), 3u);
    EXPECT_NEAR(Bubble().insertionPoints[0].point.x, 130.0f, 1e-3f);
    EXPECT_NEAR(Bubble().insertionPoints[0].tangent.x, 1.0f, 1e-4f);
    // The player's road weighs ten times as much.
    Bubble().playerRoadPos = p;
    AiRoadPos farther = p;
    farther.t = 0.9f;
    EXPECT_FLOAT_EQ(Bubble().AddInsertionPoint(farther, piece, 0.9f, false), 20.0f);
    Bubble().insertionPoints.resize(AiSimBubble::kMaxPoints);
    EXPECT_FLOAT_EQ(Bubble().AddInsertionPoint(farther, piece, 0.95f, false), 0.0f);
    EXPECT_EQ(int32_t(Bubble().insertionPoints.size()), AiSimBubble::kMaxPoints);
}

TEST_F(AiSimBubbleTest, TheCircleGivesNormalisedPointsInBothDirectionsAndTheLanesInside)
{
    Bind(TwoLaneNetwork(300.0f));
    Bubble().centre = Vec4{100, 0, 100, 1};
    Bubble().radius = 150.0f;
    const std::vector<RoadCurveRecord> pieces = {StraightPiece({100, 0, 100, 1}, {400, 0, 100, 1}, 1)};
    Bubble().FindInsertionPoints(pieces);
    ASSERT_EQ(Bubble().insertionPoints.size(), 2u);
    float total = 0.0f;
    for (const AiInsertionPoint& point : Bubble().insertionPoints) {
        total += point.weight;
        EXPECT_NEAR(point.point.x, 250.0f, 1e-2f);
    }
    EXPECT_NEAR(total, 1.0f, 1e-5f);
    EXPECT_NEAR(Bubble().insertionPoints[0].weight, 2.0f / 3.0f, 1e-5f);
    EXPECT_NEAR(Bubble().insertionPoints[1].position.t, 0.5f, 1e-4f);
    EXPECT_NEAR(Bubble().roadLengthInside, 150.0f, 1e-2f);
    EXPECT_NEAR(Bubble().laneLengthInside, 450.0f, 1e-1f);
    EXPECT_NEAR(Bubble().zoneLength[0], 150.0f, 1e-2f);
    // No camera: every point counts as visible.
    EXPECT_NEAR(Bubble().totalVisibleWeight, 1.0f, 1e-5f);
}

TEST_F(AiSimBubbleTest, APieceWhollyInsideAtAStraddlingJunctionGivesPointsAtItsStart)
{
    testsupport::RoadNetworkSpec spec = TwoLaneNetwork(60.0f);
    // Junction 1's area reaches from 20 m inside the circle to 20 m beyond it.
    spec.junctions[0].hasArea = true;
    spec.junctions[0].area.first = {{60, 0, 95}, {140, 0, 95}, {140, 0, 105}, {60, 0, 105}};
    Bind(spec);
    Bubble().centre = Vec4{150, 0, 100, 1};
    Bubble().radius = 80.0f;
    const std::vector<RoadCurveRecord> pieces = {StraightPiece({100, 0, 100, 1}, {160, 0, 100, 1}, 1)};
    Bubble().FindInsertionPoints(pieces);
    ASSERT_EQ(Bubble().insertionPoints.size(), 2u);
    EXPECT_FLOAT_EQ(Bubble().insertionPoints[0].position.t, 0.0f);
    EXPECT_TRUE(Bubble().insertionPoints[0].position.forward);
    EXPECT_FLOAT_EQ(Bubble().insertionPoints[1].position.t, 1.0f);
    EXPECT_NEAR(Bubble().insertionPoints[0].point.x, 100.0f, 1e-3f);
    // A junction wholly inside the circle gives none.
    Bubble().radius = 120.0f;
    Bubble().FindInsertionPoints(pieces);
    EXPECT_TRUE(Bubble().insertionPoints.empty());
}

TEST_F(AiSimBubbleTest, WeightsThatSumToNothingStayNothing)
{
    testsupport::RoadNetworkSpec spec = TwoLaneNetwork(300.0f);
    spec.roads[0].segments[0].forwardLanes = 0;
    spec.roads[0].segments[0].backwardLanes = 0;
    spec.roads[0].forwardLanes = 1;
    spec.roads[0].backwardLanes = 1;
    Bind(spec);
    Bubble().centre = Vec4{100, 0, 100, 1};
    Bubble().radius = 150.0f;
    Bubble().FindInsertionPoints({StraightPiece({100, 0, 100, 1}, {400, 0, 100, 1}, 1)});
    ASSERT_EQ(Bubble().insertionPoints.size(), 2u);
    for (const AiInsertionPoint& point : Bubble().insertionPoints) {
        EXPECT_EQ(point.weight, 0.0f);
        EXPECT_EQ(point.visibleWeight, 0.0f);
    }
    EXPECT_EQ(Bubble().maxPointWeight, 0.0f);
    EXPECT_EQ(Bubble().minPointWeight, 0.0f);
    AiRoadPos out;
    EXPECT_FALSE(Bubble().PickInsertionPoint(Pool(), out, false));
}

TEST_F(AiSimBubbleTest, TheZoneIsTheOneWithMostRoadInsideAndReweighsTheTemplates)
{
    FakeTrafficSource source;
    source.ids = {100, 101};
    gAiConfig.nb_zones = 3;
    WeightZone(gAiConfig.zones[0], {{100, 1.0f}});
    WeightZone(gAiConfig.zones[1], {{101, 1.0f}});
    Pool().templates.zone = &gAiConfig.zones[0];
    Pool().templates.Init();
    EXPECT_EQ(Pool().templates.templates[0].weight, 1.0f);
    const float lengths[AiSimBubble::kZones] = {10.0f, 30.0f, 30.0f, -50.0f, 0.0f, 0.0f};
    std::copy(lengths, lengths + AiSimBubble::kZones, Bubble().zoneLength);
    Bubble().UpdateZone(Pool());
    EXPECT_EQ(Bubble().zoneIndex, 1);
    EXPECT_EQ(Pool().templates.templates[0].weight, 0.0f);
    EXPECT_EQ(Pool().templates.templates[1].weight, 1.0f);
    // A zone the configuration does not have is zone 0.
    Bubble().zoneLength[4] = 90.0f;
    Bubble().UpdateZone(Pool());
    EXPECT_EQ(Bubble().zoneIndex, 0);
    EXPECT_EQ(Pool().templates.templates[0].weight, 1.0f);
}

TEST_F(AiSimBubbleTest, OnlyACarScoringBelowOneAndAHalfIsRemovedToMakeRoom)
{
    AiVehicle* a = cars_.Add(Pool(), AiVehicle::kKindTraffic);
    AiVehicle* b = cars_.Add(Pool(), AiVehicle::kKindTraffic);
    a->SetController(AiVehicle::kControllerRoute);
    b->SetController(AiVehicle::kControllerRoute);
    a->visibility = 1.5f;
    b->visibility = 2.0f;
    Bubble().lastSwapTime = 0.0f;
    Bubble().RemoveLeastVisibleTraffic(Pool(), 5.0f, "least visible traffic, need visible");
    EXPECT_EQ(Pool().QueuedRemovalCount(), 0);
    EXPECT_FLOAT_EQ(Bubble().lastSwapTime, 0.0f);
    a->visibility = 1.49f;
    Bubble().RemoveLeastVisibleTraffic(Pool(), 5.0f, "least visible traffic, need visible");
    ASSERT_EQ(Pool().QueuedRemovalCount(), 1);
    EXPECT_EQ(Pool().QueuedRemoval(0), a);
    EXPECT_FLOAT_EQ(Bubble().lastSwapTime, 5.0f);
}

TEST_F(AiSimBubbleTest, TheTrafficTickIsDrawnAgainAfterEveryTickWithinTheSpawnDelays)
{
    FakeTrafficSource source;
    source.ids = {100};
    Pool().templates.Init();
    Pool().templates.loaded.push_back(&Pool().templates.templates[0]);
    Bubble().spawnDelayMin = 0.5f;
    Bubble().spawnDelayMax = 1.5f;
    std::set<float> intervals;
    float now = 10.0f;
    Bubble().lastTick = -1.0f;
    Bubble().UpdateTraffic(Pool(), now);
    EXPECT_FLOAT_EQ(Bubble().lastTick, now);
    for (int32_t i = 0; i < 30; ++i) {
        const float interval = Bubble().tickInterval;
        Bubble().UpdateTraffic(Pool(), now + interval * 0.5f);
        EXPECT_FLOAT_EQ(Bubble().lastTick, now); // not yet
        now += interval + 0.001f;
        Bubble().UpdateTraffic(Pool(), now);
        EXPECT_FLOAT_EQ(Bubble().lastTick, now);
        EXPECT_GE(Bubble().tickInterval, 0.5f);
        EXPECT_LE(Bubble().tickInterval, 1.5f);
        intervals.insert(Bubble().tickInterval);
    }
    EXPECT_GT(intervals.size(), 20u);
    Pool().templates.loaded.clear();
}

// Around a player on road 1 (x = 250, driving +x, junctions at x = 100 and 400): behind it
// the search's way back, ahead its way on; the points are taken from the last.
TEST_F(AiSimBubbleTest, APointAroundThePlayerLiesTheAskedWayAndDrivesTheWayTheSearchFound)
{
    Bind(TwoLaneNetwork(300.0f));
    Bubble().radius = 100.0f;
    const auto at = [&](uint32_t road, float fraction, bool forward) {
        AiRoadPos p;
        AiGetRoadPath(Road(road))->PosFromFraction(fraction, &p);
        return p.TurnedTo(forward);
    };
    Bubble().playerRoadPos = at(1, 0.5f, true);
    AiRoadPos out;
    EXPECT_FALSE(Bubble().PickPointAroundPlayer(Pool(), out, true, true)) << "no points";
    for (const AiRoadPos& p : {at(1, 1.0f / 6.0f, true), at(1, 5.0f / 6.0f, false), at(2, 0.2f, true)}) {
        AiInsertionPoint point;
        point.position = p;
        Bubble().insertionPoints.push_back(point);
    }
    const AiRoadPath* path = AiGetRoadPath(Road(1));
    // Behind: the point at x = 150, driving the player's way (road 1 has both junctions); the
    // search went back to x = 100, so the point on road 2 is not on its way.
    ASSERT_TRUE(Bubble().PickPointAroundPlayer(Pool(), out, true, false));
    EXPECT_EQ(out.road, Road(1));
    EXPECT_NEAR(path->FractionFromPos(out), 1.0f / 6.0f, 1e-3f);
    EXPECT_TRUE(out.forward);
    // Ahead: the search went on to x = 400, the start of road 2, whose point is turned to
    // drive back towards it, towards the player.
    ASSERT_TRUE(Bubble().PickPointAroundPlayer(Pool(), out, false, true));
    EXPECT_EQ(out.road, Road(2));
    EXPECT_FALSE(out.forward);
    Bubble().insertionPoints.pop_back();
    // Without road 2's point, the one ahead on the player's road, its way drawn at random.
    ASSERT_TRUE(Bubble().PickPointAroundPlayer(Pool(), out, false, true));
    EXPECT_EQ(out.road, Road(1));
    EXPECT_NEAR(path->FractionFromPos(out), 5.0f / 6.0f, 1e-3f);
    // A player with no road: none.
    Bubble().playerRoadPos = AiRoadPos::Empty();
    EXPECT_FALSE(Bubble().PickPointAroundPlayer(Pool(), out, true, true));
}

} // namespace

namespace {

// The streamed pieces of the bound roads, as the physics world lists them.
std::vector<RoadCurveRecord> gAiBubbleTestPieces;
void AiBubbleTestPieces(std::vector<RoadCurveRecord>& out) { out = gAiBubbleTestPieces; }
Camera* AiBubbleTestNoCamera() { return nullptr; }

class AiSimBubbleTrafficTest : public AiSimBubbleTest {
protected:
    AiSimBubbleTrafficTest()
    {
        Bind(TwoLaneNetwork(300.0f));
        gAiBubbleTestPieces.clear();
        for (uint32_t id : {1u, 2u}) {
            const AiRoadSegment* segment = Road(id)->Segment(0);
            for (int32_t p = 0; p < segment->PieceCount(); ++p) {
                RoadCurveRecord r;
                segment->ControlPoints(p, r.p);
                r.flag = 1;
                r.road = uint16_t(id);
                r.firstSection = 0;
                r.secondSection = uint8_t(p);
                gAiBubbleTestPieces.push_back(r);
            }
        }
        gAiSimBubbleTestSeam.roadPieces = &AiBubbleTestPieces;
        gAiSimBubbleTestSeam.activeCamera = &AiBubbleTestNoCamera;
        source_.ids = {100, AiTrafficTemplates::kPoliceCarId};
        WeightZone(gAiConfig.zones[0], {{100, 1.0f}});
        gAiConfig.TrafficMaxCount = 3;
        Bubble().Install(0.0f);
        // No camera sees the cars here: none is wanted in view (else the bubble would keep
        // swapping unseen cars for new ones).
        Bubble().spawnProbability = 0.0f;
        Pool().templates.zone = Bubble().zone;
        Pool().templates.Init();
        source_.loadAtOnce = true;
        player_ = testsupport::AiPoolCars::ClaimLocalPlayerCar(*carStates_);
        player_->motion.worldTransform.row[3] = Vec4{250.0f, 0.0f, 100.0f, 1.0f};
    }
    ~AiSimBubbleTrafficTest() override
    {
        // The cars go before the source that made them.
        Pool().RemoveAll(false);
        gAiSimBubbleTestSeam = AiSimBubbleTestSeam{};
    }
    // The player's car halfway along road 1, driving +x (x = 250), with no traffic wanted.
    void OnRoad1WithoutTraffic()
    {
        gAiConfig.zones[0].nb_traffic_per_lane_kilometer = 0.0f;
        player_->location.flags = uint8_t(kGameLocationRoad | GameRoadLocation::kForwardBit);
        player_->location.id = int32_t(Road(1)->id);
        player_->location.extent[0] = player_->location.extent[1] = 0.5f;
    }
    // ... and wanted by the police, who are on.
    void WantedOnRoad1()
    {
        OnRoad1WithoutTraffic();
        Pool().copsEnabled = true;
        Pool().copDensity = 1.0f;
        ai_->copManager.enabled = true;
        ai_->copManager.wantedCar = player_;
    }
    // The frames of the AI service: the pool, then the bubble.
    void Run(float seconds)
    {
        for (; seconds > 0.0f; seconds -= 0.05f) {
            now_ += 0.05f;
            ai_->gameTime = now_;
            Pool().Update(0.05f, now_);
            Bubble().Update(Pool(), 0.05f, now_);
        }
    }

    FakeTrafficSource source_;
    std::unique_ptr<GSCarState> carStates_ = std::make_unique<GSCarState>();
    CarState* player_ = nullptr;
    float now_ = 0.0f;
};

TEST_F(AiSimBubbleTrafficTest, TheBubbleFillsItsWantedTrafficAtItsInsertionPointsWithCarsShownOnTheRoads)
{
    Run(10.0f);
    EXPECT_EQ(Bubble().wantedTraffic, 3);
    ASSERT_FALSE(Bubble().insertionPoints.empty());
    EXPECT_EQ(Bubble().trafficCount, 3);
    int32_t traffic = 0;
    for (int32_t i = 0; i < Pool().VehicleCount(); ++i) {
        AiVehicle* v = Pool().VehicleAt(i);
        if (v->kind != AiVehicle::kKindTraffic)
            continue;
        ++traffic;
        ASSERT_NE(v->Car(), nullptr);
        EXPECT_NE(v->Car()->display->displayFlags & VehicleBase::kDisplayShown, 0);
        EXPECT_NE(v->startPosition.road, nullptr);
        // Spawned where the circle of 100 m (the car is at rest) crosses road 1.
        const Vec4 at = v->Car()->GetPosition();
        const float d = std::sqrt((at.x - 250.0f) * (at.x - 250.0f) + (at.z - 100.0f) * (at.z - 100.0f));
        EXPECT_NEAR(d, 100.0f, 10.0f);
    }
    EXPECT_EQ(traffic, 3);
    // No more than wanted, and none replaced.
    Run(5.0f);
    EXPECT_EQ(Bubble().trafficCount, 3);
    EXPECT_TRUE(source_.released.empty());
    EXPECT_EQ(Pool().templates.FindLoaded(100)->spawnedTotal, 3);
}

} // namespace

namespace {

// A wanted player draws police cars in from the circle around it: a patrol car while fewer
// drive than its wanted level asks for, and none once they do; no traffic is wanted here.
TEST_F(AiSimBubbleTrafficTest, AWantedPlayerDrawsPatrolCarsInFromTheCircleUpToItsWantedLevel)
{
    WantedOnRoad1();
    player_->infringement.wantedLevel = 2;
    player_->infringement.chased = true;
    Run(10.0f);
    int32_t police = 0;
    for (int32_t i = 0; i < Pool().VehicleCount(); ++i) {
        AiVehicle* v = Pool().VehicleAt(i);
        ASSERT_EQ(v->kind, AiVehicle::kKindCop) << "no traffic but the police";
        ++police;
        ASSERT_NE(v->Car(), nullptr);
        const Vec4 at = v->Car()->GetPosition();
        EXPECT_NEAR(std::sqrt((at.x - 250.0f) * (at.x - 250.0f) + (at.z - 100.0f) * (at.z - 100.0f)), 100.0f, 10.0f);
    }
    EXPECT_EQ(police, 2);
    ai_->copManager.enabled = false;
}

// An authorised road block stands ahead of the wanted player, where the circle meets the road
// the search went on to, and the police manager keeps its place for the block's next cars.
TEST_F(AiSimBubbleTrafficTest, AnAuthorisedRoadBlockStandsAheadOfTheWantedPlayer)
{
    WantedOnRoad1();
    ai_->copManager.roadBlockAuthorised = true;
    Run(10.0f);
    ASSERT_NE(ai_->copManager.roadBlockPosition.road, nullptr);
    int32_t blocks = 0;
    for (int32_t i = 0; i < Pool().VehicleCount(); ++i) {
        AiVehicle* v = Pool().VehicleAt(i);
        ASSERT_EQ(v->kind, AiVehicle::kKindRoadBlock);
        ++blocks;
        ASSERT_NE(v->Car(), nullptr);
        EXPECT_GT(v->Car()->GetPosition().x, 300.0f) << "ahead of the player";
    }
    EXPECT_GE(blocks, 1);
    EXPECT_LE(blocks, gAiConfig.PoliceDamMaxCount);
    ai_->copManager.enabled = ai_->copManager.roadBlockAuthorised = false;
    ai_->copManager.roadBlockPosition = AiRoadPos::Empty();
}

// The first bot comes in behind the player, where the circle meets its road, once the bot
// manager may spawn one; a district bot drives it.
TEST_F(AiSimBubbleTrafficTest, TheFirstBotComesInBehindThePlayer)
{
    OnRoad1WithoutTraffic();
    std::vector<DbBotRow> rows(1);
    AiRoadPos onRoad1;
    AiGetRoadPath(Road(1))->PosFromFraction(0.5f, &onRoad1);
    rows[0].homeDistrict = AiDistrictOfRoadPos(onRoad1);
    rows[0].carId = 4321;
    rows[0].spawnWeight = 1.0f;
    ai_->botManager.table = AiBotTable(&rows);
    source_.everyCarInDatabase = true;
    Run(0.05f);
    EXPECT_TRUE(Pool().spawnRequest.Idle()) << "the bot manager is off";
    ai_->botManager.enabled = true;
    Run(0.05f);
    ASSERT_EQ(Pool().spawnRequest.kind, AiSpawnRequest::kKindBot);
    const AiRoadPos& at = Pool().spawnRequest.roadPosition;
    ASSERT_EQ(at.road, Road(1));
    EXPECT_NEAR(AiGetRoadPath(Road(1))->FractionFromPos(at), 1.0f / 6.0f, 0.02f) << "100 m behind the player";
    source_.FinishLoads();
    Pool().spawnRequest.Cancel();
    ai_->botManager.enabled = false;
    ai_->botManager.table = AiBotTable();
}

TEST_F(AiSimBubbleTrafficTest, AHeldBubbleKeepsItsCentreAndFollowsThePlayerAgainOnceLetGo)
{
    OnRoad1WithoutTraffic();
    Run(0.1f);
    EXPECT_FLOAT_EQ(Bubble().centre.x, 250.0f);
    Bubble().hold = true;
    player_->motion.worldTransform.row[3] = Vec4{120.0f, 0.0f, 100.0f, 1.0f};
    Run(0.1f);
    EXPECT_FLOAT_EQ(Bubble().centre.x, 250.0f) << "held where it stood";
    Bubble().hold = false;
    Run(0.1f);
    EXPECT_FLOAT_EQ(Bubble().centre.x, 120.0f);
}

// The ray test's cast: what the fake world holds between the camera and a point.
std::vector<Vec4> gAiBubbleTestWall;
int32_t AiBubbleTestCast(const Vec4&, const Vec4& end, std::vector<RayHit>& hits)
{
    hits.clear();
    for (const Vec4& wall : gAiBubbleTestWall) {
        RayHit hit;
        hit.position = wall;
        hits.push_back(hit);
    }
    // The car's own body is always hit on the way to a corner inside it.
    RayHit own;
    own.position = end;
    hits.push_back(own);
    return int32_t(hits.size());
}

TEST_F(AiSimBubbleTrafficTest, WithTheRayTestACarBehindAWallIsNotRayVisibleAndTheShareIsSampled)
{
    Camera camera;
    camera.SetFieldOfView(1.2f);
    camera.SetAspectRatio(1.0f);
    camera.LookAt(Vec4{0.0f, 1.5f, -20.0f, 1.0f}, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, Vec4{0.0f, 1.0f, 0.0f, 1.0f});
    Bubble().camera = &camera;
    gAiSimBubbleTestSeam.rayCast = &AiBubbleTestCast;
    AiVehicle* car = cars_.Add(Pool(), AiVehicle::kKindOpponent);
    car->Car()->motion.worldTransform.row[3] = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
    Bubble().UpdateVisibility(Pool(), 1.0f);
    EXPECT_TRUE(car->rayVisible) << "without the ray test every car counts as seen";
    Bubble().rayVisibility = true;
    gAiBubbleTestWall = {Vec4{0.0f, 1.0f, -10.0f, 1.0f}};
    Bubble().UpdateVisibility(Pool(), 2.0f);
    EXPECT_FALSE(car->rayVisible) << "a wall halfway";
    gAiBubbleTestWall.clear();
    Bubble().UpdateVisibility(Pool(), 3.0f);
    EXPECT_TRUE(car->rayVisible) << "only its own body on the way";
    EXPECT_GE(Bubble().rayVisibilityStats.count, 1);
    Bubble().camera = nullptr;
}

} // namespace
