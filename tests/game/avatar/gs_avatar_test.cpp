// The avatar service and its pool of nine figures, dressed from the sample avatar banks: the
// defaults it fills at install, how a figure changes clothes only once everything requested
// is loaded, what the clothes worn show of the body, and the seat belts.
#include "core/name_hash.h"
#include "database/database_fixture.h"
#include "database/gs_database.h"
#include "filesystem/file_settings.h"
#include "game/avatar/avatar_clothes.h"
#include "game/avatar/avatar_configuration.h"
#include "game/avatar/avatar_layers.h"
#include "game/avatar/gs_avatar.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/gs_scenaric.h"
#include "player_data/achievement_checks.h"
#include "render/animation/anim_clip.h"
#include "render/animation/anim_player.h"
#include "render/animation/anim_set.h"
#include "render/gs_render.h"
#include "render/material.h"
#include "render/render_scene.h"
#include "support/anim_writer.h"
#include "support/avatar_writer.h"
#include "support/db_writer.h"
#include "support/driver_avatar_bank.h"
#include "support/memory_avatar_bank_files.h"
#include "support/shader_table_fixture.h"

#include "../mechanism/mechanism_career.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace {

RenderScene* gAvatarTestScenes = nullptr;

RenderScene* AvatarTestScene(uint32_t row)
{
    return gAvatarTestScenes && row < 76 ? &gAvatarTestScenes[row] : nullptr;
}

class AvatarServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string root = GetFileServiceSettings().ResourceRoot();
        for (auto& [path, bytes] : testsupport::WriteSampleAvatarBanks())
            files.memory.files[root + path] = bytes;
        gpAvatarBankFiles = &files;
        scenes = std::make_unique<RenderScene[]>(76);
        for (int32_t i = 0; i < 76; ++i)
            scenes[i].CreateContent(nullptr, nullptr, nullptr, 0, "avatar test");
        gAvatarTestScenes = scenes.get();
        GetAvatarRenderHooks().scene = AvatarTestScene;
        service = std::make_unique<GSAvatar>();
        service->Install();
    }
    void TearDown() override
    {
        service.reset();
        GetAvatarRenderHooks().scene = nullptr;
        gAvatarTestScenes = nullptr;
        gpAvatarBankFiles = nullptr;
    }

    // A fake scenario avatar holding an entry of the pool.
    EntityAvatar& Avatar(PooledAvatarEntry* entry = nullptr)
    {
        avatars.push_back(std::make_unique<EntityAvatar>());
        EntityAvatar& a = *avatars.back();
        a.renderObject = entry ? entry : service->pool.Acquire();
        a.renderObject->inUse = true;
        a.renderObject->Activate();
        return a;
    }
    // Runs pool steps, completing the bank reads, until the figure shows everything asked.
    bool Settle(PooledAvatarEntry& e)
    {
        for (int32_t frame = 0; frame < 64; ++frame) {
            files.memory.CompleteAll();
            service->Update(0, 0);
            if (e.GetLoadState() == RenderAvatarBase::kShown)
                return true;
        }
        return false;
    }
    const AvatarDefaultPart* Default(uint16_t id) const
    {
        for (int32_t i = 0; i < service->parts.defaults.Count(); ++i)
            if (service->parts.defaults.At(i)->id == id)
                return static_cast<const AvatarDefaultPart*>(service->parts.defaults.At(i));
        return nullptr;
    }
    bool BodyShows(PooledAvatarEntry& e, const char* material)
    {
        Material* m = e.body.materialFile.FindMaterialByName(material);
        return m && (m->flags & 0x08) == 0;
    }

    testsupport::ShaderTableFixture shaders;
    testsupport::MemoryAvatarBankFiles files;
    std::unique_ptr<RenderScene[]> scenes;
    std::unique_ptr<GSAvatar> service;
    std::vector<std::unique_ptr<EntityAvatar>> avatars;
};

} // namespace

TEST_F(AvatarServiceTest, InstallSizesTheListsAndFillsBothDefaults)
{
    const AvatarPartLists& p = service->parts;
    const int32_t capacities[] = {p.clothes.Capacity(), p.defaults.Capacity(), p.bodies.Capacity(),
                                  p.skins.Capacity(),   p.lodBodies.Capacity(), p.styles.Capacity(),
                                  p.belts.Capacity(),   p.eyes.Capacity()};
    const int32_t expected[] = {1, 26, 2, 40, 2, 12, 40, 16}; // no clothes rows without a database
    EXPECT_TRUE(std::equal(std::begin(capacities), std::end(capacities), std::begin(expected)));

    const AvatarConfiguration& woman = service->defaultWomanConfiguration;
    EXPECT_EQ(woman.style, 8);
    EXPECT_EQ(woman.body, 1);
    EXPECT_EQ(woman.skin, 20);
    EXPECT_EQ(woman.eye, 8);
    EXPECT_TRUE(std::all_of(std::begin(woman.faceParam), std::end(woman.faceParam), [](uint8_t f) { return f == 8; }));
    for (int32_t set = 0; set < 2; ++set) {
        EXPECT_EQ(woman.clotheId[set][7], 520) << set; // glasses, car set only before the sync
        EXPECT_EQ(woman.clotheId[set][8], 350) << set; // helmet, bike set only before the sync
    }
    EXPECT_EQ(service->GetPlayerGender(), 2); // no player data
    EXPECT_EQ(service->GetPnjConfigurationCount(), 2);
}

TEST_F(AvatarServiceTest, ATenthAcquisitionFindsNoEntryUntilOneIsGivenBack)
{
    PooledAvatarEntry* taken[AvatarPool::kEntries] = {};
    for (PooledAvatarEntry*& e : taken)
        ASSERT_NE(e = service->pool.Acquire(), nullptr);
    EXPECT_EQ(service->pool.Acquire(), nullptr);
    taken[4]->ReleaseAll();
    taken[4]->inUse = false;
    EXPECT_EQ(service->pool.Acquire(), taken[4]);
}

// Every entry listens for device resets (event 4 captures its impostor again) from its start
// to its shutdown, and carries one position parameter for the environment-mapped materials.
TEST(AvatarPoolEntries, ListenForDeviceResetsAndCarryThePositionParameter)
{
    GSRender render;
    AvatarPool pool;
    pool.Init();
    ASSERT_EQ(render.GetDeviceResetListeners().size(), size_t(AvatarPool::kEntries));
    for (int32_t i = 0; i < AvatarPool::kEntries; ++i)
        EXPECT_EQ(render.GetDeviceResetListeners()[size_t(i)], &pool.entries[i]) << i;
    for (int32_t event : {0, 4}) {
        for (PooledAvatarEntry& e : pool.entries)
            e.impostorObject.captureCountdown = 0;
        EXPECT_TRUE(NotifyDeviceReset(event));
        for (PooledAvatarEntry& e : pool.entries)
            EXPECT_EQ(e.impostorObject.captureCountdown, event == 4 ? 2 : 0) << event;
    }

    PooledAvatarEntry& e = pool.entries[3];
    ASSERT_EQ(e.parameterNode.count, 1u);
    const ShaderParameter& p = e.parameterNode.parameters[0];
    EXPECT_EQ(p.shaderKey, 0x183157B81C6C7357ull);
    EXPECT_EQ(p.parameterIndex, 223u);
    EXPECT_EQ(p.numVectors, 1u);
    e.SetParameterPosition(12.5f, -3.0f);
    EXPECT_TRUE(std::equal(p.data, p.data + 4, std::begin({12.5f, 0.0f, -3.0f, 0.0f})));

    pool.Release();
    EXPECT_TRUE(render.GetDeviceResetListeners().empty());
}

TEST_F(AvatarServiceTest, TheDefaultWomanIsDressedOnceAndAnotherSetDressesAgain)
{
    EntityAvatar& a = Avatar();
    PooledAvatarEntry& e = *a.renderObject;
    EXPECT_EQ(a.headBone, 0); // no skeleton bound yet
    service->ApplyConfiguration(a, service->defaultWomanConfiguration, 0);
    // The first dressing binds the body's skeleton at once, before any update of the entity.
    EXPECT_TRUE(a.IsAnimationBound());
    EXPECT_NE(a.boundSkeletonData, nullptr);
    EXPECT_EQ(a.boundSkeletonData, e.body.skeleton);
    EXPECT_GT(a.animPlayer.BoneCount(), 0);
    ASSERT_TRUE(Settle(e));
    EXPECT_EQ(e.body.record->GetMeshName(), std::string("WOMAN_BODY"));
    EXPECT_EQ(e.impostorObject.record->GetMeshName(), std::string("WOMAN_LOD"));
    EXPECT_NE(e.skeletonDescription, nullptr);
    EXPECT_NE(e.body.skeleton, nullptr); // the sample skeleton checks
    for (int32_t slot = 0; slot < 9; ++slot)
        EXPECT_EQ(e.clothes[slot].contentState, RenderAvatarBase::kShown) << slot;
    EXPECT_NE(e.clothes[3].hierarchy, nullptr);
    EXPECT_EQ(a.faceValues[0], 8);
    AvatarConfiguration worn;
    service->GetConfiguration(a, worn);
    EXPECT_TRUE(worn.Equals(service->defaultWomanConfiguration));

    const RenderAvatarBase* shownTop = &e.clothes[3];
    const HierarchyNode* topHierarchy = shownTop->hierarchy;
    service->ApplyConfiguration(a, service->defaultWomanConfiguration, 0);
    EXPECT_EQ(e.body.requestState, RenderAvatarBase::kShown); // nothing happened
    EXPECT_EQ(e.clothes[3].hierarchy, topHierarchy);

    service->ApplyConfiguration(a, service->defaultWomanConfiguration, 1);
    EXPECT_EQ(e.wornSet, 1);
    ASSERT_TRUE(Settle(e));
    EXPECT_EQ(e.clothes[3].record->id, 354); // the bike set's top
    EXPECT_EQ(e.clothes[8].record->id, 350);
}

TEST_F(AvatarServiceTest, ANewTopWaitsForEveryPendingPartThenSwapsInOneStep)
{
    EntityAvatar& a = Avatar();
    PooledAvatarEntry& e = *a.renderObject;
    service->ApplyConfiguration(a, service->defaultWomanConfiguration, 0);
    ASSERT_TRUE(Settle(e));
    const bool change = e.changeBit;
    // Both come from banks of their own read in the background through the one-slot cache;
    // the shoes slot was emptied, so its new shoes are a part still to load (a shown part
    // keeps showing until its new bank is read).
    e.clothes[6].Release();
    ASSERT_TRUE(e.RequestClothe(Default(354), 0, 0, true, false));
    ASSERT_TRUE(e.RequestClothe(Default(351), 0, 0, true, false));
    bool swapped = false;
    for (int32_t frame = 0; frame < 64 && !swapped; ++frame) {
        service->Update(0, 0);
        swapped = e.changeBit != change;
        if (!swapped) {
            // Neither new part is on display before both are loaded.
            EXPECT_FALSE(e.clothes[3].contentState == RenderAvatarBase::kShown && e.clothes[3].record->id == 354);
            EXPECT_FALSE(e.clothes[6].contentState == RenderAvatarBase::kShown && e.clothes[6].record->id == 351);
        }
        files.memory.CompleteAll();
    }
    ASSERT_TRUE(swapped);
    EXPECT_EQ(e.clothes[3].contentState, RenderAvatarBase::kShown);
    EXPECT_EQ(e.clothes[3].record->id, 354);
    EXPECT_EQ(e.clothes[6].contentState, RenderAvatarBase::kShown);
    EXPECT_EQ(e.clothes[6].record->id, 351);
}

TEST_F(AvatarServiceTest, AWomansBodyRefusesAMansClotheButRecordsItsId)
{
    EntityAvatar& a = Avatar();
    PooledAvatarEntry& e = *a.renderObject;
    service->ApplyConfiguration(a, service->defaultWomanConfiguration, 0);
    ASSERT_TRUE(Settle(e));
    EXPECT_FALSE(e.RequestClothe(Default(20), 3, 0, false, false)); // the man's baggy
    EXPECT_EQ(e.clotheIds[0][4], 20);
    EXPECT_EQ(e.clotheColours[0][4], 3);
    EXPECT_EQ(e.clothes[4].record->id, 103); // still the jeans
}

TEST_F(AvatarServiceTest, TheTopDecidesWhatTheBodyAndTheBottomShow)
{
    EntityAvatar& a = Avatar();
    PooledAvatarEntry& e = *a.renderObject;
    service->ApplyConfiguration(a, service->defaultWomanConfiguration, 0);
    ASSERT_TRUE(Settle(e));
    // The tank top is short.
    EXPECT_TRUE(BodyShows(e, "ARMS"));
    EXPECT_FALSE(BodyShows(e, "TORSO"));
    EXPECT_FALSE(BodyShows(e, "SEXE"));
    EXPECT_TRUE(e.clothes[4].IsVisible());

    AvatarDefaultPart dress = *Default(84);
    dress.id = 900;
    dress.dress = true;
    dress.length = 2; // no length
    ASSERT_TRUE(e.RequestClothe(&dress, 0, 0, false, false));
    ASSERT_TRUE(Settle(e));
    EXPECT_EQ(e.clothes[3].record, &dress);
    EXPECT_FALSE(e.clothes[4].IsVisible());
    EXPECT_TRUE(BodyShows(e, "LEGS"));
    EXPECT_TRUE(BodyShows(e, "TORSO"));

    ASSERT_TRUE(e.RequestClothe(Default(84), 0, 0, false, false));
    ASSERT_TRUE(Settle(e));
    EXPECT_TRUE(e.clothes[4].IsVisible());
}

TEST_F(AvatarServiceTest, TheLoadStateIsTheLeastStateOfTheRequestedParts)
{
    PooledAvatarEntry& e = service->pool.entries[0];
    EXPECT_EQ(e.GetLoadState(), RenderAvatarBase::kShown); // nothing requested counts as shown
    e.body.requestState = RenderAvatarBase::kLoaded;
    EXPECT_EQ(e.GetLoadState(), RenderAvatarBase::kLoaded);
    e.clothes[2].contentState = RenderAvatarBase::kRequested;
    EXPECT_EQ(e.GetLoadState(), RenderAvatarBase::kRequested);
    e.body.requestState = RenderAvatarBase::kEmpty;
    e.clothes[2].contentState = RenderAvatarBase::kEmpty;
}

TEST_F(AvatarServiceTest, TheLastEntryCapturesIntoItsTwoScenes)
{
    EntityAvatar& a = Avatar(&service->pool.entries[8]);
    PooledAvatarEntry& e = *a.renderObject;
    service->ApplyConfiguration(a, service->defaultConfiguration, 0);
    ASSERT_TRUE(Settle(e));
    ASSERT_NE(e.body.captureHierarchy, nullptr);
    for (uint32_t row : {13u, 22u}) {
        const auto& statics = scenes[row].GetContent()->staticHierarchies;
        EXPECT_NE(std::find(statics.begin(), statics.end(), e.body.captureHierarchy), statics.end()) << row;
    }
    EXPECT_EQ(e.impostorObject.captureCountdown, 2);
    EXPECT_TRUE(scenes[12].GetContent()->staticHierarchies.empty());
    // The figure draws at full detail once everything is shown.
    RenderScene& scene = scenes[0];
    e.DrawFull(&scene);
    EXPECT_FALSE(scene.GetContent()->hierarchies.empty());
}

TEST_F(AvatarServiceTest, SeatBeltsFollowTheCodeTheGenderTheTopSizeAndTheSeat)
{
    service->parts.clothes.Init<AvatarClothePart>(4);
    auto* largeTop = service->parts.clothes.AllocateAs<AvatarClothePart>();
    largeTop->id = 700;
    largeTop->slot = 3;
    largeTop->gender = 1;
    largeTop->size = 1;
    auto* mansBottom = service->parts.clothes.AllocateAs<AvatarClothePart>();
    mansBottom->id = 701;
    mansBottom->slot = 4;
    mansBottom->gender = 0;
    mansBottom->inCommonBank = true;

    EntityAvatar& a = Avatar();
    PooledAvatarEntry& e = *a.renderObject;
    AvatarConfiguration wanted = service->defaultWomanConfiguration;
    wanted.clotheId[0][3] = 700;
    wanted.clotheId[0][4] = 701;
    service->ApplyConfiguration(a, wanted, 0);
    // The man's bottom is never put on: the woman's default takes its slot.
    EXPECT_EQ(e.clothes[4].GetRecord()->id, 103);
    EXPECT_EQ(e.clotheIds[0][4], 103);

    struct Case {
        const char* code;
        bool passenger;
        const char* belt; // null: none fits
    } cases[] = {
        {"3", true, "W_BELT_3LP_COMMON"},
        {"3", false, "W_BELT_3LD_COMMON"},
        {"5", true, nullptr},
        {"", true, nullptr},
    };
    for (const Case& c : cases) {
        e.belt.Release();
        EXPECT_EQ(service->FitSeatBelt(c.code, &a, c.passenger), c.belt != nullptr) << c.code;
        if (c.belt)
            EXPECT_STREQ(e.belt.GetRecord()->GetMeshName(), c.belt) << c.code << c.passenger;
        else
            EXPECT_EQ(e.belt.GetRecord(), nullptr);
    }
}

TEST_F(AvatarServiceTest, ACharacterRowsClotheReferencesBeatItsFile)
{
    // The sample's character table, read by its header names: "Seller_Bob" wears clothe row 0
    // (id 11) as its top in colour 2 and row 4 (id 15) as its helmet.
    setenv("RUVANE_DATA_BANK_KEY", testsupport::kTestDataBankKeyHex, 1);
    const testsupport::MiniDatabase mini =
        testsupport::BuildMiniDatabase(testsupport::kTestDataBankKey, true, true, true, true);
    FakeDatabaseHost host;
    host.PutMini(mini);
    GSDatabase db;
    db.SetHost(&host);
    ASSERT_TRUE(db.LoadDatabases("us", true));
    unsetenv("RUVANE_DATA_BANK_KEY");
    ASSERT_TRUE(db.RowsUsable(kDbPNJ));
    ASSERT_GE(db.clotheRows.size(), 5u);
    const uint8_t* row = FindAvatarRowByName("Seller_Bob");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(AvatarRowName(row), "Seller_Bob");
    EXPECT_STREQ(AvatarRowFileName(row), "seller_bob");
    AvatarConfiguration out;
    ASSERT_TRUE(service->LoadAvtConfiguration(out, row));
    EXPECT_EQ(out.style, 5); // from the file
    for (int32_t set = 0; set < 2; ++set) {
        EXPECT_EQ(out.clotheId[set][3], db.clotheRows[0].id);
        EXPECT_EQ(out.clotheId[set][3], 11);
        EXPECT_EQ(out.color[set][3], 2);
        EXPECT_EQ(out.clotheId[set][8], 15);
        EXPECT_EQ(out.color[set][8], 0);
        EXPECT_EQ(out.clotheId[set][4], AvatarConfiguration::kNoClothe); // not set: the file's
    }
    // A row whose file the bank lacks gives nothing.
    const uint8_t* eve = FindAvatarRowByName("Seller_Eve");
    ASSERT_NE(eve, nullptr);
    EXPECT_FALSE(service->LoadAvtConfiguration(out, eve));
    AvatarConfiguration style;
    EXPECT_TRUE(service->LoadStyleConfiguration(style, "hostess"));
    EXPECT_EQ(style.body, 1);
}

TEST_F(AvatarServiceTest, TheClothesAchievementsCountThePlayersOwnedColoursOfABrand)
{
    ASSERT_TRUE(GetAchievementWorld().ownedClothes) << "installed with the service";
    MechanismCareerScope career;
    GSDatabase db;
    const auto row = [](uint16_t id, const char* gender, const char* brand) {
        ClotheRow r;
        r.flags = ClotheRow::kFlagValid;
        r.id = id;
        r.name = "M_TEE";
        r.brand = brand;
        r.slot = "PART_TOP";
        r.gender = gender;
        r.vehicle = "Car";
        r.colourCount = 4;
        return r;
    };
    db.clotheRows = {row(10, "Male", "ROCA"), row(11, "Male", "ECKO"), row(12, "Female", "ROCA")};
    service->parts.Build();
    ASSERT_EQ(service->GetPlayerGender(), 0);
    for (uint16_t id : {10, 11, 12})
        service->MarkClotheOwned(id, 0x5);
    EXPECT_EQ(GetAchievementWorld().ownedClothes("ROCA"), 2u) << "the man's two colours, not the woman's";
    EXPECT_EQ(GetAchievementWorld().ownedClothes("ECKO"), 2u);
    EXPECT_EQ(GetAchievementWorld().ownedClothes("VODE"), 0u);
    service->Release();
    EXPECT_FALSE(GetAchievementWorld().ownedClothes) << "taken back with the service";
}

namespace {

// A skeleton description of a root and a child one unit above it, and a clip that holds the
// child half a unit to the side of that; an animation set whose first entry names no clip
// and whose second names that clip.
struct LodPoseFixture {
    LodPoseFixture()
    {
        testsupport::SkeletonBoneSpec root{0x10, -1}, child{0x20, 0};
        child.translation = {0.0f, 1.0f, 0.0f};
        description.assign(32, 0);
        const std::vector<uint8_t> skeleton = testsupport::WriteSkeleton({root, child});
        description.insert(description.end(), skeleton.begin(), skeleton.end());
        testsupport::AnimTrackSpec track;
        track.boneKey = 0x20;
        track.translation = testsupport::VectorKeys(2.0f, {}, {{0.5f, 1.0f, 0.0f}});
        clipBytes = testsupport::WriteAnimClip(2.0f, 2.0f, {track});
        clip = AnimClip::Check(clipBytes.data(), clipBytes.size());
        testsupport::AnimSetSpec spec;
        spec.entries = {{0, 1.0f, 2.0f}, {7, 1.0f, 2.0f}};
        setBytes = testsupport::WriteAnimSet(spec);
        set.Parse(setBytes.data(), setBytes.size());
        set.ResolveRefs([](void* context, uint32_t first, uint32_t) -> const AnimClip* const* {
            return first == 7 ? &static_cast<LodPoseFixture*>(context)->clip : nullptr;
        }, this);
        testsupport::AnimSetSpec empty;
        empty.entries = {{0, 1.0f, 2.0f}};
        emptyBytes = testsupport::WriteAnimSet(empty);
        emptySet.Parse(emptyBytes.data(), emptyBytes.size());
    }
    std::vector<uint8_t> description, clipBytes, setBytes, emptyBytes;
    const AnimClip* clip = nullptr;
    AnimSet set, emptySet;
};

} // namespace

// The low-detail pose is the skin palette of the animation played for one second: the single
// clip, else the set's entries that have a clip. Nothing to play, or no skeleton, leaves the
// array as it was; at most maxBones matrices are written.
TEST(GSAvatarLodPose, TheSkinPaletteOfTheClipOrTheSetsClipsAfterOneSecond)
{
    LodPoseFixture f;
    ASSERT_NE(f.clip, nullptr);
    const struct Case {
        const char* what;
        bool useClip;
        const AnimSet* state;
        uint32_t size; // of the description (0: whole)
        int32_t maxBones;
        bool computed;
        int32_t written;
    } cases[] = {
        {"the clip", true, nullptr, 0, 256, true, 2},
        {"the clip before the set", true, &f.emptySet, 0, 256, true, 2},
        {"the set's clips", false, &f.set, 0, 256, true, 2},
        {"a set without clips", false, &f.emptySet, 0, 256, false, 0},
        {"nothing to play", false, nullptr, 0, 256, false, 0},
        {"a header without skeleton", true, nullptr, 32, 256, false, 0},
        {"one bone at most", true, nullptr, 0, 1, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Matrix44 out[3];
        for (Matrix44& m : out)
            m.row[3] = {9.0f, 9.0f, 9.0f, 1.0f};
        const uint32_t size = c.size ? c.size : uint32_t(f.description.size());
        EXPECT_EQ(GSAvatar::ComputeLodPose(f.description.data(), size, c.useClip ? &f.clip : nullptr, c.state, out,
                                           c.maxBones),
                  c.computed);
        for (int32_t bone = 0; bone < 3; ++bone) {
            SCOPED_TRACE(bone);
            if (bone >= c.written) {
                EXPECT_FLOAT_EQ(out[bone].row[3].x, 9.0f) << "untouched";
                continue;
            }
            EXPECT_NEAR(out[bone].row[3].x, bone == 1 ? 0.5f : 0.0f, 1e-5f);
            EXPECT_NEAR(out[bone].row[3].y, 0.0f, 1e-5f);
            EXPECT_NEAR(out[bone].row[0].x, 1.0f, 1e-5f);
        }
    }
}

namespace {

// A camera five metres from the origin, close enough for full detail.
bool AvatarLayerTestCamera(AvatarViewCamera* out)
{
    out->valid = true;
    out->position = out->relativePosition = Vec4{0.0f, 0.0f, 5.0f, 1.0f};
    return true;
}

} // namespace

// Nothing fills the layers' player here but the installed service: the layers play on the
// avatar's own animation player once the body's skeleton (the sample's) is bound, and the
// avatar's own update runs them.
TEST_F(AvatarServiceTest, TheLayersPlayOnTheAvatarsOwnPlayerOnceItsSkeletonIsBound)
{
    GSDatabase db;
    ClotheRow shoes;
    shoes.flags = ClotheRow::kFlagValid;
    shoes.id = 900;
    shoes.name = "W_HEELS";
    shoes.brand = "TORVEL";
    shoes.slot = "PART_SHOES";
    shoes.gender = "Female";
    shoes.vehicle = "Car";
    shoes.size = "Large";
    db.clotheRows = {shoes};
    service->parts.Build();

    testsupport::AnimTrackSpec track;
    track.boneKey = 0x10;
    track.translation = testsupport::VectorKeys(1.0f, {}, {{0.0f, 1.0f, 0.0f}});
    const std::vector<uint8_t> clipBytes = testsupport::WriteAnimClip(1.0f, 1.0f, {track});
    const AnimClip* clip = AnimClip::Check(clipBytes.data(), clipBytes.size());
    ASSERT_NE(clip, nullptr);
    EntityAnmSet::Entry animations[6];
    for (int32_t i = 0; i < 6; ++i) {
        animations[i].id = 12 + i;
        animations[i].present = true;
        animations[i].animation = clip;
    }
    const auto playing = [](const EntityAvatar& a, int32_t layer) {
        const AnimLayer* l = const_cast<EntityAvatar&>(a).animPlayer.FindLayer(layer);
        return l && l->playMode != AnimLayer::kStopped ? l->animationId : -1;
    };

    EntityAvatar& man = Avatar();
    AvatarPoseLayer pose;
    for (int32_t i = 0; i < AvatarPoseLayer::kPoses; ++i)
        pose.poses[i] = &animations[i];
    AvatarHelmetLayer helmet;
    man.AddLayer(&pose);
    man.AddLayer(&helmet);
    pose.Enable();
    helmet.Enable();
    EXPECT_FALSE(man.IsAnimationBound()) << "no skeleton yet: the pose waits";
    service->ApplyConfiguration(man, service->defaultConfiguration, 0);
    ASSERT_TRUE(man.IsAnimationBound()) << "the first dressing binds at once";
    EXPECT_EQ(playing(man, 0), 0) << "the bind replays the chosen pose";
    // The bike set, refreshed as the avatar's clothes change: pose 2.
    man.renderObject->wornSet = 1;
    man.OnClothesChanged();
    EXPECT_EQ(playing(man, 0), 2);
    // A rebind resets the player; the layers replay the pose.
    man.BindSkeleton(man.renderObject->body.skeleton, man.renderObject->skeletonDescriptionSize - 32);
    EXPECT_EQ(playing(man, 0), 2);

    // The avatar's update runs the helmet layer: shown in the bike set only. It hands its
    // ground place on to the render object's position parameter too.
    SetAvatarViewCameraSource(&AvatarLayerTestCamera);
    Matrix44 at;
    at.row[3] = Vec4{3.0f, 1.0f, 4.0f, 1.0f};
    man.SetTransform(at, true);
    man.Update(nullptr, 0.1f, 0.0);
    EXPECT_TRUE(man.wearHelmet);
    const float expectedParameter[4] = {3.0f, 0.0f, 4.0f, 0.0f};
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(man.renderObject->parameterValue[i], expectedParameter[i]) << i;
    man.renderObject->wornSet = 0;
    man.Update(nullptr, 0.1f, 0.0);
    EXPECT_FALSE(man.wearHelmet);
    SetAvatarViewCameraSource(nullptr);

    EntityAvatar& woman = Avatar();
    service->ApplyConfiguration(woman, service->defaultWomanConfiguration, 0);
    woman.renderObject->clotheIds[0][6] = 900;
    AvatarHeelLayer heel;
    heel.heel = &animations[5];
    woman.AddLayer(&heel);
    heel.Enable();
    EXPECT_EQ(playing(woman, 1), AvatarHeelLayer::kAnimationId) << "large shoes: the heel pose";

    // An avatar of show count 0 draws nothing.
    ASSERT_TRUE(Settle(*woman.renderObject));
    RenderScene& scene = scenes[0];
    woman.lod = EntityAvatar::kLodFull;
    woman.showCount = 0;
    EXPECT_TRUE(woman.Draw(&scene));
    EXPECT_TRUE(scene.GetContent()->hierarchies.empty());
    woman.showCount = 1;
    woman.Draw(&scene);
    EXPECT_FALSE(scene.GetContent()->hierarchies.empty());

    man.RemoveLayer(&pose);
    man.RemoveLayer(&helmet);
    woman.RemoveLayer(&heel);
}

// An actor lit like the player's driver takes the driver's variant: 1 for a woman's body, 0
// for a man's; without a driver it keeps its own.
TEST_F(AvatarServiceTest, AnActorTakesTheLightVariantOfThePlayersDriver)
{
    GSScenaric* const saved = std::exchange(gpScenaric, nullptr);
    {
        GSScenaric scenaric;
        testsupport::DriverAvatarBank bank;
        scenaric.avatarBank = &bank.avatars;
        EntityActor actor;
        actor.variant = 7;
        actor.UpdateLightVariant();
        EXPECT_EQ(actor.variant, 7u) << "no driver";
        EntityAvatar* driver = bank.avatars.AcquireAvatar(ScenaricAvatarBank::kAnyKey, EntityAvatar::kKindPlayerDriver);
        ASSERT_NE(driver, nullptr);
        driver->renderObject = service->pool.Acquire();
        ASSERT_NE(driver->renderObject, nullptr);
        driver->renderObject->inUse = true;
        driver->renderObject->Activate();
        const std::pair<const AvatarConfiguration*, uint32_t> cases[] = {{&service->defaultWomanConfiguration, 1u},
                                                                         {&service->defaultConfiguration, 0u}};
        for (const auto& [configuration, variant] : cases) {
            service->ApplyConfiguration(*driver, *configuration, 0);
            actor.UpdateLightVariant();
            EXPECT_EQ(actor.variant, variant);
        }
        bank.avatars.ReleaseAvatar(driver);
        scenaric.avatarBank = nullptr;
    }
    gpScenaric = saved;
}
