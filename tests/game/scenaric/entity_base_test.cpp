// The entity base: its transform from the record, the effect messages of cinematics, its one
// attribute, the sector cell test, registration with the actor manager, copies and their
// destruction.
#include "filesystem/log_lines.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/entity/entity_node.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_managers.h"
#include "support/entity_record_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// An entity over a record written for the version.
struct BaseEntity {
    // Members are destroyed in reverse order, so the entity goes first, then the bytes it was read
    // from, and the service last.
    GSScenaric service;
    std::vector<uint8_t> bytes;
    std::unique_ptr<Entity> entity;
    explicit BaseEntity(const testsupport::EntityRecordSpec& spec, uint32_t version = 18)
    {
        // ReadEntityRecord takes no version argument, so the service must hold the version before
        // the read, and it must be the one the bytes are written for.
        service.formatVersion = version;
        bytes = testsupport::WriteEntityRecord(spec, version);
        entity.reset(ReadEntityRecord(bytes.data(), bytes.size()));
    }
};

} // namespace

TEST(EntityBase, RecordTransformIsAbsolute)
{
    testsupport::EntityRecordSpec spec;
    spec.position[0] = 1, spec.position[1] = 2, spec.position[2] = 3;
    BaseEntity e(spec);
    ASSERT_NE(e.entity, nullptr);
    // Starting from a relative transform makes the IsRelative check below meaningful: Instantiate
    // has to clear that state as well as fill the matrix.
    e.entity->SetTransform(Matrix44{}, false); // relative before
    e.entity->Instantiate();
    const Matrix44& m = e.entity->world;
    // Data() is read row by row, four floats to a row. Rows 0 to 2 must be the identity with a
    // zero w column; row 3, the position, is checked separately.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(m.Data()[4 * r + c], r == c ? 1.0f : 0.0f) << r << c;
    EXPECT_FLOAT_EQ(m.row[3].x, 1.0f);
    EXPECT_FLOAT_EQ(m.row[3].y, 2.0f);
    EXPECT_FLOAT_EQ(m.row[3].z, 3.0f);
    EXPECT_FLOAT_EQ(m.row[3].w, 1.0f);
    EXPECT_FALSE(e.entity->IsRelative());

    // A quarter turn about y (x, y, z, w) = (0, sin 45, 0, cos 45) as stored.
    testsupport::EntityRecordSpec turned;
    // Elements 1 and 3 are y and w. With both at 0.7071, 2 * y * w = 1, which lands as +1 in row
    // 0's z and -1 in row 2's x; the signs fix the direction of the turn.
    turned.rotation[1] = turned.rotation[3] = 0.70710678f;
    BaseEntity t(turned);
    t.entity->Instantiate();
    EXPECT_NEAR(t.entity->world.row[0].z, 1.0f, 1e-6f);
    EXPECT_NEAR(t.entity->world.row[2].x, -1.0f, 1e-6f);
}

TEST(EntityBase, WithoutRecordHeaderInstantiateReportsIt)
{
    // A default entity has no record. Instantiate and Unregister are both called on it, the log
    // must hold two assertion lines, and execution carries on after each.
    Entity bare;
    LogLines log;
    bare.Instantiate();
    bare.Unregister();
    EXPECT_EQ(log.Count("Assertion failure: 'pDesc'"), 2);
}

TEST(EntityBase, EffectMessages)
{
    Entity entity;
    // "ptof" is taken as it stands, while "pton" needs a colon and at least one character after
    // it: "pton:" and "ptonX" are both refused.
    struct Case {
        const char* text;
        bool taken;
    } cases[] = {{"ptof", true}, {"pton:", false}, {"pton", false}, {"pton:FX_FIRE", true}, {"ptonX", false},
                 {"abcd", false}};
    for (const Case& c : cases) {
        CinematicMessage message;
        message.text = c.text;
        EXPECT_EQ(entity.OnCinematicMessage(message), c.taken) << c.text;
    }
    EXPECT_EQ(entity.particleEmitter, nullptr); // no particle service: nothing attached
}

TEST(EntityBase, OneAttributeTheTransform)
{
    Entity entity;
    EXPECT_EQ(entity.FindAttribute(0), 0);
    EXPECT_EQ(entity.FindAttribute(5), -1);
    // The count ignores the index: 1 is out of range for this entity, yet the answer is still 1.
    // The set on the same index just below is refused with 0.
    EXPECT_EQ(entity.AttributeOp(1, kAttributeCount, nullptr), 1);
    uint8_t bytes[64] = {};
    // Get and set take the address of a pointer to the bytes, not the bytes themselves, hence this
    // extra variable.
    void* buffer = bytes;
    EXPECT_EQ(entity.AttributeOp(1, kAttributeSet, &buffer), 0);
    // Sixteen floats of four bytes each, which is why the buffer above has 64 bytes.
    EXPECT_EQ(entity.AttributeOp(0, kAttributeSize, nullptr), 64);
    EXPECT_EQ(entity.AttributeOp(0, kAttributeInterface, nullptr), 100002);
    EXPECT_EQ(entity.AttributeOp(0, 3, nullptr), 0);
    // Written out big-endian and read back into another entity.
    entity.world.row[3] = {5.0f, 6.0f, 7.0f, 1.0f};
    EXPECT_EQ(entity.AttributeOp(0, kAttributeGet, &buffer), 1);
    // Row 3 starts at float 12, so its x lies at byte 48, and big-endian order puts the high byte
    // there.
    EXPECT_EQ(bytes[48], 0x40); // 5.0f = 0x40A00000
    Entity other;
    EXPECT_EQ(other.AttributeOp(0, kAttributeSet, &buffer), 1);
    EXPECT_FLOAT_EQ(other.world.row[3].z, 7.0f);
    SerializedAttribute* attribute = nullptr;
    EXPECT_EQ(other.AttributeOp(0, kAttributeObject, &attribute), 1);
    // The object handed out is the entity's own member, so the pointer is good only while that
    // entity lives.
    EXPECT_EQ(attribute, &other.transformAttribute);
}

TEST(EntityBase, SectorCell)
{
    Entity entity;
    entity.world.row[3] = {250.0f, 0.0f, 120.0f, 1.0f};
    const EntitySectorGrid grid{0.0f, 0.0f, 100.0f};
    // With cells of 100, x = 250 falls in column 2 and z = 120 in row 1. Both expected cells fit
    // (column + 1) + 18 * (row + 1): 3 + 36 = 39 here, and 1 + 18 = 19 when the origin moves to
    // (200, 100).
    EXPECT_TRUE(entity.IsInSectorCell(grid, 39));
    EXPECT_FALSE(entity.IsInSectorCell(grid, 38));
    EXPECT_TRUE(entity.IsInSectorCell(EntitySectorGrid{200.0f, 100.0f, 100.0f}, 19));
}

TEST(EntityBase, RegistrationListsAtMost1024Actors)
{
    MngActor actors;
    uint8_t header[EntityRecordHeader::kSize] = {};
    const uint32_t code = EntityCode::k_ENT;
    std::memcpy(header, &code, 4);
    // One more than the limit. The vector is built at its full size because the manager is asked
    // about entities by address, and growth would move them.
    std::vector<Entity> entities(1025);
    for (Entity& e : entities) {
        e.record = header;
        e.Register(&actors);
    }
    size_t listed = 0;
    for (const Entity& e : entities)
        listed += actors.Contains(&e);
    EXPECT_EQ(listed, 1024u);
    // The last one registered is the one left out, so a full list keeps its earlier actors instead
    // of replacing them.
    EXPECT_FALSE(actors.Contains(&entities.back()));
    // Avatars are left to the avatar bank.
    uint8_t avatarHeader[EntityRecordHeader::kSize] = {};
    const uint32_t avat = EntityCode::kAVAT;
    std::memcpy(avatarHeader, &avat, 4);
    MngActor other;
    Entity avatar;
    avatar.record = avatarHeader;
    avatar.Register(&other);
    EXPECT_FALSE(other.Contains(&avatar));
    // The entities were declared after the manager and would be destroyed before it, so it is
    // released while the actors it lists still exist.
    actors.Release();
}

TEST(EntityBase, CopiesShareTheRecordCloneTheNodeAndOnlyCopiesAreDestroyed)
{
    testsupport::EntityRecordSpec spec;
    spec.name = "Barrier";
    spec.nodeFlag = 0;
    spec.soundKey = 0x42;
    BaseEntity bank(spec);
    ASSERT_NE(bank.entity, nullptr);
    Entity& original = *bank.entity;
    std::unique_ptr<Entity> copy(original.Clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->name, "Barrier");
    EXPECT_EQ(copy->record, original.record);
    EXPECT_EQ(copy->templateEntity, &original);
    ASSERT_NE(copy->entityNode, nullptr);
    EXPECT_NE(copy->entityNode, original.entityNode);
    // The cloned node hangs under the original's node, so the copy has to go before the bank
    // entity. Declaring it later ensures that.
    EXPECT_EQ(copy->entityNode->parent, original.entityNode);
    // The record carries sound key 0x42, but a fresh copy holds no sound reference.
    EXPECT_EQ(copy->soundReference, nullptr);

    MngActor actors;
    MngActor::DestroyEntity(&actors, &original); // a bank entity: never destroyed
    EXPECT_NE(original.entityNode, nullptr);
    // Unlike the clone above, a spawned entity is left to the manager and ended through
    // DestroyEntity, so no unique_ptr may hold it.
    Entity* spawned = actors.SpawnEntity(&original);
    ASSERT_NE(spawned, nullptr);
    ASSERT_EQ(actors.GetEntityCount(), 1u);
    MngActor::DestroyEntity(&actors, spawned);
    EXPECT_EQ(actors.GetEntityCount(), 0u);
}
