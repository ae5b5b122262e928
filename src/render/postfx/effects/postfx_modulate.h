/*
 * Declares effects that take creation and shader lookup from PostFX and add their own draw.
 * PostFXModulateHDR inherits the modulation's Apply, which calls GetCoefficients virtually, so a
 * variant needs no more than its own shader hash and coefficients.
 */
#pragma once
// The luminance filter and the two-input modulation with its bright-pass variant.

#include "render/postfx/postfx_instance.h"

class PostFXLuminanceFilter : public PostFX {
public:
    using PostFX::PostFX;
    bool Apply() override;
    uint64_t GetPixelShaderHash() const override { return 0x6C6CDC43DA2BC9DAull; }
};

class PostFXModulate : public PostFX {
public:
    using PostFX::PostFX;
    bool Apply() override;
    uint64_t GetPixelShaderHash() const override { return 0x6C6CDC43D92BC9DAull; }

protected:
    // Parameter 592 of the pass.
    virtual void GetCoefficients(float out[4]) const;
};

class PostFXModulateHDR : public PostFXModulate {
public:
    using PostFXModulate::PostFXModulate;
    uint64_t GetPixelShaderHash() const override { return 0x6C6CDC43C92BC9DAull; }

protected:
    void GetCoefficients(float out[4]) const override;
};
