// The cloth service: slots, the grid a cloth is built with, the fixed steps, pinning under
// wind, and what the view decides about simulating and drawing.
#include "core/matrix44.h"
#include "physics/gs_cloth_system.h"
#include "render/camera/camera.h"
#include "render/draw_list.h"
#include "render/material.h"
#include "support/fake_geometry_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

class ClothSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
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
    const std::pair<int32_t, int32_t> cases[] = {{1, 8}, {9, 8}, {2, 2}, {8, 8}, {0, 8}};
    for (const auto& [side, expected] : cases) {
        ClothInstance* cloth = Flag(side, side);
        ASSERT_NE(cloth, nullptr);
        EXPECT_EQ(cloth->columns, expected) << side;
        EXPECT_EQ(cloth->rows, expected) << side;
        EXPECT_EQ(cloth->state, ClothInstance::kActive);
        cloth->state = ClothInstance::kFree;
    }
    // Neighbours inside the grid only, each link held by both ends.
    ClothInstance* cloth = Flag(3, 3);
    EXPECT_EQ(cloth->Particle(0, 0).neighbour[0], -1);
    EXPECT_EQ(cloth->Particle(0, 0).neighbour[2], 3);
    EXPECT_FLOAT_EQ(cloth->Particle(0, 0).restLength[3], 1.0f); // one column is 1 unit
    EXPECT_EQ(cloth->Particle(1, 1).neighbour[5], 0);
}

TEST_F(ClothSystemTest, StepsAreWholeAndTheRemainderIsDropped)
{
    ClothInstance* cloth = Flag();
    cloths.Update(0.0f, 0.01f);
    EXPECT_EQ(cloth->stepsDone, 0);
    cloths.Update(0.0f, 0.01f);
    EXPECT_EQ(cloth->stepsDone, 1);
    EXPECT_EQ(cloth->accumulated, 0.0f);
    cloths.Update(0.0f, 2.0f); // clamped to 0.5 s
    EXPECT_EQ(cloth->stepsDone, 37);
    EXPECT_LT(cloth->Particle(4, 3).position.y, -1.0f); // fallen under gravity
}

TEST_F(ClothSystemTest, APinnedColumnStaysPutUnderWind)
{
    ClothInstance* cloth = Flag();
    for (int32_t i = 0; i < cloth->rows; ++i)
        cloth->Particle(0, i).flags |= ClothInstance::kPinned;
    std::vector<Vec4> pinned;
    for (int32_t i = 0; i < cloth->rows; ++i)
        pinned.push_back(cloth->Particle(0, i).position);
    cloth->wind = Vec4{30, 5, -20, 0};
    for (int i = 0; i < 20; ++i)
        cloths.Update(0.0f, 0.05f);
    for (int32_t i = 0; i < cloth->rows; ++i) {
        EXPECT_EQ(cloth->Particle(0, i).position.y, pinned[size_t(i)].y);
        EXPECT_EQ(cloth->Particle(0, i).position.z, pinned[size_t(i)].z);
    }
    EXPECT_GT(std::fabs(cloth->Particle(7, 0).position.x), 0.01f); // the free end blows
}

TEST_F(ClothSystemTest, TheTwentyFirstSlotIsNull)
{
    for (int i = 0; i < GSClothSystem::kSlots; ++i)
        EXPECT_NE(cloths.AcquireSlot(), nullptr);
    EXPECT_EQ(cloths.AcquireSlot(), nullptr);
}

TEST_F(ClothSystemTest, AClothOutsideTheViewIsNeitherSimulatedNorDrawn)
{
    ClothInstance* cloth = Flag();
    cloths.Update(0.0f, 0.0f);
    cloths.Draw(0.0f);
    EXPECT_EQ(cloth->visible, 1);
    EXPECT_GT(cloths.GetDrawList()->GetNumPrimitives(), 0u);
    cloth->anchor = Vec4{0, 0, 60, 1}; // behind the camera
    cloths.Update(0.0f, 0.0f);
    cloths.Draw(0.0f);
    EXPECT_EQ(cloth->visible, 0);
    EXPECT_EQ(cloths.GetDrawList()->GetNumPrimitives(), 0u);
    cloths.Update(0.0f, 0.1f);
    EXPECT_EQ(cloth->stepsDone, 0);
}

} // namespace
