#pragma once
// The behaviour of race opponents and the autopilot: the race start, the rubber band.
// Holds its place in the vehicle until its driving is built: it binds, and its update reports
// itself once.

#include "ai/ai_veh_behaviour.h"
#include "core/logger.h"

class AiVehBhvOpponent : public AiVehBehaviour {
public:
    void Update(float, float) override { UNIMPLEMENTED_ONCE(); }
};
