/*
 * Shifts gears through a small stage machine that runs within the drivetrain's sub-steps. StepHook
 * has the form of the drivetrain's shiftLogic and passes the call to Step, which measures the
 * wheels, lets DecideShift choose a change, then opens the clutch, steers the engine speed and
 * finally moves the gear. It acts by writing the drivetrain's gear, clutch target and engine
 * throttle, which the rest of the same sub-step picks up. shownGear is kept apart, so neutral can
 * show during a change. UpdateShiftAnticipation separately derives a value from 0 to 10 from
 * engine speed and stage.
 */
#include "physics/vehicle/vehicle_gearbox.h"

#include "physics/vehicle/vehicle_drivetrain.h"
#include "physics/vehicle/vehicle_wheel.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kGearHalfPi = 1.5707964f;

} // namespace

// Blends from peak-power speed to the rev limit: 600 and 700 rad/s with a share of 0.5 give 650.
float VehicleGearbox::UpshiftSpeed(const VehicleDrivetrain& t) const
{
    return (1.0f - redlineShare) * t.engine.speedAtPeakPower + redlineShare * t.engine.revLimitSpeed;
}

// The cast is unchecked, so context must point to a GearboxHookContext; a null one, or one without
// a gearbox, does nothing.
void VehicleGearbox::StepHook(void* context, float brake, float handbrake, float h)
{
    auto* c = static_cast<GearboxHookContext*>(context);
    if (c && c->gearbox)
        c->gearbox->Step(c->vehicle, brake, handbrake, h);
}

// Changes gear at once, without clutch or stages. An index outside the table is ignored.
void VehicleGearbox::SetGear(VehicleDrivetrain& train, int32_t index)
{
    if (index < 0 || index >= train.gearCount)
        return;
    train.gear = index;
    shownGear = index;
}

// Leads the engine along a quarter sine from its speed at the start of the shift to targetSpeed,
// quick at first and gentle at the end. Halfway from 600 to 400 the wanted speed is 600 - 0.707 *
// 200, about 459.
void VehicleGearbox::MatchEngineSpeed(VehicleDrivetrain& train, float targetSpeed, float duration, float h)
{
    const float progress = std::clamp((duration - shiftTimer) / std::max(1e-6f, duration) * kGearHalfPi, 0.0f, kGearHalfPi);
    const float wanted = std::clamp(startEngineSpeed + std::sin(progress) * (targetSpeed - startEngineSpeed),
                                    std::min(startEngineSpeed, targetSpeed), std::max(startEngineSpeed, targetSpeed));
    // The throttle moves at 50 per second towards the wanted speed, so its full travel takes 0.02
    // s.
    matchThrottle += train.engine.speed >= wanted ? -50.0f * h : 50.0f * h;
    matchThrottle = std::clamp(matchThrottle, 0.0f, 1.0f);
    train.engine.throttle = matchThrottle;
}

// Only records a change in shiftDelta and shiftStage; Step carries it out over later sub-steps. An
// upshift is tested first and excludes a downshift.
void VehicleGearbox::DecideShift(const Context& v, float groundSpin, float axleSpin, float fullTorque,
                                 const float* wheelTorque, const float* engineSpeed, float midSpeed, float handbrake,
                                 float brake)
{
    VehicleDrivetrain& t = *v.drivetrain;
    const int32_t g = t.gear;
    const float w = t.engine.speed;
    const float a = t.engine.acceleration;
    const float throttle = t.engine.throttle;
    // Well above 1 when the wheels spin faster than the road, where a high engine speed is no
    // reason to shift up. The floor avoids dividing by zero at standstill.
    const float spinRatio = std::fabs(axleSpin) / std::max(1e-4f, std::fabs(groundSpin));
    const bool falling = a < -104.72f && w < t.engine.speedAtPeakPower / 2.0f;
    // The second speed test still allows a shift when UpshiftSpeed lies at or above the limiter,
    // which the engine could hardly pass.
    if (automatic && g < t.gearCount - 1 && (w > UpshiftSpeed(t) || w > t.engine.revLimitSpeed - 1.0f) &&
        throttle > 0.1f && handbrake < 0.25f && spinRatio < wheelSpinLimit &&
        (t.clutch.mode == LaunchClutchMode::Locked || g > 2)) {
        shiftDelta = 1;
        shiftStage = ShiftStage::BeginUpshift;
        return;
    }
    if (!(brake > 0.2f || throttle < 0.2f || falling))
        return;
    if (g > 3) {
        const float current = fullTorque * t.gearRatio[g] * t.finalDrive;
        // Searches from the lowest forward gear, so the first gear with more wheel torque and an
        // engine speed below midSpeed wins and gears may be skipped: index 6 to 3 gives -3.
        for (int32_t j = 2; j < g; ++j) {
            if (wheelTorque[j] > current && engineSpeed[j] < midSpeed) {
                if (automatic) {
                    shiftDelta = j - g;
                    shiftStage = ShiftStage::BeginDownshift;
                }
                return;
            }
        }
    } else if (g == 3 && w < t.engine.revLimitSpeed * secondToFirstShare && automatic) {
        // From index 3 to 2 the engine speed alone decides, without comparing torques.
        shiftDelta = -1;
        shiftStage = ShiftStage::BeginDownshift;
    }
}

// Needs two wheels or more, because an axle pair is read below. The speed and torque tables are
// rebuilt in each sub-step, as both deciding and downshifting use them.
void VehicleGearbox::Step(const Context& v, float brake, float handbrake, float h)
{
    if (!v.drivetrain || !v.wheels || v.wheelCount < 2 || int32_t(shiftStage) > 5 || int32_t(shiftStage) < 0)
        return;
    VehicleDrivetrain& t = *v.drivetrain;
    const VehicleWheel* wheels = v.wheels;

    // Wheels at or below this load count as light: 1200 over 4 wheels gives 1500 * 0.15 = 225.
    const float loadLimit = v.mass * 5.0f / float(v.wheelCount) * 0.15f;
    int32_t inContact = 0, loaded = 0;
    for (int32_t i = 0; i < v.wheelCount; ++i) {
        if (!wheels[i].contact)
            continue;
        ++inContact;
        if (wheels[i].load > loadLimit)
            ++loaded;
    }
    // Wheels off the ground enter neither count, so a vehicle fully in the air is not light.
    const bool someLight = loaded < inContact;

    // Picks the pair to measure: wheels 2 and 3 of four with rear drive, otherwise 0 and 1. With
    // two wheels the minimum keeps the pair in range.
    const int32_t first = t.layout.rear ? std::min(v.wheelCount / 2, v.wheelCount - 2) : 0;
    const VehicleWheel& axleA = wheels[first];
    const VehicleWheel& axleB = wheels[first + 1];
    const float groundSpin =
        (axleA.longitudinalSpeed + axleB.longitudinalSpeed) / std::max(0.05f, axleA.radius) * 0.5f;
    const float axleSpin = 0.5f * (axleA.spinSpeed + axleB.spinSpeed);
    const float fullTorque = t.engine.GetTorque(-1.0f, 1.0f, false);

    float engineSpeed[VehicleDrivetrain::kMaxGears] = {};
    float wheelTorque[VehicleDrivetrain::kMaxGears] = {};
    const int32_t gears = std::min(t.gearCount, VehicleDrivetrain::kMaxGears);
    for (int32_t j = 2; j < gears; ++j) {
        const float k = t.finalDrive * t.gearRatio[j];
        engineSpeed[j] = k * groundSpin;
        // A negative speed makes GetTorque fall back to the current engine speed.
        wheelTorque[j] = t.engine.GetTorque(k * groundSpin, 1.0f, false) * k;
    }
    const float midSpeed = 0.5f * (t.engine.speedAtPeakTorque + t.engine.revLimitSpeed);

    switch (shiftStage) {
    case ShiftStage::Settle:
        shiftTimer -= h;
        shownGear = t.gear;
        shiftDelta = 0;
        // In automatic the hold ends after one sub-step; otherwise the timer has to run below
        // zero.
        if (shiftTimer < 0.0f || automatic)
            shiftStage = ShiftStage::Ready;
        return;
    case ShiftStage::Ready:
        shownGear = t.gear;
        shiftDelta = 0;
        if (automatic) {
            // Once the light wheels have their load back, one pass through Settle comes before any
            // decision.
            if (lightWheelSeen && !someLight) {
                shiftTimer = upshiftDuration / 2.0f;
                shiftStage = ShiftStage::Settle;
                lightWheelSeen = false;
                return;
            }
            const bool clutchOpen = t.gear != VehicleDrivetrain::kNeutral && t.clutch.mode != LaunchClutchMode::Locked;
            // No automatic shift in reverse, before the launch clutch has locked, or with a light
            // wheel.
            if (t.gear < 1 || clutchOpen || someLight) {
                lightWheelSeen = someLight;
                return;
            }
        }
        DecideShift(v, groundSpin, axleSpin, fullTorque, wheelTorque, engineSpeed, midSpeed, handbrake, brake);
        lightWheelSeen = someLight;
        return;
    case ShiftStage::BeginUpshift:
        shiftTimer = upshiftDuration;
        shownGear = t.gear;
        startEngineSpeed = t.engine.speed;
        matchThrottle = savedThrottle = t.engine.throttle;
        shiftStage = ShiftStage::Upshifting;
        return;
    case ShiftStage::Upshifting: {
        shiftTimer -= h;
        // Written in each sub-step so the clutch stays open until the gear has moved.
        t.clutch.target = 0.0f;
        const int32_t target = t.gear + shiftDelta;
        const float targetSpeed =
            target >= 0 && target < gears ? t.finalDrive * t.gearRatio[target] * axleA.spinSpeed : 0.0f;
        MatchEngineSpeed(t, targetSpeed, upshiftDuration, h);
        if (shiftTimer < 0.0f) {
            shiftStage = ShiftStage::Settle;
            if (t.gear < t.gearCount - shiftDelta)
                t.gear += shiftDelta;
            t.clutch.target = 1.0f;
            // A negative timer lets Settle end at its next run.
            shiftTimer = holdAfterShift ? upshiftDuration / 2.0f : -1.0f;
            t.engine.throttle = savedThrottle;
        }
        break;
    }
    case ShiftStage::BeginDownshift: {
        // Light or no braking triples the time: a base of 0.2 becomes 0.6, though above index 2
        // the timer runs at double speed and takes 0.3.
        const float d = brake <= 0.25f ? 3.0f * downshiftBaseDuration : downshiftBaseDuration;
        downshiftDuration = shiftTimer = d;
        shownGear = t.gear;
        startEngineSpeed = t.engine.speed;
        matchThrottle = savedThrottle = t.engine.throttle;
        shiftStage = ShiftStage::Downshifting;
        return;
    }
    case ShiftStage::Downshifting: {
        shiftTimer -= t.gear > 2 ? 2.0f * h : h;
        t.clutch.target = 0.0f;
        if (t.gear > 2) {
            const int32_t lower = t.gear - 1;
            const float targetSpeed =
                lower >= 0 && lower < gears ? t.finalDrive * t.gearRatio[lower] * axleA.spinSpeed : 0.0f;
            MatchEngineSpeed(t, targetSpeed, downshiftDuration, h);
        }
        // Early in an automatic downshift the goal is chosen again, so it follows a changing road
        // speed; here only engine speed counts, not torque.
        if (shiftTimer > upshiftDuration / 2.0f && automatic) {
            for (int32_t j = 2; j < t.gear && j < gears; ++j) {
                if (engineSpeed[j] < midSpeed) {
                    shiftDelta = j - t.gear;
                    break;
                }
            }
        }
        if (shiftTimer < 0.0f) {
            shiftStage = ShiftStage::Settle;
            if (t.gear + shiftDelta >= 0)
                t.gear += shiftDelta;
            t.clutch.target = 1.0f;
            shiftTimer = holdAfterShift ? downshiftBaseDuration / 2.0f : -1.0f;
            // Gives back the throttle from before the shift, which speed matching had overwritten.
            t.engine.throttle = savedThrottle;
        }
        break;
    }
    }
    // While a change runs: neutral for its first half, then the new gear (a finished change
    // already holds the new gear).
    if (shiftStage == ShiftStage::Settle) {
        shownGear = t.gear;
        return;
    }
    shownGear = shiftTimer > upshiftDuration / 2.0f ? VehicleDrivetrain::kNeutral : t.gear + shiftDelta;
}

// States: 0 rest, 1 on throttle, 2 off throttle, and 3 while a shift runs. Acceleration comes from
// the speed kept by the last call, so dt must be the time since then.
void VehicleGearbox::UpdateShiftAnticipation(VehicleDrivetrain& t, float dt)
{
    if (dt <= 0.0f)
        return;
    const float a = (t.engine.speed - previousEngineSpeed) / dt;
    previousEngineSpeed = t.engine.speed;
    // The band narrows with the gear: 0.3 of the rev limit at index 2, 0.225 at 3, and 0.075 from
    // 5 up.
    const float band = std::clamp(0.3f - float(t.gear - 2) * 0.075f, 0.075f, 0.3f) * t.engine.revLimitSpeed;
    const float throttle = t.engine.throttle;
    switch (anticipationState) {
    case 0:
        shiftAnticipation = 10.0f;
        if (t.gear > 1)
            anticipationState = 1;
        break;
    case 1:
        if (throttle <= 0.1f)
            anticipationState = 2;
        else if (shiftStage != ShiftStage::Ready)
            anticipationState = 3;
        else if (a > 1.0f) {
            // Holds 10 from one band below UpshiftSpeed upwards and drops by about 1.57 for each
            // band further down. The top gear has no upshift and stays at 10.
            if (t.gear < t.gearCount - 1)
                shiftAnticipation = std::clamp(
                    (t.engine.speed - (UpshiftSpeed(t) - band)) * kGearHalfPi / band + 10.0f, 0.0f, 10.0f);
            else
                shiftAnticipation = 10.0f;
        }
        break;
    case 2:
        if (throttle > 0.1f) {
            anticipationState = 1;
        } else if (t.gear > 2 && a != 0.0f) {
            if (shiftStage == ShiftStage::Ready) {
                // The speed in this gear at which the next lower one would reach the middle of
                // peak-torque and limit speed: ratios 1.0 and 1.5 with a middle of 600 give 400.
                const float s = t.gear > 3 ? t.gearRatio[t.gear] / t.gearRatio[t.gear - 1] *
                                                 (t.engine.revLimitSpeed + t.engine.speedAtPeakTorque) / 2.0f
                                           : t.engine.revLimitSpeed;
                shiftAnticipation = std::clamp(10.0f - (t.engine.speed - s - band) * kGearHalfPi / band, 0.0f, 10.0f);
            } else {
                anticipationState = 3;
            }
        } else {
            anticipationState = 0;
        }
        break;
    default:
        shiftAnticipation = 0.0f;
        // Stays at 0 until the shift and its settling are over, then starts again from rest.
        if (shiftStage == ShiftStage::Ready)
            anticipationState = 0;
        break;
    }
}
