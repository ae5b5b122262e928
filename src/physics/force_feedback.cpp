// The steering force feedback: the player's car state at the end of every step becomes a
// centring force and a low-speed rumble for a wheel, or two rumble strengths for a pad.
#include "replay_state.h"
#include "running_mode.h"
#include "physics/force_feedback_output.h"
#include "physics/force_feedback_settings.h"
#include "physics/gs_physics.h"
#include "physics/physics_graph_hooks.h"
#include "physics/physics_tuning.h"

#include <algorithm>
#include <cmath>

ForceFeedbackSettings gForceFeedback;

namespace {

// Without a running mode the answer is yes, so feedback is held back only by a mode that is known
// and not listed.
bool ForceFeedbackModeAllowed()
{
    if (!gpRunningMode)
        return true;
    const int32_t id = gpRunningMode->GetModeId();
    return id == 1 || id == 5 || id == 9; // free ride, mission, try-out drive
}

float ForceFeedbackCurve(float x, const CurvePoint* points)
{
    const float knots[3] = {points[0].x, points[1].x, points[2].x};
    const float values[3] = {points[0].y, points[1].y, points[2].y};
    return InterpolateThreeKnots(x, knots, values);
}

} // namespace

// Works out the strength a, the centring force c, the side-slide rumble R and the impact rumble E,
// then hands the device the ones it can play. The forces are zeroed first, so an early return
// leaves them at zero while mode and the peaks keep their last values.
void GSPhysics::UpdateForceFeedback(float dt)
{
    ForceFeedbackOutput& out = gForceFeedbackOutput;
    forceFeedbackClock += dt;
    out.forceA = 0.0f;
    out.damper = 0.0f;
    out.forceB = 0.0f;

    PhysicsVehicle* vehicle = gPhysicsScenarioHooks.playerVehicle ? gPhysicsScenarioHooks.playerVehicle() : nullptr;
    // Published before the early return, so the flags stay current for a vehicle that gets no
    // feedback, such as a keyframed one.
    gPhysicsPlayerVehicle.exists = vehicle && vehicle->HasChassis();
    gPhysicsPlayerVehicle.isBike = vehicle ? vehicle->isBike : 0;
    if (!vehicle || !vehicle->HasChassis() || vehicle->keyframed || vehicle->excludedFromForceFeedback)
        return;

    float a = 0.0f;
    if (!ActiveReplay().IsPlaying() && !(GetFlags() & kFlagPaused) &&
        forceFeedbackEnabled && ForceFeedbackModeAllowed())
        a = vehicle->forceFeedbackStrength;

    const int32_t n = std::clamp(vehicle->wheelCount, 0, PhysicsVehicle::kMaxWheels);
    // Four wheels give k = 1, so the slip and force below average wheels 0 and 1.
    const int32_t k = n / 4; // a bike reads wheel 0 twice
    const float h = n > 0 ? (vehicle->wheelLateralSlip[k] + vehicle->wheelLateralSlip[0]) * 0.5f : 0.0f;
    const Vec4& velocity = vehicle->GetLinearVelocity();
    const float v = std::sqrt(velocity.x * velocity.x + velocity.y * velocity.y + velocity.z * velocity.z);
    const float g = vehicle->GetLongitudinalG();

    // Slip up to 1 keeps the full force, 1.5 gives 0.75, and 2 or more gives the floor of 0.5.
    const float m = std::clamp(1.0f - (std::fabs(h) - 1.0f) * 0.5f, 0.5f, 1.0f);
    const float L = InterpolateThreeKnots(g, gForceFeedback.loadFromAccel, gForceFeedback.loadFactor);
    // Passing the address of point 1 makes the curve use points 1 to 3 of the four.
    const float S = ForceFeedbackCurve(v, &gForceFeedback.speedFactorCurve[1]);
    // K is a divisor, so more strength means more force: a = 0.5 gives 6500 and a = 1 gives 3000.
    const float K = std::clamp(10000.0f - a * 7000.0f, 3000.0f, 10000.0f);
    const float d = gPhysicsDebug.hardcoreMode ? 0.75f : 1.0f;
    float c = 0.0f;
    // No wheels or no mass gives no centring force instead of a division by zero.
    if (forceFeedbackEnabled && a != 0.0f && n > 0 && vehicle->mass > 0.0f)
        c = ((vehicle->wheelLateralForce[k] + vehicle->wheelLateralForce[0]) * -0.5f * m) * L * S /
            (d * K * vehicle->mass * 0.0008f);
    if (gPlayerForceFeedbackSettings.invert)
        c = -c;

    // Plotted before the fade and popup tests, so the graph still shows the force that those
    // silence. The mask bits 0, 2 and 3 match the three values filled in.
    if (const auto& graph = GetPhysicsGraphHooks(); (debugFlags & 1024u) && graph.plot) {
        const float hMax = gForceFeedback.slipAngleCurve[2].x;
        PhysicsGraphFrame frame;
        frame.x = forceFeedbackClock;
        frame.values[0] = std::clamp(h, -std::fabs(hMax), std::fabs(hMax)) * 10.0f;
        frame.values[2] = m * 10.0f;
        frame.values[3] = c * 10.0f;
        frame.mask = 1u | 4u | 8u;
        graph.plot(frame);
    }

    // The rumble is 0.5 up to 1 m/s, 0.25 at 7.5 m/s and gone from 14 m/s on.
    const float D = std::clamp(0.5f - (v - 1.0f) * 0.5f / 13.0f, 0.0f, 0.5f);
    // A fade or a popup silences the wheel: the centring force, taken before, goes with the
    // strength, or the wheel path would keep pulling through them.
    if (gForceFeedbackScreenHooks.fadeActive && gForceFeedbackScreenHooks.fadeActive())
        a = 0.0f, c = 0.0f;
    float B = 0.0f;
    if (gForceFeedbackScreenHooks.popupShown && gForceFeedbackScreenHooks.popupShown()) {
        a = 0.0f, c = 0.0f;
    } else if (a > 0.0f) {
        bool grounded = false;
        for (int32_t i = 0; i < n; ++i)
            grounded = grounded || vehicle->GetWheelInfo(i).contact;
        // Side slide counts only while at least one wheel touches something, so a car in the air
        // does not rumble from it.
        B = grounded ? std::fabs(vehicle->sideSlide) : 0.0f;
    }
    // A slide of 2.5 or less gives 0, 11.25 gives 0.5, and 20 or more gives 1.
    const float R = std::clamp((B - 2.5f) / 17.5f, 0.0f, 1.0f);

    float E = 0.0f;
    if (a > 0.0f) {
        float impulse = 0.0f;
        const int32_t events = vehicle->GetCollisionEventCount();
        for (int32_t i = 0; i < events; ++i)
            impulse = std::max(impulse, vehicle->GetCollisionEvent(i).energy);
        // The strongest collision of the step counts, not the sum: 50000 gives 0, 75000 gives 0.5
        // and 100000 gives 1.
        const float I = std::clamp((impulse - 50000.0f) / 50000.0f, 0.0f, 1.0f);
        E = std::max(vehicle->rumbleLevel, I);
        // With no new rumble the last impact fades by about 5.6 percent per call, for example from
        // 0.9 to 0.85, instead of stopping at once.
        if (E == 0.0f)
            E = forceFeedbackImpact + (0.0f - forceFeedbackImpact) * 0.05f * 1.1111112f;
        forceFeedbackImpact = E;
    } else {
        // Forgetting the impact keeps an old one from resuming its fade when the strength returns.
        forceFeedbackImpact = 0.0f;
    }

    const ForceFeedbackDeviceCaps caps =
        gForceFeedbackHooks.device ? gForceFeedbackHooks.device(vehicle->isBike != 0) : ForceFeedbackDeviceCaps{};
    if (!caps.ready)
        return;
    if (gPlayerForceFeedbackSettings.wheelPath) {
        out.damper = a * D;
        out.forceA = c;
        out.mode = ForceFeedbackOutput::kSteeringWithDamper;
        return;
    }
    if (!caps.forceFeedback)
        return;
    out.mode = ForceFeedbackOutput::kTwoMotor;
    if (caps.rumbleB)
        out.forceB = a * R;
    if (caps.rumbleA)
        out.forceA = E * a;
    // The outputs are overwritten each step, so the peaks preserve a short jolt until the reader
    // takes it. The wheel path returns earlier and does not raise them.
    ForceFeedbackOutput::RaisePeak(out.peakA, out.forceA);
    ForceFeedbackOutput::RaisePeak(out.peakB, out.forceB);
}
