#pragma once
// Colour grading without HDR: saturation, contrast and a colour balance toward black or white.

#include "render/postfx/postfx_instance.h"

class PostFXDesaturate : public PostFX {
public:
    using PostFX::PostFX;
    bool Apply() override;
    uint64_t GetPixelShaderHash() const override { return 0x6C6CDC43532BC9DAull; }
};

// Scale (1 - |b|) and bias max(0, b) per channel of a balance: two vectors of 4 floats.
void ComputeColourBalance(const float balance[3], float scale[4], float bias[4]);
// (saturation, 0.5 - 0.5 contrast, contrast, 0).
void ComputeSaturationContrast(float saturation, float contrast, float out[4]);
