/*
 * Forwards the service life cycle to the global gKaSys, turning its non-zero error code into a
 * false Init; gpSystem holds the live instance, and the destructor clears it only if it points
 * there.
 */
#include "system/gs_system.h"

#include "core/logger.h"
#include "system/ka_sys.h"

GSSystem* gpSystem = nullptr;

GSSystem::GSSystem()
{
    ASSERT(gpSystem == nullptr);
    gpSystem = this;
}

GSSystem::~GSSystem()
{
    if (gpSystem == this)
        gpSystem = nullptr;
}

bool GSSystem::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    if (gKaSys.Init() != 0) {
        LOG_ERROR("System backend initialization failed! (check ruvane.log)\n");
        return false;
    }
    return true;
}

void GSSystem::Update(float time, float delta)
{
    gKaSys.PumpEvents();
}

void GSSystem::Release()
{
    gKaSys.Shutdown();
}
