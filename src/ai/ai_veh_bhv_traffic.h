#pragma once
// The behaviour of traffic cars: they drive their plan and stop for good when they have been
// stuck too long or were hit hard by another car.

#include "ai/ai_veh_behaviour.h"

#include <cstdint>

// The traffic's collisions since the AI service started, for its debug overlay: their count,
// the impact values summed, and the game time the count began.
struct AiTrafficHitStats {
    int32_t hits = 0;
    double energy = 0.0;
    float since = 0.0f;
};
inline AiTrafficHitStats gAiTrafficHits;

class AiVehBhvTraffic : public AiVehBehaviour {
public:
    // Seconds of being stuck after which the car gives up.
    static constexpr float kStuckLimit = 6.0f;

    void Update(float dt, float now) override;
    void OnCollision(CarState& car, CarState& other, const BlameEvent& contact) override;
};
