// The chronopack: acceleration times from standstill and braking distances to standstill,
// measured inside every physics step and logged once per result.
#include "core/logger.h"
#include "physics/physics_tuning.h"
#include "physics/vehicle/physics_vehicle.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kChronoMoving = 0.5f;

// Marks each result with -1, meaning "not reached yet"; StepChronopack relies on exactly that
// value to record a result once.
void ChronoClearRun(VehicleChronopack& c, float odometer)
{
    c.startOdometer = odometer;
    c.elapsed = -1.0f;
    for (float& r : c.result)
        r = -1.0f;
}

} // namespace

// Enters state 2, which waits for the vehicle to stand still. StepChronopack then moves to 1 when
// it does and to 3, the timed run, when it sets off.
void PhysicsVehicle::StartAccelerationTest()
{
    VehicleChronopack& c = chrono;
    for (float& d : c.brakeDistance)
        d = 0.0f;
    c.peakSlip = c.peakEngineSpeed = c.slipIntegral = c.limiterTime = 0.0f;
    ChronoClearRun(c, odometer);
    c.accelState = 2;
}

void PhysicsVehicle::StartBrakingTest(float startSpeedMph)
{
    VehicleChronopack& c = chrono;
    for (float& d : c.brakeDistance)
        d = 0.0f;
    // Starting from zero keeps the first step from looking like a drop through the start speed.
    c.previousSpeed = 0.0f;
    c.brakeStartSpeed = startSpeedMph;
    ChronoClearRun(c, odometer);
    c.brakeState = 1;
}

void PhysicsVehicle::ResetChronopackResults()
{
    VehicleChronopack& c = chrono;
    for (float& d : c.brakeDistance)
        d = 0.0f;
    c.brakeState = c.accelState = 0;
    ChronoClearRun(c, odometer);
}

void PhysicsVehicle::StepChronopack(float dt)
{
    VehicleChronopack& c = chrono;
    Vec4 velocity;
    if (physicsSystem && !chassis.IsInvalid())
        velocity = physicsSystem->GetLinearVelocity(chassis);
    const float v = std::sqrt(Dot3(velocity, velocity));
    const bool moving = v > kChronoMoving;
    // A one-shot request, cleared as it is taken. It arms both tests at once, with braking
    // measured from 60 mph.
    if (gPhysicsDebug.accelChronoRequest) {
        gPhysicsDebug.accelChronoRequest = false;
        c.startOdometer = odometer;
        c.accelState = 2;
        c.peakSlip = c.peakEngineSpeed = c.slipIntegral = c.limiterTime = 0.0f;
        ChronoClearRun(c, odometer);
        for (float& d : c.brakeDistance)
            d = 0.0f;
        c.brakeState = 1;
        c.brakeStartSpeed = 60.0f;
        c.previousSpeed = 0.0f;
    }
    if (c.accelState == 2 && v < kChronoMoving) {
        c.accelState = 1;
    } else if (c.accelState == 1 && moving) {
        c.accelState = 3;
        // The clock and the distance restart at the first movement, so time spent waiting at the
        // line is not counted.
        c.elapsed = 0.0f;
        c.startOdometer = odometer;
    }
    if (c.accelState == 3 || c.brakeState == 3)
        c.elapsed += dt;
    const VehicleEngine& engine = model.drivetrain.engine;
    if (c.accelState == 3) {
        float sum = 0.0f;
        int32_t driven = 0;
        for (int32_t i = 0; i < model.wheelCount; ++i) {
            const VehicleWheel& w = model.wheels[i];
            if (!w.driven)
                continue;
            // Slip is the tire's surface speed minus the body's speed, in m/s. Wheels turning
            // slower than the vehicle count as 0 in the mean.
            const float s = std::fabs(w.spinSpeed * w.radius) - v;
            c.peakSlip = std::max(c.peakSlip, s);
            sum += std::max(0.0f, s);
            ++driven;
        }
        if (driven > 0)
            c.slipIntegral += sum / float(driven) * dt;
        c.peakEngineSpeed = std::max(c.peakEngineSpeed, engine.speed);
        // Within 1% of the rev limit counts as time on the limiter.
        if (engine.speed >= 0.99f * engine.revLimitSpeed)
            c.limiterTime += dt;
        const float d = odometer - c.startOdometer;
        // Speeds are in m/s and distances in metres; the quarter mile converts to miles, so it is
        // reached just after 402 m.
        const bool reached[6] = {v > 27.7778f, v > 55.5556f, d > 1000.0f, d > 400.0f, d * 6.21371e-4f > 0.25f,
                                 v > 26.8225f};
        static const char* const kNames[6] = {"0 to 100 km/h", "0 to 200 km/h", "0 to 1000 m",
                                              "0 to 400 m",    "0 to 1/4 mile", "0 to 60 mph"};
        // Checked in this order; the quarter mile is the sixth result and 60 mph the fifth.
        static const int32_t kSlot[6] = {0, 1, 2, 3, 5, 4};
        for (int32_t k = 0; k < 6; ++k) {
            float& result = c.result[kSlot[k]];
            if (result != -1.0f || !reached[k])
                continue;
            result = c.elapsed;
            // Dividing the integral by the elapsed time makes the mean independent of step length:
            // 6 m of accumulated slip over 4 s is 1.5 m/s.
            const float meanSlip = c.elapsed > 0.0f ? c.slipIntegral / c.elapsed : 0.0f;
            const float limiter = c.elapsed > 0.0f ? c.limiterTime / c.elapsed * 100.0f : 0.0f;
            LOG_INFO("Chronopack: %s = %.2f s (gear %d, %.0f rpm, peak slip %.1f m/s, peak %.0f rpm, mean slip %.1f "
                    "m/s, limiter %.0f%%)\n",
                    kNames[k], c.elapsed, GetGear(), engine.speed * 9.549296f, c.peakSlip,
                    c.peakEngineSpeed * 9.549296f, meanSlip, limiter);
        }
    }
    if (c.brakeState == 1) {
        // Converts mph to m/s, so 60 becomes about 26.82. Measuring begins only on the step where
        // the speed falls through this value with the brake applied; coasting through it does not
        // start a run.
        const float start = c.brakeStartSpeed * 0.44694445f;
        if (c.previousSpeed > start && v < start && brake > 0.0f)
            c.brakeState = 3;
        c.previousSpeed = v;
    } else if (c.brakeState == 3) {
        const float f = v * dt * 3.28084f;
        if (moving) {
            // Each distance, in feet, grows only below its own speed, so one stop can fill all
            // four. A figure covers its full range only if the run began at or above that speed;
            // from 60 mph all four grow alike.
            if (v < 27.7778f)
                c.brakeDistance[0] += f;
            if (v < 35.755554f)
                c.brakeDistance[1] += f;
            if (v < 31.286112f)
                c.brakeDistance[2] += f;
            if (v < 26.816668f)
                c.brakeDistance[3] += f;
        }
        if (v < 0.5f) {
            // Back to idle, so the result is logged once and a new run needs a new request.
            c.brakeState = 0;
            LOG_INFO("Chronopack: braking 100kmh/80mph/70mph/60mph to 0 = %.2f/%.2f/%.2f/%.2f ft\n", c.brakeDistance[0],
                    c.brakeDistance[1], c.brakeDistance[2], c.brakeDistance[3]);
        }
    }
}
