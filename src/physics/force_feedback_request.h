#pragma once
// What the physics service tells the input service about the player's vehicle: the force
// feedback it asks for while it steps the vehicle, and whether that vehicle is a bike.
// The physics thread writes these and the main thread reads them once per frame, so every
// field is atomic; the peaks are raised with an atomic maximum and taken with an exchange.

#include <atomic>
#include <cstdint>

struct ForceFeedbackRequest {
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

extern ForceFeedbackRequest gForceFeedbackRequest;
extern PhysicsPlayerVehicle gPhysicsPlayerVehicle;
