// A press that begins and ends between two reads of SDL's state still counts once: SDL's
// events are sent here the way its event pump would, without changing the state SDL keeps.
#include "input/devices/input_backend.h"
#include "input/devices/keyboard.h"
#include "support/virtual_pad.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace {

// Runs against the real SDL backend. SDL_PushEvent calls the event watches at once but leaves
// SDL's key and button state as it was, so a press seen by a test can only come from the watch.
class PressLatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starting the game controller subsystem also starts joysticks and events, which the tests
        // need before they push anything.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        WatchInputPresses(true);
    }
    void TearDown() override
    {
        // The watch goes first, then the pushed events, which no test takes off the queue and
        // which would otherwise stay for the next one. SDL shuts down last. A test may have ended
        // the watch already.
        WatchInputPresses(false);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    // SDL_PushEvent returns 1 when the event was queued, 0 when a filter dropped it and a negative
    // value on error. A failed assertion leaves only this helper; the test goes on.
    static void Send(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

    static void Key(Uint32 type, SDL_Scancode scancode)
    {
        SDL_Event event{};
        event.type = type;
        event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = scancode;
        Send(event);
    }

    static void Mouse(Uint32 type, Uint8 button)
    {
        SDL_Event event{};
        event.type = type;
        event.button.button = button;
        Send(event);
    }

    // SDL_Event is a union, so the member to fill depends on the type: jbutton for raw joystick
    // buttons, cbutton for mapped gamepad buttons.
    static void Joystick(Uint32 type, SDL_JoystickID id, Uint8 button)
    {
        SDL_Event event{};
        event.type = type;
        if (type == SDL_JOYBUTTONDOWN || type == SDL_JOYBUTTONUP) {
            event.jbutton.which = id;
            event.jbutton.button = button;
        } else {
            event.cbutton.which = id;
            event.cbutton.button = button;
        }
        Send(event);
    }
};

TEST_F(PressLatchTest, KeyPressedAndReleasedBetweenTwoPollsIsDownForOnePoll)
{
    DeviceKeyboard keyboard;
    ASSERT_TRUE(keyboard.Open());
    // A first poll shows that the key starts up, so the later press is due to the two events
    // alone.
    ASSERT_TRUE(keyboard.Poll());
    ASSERT_FALSE(keyboard.controls[SDL_SCANCODE_N].IsDown());
    Key(SDL_KEYDOWN, SDL_SCANCODE_N);
    Key(SDL_KEYUP, SDL_SCANCODE_N);
    ASSERT_TRUE(keyboard.Poll());
    // The key is already up again by the order of events; the press was kept for this poll, and
    // only for the key it belongs to.
    EXPECT_TRUE(keyboard.controls[SDL_SCANCODE_N].IsDown());
    EXPECT_FALSE(keyboard.controls[SDL_SCANCODE_M].IsDown());
    ASSERT_TRUE(keyboard.Poll());
    EXPECT_FALSE(keyboard.controls[SDL_SCANCODE_N].IsDown()) << "the press lasts one poll";

    // Without the watch (the input service stopped) SDL's state alone is read.
    WatchInputPresses(false);
    Key(SDL_KEYDOWN, SDL_SCANCODE_N);
    Key(SDL_KEYUP, SDL_SCANCODE_N);
    ASSERT_TRUE(keyboard.Poll());
    EXPECT_FALSE(keyboard.controls[SDL_SCANCODE_N].IsDown());
}

TEST_F(PressLatchTest, MouseJoystickAndGamepadButtonsCountOnce)
{
    InputBackend& backend = GetInputBackend();
    Mouse(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT);
    Mouse(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT);
    // The mask leaves out other buttons and still shows that the left one is not set. Reading uses
    // up the kept press, so the next read gives 0.
    EXPECT_EQ(backend.MouseButtons() & (SDL_BUTTON_RMASK | SDL_BUTTON_LMASK), SDL_BUTTON_RMASK);
    EXPECT_EQ(backend.MouseButtons() & SDL_BUTTON_RMASK, 0u);

    testsupport::VirtualPad pad({});
    ASSERT_TRUE(pad.Ok()) << SDL_GetError();
    // The same device is opened twice, as joystick and as gamepad, because each interface has its
    // own button events and its own query.
    JoystickHandle joystick = backend.OpenJoystick(uint32_t(pad.instanceId));
    GamepadHandle gamepad = backend.OpenGamepad(uint32_t(pad.instanceId));
    ASSERT_NE(joystick, nullptr);
    ASSERT_NE(gamepad, nullptr);
    Joystick(SDL_JOYBUTTONDOWN, pad.instanceId, 3);
    Joystick(SDL_JOYBUTTONUP, pad.instanceId, 3);
    Joystick(SDL_CONTROLLERBUTTONDOWN, pad.instanceId, SDL_CONTROLLER_BUTTON_START);
    Joystick(SDL_CONTROLLERBUTTONUP, pad.instanceId, SDL_CONTROLLER_BUTTON_START);
    // Asking for button 2 must not use up the press kept for button 3, which the next line still
    // finds.
    EXPECT_FALSE(backend.JoystickButton(joystick, 2));
    EXPECT_TRUE(backend.JoystickButton(joystick, 3));
    EXPECT_FALSE(backend.JoystickButton(joystick, 3));
    EXPECT_TRUE(backend.GamepadButton(gamepad, SDL_CONTROLLER_BUTTON_START));
    EXPECT_FALSE(backend.GamepadButton(gamepad, SDL_CONTROLLER_BUTTON_START));
    // A press of another joystick is not this one's.
    Joystick(SDL_JOYBUTTONDOWN, pad.instanceId + 100, 3);
    EXPECT_FALSE(backend.JoystickButton(joystick, 3));
    backend.CloseGamepad(gamepad);
    backend.CloseJoystick(joystick);
}

} // namespace
