#include "game/gm_base.h"
#include "game/mode_entity_hooks.h"
#include "player_data/save_game_manager.h"

#include "audio/implementation/ka_audio.h"
#include "core/logger.h"
#include "database/gs_database.h"
#include "filesystem/gs_file.h"
#include "flash/flash_player.h"
#include "flash/flash_popup.h"
#include "flash/mng_fade.h"
#include "flash/mng_flash_localize.h"
#include "flash/gs_flash.h"
#include "game_mode_table.h"
#include "game_system.h"
#include "gs_timer.h"
#include "krv_instance.h"
#include "online/mng_chat.h"
#include "platform/user_locale.h"
#include "render/draw_list.h"
#include "render/geometry_device.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/particles/gs_particles.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "render/vulkan/render_device.h"
#include "system/ka_sys.h"

#include <algorithm>
#include <cmath>

GameMode* gpGameMode = nullptr;

namespace {

bool gDevelopmentNoticeShown = false;
std::function<uint32_t(bool)> gRenderFrameHook;

constexpr float kFadeStepWithoutDelta = 1.0f / 30.0f;
// The database text of the save-waiting screen.
constexpr uint32_t kSaveWaitingText = 58435810;
// The database text of the loading screen.
constexpr uint32_t kLoadingTextKey = 57435810;

uint32_t RenderModeFrame(bool draw)
{
    if (gRenderFrameHook)
        return gRenderFrameHook(draw);
    // Before the render service is installed there is nothing to present.
    if (gpRender && gpRender->IsInstalled())
        return gKaRender.RenderFrame(draw);
    return kaRender::kStateRunning;
}

float FadeStepSeconds()
{
    const float delta = gpTimer ? gpTimer->GetGameDelta() : 0.0f;
    return delta != 0.0f ? delta : kFadeStepWithoutDelta;
}

// The gain of the audio graph's root "Output".
void SetMasterGain(float gain)
{
    gKaAudio.SetMasterVolume(gain);
}

float ModeGameDelta()
{
    return gpTimer ? gpTimer->GetGameDelta() : 0.0f;
}

float ModeGameTime()
{
    return gpTimer ? gpTimer->GetGameTime() : 0.0f;
}

// The built-in loading texts in the database's language order.
constexpr const char* kBuiltInLoadingTexts[10] = {
    "Loading... Please wait...",                  // English
    "Chargement en cours, veuillez patienter...", // French
    "Caricamento in corso... Attendere...",       // Italian
    "Es wird geladen ... Bitte warten ...",       // German
    "Cargando... Un momento, por favor...",       // Spanish
    "_no trad",                                   // Japanese
    "_no trad",                                   // Korean
    "_no trad",                                   // Chinese
    "_no trad",                                   // Russian
    "_no trad",                                   // Polish
};

} // namespace

const char* GetBuiltInLoadingText(int32_t primaryLanguage)
{
    switch (primaryLanguage) {
    case platform::kLanguageGerman:
        return kBuiltInLoadingTexts[3];
    case platform::kLanguageSpanish:
        return kBuiltInLoadingTexts[4];
    case platform::kLanguageFrench:
        return kBuiltInLoadingTexts[1];
    case platform::kLanguageItalian:
        return kBuiltInLoadingTexts[2];
    case platform::kLanguageJapanese:
        return kBuiltInLoadingTexts[5];
    case platform::kLanguageRussian:
        return kBuiltInLoadingTexts[8];
    case platform::kLanguagePolish:
        return kBuiltInLoadingTexts[9];
    default:
        return kBuiltInLoadingTexts[0];
    }
}

void SetGameModeRenderFrameHook(std::function<uint32_t(bool draw)> hook)
{
    gRenderFrameHook = std::move(hook);
}

GameMode::GameMode()
{
    if (gpEngineInstance)
        modeId = gpEngineInstance->GetActiveGameMode();
    gpGameMode = this;
    gpRunningMode = this;
    // The scenario's entities read this mode's facts.
    InstallModeEntityHooks();
    // The fade quad: one black strip of four coloured 2D vertices. Without a geometry device
    // (tools, tests without one) the fades run their timing and sound without a quad.
    if (GetGeometryDevice()) {
        fadeList = std::make_unique<DrawList>();
        if (!CreateFadeDrawList(*fadeList, 10, 100, false, "Trans_rlist2d"))
            fadeList.reset();
    }
}

GameMode::~GameMode()
{
    if (fadeList && fadeList->IsCreated())
        fadeList->Destroy();
    fadeList.reset();
    if (gpGameMode == this)
        gpGameMode = nullptr;
    if (gpRunningMode == this)
        gpRunningMode = nullptr;
}

void GameMode::SetFadeFlags(GameMode* mode, uint32_t flags)
{
    if (mode)
        mode->fadeFlags = flags;
}

void GameMode::LogRegistration(Manager* manager, bool first)
{
    const char* modeName = GetGameModeName(modeId);
    if (first)
        LOG_DEBUG("Registered manager '%s' first (for game mode '%s')\n", manager->GetName(), modeName ? modeName : "");
    else
        LOG_DEBUG("Registered manager '%s' (for game mode '%s')\n", manager->GetName(), modeName ? modeName : "");
}

void GameMode::RegisterManager(Manager* manager)
{
    if (!manager)
        return;
    manager->SetUpdatePhase(0);
    managers.push_back(manager);
    LogRegistration(manager, false);
}

void GameMode::RegisterManagerFirst(Manager* manager)
{
    if (!manager)
        return;
    manager->SetUpdatePhase(0);
    managers.insert(managers.begin(), manager);
    LogRegistration(manager, true);
}

void GameMode::UpdateManagers(float delta, float time, int32_t phase)
{
    // A manager registered during the step is updated from the next step on.
    const size_t count = managers.size();
    for (size_t i = 0; i < count && i < managers.size(); ++i)
        if (managers[i]->GetUpdatePhase() == phase)
            managers[i]->Update(delta, time);
}

void GameMode::StepFrame(float delta, float time)
{
    EngineInstance* instance = runningInstance ? runningInstance : gpEngineInstance;
    if (instance)
        instance->Update(delta, time);
}

namespace {

// The failure rules: the mode ends after this frame and the program after the mode.
void EndModeAndProgram(GameMode& mode, EngineInstance* instance)
{
    mode.Exit();
    gSysQuitRequested = true;
    if (instance)
        instance->RequestExit();
}

// Waits for the window to be active. A closed window or a stopped render module ends the
// wait too (a window that never regains the focus would otherwise hold the program), and a
// program that is ending does not wait at all: the set-up clears the quit request that ended
// it, and its window may never be given the focus again.
void WaitForActiveWindow(GameMode& mode, EngineInstance* instance)
{
    for (;;) {
        if (instance && instance->IsExitRequested())
            return;
        if (gKaSys.GetWindow())
            gKaSys.PumpEvents();
        if (RenderModeFrame(false) == kaRender::kStateNoDevice || gSysQuitRequested) {
            EndModeAndProgram(mode, instance);
            return;
        }
        if (gKaSys.IsRunning() || gSysNoFocusPause)
            break;
    }
    if (RenderModeFrame(false) == kaRender::kStateNoDevice)
        EndModeAndProgram(mode, instance);
}

} // namespace

void GameMode::Run(GameMode* mode, EngineInstance* instance)
{
    if (!mode || !instance)
        return;
    mode->runningInstance = instance;

    if (gpTimer)
        gpTimer->ResetGameClock();
    mode->flags &= uint8_t(~(kFlagExit | kFlagPaused));
    WaitForActiveWindow(*mode, instance);

    mode->Init(instance);
    for (Manager* manager : mode->managers)
        manager->Init(instance);
    mode->Start();
    for (Manager* manager : mode->managers)
        manager->Start();
    instance->FlushResources(false);

    if (mode->fadeFlags & kFadeWaitFrames) {
        // Nothing is drawn in these steps, which a slow machine takes seconds over: the movies
        // go one frame a step at most, so that what they show first (and what they send when
        // it has played, such as a demo's end) comes after the fade-in on any machine.
        if (gpFlash)
            gpFlash->HoldCatchUp(true);
        for (uint32_t i = 0; i < mode->waitFrames; ++i)
            mode->StepFrame(ModeGameDelta(), ModeGameTime());
        if (gpFlash)
            gpFlash->HoldCatchUp(false);
        mode->fadeFlags &= ~kFadeWaitFrames;
    }

    // A window closed during the set-up (a slow one takes seconds) ends the mode and the
    // program rather than being forgotten when the request is cleared.
    if (gSysQuitRequested)
        EndModeAndProgram(*mode, instance);
    gSysQuitRequested = false;
    if (RenderModeFrame(false) == kaRender::kStateNoDevice)
        EndModeAndProgram(*mode, instance);
    else if (!mode->IsExitRequested())
        mode->FadeIn();

    if (gpMngChat && !gDevelopmentNoticeShown) {
        gpMngChat->AddLine("Work In Progress Build", GetVersionString(), 0);
        gpMngChat->AddLine("(F1) Debug Menu / (F2) Freeze Time / (F3) GM Debug Menu", "Devbuild shortcuts", 2);
        gDevelopmentNoticeShown = true;
    }

    while (!(mode->IsExitRequested() && !mode->IsPaused())) {
        const float delta = ModeGameDelta();
        const float time = ModeGameTime();
        mode->StepFrame(delta, time);
        const bool draws = mode->IsDrawing();
        if (draws) {
            instance->DrawServices(delta);
            mode->Draw(delta, time);
            for (Manager* manager : mode->managers)
                manager->Draw();
            instance->DispatchResource();
        }
        if (RenderModeFrame(draws) == kaRender::kStateNoDevice)
            gSysQuitRequested = true;
        instance->FlushResources(true);
        SaveGameManager::Write();
        if (gSysQuitRequested) {
            // A mode paused under the pause menu ends too: the loop waits for no resume that
            // a closed window can no longer give, and the fade-out holds for no open popup
            // (the menu's questions) that it can no longer answer.
            instance->RequestExit();
            mode->SetPaused(false);
            mode->SetFadesAdvance(true);
            mode->Exit();
        }
    }

    if (gpFlash)
        gpFlash->GetCursor().shown = 1;
    mode->FadeOutToLoading();

    RenderDevice* device = gKaRender.GetDevice();
    if ((device && device->IsDeviceLost()) || RenderModeFrame(false) == kaRender::kStateNoDevice)
        EndModeAndProgram(*mode, instance);
    WaitForActiveWindow(*mode, instance);

    if (gpFile)
        gpFile->WaitAllRequests();
    if (gpParticles)
        gpParticles->KillAllEmitters();
    instance->FlushResources(false);

    for (Manager* manager : mode->managers)
        manager->Stop();
    mode->Stop();
    for (Manager* manager : mode->managers)
        manager->Release();
    mode->Release();
    mode->runningInstance = nullptr;
}

bool GameMode::RunFadeFrame(float delta, float time)
{
    StepFrame(delta, time);
    if (runningInstance)
        runningInstance->DrawServices(delta);
    Draw(delta, time);
    for (Manager* manager : managers)
        manager->Draw();
    if (runningInstance)
        runningInstance->DispatchResource();
    if (RenderModeFrame(true) == kaRender::kStateNoDevice) {
        EndModeAndProgram(*this, runningInstance);
        return false;
    }
    return true;
}

void GameMode::BuildFadeQuad(uint32_t scene, float depth, uint8_t alpha)
{
    lastFadeAlpha = alpha;
    if (!fadeList || !fadeList->IsCreated())
        return;
    // The 2D screen spans 1 by 1.
    constexpr float w = 1.0f, h = 1.0f;
    fadeList->Reset();
    fadeList->ResetMatrix();
    if (fadeList->Begin(4, 4)) {
        fadeList->SetColor(0, uint32_t(alpha) << 24);
        fadeList->Vertex(0.0f, 0.0f, depth);
        fadeList->Vertex(w, 0.0f, depth);
        fadeList->Vertex(0.0f, h, depth);
        fadeList->Vertex(w, h, depth);
        fadeList->End();
    }
    if (RenderScene* target = GetManagerScene(scene))
        target->AddDrawList(fadeList.get());
}

void GameMode::FadeIn()
{
    if (FlashPlayer* general = gpFlash ? gpFlash->GetLoadedMovie("GENERAL") : nullptr) {
        std::lock_guard<std::recursive_mutex> lock(gpFlash->GetMutex());
        if (general->HasSprite("/"))
            general->GotoLabel("default", "/", false);
        gLoadingScreenShown = false;
    }

    uint32_t scene;
    float depth;
    if (fadeFlags & kFadeInAfter2D) {
        scene = kSceneAfter2D;
        depth = -1.0f;
    } else if (fadeFlags & kFadeInBefore2D) {
        scene = kSceneBefore2D;
        depth = 0.0f;
    } else {
        SetMasterGain(1.0f);
        return;
    }

    float remaining = fadeDuration;
    for (;;) {
        remaining -= FadeStepSeconds() * 1000.0f;
        const bool over = remaining < 0.0f;
        float gain;
        uint8_t alpha;
        if (!over) {
            gain = 1.0f - remaining / fadeDuration;
            alpha = uint8_t(std::clamp(std::trunc(remaining / fadeDuration * 255.0f), 0.0f, 255.0f));
        } else {
            fadeFlags &= ~(kFadeInBefore2D | kFadeInAfter2D);
            gain = 1.0f;
            alpha = 0;
        }
        SetMasterGain(gain);
        BuildFadeQuad(scene, depth, alpha);
        if (over || !RunFadeFrame(ModeGameDelta(), ModeGameTime()))
            return;
    }
}

bool GameMode::FadeOutToLoading()
{
    // A save being written keeps the waiting screen up over the fade.
    const bool saveBeingWritten = SaveGameManager::IsBusy();
    if (!(flags & kFlagSaveWaiting) && saveBeingWritten && gpFlashPopup)
        SetFlag(kFlagSaveWaiting, gpFlashPopup->ShowWaiting(kSaveWaitingText, 3.0f, 0, nullptr, nullptr, false));
    uint32_t scene;
    float depth;
    if (fadeFlags & kFadeOutAfter2D) {
        scene = kSceneAfter2D;
        depth = -1.0f;
    } else if (fadeFlags & kFadeOutBefore2D) {
        scene = kSceneBefore2D;
        depth = 0.0f;
    } else {
        SetMasterGain(0.0f);
        return false;
    }

    float remaining = fadeDuration;
    for (;;) {
        const double opaque = 255.0 - double(remaining) / double(fadeDuration) * 255.0;
        uint8_t alpha = uint8_t(std::clamp(std::trunc(opaque), 0.0, 255.0));
        const float step = FadeStepSeconds() * 1000.0f;
        if (flags & kFlagFadesAdvance)
            remaining -= step;
        else
            alpha = 0; // a modal popup holds the fade, fully transparent
        const bool over = remaining < 0.0f && alpha == 255;
        float gain;
        if (over) {
            fadeFlags &= ~(kFadeOutBefore2D | kFadeOutAfter2D);
            remaining = fadeDuration;
            gain = 0.0f;
        } else {
            // Past the end but before the last opaque frame the sound stays silent.
            gain = std::max(0.0f, remaining / fadeDuration);
        }
        SetMasterGain(gain);

        if ((fadeFlags & kFadeLoadingScreen) && (flags & kFlagFadesAdvance) && remaining - step <= 0.0f) {
            if (FlashPlayer* general = gpFlash ? gpFlash->GetLoadedMovie("GENERAL") : nullptr) {
                std::lock_guard<std::recursive_mutex> lock(gpFlash->GetMutex());
                // The save-waiting screen blanks the text while it is up.
                const bool blank = ((flags & kFlagSaveWaiting) || saveBeingWritten) && gpFlashPopup &&
                                   gpFlashPopup->IsWaitingShown();
                const char* label;
                if (gpDatabase && gpDatabase->IsLoaded()) {
                    if (gpMngFlashLocalize) {
                        if (blank)
                            gpMngFlashLocalize->SetVariableText(general, " ", "/:msg_loading", nullptr);
                        else
                            gpMngFlashLocalize->SetVariableFromDB(general, "/:msg_loading", kLoadingTextKey, nullptr);
                    }
                    label = "loading";
                } else {
                    const char* text = GetBuiltInLoadingText(platform::GetUserPrimaryLanguage());
                    general->SetVariableStringRef("/:msg_loading", blank ? " " : text);
                    label = "loading_start";
                }
                general->GotoLabel(label, "/", false);
                gLoadingScreenShown = true;
            }
        }

        BuildFadeQuad(scene, depth, alpha);
        if (over || !RunFadeFrame(ModeGameDelta(), ModeGameTime()))
            return true;
    }
}

