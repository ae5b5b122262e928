// The opponent navigation on the writer's turn network: the re-placement beside the span,
// the span reached within 1.1 m, the run-out after the last span and the wrong-way rule.
#include "road_network_fixture.h"

#include "ai/ai_config.h"
#include "ai/ai_road_path.h"
#include "ai/ai_vehicle.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "support/fake_ai_vehicle.h"

#include <vector>

namespace {

// A controller holding a fixed list of spans.
class ListedSpans : public AiVehController {
public:
    int32_t GetSpanCount() override { return int32_t(spans.size()); }
    void GetSpan(int32_t i, AiRoadPos& from, AiRoadPos& to) override
    {
        from = spans[size_t(i)].first;
        to = spans[size_t(i)].second;
    }
    bool GetCurrentSpan(AiRoadPos& from, AiRoadPos& to) override
    {
        if (spans.empty())
            return false;
        GetSpan(0, from, to);
        return true;
    }
    void PopSpan() override
    {
        if (!spans.empty())
            spans.erase(spans.begin());
    }
    std::vector<std::pair<AiRoadPos, AiRoadPos>> spans;
};

class NavOpponentRoadTest : public RoadNetworkTest {
protected:
    NavOpponentRoadTest()
    {
        Bind(testsupport::TurnNetwork());
        car_.physicsVehicle = &physics_;
        vehicle_.Setup(AiVehicle::kKindOpponent, &car_, At(1, 0.3f), 0, AiVehicle::kBehaviourOpponent,
                       AiVehicle::kControllerNone, AiVehicle::kNavigationOpponent, AiVehicle::kLocomotionOpponent, false);
        vehicle_.controller = &spans_;
    }
    ~NavOpponentRoadTest() override
    {
        vehicle_.controller = nullptr;
        vehicle_.Detach();
        gAiConfig = AiConfig{};
    }

    AiRoadPos At(uint32_t road, float fraction, bool forward = true)
    {
        AiRoadPos p;
        AiGetRoadPath(Road(road))->PosFromFraction(fraction, &p);
        return p.TurnedTo(forward);
    }
    // The car's location record on road 1 at the fraction, travelling forward.
    void LocateOnRoad1(float fraction)
    {
        car_.location.flags = uint8_t(kGameLocationRoad | GameRoadLocation::kForwardBit);
        car_.location.id = int32_t(Road(1)->id);
        car_.location.extent[0] = car_.location.extent[1] = fraction;
        car_.location.extent[2] = car_.location.extent[3] = 0.0f;
    }
    AiVehNavOpponent& Nav() { return vehicle_.navOpponent; }

    PhysicsVehicle physics_;
    CarState car_;
    testsupport::FakeAiVehicle vehicle_;
    ListedSpans spans_;
};

TEST_F(NavOpponentRoadTest, AStuckCarIsPutBesideItsSpanAsAGhost)
{
    // Road 1 runs along +x at z = 100 with a half width of 4 m: c = (1 + 1) / 4.
    spans_.spans.push_back({At(1, 0.1f), At(1, 0.9f)});
    for (const float side : {1.5f, -1.5f}) {
        physics_.collisionModePending = false;
        vehicle_.replacementFade = false;
        Nav().tracking.position = Nav().lastProgressPos = AiPoint(180.0f, 0.0f, 100.0f + side);
        Nav().lastProgressTime = 0.0f;
        Nav().lastRecoveryTime = -100.0f;
        Nav().now = 8.0f;
        ASSERT_TRUE(Nav().StuckCheck()) << side;
        EXPECT_NEAR(vehicle_.matrix.Position().x, 180.0f, 0.1f);
        EXPECT_NEAR(std::fabs(vehicle_.matrix.Position().z - 100.0f), 2.0f, 0.05f);
        EXPECT_GT((vehicle_.matrix.Position().z - 100.0f) * side, 0.0f) << "stays on its side";
        EXPECT_NEAR(vehicle_.matrix.Forward().x, 1.0f, 1e-3f);
        EXPECT_TRUE(physics_.collisionModePending);
        EXPECT_EQ(physics_.collisionModeRequest, 2);
        EXPECT_EQ(physics_.collisionModeDuration, 1.0f);
        EXPECT_TRUE(vehicle_.replacementFade);
        EXPECT_EQ(Nav().lastRecoveryTime, 8.0f);
    }
    // A car in ghost-free collision mode 5 is placed without the ghosting.
    physics_.collisionMode = 5;
    physics_.collisionModePending = false;
    Nav().lastRecoveryTime = -100.0f;
    Nav().lastProgressTime = 0.0f;
    ASSERT_TRUE(Nav().StuckCheck());
    EXPECT_FALSE(physics_.collisionModePending);
}

TEST_F(NavOpponentRoadTest, TheFirstSpanCountsReachedWithinOneMetreTenOfItsEnd)
{
    const float metre = 1.0f / AiGetRoadPath(Road(1))->totalLength;
    struct Case {
        float offset;
        size_t spansLeft;
    } const cases[] = {{-1.2f, 2}, {-1.0f, 1}, {1.0f, 1}, {1.2f, 2}};
    for (const Case& c : cases) {
        spans_.spans = {{At(1, 0.1f), At(1, 0.5f)}, {At(2, 0.0f), At(2, 1.0f)}};
        LocateOnRoad1(0.5f + c.offset * metre);
        Nav().Reset(true);
        Nav().Start(AiVehNavOpponent::kRace);
        Nav().Update(0.0f, 1.0f);
        EXPECT_EQ(spans_.spans.size(), c.spansLeft) << c.offset;
    }
}

TEST_F(NavOpponentRoadTest, AfterTheLastSpanThePathRunsStraightOn)
{
    NavPathOpponent& nav = Nav().navPath;
    nav.AddRoadPoint(At(1, 0.5f), 0.0f, 100.0f, true);
    nav.AddRoadPoint(At(1, 0.52f), 0.0f, 100.0f, true);
    ASSERT_EQ(nav.count, 2);
    const AiVec4 p = nav.At(0).position, l = nav.At(1).position;
    const int32_t optBefore = Nav().optPath.count;
    Nav().ExtendStraight();
    ASSERT_EQ(nav.count, 4);
    EXPECT_NEAR(nav.At(2).position.x, l.x + 300.0f * (l.x - p.x), 1e-2f);
    EXPECT_NEAR(nav.At(3).position.x, l.x + 310.0f * (l.x - p.x), 1e-2f);
    EXPECT_EQ(nav.At(3).kind, kNavPointFree);
    EXPECT_EQ(Nav().optPath.count, optBefore + 2);
    EXPECT_EQ(Nav().optPath.NewestPoint().kind, kAiOptPointEnd);
    EXPECT_EQ(Nav().lastPathPointId, nav.LastPoint().id);
}

TEST_F(NavOpponentRoadTest, AWrongWayCarAtWalkingSpeedTurnsOnlyWithEightMetresOfRoom)
{
    spans_.spans.push_back({At(1, 0.9f, false), At(1, 0.1f, false)});
    struct Case {
        float length;
        bool turns;
    } const cases[] = {{0.0f, true}, {1.0f, false}};
    for (const Case& c : cases) {
        vehicle_.length = c.length;
        LocateOnRoad1(0.5f);
        Nav().Reset(true);
        Nav().Start(AiVehNavOpponent::kPoliceRoute);
        Nav().tracking.carRoadPos = At(1, 0.5f);
        Nav().tracking.speed = 3.0f;
        EXPECT_EQ(Nav().TurnRoom(At(1, 0.5f)) >= 8.0f, c.turns);
        Nav().WrongWayRule();
        EXPECT_EQ(Nav().pending && Nav().nextState == AiVehNavOpponent::kUTurn, c.turns) << c.length;
    }
}

} // namespace
