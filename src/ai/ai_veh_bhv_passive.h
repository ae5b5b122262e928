#pragma once
// The behaviour that leaves the car to its controller and navigation: it only passes the
// race's events on.

#include "ai/ai_veh_behaviour.h"

class AiVehBhvPassive : public AiVehBehaviour {
public:
    void OnGameEvent(const AiGameEvent& event) override;
};
