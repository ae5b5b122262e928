/*
 * Defines the shared force-feedback state and its hooks, the lock-free peak update and the
 * three-knot curve.
 */
#include "physics/force_feedback_output.h"

#include <algorithm>

ForceFeedbackOutput gForceFeedbackOutput;
PhysicsPlayerVehicle gPhysicsPlayerVehicle;
ForceFeedbackHooks gForceFeedbackHooks;
ForceFeedbackScreenHooks gForceFeedbackScreenHooks;

float InterpolateThreeKnots(float x, const float knots[3], const float values[3])
{
    const int i = x < knots[1] ? 0 : 1;
    const float x0 = knots[i], x1 = knots[i + 1], y0 = values[i], y1 = values[i + 1];
    // Equal knots would divide by zero, so they give the first value. Knots 0, 10, 20 with values
    // 0, 1, 0 give 0.5 at x = 15.
    const float y = x1 != x0 ? y0 + (x - x0) * (y1 - y0) / (x1 - x0) : y0;
    return std::clamp(y, std::min(y0, y1), std::max(y0, y1));
}

void ForceFeedbackOutput::RaisePeak(std::atomic<float>& peak, float value)
{
    float current = peak.load();
    while (value > current && !peak.compare_exchange_weak(current, value)) {
    }
}

void ForceFeedbackOutput::Reset()
{
    mode = kNone;
    forceA = forceB = damper = peakA = peakB = 0.0f;
}
