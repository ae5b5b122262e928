#pragma once
// The route controller: a ring of spans along the roads, traffic choosing at junctions.
// Holds its place in the vehicle until its driving is built: it binds, and its update reports
// itself once.

#include "ai/ai_veh_controller.h"
#include "core/logger.h"

class AiVehCtrlRoute : public AiVehController {
public:
    void Update(float, float) override { UNIMPLEMENTED_ONCE(); }
};
