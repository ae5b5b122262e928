#pragma once
// The navigation of the AI trainer: it places its car itself and runs one measuring test at a
// time, each a short sequence of states: a braking test (hold a speed, then brake fully until
// standstill), a turning test (drive a circle faster and faster until grip is lost) and an
// acceleration test (half throttle from a standing start, speed sampled once per metre). The
// training mode starts a test through an entry operation, polls the state until it is back at
// SEQ_NOTHING (finished) or at SEQ_ERROR (failed) and reads the result fields. Besides, it
// keeps running driving statistics that the mode shows as a text page.

#include "ai/ai_fsm.h"
#include "ai/ai_math.h"
#include "ai/ai_veh_navigation.h"

#include <cstdint>

class DebugTextPrinter;
struct Matrix44;

class AiVehNavTrainer : public AiVehNavigation, public AiFsm {
public:
    enum Sequence : uint32_t {
        kSeqNothing = 0,
        kSeqBrakeHold = 3,
        kSeqBrakeStop = 4,
        kSeqTurningSpeed = 7,
        kSeqAccel = 12,
        kSeqError = 19,
    };

    AiVehNavTrainer()
    {
        nextState = kSeqNothing;
        pending = 1;
    }

    void Attach(AiVehicle& vehicle) override;
    void Reset(bool full) override;
    // The sequence's update, then the statistics: the sequences see last frame's statistics.
    void Update(float dt, float now) override;
    void Detach() override {}
    void DrawDebug(DebugDrawList& list) override;
    void PrintDebug(AiDebugLines&) override {}
    bool GetDriveTarget(AiVec4& direction, float& speed) override;
    void GetGroundHeight(float& height, float& bank) override;
    bool OnFsmEvent(uint32_t event, uint32_t inState) override;

    // The entry operations of the training mode: each places the car, resets the navigation
    // and asks for the first state of its test.
    void StartBrakingTest(const Matrix44& transform, float speed, float holdTime);
    void StartTurningTest(const Matrix44& transform, float radius);
    void StartAccelerationTest(const Matrix44& transform, float initialSpeed, float endSpeed);
    // The statistics page: the state's name, then one line per statistic.
    void PrintStatistics(DebugTextPrinter& printer) const;
    static const char* SequenceName(uint32_t s);

    // Teleports the car (snapped to the ground) and launches it at the speed (negative: the
    // first parameter) along world z; nothing without a car or a physics vehicle.
    void PlaceVehicle(const Matrix44& transform, float speed);
    void UpdateStatistics(float dt, float now);
    // How long the current hold condition has held without a break (starting it when needed).
    float TimeSinceMark();
    AiVec4 GetCircleTarget() const;
    float GetCircleError() const;

    float param0 = 0.0f, param1 = 0.0f, param2 = 0.0f, param3 = 0.0f;
    float startTime = -1.0f;
    float simuTime = 0.0f;
    float slidingTime = 0.0f, oversteerTime = 0.0f, understeerTime = 0.0f;
    float lowAccelStart = -1.0f, lowAccelTime = -1.0f;
    float meanSpeed = 0.0f, instSpeed = 0.0f, smoothSpeed = 0.0f, instAccel = 0.0f, smoothAccel = 0.0f;
    float markTime = -1.0f, timeSinceMark = 0.0f;
    float sequenceStart = 0.0f, sequenceTime = 0.0f;
    AiVec4 startPoint{0.0f, 0.0f, 0.0f, 1.0f};
    AiVec4 currentPoint{0.0f, 0.0f, 0.0f, 1.0f};
    float measuredDistance = 0.0f;
    float resultSpeed = 0.0f;
    float resultMeanSpeed = 0.0f;
    float rampSpeed = 0.0f;

private:
    // The car's pose and motion: its car state's when it has one, else the vehicle's own.
    AiFrame CarFrame() const;
    AiVec4 CarVelocity() const;
    float CarSpeed() const;
    float BodySpeed() const;
    void SetHalted(bool halted);
    void UpdateBrakeHold();
    void UpdateBrakeStop();
    void UpdateTurning();
    void UpdateAcceleration();
};
