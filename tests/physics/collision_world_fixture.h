#pragma once
// An installed physics service without a thread for the collision tests, its log read back,
// and the blobs they register: packfiles and physics containers of boxes.

#include "physics/gs_physics.h"
#include "physics/physics_tuning.h"
#include "support/collision_log_fixture.h"
#include "support/havok_writer.h"

namespace testsupport {

class CollisionWorldTest : public CollisionLogTest {
protected:
    void SetUp() override
    {
        CollisionLogTest::SetUp();
        physicsThreadMode = 0;
        physicsRate = 100;
        service = std::make_unique<GSPhysics>();
        ASSERT_TRUE(service->Init(nullptr));
        seen = Log().size();
    }
    void TearDown() override
    {
        service->Release();
        service.reset();
        ResetPhysicsTuning();
        CollisionLogTest::TearDown();
    }
    PhysicsSystem& System() { return *service->GetPhysicsSystem(); }
    void Steps(int n)
    {
        for (int i = 0; i < n; ++i)
            service->Step(0.01f, 0.0f);
    }
    // A static box on layer 0, as authored sector collision would be.
    BodyID StaticBox(const Vec4& centre, const Vec4& half)
    {
        BodyCreationSettings s;
        s.shape = Shape::CreateBox(half);
        s.position = centre;
        s.motionType = EMotionType::Static;
        s.objectLayer = Layers::kStatic;
        return System().CreateAndAddBody(s, EActivation::DontActivate);
    }
    // The bodies of the world other than the probe sphere.
    uint32_t WorldBodies() { return System().GetNumBodies() - 1; }

    std::unique_ptr<GSPhysics> service;
};

} // namespace testsupport
