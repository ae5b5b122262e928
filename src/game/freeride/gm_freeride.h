#pragma once
// Free ride (game mode 1): the world mode the player drives around the island in. Until the
// free-ride mode itself is built it holds the world, and the managers that its options bring:
// the pipeline-state collector with "psocollect".

#include "game/gm_world.h"
#include "game/pso_collector/mng_pso_collector.h"

class GMFreeride : public GameModeWorld {
public:
    GMFreeride();
    ~GMFreeride() override;

    bool Init(EngineInstance* instance) override;

    MngPSOCollector& GetPsoCollector() { return psoCollector; }

private:
    MngPSOCollector psoCollector;
};
