#pragma once
// The AI trainer's measuring maths (game mode 19, "AI TRAINER"): the speeds of a car's brake
// series, the radii of its circle series and the two-coefficient least-squares fit of the
// braking and turning models. The bench mode that drives the cars comes with the AI
// vehicle's trainer navigation.

#include <cstdint>
#include <vector>

// The brake series of a car: step = top speed (km/h) x 0.2777778 x 0.04 m/s and the speeds
// step x 1 .. step x 25, whose last is the top speed. A car without a physics row runs the
// set speeds 5.0 .. 30.0 m/s in steps of 2.5.
struct TrainerBrakeSeries {
    float step = 0.0f;
    std::vector<float> speeds;
};
TrainerBrakeSeries MakeTrainerBrakeSeries(float topSpeedKmh);
TrainerBrakeSeries MakeTrainerSetBrakeSeries();

// The circle radii: from 10 m, times 35^0.1 in single precision while below 350 m (eleven).
std::vector<float> MakeTrainerCircleRadii();

// Fits y = c1 x + c2 x^2 without constant term by least squares over n samples and answers
// the root-mean-square error. A singular system (fewer than two distinct samples) is
// skipped: false, and c1, c2 and the error keep their values.
bool FitSpeedCurve(const float* x, const float* y, int32_t n, float& c1, float& c2, float& error);
