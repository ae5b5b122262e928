/*
 * Halts its owner after too long a stall or a hard enough impact, and adds each collision reported
 * to it to the shared totals.
 */
#include "ai/ai_veh_bhv_traffic.h"

#include "ai/ai_config.h"
#include "ai/ai_vehicle.h"
#include "game/vehicle/car_recovery.h"

void AiVehBhvTraffic::Update(float dt, float)
{
    if (owner && dt > 0.0f && owner->stuckTime > kStuckLimit)
        owner->Stop();
}

void AiVehBhvTraffic::OnCollision(CarState&, CarState&, const BlameEvent& contact)
{
    ++gAiTrafficHits.hits;
    gAiTrafficHits.energy += contact.impulse;
    if (owner && contact.impulse > gAiConfig.TrafficStopImpactLimit)
        owner->Stop();
}
