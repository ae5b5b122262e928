#pragma once
// The traffic drivers' value distributions of the AI configuration file.

#include <cstdint>

class Markup;

// A piecewise-linear probability density through 8 points.
struct AiValueDistribution {
    static constexpr int32_t kPointCount = 8;
    struct Point {
        float val = 0.0f;
        float freq = 0.0f;
    };
    float min = 0.0f;
    float max = 0.0f;
    int32_t count = kPointCount;
    Point points[kPointCount];

    // Reads the POINT children of the document's current element.
    void Read(Markup& doc);
    // Adds an element `name` holding the 8 points.
    void Write(Markup& doc, const char* name) const;
    // One value drawn from the density with the AI random generator's state.
    float Sample(uint32_t& state) const;
};
