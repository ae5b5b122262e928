#pragma once
// The behaviour of bots: roaming, chasing the player, taunting.
// Holds its place in the vehicle until its driving is built: it binds, and its update reports
// itself once.

#include "ai/ai_fsm.h"
#include "ai/ai_veh_behaviour.h"
#include "core/logger.h"

class AiVehBhvBot : public AiVehBehaviour, public AiFsm {
public:
    bool OnFsmEvent(uint32_t, uint32_t) override { return false; }
    void Update(float, float) override { UNIMPLEMENTED_ONCE(); }

    static constexpr uint32_t kStateFreeRoam = 2;
    // The distance to the player's car (m); 0 while unknown.
    float playerDistance = 0.0f;
};
