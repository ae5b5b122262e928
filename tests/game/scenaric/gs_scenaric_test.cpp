// The scenario service: its banks in their load order, the resolvers with the unregistered
// world bank, the game description of "LOADIGE", and the pool banks.
#include "filesystem/file_settings.h"
#include "game/avatar/gs_avatar.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_data.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenario_settings.h"
#include "support/anim_writer.h"
#include "support/avatar_writer.h"
#include "support/entity_record_writer.h"
#include "support/log_capture.h"
#include "support/memory_avatar_bank_files.h"
#include "support/memory_bank_files.h"
#include "support/scenario_bank_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A service installed over banks served from memory.
struct ServiceTestScene {
    // Declared before the service, so it is destroyed after it. The destructor body runs before
    // either member goes, which means the static pointer is already null when the service tears
    // down.
    testsupport::MemoryBankFiles files;
    GSScenaric service;
    ServiceTestScene() { ScenaricBank::fileSource = &files; }
    ~ServiceTestScene() { ScenaricBank::fileSource = nullptr; }
    // Builds the full name a bank is requested under. The memory source is keyed by that exact
    // string, so a test must spell its entries through here or through the same resource root.
    std::string Path(const char* folderAndName) const
    {
        return GetFileServiceSettings().ResourceRoot() + folderAndName + ".bnk";
    }
};

} // namespace

// Just one of the requested banks has a file here. The install must still succeed, log the failed
// loads and leave the banks without a file empty.
TEST(GSScenaric, InstallLoadsTheNineBanksAndTheAvatarBankInOrderAndAMissingOneStaysEmpty)
{
    ServiceTestScene scene;
    testsupport::ScenarioBankSpec spec;
    testsupport::EntityRecordSpec record;
    record.name = "Spot marker";
    spec.entities = {testsupport::WriteEntityRecord(record, 5)};
    // Keys run parallel to the entities, so the marker written above is the one found under
    // 0x5907.
    spec.entityKeys = {0x5907};
    scene.files.files[scene.Path("scenarics/Packs/pack_spots")] = testsupport::WriteScenarioBank(spec);

    testsupport::StderrLog log;
    EXPECT_TRUE(scene.service.Init(nullptr));
    const std::string text = log.Stop();
    // The whole list is compared, so an extra, missing or reordered request fails the test: nine
    // scenario banks, then two more, eleven in all.
    const std::vector<std::string> expected = {
        scene.Path("scenarics/Missions/scworld"),           scene.Path("scenarics/Missions/packs/pack_cinematiks"),
        scene.Path("scenarics/Missions/extrachallenges"),   scene.Path("scenarics/pedestrian/scenaric_pedestrian"),
        scene.Path("scenarics/Packs/aircrafts"),            scene.Path("scenarics/Packs/boats"),
        scene.Path("scenarics/world_aircrafts"),            scene.Path("scenarics/world_boats"),
        scene.Path("scenarics/Packs/pack_spots"),
        // Then the extra challenges' intro cinematics, which this game lacks, and the avatars.
        scene.Path("scenarics/Cinematics/ExtraChallengesCine_Intro"), scene.Path("scenarics/Avatars/avatarsdriver")};
    EXPECT_EQ(scene.files.requested, expected);
    EXPECT_EQ(scene.service.extraChallengeCinematics.state, 0);
    EXPECT_NE(text.find("Bank load request failed!"), std::string::npos);
    // Both banks went through the same install. The world bank had no file and stays empty, while
    // the spots bank was served and is ready.
    EXPECT_TRUE(scene.service.worldBank->IsEmpty());
    EXPECT_TRUE(scene.service.spotsBank->IsReady());
    // Every bank but the world bank is registered (the avatar bank too).
    EXPECT_EQ(scene.service.registeredBanks.size(), 9u);
    ASSERT_NE(scene.service.ResolveEntity(0x5907), nullptr);
    EXPECT_EQ(scene.service.ResolveEntity(0x5907)->name, "Spot marker");

    scene.service.Release();
    EXPECT_TRUE(scene.service.registeredBanks.empty());
    EXPECT_TRUE(scene.service.spotsBank->IsEmpty());
}

// Lookup goes through the registered banks first. The world bank is a fallback that answers with a
// warning, and a key held by neither, or key 0, gives null without one.
TEST(GSScenaric, AKeyOnlyTheWorldBankHoldsResolvesWithAWarning)
{
    GSScenaric service;
    Entity inWorld, inBoth, registered;
    ScenaricBank pack;
    // Key 0x88 sits in both banks under different entities, so the returned pointer tells which
    // bank answered. Key 0x77 is in the world bank alone.
    testsupport::SetArrayElements(service.worldBank->entities, {{0x77, &inWorld}, {0x88, &inBoth}});
    testsupport::SetArrayElements(pack.entities, {{0x88, &registered}});
    // A null bank is ignored and a repeated one is taken once, so three calls leave one registered
    // bank.
    service.RegisterBank(nullptr);
    service.RegisterBank(&pack);
    service.RegisterBank(&pack);
    EXPECT_EQ(service.registeredBanks.size(), 1u);

    testsupport::StderrLog log;
    EXPECT_EQ(service.ResolveEntity(0x88), &registered);
    EXPECT_EQ(service.ResolveEntity(0), nullptr);
    EXPECT_EQ(service.ResolveEntity(0x99), nullptr);
    std::string text = log.Stop();
    EXPECT_EQ(text.find("resolved from the world"), std::string::npos) << text;

    // The first capture has been stopped, so the fallback's warning needs a capture of its own.
    testsupport::StderrLog second;
    EXPECT_EQ(service.ResolveEntity(0x77), &inWorld);
    text = second.Stop();
    EXPECT_NE(text.find("entity 0000000000000077 resolved from the world scenaric bank, which retail leaves "
                        "unregistered"),
              std::string::npos)
        << text;

    // The preferred bank comes first for the skeleton, clip and animation resolvers.
    const uint32_t none[2] = {0, 0};
    // A key pair of zeros and a null key pointer both have to come back as no clip, even with a
    // preferred bank given.
    EXPECT_EQ(service.ResolveClip(&pack, none), nullptr);
    EXPECT_EQ(service.ResolveClip(&pack, nullptr), nullptr);

    service.UnloadBank(&pack);
    EXPECT_TRUE(service.registeredBanks.empty());
    // The list points at entities on this stack frame, which are destroyed before the service.
    // Emptying it keeps the world bank from holding dangling pointers during its own teardown.
    testsupport::SetArrayElements(service.worldBank->entities, {});
}

// The setting is read during Init. An empty one gives the built-in description of kind 1, anything
// else gives kind 3 under the given name, and a name of 300 characters is cut to 267.
TEST(GSScenaric, LoadIgeNamesTheDescription)
{
    struct Case {
        std::string ige;
        uint32_t kind;
        std::string name;
        uint32_t tag;
    } cases[] = {{"", 1, "onlineracetest", 0x04BA0BABu},
                 {"foo", 3, "foo", 0xC0C0C0C0u},
                 {std::string(300, 'n'), 3, std::string(267, 'n'), 0xC0C0C0C0u}};
    for (const Case& c : cases) {
        // A fresh service for each case, so no description carries over from the case before.
        ServiceTestScene scene;
        gScenaricSettings.igeFile = c.ige;
        scene.service.Init(nullptr);
        EXPECT_EQ(scene.service.currentDescription.kind, c.kind);
        EXPECT_EQ(std::string(scene.service.currentDescription.name), c.name);
        EXPECT_EQ(scene.service.currentDescription.tag, c.tag);
        scene.service.Release();
    }
    // The settings are global to the test program, so the last case's name must not stay behind
    // for later tests.
    gScenaricSettings.igeFile.clear();
}

// The pool hands out its lowest empty bank. A bank counts as taken once something is loaded into
// it, not when it is returned.
TEST(GSScenaric, PoolBanksAreLentOnlyWhileEmpty)
{
    GSScenaric service;
    // An image without entities is enough, since loading it already ends the bank's empty state.
    std::vector<uint8_t> image = testsupport::WriteScenarioBank({});
    for (uint32_t n = 0; n < GSScenaric::kSpotBanks; ++n) {
        ScenaricBank* bank = service.FindFreePoolBank();
        ASSERT_EQ(bank, &service.GetSpotBank(n));
        EXPECT_TRUE(bank->NoWorld());
        // Without this load the next turn would get the same bank again instead of number n + 1.
        bank->LoadFromMemory(image.data(), uint32_t(image.size()), 0, 0, nullptr, false);
    }
    EXPECT_EQ(service.FindFreePoolBank(), nullptr);
    // With all banks full, unloading number 1 makes it the sole empty one, so it must be the next
    // one lent.
    service.UnloadBank(&service.GetSpotBank(1));
    EXPECT_EQ(service.FindFreePoolBank(), &service.GetSpotBank(1));
}

TEST(GSScenaric, TheAvatarServicesFaceModifiersAreTheFirstEntityOfTheirBank)
{
    GSScenaric service;
    // The avatar hooks take no service argument, so this test depends on the constructed service
    // being the one installed globally.
    ASSERT_EQ(gpScenaric, &service);
    testsupport::MemoryBankFiles files;
    ScenaricBank::fileSource = &files;
    // Without the bank there is no set (and nothing is kept).
    EXPECT_EQ(GetAvatarScenarioHooks().loadFaceModifiers(), nullptr);
    // Releasing with nothing loaded must be harmless, and the failed attempt must not be
    // remembered: the load further down succeeds on the same service.
    service.ReleaseFaceModifiers();

    testsupport::ScenarioBankSpec spec;
    spec.version = 31;
    testsupport::EntityRecordSpec anms;
    anms.typeCode = testsupport::EntityTypeCode("ANMS");
    anms.name = "FaceModifiers";
    spec.entities = {testsupport::WriteEntityRecordWith(
        anms, testsupport::WriteAnmSetPayload({{20, 0xF20}, {21, 0xF21}}, 31), 31)};
    files.files[GetFileServiceSettings().ResourceRoot() + "scenarics/Avatars/facemodifset.bnk"] =
        testsupport::WriteScenarioBank(spec);
    const EntityAnmSet* faces = GetAvatarScenarioHooks().loadFaceModifiers();
    ASSERT_NE(faces, nullptr);
    ASSERT_NE(faces->FindEntry(21), nullptr);
    // Entries are looked up by their first number, not by position: 21 is the second pair of the
    // payload and yields 0xF21.
    EXPECT_EQ(faces->FindEntry(21)->key, 0xF21u);
    EXPECT_EQ(service.LoadFaceModifiers(), faces) << "read once, kept";
    // Given back while the file source is still installed; the source is a local, so the static
    // pointer is cleared last.
    GetAvatarScenarioHooks().releaseFaceModifiers();
    ScenaricBank::fileSource = nullptr;
}

// The avatar service's low-detail poses come from entry 1 of the "LOD_pose" table of the
// bank "lod_bod_anim", played on the common bodies' skeletons; a body whose skeleton is
// missing keeps its identity pose, and the bank is gone again after the call. Without the
// bank nothing changes.
TEST(GSScenaric, TheAvatarServicesLowDetailPoseIsTheLodPoseTableOfItsBank)
{
    GSScenaric service;
    testsupport::MemoryBankFiles files;
    ScenaricBank::fileSource = &files;
    testsupport::MemoryAvatarBankFiles avatarFiles;
    // Two separate sources are needed: scenario banks are read through the static pointer above,
    // avatar banks through this one.
    gpAvatarBankFiles = &avatarFiles;
    const std::string root = GetFileServiceSettings().ResourceRoot();

    // The man's body: a root and a child one unit above it (no woman's skeleton).
    testsupport::SkeletonBoneSpec pelvis{0x10, -1}, spine{0x20, 0};
    spine.translation = {0.0f, 1.0f, 0.0f};
    // The skeleton does not start the entry's description: 32 zero bytes stand before it.
    std::vector<uint8_t> description(32, 0);
    const std::vector<uint8_t> skeleton = testsupport::WriteSkeleton({pelvis, spine});
    description.insert(description.end(), skeleton.begin(), skeleton.end());
    avatarFiles.memory.files[root + "Avatar/COMMON_BODIES.bnk"] =
        testsupport::WriteAvatarBank({{"BODIES\\MAN_BODY.XSB", 7, description}});
    GSAvatar avatar;
    // The skeletons have to be loaded before the pose hook runs, as the pose is played on them.
    avatar.banks.LoadCommonBanks();
    // The first call finds no bank file, which must leave the poses untouched rather than fail.
    GetAvatarScenarioHooks().loadLodPose(avatar);
    EXPECT_FLOAT_EQ(avatar.lodPoses[0][1].row[3].x, 0.0f) << "no bank: identity";

    // The pose holds the spine half a unit to the side.
    testsupport::AnimTrackSpec track;
    track.boneKey = 0x20;
    track.translation = testsupport::VectorKeys(2.0f, {}, {{0.5f, 1.0f, 0.0f}});
    testsupport::ScenarioBankSpec spec;
    spec.version = 31;
    testsupport::BnkEntrySpec clip;
    clip.path = "anims\\lod.clip";
    clip.type = clip.subtype = 9;
    clip.data = testsupport::WriteClipEntry(
        {{testsupport::kClipChunkData, testsupport::WriteAnimClip(2.0f, 2.0f, {track})}});
    spec.raw = {clip};
    spec.keyLists.resize(11);
    // Lists the clip under key 0xC1, the key that entry 1 of the pose table refers to.
    spec.keyLists[ScenaricBank::kListClips] = {{0, 0xC1}};
    testsupport::EntityRecordSpec anms;
    anms.typeCode = testsupport::EntityTypeCode("ANMS");
    anms.name = "LOD_pose";
    // Entry 0 names 0xC2, which no clip here has. Taking the wrong entry would therefore leave the
    // spine at x = 0 instead of 0.5.
    spec.entities = {testsupport::WriteEntityRecordWith(anms, testsupport::WriteAnmSetPayload({{0, 0xC2}, {1, 0xC1}}, 31), 31)};
    files.files[root + "scenarics/Avatars/lod_bod_anim.bnk"] = testsupport::WriteScenarioBank(spec);
    GetAvatarScenarioHooks().loadLodPose(avatar);
    // The first index is the body, the second the bone. The pelvis stays at the origin, so the
    // spine's own shift of 0.5 is also its final x.
    EXPECT_NEAR(avatar.lodPoses[0][1].row[3].x, 0.5f, 1e-5f) << "the man's spine";
    EXPECT_NEAR(avatar.lodPoses[0][0].row[3].x, 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(avatar.lodPoses[1][1].row[3].x, 0.0f) << "no woman's skeleton: identity";
    EXPECT_TRUE(service.registeredBanks.empty()) << "the bank is unloaded again";

    // The common banks are released while their source is still installed; both global pointers
    // refer to locals and are cleared afterwards.
    avatar.banks.ReleaseCommonBanks();
    gpAvatarBankFiles = nullptr;
    ScenaricBank::fileSource = nullptr;
}
