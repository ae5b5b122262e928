#pragma once
// The engine started in-process in the sample folder a child process was given (see
// support/sample_folder_child.h), as the checks of a whole start begin.

#include "game/gm_base.h"
#include "krv_instance.h"
#include "support/sample_game.h"
#include "system/ka_sys.h"

#include <optional>
#include <string>

class GameMode;

namespace testsupport {

// Enters the folder and starts the engine there; the window need not have the focus (the
// command line's -nofocuspause).
struct SampleEngineStart {
    explicit SampleEngineStart(const std::string& folder) : entered(EnterSampleGameFolder(folder))
    {
        if (!entered)
            return;
        gSysNoFocusPause = true;
        static const char* argv[] = {""};
        instance.emplace(argv, 1);
        started = instance->Init();
    }
    // The child's exit code for a start that failed: 10 when the folder could not be entered,
    // `notStarted` when the engine did not start; 0 when it runs.
    int Failure(int notStarted) const { return !entered ? 10 : !started ? notStarted : 0; }

    bool entered = false;
    bool started = false;
    std::optional<EngineInstance> instance;
};

// A game mode run in-process as the mode loop runs it: its set-up with its managers, then one
// frame at a time at 60 frames a second with the resource worker's jobs served between.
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
    }
    void Frame()
    {
        time += 1.0f / 60.0f;
        mode.StepFrame(1.0f / 60.0f, time);
        instance.DispatchResource();
        instance.FlushResources(true);
    }

    GameMode& mode;
    EngineInstance& instance;
    float time = 0.0f;
};

} // namespace testsupport
