#pragma once
// The light signals of an AI vehicle: horn and headlight patterns (lists of switching times),
// the turn indicators and hazard blinking, the police lights, pushed into the car's light
// flags after every change.

#include "world/ai_world_hooks.h"

#include <cstdint>

class CarState;

class AiVehicleSignals {
public:
    static constexpr int32_t kMarks = 8;
    static constexpr float kBlinkPeriod = 0.5f;

    // Clears everything but the police-signals flag and the car, headlights on by default,
    // then pushes.
    void Reset();
    // Bound to a car (null: none) with or without siren and police lights.
    void Bind(CarState* car, bool policeSignals);
    // A horn pattern chosen by x in [0, 1): nothing for a police car or while one runs.
    void StartHorn(float x, float now);
    // The patterns and blinking at the time; then the outputs are pushed.
    void Step(float now);
    // Indicators: side A (turn kind 1, higher lane) is the right, side B the left; hazard
    // blinking selects both.
    void SetIndicator(bool right, float now);
    void ClearIndicators();
    void StartHazard(float now);
    // The outputs into the car's light flags.
    void Push() const;

    float hornMarks[kMarks] = {};
    int32_t hornStep = 0;
    bool hornRunning = false;
    float hornStart = -1.0f;
    float headlightMarks[kMarks] = {};
    int32_t headlightStep = 0;
    bool headlightRunning = false;
    float headlightStart = -1.0f;
    bool headlightDefault = true;
    bool headlightLoop = false;
    bool leftIndicator = false, rightIndicator = false;
    bool blinking = false;
    float nextToggle = 0.0f;
    bool horn = false, headlights = true, leftLamp = false, rightLamp = false, policeLights = false;
    bool policeSignals = false;
    CarState* car = nullptr;
};
