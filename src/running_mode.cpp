// The running mode the engine and the lower services follow.
#include "running_mode.h"

#include "krv_instance.h"

RunningMode* gpRunningMode = nullptr;
bool gLoadingScreenShown = false;

void QuitGame()
{
    if (gpRunningMode) {
        gpRunningMode->SetPaused(false);
        gpRunningMode->Exit();
    }
    if (gpEngineInstance)
        gpEngineInstance->RequestExit();
}
