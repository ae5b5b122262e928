#pragma once
// The behaviour of traffic cars: they drive their plan and stop for good when they have been
// stuck too long or were hit hard by another car.

#include "ai/ai_veh_behaviour.h"

class AiVehBhvTraffic : public AiVehBehaviour {
public:
    // Seconds of being stuck after which the car gives up.
    static constexpr float kStuckLimit = 6.0f;

    void Update(float dt, float now) override;
    void OnCollision(CarState& car, CarState& other, const BlameEvent& contact) override;
};
