/*
 * Checks the matrix helpers and the vehicle point lookup against small hand-worked cases, and the
 * access to the player's current garage slot. A three-node hierarchy with one named child feeds
 * both the accumulation test and the point lookup, so the child's expected position, (12, 2, 3),
 * recurs in both. The point test changes one chain, display and car step by step, so its checks
 * depend on their order. It also sets a global offset hook, which it clears at its end.
 */
#include "core/name_hash.h"
#include "game/avatar/transform_routines.h"
#include "game/vehicle/car_state.h"
#include "player_data/saved_garage.h"
#include "player_data/gs_player_data.h"
#include "render/hierarchy_node.h"
#include "render/render_instance.h"
#include "support/fake_vehicle_display.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

Matrix44 TransformTranslation(float x, float y, float z)
{
    Matrix44 m;
    m.row[3] = {x, y, z, 1};
    return m;
}

// Sets only the x scale, relying on a default-constructed Matrix44 being the identity.
Matrix44 TransformScaleX(float s)
{
    Matrix44 m;
    m.row[0].x = s;
    return m;
}

// root -> parent -> child, linked in depth-first order; the child's instance is named.
struct TransformChain {
    // The links point at the object's own members, so a copied chain would still refer to the
    // original. The root's 1000s would show up at once in a result that wrongly included the
    // root's transform.
    TransformChain(const char* childName)
    {
        root.next = &parent;
        parent.parent = &root;
        parent.next = &child;
        child.parent = &parent;
        root.local = TransformTranslation(1000, 1000, 1000);
        parent.local = MatrixMultiply(TransformScaleX(2), TransformTranslation(10, 0, 0));
        child.local = TransformTranslation(1, 2, 3);
        childInstance.hashcode = ComputeNameKey(childName);
        child.instance = &childInstance;
    }
    HierarchyNode root, parent, child;
    RenderInstance childInstance;
};

bool TransformDoorOffset(int32_t carId, int32_t point, float* out4)
{
    // Point 10 is the index VehiclePointIndex gives for "Door_L"; other cars and points get no
    // offset.
    if (carId != 77 || point != 10)
        return false;
    out4[0] = 0.5f, out4[1] = 0.25f, out4[2] = -1, out4[3] = 2;
    return true;
}

} // namespace

TEST(HierarchyNodeAccumulate, GivesTheNodeInItsRootsSpace)
{
    TransformChain chain("Door_L");
    Matrix44 m = TransformTranslation(7, 7, 7);
    EXPECT_EQ(HierarchyNode::AccumulateToRoot(nullptr, m), 0);
    // The root's own transform is left out: asking for the root reports 1 yet leaves the matrix as
    // it was.
    EXPECT_EQ(HierarchyNode::AccumulateToRoot(&chain.root, m), 1);
    EXPECT_FLOAT_EQ(m.row[3].x, 7); // untouched
    EXPECT_EQ(HierarchyNode::AccumulateToRoot(&chain.parent, m), 1);
    EXPECT_FLOAT_EQ(m.row[0].x, 2);
    EXPECT_FLOAT_EQ(m.row[3].x, 10);
    EXPECT_EQ(HierarchyNode::AccumulateToRoot(&chain.child, m), 2);
    // child x parent: the child's (1, 2, 3) scaled by the parent in x, then moved by 10.
    EXPECT_FLOAT_EQ(m.row[3].x, 12);
    EXPECT_FLOAT_EQ(m.row[3].y, 2);
    EXPECT_FLOAT_EQ(m.row[3].z, 3);
    EXPECT_FLOAT_EQ(m.row[3].w, 1);
}

TEST(TransformRoutines, PoseAndScaleMakeAScaledRotationWithTranslation)
{
    const float h = std::sqrt(0.5f);
    // Position first, then the quaternion as x, y, z, w; half of 90 degrees is 45, whose sine and
    // cosine are both sqrt(0.5).
    const float pose[7] = {4, 5, 6, 0, 0, h, h}; // 90 degrees about z
    const float scale[3] = {2, 3, 4};
    float m[16];
    MatrixFromPoseAndScale(m, pose, scale);
    // Row-vector rotation about z by 90 degrees takes x to y: rows (0, 1, 0), (-1, 0, 0).
    const float want[16] = {0, -2, 0, 0, 3, 0, 0, 0, 0, 0, 4, 0, 4, 5, 6, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m[i], want[i], 1e-6f) << i;
}

TEST(TransformRoutines, OrthonormalizingKeepsTheYAxisAndTheTranslation)
{
    // Row 0 is rebuilt as y cross z, here (1, 0, 0), and the fourth column's 9, 9, 9, 4 becomes 0,
    // 0, 0, 1.
    const float in[16] = {5, 5, 5, 9, 0, 2, 0, 9, 0, 0, 3, 9, 7, 8, 9, 4}; // row 0 is not read
    float out[16];
    OrthonormalizeKeepingY(out, in);
    const float want[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(out[i], want[i], 1e-6f) << i;
    // The y axis (1, 1, 0) only gets normalized; crossed with z (0, 0, 1) it gives x = (0.707,
    // -0.707, 0).
    float tilted[16] = {1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    OrthonormalizeKeepingY(tilted, tilted); // in place
    EXPECT_NEAR(tilted[4], std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(tilted[0], std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(tilted[1], -std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(tilted[10], 1.0f, 1e-6f);
}

TEST(TransformRoutines, VehiclePointsComeFromTheDisplayPlusTheirOffsets)
{
    EXPECT_EQ(VehiclePointIndex("Body_HR"), 0);
    EXPECT_EQ(VehiclePointIndex("Door_L"), 10);
    // The name match is case-sensitive, and an unknown name gives -1.
    EXPECT_EQ(VehiclePointIndex("door_l"), -1);

    TransformChain chain("Door_L");
    testsupport::FakeVehicleDisplay display;
    display.bodyHierarchy = &chain.root;
    CarState car;
    car.carId = 77;
    car.display = &display;
    float out[4] = {};
    EXPECT_FALSE(GetVehiclePointPosition(nullptr, nullptr, "Door_L", out));
    ASSERT_TRUE(GetVehiclePointPosition(&car, nullptr, "Door_L", out));
    EXPECT_FLOAT_EQ(out[0], 12); // no offsets loaded: the node alone
    EXPECT_FLOAT_EQ(out[3], 1);

    gVehiclePointTestSeam.findOffset = TransformDoorOffset;
    ASSERT_TRUE(GetVehiclePointPosition(&car, nullptr, "Door_L", out));
    EXPECT_FLOAT_EQ(out[0], 12.5f);
    EXPECT_FLOAT_EQ(out[1], 2.25f);
    EXPECT_FLOAT_EQ(out[2], 2);
    // The offset's fourth component is added as well: 1 + 2.
    EXPECT_FLOAT_EQ(out[3], 3);

    // A node outside the table of named points: its position alone.
    chain.childInstance.hashcode = ComputeNameKey("Mirror_L");
    ASSERT_TRUE(GetVehiclePointPosition(&car, nullptr, "Mirror_L", out));
    EXPECT_FLOAT_EQ(out[0], 12);
    // With the node renamed, nothing carries the "Door_L" key, so the lookup fails although the
    // hook still has an offset for that point.
    EXPECT_FALSE(GetVehiclePointPosition(&car, nullptr, "Door_L", out));

    // Not in the main hierarchy: display element 0's; none while the display is suppressed.
    display.bodyHierarchy = nullptr;
    display.displayInstances[0].node = &chain.root;
    EXPECT_TRUE(GetVehiclePointPosition(&car, nullptr, "Mirror_L", out));
    display.displayFlags |= VehicleBase::kDisplaySuppressed;
    EXPECT_FALSE(GetVehiclePointPosition(&car, nullptr, "Mirror_L", out));
    // Lifting the suppression first leaves the traffic kind as the only cause of the next failure.
    display.displayFlags &= uint8_t(~VehicleBase::kDisplaySuppressed);
    display.kind = VehicleBase::kKindTraffic;
    EXPECT_FALSE(GetVehiclePointPosition(&car, nullptr, "Mirror_L", out));
    // The hook is global and would otherwise stay set for later tests in the same process.
    gVehiclePointTestSeam.findOffset = nullptr;
}

TEST(TransformRoutines, TheCurrentGarageCarIsThePlayersSlot)
{
    EXPECT_EQ(GetCurrentGarageCar(), nullptr);
    GSPlayerData player;
    // A player without a chosen slot gives null, just as having no player does.
    EXPECT_EQ(GetCurrentGarageCar(), nullptr);
    static GarageSlot slots[kGarageSlotCount];
    player.SetCurrentCarSlot(&slots[3]);
    EXPECT_EQ(GetCurrentGarageCar(), &slots[3]);
    // 640 is the last index accepted; beyond it the result is null, not an address past the slots.
    EXPECT_EQ(GarageSlotCar(slots, 640), &slots[640]);
    EXPECT_EQ(GarageSlotCar(slots, 641), nullptr);
    EXPECT_EQ(GarageSlotCar(slots, 0xFFFF), nullptr);
}
