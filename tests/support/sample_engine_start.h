#pragma once
// The engine started in-process in the sample folder a child process was given (see
// support/sample_folder_child.h), as the checks of a whole start begin.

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

// A mode set up as the mode loop sets it up (its Init and Start, its managers' after it) and
// then run frame by frame at 60 Hz of game time, each frame's resources dispatched.
struct InProcessMode {
    InProcessMode(EngineInstance& instance, GameMode& mode);
    void Frame();

    EngineInstance& instance;
    GameMode& mode;
    float time = 0.0f;
};

} // namespace testsupport
