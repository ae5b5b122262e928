#pragma once
// The engine started in-process in the sample folder a child process was given (see
// support/sample_folder_child.h), as the checks of a whole start begin.

#include "game/gm_base.h"
#include "krv_instance.h"
#include "support/sample_game.h"
#include "system/ka_sys.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class GameMode;

namespace testsupport {

// What a start takes beyond the folder: SDL's disk audio driver writing the mix to
// `audioFile` in the folder, the log in the folder's "ruvane.log", and `prepare`, run in the
// entered folder before the engine starts (the fixture files and fake services a check
// needs; false leaves the engine unstarted).
struct SampleStartOptions {
    std::string audioFile;
    bool log = false;
    std::function<bool()> prepare;
    // The physics steps on the main thread, in the frames' own time ("PHYSICSTHREAD OFF"): a
    // physics thread runs in the time of the clock, and on a loaded machine it simulates
    // seconds between two frames, in which cars drive on blind through whole junctions.
    bool physicsInFrames = false;
};

// Enters the folder and starts the engine there; the window need not have the focus (the
// command line's -nofocuspause).
struct SampleEngineStart {
    explicit SampleEngineStart(const std::string& folder) : SampleEngineStart(folder, SampleStartOptions{}) {}
    SampleEngineStart(const std::string& folder, const SampleStartOptions& options);
    // The child's exit code for a start that failed: 10 when the folder could not be entered
    // (or its log opened, or `prepare` failed), `notStarted` when the engine did not start; 0
    // when it runs.
    int Failure(int notStarted) const { return !entered ? 10 : !started ? notStarted : 0; }

    bool entered = false;
    bool started = false;
    // The disk audio driver's file, when one was asked for.
    std::string audioPath;
    std::optional<EngineInstance> instance;
};

// Makes only the audio client `client` heard, at full master volume, whatever the window's
// focus: the start's first-run set-up leaves the master gain faded out, no mode runs in these
// checks to fade it in, and other tests' windows take the focus on a shared display.
void HearOnlyAudioClient(const char* client);

// Waits until the physics thread has simulated `seconds` since its clock read `from`.
// kNoThread when no physics thread steps (none runs, or it missed the deadline), kBlocked at
// once while its stepping is blocked (a load holds it) or paused.
enum class PhysicsPace { kCaughtUp, kBlocked, kNoThread };
PhysicsPace WaitForPhysicsTime(double from, double seconds);
// The physics clock now (0 without the physics service).
double PhysicsClock();

// A game mode run in-process as the mode loop runs it: its set-up with its managers, then one
// frame at a time at 60 frames a second with the resource worker's jobs served between. The
// physics runs on its own thread at its own rate, in the time of the clock: a frame waits
// until that thread has simulated the frames' game time (1/60 s a frame), as the frames of a
// game shown at 60 frames a second would, so that each frame is given its game time of
// physics (unpaced, 200 frames could pass in a second of physics).
struct SampleModeRun {
    SampleModeRun(GameMode& runMode, EngineInstance& runInstance) : mode(runMode), instance(runInstance) {}
    void Start()
    {
        mode.Init(&instance);
        for (Manager* manager : mode.GetManagers())
            manager->Init(&instance);
        mode.Start();
        for (Manager* manager : mode.GetManagers())
            manager->Start();
        instance.FlushResources(false);
        physicsStart = PhysicsClock();
    }
    void Frame()
    {
        time += 1.0f / 60.0f;
        ++frames;
        mode.StepFrame(1.0f / 60.0f, time);
        instance.DispatchResource();
        instance.FlushResources(true);
        if (!pacePhysics)
            return;
        const double gameTime = double(frames) / 60.0;
        switch (WaitForPhysicsTime(physicsStart, gameTime)) {
        case PhysicsPace::kCaughtUp:
            // A slow frame lets the physics run ahead, as at a low frame rate; that time is
            // not lent to the frames after it.
            if (PhysicsClock() - physicsStart > gameTime + 1.0 / 60.0)
                physicsStart = PhysicsClock() - gameTime;
            break;
        case PhysicsPace::kBlocked: // the time a blocked thread misses is not owed
            physicsStart = PhysicsClock() - gameTime;
            break;
        case PhysicsPace::kNoThread:
            pacePhysics = false;
            break;
        }
    }

    GameMode& mode;
    EngineInstance& instance;
    float time = 0.0f;
    uint32_t frames = 0;
    double physicsStart = 0.0;
    // Cleared for good when no physics thread steps.
    bool pacePhysics = true;
};

} // namespace testsupport
