#pragma once
// A local or world transform of a movie character: a 2x3 matrix in twips and an 8.8 fixed
// point colour transform, each marked present by a flag bit.

#include <cstdint>

struct FlashMatrix {
    float sx = 1.0f, sy = 1.0f, r0 = 0.0f, r1 = 0.0f, tx = 0.0f, ty = 0.0f;

    // (x, y) -> (sx x + r1 y + tx, r0 x + sy y + ty)
    void Apply(float x, float y, float& outX, float& outY) const
    {
        outX = sx * x + r1 * y + tx;
        outY = r0 * x + sy * y + ty;
    }
};

struct FlashColorTransform {
    int16_t mult[4] = {256, 256, 256, 256}; // red, green, blue, alpha; 256 = 1.0
    int16_t add[4] = {0, 0, 0, 0};

    // clamp(add + (mult * c) >> 8, 0, 255)
    int32_t Channel(int index, int32_t c) const
    {
        const int32_t v = add[index] + ((int32_t(mult[index]) * c) >> 8);
        return v < 0 ? 0 : (v > 255 ? 255 : v);
    }
};

enum : uint32_t {
    kFlashTransformColor = 1u << 0,
    kFlashTransformMatrix = 1u << 1,
};

struct FlashTransform {
    uint32_t flags = 0;
    FlashColorTransform color;
    FlashMatrix matrix;

    void SetIdentity() { *this = FlashTransform{}; }
};

// out = parent applied after local (out may alias neither input).
void ComposeTransform(FlashTransform& out, const FlashTransform& local, const FlashTransform& parent);
