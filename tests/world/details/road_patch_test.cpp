// The road patches: the base material's checks and its fourteen prepared copies, the patch
// list's header and count taken only within the entry, the frame selection (distance, view,
// fade, lift, the cap of 60) and the strips drawn into "NEAR".
#include "world/details/road_patch.h"

#include "render/draw_list.h"
#include "render/render_3dg.h"
#include "render/material.h"
#include "render/render_scene.h"
#include "support/camera_service_scope.h"
#include "support/detail_bank_writer.h"
#include "world/environment/sky_fake_rig.h"
#include "world/gs_world.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// The corner gives the sector its world position, while patch coordinates in the lists stay
// relative to it. Local x 110 is therefore world x 3182, 10 units ahead of the fixture's camera at
// 3172.
constexpr int32_t kPatchCornerX = 3072, kPatchCornerZ = 2304;
constexpr const char* kPatchBank = "EURO/BNK/Details/RoadPatch.bnk";

// Slot 5 of a local streaming manager plays the loaded sector. Tests build a patch list, hand it
// to OnSectorLoaded, then run SelectPatches or Draw and look at the selection, the list bytes and
// the draw list.
class RoadPatchTest : public testing::Test {
protected:
    void SetUp() override
    {
        gpStreamingManager = &manager;
        sector = &manager.GetSector(5);
        sector->cornerX = kPatchCornerX;
        sector->cornerZ = kPatchCornerZ;
        sector->state = Sector::kResident;
        KRVDetail::SetBankSource(&rig.files, nullptr);
        // The camera 100 units inside the sector corner, 0 high, looking along +x.
        Matrix44& m = camera->mainCamera.world;
        // The view direction is the negated third row, so {-1, 0, 0} there makes the camera look
        // along +x.
        m.row[0] = {0, 0, -1, 0};
        m.row[2] = {-1, 0, 0, 0};
        m.row[3] = {float(kPatchCornerX) + 100, 0, float(kPatchCornerZ) + 100, 1};
    }
    void TearDown() override
    {
        // The patches unload first, while the bank source and the streaming manager they were
        // loaded with are still in place.
        patches.Unload();
        KRVDetail::SetBankSource(nullptr, nullptr);
        sector->state = Sector::kEmpty;
        gpStreamingManager = nullptr;
    }
    // A true result from Load does not mean that the material was accepted: a foreign shader
    // passes here too and shows up only in IsLoaded.
    void LoadPatches(uint64_t shader = testsupport::kRoadPatchShader)
    {
        rig.files.files[kPatchBank] = testsupport::WriteRoadPatchBank(shader);
        ASSERT_TRUE(patches.Load());
    }
    static uint16_t Lift(const std::vector<uint8_t>& list, uint32_t n)
    {
        uint16_t v;
        // The list is a 48-byte header followed by 80-byte records, each with its layer at byte
        // 76, alpha at 77 and a 16-bit lift at 78. The lift of record 4 is at 48 + 320 + 78 = 446.
        std::memcpy(&v, list.data() + 48 + 80 * n + 78, 2);
        return v;
    }

    SkyFakeRig rig;
    testsupport::CameraServiceScope camera;
    StreamingManager manager;
    Sector* sector = nullptr;
    RoadPatch patches;
};

} // namespace

TEST_F(RoadPatchTest, TheBaseMaterialMustBeTheRoadPatchShaderAndGivesFourteenPreparedMaterials)
{
    LoadPatches(0x1234);
    EXPECT_FALSE(patches.IsLoaded());
    // The refused load is cleared before the bank entry is replaced and loaded again.
    patches.Unload();

    LoadPatches();
    ASSERT_TRUE(patches.IsLoaded());
    EXPECT_EQ(patches.GetId(), DetailId("ropa"));
    EXPECT_STREQ(patches.GetName(), "Road Patch");
    ASSERT_TRUE(patches.GetDrawList()->IsCreated());
    for (uint32_t s = 0; s < RoadPatch::kSlots; ++s)
        for (uint32_t layer = 0; layer < 2; ++layer) {
            Material* m = patches.GetMaterial(s, layer);
            ASSERT_NE(m, nullptr) << s << " " << layer;
            // Slot and layer pick the material, and the layer number is also stored in the
            // material itself, at byte 61 of its first layer.
            EXPECT_EQ(m->GetLayer(0)->Byte(61), layer);
            float one = 0;
            std::memcpy(&one, reinterpret_cast<uint8_t*>(m) + 268, 4);
            EXPECT_FLOAT_EQ(one, 1.0f);
        }
    // Thirteen distinct copies, and the base itself last.
    EXPECT_NE(patches.GetMaterial(0, 0), patches.GetMaterial(0, 1));
    // GetMaterial(6, 1) is index 6 x 2 + 1 = 13, the base itself, so it must differ from the last
    // copy at index 12.
    EXPECT_NE(patches.GetMaterial(6, 0), patches.GetMaterial(6, 1));
}

TEST_F(RoadPatchTest, TheListIsTakenOnlyWithAMatchingHeaderAndACountInsideTheEntry)
{
    LoadPatches();
    std::vector<uint8_t> list = testsupport::WriteRoadPatchList({testsupport::RoadPatchAt(10, 0, 0, 0, 7)});
    struct Case {
        int32_t count;
        // The entry holds one record, so a count of 2 already reaches past its end. The largest
        // int32 would overflow a 32-bit size once multiplied by 80. Zero is valid and takes the
        // slot with no patches.
        bool taken;
    } cases[] = {{-1, false}, {2, false}, {0x7FFFFFFF, false}, {0, true}, {1, true}};
    for (const Case& c : cases) {
        // Loading writes into the list it is given, as the layer check below shows, so each case
        // gets a fresh one.
        std::vector<uint8_t> copy = testsupport::WriteRoadPatchList({testsupport::RoadPatchAt(10, 0, 0, 0, 7)}, c.count);
        patches.OnSectorLoaded(sector, copy.data(), uint32_t(copy.size()));
        EXPECT_EQ(patches.GetSlot(5).sector != nullptr, c.taken) << c.count;
        if (c.taken) {
            EXPECT_EQ(patches.GetSlot(5).count, c.count);
        }
        patches.OnSectorUnloaded(sector);
        EXPECT_EQ(patches.GetSlot(5).sector, nullptr);
    }
    std::vector<uint8_t> wrong = list;
    // The rest of the list is valid, so this one header byte alone causes the refusal.
    wrong[16] = 'X';
    patches.OnSectorLoaded(sector, wrong.data(), uint32_t(wrong.size()));
    EXPECT_EQ(patches.GetSlot(5).sector, nullptr);
    // Taken: a layer above 1 becomes 1.
    patches.OnSectorLoaded(sector, list.data(), uint32_t(list.size()));
    EXPECT_EQ(patches.GetSlot(5).count, 1);
    EXPECT_EQ(list[48 + 76], 1);
}

TEST_F(RoadPatchTest, LiftAndAlphaFollowTheDistanceAndOnlyPatchesAheadAreSelected)
{
    // LiftAt and AlphaAt take the squared distance. The lift is in thousandths of a unit and grows
    // with the square between 10 and 50 units: at 30 units (900 - 100) / 2400 is a third, giving
    // 23.
    EXPECT_EQ(RoadPatch::LiftAt(10.0f * 10.0f), 10);
    EXPECT_EQ(RoadPatch::LiftAt(50.0f * 50.0f), uint16_t(1000.0f * (0.01f + 2400.0f / 2400.0f * 0.04f)));
    EXPECT_EQ(RoadPatch::LiftAt(50.01f * 50.01f), 50);
    EXPECT_EQ(RoadPatch::LiftAt(30.0f * 30.0f), uint16_t(1000.0f * (0.01f + 800.0f / 2400.0f * 0.04f)));
    EXPECT_EQ(RoadPatch::AlphaAt(100.0f * 100.0f), 255);
    // The fade is linear in the squared distance from 100 to 140 units: (19600 - 14400) / 9600 x
    // 255 is 138. Fading by plain distance would give about 127.
    EXPECT_EQ(RoadPatch::AlphaAt(120.0f * 120.0f), 138);

    LoadPatches();
    std::vector<uint8_t> list = testsupport::WriteRoadPatchList({
        testsupport::RoadPatchAt(110, 0, 100),   // ahead, 10 units
        testsupport::RoadPatchAt(80, 0, 100),   // behind
        testsupport::RoadPatchAt(220, 0, 100),  // ahead, 120 units
        testsupport::RoadPatchAt(240, 0, 100),  // at the limit
        testsupport::RoadPatchAt(130, 0, 100, 3, 1),
    });
    patches.OnSectorLoaded(sector, list.data(), uint32_t(list.size()));
    const Matrix44& m = camera->mainCamera.world;
    patches.SelectPatches(patches.GetSlot(5), m.row[3], Vec4{1, 0, 0, 0});
    // Layer 0 keeps records 0 and 2. Record 1 is behind, record 3 lies at exactly 140 units, which
    // is already out, and record 4 counts for layer 1.
    ASSERT_EQ(patches.GetSelectedCount(0), 2u);
    ASSERT_EQ(patches.GetSelectedCount(1), 1u);
    EXPECT_EQ(patches.GetSelected(0, 0), list.data() + 48);
    // Selected entries point into the caller's list, not at copies, so the list must outlive the
    // selection. Lift and alpha are written into the same records.
    EXPECT_EQ(patches.GetSelected(0, 1), list.data() + 48 + 160);
    EXPECT_EQ(Lift(list, 0), 10);
    EXPECT_EQ(list[48 + 77], 255);
    EXPECT_EQ(list[48 + 160 + 77], 138);
    EXPECT_EQ(Lift(list, 4), uint16_t(1000.0f * (0.01f + 800.0f / 2400.0f * 0.04f)));

    // A sector farther than 140 + 384 from the camera selects nothing.
    patches.SelectPatches(patches.GetSlot(5), Vec4{float(kPatchCornerX) - 200, 0, float(kPatchCornerZ) - 200, 1},
                          Vec4{1, 0, 0, 0});
    // The counts start afresh with each selection; otherwise the 2 and 1 of the previous call
    // would remain.
    EXPECT_EQ(patches.GetSelectedCount(0) + patches.GetSelectedCount(1), 0u);
}

TEST_F(RoadPatchTest, OfSixtyOneVisiblePatchesTheFirstSixtyDrawAndCellElevenDrawsCellZero)
{
    LoadPatches();
    std::vector<testsupport::RoadPatchSpec> specs;
    // The patches lie 5 to 65 units ahead, all within reach and before the fade, so only the cap
    // can drop one.
    for (int i = 0; i < 61; ++i)
        specs.push_back(testsupport::RoadPatchAt(105.0f + float(i), 0, 100, i == 0 ? 11 : 4));
    std::vector<uint8_t> list = testsupport::WriteRoadPatchList(specs);
    patches.OnSectorLoaded(sector, list.data(), uint32_t(list.size()));
    // Draw makes the selection itself from the camera service, so no SelectPatches call comes
    // first.
    patches.Draw();
    EXPECT_EQ(patches.GetSelectedCount(0), 60u);
    DrawList* drawList = patches.GetDrawList();
    ASSERT_EQ(drawList->GetNumPrimitives(), 1u);
    Primitive* p = drawList->GetPrimitive(0);
    // Sixty patches of four vertices share one primitive; the empty layer 1 adds none.
    EXPECT_EQ(p->vertexCount, 240u);
    EXPECT_EQ(drawList->GetPrimitiveMaterial(0), patches.GetMaterial(5, 0));
    // The matrix carries the sector corner, so the vertices below stay sector-local: x is 105, not
    // 3177.
    EXPECT_FLOAT_EQ(drawList->GetPrimitiveMatrix(0)->row[3].x, float(kPatchCornerX));
    const uint8_t* data = reinterpret_cast<const uint8_t*>(drawList->GetVertexRecord()) + DrawList::kStreamHeaderSize;
    float position[3], uv[2];
    uint32_t colour = 0;
    // Vertex 0 is c3 of the first patch, lifted by 0.01, with cell 0's (uMin, vMin); vertex 2
    // is c2 with (uMax, vMin).
    std::memcpy(position, data + p->StreamOffsets()[0], 12);
    EXPECT_FLOAT_EQ(position[0], 105.0f);
    EXPECT_FLOAT_EQ(position[1], 0.01f);
    std::memcpy(&colour, data + p->StreamOffsets()[1], 4);
    EXPECT_EQ(colour, 0xFFFFFFFFu);
    // The third stream holds two floats per vertex, so vertex 2 starts 2 x 8 bytes in.
    std::memcpy(uv, data + p->StreamOffsets()[2] + 2 * 8, 8);
    EXPECT_FLOAT_EQ(uv[0], 0.49902f);
    EXPECT_FLOAT_EQ(uv[1], 0.0f);
    EXPECT_EQ(rig.table.Scene(kSceneNear).GetContent()->drawLists.size(), 1u);
}
