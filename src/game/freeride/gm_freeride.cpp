// Free ride: the world mode and the managers its options add.
#include "game/freeride/gm_freeride.h"

GMFreeride::GMFreeride() = default;

GMFreeride::~GMFreeride() = default;

bool GMFreeride::Init(EngineInstance* instance)
{
    GameModeWorld::Init(instance);
    // The collector is always built and only runs when the option asked for it.
    if (gPsoCollectorEnabled)
        RegisterManager(&psoCollector);
    return true;
}
