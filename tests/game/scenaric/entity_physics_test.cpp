// A crate actor on the installed physics service: read from its record, copied as the actor
// manager copies it, given its body once the player's car is near, it falls onto a floor and
// the actor follows its body; far away and at rest it loses its body again.
#include "game/scenaric/entity/entity_actor.h"
#include "game/scenaric/entity/entity_node.h"
#include "game/scenaric/gs_scenaric.h"
#include "physics/collision_world_fixture.h"
#include "physics/physics_object_instance.h"
#include "support/entity_record_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr uint64_t kPhysicsCrateKey = 0xC4A7E;
constexpr uint64_t kPhysicsFloorKey = 0xF1005;

// A dynamic box of half size 0.5 and a fixed floor slab of half height 0.5.
std::vector<uint8_t> PhysicsCrateBlob()
{
    testsupport::HavokSceneWriter w;
    testsupport::HavokSceneWriter::BodyDesc crate;
    crate.shape = w.Box({0.5f, 0.5f, 0.5f, 0}, 0.01f);
    crate.region = 0; // the region table's entries by index
    crate.inverseMass = 0.1f;
    w.Body(crate);
    testsupport::HavokSceneWriter::BodyDesc floor;
    floor.shape = w.Box({20.0f, 0.5f, 20.0f, 0}, 0.01f);
    floor.region = 1;
    floor.motionClass = "hkFixedRigidMotion";
    w.Body(floor);
    return testsupport::PhysicsContainerBytes({{kPhysicsCrateKey, 3}, {kPhysicsFloorKey, 3}}, {}, {}, w.Write());
}

class EntityPhysicsTest : public testsupport::CollisionWorldTest {
protected:
    void TearDown() override
    {
        ResetEntityNodePhysicsHooks();
        CollisionWorldTest::TearDown();
    }
    static inline Vec4 car{};
};

} // namespace

TEST_F(EntityPhysicsTest, ACrateByThePlayersCarFallsToTheFloorAndTheActorFollows)
{
    const std::vector<uint8_t> blob = PhysicsCrateBlob();
    PhysicsFactory* cell = nullptr;
    service->QueuePropCollision(blob.data(), uint32_t(blob.size()), &cell);
    Steps(1);
    ASSERT_NE(cell, nullptr);
    PhysicsObjectInstance floor;
    floor.Init();
    floor.SetDesc(kPhysicsFloorKey, 0.0f, 0.0f, true);
    Matrix44 below;
    below.row[3] = {0.0f, -0.5f, 0.0f, 1.0f}; // the floor's top at y = 0
    floor.Create(floor, below);
    ASSERT_EQ(floor.GetBodies().size(), 1u);

    // Only the car's place is given; the bodies are the physics service's.
    car = {3.0f, 0.0f, 0.0f, 1.0f};
    EntityNodePhysicsHooks().playerCarPosition = [](Vec4& p) {
        p = car;
        return true;
    };
    GSScenaric scenaric;
    scenaric.formatVersion = 18;
    testsupport::EntityRecordSpec spec;
    spec.name = "Crate";
    spec.typeCode = testsupport::EntityTypeCode("ACTS");
    spec.nodeFlag = 0;
    spec.physicsKey = kPhysicsCrateKey;
    spec.bodyParameters[0] = spec.bodyParameters[1] = 0.1f;
    spec.position[1] = 3.0f;
    std::vector<uint8_t> record = testsupport::WriteActorRecord(spec, {}, 18);
    std::unique_ptr<Entity> bank(ReadEntityRecord(record.data(), record.size()));
    ASSERT_NE(bank, nullptr);
    bank->ResolveReferences(nullptr, 0);
    bank->Instantiate();
    std::unique_ptr<Entity> crate(bank->Clone());
    crate->Register(nullptr);
    crate->Instantiate();
    ASSERT_NE(crate->entityNode, nullptr);

    crate->Update(nullptr, 0.01f, 0.0);
    ASSERT_TRUE(crate->entityNode->BodiesLive());
    const std::vector<PhysicsObjectInstance::BodyEntry>& bodies = crate->entityNode->liveInstance->GetBodies();
    ASSERT_EQ(bodies.size(), 1u);
    // The car's knock: the body wakes where it is.
    Matrix44 start;
    bool awake = false;
    ASSERT_TRUE(service->GetBodyTransform(bodies[0].body, start, awake));
    service->SetBodyTransform(bodies[0].body, start);
    for (int frame = 0; frame < 300; ++frame) {
        service->Update(0.01f * float(frame), 0.01f); // one physics step of the running clock
        crate->Update(nullptr, 0.01f, 0.01 * frame);
    }
    Matrix44 pose;
    ASSERT_TRUE(service->GetBodyTransform(bodies[0].body, pose, awake));
    EXPECT_NEAR(pose.row[3].y, 0.5f, 0.1f);
    EXPECT_NEAR(crate->world.row[3].y, pose.row[3].y, 1e-3f);
    EXPECT_NEAR(crate->world.row[3].x, 0.0f, 0.1f);
    EXPECT_NE(dynamic_cast<EntityActor*>(crate.get()), nullptr);

    // Far away, undrawable and once the body sleeps: no body, back at rest.
    car = {5000.0f, 0.0f, 0.0f, 1.0f};
    crate->state &= ~Entity::kStateInCell;
    for (int frame = 0; frame < 400 && crate->entityNode->BodiesLive(); ++frame) {
        service->Update(3.0f + 0.01f * float(frame), 0.01f);
        crate->Update(nullptr, 0.01f, 3.0 + 0.01 * frame);
    }
    EXPECT_FALSE(crate->entityNode->BodiesLive());
    EXPECT_FLOAT_EQ(crate->world.row[3].y, 3.0f);
    crate->Deactivate();
    bank->Deactivate();
    floor.DestroyBodies();
}
