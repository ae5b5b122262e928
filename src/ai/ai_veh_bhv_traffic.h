#pragma once
// The behaviour of traffic cars: drive the plan, stop when stuck or hit hard.
// Holds its place in the vehicle until its driving is built: it binds, and its update reports
// itself once.

#include "ai/ai_veh_behaviour.h"
#include "core/logger.h"

class AiVehBhvTraffic : public AiVehBehaviour {
public:
    void Update(float, float) override { UNIMPLEMENTED_ONCE(); }
};
