#pragma once
// The navigation of race opponents and police cars, as far as its racing line uses it. Holds
// its place in the vehicle until its driving is built: it binds, and its update reports itself
// once.

#include "ai/ai_fsm.h"
#include "ai/ai_veh_navigation.h"
#include "core/logger.h"

#include <cstdint>

class AiVehNavOpponent : public AiVehNavigation, public AiFsm {
public:
    bool OnFsmEvent(uint32_t, uint32_t) override { return false; }
    void Update(float, float) override { UNIMPLEMENTED_ONCE(); }

    // The optimiser fixes only the first node of the line (else every node up to the one
    // three past the vehicle's progress).
    uint8_t fixFirstNodeOnly = 0;
    // Whether the vehicle keeps to its lane (the autopilot takes NavOppRespectLane).
    bool respectLane = true;
};
