// The cloth service: slots, the grid a cloth is built with, the fixed steps, pinning under
// wind, what the view decides about simulating and drawing, the ground plane that keeps a
// paper above the terrain and the sector that lights a sector-lit cloth.
#include "core/matrix44.h"
#include "physics/gs_cloth_system.h"
#include "render/camera/camera.h"
#include "render/draw_list.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_3dg.h"
#include "render/render_file.h"
#include "support/fake_geometry_device.h"
#include "support/replay_speed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Shared setup for the cloth tests: a camera 20 units along +z looking at the origin, and cloths
// placed near the origin so that they start in view. The cloths here are made with a material that
// is only zero-filled storage, never a constructed object.
class ClothSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to run before TestMaterial, which casts this buffer to a Material pointer. Another
        // assign could move the bytes and leave cloths made earlier with a stale pointer.
        materialBytes.assign(sizeof(Material) + 64, 0);
        ASSERT_TRUE(cloths.Init(nullptr));
        camera.SetAspectRatio(1.0f);
        camera.SetFieldOfView(1.0f);
        camera.LookAt(Vec4{0, 0, 20, 1}, Vec4{0, 1, 0, 0}, Vec4{0, 0, 0, 1});
        cloths.SetViewCamera(&camera);
    }
    void TearDown() override { cloths.Release(); }
    Material* TestMaterial() { return reinterpret_cast<Material*>(materialBytes.data()); }
    // A flag of 2 x 1 units hanging from its pole at the origin, in the plane x = 0.
    ClothInstance* Flag(int32_t columns = 8, int32_t rows = 4)
    {
        // Null when no slot is free. Create is skipped then, so Flag passes the null on to its
        // caller.
        ClothInstance* cloth = cloths.AcquireSlot();
        if (cloth)
            cloth->Create(columns, rows, 2.0f, 1.0f, Matrix44{}, TestMaterial(), 8);
        return cloth;
    }

    testsupport::FakeGeometryDevice device;
    std::vector<uint8_t> materialBytes;
    GSClothSystem cloths;
    Camera camera;
};

TEST_F(ClothSystemTest, GridSidesOutsideTwoToEightBecomeEight)
{
    // A side out of range is replaced, not clamped to the nearest bound: 1 and 0 turn into 8, not
    // 2. The bounds 2 and 8 themselves are kept.
    const std::pair<int32_t, int32_t> cases[] = {{1, 8}, {9, 8}, {2, 2}, {8, 8}, {0, 8}};
    for (const auto& [side, expected] : cases) {
        ClothInstance* cloth = Flag(side, side);
        ASSERT_NE(cloth, nullptr);
        EXPECT_EQ(cloth->columns, expected) << side;
        EXPECT_EQ(cloth->rows, expected) << side;
        EXPECT_EQ(cloth->state, ClothInstance::kActive);
        // Marks the slot free by hand once its case is checked, so that no case leaves an active
        // cloth behind.
        cloth->state = ClothInstance::kFree;
    }
    // Neighbours inside the grid only, each link held by both ends.
    ClothInstance* cloth = Flag(3, 3);
    // Neighbours are flat particle indices, with -1 where the grid ends. In a 3 x 3 grid index 3
    // begins the second line of three, and (1, 1) is index 4, whose link back to the corner gives
    // 0.
    EXPECT_EQ(cloth->Particle(0, 0).neighbour[0], -1);
    EXPECT_EQ(cloth->Particle(0, 0).neighbour[2], 3);
    EXPECT_FLOAT_EQ(cloth->Particle(0, 0).restLength[3], 1.0f); // one column is 1 unit
    EXPECT_EQ(cloth->Particle(1, 1).neighbour[5], 0);
}

TEST_F(ClothSystemTest, StepsAreWholeAndTheRemainderIsDropped)
{
    ClothInstance* cloth = Flag();
    // Time short of a whole step is kept for the next call: 0.01 s makes none, and the second 0.01
    // s brings the sum to 0.02 s, which makes one.
    cloths.Update(0.0f, 0.01f);
    EXPECT_EQ(cloth->stepsDone, 0);
    cloths.Update(0.0f, 0.01f);
    EXPECT_EQ(cloth->stepsDone, 1);
    // The sum goes to exactly zero once a step has run. The part of the 0.02 s beyond that step is
    // lost and does not carry into the next Update.
    EXPECT_EQ(cloth->accumulated, 0.0f);
    cloths.Update(0.0f, 2.0f); // clamped to 0.5 s
    // stepsDone counts the steps of the latest Update, not a running total. 37 whole steps in 0.5
    // s put one step between 0.5 / 38 = 0.01316 s and 0.5 / 37 = 0.01351 s, which also fits one
    // step in 0.02 s and none in 0.01 s.
    EXPECT_EQ(cloth->stepsDone, 37);
    EXPECT_LT(cloth->Particle(4, 3).position.y, -1.0f); // fallen under gravity
}

TEST_F(ClothSystemTest, ASlowedReplayRunsTheClothAtHalfTime)
{
    ClothInstance* cloth = Flag();
    // These values make cloth time run at half speed, so each frame of 0.02 s adds only 0.01 s to
    // the sum.
    testsupport::SetReplaySpeed(5, 2, 1);
    cloths.Update(0.0f, 0.02f); // 0.01 s of cloth time: no whole step yet
    EXPECT_EQ(cloth->stepsDone, 0);
    cloths.Update(0.0f, 0.02f);
    EXPECT_EQ(cloth->stepsDone, 1);
    // The replay speed is set outside the fixture, so it has to be put back here or it would also
    // slow the cloths of tests that run later.
    testsupport::SetReplaySpeed();
    cloths.Update(0.0f, 0.02f); // at full time one frame makes the step
    // Still 1 and not 2, because the count starts again with each Update that steps.
    EXPECT_EQ(cloth->stepsDone, 1);
}

TEST_F(ClothSystemTest, APinnedColumnStaysPutUnderWind)
{
    ClothInstance* cloth = Flag();
    // Pins the whole pole edge. Particle takes the column first, so (0, i) walks down the rows of
    // column 0.
    for (int32_t i = 0; i < cloth->rows; ++i)
        cloth->Particle(0, i).flags |= ClothInstance::kPinned;
    // Copied before any step runs, since the particles are changed in place.
    std::vector<Vec4> pinned;
    for (int32_t i = 0; i < cloth->rows; ++i)
        pinned.push_back(cloth->Particle(0, i).position);
    cloth->wind = Vec4{30, 5, -20, 0};
    // One second in all, in frames of 0.05 s, which is under the 0.5 s clamp, so no frame loses
    // time to it.
    for (int i = 0; i < 20; ++i)
        cloths.Update(0.0f, 0.05f);
    for (int32_t i = 0; i < cloth->rows; ++i) {
        // Compared exactly: a pinned particle must not be moved at all, so being pulled back to
        // nearly the same place would not pass.
        EXPECT_EQ(cloth->Particle(0, i).position.y, pinned[size_t(i)].y);
        EXPECT_EQ(cloth->Particle(0, i).position.z, pinned[size_t(i)].z);
    }
    // The flag starts in the plane x = 0, so a distance along x can only come from being pushed
    // out of that plane. The x part of the wind does that.
    EXPECT_GT(std::fabs(cloth->Particle(7, 0).position.x), 0.01f); // the free end blows
}

TEST_F(ClothSystemTest, TheTwentyFirstSlotIsNull)
{
    // Acquiring alone takes a slot. Create is never called here, and yet the call after the last
    // slot finds none.
    for (int i = 0; i < GSClothSystem::kSlots; ++i)
        EXPECT_NE(cloths.AcquireSlot(), nullptr);
    EXPECT_EQ(cloths.AcquireSlot(), nullptr);
}

TEST_F(ClothSystemTest, AClothOutsideTheViewIsNeitherSimulatedNorDrawn)
{
    ClothInstance* cloth = Flag();
    // Zero time makes no step, so this pair of calls tests visibility and drawing without moving
    // the cloth.
    cloths.Update(0.0f, 0.0f);
    cloths.Draw(0.0f);
    EXPECT_EQ(cloth->visible, 1);
    EXPECT_GT(cloths.GetDrawList()->GetNumPrimitives(), 0u);
    // The camera stands at z = 20 and looks towards the origin, so z = 60 is 40 units behind it.
    cloth->anchor = Vec4{0, 0, 60, 1}; // behind the camera
    cloths.Update(0.0f, 0.0f);
    cloths.Draw(0.0f);
    EXPECT_EQ(cloth->visible, 0);
    // Zero again after a frame that had primitives, so Draw does not leave those of the frame
    // before in the list.
    EXPECT_EQ(cloths.GetDrawList()->GetNumPrimitives(), 0u);
    // 0.1 s would be seven steps for a cloth in view, so zero steps here comes from the cloth
    // being out of view.
    cloths.Update(0.0f, 0.1f);
    EXPECT_EQ(cloth->stepsDone, 0);
}

// The world the cloths see: a flat or sloped ground, and two streamed sectors side by side
// along x (sector k holds x in [100 k, 100 k + 100)).
struct ClothFakeSector {
    bool loaded = true;
    // May stay null while loaded is true: a sector that is there but has no ground texture.
    RenderSection* texture = nullptr;
    Vec4 corner;
};
struct ClothFakeWorld {
    bool hasGround = true;
    float height = 0.0f;
    Vec4 normal{0, 1, 0, 0};
    // The position of the latest ground query. It starts at -1 in every component so that a query
    // that never came does not look like one at the origin.
    Vec4 asked{-1, -1, -1, -1};
    ClothFakeSector sectors[2];
    // Four different bytes, so a colour with exchanged channels would not compare equal.
    uint32_t ambient = 0xFF336699u;
};
// The hooks below capture nothing, so they reach the world through this global. SetUp gives it
// fresh values for each test.
ClothFakeWorld gClothFakeWorld;

// Adds a fake world to the cloth fixture by filling the global hooks through which the service
// asks for ground height, sectors and ambient light.
class ClothWorldTest : public ClothSystemTest {
protected:
    void SetUp() override
    {
        ClothSystemTest::SetUp();
        gClothFakeWorld = ClothFakeWorld{};
        gClothWorldHooks.groundAt = [](const Vec4& at, float* height, Vec4* normal) {
            gClothFakeWorld.asked = at;
            *height = gClothFakeWorld.height;
            *normal = gClothFakeWorld.normal;
            return gClothFakeWorld.hasGround;
        };
        gClothWorldHooks.sectorAt = [](const Vec4& at) -> const void* {
            // floor and not a plain cast: x = -50 gives -1 and so no sector, while a cast would
            // cut -0.5 to 0 and return the first sector.
            const int k = int(std::floor(at.x / 100.0f));
            return k == 0 || k == 1 ? &gClothFakeWorld.sectors[k] : nullptr;
        };
        gClothWorldHooks.sectorGround = [](const void* sector, RenderSection** texture, Vec4* corner) {
            // Two answers are possible for a sector that was found. False means it is not loaded,
            // and the outputs are left alone; true may still come with a null texture.
            const ClothFakeSector& s = *static_cast<const ClothFakeSector*>(sector);
            if (!s.loaded)
                return false;
            *texture = s.texture;
            *corner = s.corner;
            return true;
        };
        gClothWorldHooks.ambientLight = [] { return gClothFakeWorld.ambient; };
    }
    void TearDown() override
    {
        // The hooks are global, so they go back to their defaults here. Otherwise later tests
        // would be answered from this fake world.
        gClothWorldHooks = ClothWorldHooks{};
        ClothSystemTest::TearDown();
    }
};

TEST_F(ClothWorldTest, GroundCollisionKeepsAPaperAboveThePlaneUnderItsCentre)
{
    const struct {
        const char* name;
        bool hasGround;
        Vec4 normal;
        bool kept;
    } cases[] = {
        {"flat ground", true, {0, 1, 0, 0}, true},
        {"a slope along z", true, {0, 0.8f, 0.6f, 0}, true},
        {"no ground there", false, {0, 1, 0, 0}, false},
        {"a normal without height", true, {1, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        gClothFakeWorld.hasGround = c.hasGround;
        gClothFakeWorld.normal = c.normal;
        gClothFakeWorld.height = 2.0f;
        ClothInstance* paper = cloths.AcquireSlot();
        ASSERT_NE(paper, nullptr);
        Matrix44 m;
        // One unit above the ground height of 2, so the paper has room to fall before it meets the
        // plane.
        m.row[3] = Vec4{10, 3, 20, 1};
        paper->Create(4, 4, 1.0f, 1.0f, m, TestMaterial(), 4);
        paper->iterations = 2;
        paper->groundCollision = 1;
        // One second of falling, enough for a paper that nothing holds to drop below the plane.
        for (int i = 0; i < 10; ++i)
            cloths.Update(0.0f, 0.1f);
        // Asked at the world centre of the cloth.
        EXPECT_FLOAT_EQ(gClothFakeWorld.asked.x, 10 + paper->centre.x) << c.name;
        EXPECT_FLOAT_EQ(gClothFakeWorld.asked.z, 20 + paper->centre.z) << c.name;
        // The plane in the cloth's own space: ground 2 plus a clearance of 0.15, less the anchor
        // height 3, gives -0.85.
        const float planeY = 2.0f + 0.15f - 3.0f;
        int32_t below = 0, resting = 0;
        for (int32_t i = 0; i < paper->rows * paper->columns; ++i) {
            const ClothParticle& p = paper->particles[i];
            const Vec4& n = c.normal;
            const float dx = p.position.x - paper->centre.x, dz = p.position.z - paper->centre.z;
            // Height of the sloped plane at this particle. With the normal (0, 0.8, 0.6), one unit
            // along z lowers it by 0.6 / 0.8 = 0.75. A normal without height would divide by zero,
            // so that case compares with the level plane.
            const float y = n.y != 0.0f ? planeY - (n.x * dx + n.z * dz) / n.y : planeY;
            below += p.position.y < y - 1e-4f;
            // The trace a lift leaves: the previous height lies on the plane and the current one
            // 0.02 above it.
            resting += std::fabs(p.previous.y - y) < 1e-4f && std::fabs(p.position.y - (y + 0.02f)) < 1e-4f;
        }
        if (c.kept) {
            EXPECT_EQ(below, 0) << c.name;
            EXPECT_GT(resting, 0) << c.name << ": lifted particles rest on the plane";
        } else {
            EXPECT_GT(below, 0) << c.name << ": nothing holds the paper up";
        }
        // The paper must go before the next case. While it lives it also asks for its ground, and
        // asked holds only the latest query.
        paper->Release();
    }
}

// A sector-lit material as a runtime 2DM: one texture slot and two parameters of 16 bytes.
class SectorLitMaterial {
public:
    SectorLitMaterial() : size(Render2DM::ComputeBuildSize(2, 32)), buffer(::operator new(size, std::align_val_t(16)))
    {
        // Takes the same counts, 2 and 32, that sized the buffer. Two parameters of 16 bytes make
        // the 32, and the storage is aligned to 16 to match.
        material = Render2DM::BuildInMemory(buffer, 0x643CDCB28A4EFD79ull, 1, 2, 32, 0);
    }
    ~SectorLitMaterial() { ::operator delete(buffer, std::align_val_t(16)); }
    // The destructor frees the buffer, so a copy would free it twice.
    SectorLitMaterial(const SectorLitMaterial&) = delete;
    SectorLitMaterial& operator=(const SectorLitMaterial&) = delete;
    RenderSection* Texture() { return material->GetLayer(0)->GetTextureSlot(0)->slots[0].bitmap; }
    Vec4 Corner()
    {
        Vec4 v;
        std::memcpy(&v, material->GetLayer(0)->GetParameterData(1), sizeof(v));
        return v;
    }

    // Declared before buffer because members are initialised in this order and the allocation
    // reads size.
    size_t size;
    void* buffer;
    Material* material = nullptr;
};

// Reads the colour of the first vertex straight from the vertex memory: past the stream header,
// then on by the first primitive's offset for the colour stream. The list must hold at least one
// primitive.
uint32_t ClothFirstVertexColour(DrawList& list)
{
    Primitive* p = list.GetPrimitive(0);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(list.GetVertexRecord()) + DrawList::kStreamHeaderSize;
    uint32_t colour = 0;
    std::memcpy(&colour, data + p->StreamOffsets()[list.GetElementStream(kDrawListColour, 0)], 4);
    return colour;
}

TEST_F(ClothWorldTest, ASectorLitClothTakesItsLoadedSectorsGroundAndIsFreedWithoutOne)
{
    SectorLitMaterial lit;
    RenderSection textureA{}, textureB{};
    gClothFakeWorld.sectors[0] = {true, &textureA, Vec4{0, 0, -300, 1}};
    gClothFakeWorld.sectors[1] = {true, &textureB, Vec4{100, 0, -300, 1}};
    auto paper = [&](float x) {
        ClothInstance* cloth = cloths.AcquireSlot();
        Matrix44 m;
        m.row[3] = Vec4{x, 0, 0, 1};
        cloth->Create(4, 4, 2.0f, 1.0f, m, lit.material, 4);
        return cloth;
    };
    ClothInstance* first = paper(0.0f);
    // Known before any Update, so Create recognises the kind of material.
    EXPECT_EQ(first->sectorLit, 1);
    cloths.Update(0.0f, 0.0f);
    cloths.Draw(0.0f);
    EXPECT_EQ(first->boundSector, &gClothFakeWorld.sectors[0]);
    EXPECT_EQ(lit.Texture(), &textureA);
    const Vec4 corner = lit.Corner();
    EXPECT_EQ(corner.x, 0.0f);
    EXPECT_EQ(corner.z, -300.0f);
    // The sector's corner has w = 1 but the parameter's y and w add up to 0, so the fourth
    // component is not simply copied along with x and z.
    EXPECT_EQ(corner.y + corner.w, 0.0f);
    ASSERT_GT(cloths.GetDrawList()->GetNumPrimitives(), 0u);
    EXPECT_EQ(ClothFirstVertexColour(*cloths.GetDrawList()), gClothFakeWorld.ambient);

    // A second cloth of the same kind in the next sector: when that sector leaves, the cloth is
    // freed and the shared material gets the texture of the sector still bound.
    ClothInstance* second = paper(150.0f);
    cloths.Update(0.0f, 0.0f);
    cloths.Draw(0.0f);
    EXPECT_EQ(second->boundSector, &gClothFakeWorld.sectors[1]);
    // Both cloths use the one material, so after this frame it holds what the second cloth bound,
    // not the first.
    EXPECT_EQ(lit.Texture(), &textureB);
    // The hook still finds this sector by position but now refuses its ground, and that alone is
    // enough to free the cloth.
    gClothFakeWorld.sectors[1].loaded = false;
    cloths.Update(0.0f, 0.0f);
    cloths.Draw(0.0f);
    EXPECT_EQ(second->state, ClothInstance::kFree);
    EXPECT_EQ(second->material, nullptr);
    EXPECT_EQ(second->visible, 0);
    EXPECT_EQ(first->state, ClothInstance::kActive);
    EXPECT_EQ(lit.Texture(), &textureA);

    // A loaded sector without a ground texture binds nothing; outside every sector nothing either.
    gClothFakeWorld.sectors[1] = {true, nullptr, Vec4{100, 0, -300, 1}};
    ClothInstance* bare = paper(150.0f);
    // x = -50 lies left of both sectors, so the lookup itself returns null, unlike the cloth
    // above, whose sector exists but has no texture.
    ClothInstance* away = paper(-50.0f);
    cloths.Update(0.0f, 0.0f);
    cloths.Draw(0.0f);
    EXPECT_EQ(bare->state, ClothInstance::kFree);
    EXPECT_EQ(away->state, ClothInstance::kFree);
    EXPECT_EQ(first->state, ClothInstance::kActive);

    // Without the world's answers no sector is found.
    gClothWorldHooks = ClothWorldHooks{};
    cloths.Update(0.0f, 0.0f);
    cloths.Draw(0.0f);
    EXPECT_EQ(first->state, ClothInstance::kFree);
    EXPECT_EQ(cloths.GetDrawList()->GetNumPrimitives(), 0u);
}

} // namespace
