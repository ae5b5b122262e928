/*
 * Advances one vehicle's engine, clutch and driveline in sub-steps and leaves drive torques and
 * inertia shares on the wheels. Step cuts up the time; in a sub-step StepEngineAndCoupling finds
 * the torque between engine and gearbox, runs the shift logic, moves the clutch and splits the
 * result over the wheels. The wheels may then be stepped, and UpdateGearboxInput turns their
 * speeds and reactions into gearboxSpeed and loadTorque. Those two feed the next sub-step's
 * coupling, so the wheels act on the engine one sub-step late. BuildCurves has to run first, since
 * the engine gives no torque with fewer than two curve points.
 */
#include "physics/vehicle/vehicle_drivetrain.h"

#include "physics/physics_tuning.h"
#include "physics/vehicle/vehicle_wheel.h"

#include <algorithm>
#include <cmath>

namespace {

// Watts (N.m times rad/s) to metric horsepower, 1/735.5: 400 N.m at 500 rad/s is 200000 W, about
// 272.
constexpr float kDriveMetricHorsepower = 0.0013597f;

// Takes its bounds in either order, as std::clamp is undefined when the lower bound exceeds the
// upper and a curve may rise or fall.
float DriveClampBetween(float v, float a, float b)
{
    return std::clamp(v, std::min(a, b), std::max(a, b));
}

} // namespace

// Points must be sorted by rising x, because the search stops at the first one beyond x. Between
// (100, 200) and (200, 300), x = 150 gives 250. An empty curve gives 0.
float EvaluatePointCurve(const TorquePoint* p, int32_t count, float x)
{
    if (count <= 0)
        return 0.0f;
    if (x <= p[0].x)
        return p[0].y;
    if (x >= p[count - 1].x)
        return p[count - 1].y;
    for (int32_t i = 1; i < count; ++i) {
        if (p[i].x > x) {
            const float span = p[i].x - p[i - 1].x;
            // Keeps the division below away from two points that almost share an x.
            if (span < 1e-6f)
                return p[i - 1].y;
            const float v = p[i - 1].y + (p[i].y - p[i - 1].y) * (x - p[i - 1].x) / span;
            return DriveClampBetween(v, p[i - 1].y, p[i].y);
        }
    }
    // An ordinary x has returned by now; a NaN fails the comparisons above and ends here.
    return p[count - 1].y;
}

// Finds the torque and power peaks of the raw points first, since both curves depend on them.
// Points past kMaxCurvePoints are dropped, and with fewer than two the earlier curves stay as they
// were.
void VehicleEngine::BuildCurves(const TorquePoint* points, int32_t count, float ratedPower, float scale,
                                float brakeFactor)
{
    if (count < 2)
        return;
    count = std::min(count, kMaxCurvePoints);
    int32_t peakIndex = 0;
    float peakTorqueRaw = points[0].y;
    float peakTorqueSpeed = points[0].x;
    float peakPower = points[0].x * points[0].y * kDriveMetricHorsepower;
    float peakPowerSpeed = points[0].x;
    float peakPowerTorque = points[0].y;
    for (int32_t i = 1; i < count; ++i) {
        // Strictly greater, so the first of several equal peaks wins.
        if (points[i].y > peakTorqueRaw) {
            peakTorqueRaw = points[i].y;
            peakTorqueSpeed = points[i].x;
            peakIndex = i;
        }
        const float power = points[i].x * points[i].y * kDriveMetricHorsepower;
        if (power > peakPower) {
            peakPower = power;
            peakPowerSpeed = points[i].x;
            peakPowerTorque = points[i].y;
        }
    }
    // Brings the curve's peak power to ratedPower * scale: a raw peak of 200 with 300 wanted
    // multiplies every torque by 1.5. A curve without power is left unscaled.
    const float m = peakPower > 1e-6f ? ratedPower * scale / peakPower : 1.0f;
    pointCount = count;
    for (int32_t i = 0; i < count; ++i)
        fullCurve[i] = TorquePoint{points[i].x, points[i].y * m};
    speedAtPeakTorque = peakTorqueSpeed;
    speedAtPeakPower = peakPowerSpeed;
    peakTorque = m * peakTorqueRaw;

    const float z = brakeFactor;
    const float r = peakTorqueRaw > 1e-6f ? peakPowerTorque / peakTorqueRaw : 1.0f;
    for (int32_t k = 0; k < count; ++k) {
        float y;
        // Below the torque peak the braking share grows with the point index, not the speed, from
        // a quarter of z towards z. With z = 0.2 and peakIndex = 4, point 2 gets -0.05 - 0.075 =
        // -0.125. A peak at point 0 never enters this branch, so peakIndex is not zero in the
        // division.
        if (k < peakIndex) {
            const float f = std::clamp(-0.25f * z + float(k) * (-0.75f * z) / float(peakIndex), std::min(-z, -0.25f * z),
                                       std::max(-z, -0.25f * z));
            y = r * fullCurve[k].y * f;
        } else {
            y = -peakPowerTorque * z;
        }
        brakeCurve[k] = TorquePoint{points[k].x, y};
    }
}

// Blends from brakeCurve at throttle 0 to fullCurve at throttle 1. With -40 and 200 at this speed,
// half throttle gives 80 before torqueScale.
float VehicleEngine::GetTorque(float atSpeed, float atThrottle, bool useIdleAssist) const
{
    if (pointCount < 2)
        return 0.0f;
    float s = atSpeed < 0.0f ? speed : atSpeed;
    s = std::min(s, revLimitSpeed);
    const float full = EvaluatePointCurve(fullCurve, pointCount, s);
    const float zero = EvaluatePointCurve(brakeCurve, pointCount, s);
    // idleThrottle is a floor here, so a pedal pressed further still wins.
    const float t = useIdleAssist && atThrottle < idleThrottle ? idleThrottle : atThrottle;
    // The clamp keeps a throttle outside 0 to 1 from leaving the range between the two curves.
    return DriveClampBetween(zero + (full - zero) * t, zero, full) * torqueScale;
}

// Inverts the blend in GetTorque, without idle assist: 80 N.m between -40 and 200 needs (80 + 40)
// / 240 = 0.5. Torques out of reach saturate at 0 or 1.
float VehicleEngine::GetThrottleForTorque(float wantedTorque, float atSpeed) const
{
    if (pointCount < 2)
        return 0.0f;
    float s = atSpeed < 0.0f ? speed : atSpeed;
    s = std::min(s, revLimitSpeed);
    const float full = EvaluatePointCurve(fullCurve, pointCount, s) * torqueScale;
    const float zero = EvaluatePointCurve(brakeCurve, pointCount, s) * torqueScale;
    // Where the curves meet the throttle has no influence, and the division would be by zero.
    if (std::fabs(full - zero) < 1e-8f)
        return 0.0f;
    return std::clamp((wantedTorque - zero) / (full - zero), 0.0f, 1.0f);
}

// StepEngineAndCoupling calls this twice per sub-step: first for a torque to solve the coupling
// with, then, after the shift logic may have changed the throttle, for the torque that moves the
// engine.
void VehicleEngine::Update(const DrivingTuningBlock& tuning, float dt, bool advanceTimers)
{
    if (!gPhysicsDebug.ignitionSimulation)
        stage = EngineStage::Running;
    switch (stage) {
    case EngineStage::Off:
        stopRequest = false;
        speed = 0.0f;
        torque = 0.0f;
        // Set rather than accumulated, so the crank clock starts afresh when ignition is
        // requested.
        stageTimer = advanceTimers ? dt : 0.0f;
        if (ignitionRequest)
            stage = EngineStage::Cranking;
        break;
    case EngineStage::Cranking:
        torque = 0.0f;
        if (!ignitionRequest) {
            stage = EngineStage::Off;
            break;
        }
        if (stageTimer > crankTime) {
            // Starts the limiter clock at the end of its window; at zero the engine would begin in
            // a fuel cut.
            stageTimer = revCutWindow;
            speed = idleSpeed;
            stopRequest = false;
            stage = EngineStage::Running;
        }
        if (advanceTimers)
            stageTimer += dt;
        break;
    case EngineStage::Running:
        // The timer test stops a new cut from starting while one is still running. With a
        // revCutWindow of 0 the speed is still pulled back to the limit, but the throttle is not
        // cut.
        if (speed > revLimitSpeed && stageTimer > revCutWindow) {
            speed = revLimitSpeed;
            stageTimer = 0.0f; // a fuel cut starts
        }
        // The zero stays in throttle until Step or the shift logic writes it again.
        if (stageTimer < revCutWindow)
            throttle = 0.0f;
        torque = GetTorque(-1.0f, throttle, idleAssist);
        stageTimer += dt;
        speed = std::max(speed, 0.1f);
        // Honoured only with the ignition simulation, because without it the next call would force
        // the stage back to Running.
        if (stopRequest && gPhysicsDebug.ignitionSimulation) {
            stopRequest = false;
            stage = EngineStage::Stopping;
        }
        break;
    case EngineStage::Stopping:
        // Zero throttle without idle assist leaves the brake curve alone to slow the engine. It
        // counts as off below a quarter of idle, 26.18 rad/s for an idle of 104.72.
        torque = GetTorque(-1.0f, 0.0f, false);
        if (speed < 0.25f * idleSpeed)
            stage = EngineStage::Off;
        break;
    }
    // netTorque trails the torque less friction, with separate smoothing for rising and falling.
    // At dt = 0.01 the last factors make 1, so k = 0.9 closes a tenth of the gap per call.
    const float k = netTorque < torque ? tuning.torqueInertiaUp : tuning.torqueInertiaDown;
    netTorque += (torque - speed * frictionCoef - netTorque) * (1.0f - k) * dt * 100.0f;
}

// The mode machine only chooses target; engagement then follows it at a limited rate. With the
// clutch manual or disabled, target keeps whatever was last written to it and engagement still
// follows.
float LaunchClutch::Update(const VehicleEngine& engine, int32_t gear, float x, float h)
{
    const float idle = engine.idleSpeed * idleSpeedFactor;
    const float power = engine.speedAtPeakPower * powerSpeedFactor;
    // Up to half throttle the launch speed is idle, then it climbs to power at full throttle: with
    // 100 and 300, x = 0.75 gives 200.
    const float launch = DriveClampBetween(idle + 2.0f * (power - idle) * (x - 0.5f), idle, power);
    if (enabled && !manualClutch) {
        switch (mode) {
        case LaunchClutchMode::Idle:
            target = 0.0f;
            if (x > 0.05f) {
                mode = LaunchClutchMode::Armed;
                slipTime = 0.0f;
            }
            break;
        case LaunchClutchMode::Armed:
            if (engine.speed > launch)
                mode = LaunchClutchMode::Slipping;
            break;
        case LaunchClutchMode::Slipping: {
            slipTime += h;
            // The rest of the case still runs, so reaching the lock condition below overrides this
            // return to Idle.
            if (x <= 0.1f)
                mode = LaunchClutchMode::Idle;
            const float rate = DriveClampBetween(rateAtZeroThrottle + (rateAtFullThrottle - rateAtZeroThrottle) * x,
                                                 rateAtZeroThrottle, rateAtFullThrottle);
            // Gaining more than a fifth of the idle to peak-torque span per second: for 100 and
            // 400 rad/s that is 60 rad/s per second.
            const bool quick = engine.acceleration > 0.2f * (engine.speedAtPeakTorque - engine.idleSpeed);
            // The band reaches 104.72 rad/s (1000 rpm) below launch but not down to idle; there
            // the engine must not be losing speed faster than minEngineAcceleration allows.
            const bool inBand = (engine.speed > std::max(engine.idleSpeed, launch - 104.72f) &&
                                 engine.acceleration >= minEngineAcceleration) ||
                                engine.speed > launch;
            if (inBand) {
                if (quick || engine.speed > engine.speedAtPeakPower)
                    target += rate * h;
                else
                    target -= h;
            } else {
                // These two steps add up: a slow engine near idle opens the clutch by 2h, while
                // one picking up speed quickly still closes it by (rate - 1) * h.
                if (engine.speed <= 2.0f * engine.idleSpeed)
                    target -= h;
                if (!quick)
                    target -= h;
                else
                    target += rate * h;
            }
            target = std::clamp(target, 0.0f, 1.0f);
            // Slipping ends well before full closure with the default lockTarget of 0.5, and at
            // once in gears above index 2.
            if (target >= lockTarget || gear > 2) {
                target = 1.0f;
                mode = LaunchClutchMode::Locked;
            }
            break;
        }
        case LaunchClutchMode::Locked:
            // Only indices 0 and 2, reverse and first, drop back to a launch; higher gears stay
            // locked even at idle speed.
            if (engine.speed <= engine.idleSpeed && (gear == 0 || gear == 2))
                mode = LaunchClutchMode::Idle;
            break;
        }
    }
    // min and max stop the move at target. A rate of 10 closes the clutch fully in 0.1 s.
    if (engagement < target)
        engagement = std::min(target, engagement + riseRate * h);
    else
        engagement = std::max(target, engagement - fallRate * h);
    engagement = std::clamp(engagement, 0.0f, 1.0f);
    return engagement;
}

// Shares torque x, with settings.split going to a. Both torques are cleared first, so a type that
// is not handled leaves the wheels undriven.
void Differential::Split(const DifferentialSettings& settings, float x, VehicleWheel& a, VehicleWheel& b)
{
    // A non-zero debug type brings its own lock coefficient; split, scale and thresholds still
    // come from settings.
    const int32_t type = gPhysicsDebug.differentialOverride != 0 ? gPhysicsDebug.differentialOverride : settings.type;
    const float lockCoef = gPhysicsDebug.differentialOverride != 0 ? gPhysicsDebug.overrideLockCoef : settings.lockCoef;
    a.driveTorque = 0.0f;
    b.driveTorque = 0.0f;
    // Moves torque from the faster wheel to the slower: spins of 52 and 50 with a coefficient of
    // 10 shift 20 N.m from a to b.
    const float hLock = (a.spinSpeed - b.spinSpeed) * lockCoef;
    const float split = settings.split;
    const float o = split * x;
    const float scale = settings.torqueScale;
    if (type == DifferentialSettings::kLocked) {
        a.driveTorque = (o - hLock) * scale;
        b.driveTorque = ((1.0f - split) * x + hLock) * scale;
        return;
    }
    if (type != DifferentialSettings::kOpen && type != DifferentialSettings::kLimitedSlip)
        return;
    // Only forward torque against a real wheel reaction is shared by load; engine braking and
    // unloaded wheels use the fixed split at the end.
    if (x > 0.0f && (std::fabs(a.reactionTorque) >= 0.001f || std::fabs(b.reactionTorque) >= 0.001f)) {
        // A resisting reaction is negative, so it is flipped, and one that helps the wheel counts
        // as zero.
        const float rA = std::max(-a.reactionTorque, 0.0f);
        const float rB = std::max(-b.reactionTorque, 0.0f);
        float ratio, difference;
        // The wheel with more resistance gets at most the summed reactions, and the other gets o
        // plus what is left over. For x = 200, split 0.5 and reactions of 30 and 50, b gets 80 and
        // a gets 120.
        if (rB >= rA) {
            const float q = std::min(rA + rB, o);
            b.driveTorque = q;
            a.driveTorque = o + std::max(o - q, 0.0f);
            // A reaction near zero yields a huge ratio instead of a division by zero, which puts
            // it past any ordinary threshold.
            ratio = rA <= 1e-4f ? 1.08e19f : rB / rA;
            difference = rB - rA;
        } else {
            const float q = std::min(rA + rB, o);
            a.driveTorque = q;
            b.driveTorque = o + std::max(o - q, 0.0f);
            ratio = rB <= 1e-4f ? 1.08e19f : rA / rB;
            difference = rA - rB;
        }
        if (type == DifferentialSettings::kLimitedSlip && settings.torqueThreshold < difference) {
            // Below the ratio threshold only the lock torque moves across. At or above it the axle
            // acts as one: fixed split, and both spin speeds overwritten with their mean.
            if (ratio < settings.ratioThreshold) {
                a.driveTorque -= hLock;
                b.driveTorque += hLock;
            } else {
                a.driveTorque = scale * split * x;
                b.driveTorque = (1.0f - split) * scale * x;
                const float mean = 0.5f * (a.spinSpeed + b.spinSpeed);
                a.spinSpeed = b.spinSpeed = mean;
            }
        }
        return;
    }
    a.driveTorque = scale * split * x;
    b.driveTorque = (1.0f - split) * scale * x;
}

// Carries wheel speed and load back through the gears: speed is multiplied by the overall ratio,
// load divided by it. With 3 * 4 = 12, a wheel at 20 rad/s gives 240 and a load of -600 gives -50.
// A layout with too few wheels gives zeros.
void VehicleDrivetrain::UpdateGearboxInput(const VehicleWheel* w, int32_t wheelCount)
{
    float wheelSpeed = 0.0f;
    float load = 0.0f;
    const float t = driveTorque;
    // Under positive drive the larger reaction counts, the one that resists less, and it stands
    // for both wheels: -60 and -40 give 2 * -40 = -80.
    auto pick = [](bool useMin, float p, float q) { return useMin ? std::min(p, q) : std::max(p, q); };
    if (layout.singleRear && wheelCount > 0) {
        wheelSpeed = w[wheelCount - 1].spinSpeed;
        load = w[wheelCount - 1].reactionTorque;
    } else if (layout.all && wheelCount > 3) {
        const float s = centreDiff.split;
        const float front = 2.0f * pick(t * s <= 0.0f, w[1].reactionTorque, w[0].reactionTorque);
        const float rear = 2.0f * pick((1.0f - s) * t <= 0.0f, w[3].reactionTorque, w[2].reactionTorque);
        load = 2.0f * pick(t <= 0.0f, rear, front);
        wheelSpeed = 0.5f * (0.5f * (w[0].spinSpeed + w[1].spinSpeed) + 0.5f * (w[2].spinSpeed + w[3].spinSpeed));
    } else if (layout.front && wheelCount > 1) {
        load = 2.0f * pick(t <= 0.0f, w[1].reactionTorque, w[0].reactionTorque);
        wheelSpeed = 0.5f * (w[0].spinSpeed + w[1].spinSpeed);
    } else if (layout.rear && wheelCount > 3) {
        load = 2.0f * pick(t <= 0.0f, w[3].reactionTorque, w[2].reactionTorque);
        wheelSpeed = 0.5f * (w[2].spinSpeed + w[3].spinSpeed);
    }
    float ratio;
    if (gear < 0 || gear >= gearCount) {
        load = 0.0f;
        ratio = gearRatio[kNeutral] * finalDrive;
    } else {
        ratio = gearRatio[gear] * finalDrive;
        // Neutral, or a ratio near zero, passes no load and avoids the division.
        load = gear == kNeutral || std::fabs(ratio) < 0.01f ? 0.0f : load / ratio;
    }
    gearboxSpeed = ratio * wheelSpeed;
    loadTorque = load;
}

// Solves the coupling torque, runs the shift logic and clutch, moves the engine, then drives the
// wheels. h must be above zero, which Step ensures. The gear may change halfway, so the ratio is
// looked up again after the shift logic.
void VehicleDrivetrain::StepEngineAndCoupling(const DrivingTuningBlock& tuning, VehicleWheel* wheels,
                                              int32_t wheelCount, float throttle, float brake, float handbrake,
                                              float h)
{
    // The false flag holds the crank clock still here, so crankTime is counted once per sub-step.
    engine.Update(tuning, h, false);
    if (gPhysicsDebug.ignitionSimulation && engine.stage == EngineStage::Cranking)
        gear = kNeutral;
    const int32_t g = RatioGear();
    const float k = gearRatio[g] * finalDrive;

    float id = baseDrivelineInertia;
    if (g != kNeutral) {
        const int32_t mode = gPhysicsDebug.inertiaDivisorOverride >= 0 ? gPhysicsDebug.inertiaDivisorOverride
                                                                        : inertiaDivisorMode;
        // Mode 1 divides by the squared ratio, the usual way to carry an inertia across gears.
        // With k = 12, wheel inertia 1 and 0.01 extra, 2.01 / 144 adds about 0.014.
        const float d = mode == 1 ? k * k : mode == 2 ? std::sqrt(std::fabs(k)) : std::fabs(k);
        const float wheelInertia = wheels && wheelCount > 0 ? wheels[0].inertia : 0.0f;
        id += (2.0f * wheelInertia + extraDrivelineInertia) / std::max(0.01f, d);
    }
    drivelineInertia = id;

    const float e = gPhysicsDebug.engineCouplingOverride > 0.0f ? gPhysicsDebug.engineCouplingOverride
                                                                 : couplingCoefEngine;
    const float wc = gPhysicsDebug.wheelCouplingOverride > 0.0f ? gPhysicsDebug.wheelCouplingOverride
                                                                 : couplingCoefWheels;
    const float mE = 1.0f / std::max(1e-4f, e * engine.inertia);
    const float mD = 1.0f / std::max(1e-4f, wc * id);
    const float s = (mE + mD) * h;
    // tau is the torque that would bring engine and gearbox to one speed within h. Engine 300,
    // gearbox 290, t = 100, load -50, mE = mD = 5 and h = 0.01 give (305 - 290 + 2.5) / 0.1 = 175,
    // and both sides end at 296.25.
    float tau = 0.0f;
    if (std::fabs(s) > 1e-8f) {
        const float t = engine.speed * engine.frictionCoef + engine.torque;
        if (t > 0.0f)
            tau = (engine.speed + t * mE * h - gearboxSpeed - loadTorque * mD * h) / s;
        else
            tau = (engine.speed - t * mE * h - gearboxSpeed + loadTorque * mD * h) / s;
    }
    if (gPhysicsDebug.maxCouplingTorque > 0.0f)
        tau = std::clamp(tau, -gPhysicsDebug.maxCouplingTorque, gPhysicsDebug.maxCouplingTorque);

    // May change the gear, the throttle and clutch.target. A Locked clutch leaves target alone in
    // its own update, so an opening asked for here lasts through the shift.
    if (shiftLogic)
        shiftLogic(shiftContext, brake, handbrake, h);

    if (gPhysicsDebug.ignitionSimulation && engine.stage != EngineStage::Running)
        clutch.target = 0.0f;
    else
        clutch.Update(engine, gear, throttle, h);

    engine.Update(tuning, h, true);
    const int32_t gNow = RatioGear();
    // Neutral cuts the coupling whatever the clutch does.
    const float c = gNow == kNeutral ? 0.0f : clutch.engagement;
    engine.speed += (engine.torque - c * tau - engine.speed * engine.frictionCoef) / std::max(1e-4f, engine.inertia) * h;
    engine.acceleration = (engine.speed - engine.previousSpeed) / h;
    engine.previousSpeed = engine.speed;
    // Without the ignition simulation the engine cannot stall.
    if (!gPhysicsDebug.ignitionSimulation)
        engine.speed = std::max(engine.speed, engine.idleSpeed);
    driveTorque = gearRatio[gNow] * drivelineEfficiency * finalDrive * c * tau;
    couplingTorque = tau;
    couplingFactor = c;

    if (!wheels)
        return;
    const float kNow = gearRatio[gNow] * finalDrive;
    if (layout.singleRear) {
        // In neutral the driven wheel still carries inertia, reckoned with the ratio of index 2
        // when the table has one.
        const float share = gNow == kNeutral
                                ? (gearCount >= 3 ? (finalDrive * gearRatio[2]) * (finalDrive * gearRatio[2]) * id : 0.0f)
                                : kNow * kNow * id;
        for (int32_t i = 0; i < wheelCount; ++i) {
            VehicleWheel& w = wheels[i];
            w.drivelineInertiaShare = w.driven ? share : 0.0f;
            w.driveTorque = w.driven && gNow != kNeutral ? driveTorque : 0.0f;
        }
        return;
    }
    const float extra = layout.all ? 2.0f * extraDrivelineInertia : extraDrivelineInertia;
    for (int32_t i = 0; i < wheelCount; ++i) {
        VehicleWheel& w = wheels[i];
        // Cleared first because neutral returns early and the differentials only write the wheels
        // of driven axles.
        w.driveTorque = 0.0f;
        w.drivelineInertiaShare = w.driven && gNow != kNeutral ? kNow * kNow * id + extra : 0.0f;
    }
    if (gNow == kNeutral)
        return;
    if (layout.all && wheelCount > 3) {
        // Of centreDiff only split is used: a fixed share goes forward and the rest to the rear.
        Differential::Split(frontDiff, centreDiff.split * driveTorque, wheels[0], wheels[1]);
        Differential::Split(rearDiff, (1.0f - centreDiff.split) * driveTorque, wheels[2], wheels[3]);
    } else if (layout.front && wheelCount > 1) {
        Differential::Split(frontDiff, driveTorque, wheels[0], wheels[1]);
    } else if (layout.rear && wheelCount > 3) {
        Differential::Split(rearDiff, driveTorque, wheels[2], wheels[3]);
    }
}

// Takes in the throttle and idle assist even when dt is zero, then returns before h could become
// zero.
void VehicleDrivetrain::Step(const DrivingTuningBlock& tuning, VehicleWheel* wheels, int32_t wheelCount,
                             const WheelStepAids* aids, const WheelStepInputs& inputs, int32_t substeps, float dt,
                             bool stepWheels)
{
    engine.throttle = inputs.throttle;
    engine.idleAssist = gear == kNeutral || clutch.engagement < 0.5f;
    if (dt <= 0.0f)
        return;
    const int32_t n = substeps < 2 ? 1 : substeps;
    const float h = dt / float(n);
    const WheelStepAids noAids;
    // The tyres' load terms hold over the sub-steps: the loads and profiles stay.
    if (stepWheels && wheels)
        for (int32_t w = 0; w < wheelCount; ++w) {
            wheels[w].holdTyreTerms = true;
            wheels[w].tyreTermsHeld = false;
        }
    for (int32_t i = 0; i < n; ++i) {
        // The clutch gets the driver's throttle from inputs, even while a fuel cut or a shift
        // holds engine.throttle at another value.
        StepEngineAndCoupling(tuning, wheels, wheelCount, inputs.throttle, inputs.brake, inputs.handbrake, h);
        if (stepWheels && wheels)
            for (int32_t w = 0; w < wheelCount; ++w)
                StepWheel(wheels[w], aids ? *aids : noAids, inputs, h);
        // Must follow the wheel step, as the next coupling needs the new spin speeds and
        // reactions.
        if (wheels)
            UpdateGearboxInput(wheels, wheelCount);
    }
    if (stepWheels && wheels)
        for (int32_t w = 0; w < wheelCount; ++w) {
            wheels[w].holdTyreTerms = false;
            wheels[w].tyreTermsHeld = false;
        }
}
