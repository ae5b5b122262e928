/*
 * Turns speed, pedals, clutch state and wheel slip into slip allowances and friction values for
 * one vehicle. A profile or an explicit level sets helpLevel and aidsMode, and these decide how
 * far Update runs: modes 0, 2 and 3 return early with simple allowances, while mode 1 can go on to
 * the stability limit, the launch assist and the brake grip. FillWheelAids then hands the results
 * to the wheel code. UpdateGripAssist works apart from that, rebuilding each wheel's friction from
 * its base values. The launch state, the smoothed limit and the low-speed latch carry over between
 * calls, so each step builds on the one before.
 */
#include "physics/vehicle/vehicle_aids.h"

#include "physics/physics_tuning.h"
#include "physics/vehicle/vehicle_drivetrain.h"
#include "physics/vehicle/vehicle_wheel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kAidHalfPi = 1.5707964f;

// Accepts its limits in either order, because std::clamp is undefined when the lower limit exceeds
// the upper one and many curves here fall rather than rise.
float AidClampBetween(float v, float a, float b)
{
    return std::clamp(v, std::min(a, b), std::max(a, b));
}

// Linear from y0 at x0 to y1 at x1, held at the end values outside. Knots that coincide or run
// backwards give y0, which also avoids a division by zero.
float AidSegment(float x0, float x1, float y0, float y1, float v)
{
    if (x1 - x0 < 1e-6f)
        return y0;
    return AidClampBetween(y0 + (y1 - y0) * (v - x0) / (x1 - x0), y0, y1);
}

// Any level outside the table, including -1 and the "no match" value 9, yields 0 instead of
// reading past the array.
float AidLevelFactor(const VehicleAids& aids)
{
    return aids.helpLevel >= 0 && aids.helpLevel < VehicleAids::kMaxLevels ? aids.profileFactor[aids.helpLevel] : 0.0f;
}

} // namespace

// Both segments share the middle knot, so the curve has no jump there. With x = 0, 10, 20, y = 1,
// 2, 4 and s = 2, v = 15 lies halfway between 4 and 8 and gives 6.
float AidCurve3(const float* x, const float* y, float s, float v)
{
    if (v < x[1])
        return AidSegment(x[0], x[1], s * y[0], s * y[1], v);
    return AidSegment(x[1], x[2], s * y[1], s * y[2], v);
}

void VehicleAids::ApplyHelpProfile(const DrivingTuningBlock& t, bool aiDriven, bool displayVehicle, bool hardcore)
{
    for (int32_t i = 0; i < kMaxLevels; ++i)
        profileFactor[i] = t.electronicParamValues[i];
    // Only levels 0 to 2 are weakened; higher ones keep their table values.
    if (hardcore)
        for (int32_t i = 0; i < 3; ++i)
            profileFactor[i] *= 0.4f;
    // Nine is one past the last factor: AidLevelFactor returns 0 for it, yet it is not negative,
    // so Update does not treat it as a disabled level.
    helpLevel = kMaxLevels;
    // The tuning's own count is capped at nine so that a match is always a valid index into
    // profileFactor.
    const int32_t names = std::min(t.electronicParamCount, kMaxLevels);
    for (int32_t i = 0; i < names; ++i) {
        if (std::strncmp(t.electronicParamNames[i], t.electronicParams, sizeof t.electronicParams) == 0) {
            helpLevel = i;
            break;
        }
    }
    aidsValid = true;
    aidsMode = aiDriven || displayVehicle ? 2 : 1;
    requestedHelpLevel = -2;
}

// Records the request even when it is refused. A level outside the table switches the aids off
// through mode 0; a valid one selects mode 1, replacing the mode 2 that ApplyHelpProfile gives AI
// and display vehicles.
int32_t VehicleAids::SetHelpLevel(const DrivingTuningBlock& t, int32_t level)
{
    requestedHelpLevel = level;
    if (level < 0 || level >= std::min(t.electronicParamCount, kMaxLevels)) {
        helpLevel = -1;
        aidsValid = false;
        aidsMode = 0;
        return -1;
    }
    helpLevel = level;
    aidsValid = true;
    aidsMode = 1;
    return level;
}

// Copies what the last Update left behind, so Update has to run first in a step.
void VehicleAids::FillWheelAids(WheelStepAids& a) const
{
    a.brakeSlipScaleFront = brakeSlipScaleFront;
    a.brakeSlipScaleRear = brakeSlipScaleRear;
    a.stabilitySlipScaleFront = stabilitySlipScaleFront;
    a.stabilitySlipScaleRear = stabilitySlipScaleRear;
    a.engineBrakeLimiter = engineBrakeLimiter;
    a.brakeTargetMode = brakeTargetMode;
    a.stabilityActive = stabilityActive;
}

// Sets the defaults, then lets each mode override what differs. The early returns skip the launch
// logic, the smoothing and the lateral brake friction, which therefore keep their previous values.
void VehicleAids::Update(const DrivingTuningBlock& t, const AidStepInputs& in, const VehicleDrivetrain& train,
                         VehicleWheel* wheels, const float* xVel, int32_t n)
{
    const float v = in.speed;
    const bool nonFront = train.layout.all || !train.layout.front;
    float a = in.hardcore ? 1.0f : AidCurve3(t.electronicPowerCoefA, t.electronicPowerCoefB, 1.0f, train.engine.peakTorque);
    // The level factor weakens the aids only when the rear axle is driven; pure front drive gets a
    // fixed 1.
    if (helpLevel < 0)
        a = 0.0f;
    else if (nonFront)
        a *= AidLevelFactor(*this);
    else
        a = 1.0f;
    powerFactor = a;

    brakeSlipScaleFront = 1.0f;
    stabilityActive = true;
    brakeTargetMode = true;
    engineBrakeLimiter = true;

    if (aidsMode == 3) {
        stabilityActive = false;
        stabilitySlipScaleFront = stabilitySlipScaleRear = 1.0f;
        brakeSlipScaleRear = 1.0f;
        return;
    }
    if (aidsMode == 0 || a < 0.0f) {
        stabilityActive = false;
        if (in.hardcore)
            engineBrakeLimiter = false;
        brakeSlipScaleFront = 1.5f;
        // Pressing the brake beyond 0.1 lifts the rear allowance to 100, far above the other
        // values used here; otherwise it follows the speed curve at double height.
        brakeSlipScaleRear = in.brake > 0.1f ? 100.0f : AidCurve3(t.activeAbsSpeed, t.activeAbsValue, 2.0f, v);
        return;
    }
    if (aidsMode == 2) {
        if (v < 1.0f) {
            stabilityActive = false;
        } else {
            // Falls by 2.125 per m/s, from 10 at 1 m/s to 1.5 at 5 m/s, and stays there.
            stabilitySlipScaleFront = stabilitySlipScaleRear = std::clamp(10.0f - (v - 1.0f) * 8.5f * 0.25f, 1.5f, 10.0f);
            stabilityActive = true;
        }
        brakeSlipScaleRear = v < 2.777778f ? 5.0f : t.activeAbsValue[0];
        return;
    }
    if (train.gear == 0) {
        stabilityActive = false;
        brakeTargetMode = false;
        stabilitySlipScaleRear = 10.0f;
        brakeSlipScaleRear = 10.0f;
        return;
    }
    // The axle slip below reads a pair of wheels, so fewer than two cannot be handled.
    if (n < 2 || !wheels)
        return;

    // Grip difference between the axles.
    const int32_t r = 1 << (n / 2 - 1);
    const float front = xVel[n / 4] + xVel[0];
    const float rear = xVel[r + n / 4] + xVel[r];
    // Either form compares the magnitudes of the two axle sums: 3 and 1 give 2, and 3 and -1 also
    // give 2. The sign is irrelevant later because only the absolute value is tested.
    gripDifference = (front < 0.0f) != (rear < 0.0f) ? front + rear : front - rear;
    stabilityThreshold = AidCurve3(t.tcStraightTrigger[2], t.activeTcTrigger, AidLevelFactor(*this), v);
    const float k = AidCurve3(t.tcStraightTrigger[1], t.activeTcValue, 1.0f, v);
    // Picks the first wheel of the driven pair: 2 for four wheels with rear drive, 0 for front
    // drive. With two wheels the n - 2 bound gives 0, so both wheels are averaged and the index
    // stays in range.
    const int32_t pair = nonFront ? std::min(n / 2, n - 2) : 0;
    const float axleSlip = 0.5f * (wheels[pair].normSlipRatio + wheels[pair + 1].normSlipRatio);

    constexpr float kNoLimit = 99.0f;
    float g = kNoLimit;
    float l = kNoLimit;
    bool toStep7 = false, toStep7b = false, toStep8 = false;
    if (std::fabs(gripDifference) > stabilityThreshold && v > 8.333334f && launchAssistState == 0) {
        // The first intervening step starts from the measured slip, later ones from the stored
        // scale, so with rear drive the limit keeps tightening while the excess lasts. From 2, an
        // excess of 5 with k = 1 gives 1.5.
        const float m = stabilityIntervening ? stabilitySlipScaleRear : axleSlip;
        stabilityIntervening = true;
        g = std::clamp(m - (std::fabs(gripDifference) - stabilityThreshold) * 0.1f * k, 0.5f, 5.0f);
        toStep8 = true;
    } else {
        stabilityIntervening = false;
        if (launchAssistState == 1) {
            if (launchTimer > 0.0f) {
                const float target = t.tcStraightValue[0] * powerFactor;
                // Eases from the slip at launch to the target as the timer runs out. At 2 s the
                // sine is 1 and l equals launchSlip; at 1 s it is 0.707, so a launchSlip of 3 and
                // a target of 1 give about 2.41.
                const float e = std::sin(std::clamp(launchTimer / 2.0f, 0.0f, 1.0f) * kAidHalfPi);
                l = AidClampBetween((1.0f - e) * (target - launchSlip) + launchSlip, target, launchSlip);
                launchTimer -= in.dt;
            } else {
                l = kNoLimit;
                launchAssistState = 0;
            }
            toStep7 = true;
        } else if (launchAssistState == 2) {
            toStep7 = true;
        }
    }
    if (!toStep8 && !toStep7) {
        // The slip limit.
        if (helpLevel != 0 || !in.bike) {
            if (straightAssistEnabled) {
                if (v < 8.333334f) {
                    // Arming the launch assist here has no effect on this step's limit, which
                    // stays open; the easing begins on the next call.
                    if (helpLevel != 0 && std::fabs(in.steering) <= 0.5f && v >= 4.166667f) {
                        launchSlip = axleSlip;
                        launchAssistState = 1;
                        launchTimer = 2.0f;
                    }
                    // Level 0 instead arms on a locked clutch, with a 1 s timer that enters the
                    // easing halfway.
                    if (helpLevel == 0 && train.clutch.mode == LaunchClutchMode::Locked) {
                        launchTimer = 1.0f;
                        launchSlip = axleSlip;
                        launchAssistState = 1;
                        g = kNoLimit;
                        toStep8 = true;
                    } else {
                        l = kNoLimit;
                        toStep7b = true;
                    }
                } else {
                    l = AidCurve3(t.tcStraightTrigger[0], t.tcStraightValue, powerFactor, v);
                }
            } else {
                l = std::clamp(in.throttle * 0.35f + 0.75f, 0.75f, 1.1f);
                // Blends down from 5 at standstill to the throttle-based limit at 10 m/s. At 5 m/s
                // and full throttle, where l is 1.1, the result is 3.05.
                if (v < 10.0f)
                    l = AidClampBetween(5.0f + v * (l - 5.0f) / 10.0f, l, 5.0f);
            }
        } else {
            l = std::clamp(in.throttle * 0.25f + 0.75f, 0.75f, 1.0f);
        }
        toStep7 = !toStep8 && !toStep7b;
    }
    if (toStep7 && l > g && g != kNoLimit)
        toStep8 = true;
    // A slipping clutch widens the limit: factor 1 when fully engaged, 5.5 at half, 10 when open.
    // The stability intervention set g itself and skips this.
    if (!toStep8)
        g = l != kNoLimit ? std::clamp(10.0f - train.clutch.engagement * 9.0f, 1.0f, 10.0f) * l : kNoLimit;

    if (g != kNoLimit) {
        // Closes a share of the gap each step, 20% at dt = 0.01, so switching between limits does
        // not jump. With no limit the smoothed value is held.
        stabilitySmoothed += (g - stabilitySmoothed) * in.dt * 20.0f;
        stabilityActive = true;
    } else {
        stabilityActive = false;
    }
    (nonFront ? stabilitySlipScaleRear : stabilitySlipScaleFront) = stabilitySmoothed;

    // Brake grip.
    if (!brakeAssistEnabled && v > 2.0f) {
        brakeSlipScaleRear = brakeSlipScaleFront = 1.0f;
        const int32_t rearPair = std::min(n / 2, n - 2);
        wheels[rearPair].latBrakeFriction = wheels[rearPair].latBrakeFast;
        wheels[rearPair + 1].latBrakeFriction = wheels[rearPair + 1].latBrakeFast;
        return;
    }
    brakeSlipScaleRear = AidCurve3(t.activeAbsSpeed, t.activeAbsValue, 2.0f, v);
    // The front allowance is 2 up to 5.56 m/s, 1 at 41.67 m/s and 0.75 from 55.56 m/s. Halfway
    // down the first slope, at 23.6 m/s, it is 1.5.
    brakeSlipScaleFront = v < 41.666668f ? AidSegment(5.555556f, 41.666668f, 2.0f, 1.0f, std::max(v, 5.555556f))
                                         : AidSegment(41.666668f, 55.555557f, 1.0f, 0.75f, v);
    for (int32_t i = 0; i < n; ++i) {
        VehicleWheel& w = wheels[i];
        const AxleTuning& axle = w.isRear ? t.rear : t.front;
        float f = AidSegment(axle.latBrakeFrictionSpeedSlow, axle.latBrakeFrictionSpeedFast, w.latBrakeSlow,
                             w.latBrakeFast, v);
        // The fast value is a floor: where the slow value is the smaller one, the wheel uses the
        // fast value at every speed.
        w.latBrakeFriction = std::max(f, w.latBrakeFast);
    }
}

void VehicleAids::UpdateGripAssist(float v, float steerOutput, float brake, const VehicleDrivetrain& train,
                                   VehicleWheel* wheels, int32_t n, float mass, bool bike)
{
    float a = 1.0f, b = 1.0f;
    // A latch with a wide gap: it sets below 1.39 m/s and clears above 13.89 m/s, so it cannot
    // flicker around one speed. Both changes act from the next call, as a and b are already
    // chosen.
    if (lowSpeedAssist) {
        a = lowSpeedGrip ? std::clamp((v - 1.388889f) * 0.35f / 12.5f + 0.65f, 0.65f, 1.0f) : 1.0f;
        if (lowSpeedSteerGrip && v < 6.9444447f) {
            // Steering beyond 0.2 lowers e from 0.3 to 0 at 0.5. The rear lateral factor then
            // drops from 1.25 toward e as rear slip grows: with e = 0 and a slip sum of 4 it is
            // 0.75.
            const float e = std::clamp(0.3f - (std::fabs(steerOutput) - 0.2f) * 0.3f * 3.3333333f, 0.0f, 0.3f);
            float q = 0.0f;
            for (int32_t i = 0; i < n; ++i)
                if (wheels[i].isRear)
                    q += std::fabs(wheels[i].clampedSlipRatio);
            b = AidClampBetween(1.25f + (e - 1.25f) * q * 0.5f * 0.2f, 1.25f, e);
        }
        if (v > 13.888889f)
            lowSpeedAssist = false;
    } else if (v < 1.388889f) {
        lowSpeedAssist = true;
    }

    const float peakPowerSpeed = train.engine.speedAtPeakPower;
    const float p = train.engine.GetTorque(peakPowerSpeed, 1.0f, false) * peakPowerSpeed / std::max(mass, 1.0f);
    // Power per unit mass sets the bonus: 1.175 up to 130, 1.2 at 190, 1.225 from 250. Level 2
    // receives half of it through hdef.
    const float d = std::clamp((p - 130.0f) * 0.05f / 120.0f + 1.175f, 1.175f, 1.225f);
    const float hdef = (d + 1.0f) / 2.0f;
    float m = 1.0f;
    for (int32_t i = 0; i < n; ++i) {
        VehicleWheel& w = wheels[i];
        // Under braking a nearly stopped wheel loses longitudinal grip: 0.1 of it remains at 0.25
        // m/s or less, 0.55 at 0.625 and all of it from 1 m/s.
        const float t = brake > 0.1f ? std::clamp((std::fabs(w.longitudinalSpeed) - 0.25f) * 0.9f / 0.75f + 0.1f, 0.1f, 1.0f)
                                     : 1.0f;
        w.longFriction = t * a * w.longFrictionBase;
        if (!lowSpeedAssist && helpLevel >= 0 && helpLevel <= 2) {
            const float wf = helpLevel == 2 ? hdef : d;
            const float ground = std::sqrt(w.longitudinalSpeed * w.longitudinalSpeed + w.lateralSpeed * w.lateralSpeed);
            const float r = ground > 0.2777778f && std::fabs(w.longitudinalSpeed) > 0.0f
                                ? std::fabs(w.lateralSpeed) / std::fabs(w.longitudinalSpeed)
                                : 0.0f;
            // The factor is 1 while sideways speed is up to half the forward speed and reaches wf
            // when they are equal. With wf = 1.2 a ratio of 0.75 gives 1.1.
            m *= AidClampBetween(1.0f + (100.0f * r - 50.0f) * (wf - 1.0f) / 50.0f, wf, 1.0f);
        }
        w.latFriction = m * w.latFrictionBase * (w.isRear ? b : 1.0f);
        // Replaces the value set above: a bike's rear wheel also takes the low-speed factor plus
        // 0.2, so it has 1.2 times the grip when b is 1.
        if (bike && w.isRear)
            w.longFriction = (b + 0.2f) * t * a * w.longFrictionBase;
    }
}
