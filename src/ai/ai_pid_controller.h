#pragma once
// The small PID controller of the locomotions: its integral runs over a sliding time window
// kept in a ring of samples, and each of its three terms passes through a response curve
// before weighting. The ring is sized once by Init; updates allocate nothing.

#include <cstddef>
#include <cstdint>
#include <vector>

// The shaping of one term: 0 linear, 1 quadratic, 2 signed quadratic, 3 cubic, 4 cosine,
// 5 signed cosine, 6 sine; any other type passes the term through.
struct AiResponseCurve {
    int32_t type = 0;
    float gain = 1.0f;
    float offset = 0.0f;

    float Apply(float x) const;
};

class AiPidController {
public:
    static constexpr int32_t kModeError = 0;    // the error, its change and windowed sum
    static constexpr int32_t kModeRate = 1;     // the error, the measured value's rate, the mean error
    static constexpr int32_t kModeAbsolute = 2; // the measured value, its rate, the mean error

    struct Sample {
        float error = 0.0f;
        float dt = 0.0f;
    };

    // Sizes the ring to `capacity` samples and enables the controller.
    void Init(float minimum, float maximum, float windowSeconds, bool scaleProportional, int32_t ringCapacity);
    // Disables it and gives the ring back.
    void Release();
    void ResetState(bool clearRing);
    void SetMode(int32_t newMode)
    {
        ResetState(true);
        mode = newMode;
    }
    void SetGains(float p, float i, float d)
    {
        kP = p;
        kI = i;
        kD = d;
    }
    // One control step; the result is `output` (also answered).
    float Update(float measured, float setpoint, float dt);

    int32_t mode = kModeError;
    float outputMin = 0.0f;
    float outputMax = 1.0f;
    std::vector<Sample> history;
    int32_t count = 0;
    int32_t tail = -1; // just before the oldest sample
    int32_t head = 0;  // where the next sample goes
    int32_t capacity = 0;
    float integral = 0.0f;
    float window = 0.0f;
    float windowTime = 0.0f;
    float pInput = 0.0f, iInput = 0.0f, dInput = 0.0f;
    AiResponseCurve pCurve, iCurve, dCurve;
    float kP = 0.0f, kI = 0.0f, kD = 0.0f;
    float lastMeasured = 0.0f;
    float lastSetpoint = 0.0f;
    float output = 0.0f;
    uint8_t enabled = 0;
    uint8_t scaleP = 0; // mode 0: the proportional term / dt x 0.04

private:
    void Integrate(float dt);
    // The error of the newest sample (the ring holds at least one).
    float NewestError() const { return history[size_t((head + capacity - 1) % capacity)].error; }
};
