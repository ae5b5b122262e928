#pragma once
// The behaviour of police cars and road blocks: patrol, search, chase and capture.
// Holds its place in the vehicle until its driving is built: it binds, and its update reports
// itself once.

#include "ai/ai_fsm.h"
#include "ai/ai_veh_behaviour.h"
#include "core/logger.h"

class CarState;

class AiVehBhvPolice : public AiVehBehaviour, public AiFsm {
public:
    bool OnFsmEvent(uint32_t, uint32_t) override { return false; }
    void Update(float, float) override { UNIMPLEMENTED_ONCE(); }
    // The car this police car chases (null: none); the police manager counts the chasers.
    CarState* chaseTarget = nullptr;
};
