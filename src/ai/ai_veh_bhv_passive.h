#pragma once
// The behaviour that leaves the car to its controller and navigation.
// Holds its place in the vehicle until its driving is built: it binds, and its update reports
// itself once.

#include "ai/ai_veh_behaviour.h"
#include "core/logger.h"

class AiVehBhvPassive : public AiVehBehaviour {
public:
    void Update(float, float) override { UNIMPLEMENTED_ONCE(); }
};
