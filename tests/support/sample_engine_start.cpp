#include "support/sample_engine_start.h"

#include "game/gm_base.h"
#include "game_system.h"

namespace testsupport {

InProcessMode::InProcessMode(EngineInstance& engine, GameMode& started) : instance(engine), mode(started)
{
    mode.Init(&instance);
    for (Manager* manager : mode.GetManagers())
        manager->Init(&instance);
    mode.Start();
    for (Manager* manager : mode.GetManagers())
        manager->Start();
    instance.FlushResources(false);
}

void InProcessMode::Frame()
{
    time += 1.0f / 60.0f;
    mode.StepFrame(1.0f / 60.0f, time);
    instance.DispatchResource();
    instance.FlushResources(true);
}

} // namespace testsupport
