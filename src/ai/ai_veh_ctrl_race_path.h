#pragma once
// The controller of a race: the legs between the race's checkpoints.
// Holds its place in the vehicle until its driving is built: it binds, and its update reports
// itself once.

#include "ai/ai_fsm.h"
#include "ai/ai_veh_controller.h"
#include "core/logger.h"

class AiVehCtrlRacePath : public AiVehController, public AiFsm {
public:
    bool OnFsmEvent(uint32_t, uint32_t) override { return false; }
    void Update(float, float) override { UNIMPLEMENTED_ONCE(); }
};
