/*
 * Turns a wheel's load, ground speeds, spin and torques into tyre forces and a new spin speed,
 * using a Pacejka-style formula and load-dependent curves. StepWheel is the main path: with ground
 * contact it sets the requested brakes, computes the tyre forces, trims brake and drive torque for
 * the aids, then hands over to IntegrateWheelSpin. The steps pass results to each other through
 * fields of VehicleWheel, so their order matters. UpdateTyreLoad writes the load that the forces
 * read, and UpdateSpinIntensity reads the slip they leave behind.
 */
#include "physics/vehicle/vehicle_wheel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kTyreRadToDeg = 57.29578f;
constexpr float kTyreTwoPi = 6.2831855f;

float TyreSign(float v)
{
    return v > 0.0f ? 1.0f : v < 0.0f ? -1.0f : 0.0f;
}

// Swaps a near-zero divisor for 1, so the quotient becomes the numerator itself rather than
// infinity or NaN.
float TyreSafeDivisor(float d)
{
    return std::fabs(d) < 1e-6f ? 1.0f : d;
}

// Returns the wheel's total rotating inertia, floored so callers can divide by it even when both
// parts are zero.
float TyreRestingSpin(const VehicleWheel& w)
{
    return std::max(1e-6f, w.inertia + w.drivelineInertiaShare);
}

// atan(lateral / longitudinal) with the sign of the longitudinal speed folded in.
float TyreContactAngle(float longitudinal, float lateral)
{
    if (longitudinal > 0.0f)
        return std::atan(lateral / longitudinal);
    // Negating here makes the angle follow the sign of the lateral speed in both directions of
    // travel. Longitudinal -10 with lateral 10 gives atan(-1), or -45 degrees, turned into 45, the
    // same as for 10 and 10.
    if (longitudinal < 0.0f)
        return -std::atan(lateral / longitudinal);
    return 0.0f;
}

} // namespace

// Interpolates linearly between samples, where sample i sits at load i * maxLoad / count. The last
// sample therefore lies one step short of maxLoad. With 4 samples and maxLoad 8000 the step is
// 2000, so load 5000 falls halfway between values[2] and values[3].
float EvaluateLoadCurve(const float* values, int32_t count, float maxLoad, float load)
{
    // Fewer than two points form no segment, so the curve acts as a neutral scale of 1.
    if (count < 2)
        return 1.0f;
    count = std::min(count, VehicleWheel::kMaxLoadCurvePoints);
    const float step = maxLoad / float(count);
    // The segment index is clamped as a float, NaN counting as 0, so no infinity or NaN is
    // ever converted to an integer.
    float segment = load / step;
    if (!(segment >= 0.0f))
        segment = 0.0f;
    // Segment count - 2 is the last one with a right-hand neighbour, which keeps values[i + 1] in
    // range.
    segment = std::min(segment, float(count - 2));
    const int32_t i = int32_t(segment);
    const float v0 = values[i];
    const float v1 = values[i + 1];
    float t = (load - float(i) * step) / step;
    if (std::isnan(t))
        t = 0.0f;
    const float r = v0 + (v1 - v0) * t;
    // Loads outside the samples put t outside 0 to 1; with 4 samples and maxLoad 8000, load 7000
    // gives t = 1.5. The clamp turns that extrapolation into the end value, and its bounds are
    // sorted because a curve may fall as well as rise.
    return std::clamp(r, std::min(v0, v1), std::max(v0, v1));
}

float GetSlipAngle(const VehicleWheel& wheel)
{
    return TyreContactAngle(wheel.longitudinalSpeed, wheel.lateralSpeed);
}

// The result is a slip ratio, not a force: StepWheel multiplies it by ground speed to get a slip
// speed. The curve value r is the limit when rolling straight, and the slip angle uses up part of
// it along an ellipse, so q = 0.6 leaves 0.8 * r.
float TyreFrictionLimit(const VehicleWheel& wheel, float load, float slipAngle)
{
    const float r = EvaluateLoadCurve(wheel.slipRatioScale, wheel.loadCurveCount, wheel.loadCurveMaxLoad, load);
    const float s = EvaluateLoadCurve(wheel.slipAngleScale, wheel.loadCurveCount, wheel.loadCurveMaxLoad, load);
    const float q = slipAngle / TyreSafeDivisor(s);
    return std::sqrt(std::fabs(1.0f - q * q)) * r;
}

TyreLoadTerms ComputeTyreLoadTerms(const VehicleWheel& w, float load)
{
    TyreLoadTerms t;
    t.load = load;
    const float fz = load * 0.001f;
    t.slipAngleScale = EvaluateLoadCurve(w.slipAngleScale, w.loadCurveCount, w.loadCurveMaxLoad, load);
    t.slipRatioScale = EvaluateLoadCurve(w.slipRatioScale, w.loadCurveCount, w.loadCurveMaxLoad, load);

    const float* b = w.b;
    t.dLong = fz * (b[1] * fz + b[2]);
    // The load factor is left out here and in stiffnessLong, because it would cancel in their
    // quotient. That keeps the longitudinal stiffness finite at zero load, where dLong is 0.
    t.cdLong = b[0] * (b[1] * fz + b[2]);
    t.longitudinal = std::fabs(t.cdLong) >= 1e-8f;
    if (t.longitudinal) {
        t.stiffnessLong = std::exp(-b[5] * fz) * (b[3] * fz + b[4]);
        t.shiftLong = b[9] * fz + b[10];
        t.curvatureLong = b[6] * fz * fz + b[7] * fz + b[8];
    }

    const float* a = w.a;
    t.dLat = fz * (a[1] * fz + a[2]);
    const float cdLat = a[0] * t.dLat;
    // Both values are divisors below. When the flag is false, TyreMagicFormulaOf leaves the
    // lateral force at 0 and does not read the stiffness, shift, curvature or offset.
    t.lateral = std::fabs(cdLat) >= 1e-8f && std::fabs(a[4]) >= 1e-8f;
    if (t.lateral) {
        t.stiffnessLat = a[3] * std::sin(2.0f * std::atan(fz / a[4])) / cdLat;
        t.shiftLat = a[8] * fz + a[10];
        t.curvatureLat = a[6] * fz + a[7];
        t.offsetLat = a[13] * fz + a[14];
    }
    return t;
}

namespace {

// The wheel's load terms at a load: the held ones while the drivetrain step holds them and
// the load is theirs (bit for bit), else worked out anew.
const TyreLoadTerms& TyreTermsAt(VehicleWheel& w, float load)
{
    // Load is the whole key. Changing the coefficients or curves while terms are held needs
    // tyreTermsHeld cleared, or the old terms are returned. The reference points into the wheel,
    // so a later call at another load overwrites what it refers to.
    if (w.holdTyreTerms && w.tyreTermsHeld && std::memcmp(&w.tyreTerms.load, &load, sizeof load) == 0)
        return w.tyreTerms;
    w.tyreTerms = ComputeTyreLoadTerms(w, load);
    w.tyreTermsHeld = w.holdTyreTerms;
    return w.tyreTerms;
}

// TyreFrictionLimit with the curves' scales of the terms at the same load.
float TyreFrictionLimitOf(const TyreLoadTerms& t, float slipAngle)
{
    const float q = slipAngle / TyreSafeDivisor(t.slipAngleScale);
    return std::sqrt(std::fabs(1.0f - q * q)) * t.slipRatioScale;
}

// The formula's slips and forces from its load terms.
void TyreMagicFormulaOf(VehicleWheel& w, const TyreLoadTerms& t, float alpha, float kappa)
{
    w.normSlipAngle = alpha / TyreSafeDivisor(t.slipAngleScale);
    w.normSlipRatio = kappa / TyreSafeDivisor(t.slipRatioScale);
    // The limits must not be negative, as std::clamp needs its lower bound no greater than its
    // upper one. The forces below use the unclamped alpha and kappa.
    w.clampedSlipRatio = std::clamp(w.normSlipRatio, -w.maxSlipRatio, w.maxSlipRatio);
    w.clampedSlipAngle = std::clamp(w.normSlipAngle, -w.maxSlipAngle, w.maxSlipAngle);

    const float* b = w.b;
    w.forceLong = 0.0f;
    if (t.longitudinal) {
        // The ratio enters the formula as a percentage, hence the factor of 100.
        const float x = t.stiffnessLong * (t.shiftLong + 100.0f * kappa) / t.cdLong;
        const float e = t.curvatureLong;
        w.forceLong = t.dLong * std::sin(b[0] * std::atan(x - e * (x - std::atan(x))));
    }

    const float* a = w.a;
    w.forceLat = 0.0f;
    if (t.lateral) {
        const float x = t.stiffnessLat * (t.shiftLat + alpha);
        const float e = t.curvatureLat;
        w.forceLat = t.offsetLat - t.dLat * std::sin(a[0] * std::atan(x - e * (x - std::atan(x))));
    }

    const float slip = std::fabs(w.clampedSlipRatio);
    const float span = w.maxSlipRatio - w.lateralLossStart;
    // Strong longitudinal slip scales the lateral force, from 1 at lateralLossStart to
    // maxLateralLoss at maxSlipRatio. With a start of 1, a maximum of 5 and a loss value of 0.4,
    // slip 3 gives 1 + 2 * -0.6 / 4 = 0.7.
    if (slip > w.lateralLossStart && std::fabs(span) > 1e-8f) {
        const float f = 1.0f + (slip - w.lateralLossStart) * (w.maxLateralLoss - 1.0f) / span;
        w.forceLat *= std::clamp(f, std::min(w.maxLateralLoss, 1.0f), std::max(w.maxLateralLoss, 1.0f));
    }
}

} // namespace

void TyreMagicFormula(VehicleWheel& w, float alpha, float kappa, float load)
{
    TyreMagicFormulaOf(w, ComputeTyreLoadTerms(w, load), alpha, kappa);
}

namespace {

// The contact angle of a wheel's speeds, worked out at most once in a sub-step: the tyre
// forces and the aids all read it, and neither changes the speeds.
struct TyreContactAngleOnce {
    explicit TyreContactAngleOnce(const VehicleWheel& wheel) : w(wheel) {}

    // Held by reference, so a value already fetched goes stale if the wheel's ground speeds
    // change. Build a new object for each sub-step.
    const VehicleWheel& w;
    bool known = false;
    float value = 0.0f;

    float Get()
    {
        if (!known) {
            value = TyreContactAngle(w.longitudinalSpeed, w.lateralSpeed);
            known = true;
        }
        return value;
    }
};

void ComputeTyreForcesOf(VehicleWheel& w, TyreContactAngleOnce& contactAngle)
{
    // All three speeds must be under their thresholds. A wheel spinning on the spot or sliding
    // with locked brakes still gets tyre forces.
    const bool resting = w.restSpeedLong > std::fabs(w.longitudinalSpeed) && w.restSpeedLat > std::fabs(w.lateralSpeed) &&
                         w.restSpin > std::fabs(w.spinSpeed);
    if (resting || w.load <= 0.0f) {
        w.forceLong = w.forceLat = w.rollingDrag = w.lateralDrag = 0.0f;
        w.clampedSlipAngle = w.clampedSlipRatio = 0.0f;
        w.sliding = false;
        return;
    }
    w.sliding = true;
    const float v = std::sqrt(w.lateralSpeed * w.lateralSpeed + w.longitudinalSpeed * w.longitudinalSpeed);
    // Slip is measured against total ground speed, which falls to zero for a wheel spinning on the
    // spot, so a fixed value avoids the division. Spin 50 at radius 0.3 over a straight 10 gives
    // (15 - 10) / 10 = 0.5.
    const float slipRatio = v == 0.0f ? 20.0f : (w.spinSpeed * w.radius - w.longitudinalSpeed) / v;
    float slipAngleDeg = contactAngle.Get() * kTyreRadToDeg;
    // Wheels on the other side use the formula in mirror image: the angle is flipped on the way
    // in, and the lateral results are flipped back at the end. Both flips must stay paired, or the
    // formula's shifts and lateral force would act the wrong way.
    if (w.side != 1)
        slipAngleDeg = -slipAngleDeg;
    TyreMagicFormulaOf(w, TyreTermsAt(w, w.load), slipAngleDeg, slipRatio);

    const float k = w.gripCommonB * w.gripCommonA;
    w.forceLat = w.forceLat * k * w.latFriction * w.longFriction * w.surfaceGrip;
    w.forceLong = w.forceLong * k * w.longFriction * w.surfaceGrip;
    if (std::fabs(w.brakeTorque) > 1.0f) {
        w.forceLong *= w.brakeFriction;
        w.forceLat *= w.latBrakeFriction;
    }
    w.rollingDrag = std::fabs(w.longitudinalSpeed) * w.longitudinalSpeed * w.load * w.rollingDragCoef;
    w.lateralDrag = -(std::fabs(w.lateralSpeed) * w.lateralSpeed * w.load * w.rollingDragCoef);
    if (w.side != 1) {
        w.clampedSlipAngle = -w.clampedSlipAngle;
        w.forceLat = -w.forceLat;
        w.normSlipAngle = -w.normSlipAngle;
    }
}

} // namespace

void ComputeTyreForces(VehicleWheel& w)
{
    TyreContactAngleOnce contactAngle{w};
    ComputeTyreForcesOf(w, contactAngle);
}

float GetRoadTorque(VehicleWheel& w, float h, bool keepForce)
{
    float t = -w.forceLong * w.radius;
    if (w.radius > 1e-4f && h > 0.0f) {
        // Torque that would bring the spin to rolling speed within this step. Road torque in the
        // same direction is capped to it, so friction cannot carry the spin past rolling. At speed
        // 10, radius 0.5, spin 18, inertia 1 and h 0.01, m is (20 - 18) / 0.01 = 200, and a road
        // torque of 900 becomes 200.
        const float m = (w.longitudinalSpeed / w.radius - w.spinSpeed) / h * TyreRestingSpin(w);
        if ((m > 0.0f && t > m) || (m < 0.0f && t < m)) {
            t = m;
            // Writes the cap back so the force on the vehicle matches the torque on the wheel.
            // StepWheel passes false because it needs just an estimate before the brakes are
            // settled.
            if (keepForce)
                w.forceLong = -m / w.radius;
        }
    }
    return t + w.rollingDrag * w.radius * (w.spinSpeed > 0.0f ? 1.0f : -1.0f);
}

void IntegrateWheelSpin(VehicleWheel& w, float h)
{
    float road = GetRoadTorque(w, h, true);
    float spin = w.spinSpeed;
    // With no meaningful brake or drive torque, the spin is set straight to rolling speed, and the
    // road force and torque are dropped so they cannot disturb it again.
    if (std::fabs(w.appliedBrake) < 0.1f && std::fabs(w.driveTorque) <= 1.0f && w.freeRolling && w.radius > 1e-4f) {
        spin = w.longitudinalSpeed / w.radius;
        w.forceLong = 0.0f;
        road = 0.0f;
    }
    const float c = w.lateralResistance;
    // Cornering scales the reaction torque from 1 at zero slip angle to 1 - c at a clamped slip
    // angle of 2 or more. With c = 0.2, an angle of 1 gives 0.9. Drive torque is added afterwards,
    // unscaled.
    const float f = std::max(std::min(1.0f, 1.0f - c),
                             std::min(1.0f - std::fabs(w.clampedSlipAngle) * c * 0.5f, std::max(1.0f, 1.0f - c)));
    w.reactionTorque = f * (w.appliedBrake + w.stabilityTorque + road) * w.rollingResistance;
    w.spinAcceleration = (w.reactionTorque + w.driveTorque) / TyreRestingSpin(w);
    w.spinSpeed = spin + w.spinAcceleration * h;
    w.spinAngle += w.spinSpeed * h;
    if (w.spinAngle > kTyreTwoPi)
        w.spinAngle -= kTyreTwoPi;
}

void StepWheel(VehicleWheel& w, const WheelStepAids& aids, const WheelStepInputs& in, float h)
{
    if (!w.contact) {
        w.brakeTorque = w.handbrakeTorque = w.appliedBrake = 0.0f;
        w.stabilityTorque = w.stabilityTarget = 0.0f;
        w.stabilityState = 0;
        IntegrateWheelSpin(w, h);
        return;
    }
    // A brake always opposes the spin.
    const float e = w.spinSpeed > 0.0f ? -1.0f : 1.0f;
    // Must be set before the tyre forces, which read brakeTorque to choose the braking friction.
    w.brakeTorque = e * in.brake * w.maxBrakeTorque;
    w.handbrakeTorque = 0.0f;
    if (!w.steered) {
        if (aids.singleDrivenWheel) {
            w.handbrakeTorque = e * in.handbrake * aids.bikeHandbrakeTorque;
            if (w.handbrakeTorque > 1.0f)
                w.brakeTorque = 0.0f;
        } else {
            w.handbrakeTorque = e * in.handbrake * aids.carHandbrakeTorque;
        }
    }
    const bool handbrakeOn = !w.steered && in.handbrake > 0.1f;

    TyreContactAngleOnce contactAngle{w};
    ComputeTyreForcesOf(w, contactAngle);
    float drive = w.driveTorque;
    const float road = GetRoadTorque(w, h, false);
    const float groundSpeed =
        std::sqrt(w.longitudinalSpeed * w.longitudinalSpeed + w.lateralSpeed * w.lateralSpeed);
    // Fades the aids' target spin towards zero below a speed of 1, so the brakes can bring the
    // wheel to a full stop.
    const float speedShare = std::clamp(std::fabs(w.longitudinalSpeed), 0.0f, 1.0f);
    const float radius = std::max(0.05f, w.radius);

    float target = 0.0f;
    if (aids.brakeTargetMode && !handbrakeOn) {
        const float assist = w.isRear ? aids.brakeSlipScaleRear : aids.brakeSlipScaleFront;
        const float angle = contactAngle.Get();
        // Spin at which the slip ratio equals the friction limit times the assist scale, found by
        // solving the slip ratio for spin. At a straight 20 with limit 0.1, scale 1 and radius 0.5
        // the target is (20 - 2) / 0.5 = 36, against 40 when rolling. Without this mode, or with
        // the handbrake on, the target stays 0 and the wheel may lock.
        target = (w.longitudinalSpeed -
                  TyreFrictionLimitOf(TyreTermsAt(w, w.load), angle) * TyreSign(w.spinSpeed) * assist * groundSpeed) /
                 radius * speedShare;
    }
    const float u = w.brakeTorque + w.handbrakeTorque;
    // With ground contact h must be above zero, as this divides by it unguarded.
    const float inertiaRate = (w.inertia + w.drivelineInertiaShare) / h;
    const float need = (target - w.spinSpeed) * inertiaRate - (drive + road);
    // The brake supplies the torque needed to reach the target, but no more than requested and not
    // in the opposite direction. For a request of -1000, a need of -300 applies -300, -1500
    // applies -1000, and 50 applies 0.
    w.appliedBrake = std::clamp(need, std::min(u, 0.0f), std::max(u, 0.0f));

    if (aids.engineBrakeLimiter && drive < 0.0f && w.spinSpeed > 0.0f && w.longitudinalSpeed > 1.0f) {
        const float limit =
            ((w.longitudinalSpeed - TyreFrictionLimitOf(TyreTermsAt(w, w.load), contactAngle.Get()) * 0.5f * groundSpeed) / radius *
                 speedShare -
             w.spinSpeed) *
                inertiaRate -
            (drive + road);
        // Eases engine braking by the torque needed to stay within half the friction limit,
        // without turning it into forward drive. A drive of -400 with a limit of 150 becomes -250;
        // a limit of 600 gives 0.
        if (limit > 0.0f)
            drive = std::min(0.0f, limit + drive);
    }
    // IntegrateWheelSpin reads this trimmed value. It replaces the caller's torque, so set
    // driveTorque afresh before the next step.
    w.driveTorque = drive;

    if (in.stabilityEnabled && aids.stabilityActive && w.driven) {
        w.stabilityState = 0;
        w.stabilityTorque = 0.0f;
        if (std::fabs(w.spinSpeed) > 0.1f && std::fabs(w.longitudinalSpeed) > 0.1f) {
            w.stabilityState = 1;
            const float s = w.isRear ? aids.stabilitySlipScaleRear : aids.stabilitySlipScaleFront;
            // Counterpart of the brake target with the slip added, so forward spin may run ahead
            // of the ground. At a straight 20 with limit 0.1, scale 1 and radius 0.5 this is 22 /
            // 0.5 = 44.
            const float n =
                (TyreFrictionLimitOf(TyreTermsAt(w, w.load), contactAngle.Get()) * TyreSign(w.spinSpeed) * s * groundSpeed +
                 w.longitudinalSpeed) /
                radius;
            w.stabilityTarget = n;
            const float o = (n - w.spinSpeed) * inertiaRate - (drive + road);
            if (drive > 0.0f && w.spinSpeed > 0.0f && o <= 0.0f)
                w.stabilityTorque = o - drive;
            else if (drive < 0.0f && w.spinSpeed < 0.0f && o >= 0.0f)
                w.stabilityTorque = std::min(o, -drive);
            // State 2 marks a noticeable correction, 1 an aid that is watching, and 0 one that is
            // off or too slow to act.
            if (std::fabs(w.stabilityTorque) > 10.0f)
                w.stabilityState = 2;
        } else {
            w.stabilityTarget = w.spinSpeed;
        }
    } else {
        w.stabilityState = 0;
        w.stabilityTorque = 0.0f;
        w.stabilityTarget = w.spinSpeed;
    }
    IntegrateWheelSpin(w, h);
}

// The lower bound is applied last, so minLoad wins if it exceeds maxLoad. A positive minLoad also
// keeps the load above the zero at which the tyre forces switch off.
void UpdateTyreLoad(VehicleWheel& w)
{
    float load = std::max(0.0f, w.suspensionLoad + w.antiRollForce);
    load = std::min(load, w.maxLoad);
    w.load = std::max(load, w.minLoad);
}

// Builds up with slip and fades at a fixed rate, staying within 0 to 1. Slip 5 fills it in one
// second, and fading out takes 1.25 seconds. The slip read here is already clamped, so
// maxSlipRatio must exceed 3.5 for any build-up.
void UpdateSpinIntensity(VehicleWheel& w, float dt)
{
    const float slip = std::fabs(w.clampedSlipRatio);
    if (slip > 3.5f && (w.longitudinalSpeed > 2.777778f || w.spinSpeed > 2.0943952f))
        w.spinIntensity += slip * 0.2f * dt;
    else
        w.spinIntensity -= 0.8f * dt;
    w.spinIntensity = std::clamp(w.spinIntensity, 0.0f, 1.0f);
}
