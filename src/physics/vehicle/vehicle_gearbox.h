#pragma once
// The gear-change machinery: the shift stage machine run in every drivetrain sub-step, the
// automatic shift decision, the throttle control that matches the engine speed during a
// change, and the anticipation value the driver avatar reads.

#include <cstdint>

struct VehicleDrivetrain;
struct VehicleWheel;

enum class ShiftStage : int32_t {
    Settle = 0,
    Ready = 1,
    BeginUpshift = 2,
    Upshifting = 3,
    BeginDownshift = 4,
    Downshifting = 5,
};

struct VehicleGearbox {
    ShiftStage shiftStage = ShiftStage::Ready;
    int32_t shiftDelta = 0;
    float shiftTimer = 0.0f;
    float downshiftDuration = 0.0f;
    float startEngineSpeed = 0.0f;
    float matchThrottle = 0.0f;
    float savedThrottle = 0.0f;
    int32_t shownGear = 1;
    bool lightWheelSeen = false;
    bool holdAfterShift = false;
    float wheelSpinLimit = 1.2f;
    float upshiftDuration = 0.3f;
    float downshiftBaseDuration = 0.3f;
    float redlineShare = 0.7f;
    float secondToFirstShare = 0.5f;
    bool automatic = true;
    int32_t anticipationState = 0;
    float shiftAnticipation = 10.0f;
    float previousEngineSpeed = 0.0f;

    // What one sub-step reads of its vehicle.
    struct Context {
        VehicleDrivetrain* drivetrain = nullptr;
        const VehicleWheel* wheels = nullptr;
        int32_t wheelCount = 0;
        float mass = 0.0f;
    };

    void Step(const Context& vehicle, float brake, float handbrake, float h);
    float UpshiftSpeed(const VehicleDrivetrain& train) const;
    void UpdateShiftAnticipation(VehicleDrivetrain& train, float dt);
    // Sets the gear and the shown gear for 0 <= index < gearCount; otherwise nothing.
    void SetGear(VehicleDrivetrain& train, int32_t index);
    // The drivetrain's shift hook for a context of this type.
    static void StepHook(void* context, float brake, float handbrake, float h);

private:
    void DecideShift(const Context& vehicle, float groundSpin, float axleSpin, float fullTorque,
                     const float* wheelTorque, const float* engineSpeed, float midSpeed, float handbrake,
                     float brake);
    void MatchEngineSpeed(VehicleDrivetrain& train, float targetSpeed, float duration, float h);
};

// A gearbox with its vehicle context, the thing the drivetrain's hook points at.
struct GearboxHookContext {
    VehicleGearbox* gearbox = nullptr;
    VehicleGearbox::Context vehicle;
};
