#pragma once
// The AI trainer's measuring maths (game mode 19, "AI TRAINER"): the speeds of a car's brake
// series, the radii of its circle series and the two-coefficient least-squares fit of the
// braking and turning models. The bench mode that drives the cars comes with the AI
// vehicle's trainer navigation.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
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

// One car's measurements and fits as "DataBase/AiTrainer.xml" keeps them: its valid brake
// tests (speed, distance) and circle tests (radius, top speed), at most 128 of each.
struct TrainerResult {
    static constexpr size_t kMaxTests = 128;
    int32_t carId = 0;
    float turnCoef1 = 0.0f, turnCoef2 = 0.0f, turnStdErr = 0.0f;
    float brakeCoef1 = 0.0f, brakeCoef2 = 0.0f, brakeStdErr = 0.0f;
    std::vector<std::pair<float, float>> brakeTests;
    std::vector<std::pair<float, float>> circleTests;
};
inline constexpr size_t kMaxTrainerResults = 256;
inline constexpr const char* kTrainerResultsFile = "DataBase/AiTrainer.xml";

// The file's text: the ISO-8859-1 declaration, the AITRAINER root with one Result a car, and
// one zero byte at the end.
std::string WriteTrainerResults(const std::vector<TrainerResult>& results);
// Reads a file's text (zero bytes end it) into results, which it empties first; at most 256
// results, a missing attribute reads 0. False, with nothing read, without the AITRAINER root.
bool LoadTrainerResults(const char* text, size_t size, std::vector<TrainerResult>& results);
