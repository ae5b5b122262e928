// The transform node under scripted physics: bodies by the player car's proximity in 10-unit
// cells, the hysteresis band, removal only far away, undrawable and at rest, the pose lock,
// and the clone numbers.
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_node.h"
#include "game/scenaric/gs_scenaric.h"
#include "physics/physics_object_instance.h"
#include "support/entity_record_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The physics the node sees: a car somewhere (or none), bodies that count their creations,
// and a first body pose.
struct NodeScript {
    static inline bool haveCar = true;
    static inline Vec4 car{};
    static inline int created = 0;
    static inline int removed = 0;
    static inline bool awake = false;
    static inline Matrix44 pose;

    NodeScript()
    {
        haveCar = true, car = {}, created = removed = 0, awake = false, pose = Matrix44{};
        EntityNodePhysics& h = EntityNodePhysicsHooks();
        h.serviceExists = [] { return true; };
        h.hasBodyData = [] { return true; };
        h.playerCarPosition = [](Vec4& p) {
            p = car;
            return haveCar;
        };
        h.createBodies = [](PhysicsObjectInstance&, const PhysicsObjectInstance&, const Matrix44&) {
            ++created;
            return true;
        };
        h.removeBodies = [](PhysicsObjectInstance&) { ++removed; };
        h.anyBodyActive = [](const PhysicsObjectInstance&) { return awake; };
        h.firstBodyPose = [](const PhysicsObjectInstance&, Matrix44& out) {
            out = pose;
            return true;
        };
    }
    ~NodeScript() { ResetEntityNodePhysicsHooks(); }
};

// A live copy of a bank entity with a node at (x, 0, z): the bank entity resolved and
// instantiated, the copy registered and instantiated.
struct NodeProp {
    NodeScript script;
    GSScenaric service;
    std::vector<uint8_t> bytes;
    std::unique_ptr<Entity> bank;
    std::unique_ptr<Entity> entity;
    explicit NodeProp(float x, float z = 0.0f, uint32_t poseLock = 0)
    {
        service.formatVersion = 18;
        testsupport::EntityRecordSpec spec;
        spec.nodeFlag = 0;
        spec.physicsKey = 0xC0FFEE;
        spec.poseLock = poseLock;
        spec.position[0] = x, spec.position[2] = z;
        bytes = testsupport::WriteEntityRecord(spec, 18);
        bank.reset(ReadEntityRecord(bytes.data(), bytes.size()));
        bank->ResolveReferences(nullptr, 0);
        bank->Instantiate();
        entity.reset(bank->Clone());
        entity->Register(nullptr);
        entity->Instantiate();
    }
    EntityNode& Node() { return *entity->entityNode; }
    void Frame(float carX, float carZ = 0.0f)
    {
        NodeScript::car = {carX, 0.0f, carZ, 1.0f};
        entity->Update(nullptr, 0.02f, 0.0);
    }
};

} // namespace

TEST(EntityNode, BodiesNearTheCarByTenUnitCells)
{
    NodeProp prop(0.0f);
    ASSERT_NE(prop.entity->entityNode, nullptr);
    EXPECT_EQ(prop.Node().dataReference, 0xC0FFEEu);
    prop.Frame(20.0f); // two cells away: the band
    EXPECT_EQ(NodeScript::created, 0);
    prop.Frame(19.9f);
    EXPECT_EQ(NodeScript::created, 1);
    EXPECT_TRUE(prop.Node().BodiesLive());
    prop.Frame(5.0f); // already live
    EXPECT_EQ(NodeScript::created, 1);
    // Without any body data nothing is made.
    NodeProp bare(0.0f);
    EntityNodePhysicsHooks().hasBodyData = [] { return false; };
    bare.Frame(1.0f);
    EXPECT_FALSE(bare.Node().BodiesLive());
}

TEST(EntityNode, FarBodiesGoOnlyWhenUndrawableAndAsleep)
{
    NodeProp prop(0.0f);
    prop.Frame(1.0f);
    ASSERT_TRUE(prop.Node().BodiesLive());
    // The bodies carried the entity away from its rest.
    NodeScript::pose.row[3] = {3.0f, 4.0f, 0.0f, 1.0f};
    prop.Frame(950.0f);
    EXPECT_TRUE(prop.Node().BodiesLive()); // drawable
    EXPECT_FLOAT_EQ(prop.entity->world.row[3].x, 3.0f);
    prop.entity->state &= ~Entity::kStateInCell;
    NodeScript::awake = true;
    prop.Frame(950.0f);
    EXPECT_TRUE(prop.Node().BodiesLive()); // awake
    NodeScript::awake = false;
    prop.Frame(950.0f);
    EXPECT_FALSE(prop.Node().BodiesLive());
    EXPECT_EQ(NodeScript::removed, 1);
    EXPECT_FLOAT_EQ(prop.entity->world.row[3].x, 0.0f);
    EXPECT_FLOAT_EQ(prop.entity->world.row[3].y, 0.0f);
    // Without a car only the removal rule applies.
    prop.Frame(1.0f);
    ASSERT_TRUE(prop.Node().BodiesLive());
    NodeScript::haveCar = false;
    prop.Frame(1.0f);
    EXPECT_FALSE(prop.Node().BodiesLive());
}

TEST(EntityNode, TenCellsAwayButWithinAHundredUnitsBodiesStay)
{
    NodeProp prop(9.9f);
    prop.Frame(9.0f);
    ASSERT_TRUE(prop.Node().BodiesLive());
    prop.entity->state &= ~Entity::kStateInCell;
    NodeScript::pose.row[3] = {9.9f, 0.0f, 0.0f, 1.0f};
    prop.Frame(100.0f); // cell 10 against cell 0, 90.1 units from the rest position
    EXPECT_TRUE(prop.Node().BodiesLive());
    prop.Frame(110.5f); // 100.6 units
    EXPECT_FALSE(prop.Node().BodiesLive());
}

TEST(EntityNode, PoseLockNeverFollows)
{
    NodeProp prop(0.0f, 0.0f, 1);
    prop.Frame(1.0f);
    ASSERT_TRUE(prop.Node().BodiesLive());
    NodeScript::pose.row[3] = {8.0f, 8.0f, 8.0f, 1.0f};
    prop.Frame(1.0f);
    EXPECT_FLOAT_EQ(prop.entity->world.row[3].x, 0.0f);
    prop.entity->state &= ~Entity::kStateInCell;
    prop.Frame(5000.0f);
    EXPECT_FALSE(prop.Node().BodiesLive());
}

TEST(EntityNode, CloneNumbersWrapAt1024)
{
    EntityNode parent;
    EntityNode last;
    for (int i = 0; i < 1024; ++i) {
        EntityNode clone;
        clone.CloneFrom(parent);
        clone.Register();
        if (i == 0) {
            EXPECT_EQ(clone.cloneNumber, 1u);
        }
        if (i == 1023) {
            EXPECT_EQ(clone.cloneNumber, 0u);
        }
    }
    EntityNode alone;
    alone.Register();
    EXPECT_EQ(alone.cloneNumber, 1u);
}
