/*
 * Polls three keys each update and turns their presses into a game-time pause and two menu
 * switches, then draws what is switched on. Init hooks the debug tools into the render service,
 * the debug menu and the kernel and physics answers, and Release takes them out again.
 */
#include "debug/gs_debug.h"

#include "core/logger.h"
#include "debug/debug_kernel_answers.h"
#include "debug/debug_physics_answers.h"
#include "debug/env_map_preview.h"
#include "debug/gs_imgui.h"
#include "debug/render_panel.h"
#include "gs_timer.h"
#include "krv_instance.h"
#include "render/gs_render.h"
#include "render/text_renderer.h"
#include "running_mode.h"

#include <SDL.h>
#include <imgui.h>

GSDebug* gpDebug = nullptr;

namespace {

constexpr uint32_t kDebugPausedColour = 0xFF0000FFu;

// Flips the switch on the press of a key, once however long it is held.
bool DebugKeyPressed(const uint8_t* keys, int scancode, bool& held)
{
    if (!keys[scancode]) {
        held = false;
        return false;
    }
    // Each key needs its own held flag: a key down for three updates gives true, false, false, and
    // letting go arms it again.
    const bool pressed = !held;
    held = true;
    return pressed;
}

} // namespace

GSDebug::GSDebug()
{
    ASSERT(gpDebug == nullptr);
    gpDebug = this;
}

GSDebug::~GSDebug()
{
    Release();
    if (gpDebug == this)
        gpDebug = nullptr;
}

bool GSDebug::Init(EngineInstance* engineInstance)
{
    // The render service's panel and the environment-map manager's preview live with the
    // debug tools.
    GSRender::SetDebugPanel(DrawRenderServicePanel);
    SetDebugMenuPreview(DrawMngEnvMapPreview);
    InstallDebugKernelAnswers();
    InstallDebugPhysicsAnswers();
    return true;
}

void GSDebug::Release()
{
    // Another panel may have been registered since Init, so only this service's own is removed;
    // the preview below follows the same rule.
    if (GSRender::GetDebugPanel() == DrawRenderServicePanel)
        GSRender::SetDebugPanel(nullptr);
    if (GetDebugMenuPreview() == DrawMngEnvMapPreview)
        SetDebugMenuPreview(nullptr);
    RemoveDebugKernelAnswers();
    RemoveDebugPhysicsAnswers();
}

void GSDebug::Update(float time, float delta)
{
    const uint8_t* keys = keyboard ? keyboard : SDL_GetKeyboardState(nullptr);
    if (!keys)
        return;
    if (DebugKeyPressed(keys, kDebugScancodeF2, f2Held)) {
        paused = !paused;
        // Unpausing sets the speed to 1, whatever it was before the pause.
        if (gpTimer)
            gpTimer->SetGameSpeed(paused ? 0.0f : 1.0f);
    }
    if (DebugKeyPressed(keys, kDebugScancodeF1, f1Held)) {
        debugMenuShown = !debugMenuShown;
        LOG_DEBUG("Debug menu %s\n", debugMenuShown ? "shown" : "hidden");
        if (gpImgui)
            gpImgui->SetVisible(debugMenuShown);
    }
    if (DebugKeyPressed(keys, kDebugScancodeF3, f3Held)) {
        modeMenuShown = !modeMenuShown;
        LOG_DEBUG("Game mode debug menu %s\n", modeMenuShown ? "shown" : "hidden");
        if (gpImgui)
            gpImgui->SetVisible(modeMenuShown);
    }
    // Drawn through the text renderer ahead of the context check, so the notice appears without
    // ImGui too.
    if (paused) {
        TextRenderer::SetColor(&kDebugPausedColour);
        TextRenderer::Print(256, 5, "[PAUSED]");
    }
    // The windows need the ImGui service's context.
    if (!ImGui::GetCurrentContext())
        return;
    if (modeMenuShown && gpRunningMode) {
        if (ImGui::Begin("Game Mode Debug Menu", nullptr, 0))
            gpRunningMode->DrawDebugMenu(delta);
        ImGui::End();
    }
    if (debugMenuShown && gpEngineInstance)
        gpEngineInstance->DrawDebugMenu(delta);
}
