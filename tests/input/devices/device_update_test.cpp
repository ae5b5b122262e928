// The per-frame device update: ramps of digital controls, thresholds of analog controls
// with their hysteresis, and the one-update edges.
#include "input/ka_dev.h"

#include <gtest/gtest.h>

namespace {

// A device with one button and one half axis, polled by the test itself.
class UpdateTestDevice : public Device {
public:
    // The control table must be allocated before it is indexed, with the digital control first and
    // the analog one after it. For the button, a and b are ramp rates per second; for the axis
    // they are the release and press thresholds.
    UpdateTestDevice()
    {
        AllocateControls(2);
        digitalCount = 1;
        analogCount = 1;
        controls[0].kind = kControlDigital;
        controls[0].a = controls[0].b = 10.0f;
        controls[1].kind = kControlAnalog;
        controls[1].a = controls[1].b = 0.5f;
    }
    // Acquire and Poll succeed without touching the controls, so states and values come from the
    // test and from Update alone.
    bool Acquire() override { return true; }
    bool Poll() override { return true; }
    DeviceControl& button() { return controls[0]; }
    DeviceControl& axis() { return controls[1]; }
};

TEST(DeviceUpdate, ButtonRampsUpAndDownAtItsRates)
{
    // At a rate of 10 per second, 0.05 s moves the value by 0.5. The 0.1 s step would reach 1.5
    // and stops at 1; on the way down the last step starts at 0 and must not go below it.
    UpdateTestDevice device;
    device.button().SetDown(true);
    device.Update(0.05f);
    EXPECT_NEAR(device.button().value, 0.5f, 1e-6f);
    device.Update(0.1f);
    EXPECT_FLOAT_EQ(device.button().value, 1.0f); // clamped
    device.button().SetDown(false);
    device.Update(0.05f);
    EXPECT_NEAR(device.button().value, 0.5f, 1e-6f);
    device.Update(0.05f);
    EXPECT_NEAR(device.button().value, 0.0f, 1e-6f);
    device.Update(0.05f);
    EXPECT_FLOAT_EQ(device.button().value, 0.0f);
}

TEST(DeviceUpdate, AnalogThresholdsKeepTheStateBetweenThem)
{
    // The state turns down above press, turns up below release and otherwise keeps what it was.
    // With 0.5 and 0.8, a value of 0.6 leaves a held control held and a free one free, while 0.49
    // lets it go. The second row shows that press must be exceeded: exactly 0.8 does not count.
    struct Case {
        float release, press, value;
        bool before, after;
    };
    const Case cases[] = {
        {0.8f, 0.8f, 0.81f, false, true}, {0.8f, 0.8f, 0.8f, false, false}, {0.8f, 0.8f, 0.79f, true, false},
        {0.5f, 0.8f, 0.6f, true, true},   {0.5f, 0.8f, 0.6f, false, false}, {0.5f, 0.8f, 0.49f, true, false},
    };
    for (const Case& c : cases) {
        UpdateTestDevice device;
        device.axis().a = c.release;
        device.axis().b = c.press;
        // The earlier state has to be set before Update, since between the thresholds the result
        // depends on it.
        device.axis().SetDown(c.before);
        device.axis().value = c.value;
        device.Update(0.01f);
        EXPECT_EQ(device.axis().IsDown(), c.after) << c.release << " " << c.press << " " << c.value;
    }
}

TEST(DeviceUpdate, PressAndReleaseShowForExactlyOneUpdate)
{
    UpdateTestDevice device;
    DeviceControl& b = device.button();
    device.Update(0.01f);
    // The device's first-control fields hold a control index, so 0 is a valid hit and -1 means
    // none.
    EXPECT_EQ(device.firstDown, -1);
    b.SetDown(true);
    device.Update(0.01f);
    EXPECT_TRUE(b.WasPressed());
    EXPECT_TRUE(b.state & DeviceControl::kChanged);
    // firstPressed follows the edge and falls back to -1 on the next update, whereas firstDown
    // stays at the index for as long as the button is held.
    EXPECT_EQ(device.firstPressed, 0);
    EXPECT_EQ(device.downCount, 1);
    for (int i = 0; i < 3; ++i) {
        device.Update(0.01f);
        EXPECT_FALSE(b.WasPressed()); // held: no second press
        EXPECT_FALSE(b.state & DeviceControl::kChanged);
        EXPECT_EQ(device.firstPressed, -1);
        EXPECT_EQ(device.firstDown, 0);
    }
    b.SetDown(false);
    device.Update(0.01f);
    EXPECT_TRUE(b.WasReleased());
    EXPECT_EQ(device.downCount, 0);
    device.Update(0.01f);
    EXPECT_FALSE(b.WasReleased());
}

TEST(DeviceUpdate, DisabledDeviceKeepsItsControls)
{
    UpdateTestDevice device;
    device.button().SetDown(true);
    device.Update(0.05f);
    device.Disable();
    device.button().SetDown(false);
    // A full second would have emptied the ramp, but a disabled device returns false and leaves
    // the value at 0.5. The release set meanwhile is not lost: after Enable, 0.05 s takes the
    // value down to 0.
    EXPECT_FALSE(device.Update(1.0f));
    EXPECT_NEAR(device.button().value, 0.5f, 1e-6f);
    device.Enable();
    EXPECT_TRUE(device.Update(0.05f));
    EXPECT_NEAR(device.button().value, 0.0f, 1e-6f);
}

TEST(DeviceControls, LookupsByNameAndKind)
{
    UpdateTestDevice device;
    device.controls[1].SetName("LEFT");
    device.controls[1].value = 0.25f;
    device.controls[1].SetDown(true);
    EXPECT_EQ(device.FindControlIndex("LEFT"), 1);
    // Names must match in full; a prefix finds nothing.
    EXPECT_EQ(device.FindControlIndex("LEF"), -1);
    // A control that was never named carries this default text, so looking it up finds the first
    // unnamed control.
    EXPECT_EQ(device.FindControl("Unamed"), &device.controls[0]);
    EXPECT_FLOAT_EQ(device.GetControlValue("LEFT"), 0.25f);
    EXPECT_FLOAT_EQ(device.GetControlValue("RIGHT"), 0.0f);
    EXPECT_TRUE(device.IsControlDown("LEFT"));
    EXPECT_FALSE(device.IsControlDown("RIGHT"));
    // The second argument counts among controls of that kind, but the result is an index into the
    // whole table: the first analog control sits at 1.
    EXPECT_EQ(device.FindControlOfKind(kControlAnalog, 0), 1);
    EXPECT_EQ(device.FindControlOfKind(kControlAnalog, 1), -1);
    // Room for three characters and the terminator, so the display name is cut to fit. SetTypeName
    // below instead rejects a text that is too long and keeps the old one.
    char text[4];
    device.GetControlDisplayName(device.controls[1], text, sizeof text);
    EXPECT_STREQ(text, "LEF");
    device.SetTypeName("A name of thirty-three characters");
    EXPECT_STREQ(device.typeName, "Unamed"); // too long: not stored
}

} // namespace
