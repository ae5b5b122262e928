// The vehicle driven on the physics world: wheels and suspension on a ground built in the
// test, the pedal and steering processing, the chronopack, the interface and the bike.
#include "collision_world_fixture.h"
#include "database/car_physics_row.h"
#include "game/mission/replay_playback_state.h"
#include "physics/physics_layers.h"
#include "physics/physics_lock.h"
#include "support/log_capture.h"

#include <cmath>
#include <string>

namespace {

class VehicleStepTest : public testsupport::CollisionWorldTest {
protected:
    void SetUp() override
    {
        CollisionWorldTest::SetUp();
        row.vehicleKind = "CAR";
        row.steeringRatio = 50;
        row.length = 4000; // axles 1.3 m either side of the centre
        row.wheelbase = 2600;
    }
    void TearDown() override
    {
        gReplayPlaybackState = ReplayPlaybackState{};
        CollisionWorldTest::TearDown();
    }
    // A flat static square of two triangles at height y, the surface tag in its user data
    // (a mesh: the wheel rays meet it exactly).
    BodyID Ground(float y = 0.0f, uint64_t tag = 0, float x0 = -2000.0f, float z0 = -2000.0f, float x1 = 2000.0f,
                  float z1 = 2000.0f)
    {
        const std::vector<Vec4> vertices{{x0, y, z0, 0}, {x0, y, z1, 0}, {x1, y, z0, 0}, {x1, y, z1, 0}};
        const std::vector<MeshTriangle> triangles{{{0, 1, 2}, 0}, {{2, 1, 3}, 0}};
        BodyCreationSettings s;
        s.shape = Shape::CreateMesh(vertices, triangles, {nullptr});
        s.motionType = EMotionType::Static;
        s.objectLayer = Layers::kStatic;
        s.userData = tag;
        s.friction = 1.0f;
        PhysicsLock lock;
        return System().CreateAndAddBody(s, EActivation::DontActivate);
    }
    PhysicsVehicle* Car(float x, float y, float z = 0.0f, CarPhysicsRow* r = nullptr)
    {
        Matrix44 world;
        world.row[3] = Vec4{x, y, z, 1};
        return service->CreateVehicle(nullptr, world, r ? r : &row, nullptr, nullptr, 0, 0);
    }
    void Run(int n)
    {
        for (int i = 0; i < n; ++i)
            service->Update(0.0f, 0.01f); // one step at 100 per second
    }
    static float Speed(PhysicsVehicle* v)
    {
        const Vec4 u = v->physicsSystem->GetLinearVelocity(v->chassis);
        return std::sqrt(Dot3(u, u));
    }

    CarPhysicsRow row;
};

TEST_F(VehicleStepTest, ADroppedCarSettlesOnItsSpringsAtItsStaticLoads)
{
    Ground();
    PhysicsVehicle* car = Car(0, 0.7f); // a few centimetres above its rest height
    ASSERT_NE(car, nullptr);
    Run(300);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(car->model.wheels[i].contact) << i;
        EXPECT_NEAR(car->model.wheels[i].suspensionLoad, car->model.suspension[i].staticLoad,
                    0.01f * car->model.suspension[i].staticLoad)
            << i;
    }
}

} // namespace
