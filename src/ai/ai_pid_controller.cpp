/*
 * Turns a measured value and a setpoint into a clamped control output from three shaped, weighted
 * terms. Update picks the term inputs by mode, and Integrate maintains the windowed error sum in
 * the sample ring. Init must size the ring first, since without capacity Update just returns the
 * last output.
 */
#include "ai/ai_pid_controller.h"

#include <cmath>

float AiResponseCurve::Apply(float x) const
{
    switch (type) {
    case 0:
        return gain * x + offset;
    case 1:
        return gain * x * x + offset;
    case 2:
        // Only the square follows the sign of x: gain 1, offset 3 and x = -2 give 3 - 4 = -1. Type
        // 5 negates the offset too.
        return x >= 0.0f ? offset + gain * x * x : offset - gain * x * x;
    case 3:
        return gain * x * x * x + offset;
    case 4:
        return gain * std::cos(x) + offset;
    case 5:
        return x >= 0.0f ? gain * std::cos(x) + offset : -(gain * std::cos(x) + offset);
    case 6:
        return gain * std::sin(x) + offset;
    default:
        return x;
    }
}

void AiPidController::Init(float minimum, float maximum, float windowSeconds, bool scaleProportional,
                           int32_t ringCapacity)
{
    outputMin = minimum;
    outputMax = maximum;
    window = windowSeconds;
    scaleP = scaleProportional ? 1 : 0;
    capacity = ringCapacity > 0 ? ringCapacity : 0;
    history.assign(size_t(capacity), Sample{});
    count = 0;
    tail = capacity - 1;
    head = 0;
    enabled = 1;
    integral = windowTime = iInput = lastMeasured = output = 0.0f;
}

void AiPidController::Release()
{
    enabled = 0;
    history.clear();
    history.shrink_to_fit();
    capacity = 0;
    count = 0;
}

void AiPidController::ResetState(bool clearRing)
{
    integral = windowTime = iInput = lastMeasured = output = 0.0f;
    if (clearRing) {
        count = 0;
        tail = capacity - 1;
        head = 0;
    }
}

void AiPidController::Integrate(float dt)
{
    const float e = lastMeasured - lastSetpoint;
    // Evicts the oldest samples until the ring has a free slot and dt fits the window. A dt longer
    // than the whole window empties the ring, and the sums restart at exactly zero, without
    // rounding residue.
    while (count >= capacity || window < windowTime + dt) {
        if (count == 0) {
            windowTime = integral = 0.0f;
            break;
        }
        tail = (tail + 1) % capacity;
        const Sample& oldest = history[size_t(tail)];
        integral -= oldest.error * oldest.dt;
        windowTime -= oldest.dt;
        --count;
    }
    if (count < capacity) {
        history[size_t(head)] = Sample{e, dt};
        ++count;
        head = (head + 1) % capacity;
    }
    integral += e * dt;
    windowTime += dt;
    // Scales a partly filled window up to full length: window 2, windowTime 0.5 and integral 1
    // give 4. The other modes divide by window again, leaving the mean error, 2.
    iInput = windowTime > 0.0f ? window / windowTime * integral : 0.0f;
}

float AiPidController::Update(float measured, float setpoint, float dt)
{
    if (!enabled || dt < 0.00001f || capacity <= 0)
        return output;
    switch (mode) {
    case kModeError:
        lastSetpoint = setpoint;
        lastMeasured = measured;
        pInput = measured - setpoint;
        if (std::fabs(pInput) < 0.0001f)
            pInput = 0.0f;
        // NewestError must be read before Integrate, which pushes the current error into the ring.
        dInput = count > 0 ? (pInput - NewestError()) / dt : 0.0f;
        Integrate(dt);
        // A dt of 0.04 leaves the term unchanged; 0.02 doubles it.
        if (scaleP)
            pInput = pInput / dt * 0.04f;
        break;
    case kModeRate:
        pInput = measured - setpoint;
        // The rate needs the previous measurement, so lastMeasured is overwritten only afterwards,
        // yet before Integrate, which derives its error from it.
        dInput = count > 0 ? (measured - lastMeasured) / dt : 0.0f;
        lastMeasured = measured;
        lastSetpoint = setpoint;
        Integrate(dt);
        iInput /= window;
        break;
    default:
        pInput = measured;
        dInput = (measured - lastMeasured) / dt;
        lastMeasured = measured;
        lastSetpoint = setpoint;
        Integrate(dt);
        iInput /= window;
        break;
    }
    const float value = pCurve.Apply(pInput) * kP + iCurve.Apply(iInput) * kI + dCurve.Apply(dInput) * kD;
    output = value < outputMin ? outputMin : (value < outputMax ? value : outputMax);
    return output;
}
