/*
 * Defines the shared request and vehicle state; a failed exchange in RaisePeak reloads the current
 * peak, so a larger concurrent value survives.
 */
#include "physics/force_feedback_request.h"

ForceFeedbackRequest gForceFeedbackRequest;
PhysicsPlayerVehicle gPhysicsPlayerVehicle;

void ForceFeedbackRequest::RaisePeak(std::atomic<float>& peak, float value)
{
    float current = peak.load();
    while (value > current && !peak.compare_exchange_weak(current, value)) {
    }
}

void ForceFeedbackRequest::Reset()
{
    mode = kNone;
    forceA = forceB = damper = peakA = peakB = 0.0f;
}
