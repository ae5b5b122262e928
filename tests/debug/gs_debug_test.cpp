/*
 * Runs the debug service with a real engine, timer and ImGui service, and checks what its function
 * keys, menu and panels do. A test writes into the key array and calls Frame, which lets the debug
 * service read the keys and build its windows before the ImGui service renders them into a
 * recording draw list. The pause text is read from the global gTextRenderer instead. The running
 * game mode, the menu preview, the render panel and the preview switch are globals too, so tests
 * that change them put them back before they end.
 */
#include "debug/env_map_preview.h"
#include "debug/gs_debug.h"
#include "debug/gs_imgui.h"
#include "game/gm_base.h"
#include "game_mode_table.h"
#include "gs_timer.h"
#include "krv_instance.h"
#include "debug/render_panel.h"
#include "render/gs_render.h"
#include "render/mng_env_map.h"
#include "render/text_renderer.h"
#include "support/fake_texture_device.h"
#include "support/log_capture.h"
#include "support/recording_draw_list.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <string>

namespace {

// A service with a panel of its own, or without one (the base clears its flag).
class DebugMenuTestService : public GameSystem {
public:
    DebugMenuTestService(std::string serviceName, bool withPanel) : name(std::move(serviceName)), panel(withPanel) {}
    const char* GetName() const override { return name.c_str(); }
    void Release() override {}
    // Counts the call before going to the base, so a service without a panel still shows that it
    // was asked.
    void DrawDebug(float delta) override
    {
        ++panelCalls;
        if (!panel)
            GameSystem::DrawDebug(delta);
    }
    std::string name;
    bool panel;
    int panelCalls = 0;
};

struct GSDebugTest : ::testing::Test {
    void SetUp() override
    {
        // Cleared before the ImGui service is built, so that no settings file takes part in the
        // tests; TearDown puts the name back.
        gImguiIniFileName = nullptr;
        gTextRenderer.ReleaseQueue();
        ResetDebugMenuFirstPass();
        engine = std::make_unique<EngineInstance>(nullptr, 0);
        timer = new GSTimer();
        imgui = new GSImgui();
        debug = new GSDebug();
        ASSERT_TRUE(engine->RegisterBuiltService(timer, true, "registerService<GSTimer>()"));
        ASSERT_TRUE(engine->RegisterBuiltService(debug, true, "registerService<GSDebug>()"));
        ASSERT_TRUE(engine->RegisterBuiltService(imgui, true, "registerService<GSImgui>()"));
        // The engine must go before the draw list and the key array, as its services were given
        // both. TearDown resets it first, and the order of the members gives the same result.
        imgui->SetDrawList(&list);
        debug->SetKeyboardState(keys);
    }
    void TearDown() override
    {
        engine.reset();
        gTextRenderer.ReleaseQueue();
        ResetDebugMenuFirstPass();
        gImguiIniFileName = "imgui.ini";
    }
    // One frame of the services: keys, windows, then the ImGui render.
    void Frame()
    {
        // Emptying the queue first means that a line found after a frame was queued by that frame.
        gTextRenderer.ReleaseQueue();
        debug->Update(0, 0.016f);
        imgui->Draw(0.016f);
    }
    void Press(int scancode, int frames = 1)
    {
        // A press is the given number of frames with the key down and one more with it up, so the
        // default runs two. The last one lets the next Press count as a new one.
        keys[scancode] = 1;
        for (int i = 0; i < frames; ++i)
            Frame();
        keys[scancode] = 0;
        Frame();
    }

    testsupport::FakeTextureDevice textures;
    testsupport::RecordingDrawList list;
    uint8_t keys[512] = {};
    std::unique_ptr<EngineInstance> engine;
    GSTimer* timer = nullptr;
    GSImgui* imgui = nullptr;
    GSDebug* debug = nullptr;
};

} // namespace

TEST_F(GSDebugTest, F2HeldForFiveFramesTogglesThePauseOnce)
{
    EXPECT_STREQ(debug->GetName(), "Service : Debug");
    keys[kDebugScancodeF2] = 1;
    for (int i = 0; i < 5; ++i) {
        Frame();
        // The pause follows the moment the key goes down. If it followed the held key, it would be
        // off again in the second frame.
        EXPECT_TRUE(debug->IsPaused());
        EXPECT_FLOAT_EQ(timer->GetGameSpeed(), 0.0f);
        ASSERT_EQ(gTextRenderer.GetLineCount(), 1u);
        const TextRenderer::Line& line = gTextRenderer.GetLine(0);
        EXPECT_STREQ(line.text, "[PAUSED]");
        EXPECT_EQ(line.x, 256);
        EXPECT_EQ(line.y, 5);
        EXPECT_EQ(line.colour, 0xFF0000FFu);
    }
    keys[kDebugScancodeF2] = 0;
    Frame();
    // Unfreezing restores speed 1, whatever the panel had set.
    timer->SetGameSpeed(0.25f);
    Press(kDebugScancodeF2);
    EXPECT_FALSE(debug->IsPaused());
    EXPECT_FLOAT_EQ(timer->GetGameSpeed(), 1.0f);
    // The frame with the key up has emptied the queue and added no pause text.
    EXPECT_EQ(gTextRenderer.GetLineCount(), 0u);
}

TEST_F(GSDebugTest, TheImguiServiceFollowsTheKeyPressedLast)
{
    Press(kDebugScancodeF1);
    EXPECT_TRUE(debug->IsDebugMenuShown());
    EXPECT_TRUE(imgui->IsVisible());
    Press(kDebugScancodeF3);
    EXPECT_TRUE(imgui->IsVisible());
    Press(kDebugScancodeF3);
    EXPECT_TRUE(debug->IsDebugMenuShown());
    // The second F3 closes the mode's window and hides ImGui with it, although the debug menu is
    // still marked as shown.
    EXPECT_FALSE(imgui->IsVisible());
    Press(kDebugScancodeF1);
    Press(kDebugScancodeF1);
    // The first of the two F1 presses only clears that mark; the second sets it again and brings
    // ImGui back.
    EXPECT_TRUE(imgui->IsVisible());
}

TEST_F(GSDebugTest, TheDebugMenuIsDrawnOnlyWhileShown)
{
    Frame();
    Frame();
    EXPECT_TRUE(list.draws.empty());
    // Held for two frames, released for one, then one frame more: a new ImGui window does not show
    // in its first frame.
    Press(kDebugScancodeF1, 2);
    Frame();
    EXPECT_FALSE(list.draws.empty());
    const uint32_t rendered = imgui->GetRenderedFrames();
    Press(kDebugScancodeF1);
    Frame();
    EXPECT_EQ(imgui->GetRenderedFrames(), rendered); // hidden from the frame of the press on
}

TEST_F(GSDebugTest, TheDebugMenuOpensAsWideAsItsWidestRow)
{
    Press(kDebugScancodeF1);
    Frame();
    const ImGuiWindow* window = ImGui::FindWindowByName("Debug Menu");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->WasActive);
    // The rows' right edge, the combo box's label the widest of them, inside the window.
    const float padding = ImGui::GetStyle().WindowPadding.x;
    // The half pixel allows for the window size being rounded.
    EXPECT_GE(window->Size.x + 0.5f, window->ContentSizeIdeal.x + 2.0f * padding);
    EXPECT_GE(window->Size.x, ImGui::CalcTextSize("Set GameMode:").x + ImGui::CalcTextSize("AVATAR SHOWCASE").x);
}

TEST_F(GSDebugTest, TheFirstPassDropsServicesWithoutAPanelAndTheFilterMatchesLowerCase)
{
    auto* render = new DebugMenuTestService("Service : Render", true);
    auto* plain = new DebugMenuTestService("Service : Plain", false);
    ASSERT_TRUE(engine->RegisterBuiltService(render, true, "registerService<Render>()"));
    ASSERT_TRUE(engine->RegisterBuiltService(plain, true, "registerService<Plain>()"));
    keys[kDebugScancodeF1] = 1;
    Frame();
    keys[kDebugScancodeF1] = 0;
    // Open the "Game Services" header of the menu, as a click on it would.
    ImGui::Begin("Debug Menu");
    // The id depends on the window it is asked in, so this has to stand between Begin and End of
    // the same window. The value 1 marks the header as open.
    ImGui::GetStateStorage()->SetInt(ImGui::GetID("Game Services"), 1);
    ImGui::End();
    Frame();
    EXPECT_TRUE(IsDebugMenuFirstPassDone());
    EXPECT_EQ(render->panelCalls, 1);
    EXPECT_EQ(plain->panelCalls, 1);
    EXPECT_FALSE(plain->HasDebugPanel());
    Frame();
    // The first pass cleared the service's panel flag, so later frames leave it out.
    EXPECT_EQ(plain->panelCalls, 1);

    const auto names = [this](const char* filter) {
        std::vector<std::string> listed;
        for (GameSystem* s : DebugMenuListedServices(*engine, filter))
            listed.push_back(s->GetName());
        return listed;
    };
    // The services come in the order of registration. The debug service itself is not listed, and
    // Plain has dropped out after the first pass.
    EXPECT_EQ(names(""), (std::vector<std::string>{"Service : Timer", "Service : imgui", "Service : Render"}));
    EXPECT_EQ(names("timer"), (std::vector<std::string>{"Service : Timer"}));
    // Only the service name is turned to lower case, not the filter, so a capital letter in the
    // filter matches nothing.
    EXPECT_TRUE(names("Timer").empty());
    EXPECT_EQ(names(": i"), (std::vector<std::string>{"Service : imgui"}));
}

TEST_F(GSDebugTest, ChoosingAModeRequestsItAndTheActiveModeNothing)
{
    GameMode running;
    // The global points at an object on this test's stack, so it has to be cleared before the test
    // returns.
    gpGameMode = &running;
    DebugMenuChooseGameMode(*engine, engine->GetActiveGameMode());
    EXPECT_FALSE(running.IsExitRequested());
    EXPECT_EQ(engine->GetPreviousGameMode(), -1);
    // Modes without a class (HOME, CLUB) are refused: the running mode goes on.
    for (int32_t unbuilt : {int32_t(GM_HOME), int32_t(GM_CLUB)}) {
        DebugMenuChooseGameMode(*engine, unbuilt);
        EXPECT_FALSE(running.IsExitRequested());
        EXPECT_EQ(engine->GetActiveGameMode(), 0);
    }
    DebugMenuChooseGameMode(*engine, GM_GARAGE);
    EXPECT_TRUE(running.IsExitRequested());
    // The active mode changes with the request itself, without waiting for the running mode to
    // end.
    EXPECT_EQ(engine->GetActiveGameMode(), 10);
    EXPECT_STREQ(GetGameModeName(engine->GetActiveGameMode()), "GARAGE");
    // While the mode-change lock is set the request is refused; the exit bit stays set.
    GameMode second;
    gpGameMode = &second;
    engine->SetModeChangeLock(true);
    testsupport::StderrLog log;
    DebugMenuChooseGameMode(*engine, GM_FREE_RIDE);
    EXPECT_NE(log.Stop().find("Failed to submit GM change: GM change already in progress!"), std::string::npos);
    EXPECT_TRUE(second.IsExitRequested());
    EXPECT_EQ(engine->GetActiveGameMode(), 10);
    gpGameMode = nullptr;
}

TEST_F(GSDebugTest, F3ShowsTheRunningModesDebugWindow)
{
    struct DebugWindowMode : GameMode {
        void DrawDebugMenu(float delta) override { ++calls; }
        int calls = 0;
    } mode;
    gpGameMode = &mode;
    Press(kDebugScancodeF3);
    EXPECT_TRUE(debug->IsModeMenuShown());
    EXPECT_GE(mode.calls, 1);
    Press(kDebugScancodeF3);
    const int calls = mode.calls;
    Frame();
    // The count is taken after the closing press, so one more draw of the window would show as a
    // difference.
    EXPECT_EQ(mode.calls, calls);
    gpGameMode = nullptr;
}

TEST_F(GSDebugTest, TheMenuDrawsThePreviewFirstAlsoWhileImguiIsHidden)
{
    // The preview is a plain function without captures, so its counter has to be static. It is set
    // to 0 again for a repeated run in the same process.
    static int previews = 0;
    previews = 0;
    SetDebugMenuPreview([] {
        ++previews;
        DrawEnvMapPreviewWindow(nullptr);
    });
    Press(kDebugScancodeF1);
    // Both frames of the press draw it, the one with the key down and the one with the key up.
    EXPECT_EQ(previews, 2);
    // F3 twice hides ImGui while the menu stays marked shown: the preview still draws and
    // asks for the frame to be rendered.
    Press(kDebugScancodeF3);
    Press(kDebugScancodeF3);
    const int drawn = previews;
    const uint32_t rendered = imgui->GetRenderedFrames();
    Frame();
    EXPECT_FALSE(imgui->IsVisible());
    EXPECT_EQ(previews, drawn + 1);
    EXPECT_EQ(imgui->GetRenderedFrames(), rendered + 1);
    // Taken out again so that later tests do not call this test's function.
    SetDebugMenuPreview(nullptr);
}

namespace {

int gDebugTestPanelCalls = 0;
void DebugTestRenderPanel(float)
{
    ++gDebugTestPanelCalls;
}

} // namespace

TEST_F(GSDebugTest, TheDebugServiceInstallsTheRenderServicesPanelUntilRelease)
{
    // Nothing in the test sets this panel: creating and registering the debug service has put it
    // there.
    EXPECT_EQ(GSRender::GetDebugPanel(), &DrawRenderServicePanel);
    debug->Release();
    EXPECT_EQ(GSRender::GetDebugPanel(), nullptr);

    // The render service draws what is installed; with nothing it has no panel.
    ASSERT_NE(gpRender, nullptr);
    GSRender::SetDebugPanel(DebugTestRenderPanel);
    gDebugTestPanelCalls = 0;
    gpRender->DrawDebug(0.016f);
    EXPECT_EQ(gDebugTestPanelCalls, 1);
    EXPECT_TRUE(gpRender->HasDebugPanel());
    GSRender::SetDebugPanel(nullptr);
    gpRender->DrawDebug(0.016f);
    // With no panel installed the draw call clears the flag, as it does for a service that has
    // none of its own.
    EXPECT_FALSE(gpRender->HasDebugPanel());
    // A release of a service that installed nothing leaves another panel in place.
    GSRender::SetDebugPanel(DebugTestRenderPanel);
    debug->Release();
    // Release takes out only the debug service's own panel, and the first Release has already done
    // that.
    EXPECT_EQ(GSRender::GetDebugPanel(), &DebugTestRenderPanel);
    GSRender::SetDebugPanel(nullptr);
}

TEST_F(GSDebugTest, TheEnvMapPreviewDrawsOnlyWhileItsSwitchIsOn)
{
    EXPECT_EQ(GetDebugMenuPreview(), &DrawMngEnvMapPreview);
    ASSERT_EQ(gpMngEnvMap, nullptr);
    // The switch is global, so the test sets its starting state and turns it off again at the end.
    SetEnvMapPreviewShown(false);
    Press(kDebugScancodeF1);
    Frame();
    const ImGuiWindow* window = ImGui::FindWindowByName("EnvMap Preview");
    // ImGui keeps a window once it has been made, so finding it by name does not mean it is being
    // drawn; the active flag tells that.
    EXPECT_TRUE(window == nullptr || !window->Active);
    // On, without the manager: the window says the resources are not there yet.
    SetEnvMapPreviewShown(true);
    Frame();
    Frame();
    window = ImGui::FindWindowByName("EnvMap Preview");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->WasActive);
    EXPECT_TRUE(imgui->IsDrawRequested() || imgui->IsVisible());
    SetEnvMapPreviewShown(false);
    debug->Release();
    EXPECT_EQ(GetDebugMenuPreview(), nullptr);
}
