#pragma once
// The free-roam controller: the route controller choosing roads by the bot's scores.
// Holds its place in the vehicle until its driving is built.

#include "ai/ai_veh_ctrl_route.h"

class AiVehCtrlFreeRoam : public AiVehCtrlRoute {
};
