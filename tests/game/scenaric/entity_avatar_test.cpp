// The avatar entity: its distance level, the animation it skips out of range, the car-alpha
// slot it takes while fading, the face morph weights, the head and helmet visibility and the
// draw list it chooses.
#include "game/avatar/avatar_clothes.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/scenaric_bank.h"
#include "render/animation/anim_set.h"
#include "game/vehicle/mng_car_alpha.h"

#include "game/cinematic/cin_res_collection.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"

#include <gtest/gtest.h>
#include "support/anim_writer.h"
#include "support/fake_geometry_device.h"
#include "support/fake_texture_device.h"
#include "support/shader_table_fixture.h"

#include <vector>

namespace {

AvatarViewCamera gAvatarTestCamera;

bool AvatarTestCameraSource(AvatarViewCamera* out)
{
    *out = gAvatarTestCamera;
    return out->valid;
}

// A camera at the origin with a level-of-detail scale, put in place for the test's lifetime;
// and the mode hooks cleared around it.
struct AvatarCameraScope {
    explicit AvatarCameraScope(float lodScale = 1.0f, bool valid = true)
    {
        gAvatarTestCamera = AvatarViewCamera{};
        gAvatarTestCamera.valid = valid;
        gAvatarTestCamera.lodScale = lodScale;
        SetAvatarViewCameraSource(&AvatarTestCameraSource);
        GetAvatarModeHooks() = AvatarModeHooks{};
    }
    ~AvatarCameraScope()
    {
        SetAvatarViewCameraSource(nullptr);
        GetAvatarModeHooks() = AvatarModeHooks{};
    }
};

void PlaceAvatarAt(EntityAvatar& avatar, float z)
{
    Matrix44 m;
    m.row[3] = {0.0f, 0.0f, z, 1.0f};
    avatar.SetTransform(m, true);
}

bool gAvatarHookValue[3] = {};
bool AvatarScenePassHook() { return gAvatarHookValue[2]; }

} // namespace

TEST(EntityAvatar, TheLevelOfDetailFollowsTheScaledDistanceAndIsZeroAtTheNearLimitOrWithoutACamera)
{
    const struct {
        float distance, scale;
        uint32_t level;
    } cases[] = {
        {0.0f, 1.0f, EntityAvatar::kLodHidden},   // at the near limit: not drawn
        {5.0f, 0.0f, EntityAvatar::kLodHidden},   // a zero scale brings it to the near limit too
        {5.0f, 1.0f, EntityAvatar::kLodFull},     {10.0f, 1.0f, EntityAvatar::kLodFull},
        {10.5f, 1.0f, EntityAvatar::kLodImpostor}, {75.0f, 2.0f, EntityAvatar::kLodImpostor},
        {76.0f, 2.0f, EntityAvatar::kLodHidden},   {151.0f, 1.0f, EntityAvatar::kLodHidden},
    };
    for (const auto& c : cases) {
        AvatarCameraScope camera(c.scale);
        EntityAvatar avatar;
        PlaceAvatarAt(avatar, c.distance);
        EXPECT_EQ(avatar.ComputeLod(), c.level) << c.distance << " x " << c.scale;
    }
    AvatarCameraScope none(1.0f, false);
    EntityAvatar avatar;
    PlaceAvatarAt(avatar, 5.0f);
    EXPECT_EQ(avatar.ComputeLod(), EntityAvatar::kLodHidden);
}

TEST(EntityAvatar, OutOfRangeNothingAnimatesYetTheFadingSlotFollowsTheAlpha)
{
    AvatarCameraScope camera;
    testsupport::FakeTextureDevice textures;
    testsupport::FakeGeometryDevice geometry;
    testsupport::ShaderTableFixture shaders;
    MngCarAlpha manager;
    manager.Init(nullptr);
    ASSERT_TRUE(manager.IsEnabled());
    PooledAvatarEntry entry;
    EntityAvatar avatar;
    avatar.renderObject = &entry;
    PlaceAvatarAt(avatar, 500.0f);

    avatar.fadeAlpha = 0.999f;
    avatar.Update(nullptr, 0.25f, 1.0);
    EXPECT_EQ(avatar.lod, EntityAvatar::kLodHidden);
    EXPECT_EQ(avatar.lastAdvance, -1.0f) << "the actor's update did not run";
    EXPECT_EQ(avatar.accumulatedTime, 0.0f) << "nor did its time accumulate";
    ASSERT_EQ(avatar.carAlphaSlot, 0) << "0.999 takes a slot";
    EXPECT_EQ(manager.GetComp(0).owner, &avatar);
    EXPECT_FLOAT_EQ(manager.GetComp(0).alpha, 0.999f);
    EXPECT_EQ(avatar.GetDrawListId(), 45) << "the fading twin of list 43 while the slot is held";

    avatar.fadeAlpha = 0.5f;
    avatar.Update(nullptr, 0.25f, 1.0);
    EXPECT_EQ(avatar.carAlphaSlot, 0);
    EXPECT_FLOAT_EQ(manager.GetComp(0).alpha, 0.5f);

    avatar.fadeAlpha = 1.0f;
    avatar.Update(nullptr, 0.25f, 1.0);
    EXPECT_EQ(avatar.carAlphaSlot, -1) << "1.0 frees it";
    EXPECT_EQ(manager.GetComp(0).owner, nullptr);
    EXPECT_EQ(manager.GetUsedCount(), 0);
    avatar.renderObject = nullptr;
}

TEST(EntityAvatar, FaceMorphWeightsRunFromTheMinimumToTheMaximumAndFallBackToTheDefault)
{
    const struct {
        float o, minimum, maximum;
        uint32_t parameter;
        float weight;
    } cases[] = {
        {1.0f, 0.2f, 0.8f, 16, 0.8f},  // parameter 16: the maximum
        {1.0f, 0.2f, 0.8f, 0, 0.2f},   // parameter 0: the minimum
        {1.0f, 0.2f, 0.8f, 8, 0.5f},
        {1.0f, -0.5f, 0.5f, 0, 1.0f},  // a negative product: the default weight
        {0.5f, 0.5f, 3.0f, 16, 0.5f},  // at or above the default weight: the default weight
        {0.0f, 0.2f, 0.8f, 8, 0.0f},   // no animation: weight 0
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(AvatarFaceMorphWeight(c.o, c.minimum, c.maximum, c.parameter), c.weight)
            << c.o << " " << c.minimum << " " << c.maximum << " " << c.parameter;
}

TEST(EntityAvatar, HidingTheHeadHidesTheHelmetShowingItDoesNotAndARepeatDoesNothing)
{
    PooledAvatarEntry entry;
    EntityAvatar avatar;
    avatar.renderObject = &entry;
    for (int32_t part : {0, 1, 2, 7, 8})
        entry.clothes[part].visible = true;

    avatar.SetHeadVisible(false);
    for (int32_t part : {0, 1, 2, 7, 8})
        EXPECT_FALSE(entry.clothes[part].visible) << part;

    avatar.SetHeadVisible(true);
    for (int32_t part : {0, 1, 2, 7})
        EXPECT_TRUE(entry.clothes[part].visible) << part;
    EXPECT_FALSE(entry.clothes[8].visible) << "the helmet is the driver's to show";

    // Shown already: a second call changes nothing.
    entry.clothes[0].visible = false;
    avatar.SetHeadVisible(true);
    EXPECT_FALSE(entry.clothes[0].visible);
    avatar.renderObject = nullptr;
}

TEST(EntityAvatar, TheDrawListIsTheDefaultOrTheScenePass)
{
    AvatarCameraScope camera;
    AvatarModeHooks& hooks = GetAvatarModeHooks();
    hooks.scenePass = &AvatarScenePassHook;
    EntityAvatar avatar;
    for (const bool scenePass : {false, true}) {
        gAvatarHookValue[2] = scenePass;
        EXPECT_EQ(avatar.GetDrawListId(), scenePass ? 50 : 43) << scenePass;
    }
}

TEST(EntityAvatar, ThePlayersAvatarInAStreamingCinematicMovesTheWorldsStreamPosition)
{
    auto world = std::make_unique<GSWorld>();
    CinResCollection collection;
    collection.SetStreamAnchored(true);
    EntityAvatar avatar;
    avatar.SetKind(EntityAvatar::kKindPlayerDriver);
    CinematicPose pose;
    pose.position[0] = 40.0f;
    pose.position[1] = 2.0f;
    pose.position[2] = -30.0f;
    avatar.ApplyCinematicPose(pose, &collection);
    ASSERT_NE(world->GetStreamPosition(), nullptr);
    EXPECT_FLOAT_EQ(world->GetStreamPosition()->x, avatar.world.row[3].x + WorldOrigin().x);
    EXPECT_FLOAT_EQ(world->GetStreamPosition()->z, avatar.world.row[3].z + WorldOrigin().z);

    // Another avatar, a preview, or a collection that does not stream, leaves it.
    world.reset();
    auto other = std::make_unique<GSWorld>();
    EntityAvatar extra;
    extra.ApplyCinematicPose(pose, &collection);
    collection.SetPreview(true);
    avatar.ApplyCinematicPose(pose, &collection);
    EXPECT_EQ(other->GetStreamPosition(), nullptr) << "a preview";
    collection.SetPreview(false);
    collection.SetStreamAnchored(false);
    avatar.ApplyCinematicPose(pose, &collection);
    EXPECT_EQ(other->GetStreamPosition(), nullptr);
}

namespace {

// Animation sets of one clip each, told apart by their entry weight.
struct CinematicClipSets {
    explicit CinematicClipSets(std::initializer_list<float> weights)
    {
        testsupport::AnimTrackSpec track;
        track.boneKey = 0x10;
        track.translation = testsupport::VectorKeys(2.0f, {}, {{0.0f, 1.0f, 0.0f}});
        clipBytes = testsupport::WriteAnimClip(2.0f, 2.0f, {track});
        clip = AnimClip::Check(clipBytes.data(), clipBytes.size());
        for (float weight : weights) {
            testsupport::AnimSetSpec spec;
            spec.entries = {{1, weight, 2.0f}};
            bytes.push_back(testsupport::WriteAnimSet(spec));
        }
        sets.resize(bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) {
            sets[i].Parse(bytes[i].data(), bytes[i].size());
            sets[i].ResolveRefs([](void* context, uint32_t, uint32_t) -> const AnimClip* const* {
                return &static_cast<CinematicClipSets*>(context)->clip;
            }, this);
        }
    }
    std::vector<uint8_t> clipBytes;
    const AnimClip* clip = nullptr;
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<AnimSet> sets;
};

// The first entry weight of a layer list, -1 when empty.
float CinematicListWeight(const std::vector<AnimEntry>& list)
{
    return list.empty() ? -1.0f : list.front().weight;
}

} // namespace

// The clip indices of a cinematic pose name keys of the cinematic's key list of the actor's
// clip variant ("w" for variant 1; a list the cinematic lacks is the main one), whose
// animation sets of the bank animate the avatar: the outgoing set at its phase, cross-faded
// by the weight into the incoming one. A driver at the wheel only takes the clip's time; one
// whose posture the cinematic holds is animated as the others.
TEST(EntityAvatar, ACinematicAnimatesItsAvatarsFromTheClipsOfTheirVariant)
{
    CinematicClipSets clips({0.1f, 0.2f, 0.3f, 0.4f});
    ASSERT_NE(clips.clip, nullptr);
    ScenaricBank bank;
    bank.version = 32;
    const uint64_t keys[2][2] = {{0xA1, 0xA2}, {0xB1, 0xB2}};
    bank.animSets = {{0xA1, &clips.sets[0]}, {0xA2, &clips.sets[1]}, {0xB1, &clips.sets[2]}, {0xB2, &clips.sets[3]}};
    EntityCinematic cinematic;
    cinematic.scenarioBank = &bank;
    cinematic.keyCount = 2;
    cinematic.keyLists[0] = reinterpret_cast<const uint8_t*>(keys[0]);
    cinematic.keyLists[1] = reinterpret_cast<const uint8_t*>(keys[1]);
    CinResCollection collection;
    collection.SetOwner(&cinematic);

    testsupport::SkeletonBoneSpec bone{0x10, -1};
    const std::vector<uint8_t> skeleton = testsupport::WriteSkeleton({bone});
    CinematicPose pose;
    pose.clipA = 0;
    pose.clipB = 1;
    pose.phaseA = 0.5f;
    pose.phaseB = 0.25f;
    pose.weightB = 0.4f;

    const struct Case {
        const char* what;
        uint32_t variant;
        int32_t clipA, clipB;
        float outgoing, incoming; // entry weights of the lists; -1 none
    } cases[] = {
        {"the main list", 0, 0, 1, 0.1f, 0.2f},
        {"the w list", 1, 0, 1, 0.3f, 0.4f},
        {"no whh list: the main one", 2, 1, 0, 0.2f, 0.1f},
        {"no incoming clip", 0, 1, -1, 0.2f, -1.0f},
        {"an outgoing clip beyond the list", 0, 2, 0, -1.0f, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EntityAvatar avatar;
        avatar.BindSkeleton(skeleton.data(), skeleton.size());
        avatar.animPlayer.ResetLayer(0);
        avatar.variant = c.variant;
        pose.clipA = c.clipA;
        pose.clipB = c.clipB;
        avatar.ApplyCinematicPose(pose, &collection);
        const AnimLayer* layer = avatar.animPlayer.FindLayer(0);
        ASSERT_NE(layer, nullptr);
        EXPECT_FLOAT_EQ(CinematicListWeight(layer->listA), c.outgoing);
        EXPECT_FLOAT_EQ(CinematicListWeight(layer->listB), c.incoming);
        if (c.incoming >= 0.0f) {
            EXPECT_EQ(layer->playMode, AnimLayer::kCrossFading);
            EXPECT_FLOAT_EQ(layer->fadeElapsed, 0.4f);
            EXPECT_FLOAT_EQ(layer->timeB, 0.25f / 2.0f);
        }
        if (c.outgoing >= 0.0f) {
            EXPECT_FLOAT_EQ(layer->timeA, 0.5f / 2.0f);
        }
    }

    pose.clipA = 0;
    pose.clipB = 1;
    EntityDriver driver;
    driver.BindSkeleton(skeleton.data(), skeleton.size());
    driver.animPlayer.ResetLayer(0);
    driver.ApplyCinematicPose(pose, &collection);
    EXPECT_TRUE(driver.animPlayer.FindLayer(0)->listA.empty()) << "at the wheel: the time only";
    driver.held = true;
    driver.ApplyCinematicPose(pose, &collection);
    EXPECT_FLOAT_EQ(CinematicListWeight(driver.animPlayer.FindLayer(0)->listA), 0.1f) << "held by the cinematic";
    bank.animSets.clear();
}
