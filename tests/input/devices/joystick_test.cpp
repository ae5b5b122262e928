// Joysticks and the device manager over SDL's virtual joysticks.
#include "input/devices/joystick.h"
#include "input/input_config.h"
#include "support/fake_input_backend.h"
#include "support/log_capture.h"
#include "support/virtual_pad.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// Runs real SDL joystick code on virtual pads, while keyboard, mouse and haptics come from the
// fake backend. The device manager and the binding records are global, so limits and contents are
// put back after each test.
class JoystickTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SDL must be up before a test attaches a virtual pad. The call is paired with the quit in
        // TearDown because SDL counts the users of a subsystem.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        gKaDev.NbMaxMice = gKaDev.NbMaxKeyboards = gKaDev.NbMaxJoysticks = 1;
    }
    void TearDown() override
    {
        // The manager shuts down before SDL does, since it may still hold an open joystick. The
        // backend member is still alive here too, because members are destroyed after TearDown.
        gKaDev.Shutdown();
        gKaDev.NbMaxMice = gKaDev.NbMaxKeyboards = gKaDev.NbMaxJoysticks = 1;
        kaDev::ClearBindings();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    // Counts the controls of one kind whose name starts with the prefix: rfind with position 0 can
    // match at the start of the name and nowhere else.
    static int Count(const Device& d, const std::string& prefix, uint32_t kind)
    {
        int n = 0;
        for (uint32_t i = 0; i < d.controlCount; ++i)
            n += d.controls[i].kind == kind && std::string(d.controls[i].name).rfind(prefix, 0) == 0;
        return n;
    }

    testsupport::FakeInputBackend backend; // keyboard and mouse; joysticks stay SDL's
};

TEST_F(JoystickTest, GamepadHasTheFixedLayout)
{
    testsupport::VirtualPad pad({});
    ASSERT_TRUE(pad.Ok()) << SDL_GetError();
    DeviceJoystick joystick;
    ASSERT_TRUE(joystick.Open(uint32_t(pad.instanceId)));
    EXPECT_TRUE(joystick.IsGamepad());
    EXPECT_STREQ(joystick.typeName, "Pad");
    EXPECT_EQ(joystick.subtype, uint32_t(kJoystickPad));
    EXPECT_STREQ(joystick.productName, "Virtual Pad");
    EXPECT_EQ(joystick.DeviceKey(), "045e:028e");
    EXPECT_EQ(Count(joystick, "BUTTON_", kControlDigital), 10);
    // Ten buttons plus the four hat directions. Digital controls come first in the table, so these
    // take indices 0 to 13.
    EXPECT_EQ(joystick.digitalCount, 14u);
    for (const char* name : {"POV_0_UP", "POV_0_RIGHT", "POV_0_DOWN", "POV_0_LEFT", "STICK_1_DOWN", "WHEEL_UP"})
        EXPECT_GE(joystick.FindControlIndex(name), 0) << name;
    // Five axes split into two halves each, at indices 14 to 23, which is why the outputs below
    // begin at 24.
    EXPECT_EQ(joystick.analogCount, 10u);
    EXPECT_EQ(joystick.outputCount, 2); // rumble: two motors
    EXPECT_EQ(joystick.FindControlIndex("EFFECT_0"), 24);
    EXPECT_EQ(joystick.FindControlIndex("EFFECT_1"), 25);
    EXPECT_FLOAT_EQ(joystick.controls[0].a, 10.0f);
    // Index 14 is the first analog control, so b is a press threshold here, while a of control 0
    // above is a ramp rate.
    EXPECT_FLOAT_EQ(joystick.controls[14].b, 0.5f);
    char text[16];
    joystick.GetControlDisplayName(joystick.controls[3], text, sizeof text);
    EXPECT_STREQ(text, "Button 3");

    // Sticks in halves; the directional pad feeds the hat.
    pad.Axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    // The two ends of an SDL axis differ in size, -32768 and 32767, yet both must come out as
    // exactly 1.0 in their half, with the opposite half at 0.
    pad.Axis(SDL_CONTROLLER_AXIS_LEFTY, 32767);
    pad.Button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    pad.Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    pad.Button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
    testsupport::VirtualPad::Flush();
    // Poll alone writes the analog values and the down states; no Update runs here, so the ramped
    // values of the buttons are not what is checked.
    ASSERT_TRUE(joystick.Poll());
    EXPECT_FLOAT_EQ(joystick.GetControlValue("LEFT"), 1.0f);
    EXPECT_FLOAT_EQ(joystick.GetControlValue("RIGHT"), 0.0f);
    EXPECT_FLOAT_EQ(joystick.GetControlValue("DOWN"), 1.0f);
    EXPECT_TRUE(joystick.IsControlDown("POV_0_UP"));
    EXPECT_TRUE(joystick.IsControlDown("POV_0_LEFT"));
    EXPECT_FALSE(joystick.IsControlDown("POV_0_RIGHT"));
    EXPECT_TRUE(joystick.IsControlDown("BUTTON_4"));

    // Up and down at once is no hat position: all four up.
    pad.Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
    pad.Button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    testsupport::VirtualPad::Flush();
    ASSERT_TRUE(joystick.Poll());
    for (const char* name : {"POV_0_UP", "POV_0_RIGHT", "POV_0_DOWN", "POV_0_LEFT"})
        EXPECT_FALSE(joystick.IsControlDown(name)) << name;

    joystick.Close();
    // After Close the object keeps just the disabled flag and an empty table, and it can be opened
    // again, as the haptic test does.
    EXPECT_EQ(joystick.flags, Device::kFlagDisabled);
    EXPECT_EQ(joystick.controlCount, 0u);
}

TEST_F(JoystickTest, PlainJoystickUsesAtMostFiveAxes)
{
    // No vendor or product id, seven axes, three buttons and one hat. Axes past the fifth get no
    // controls, so the analog count stays at 5 x 2 = 10.
    testsupport::VirtualPad pad({SDL_JOYSTICK_TYPE_FLIGHT_STICK, 0, 0, 7, 3, 1, false, "Stick"});
    ASSERT_TRUE(pad.Ok()) << SDL_GetError();
    testsupport::StderrLog log;
    DeviceJoystick joystick;
    ASSERT_TRUE(joystick.Open(uint32_t(pad.instanceId)));
    // A flight stick has no type of its own here: it is logged, then opened under the general name
    // "Joystick".
    EXPECT_NE(log.Stop().find("Unhandled joystick with type"), std::string::npos);
    EXPECT_STREQ(joystick.typeName, "Joystick");
    EXPECT_FALSE(joystick.IsGamepad());
    EXPECT_EQ(joystick.digitalCount, 3u + 4u);
    EXPECT_EQ(joystick.analogCount, 10u);
    EXPECT_EQ(joystick.outputCount, 0);
    EXPECT_GE(joystick.FindControlIndex("STICK_1_UP"), 0);
    // With ids present the key is vendor and product in hex, as for the gamepad. Without them that
    // key would be the same for every such device, so the GUID's 32 hex digits are used.
    EXPECT_EQ(joystick.DeviceKey().size(), 32u); // no ids: the GUID text

    struct HatCase {
        uint8_t position;
        bool up, right, down, left;
    };
    // SDL hat positions are bit sets: up 1, right 2, down 4, left 8. Right-up is 3 and presses two
    // directions; 5 would be up with down, which is no real position, so it releases all four.
    for (const HatCase& c : {HatCase{SDL_HAT_CENTERED, false, false, false, false},
                             HatCase{SDL_HAT_RIGHTUP, true, true, false, false},
                             HatCase{SDL_HAT_LEFTDOWN, false, false, true, true},
                             HatCase{5, false, false, false, false}}) {
        pad.Hat(0, c.position);
        testsupport::VirtualPad::Flush();
        ASSERT_TRUE(joystick.Poll());
        EXPECT_EQ(joystick.IsControlDown("POV_0_UP"), c.up) << int(c.position);
        EXPECT_EQ(joystick.IsControlDown("POV_0_RIGHT"), c.right) << int(c.position);
        EXPECT_EQ(joystick.IsControlDown("POV_0_DOWN"), c.down) << int(c.position);
        EXPECT_EQ(joystick.IsControlDown("POV_0_LEFT"), c.left) << int(c.position);
    }
    // The third axis feeds the wheel pair, and its positive end is WHEEL_UP.
    pad.Axis(2, 32767);
    pad.Button(2, true);
    testsupport::VirtualPad::Flush();
    ASSERT_TRUE(joystick.Poll());
    EXPECT_FLOAT_EQ(joystick.GetControlValue("WHEEL_UP"), 1.0f);
    EXPECT_TRUE(joystick.IsControlDown("BUTTON_2"));
}

TEST_F(JoystickTest, HapticDeviceGivesOutputsPerAxisAndAutocentreOff)
{
    backend.hapticPresent = true;
    backend.hapticFeatures = kHapticConstant | kHapticAutocenter;
    // The haptic device reports no axes, but constant force still needs something to drive, so one
    // output is made.
    backend.hapticAxes = 0;
    testsupport::VirtualPad pad({SDL_JOYSTICK_TYPE_WHEEL, 0x046d, 0xc24f, 3, 4, 0, false, "Wheel"});
    ASSERT_TRUE(pad.Ok()) << SDL_GetError();
    DeviceJoystick joystick;
    ASSERT_TRUE(joystick.Open(uint32_t(pad.instanceId)));
    EXPECT_STREQ(joystick.typeName, "Wheel");
    EXPECT_EQ(joystick.outputCount, 1); // at least one
    // Open itself sends the autocentre call, once, because the device lists that feature.
    ASSERT_EQ(backend.CountCalls(testsupport::FakeInputBackend::HapticCall::Autocenter), 1);
    joystick.Close();
    EXPECT_EQ(backend.hapticCloses, 1);

    // Without constant force the haptic device is given up again.
    backend.hapticFeatures = kHapticDamper;
    // The features are changed before this call because Open reads them. With damping alone the
    // haptic device is closed during Open, which makes the second close in the count, and the
    // joystick still opens without outputs.
    ASSERT_TRUE(joystick.Open(uint32_t(pad.instanceId)));
    EXPECT_EQ(joystick.haptic, nullptr);
    EXPECT_EQ(joystick.outputCount, 0);
    EXPECT_EQ(backend.hapticCloses, 2);
}

TEST_F(JoystickTest, ManagerTableAndHotPlug)
{
    testsupport::VirtualPad first({});
    ASSERT_TRUE(first.Ok()) << SDL_GetError();
    ASSERT_EQ(gKaDev.Init(), 0);
    // With a limit of one per kind, the table holds the mouse at 0, the keyboard at 1 and the pad
    // at 2.
    EXPECT_EQ(gKaDev.DeviceCount(), 3u);
    EXPECT_EQ(gKaDev.GetDevice(0)->kind, uint32_t(kDeviceMouse));
    EXPECT_EQ(gKaDev.FindDeviceByName("Keyboard", 0), 1);
    EXPECT_EQ(gKaDev.FindDeviceByName("Pad", 0), 2);
    // The second argument picks among devices of the same name, counting from 0, so 1 asks for a
    // second pad.
    EXPECT_EQ(gKaDev.FindDeviceByName("Pad", 1), -1);
    EXPECT_EQ(gKaDev.FindDevice(kDeviceJoystick, 0), gKaDev.GetJoystick(0));
    EXPECT_EQ(gKaDev.FindDeviceBySubtype(kDeviceJoystick, kJoystickWheel, 0), nullptr);
    EXPECT_EQ(gKaDev.GetJoystick(1), nullptr);
    ASSERT_EQ(gKaDev.FindJoystickByInstance(uint32_t(first.instanceId)), gKaDev.GetJoystick(0));
    EXPECT_EQ(gKaDev.FindDeviceByGuid(gKaDev.GetDevice(1)->GetGuid()), gKaDev.GetDevice(1));

    // The same id again changes nothing; a second pad finds no slot.
    EXPECT_EQ(gKaDev.OpenJoystick(uint32_t(first.instanceId)), nullptr);
    testsupport::VirtualPad second({SDL_JOYSTICK_TYPE_GAMECONTROLLER, 1, 2, 6, 15, 0, true, "Second"});
    testsupport::StderrLog log;
    // The null result is the same as for an id that is already open; the log line is what tells
    // that the table is full.
    EXPECT_EQ(gKaDev.OpenJoystick(uint32_t(second.instanceId)), nullptr);
    EXPECT_NE(log.Stop().find("No free joystick slot for 'Second' (NbMaxJoysticks = 1)"), std::string::npos);

    // Closing frees the slot for the second one.
    gKaDev.CloseJoystick(gKaDev.GetJoystick(0));
    // Index 0 is the mouse, so the call must leave that entry in place.
    gKaDev.CloseJoystick(gKaDev.GetDevice(0)); // not a joystick: ignored
    EXPECT_NE(gKaDev.GetDevice(0), nullptr);
    EXPECT_EQ(gKaDev.FindJoystickByInstance(uint32_t(first.instanceId)), nullptr);
    // The limit is still one, so this succeeds only because the first pad's slot was given back.
    DeviceJoystick* opened = gKaDev.OpenJoystick(uint32_t(second.instanceId));
    ASSERT_NE(opened, nullptr);
    EXPECT_STREQ(opened->productName, "Second");

    uint32_t id = 0;
    bool connected = false;
    // Connection events are queued and come out in the order they went in. The ids need not belong
    // to an open device, and an empty queue makes PopConnection return false.
    gKaDev.PushConnection(7, true);
    gKaDev.PushConnection(8, false);
    ASSERT_TRUE(gKaDev.PopConnection(id, connected));
    EXPECT_TRUE(id == 7 && connected);
    ASSERT_TRUE(gKaDev.PopConnection(id, connected));
    EXPECT_TRUE(id == 8 && !connected);
    EXPECT_FALSE(gKaDev.PopConnection(id, connected));
}

TEST_F(JoystickTest, NoDeviceAtAllLeavesTheManagerUninitialised)
{
    // No virtual pad is attached either, so Init finds nothing and returns 1 instead of 0. Lookups
    // must still answer null or -1 on the uninitialised manager.
    backend.keyboardPresent = backend.mousePresent = false;
    EXPECT_EQ(gKaDev.Init(), 1);
    EXPECT_FALSE(gKaDev.IsInitialised());
    EXPECT_EQ(gKaDev.FindDevice(kDeviceKeyboard, 0), nullptr);
    EXPECT_EQ(gKaDev.FindDeviceByName("Keyboard", 0), -1);
}

TEST_F(JoystickTest, BindingRegistry)
{
    kaDev::RegisterBinding("UP", "Keyboard", 0, 0, 0, 1, 0, "CAR_ACCEL");
    // An action name missing from the action table is still stored and can be found by name, but
    // its label stays null.
    kaDev::RegisterBinding("BUTTON_0", "Pad", 1, 0, 0, 2, 3, "NOT_AN_ACTION");
    EXPECT_EQ(kaDev::BindingCount(), 2);
    EXPECT_EQ(kaDev::FindBinding("car_accel"), kaDev::GetBinding(0));
    EXPECT_EQ(kaDev::FindBinding("NOT_AN_ACTION"), kaDev::GetBinding(1));
    // A failed search returns the first record and not null, so ContainsBinding is the way to
    // learn whether an action is bound.
    EXPECT_EQ(kaDev::FindBinding("MAP"), kaDev::GetBinding(0)); // none: the first record
    EXPECT_TRUE(kaDev::ContainsBinding("not_an_action"));
    EXPECT_FALSE(kaDev::ContainsBinding("MAP"));
    EXPECT_EQ(kaDev::GetBinding(0)->label, &kInputActionTable[0]);
    EXPECT_EQ(kaDev::GetBinding(1)->label, nullptr);
    EXPECT_EQ(kaDev::GetBinding(2), nullptr);
    // Together with the two above this makes 302 registrations, and the count stops at the limit.
    for (int i = 0; i < 300; ++i)
        kaDev::RegisterBinding("Q", "Keyboard", 0, 0, 0, 1, 0, "MAP");
    EXPECT_EQ(kaDev::BindingCount(), kaDev::kMaxBindingRecords);
    kaDev::ClearBindings();
    EXPECT_EQ(kaDev::BindingCount(), 0);
    // Even with no records FindBinding returns one that can be read, with an empty action name.
    EXPECT_STREQ(kaDev::FindBinding("MAP")->actionName, "");
}

} // namespace
