#include "game/vehicle/car_state_update.h"

#include "core/matrix44.h"

#include <gtest/gtest.h>

namespace {

TEST(CarStateUpdateRules, TheSpeedWindowsAnswerTheMinimumOfTheSamplesBeforeTheNewOne)
{
    SpeedMinWindow<3> window;
    EXPECT_EQ(window.Push(10.0f), 0.0f); // the window starts at 0
    EXPECT_EQ(window.Push(12.0f), 0.0f);
    EXPECT_EQ(window.Push(11.0f), 0.0f);
    EXPECT_EQ(window.Push(20.0f), 10.0f); // 10, 12, 11 before 20 goes in
    EXPECT_EQ(window.Push(20.0f), 11.0f);
    EXPECT_EQ(window.Push(20.0f), 11.0f);
    EXPECT_EQ(window.Push(5.0f), 20.0f);
    SpeedMinWindow<60> sixty;
    for (int i = 0; i < 60; ++i)
        sixty.Push(30.0f);
    EXPECT_EQ(sixty.Push(1.0f), 30.0f);
    EXPECT_EQ(sixty.Push(30.0f), 1.0f);
}

TEST(CarStateUpdateRules, WheelGroundAndSurfaceBits)
{
    struct Case {
        float contact, ground;
        uint8_t bits;
        float above;
    } cases[] = {{10.0f, 9.5f, 0, 0.5f}, {12.0f, 10.0f, 1u << 3, 2.0f}, {8.0f, 10.0f, 1u << 4, -2.0f},
                 {5.0f, kNoGroundHeight, 1u << 4, 100005.0f}};
    for (const Case& c : cases) {
        float above = 0.0f;
        // Bits 3 and 4 are rewritten, the others kept.
        EXPECT_EQ(WheelGroundBits(uint8_t(0x1F), c.contact, c.ground, above), uint8_t(0x07 | c.bits)) << c.contact;
        EXPECT_EQ(above, c.above);
    }
    for (int32_t type : {1, 2, 3, 7})
        EXPECT_TRUE(IsRoadSurface(type, false)) << type;
    EXPECT_FALSE(IsRoadSurface(4, false));
    EXPECT_TRUE(IsRoadSurface(4, true));
    EXPECT_EQ(WheelSurfaceKind(12, 1, false), 12);
    EXPECT_EQ(WheelSurfaceKind(47, 3, false), 0);
    EXPECT_EQ(WheelSurfaceKind(47, 7, false), 8);
    EXPECT_EQ(WheelSurfaceKind(47, 5, false), 2);
    EXPECT_EQ(WheelSurfaceKind(47, 5, true), 0);
}

TEST(CarStateUpdateRules, BrakeLightAndMapAvailability)
{
    EXPECT_TRUE(IsBrakeLightOn(0.5f, false, 0, 0));
    EXPECT_FALSE(IsBrakeLightOn(0.1f, false, 0, 0));
    EXPECT_FALSE(IsBrakeLightOn(0.5f, true, 0, 0));
    EXPECT_TRUE(IsBrakeLightOn(0.5f, true, 1, 0));
    EXPECT_FALSE(IsBrakeLightOn(0.5f, true, 1, 2));
    // Written only on change: 0 once the autopilot drives, 1 once it stops.
    EXPECT_EQ(MapAvailabilityWrite(1, false), -1);
    EXPECT_EQ(MapAvailabilityWrite(1, true), 0);
    EXPECT_EQ(MapAvailabilityWrite(0, true), -1);
    EXPECT_EQ(MapAvailabilityWrite(0, false), 1);
    EXPECT_EQ(MapAvailabilityWrite(7, true), 0);
}

TEST(CarStateUpdateRules, AnAttachedBodyNodeFollowsItsBodyAsItsLinksAllow)
{
    struct Case {
        uint32_t plain, breakable, broken;
        AttachedNodePose pose;
    } cases[] = {
        {0, 0, 0, AttachedNodePose::Free},     // loose: nothing breakable holds it
        {2, 0, 0, AttachedNodePose::Free},     // plain links only
        {0, 1, 1, AttachedNodePose::Free},     // its one breakable link broke
        {0, 3, 1, AttachedNodePose::Free},     // torn off one side, no plain link left
        {1, 1, 1, AttachedNodePose::Relative}, // hanging by a plain link after a break
        {2, 3, 2, AttachedNodePose::Relative},
        {0, 1, 0, AttachedNodePose::Kept},     // every breakable link whole
        {3, 2, 0, AttachedNodePose::Kept},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseAttachedNodePose(c.plain, c.breakable, c.broken), c.pose)
            << c.plain << " plain, " << c.breakable << " breakable, " << c.broken << " broken";
}

Matrix44 CarStateTestPose(float heading, float x, float y, float z)
{
    Matrix44 m;
    MatrixFromHeading(m, heading);
    m.row[3] = Vec4{x, y, z, 1.0f};
    return m;
}

void ExpectCarStateMatrixNear(const Matrix44& a, const Matrix44& b)
{
    for (int r = 0; r < 4; ++r) {
        EXPECT_NEAR(a.row[r].x, b.row[r].x, 1e-4f) << "row " << r;
        EXPECT_NEAR(a.row[r].y, b.row[r].y, 1e-4f) << "row " << r;
        EXPECT_NEAR(a.row[r].z, b.row[r].z, 1e-4f) << "row " << r;
        EXPECT_NEAR(a.row[r].w, b.row[r].w, 1e-4f) << "row " << r;
    }
}

TEST(CarStateUpdateRules, AttachedNodeMatricesCarryTheChassisOntoTheDrawnTransform)
{
    const Matrix44 chassis = CarStateTestPose(0.7f, 10.0f, 2.0f, -4.0f);
    const Matrix44 display = CarStateTestPose(0.5f, 9.0f, 2.5f, -3.0f);
    const Matrix44 drawn = CarStateTestPose(-0.3f, 12.0f, 1.0f, 6.0f);
    // Drawn where the display matrix lies, the chassis node is the chassis body's pose; with
    // the display at the chassis, it is the drawn transform.
    ExpectCarStateMatrixNear(AttachedChassisNodeMatrix(chassis, display, display), chassis);
    ExpectCarStateMatrixNear(AttachedChassisNodeMatrix(chassis, chassis, drawn), drawn);
    // In general: C x V^-1 x T, with the display matrix inverted as a rigid transform.
    const Matrix44 w = AttachedChassisNodeMatrix(chassis, display, drawn);
    ExpectCarStateMatrixNear(w, MatrixMultiply(MatrixMultiply(chassis, MatrixInverted(display)), drawn));

    // A body 1.5 to the side of the chassis body and turned by 0.2, read with the floating
    // origin added: its node lies the same way from the chassis node.
    const Vec4 origin{1000.0f, 0.0f, -2000.0f, 0.0f};
    const Matrix44 offset = CarStateTestPose(0.2f, 1.5f, 0.0f, 0.0f);
    Matrix44 body = MatrixMultiply(offset, chassis);
    body.row[3] = body.row[3] + origin;
    ExpectCarStateMatrixNear(AttachedRelativeNodeMatrix(body, origin, chassis, w), MatrixMultiply(offset, w));
}

} // namespace
