// The actor: its ground-snap messages, the animation it advances with the time it skipped,
// its drawing only while visible and drawable, no sector cell while its bodies live, the
// shared identity palette of a skeleton without pose, its payload, and the countdown's data.
#include "filesystem/log_lines.h"
#include "game/scenaric/entity/entity_actor.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/entity/entity_node.h"
#include "game/scenaric/entity/entity_population.h"
#include "game/scenaric/gs_scenaric.h"
#include "render/animation/anim_skeleton.h"
#include "render/render_instance.h"
#include "support/anim_writer.h"
#include "support/entity_record_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// An actor on a record header of its own.
struct ActorOnHeader {
    // The actor's record points into this array, so the struct must not be copied or moved: the
    // copy's actor would still point at the old header. Declared before the actor, the array also
    // outlives it on destruction.
    uint8_t header[EntityRecordHeader::kSize] = {};
    EntityActor actor;
    ActorOnHeader()
    {
        // Only the first four bytes, the type code, are filled in; the rest of the header stays
        // zero.
        const uint32_t code = EntityCode::kACTS;
        std::memcpy(header, &code, 4);
        actor.record = header;
    }
};

} // namespace

TEST(EntityActor, GroundSnapMessages)
{
    EntityActor actor;
    // The cases run in order on one actor, so each expected snap depends on the case before.
    // "zzzz" is not taken and leaves the 1 set by "pron"; "pr" is not taken either and leaves the
    // 0 set by "prof".
    struct Case {
        const char* text;
        bool taken;
        uint8_t snap;
    } cases[] = {{"pron", true, 1}, {"zzzz", false, 1}, {"prof", true, 0}, {"pton:FX_DUST", true, 0}, {"pr", false, 0}};
    for (const Case& c : cases) {
        CinematicMessage message;
        message.text = c.text;
        EXPECT_EQ(actor.OnCinematicMessage(message), c.taken) << c.text;
        EXPECT_EQ(actor.groundSnap, c.snap) << c.text;
    }
}

TEST(EntityActor, SkippedFramesAdvanceOnceWithTheirTime)
{
    const std::vector<uint8_t> bytes = testsupport::WriteSkeleton({testsupport::SkeletonBoneSpec{}});
    ActorOnHeader a;
    a.actor.skeleton = AnimSkeleton::Check(bytes.data(), bytes.size());
    ASSERT_NE(a.actor.skeleton, nullptr);
    a.actor.Instantiate();
    ASSERT_TRUE(a.actor.IsAnimationBound());
    a.actor.animateThisFrame = 0;
    // Five skipped updates of 0.02 s save up 0.1 s. lastAdvance keeps its starting -1, which tells
    // "never advanced" from an advance by 0.
    for (int i = 0; i < 5; ++i)
        a.actor.Update(nullptr, 0.02f, 0.0);
    EXPECT_FLOAT_EQ(a.actor.lastAdvance, -1.0f);
    a.actor.animateThisFrame = 1;
    a.actor.Update(nullptr, 0.02f, 0.0);
    // The 0.1 s saved plus this frame's own 0.02 s make 0.12. The tolerance allows for the
    // rounding of repeated float sums.
    EXPECT_NEAR(a.actor.lastAdvance, 0.12f, 1e-6f);
    EXPECT_FLOAT_EQ(a.actor.accumulatedTime, 0.0f);
    // A cinematic holds the pose: it advances by nothing.
    a.actor.SetCinematicBegun(true);
    // The result is 0 and not the 0.12 of the update before, so the advance still runs during a
    // cinematic, but with no time.
    a.actor.Update(nullptr, 0.5f, 0.0);
    EXPECT_FLOAT_EQ(a.actor.lastAdvance, 0.0f);
}

TEST(EntityActor, DrawsOnlyVisibleAndDrawable)
{
    EntityActor actor;
    // A new actor starts visible and with the state bit set, and Draw accepts it without a scene
    // or a model.
    EXPECT_TRUE(actor.Draw(nullptr));
    actor.state &= ~Entity::kStateInCell;
    EXPECT_FALSE(actor.Draw(nullptr));
    // The bit goes back first, so that the next refusal can come only from the visibility.
    actor.state |= Entity::kStateInCell;
    actor.SetVisible(false);
    EXPECT_FALSE(actor.Draw(nullptr));
    // Registration makes it drawable again.
    actor.state &= ~Entity::kStateInCell;
    // The actor is still hidden here, so the state bit is checked instead of the result of Draw.
    actor.Register(nullptr);
    EXPECT_TRUE(actor.state & Entity::kStateInCell);
}

TEST(EntityActor, NoSectorCellWhileItsBodiesLive)
{
    EntityActor actor;
    // The position and the grid are the same in both checks, so the changed answer comes from the
    // node with its live bodies, not from a move to another cell.
    actor.world.row[3] = {250.0f, 0.0f, 120.0f, 1.0f};
    const EntitySectorGrid grid{0.0f, 0.0f, 100.0f};
    EXPECT_TRUE(actor.IsInSectorCell(grid, 39));
    actor.entityNode = new EntityNode();
    actor.entityNode->flags |= EntityNode::kFlagBodiesLive;
    EXPECT_FALSE(actor.IsInSectorCell(grid, 39));
}

TEST(EntityActor, SkeletonWithoutPoseSharesTheIdentityPalette)
{
    // A skeleton written from an empty list still passes the check, so the missing pose is met in
    // Instantiate and not at loading.
    const std::vector<uint8_t> bytes = testsupport::WriteSkeleton({});
    const AnimSkeleton* empty = AnimSkeleton::Check(bytes.data(), bytes.size());
    ASSERT_NE(empty, nullptr);
    ActorOnHeader a, b;
    RenderInstance ia, ib;
    a.actor.model.instance = &ia;
    b.actor.model.instance = &ib;
    a.actor.skeleton = b.actor.skeleton = empty;
    // The log capture must exist before the two Instantiate calls; each actor warns once, hence
    // the counts of 2.
    LogLines log;
    a.actor.Instantiate();
    b.actor.Instantiate();
    EXPECT_EQ(log.Count("[WARN]  game/scenaric/entity/entity_actor.cpp"), 2);
    EXPECT_EQ(log.Count("FIXME: Skinned mesh is missing bone palette! Expect A-Pos..."), 2);
    EXPECT_EQ(ia.bonePalette, ScenaricIdentityBonePalette());
    EXPECT_EQ(ib.bonePalette, ia.bonePalette);
    // The instances are declared after the actors and are destroyed first, so the actors must let
    // go of them here or they would be left with dangling pointers.
    a.actor.model.instance = b.actor.model.instance = nullptr;
}

TEST(EntityActor, PayloadAndCopies)
{
    GSScenaric service;
    // ReadEntityRecord takes no version, so the service carries it. It must equal the 18 given to
    // the writer, or the payload would be laid out differently from what is expected.
    service.formatVersion = 18;
    testsupport::EntityRecordSpec spec;
    spec.name = "Sign";
    spec.typeCode = testsupport::EntityTypeCode("_ACT");
    testsupport::ActorPayloadSpec payload;
    payload.animationKeys = {0xA0A0};
    payload.skeletonKeys = {0x5151, 0x5252};
    std::vector<uint8_t> bytes = testsupport::WriteActorRecord(spec, payload, 18);
    std::unique_ptr<Entity> read(ReadEntityRecord(bytes.data(), bytes.size()));
    auto* actor = dynamic_cast<EntityActor*>(read.get());
    ASSERT_NE(actor, nullptr);
    EXPECT_EQ(actor->animationRef.keys, std::vector<uint64_t>{0xA0A0});
    EXPECT_EQ(actor->skeletonKeyCount, 2u);
    uint64_t second;
    // The keys are raw bytes of 8 per key, so key 1 starts at offset 8. Copying it out avoids a
    // read through a misaligned pointer.
    std::memcpy(&second, actor->skeletonKeys + 8, 8);
    EXPECT_EQ(second, 0x5252u);
    std::unique_ptr<Entity> copy(actor->Clone());
    auto* copied = dynamic_cast<EntityActor*>(copy.get());
    ASSERT_NE(copied, nullptr);
    // The clone holds the same key pointer, not keys of its own, so the key bytes must outlive
    // both actors.
    EXPECT_EQ(copied->skeletonKeys, actor->skeletonKeys);
    EXPECT_EQ(copied->animationRef.keys, actor->animationRef.keys);
    EXPECT_STREQ(copied->GetTypeName(), "Actor");
}

TEST(EntityActor, CountdownDataResolvesItsPathsOnly)
{
    GSScenaric service;
    service.formatVersion = 18;
    testsupport::EntityRecordSpec spec;
    spec.typeCode = testsupport::EntityTypeCode("321G");
    spec.nodeFlag = 0;
    std::vector<uint8_t> bytes = testsupport::Write321GoRecord(spec, 3, {0x11, 0}, 0x22, 0, 18);
    std::unique_ptr<Entity> read(ReadEntityRecord(bytes.data(), bytes.size()));
    auto* go = dynamic_cast<Entity321Go*>(read.get());
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->word, 3u);
    // The null second path still counts as an entry of the list.
    EXPECT_EQ(ReferenceListCount(go->pathList), 2u);
    EXPECT_EQ(LoadReferenceSlot(go->pathA), 0x22u);
    go->ResolveReferences(nullptr, 0); // no bank holds the paths: every slot becomes null
    // This slot held 0x11 before, so the zero shows that resolving overwrote it.
    EXPECT_EQ(LoadReferenceSlot(ReferenceListSlot(go->pathList, 0)), 0u);
    EXPECT_EQ(LoadReferenceSlot(go->pathA), 0u);
    // A list that does not fit is refused.
    std::vector<uint8_t> cut = testsupport::Write321GoRecord(spec, 3, {0x11, 0x12, 0x13}, 0x22, 0, 18);
    cut.resize(cut.size() - 20);
    // The capture starts after the good record was read, so the single "refused" line belongs to
    // the cut one.
    LogLines log;
    EXPECT_EQ(ReadEntityRecord(cut.data(), cut.size()), nullptr);
    EXPECT_EQ(log.Count("refused"), 1);
}
