// The keyboard and the mouse over a replaced state source.
#include "input/devices/keyboard.h"
#include "input/devices/mouse.h"
#include "support/fake_input_backend.h"

#include <gtest/gtest.h>

namespace {

// Controls are indexed by scancode, and the name of a control is its place on a French layout.
// Scancode 4, which SDL calls A, is therefore "Q" here, and 20, SDL's Q, is "A".
TEST(DeviceKeyboard, ControlsAreNamedAfterFrenchKeyPositions)
{
    // The keyboard is never handed this object, yet reads its state, so the fake has to exist
    // before Open.
    testsupport::FakeInputBackend backend;
    DeviceKeyboard keyboard;
    ASSERT_TRUE(keyboard.Open());
    EXPECT_STREQ(keyboard.typeName, "Keyboard");
    EXPECT_EQ(keyboard.controlCount, 512u);
    EXPECT_EQ(keyboard.digitalCount, 512u);
    struct Row {
        uint32_t scancode;
        const char* name;
    };
    for (const Row& row : {Row{4, "Q"}, Row{20, "A"}, Row{41, "ESC"}, Row{227, "ROS"}, Row{231, "ROS"},
                           Row{272, "MEDIA"}, Row{103, "unamed"}, Row{0, "unamed"}, Row{511, "unamed"}})
        EXPECT_STREQ(keyboard.controls[row.scancode].name, row.name) << row.scancode;
    // The special control is one of the 512, not an extra one: the pointer leads into the controls
    // array, to the last entry but one.
    EXPECT_EQ(keyboard.special, &keyboard.controls[510]);
    EXPECT_EQ(keyboard.special->kind, kControlSpecial);
    EXPECT_EQ(keyboard.special->user, 3u);
    EXPECT_FLOAT_EQ(keyboard.controls[4].a, 10.0f);

    // The display name is the platform's name of the key, the control name without one.
    char text[16];
    keyboard.GetControlDisplayName(keyboard.controls[4], text, sizeof text);
    EXPECT_STREQ(text, "A");
    keyboard.GetControlDisplayName(keyboard.controls[41], text, sizeof text);
    EXPECT_STREQ(text, "ESC");
    // The search goes by the platform's key names, not by control names: 'a' finds scancode 4,
    // whose control is "Q". There is a control named "Z", and 'z' still gives -1.
    EXPECT_EQ(keyboard.FindScancodeForChar('a'), 4);
    EXPECT_EQ(keyboard.FindScancodeForChar('z'), -1);
    EXPECT_EQ(keyboard.GetGuid()[0], 0x61);
}

TEST(DeviceKeyboard, PollReadsAtMost512KeysWhateverThePlatformReports)
{
    testsupport::FakeInputBackend backend;
    DeviceKeyboard keyboard;
    ASSERT_TRUE(keyboard.Open());
    backend.keys.fill(1);
    backend.reportedKeys = 1024; // more than the controls: must not write past them
    EXPECT_TRUE(keyboard.Poll());
    EXPECT_TRUE(keyboard.controls[511].IsDown());
    backend.keys.fill(0);
    backend.keys[4] = 1;
    backend.reportedKeys = 100;
    // Set by hand at an index above the 100 reported keys, so that only a poll writing past that
    // count could clear it.
    keyboard.controls[200].SetDown(true);
    EXPECT_TRUE(keyboard.Poll());
    EXPECT_TRUE(keyboard.controls[4].IsDown());
    EXPECT_FALSE(keyboard.controls[5].IsDown());
    EXPECT_TRUE(keyboard.controls[200].IsDown()); // beyond the reported keys: untouched

    // A disabled keyboard keeps its keys.
    keyboard.Disable();
    // The key was down at the last poll. Its release is not read while the keyboard is disabled,
    // although Poll still reports success.
    backend.keys[4] = 0;
    EXPECT_TRUE(keyboard.Poll());
    EXPECT_TRUE(keyboard.controls[4].IsDown());
}

TEST(DeviceKeyboard, MissingKeyboardDoesNotOpen)
{
    testsupport::FakeInputBackend backend;
    backend.keyboardPresent = false;
    backend.mousePresent = false;
    DeviceKeyboard keyboard;
    DeviceMouse mouse;
    EXPECT_FALSE(keyboard.Open());
    EXPECT_FALSE(mouse.Open());
}

TEST(DeviceMouse, ButtonsWheelAndMotion)
{
    testsupport::FakeInputBackend backend;
    DeviceMouse mouse;
    ASSERT_TRUE(mouse.Open());
    EXPECT_EQ(mouse.digitalCount, 5u);
    EXPECT_EQ(mouse.analogCount, 2u);
    // The five digital controls take the indexes 0 to 4, so the two axes follow at 5 and 6.
    EXPECT_EQ(mouse.FindControlIndex("UP"), 6);

    // SDL numbers the buttons left, middle, right, so bit 2 is the right one; the device lists it
    // second.
    backend.mouseButtons = 1u << 2; // the right button: "BUTTON_1"
    backend.mouseDx = 240;
    backend.mouseDy = 30;
    // Turns add up until the next poll, and the call returns the sum so far: 0.5, then 1.0.
    mouse.AddWheel(0.5f);
    EXPECT_FLOAT_EQ(mouse.AddWheel(0.5f), 1.0f);
    ASSERT_TRUE(mouse.Poll());
    EXPECT_FALSE(mouse.IsControlDown("BUTTON_0"));
    EXPECT_TRUE(mouse.IsControlDown("BUTTON_1"));
    EXPECT_TRUE(mouse.IsControlDown("WHEEL_UP"));
    EXPECT_FALSE(mouse.IsControlDown("WHEEL_DOWN"));
    // Motion is divided by 120 and capped at 1: 240 would give 2 and is cut to 1. The vertical
    // axis changes sign, so 30 downwards gives -0.25 for "UP".
    EXPECT_FLOAT_EQ(mouse.GetControlValue("LEFT"), 1.0f);
    EXPECT_FLOAT_EQ(mouse.GetControlValue("UP"), -0.25f);

    // The wheel turn lasts one update; motion has no lower bound.
    backend.mouseDx = -60;
    ASSERT_TRUE(mouse.Poll());
    EXPECT_FALSE(mouse.IsControlDown("WHEEL_UP"));
    EXPECT_FLOAT_EQ(mouse.GetControlValue("LEFT"), -0.5f);
    // Works only if the earlier turn of 1.0 was used up by its poll; left in the sum, it would
    // cancel this one to 0.
    mouse.AddWheel(-1.0f);
    ASSERT_TRUE(mouse.Poll());
    EXPECT_TRUE(mouse.IsControlDown("WHEEL_DOWN"));

    char text[16];
    mouse.GetControlDisplayName(mouse.controls[5], text, sizeof text);
    EXPECT_STREQ(text, "X Axis");
    EXPECT_EQ(mouse.GetGuid()[0], 0x60);
}

} // namespace
