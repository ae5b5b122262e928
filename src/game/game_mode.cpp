/*
 * Drives one game mode from init to release and keeps the frame-rate counter. Run publishes the
 * mode, starts its managers, repeats update, draw, post-update and render until the mode or the
 * engine instance is asked to exit, then tears everything down in order. QuitGame sets both exit
 * requests, so the loop ends when its condition is next tested.
 */
#include "game/game_mode.h"

#include "core/logger.h"
#include "game_system.h"
#include "gs_timer.h"
#include "krv_instance.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/particles/gs_particles.h"
#include "system/ka_sys.h"

GameMode* gpRunningGameMode = nullptr;

namespace {
// Frames counted since the last latch, not since the program started.
uint32_t gFrameCount = 0;
uint32_t gLatchedFps = 0;
float gLatchSecond = 0.0f;
} // namespace

void GameMode::SetFadeFlags(GameMode* mode, uint32_t flags)
{
    if (mode)
        mode->fadeFlags = flags;
}

void GameMode::RegisterManager(Manager* manager)
{
    if (!manager)
        return;
    // Registering overwrites the phase, so a manager that needs another one must set it
    // afterwards.
    manager->SetUpdatePhase(0);
    managers.push_back(manager);
}

// Run does not call this; managers of other phases are skipped, so one call is needed per phase in
// use.
void GameMode::UpdateManagers(float delta, float time, int32_t phase)
{
    for (Manager* manager : managers)
        if (manager->GetUpdatePhase() == phase)
            manager->Update(delta, time);
}

void GameMode::Run(GameMode* mode, EngineInstance* instance)
{
    if (!mode || !instance)
        return;
    // Set before Init so that a QuitGame made during Init reaches this mode; the loop below then
    // runs no frame.
    gpRunningGameMode = mode;
    instance->FlushResources(false);

    if (mode->Init(instance)) {
        // Two passes, so that each manager is initialised before the first one starts. Registering
        // a manager from inside these loops would invalidate the vector iteration.
        for (Manager* manager : mode->managers)
            manager->Init(instance);
        for (Manager* manager : mode->managers)
            manager->Start();

        while (!mode->exitRequested && !instance->IsExitRequested()) {
            const float delta = gpTimer ? gpTimer->GetGameDelta() : 0.0f;
            const float time = gpTimer ? gpTimer->GetGameTime() : 0.0f;
            instance->Update(delta, time);
            if (gSysQuitRequested) {
                // The window is gone: the program ends after this mode.
                instance->RequestExit();
                // Leaves before drawing and post-update, but the teardown below still runs. A quit
                // flag raised by the render check later in a frame is noticed here after the next
                // instance update.
                break;
            }
            instance->DrawServices(delta);
            mode->PostUpdate();
            for (Manager* manager : mode->managers)
                manager->PostUpdate();
            instance->DispatchResource();
            // Once the render service is installed, a module without a device means the
            // window is gone: the program ends.
            if (gpRender && gpRender->IsInstalled() && gKaRender.RenderFrame(true) == kaRender::kStateNoDevice)
                gSysQuitRequested = true;
            UpdateFpsCounter(gpTimer ? gpTimer->GetSystemTime() : 0.0f);
            instance->FlushResources(true);
        }

        // Effects of the mode do not outlive its frame loop.
        if (gpParticles)
            gpParticles->KillAllEmitters();
        for (Manager* manager : mode->managers)
            manager->Stop();
        for (Manager* manager : mode->managers)
            manager->Release();
    }
    // Reached even when Init fails, since registering hands over ownership. The mode's Release
    // comes after this and must not touch its managers.
    for (Manager* manager : mode->managers)
        delete manager;
    mode->managers.clear();
    mode->Release();
    instance->FlushResources(false);
    gpRunningGameMode = nullptr;
}

void QuitGame()
{
    if (gpRunningGameMode)
        gpRunningGameMode->Exit();
    if (gpEngineInstance)
        gpEngineInstance->RequestExit();
}

void UpdateFpsCounter(float systemTime)
{
    ++gFrameCount;
    // The latched value is a plain count, not scaled by elapsed time: 61 frames over 1.02 seconds
    // latch as 61.
    if (systemTime - gLatchSecond >= 1.0f) {
        gLatchedFps = gFrameCount;
        gFrameCount = 0;
        gLatchSecond = systemTime;
    }
}

uint32_t GetLatchedFps()
{
    return gLatchedFps;
}
