#pragma once
// What the physics service tells the input service about the player's vehicle: the force
// feedback it asks for while it steps the vehicle, and whether that vehicle is a bike.
// The physics thread writes these and the main thread reads them once per frame, so every
// field is atomic; the peaks are raised with an atomic maximum and taken with an exchange.

#include <atomic>
#include <cstdint>

struct ForceFeedbackOutput {
    enum Mode : int32_t { kNone = 0, kSteeringWithDamper = 1, kTwoMotor = 2 };

    std::atomic<int32_t> mode{kNone};
    std::atomic<float> forceA{0.0f};
    std::atomic<float> forceB{0.0f};
    std::atomic<float> damper{0.0f};
    std::atomic<float> peakA{0.0f};
    std::atomic<float> peakB{0.0f};

    // Raises a peak to the value when it is larger (compare-and-swap maximum).
    static void RaisePeak(std::atomic<float>& peak, float value);
    void Reset();
};

struct PhysicsPlayerVehicle {
    std::atomic<bool> exists{false};
    std::atomic<uint8_t> isBike{0};
};

// What the input service knows of the player's device for the vehicle kind: whether it is
// there with a control that has a force-feedback interface, whether it has force feedback
// at all and whether it supports the rumble effect with variant 0 (motor A) or 1 (motor B).
struct ForceFeedbackDeviceCaps {
    bool ready = false;
    bool forceFeedback = false;
    bool rumbleA = false;
    bool rumbleB = false;
};

// The neighbours the steering force feedback asks; each answers "no" until installed. The
// input service fills the device while its device service exists.
struct ForceFeedbackHooks {
    ForceFeedbackDeviceCaps (*device)(bool bike) = nullptr;
};
extern ForceFeedbackHooks gForceFeedbackHooks;

// The front end fills it while it is installed; unset: no fade runs, no popup shows.
struct ForceFeedbackScreenHooks {
    bool (*fadeActive)() = nullptr;  // the current fade manager's active bit
    bool (*popupShown)() = nullptr;  // a popup or the waiting screen is shown
};
extern ForceFeedbackScreenHooks gForceFeedbackScreenHooks;

// The three-knot curve: the line through the first two knots below x2, else through the
// last two, clamped between the two values of the segment used.
float InterpolateThreeKnots(float x, const float knots[3], const float values[3]);

extern ForceFeedbackOutput gForceFeedbackOutput;
extern PhysicsPlayerVehicle gPhysicsPlayerVehicle;
