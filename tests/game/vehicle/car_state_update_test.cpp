#include "game/vehicle/car_state_update.h"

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

} // namespace
