// The details service and the birds: lookup by id, the load without a birds bank, update and
// draw only of loaded and enabled details, the spawn point without a camera, and the birds'
// spawning by ambiance, the sea's seagulls, their ageing out of view and their mesh.
#include "world/details/gs_details.h"

#include "audio/gs_ambiance.h"
#include "support/ambiance_classes.h"
#include "core/rand15.h"
#include "render/draw_list.h"
#include "render/render_3dg.h"
#include "render/render_scene.h"
#include "support/camera_service_scope.h"
#include "support/detail_bank_writer.h"
#include "world/details/birds.h"
#include "world/details/papers.h"
#include "world/details/particles_detail.h"
#include "world/details/road_patch.h"
#include "world/environment/sky_fake_rig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Lists one material name per kind, in the order of the kind table, so the bank written from it
// holds the material that each kind looks up.
std::vector<std::string> BirdMaterialNames()
{
    std::vector<std::string> names;
    for (const Birds::Kind& kind : Birds::kKindTable)
        names.push_back(kind.materialName);
    return names;
}

class DetailsServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The bank source is shared by all details, so it is set before any test creates or loads
        // one.
        KRVDetail::SetBankSource(&rig.files, nullptr);
        // A fixed seed makes the random spawns repeat from run to run.
        KRVDetail::Generator().Seed(1);
        rig.files.files["EURO/BNK/Details/RoadPatch.bnk"] = testsupport::WriteRoadPatchBank();
        // Looking down -z from 50 units up.
        camera->mainCamera.world.row[3] = {0, 50, 0, 1};
    }
    // Clears the shared source, which would otherwise keep pointing at the rig's files after the
    // fixture is gone.
    void TearDown() override { KRVDetail::SetBankSource(nullptr, nullptr); }
    // Has to be called before Init or Load. A test that leaves it out runs with the birds' bank
    // missing.
    void AddBirdsBank() { rig.files.files["EURO/BNK/Details/Birds.bnk"] = testsupport::WriteDetailBank(BirdMaterialNames(), 5); }

    SkyFakeRig rig;
    testsupport::CameraServiceScope camera;
    GSAmbiance ambiance;
};

} // namespace

TEST_F(DetailsServiceTest, DetailsAreFoundByIdAndTheOthersRunWithoutTheBirdsBank)
{
    GSDetails details;
    EXPECT_EQ(gpDetails, &details);
    EXPECT_STREQ(details.GetName(), "Details");
    EXPECT_EQ(details.FindDetail(DetailId("none")), nullptr);
    EXPECT_EQ(details.FindDetail(DetailId("ropa")), &details.GetRoadPatch());
    EXPECT_EQ(details.FindDetail(DetailId("bird")), &details.GetBirds());
    EXPECT_EQ(details.FindDetail(DetailId("part")), &details.GetParticles());
    EXPECT_EQ(details.FindDetail(DetailId("papr")), &details.GetPapers());
    // Loading, updating and drawing follow the list: road patches, birds, papers, particles.
    ASSERT_EQ(details.GetDetailCount(), 4u);
    EXPECT_EQ(details.GetDetail(1), &details.GetBirds());
    EXPECT_EQ(details.GetDetail(2), &details.GetPapers());
    // The four characters are packed with the first in the highest byte: 'b' 0x62, 'i' 0x69, 'r'
    // 0x72, 'd' 0x64.
    EXPECT_EQ(DetailId("bird"), 0x62697264u);
    // Init succeeds even though the birds' bank is absent. Only the birds stay unloaded, and the
    // update and draw below must skip them.
    ASSERT_TRUE(details.Init(nullptr));
    EXPECT_FALSE(details.GetBirds().IsLoaded());
    EXPECT_TRUE(details.GetRoadPatch().IsLoaded());
    EXPECT_TRUE(details.GetParticles().IsLoaded());
    details.Update(0, 0.1f);
    details.Draw(0.1f);
    details.Release();
    EXPECT_FALSE(details.GetRoadPatch().IsLoaded());
}

TEST_F(DetailsServiceTest, APickedSpawnWithoutACameraIsTheOriginHeadingAlongX)
{
    testsupport::CameraServiceScope none;
    gpCamera = nullptr;
    // Starts from 9 in each component so that one left unwritten would show in the checks.
    Vec4 position{9, 9, 9, 9}, direction{9, 9, 9, 9};
    KRVDetail::PickSpawnInView(20, 110, 65, &position, &direction);
    EXPECT_EQ(position.x + position.y + position.z + position.w, 0.0f);
    EXPECT_EQ(direction.x, 1.0f);
    EXPECT_EQ(direction.y + direction.z + direction.w, 0.0f);
}

TEST_F(DetailsServiceTest, BirdsNeedAnAmbianceFlySeagullsOverTheSeaAndADisabledDetailStops)
{
    AddBirdsBank();
    GSDetails details;
    ASSERT_TRUE(details.Init(nullptr));
    Birds& birds = details.GetBirds();
    ASSERT_TRUE(birds.IsLoaded());
    ASSERT_NE(birds.GetKindMaterial(Birds::kSeagull), nullptr);

    for (int frame = 0; frame < 10; ++frame)
        details.Update(0, 0.05f);
    EXPECT_EQ(birds.GetLiveCount(), 0u); // no ambiance zone active

    testsupport::AmbianceClasses classes(ambiance);
    // With one ambiance class active, a single update must already bring in at least two birds.
    classes.Set(1, true);
    details.Update(0, 0.05f);
    ASSERT_GE(birds.GetLiveCount(), 2u);
    for (uint32_t n = 0; n < Birds::kMaxBirds; ++n) {
        const Birds::Bird& b = birds.GetBird(n);
        // A negative life marks a free slot, whose other fields mean nothing.
        if (b.life < 0)
            continue;
        // No terrain anywhere: seagulls at camera height + 5 to 35 (less the first step).
        EXPECT_EQ(b.kind, Birds::kSeagull);
        // The camera is at a height of 50, so spawns fall between 55 and 85. The extra unit on
        // each side allows for the movement of the first step.
        EXPECT_GE(b.position.y, 50 + 5 - 1.0f);
        EXPECT_LE(b.position.y, 50 + 35 + 1.0f);
        const float length = std::sqrt(b.direction.x * b.direction.x + b.direction.y * b.direction.y +
                                       b.direction.z * b.direction.z);
        EXPECT_NEAR(length, 1.0f, 1e-4f);
    }

    const uint32_t live = birds.GetLiveCount();
    birds.SetEnabled(false);
    details.Update(0, 0.05f);
    details.Draw(0.05f);
    // A disabled detail is frozen, not emptied: the update neither spawns nor ages birds, so the
    // count stays the same.
    EXPECT_EQ(birds.GetLiveCount(), live);
    // The empty check comes first because the list at index 0 can only be read when there is one.
    EXPECT_TRUE(rig.table.Scene(kSceneNear).GetContent()->drawLists.empty() ||
                rig.table.Scene(kSceneNear).GetContent()->drawLists[0] != birds.GetDrawList());
}

TEST_F(DetailsServiceTest, ABirdTurnedAwayDiesAfterThreeTenthsAndAGroupWritesItsStrips)
{
    AddBirdsBank();
    Birds birds;
    ASSERT_TRUE(birds.Load());
    // Three birds placed behind the camera (it looks down -z), one kind, one group.
    for (uint32_t n = 0; n < 3; ++n) {
        // Fills the slot by hand in place of a spawn. A speed of 0 keeps the bird behind the
        // camera, and the kind is set before Link so that the three share one group.
        Birds::Bird& b = birds.EditBird(n);
        b.life = 0.3f;
        b.kind = 1;
        b.position = {float(n), 50, 60, 1};
        b.direction = {0, 0, 1, 0};
        b.speed = 0.0f;
        b.groundCheck = 1e9f;
        birds.Link(n);
    }
    // The first group taken is the last one in the array, so the birds are looked for at kGroups -
    // 1.
    ASSERT_EQ(birds.GetGroup(Birds::kGroups - 1).count, 3u);
    birds.Update(0.1f);
    DrawList* list = birds.GetDrawList();
    ASSERT_EQ(list->GetNumPrimitives(), 1u);
    EXPECT_EQ(list->GetPrimitive(0)->vertexCount, 22u * 3);
    // Each bird's strip has 30 indices, and 2 more join it to the next. Three birds give 3 * 32 -
    // 2 = 94, as the last one needs no join.
    EXPECT_EQ(list->GetPrimitive(0)->indexCount, 32u * 3 - 2);
    EXPECT_EQ(list->GetPrimitiveMaterial(0), birds.GetKindMaterial(1));
    birds.Update(0.1f);
    EXPECT_EQ(birds.GetLiveCount(), 3u);
    // The steps add up to 0.31 and not to exactly 0.3, where float rounding would decide whether
    // the birds die.
    birds.Update(0.11f); // 0.31 s out of view
    EXPECT_EQ(birds.GetLiveCount(), 0u);
    EXPECT_EQ(birds.GetGroup(Birds::kGroups - 1).count, 0u);
    // When its last bird dies, the group also lets go of its material and no longer belongs to
    // that kind.
    EXPECT_EQ(birds.GetGroup(Birds::kGroups - 1).material, nullptr);
}
