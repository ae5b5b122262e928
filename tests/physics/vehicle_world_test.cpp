// A database-box car in a stepped world: it settles level on the showcase floor, and driven
// through a road phantom it reaches a registered listener as one enter and one leave.
#include "collision_world_fixture.h"
#include "database/car_physics_row.h"
#include "physics/physics_lock.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

class VehicleWorldListener : public RoadPhantomCallback {
public:
    void OnEnterRoad(const RoadPhantomEvent& e) override { log.push_back("enter " + std::to_string(e.road)); }
    void OnLeaveRoad(const RoadPhantomEvent& e) override { log.push_back("leave " + std::to_string(e.road)); }
    std::vector<std::string> log;
};

class VehicleWorldTest : public testsupport::CollisionWorldTest {
protected:
    PhysicsVehicle* DropCar(float x, float y)
    {
        row.vehicleKind = "CAR";
        Matrix44 world;
        world.row[3] = Vec4{x, y, 0, 1};
        return service->CreateVehicle(nullptr, world, &row, nullptr, nullptr, 0, 0);
    }
    // Steps as the car state service would: the phantoms' events go out once per update.
    void Frames(int n, PhysicsVehicle* push = nullptr, const Vec4& velocity = {})
    {
        for (int i = 0; i < n; ++i) {
            if (push)
                System().SetLinearVelocity(push->chassis, velocity);
            service->Update(0.0f, 0.01f); // one step at 100 per second
            PhysicsLock lock;
            service->GetRoadPhantoms().DispatchEvents();
            service->GetRoadPhantoms().ClearEvents();
        }
    }
    CarPhysicsRow row;
};

TEST_F(VehicleWorldTest, ADatabaseBoxCarComesToRestLevelOnTheShowcaseFloor)
{
    service->CreateShowcaseFloor(0.0f);
    PhysicsVehicle* car = DropCar(0, 1.5f);
    ASSERT_NE(car, nullptr);
    Frames(300);
    const Matrix44 m = car->GetWorldMatrix();
    EXPECT_GT(m.row[1].y, 0.999f); // its up axis stays up
    const Vec4 v = System().GetLinearVelocity(car->chassis), w = System().GetAngularVelocity(car->chassis);
    EXPECT_LT(std::sqrt(Dot3(v, v)), 0.05f);
    EXPECT_LT(std::sqrt(Dot3(w, w)), 0.05f);
    // The floor box's lowest point rests on the floor: the frame is b above it.
    EXPECT_NEAR(m.row[3].y, 0.535f, 0.05f);
}

TEST_F(VehicleWorldTest, DrivenThroughARoadPhantomItIsOneEnterAndOneLeave)
{
    service->CreateShowcaseFloor(0.0f);
    VehicleWorldListener listener;
    ASSERT_TRUE(service->GetRoadPhantoms().AddListener(&listener));
    service->GetRoadPhantoms().AddPhantom(&System(), this, Vec4{8, -1, -5, 0}, Vec4{10, 4, 5, 0}, 21, 0, 0);
    PhysicsVehicle* car = DropCar(0, 0.6f);
    ASSERT_NE(car, nullptr);
    int carState = 0;
    service->SetVehicleOwner(car, &carState);
    Frames(50);
    EXPECT_TRUE(listener.log.empty());
    Frames(200, car, Vec4{10, 0, 0, 0}); // 20 m along +x: in and out of the phantom
    EXPECT_GT(System().GetPosition(car->chassis).x, 15.0f);
    EXPECT_EQ(listener.log, (std::vector<std::string>{"enter 21", "leave 21"}));
    service->GetRoadPhantoms().RemoveListener(&listener);
}

} // namespace
