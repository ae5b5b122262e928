// The ImGui service on a real window (under Xvfb in the test run): the system's event pump
// hands SDL's events to ImGui's platform backend only while the debug windows are shown.
#include "debug/gs_imgui.h"
#include "support/fake_texture_device.h"
#include "system/ka_sys.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>

namespace {

void ImguiWindowPushKey(SDL_Scancode scancode, bool down, bool repeat = false)
{
    SDL_Event event{};
    event.key.repeat = repeat ? 1 : 0;
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    event.key.windowID = SDL_GetWindowID(gKaSys.GetWindow());
    SDL_PushEvent(&event);
}

} // namespace

TEST(GSImguiWindowTest, ThePumpFeedsTheBackendOnlyWhileShown)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    ASSERT_EQ(gKaSys.Init(), 0) << SDL_GetError();
    testsupport::FakeTextureDevice textures;
    gImguiIniFileName = nullptr;
    {
        GSImgui imgui;
        ASSERT_TRUE(imgui.Init(nullptr));
        ASSERT_TRUE(gKaSys.Sinks().imguiEvent);
        ImGuiIO& io = ImGui::GetIO();
        EXPECT_STREQ(io.BackendPlatformName, "imgui_impl_sdl");

        ImguiWindowPushKey(SDL_SCANCODE_A, true);
        gKaSys.PumpEvents();
        EXPECT_FALSE(io.KeysDown[SDL_SCANCODE_A]);

        // Shown, the events reach ImGui at the start of the next frame, which reads them.
        imgui.SetVisible(true);
        ImguiWindowPushKey(SDL_SCANCODE_A, true);
        gKaSys.PumpEvents();
        imgui.Draw(0.016f);
        EXPECT_TRUE(io.KeysDown[SDL_SCANCODE_A]);
        ImguiWindowPushKey(SDL_SCANCODE_A, false);
        gKaSys.PumpEvents();
        imgui.Draw(0.016f);
        EXPECT_FALSE(io.KeysDown[SDL_SCANCODE_A]);

        // A key tapped between two frames (a quick press while frames are slow) is down in
        // the next frame and up in the one after; a key let go and pressed again between two
        // frames is up in one and down again in the next.
        ImguiWindowPushKey(SDL_SCANCODE_BACKSPACE, true);
        ImguiWindowPushKey(SDL_SCANCODE_BACKSPACE, false);
        gKaSys.PumpEvents();
        imgui.Draw(0.016f);
        EXPECT_TRUE(io.KeysDown[SDL_SCANCODE_BACKSPACE]);
        imgui.Draw(0.016f);
        EXPECT_FALSE(io.KeysDown[SDL_SCANCODE_BACKSPACE]);
        ImguiWindowPushKey(SDL_SCANCODE_DOWN, true);
        gKaSys.PumpEvents();
        imgui.Draw(0.016f);
        ImguiWindowPushKey(SDL_SCANCODE_DOWN, false);
        ImguiWindowPushKey(SDL_SCANCODE_DOWN, true);
        gKaSys.PumpEvents();
        imgui.Draw(0.016f);
        EXPECT_FALSE(io.KeysDown[SDL_SCANCODE_DOWN]);
        imgui.Draw(0.016f);
        EXPECT_TRUE(io.KeysDown[SDL_SCANCODE_DOWN]);
        // The repeats of the held key hold back nothing that comes after them.
        ImguiWindowPushKey(SDL_SCANCODE_DOWN, true, true);
        ImguiWindowPushKey(SDL_SCANCODE_DOWN, true, true);
        ImguiWindowPushKey(SDL_SCANCODE_BACKSPACE, true);
        gKaSys.PumpEvents();
        imgui.Draw(0.016f);
        EXPECT_TRUE(io.KeysDown[SDL_SCANCODE_BACKSPACE]);
        ImguiWindowPushKey(SDL_SCANCODE_DOWN, false);
        ImguiWindowPushKey(SDL_SCANCODE_BACKSPACE, false);
        gKaSys.PumpEvents();
        imgui.Draw(0.016f);
        EXPECT_FALSE(io.KeysDown[SDL_SCANCODE_DOWN]);

        // A wheel turn and typed text that come while a frame is being built are still there
        // in the next one: the end of a frame forgets both.
        SDL_Event wheel{};
        wheel.type = SDL_MOUSEWHEEL;
        wheel.wheel.windowID = SDL_GetWindowID(gKaSys.GetWindow());
        wheel.wheel.y = -1;
        SDL_PushEvent(&wheel);
        SDL_Event text{};
        text.type = SDL_TEXTINPUT;
        text.text.windowID = wheel.wheel.windowID;
        SDL_strlcpy(text.text.text, "ab", sizeof text.text.text);
        SDL_PushEvent(&text);
        gKaSys.PumpEvents();
        imgui.Draw(0.016f);
        EXPECT_FLOAT_EQ(io.MouseWheel, -1.0f);
        ASSERT_EQ(io.InputQueueCharacters.Size, 2);
        EXPECT_EQ(io.InputQueueCharacters[0], 'a');
        EXPECT_EQ(io.InputQueueCharacters[1], 'b');

        imgui.Release();
        EXPECT_FALSE(gKaSys.Sinks().imguiEvent);
    }
    gImguiIniFileName = "imgui.ini";
    gKaSys.Shutdown();
}
