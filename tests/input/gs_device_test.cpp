// The input service: device enabling, polling and action updates, hot-plug through the
// event pump, force feedback and the menu query.
#include "input_service_fixture.h"
#include "debug/gs_imgui.h"
#include "flash/flash_input_ui_hooks.h"
#include "input/input_ui_hooks.h"
#include "system/ka_sys.h"

#include <functional>

namespace {

// Sends a focus change through the system's event handler, the way a real window event arrives,
// instead of setting a flag. The devices react in the next Frame.
void DeviceTestFocus(bool gained)
{
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_WINDOWEVENT;
    event.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
    gKaSys.HandleEvent(event);
}

TEST_F(InputServiceTest, ActionsFollowKeysWithTheDefaultDelta)
{
    Install();
    ASSERT_TRUE(Action("CAR_ACCEL").AddBinding(false, 0, Key("Z")));
    backend.keys[26] = 1; // "Z"
    Frame(0.0f);          // no delta: 1/90 s
    // The key's value climbs by 10 per second, so one step of 1/90 s gives 10/90, about 0.111.
    EXPECT_NEAR(Key("Z")->value, 10.0f / 90.0f, 1e-5f);
    EXPECT_TRUE(Action("CAR_ACCEL").WasPressed());
    // A negative delta is replaced by 1/90 s as well. The action's time was 0 in the frame of the
    // press, so it is now exactly one step.
    Frame(-1.0f);
    EXPECT_NEAR(Action("CAR_ACCEL").time, 1.0f / 90.0f, 1e-6f);

    // A keyboard disabled by the interface keeps its keys.
    gDevice.keyboardEnabled = false;
    Frame();
    backend.keys[26] = 0;
    Frame();
    EXPECT_TRUE(Keyboard().IsDisabled());
    EXPECT_TRUE(Key("Z")->IsDown());
    EXPECT_TRUE(Action("CAR_ACCEL").IsActive());
    // The first poll after enabling reads the key as up, and the action sees the release only now,
    // however long ago it happened.
    gDevice.keyboardEnabled = true;
    Frame();
    EXPECT_FALSE(Key("Z")->IsDown());
    EXPECT_TRUE(Action("CAR_ACCEL").WasReleased());

    // Without focus every device is disabled and keeps its state until focus returns.
    backend.keys[26] = 1;
    backend.mouseButtons = 1;
    DeviceTestFocus(false);
    Frame();
    EXPECT_TRUE(Keyboard().IsDisabled());
    EXPECT_TRUE(gKaDev.FindDevice(kDeviceMouse, 0)->IsDisabled());
    EXPECT_FALSE(Key("Z")->IsDown());
    // The key and the button are still held, so the first frame with focus reads both without a
    // new event.
    DeviceTestFocus(true);
    Frame();
    EXPECT_TRUE(Key("Z")->IsDown());
    EXPECT_TRUE(gKaDev.FindDevice(kDeviceMouse, 0)->IsControlDown("BUTTON_0"));

    // The flash service's interface answers: while the ImGui service is shown every device
    // stays off.
    FlashInputUiHooks hooks;
    // The hooks are global while this object is local, so the former ones are kept and put back
    // before the test returns.
    InputUiHooks* savedHooks = GetInputUiHooks();
    SetInputUiHooks(&hooks);
    {
        GSImgui imgui;
        // The debug interface tells the system whether it is shown (its Init installs this).
        SysEventSinks& sinks = gKaSys.Sinks();
        // The sink below holds a reference to imgui, which ends with this block. The former
        // function has to be back in place before the closing brace.
        const std::function<bool()> savedVisible = sinks.imguiVisible;
        sinks.imguiVisible = [&imgui] { return imgui.IsVisible(); };
        imgui.SetVisible(true);
        Frame();
        EXPECT_TRUE(Keyboard().IsDisabled());
        EXPECT_TRUE(gKaDev.FindDevice(kDeviceMouse, 0)->IsDisabled());
        imgui.SetVisible(false);
        Frame();
        EXPECT_FALSE(Keyboard().IsDisabled());
        sinks.imguiVisible = savedVisible;
    }
    SetInputUiHooks(savedHooks);
}

TEST_F(InputServiceTest, MouseActivityAndTheWheelSink)
{
    Install();
    // A frame without input gives the starting point: no activity.
    Frame();
    EXPECT_FALSE(gDevice.IsMouseActive());
    backend.mouseDx = 12;
    Frame();
    EXPECT_TRUE(gDevice.IsMouseActive());
    // No new motion is set here: activity belongs to the frame that read the motion and is gone
    // one frame later.
    Frame();
    EXPECT_FALSE(gDevice.IsMouseActive());
    SDL_Event wheel;
    SDL_zero(wheel);
    wheel.type = SDL_MOUSEWHEEL;
    // A negative turn is towards the user. The event only adds to the wheel; the Frame after it
    // makes WHEEL_DOWN and the activity visible.
    wheel.wheel.preciseY = -1.0f;
    gKaSys.HandleEvent(wheel);
    Frame();
    EXPECT_TRUE(gDevice.IsMouseActive());
    EXPECT_TRUE(gKaDev.FindDevice(kDeviceMouse, 0)->IsControlDown("WHEEL_DOWN"));
}

TEST_F(InputServiceTest, MenuDirectionHonoursTheCrossActions)
{
    // Only three directions are bound, each to an arrow key, so an answer can be traced to a
    // single action.
    Install();
    Action("MENU_DOWN").AddBinding(false, 0, Key("DOWN"));
    Action("MENU_LEFT").AddBinding(false, 0, Key("LEFT"));
    Action("MAP_CURSOR_UP").AddBinding(false, 0, Key("UP"));
    struct Case {
        // The key states to set, then the two arguments of the query, then the two answers
        // expected from it.
        uint32_t downKey, leftKey, upKey;
        bool analog, horizontal;
        bool first, second;
    };
    // Down alone answers first on the vertical axis; with left also held, the cross direction
    // cancels it. On the horizontal axis left answers first and down counts for nothing. The up
    // key is bound to a map cursor action only, which is heard just when the analog argument is
    // true.
    const Case cases[] = {
        {1, 0, 0, false, false, true, false}, {1, 1, 0, false, false, false, false},
        {0, 1, 0, false, true, true, false},  {1, 0, 0, false, true, false, false},
        {0, 0, 1, true, false, false, true},  {0, 0, 1, false, false, false, false},
    };
    for (const Case& c : cases) {
        // 81, 80 and 82 are SDL's scancodes for the down, left and up arrows.
        backend.keys[81] = uint8_t(c.downKey);
        backend.keys[80] = uint8_t(c.leftKey);
        backend.keys[82] = uint8_t(c.upKey);
        for (int i = 0; i < 10; ++i) // let the analog values ramp up
            Frame(0.05f);
        // Both start true, so a query that left them unwritten would fail the cases that expect
        // false.
        bool first = true, second = true;
        gDevice.GetMenuDirection(first, second, c.analog, c.horizontal, 0);
        EXPECT_EQ(first, c.first) << c.downKey << c.leftKey << c.upKey << c.analog << c.horizontal;
        EXPECT_EQ(second, c.second) << c.downKey << c.leftKey << c.upKey << c.analog << c.horizontal;
    }
}

TEST_F(InputServiceTest, HotPlugOpensRefusesAndClosesJoysticks)
{
    Install();
    // The pad's lines are declared while no pad is connected. They wait in the key map and take
    // effect when a joystick opens.
    Declare("CAR_RIGHT", "Pad", "RIGHT");
    Declare("CAR_RIGHT", "Keyboard", "D");
    Declare("CAR_ACCEL", "Pad", "BUTTON_0");
    Declare("CAR_ACCEL", "Keyboard", "Z");
    // Capturing begins before the first pad is attached, so that the connection message falls
    // inside it.
    testsupport::StderrLog log;
    testsupport::VirtualPad first({});
    ASSERT_TRUE(first.Ok()) << SDL_GetError();
    Frame(); // connected: the key map binds the pad
    DeviceJoystick* pad = gKaDev.FindJoystickByInstance(uint32_t(first.instanceId));
    ASSERT_NE(pad, nullptr);
    EXPECT_FLOAT_EQ(pad->FindControl("RIGHT")->b, 0.8f);
    // The pad's control stands ahead of the key, at index 0; the key moves to index 1.
    ASSERT_EQ(Action("CAR_RIGHT").boundCount, 2);
    EXPECT_EQ(Action("CAR_RIGHT").bindings[0].control, pad->FindControl("RIGHT"));
    EXPECT_EQ(Action("CAR_ACCEL").bindings[1].control, Key("Z"));
    // Attached while the only slot is taken, so the next Frame refuses it.
    testsupport::VirtualPad second({SDL_JOYSTICK_TYPE_GAMECONTROLLER, 0x1234, 0x5678, 6, 15, 0, true, "Second"});
    Frame();

    // Force feedback needs both a player vehicle and a steering action bound to a joystick. The
    // binding is there since the pad connected, so setting this is enough to start it.
    gPhysicsPlayerVehicle.exists = true;
    Frame();
    EXPECT_TRUE(gDevice.IsForceFeedbackRunning());
    EXPECT_EQ(gDevice.GetSteeringDevice(), pad);

    first.Detach();
    Frame();
    const std::string text = log.Stop();
    EXPECT_NE(text.find("Joystick connected: 'Virtual Pad' (045e:028e, 0 input template(s))"), std::string::npos)
        << text;
    EXPECT_NE(text.find("No free joystick slot for 'Second' (NbMaxJoysticks = 1)"), std::string::npos) << text;
    EXPECT_NE(text.find("Joystick disconnected: 'Virtual Pad'"), std::string::npos) << text;
    EXPECT_FALSE(gDevice.IsForceFeedbackRunning());
    // The slot stays empty although the second pad is still plugged in: a joystick refused once
    // does not move up when a place comes free.
    EXPECT_EQ(gKaDev.GetJoystick(0), nullptr);
    // Only the pad's bindings went; the keys stay and close up to index 0.
    ASSERT_EQ(Action("CAR_RIGHT").boundCount, 1);
    EXPECT_EQ(Action("CAR_RIGHT").bindings[0].control, Key("D"));
    ASSERT_EQ(Action("CAR_ACCEL").boundCount, 1);
    EXPECT_EQ(Action("CAR_ACCEL").bindings[0].control, Key("Z"));

    // The same pad plugged in again gets its bindings back; the free slot takes it.
    second.Detach();
    Frame();
    testsupport::VirtualPad again({});
    ASSERT_TRUE(again.Ok()) << SDL_GetError();
    Frame();
    DeviceJoystick* back = gKaDev.GetJoystick(0);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(Action("CAR_ACCEL").boundCount, 2);
    EXPECT_EQ(Action("CAR_ACCEL").bindings[0].control, back->FindControl("BUTTON_0"));
    EXPECT_EQ(Action("CAR_ACCEL").bindings[1].control, Key("Z"));
}

TEST_F(InputServiceTest, RumbleHoldsAStrongPulseFor100Milliseconds)
{
    // Attached before Install this time: the joystick is open right after it, without a Frame to
    // handle a connection event.
    testsupport::VirtualPad pad({});
    ASSERT_TRUE(pad.Ok()) << SDL_GetError();
    Install();
    DeviceJoystick* joystick = gKaDev.GetJoystick(0);
    ASSERT_NE(joystick, nullptr);
    ASSERT_EQ(joystick->outputCount, 2);
    ASSERT_TRUE(Action("CAR_RIGHT").AddBinding(false, 0, joystick->FindControl("RIGHT")));
    gPhysicsPlayerVehicle.exists = true;
    Frame(); // starts the force feedback
    ASSERT_TRUE(gDevice.IsForceFeedbackRunning());
    // Starting the force feedback does not by itself send a rumble.
    EXPECT_TRUE(pad.rumbles.empty());

    gForceFeedbackOutput.mode = ForceFeedbackOutput::kTwoMotor;
    gForceFeedbackOutput.forceA = 1.0f;
    // The fake clock fixes the start of the pulse at 1000, which the later times are measured
    // from.
    backend.ticks = 1000;
    Frame();
    ASSERT_FALSE(pad.rumbles.empty());
    // A force of 1.0 becomes the full 16-bit strength on the low motor; the high one gets nothing
    // from forceA.
    EXPECT_EQ(pad.rumbles.back().low, 65535);
    EXPECT_EQ(pad.rumbles.back().high, 0);
    gForceFeedbackOutput.forceA = 0.0f;
    // The force is already 0, but at 40 ms and 99 ms after the pulse the motor still runs at full
    // strength.
    for (uint32_t t : {1040u, 1099u}) {
        backend.ticks = t;
        Frame();
        EXPECT_EQ(pad.rumbles.back().low, 65535) << t;
    }
    // Exactly 100 ms after the pulse the hold is over, so the limit itself no longer counts as
    // held.
    backend.ticks = 1100;
    Frame();
    EXPECT_EQ(pad.rumbles.back().low, 0);

    // A peak raised between two frames counts once.
    ForceFeedbackOutput::RaisePeak(gForceFeedbackOutput.peakB, 0.5f);
    // The smaller value does not replace the larger one: the peak stays 0.5. Scaled by 65535 that
    // is 32767.5, cut to 32767.
    ForceFeedbackOutput::RaisePeak(gForceFeedbackOutput.peakB, 0.25f);
    backend.ticks = 2000;
    Frame();
    EXPECT_EQ(pad.rumbles.back().high, 32767);
    // The frame that plays a peak also sets it back to 0, so it is not played again.
    EXPECT_FLOAT_EQ(gForceFeedbackOutput.peakB, 0.0f);

    // Unbinding the steering action stops it.
    Action("CAR_RIGHT").RemoveDeviceBindings(joystick);
    Frame();
    EXPECT_FALSE(gDevice.IsForceFeedbackRunning());
}

TEST_F(InputServiceTest, HapticWheelGetsConstantAndDamperEffects)
{
    backend.hapticPresent = true;
    // The two features offered here match the two effects created when the force feedback starts.
    backend.hapticFeatures = kHapticConstant | kHapticDamper;
    testsupport::VirtualPad wheel({SDL_JOYSTICK_TYPE_WHEEL, 0x046d, 0xc24f, 3, 4, 0, false, "Wheel"});
    ASSERT_TRUE(wheel.Ok()) << SDL_GetError();
    Install();
    DeviceJoystick* joystick = gKaDev.GetJoystick(0);
    ASSERT_NE(joystick, nullptr);
    // Only the bike's steering is bound, so whether force feedback may run depends on the kind of
    // vehicle.
    ASSERT_TRUE(Action("BIKE_RIGHT").AddBinding(false, 0, joystick->FindControl("RIGHT")));
    gPhysicsPlayerVehicle.exists = true;
    Frame();
    EXPECT_FALSE(gDevice.IsForceFeedbackRunning()); // a car: CAR_RIGHT has no binding
    gPhysicsPlayerVehicle.isBike = 1;
    Frame();
    ASSERT_TRUE(gDevice.IsForceFeedbackRunning());
    using Call = testsupport::FakeInputBackend::HapticCall;
    // One constant and one damper effect, both created at the start.
    EXPECT_EQ(backend.CountCalls(Call::Create), 2);

    gForceFeedbackOutput.mode = ForceFeedbackOutput::kTwoMotor;
    gForceFeedbackOutput.forceA = 1.0f;
    gForceFeedbackOutput.damper = 0.5f;
    // Drops the calls made while starting, so that the counts below cover two frames of playing.
    backend.calls.clear();
    Frame();
    Frame();
    int32_t constantLevel = 0, damperCoefficient = 0;
    // Later updates overwrite earlier ones, which leaves the last level sent to each effect.
    for (const Call& c : backend.calls)
        if (c.kind == Call::Update)
            (c.effect == HapticEffectKind::Constant ? constantLevel : damperCoefficient) = c.value;
    EXPECT_EQ(constantLevel, 32767);
    // 0.5 of 32767 is 16383.5, cut to 16383.
    EXPECT_EQ(damperCoefficient, 16383);
    // Two frames but two runs in all: a running effect is updated, not started again.
    EXPECT_EQ(backend.CountCalls(Call::Run), 2); // each effect started once

    gForceFeedbackOutput.forceA = -4.0f; // clamped
    gForceFeedbackOutput.mode = ForceFeedbackOutput::kSteeringWithDamper;
    backend.calls.clear();
    Frame();
    // -4 is limited to -1, which gives -32767. Reading the last call relies on the constant
    // effect's update closing the frame.
    EXPECT_EQ(backend.calls.back().value, -32767);

    // Without a vehicle the feedback stops and gives back both effects; the count starts at the
    // clearing above.
    gPhysicsPlayerVehicle.exists = false;
    Frame();
    EXPECT_FALSE(gDevice.IsForceFeedbackRunning());
    EXPECT_EQ(backend.CountCalls(Call::Destroy), 2);
}

} // namespace
