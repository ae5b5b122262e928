/*
 * Pushes hand-made SDL events into the queue, pumps them and checks what reaches the global flags,
 * the sinks and the text callback. The window tests share one real window and one global system
 * object, so the fixture resets the flags and sinks around each test, and a test that changes the
 * window sets it back. The last two tests need no window: one filters a list of display modes, the
 * other uses a separate system object that is never initialised.
 */
#include "system/ka_sys.h"
#include <cstring>

#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

// The text callback is a plain function pointer and cannot carry the fixture, so the typed
// characters go into a global.
std::vector<int32_t> gTyped;
void RecordText(int32_t c)
{
    gTyped.push_back(c);
}

// One real window (under Xvfb in the test run) for the whole suite.
class KaSysEvents : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(gKaSys.Init(), 0) << SDL_GetError();
        // Let the window's own first events (shown, focus) arrive and drop them, so
        // that each test sees only the events it pushes.
        Uint32 quietSince = SDL_GetTicks();
        // Every event that arrives restarts the 200 ms wait. Events are taken straight from SDL
        // and not through PumpEvents, so they do not touch the flags or sinks.
        while (SDL_GetTicks() - quietSince < 200) {
            SDL_Event e;
            if (SDL_PollEvent(&e))
                quietSince = SDL_GetTicks();
            else
                SDL_Delay(5);
        }
    }
    static void TearDownTestSuite() { gKaSys.Shutdown(); }
    void SetUp() override
    {
        // The flags are globals and keep the values of the test before, so each test starts from a
        // known state.
        gTyped.clear();
        gSysQuitRequested = false;
        gSysResizePending = false;
        gSysNoFocusPause = false;
        SysEventSinks& sinks = gKaSys.Sinks();
        sinks.audioMute = [this](bool m) { mutes.push_back(m); };
        sinks.mouseWheel = [this](float a) { wheel += a; };
        gKaSys.SetTextCallback(&RecordText);
    }
    void TearDown() override
    {
        // The sinks hold the address of this test's fixture, which is destroyed after the test,
        // while the system object lives on. Without the reset a later event would call into a dead
        // object.
        gKaSys.Sinks() = SysEventSinks{};
        gKaSys.SetTextCallback(nullptr);
    }
    static void Push(const SDL_Event& e)
    {
        // SDL wants a pointer it may write to, so a copy is pushed. A result of 1 means queued; 0
        // means a filter dropped the event.
        SDL_Event copy = e;
        ASSERT_EQ(SDL_PushEvent(&copy), 1);
    }
    static SDL_Event WindowEvent(Uint8 kind)
    {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = kind;
        e.window.windowID = SDL_GetWindowID(gKaSys.GetWindow());
        return e;
    }
    std::vector<bool> mutes;
    float wheel = 0.0f;
};

TEST_F(KaSysEvents, WindowIsCreatedAt1280x720)
{
    ASSERT_NE(gKaSys.GetWindow(), nullptr);
    int w = 0, h = 0;
    SDL_GetWindowSize(gKaSys.GetWindow(), &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    EXPECT_EQ(gSysWindowWidth, 1280);
    EXPECT_TRUE(gKaSys.IsInitialised());
}

TEST_F(KaSysEvents, QuitSetsTheFlag)
{
    SDL_Event e{};
    e.type = SDL_QUIT;
    Push(e);
    gKaSys.PumpEvents();
    EXPECT_TRUE(gSysQuitRequested);
}

TEST_F(KaSysEvents, FocusLossPausesUnlessNoFocusPauseAndAlwaysMutes)
{
    Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
    gKaSys.PumpEvents();
    EXPECT_FALSE(gKaSys.IsRunning());
    Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED));
    gKaSys.PumpEvents();
    EXPECT_TRUE(gKaSys.IsRunning());

    // With this flag set the second focus loss leaves the game running but still mutes. The three
    // events give mute, unmute, mute.
    gSysNoFocusPause = true;
    Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
    gKaSys.PumpEvents();
    EXPECT_TRUE(gKaSys.IsRunning());
    EXPECT_EQ(mutes, (std::vector<bool>{true, false, true}));
}

TEST_F(KaSysEvents, TextBytesAndEditingKeysReachTheCallback)
{
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    std::strcpy(text.text.text, "abc");
    Push(text);
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_KP_ENTER;
    Push(key);
    key.key.keysym.sym = SDLK_BACKSPACE;
    Push(key);
    // A letter key has to be ignored here because its character already comes as text input;
    // otherwise it would be typed twice.
    key.key.keysym.sym = SDLK_a; // other keys: nothing
    Push(key);
    gKaSys.PumpEvents();
    EXPECT_EQ(gTyped, (std::vector<int32_t>{'a', 'b', 'c', 13, 8}));
}

TEST_F(KaSysEvents, WheelGoesToTheMouseAndResizeStoresPositiveSizesOnly)
{
    SDL_Event wheelEvent{};
    wheelEvent.type = SDL_MOUSEWHEEL;
    // Both wheel fields carry the same turn, so the sink must get 2 whichever one is read.
    wheelEvent.wheel.preciseY = 2.0f;
    wheelEvent.wheel.y = 2;
    Push(wheelEvent);
    gKaSys.PumpEvents();
    EXPECT_FLOAT_EQ(wheel, 2.0f);

    SDL_SetWindowSize(gKaSys.GetWindow(), 800, 600);
    // The pushed event has 0 in both of its size fields. These must not be stored: the globals
    // have to end at 800 x 600, the window's real size.
    Push(WindowEvent(SDL_WINDOWEVENT_RESIZED));
    gKaSys.PumpEvents();
    EXPECT_TRUE(gSysResizePending);
    EXPECT_EQ(gSysWindowWidth, 800);
    EXPECT_EQ(gSysWindowHeight, 600);
    // The window is shared with the other tests, so it gets its size back.
    SDL_SetWindowSize(gKaSys.GetWindow(), 1280, 720);
}

TEST_F(KaSysEvents, AnUnknownModeKindGoesFullscreenInTheWindowsOwnDisplayMode)
{
    SDL_Window* window = gKaSys.GetWindow();
    ASSERT_NE(window, nullptr);
    SDL_DisplayMode before{};
    ASSERT_EQ(SDL_GetWindowDisplayMode(window, &before), 0) << SDL_GetError();
    // Kind 3 is neither windowed, fullscreen nor borderless: reported, and the window goes
    // fullscreen in the mode it has rather than to the borderless desktop.
    gKaSys.SetVideoMode(1280, 720, 3, false);
    // The desktop flag contains the plain fullscreen bit plus one more. Masking with it tells
    // three cases apart: 0 is windowed, the plain bit alone is real fullscreen, and both bits are
    // the borderless desktop.
    EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP, Uint32(SDL_WINDOW_FULLSCREEN));
    SDL_DisplayMode after{};
    ASSERT_EQ(SDL_GetWindowDisplayMode(window, &after), 0) << SDL_GetError();
    EXPECT_EQ(after.w, before.w);
    EXPECT_EQ(after.h, before.h);
    EXPECT_EQ(after.refresh_rate, before.refresh_rate);
    // Kind 2 is the borderless desktop.
    gKaSys.SetVideoMode(1280, 720, 2, false);
    EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP, Uint32(SDL_WINDOW_FULLSCREEN_DESKTOP));
    // Also returns the shared window to windowed mode for the tests after this one.
    gKaSys.SetVideoMode(1280, 720, 0, true);
    EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
}

TEST(KaSysDisplayModes, DedupesByRoundedRateAndSorts)
{
    // 59.94 rounds to 60 and merges with the second entry, and 640 x 400 is left out. The five raw
    // modes become three, ordered by size and then by rate.
    const std::vector<RawDisplayMode> raw = {
        {1920, 1080, 59.94f}, {1920, 1080, 60.0f}, {640, 400, 60.0f}, {1280, 720, 60.0f}, {1920, 1080, 144.0f},
    };
    const std::vector<DisplayModeEntry> expected = {{1280, 720, 60}, {1920, 1080, 60}, {1920, 1080, 144}};
    EXPECT_EQ(FilterDisplayModes(raw), expected);
}

TEST(KaSysVideoMode, IsVideoModeCurrentRules)
{
    kaSys sys;
    EXPECT_FALSE(sys.IsVideoModeCurrent(0, true)); // no mode applied yet
    sys.SetVideoMode(1024, 768, 2, true);          // no window: only remembered
    EXPECT_TRUE(sys.IsVideoModeCurrent(0, true));  // windowed: the kind does not matter
    // The remembered mode is windowed, so asking for a non-windowed one fails even though kind 2
    // matches. After the next call the mode is not windowed, and then the kind decides.
    EXPECT_FALSE(sys.IsVideoModeCurrent(2, false));
    sys.SetVideoMode(1024, 768, 1, false);
    EXPECT_TRUE(sys.IsVideoModeCurrent(1, false));
    EXPECT_FALSE(sys.IsVideoModeCurrent(2, false));
    // The size globals are shared by all system objects, so they go back to the size of the
    // suite's window.
    gSysWindowWidth = 1280;
    gSysWindowHeight = 720;
}

} // namespace
