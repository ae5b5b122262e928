// The point transfer of the player's car between the two transfer places.
#include "collision_world_fixture.h"
#include "database/car_physics_row.h"
#include "game/scenaric/gs_scenaric.h"
#include "physics/fade_requests.h"

namespace {

// The answer of the area hook: a test sets it to true to play the moment when the destination has
// been loaded.
bool gTransferTestLoaded = false;

// Puts a car near point A and makes it the player's. The row and the scenario object are members,
// so they live as long as the car and the global pointer that refer to them.
class PointTransferTest : public testsupport::CollisionWorldTest {
protected:
    void SetUp() override
    {
        CollisionWorldTest::SetUp();
        ClearFadeRequests();
        gPointTransfer = PointTransfer{};
        row.vehicleKind = "CAR";
        Matrix44 world;
        world.row[3] = Vec4{1, 1, 0, 1}; // 1 unit from point A, relative to the origin
        // Adding two points also adds their w, so one of the two is taken off again. The car ends
        // up about 1.4 units from A.
        world.row[3] = world.row[3] + gPointTransfer.a - Vec4{0, 0, 0, 1};
        car = service->CreateVehicle(nullptr, world, &row, nullptr, nullptr, 0, 0);
        ASSERT_NE(car, nullptr);
        scenaric.playerVehicle = car;
        gpScenaric = &scenaric;
        // Reads the global on each call, so it gives null once TearDown() has cleared the pointer.
        gPhysicsScenarioHooks.playerVehicle = [] { return gpScenaric ? gpScenaric->playerVehicle : nullptr; };
        gPhysicsWorldHooks.isAreaLoaded = [](const Vec4&, bool, bool) { return gTransferTestLoaded; };
    }
    void TearDown() override
    {
        // The globals go before the base class takes the world down, so nothing can reach the
        // scenario object through them afterwards.
        gpScenaric = nullptr;
        gPhysicsScenarioHooks.playerVehicle = nullptr;
        gPhysicsWorldHooks.isAreaLoaded = nullptr;
        gTransferTestLoaded = false;
        ClearFadeRequests();
        gPointTransfer = PointTransfer{};
        CollisionWorldTest::TearDown();
    }
    float DistanceTo(const Vec4& p)
    {
        const Vec4 q = car->GetWorldMatrix().row[3];
        return std::sqrt((q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y) + (q.z - p.z) * (q.z - p.z));
    }

    CarPhysicsRow row;
    GSScenaric scenaric;
    PhysicsVehicle* car = nullptr;
};

// The limit itself does not count: 50 / 3.6 = 13.9 units a second leaves the transfer idle, while
// 51 in the next test starts it.
TEST_F(PointTransferTest, FiftyKilometresAnHourIsNotEnough)
{
    car->linearVelocity = Vec4{50.0f / 3.6f, 0, 0, 0};
    service->UpdatePointTransfer();
    EXPECT_EQ(gPointTransfer.state, 0);
    EXPECT_EQ(PeekFadeRequest(), FadeRequest::kNone);
}

// The states run 0, 1, 2, 3, 0. State 1 waits for the fade-out to be taken and state 2 for the
// area at B to be loaded; an update that finds its condition unmet changes nothing.
TEST_F(PointTransferTest, AFastCarIsCarriedToBThroughAFadeOutAndAFadeIn)
{
    ASSERT_LT(DistanceTo(gPointTransfer.a), 5.0f);
    car->linearVelocity = Vec4{51.0f / 3.6f, 0, 0, 0};
    service->UpdatePointTransfer();
    EXPECT_EQ(gPointTransfer.state, 1);
    EXPECT_EQ(gPointTransfer.idle, 0);
    EXPECT_EQ(car->holdRequest, 1);
    EXPECT_EQ(PeekFadeRequest(), FadeRequest::kFadeOut);
    service->UpdatePointTransfer(); // the fade-out is still pending
    EXPECT_EQ(gPointTransfer.state, 1);
    // Takes the fade-out off and returns what is left, which is why kNone is expected here
    // although the fade-out was pending.
    EXPECT_EQ(PopFadeRequest(), FadeRequest::kNone);
    service->UpdatePointTransfer();
    EXPECT_EQ(gPointTransfer.state, 2);
    EXPECT_LT(DistanceTo(gPointTransfer.b), 0.01f);
    service->UpdatePointTransfer(); // the destination is not loaded yet
    EXPECT_EQ(gPointTransfer.state, 2);
    gTransferTestLoaded = true;
    service->UpdatePointTransfer();
    EXPECT_EQ(gPointTransfer.state, 3);
    EXPECT_EQ(PeekFadeRequest(), FadeRequest::kFadeIn);
    // The fade-in is still pending: unlike the fade-out, it is not waited for.
    service->UpdatePointTransfer();
    EXPECT_EQ(gPointTransfer.state, 0);
    EXPECT_EQ(gPointTransfer.idle, 1);
    EXPECT_EQ(car->holdRequest, 2);
    EXPECT_LT(DistanceTo(gPointTransfer.b), 0.01f);
}

} // namespace
