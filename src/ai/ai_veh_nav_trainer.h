#pragma once
// The navigation of the AI trainer: braking, turning and acceleration tests.
// Holds its place in the vehicle until its driving is built: it binds, and its update reports
// itself once.

#include "ai/ai_fsm.h"
#include "ai/ai_veh_navigation.h"
#include "core/logger.h"

class AiVehNavTrainer : public AiVehNavigation, public AiFsm {
public:
    bool OnFsmEvent(uint32_t, uint32_t) override { return false; }
    void Update(float, float) override { UNIMPLEMENTED_ONCE(); }
};
