#pragma once
// The separable blurs: a 5-tap Gaussian, the 7-tap glow and the ocean's stepped blur. Each
// ping-pongs between the two work targets of its node.

#include "render/postfx/postfx_instance.h"

class PostFXBlur : public PostFX {
public:
    using PostFX::PostFX;
    bool Apply() override;
    uint64_t GetVertexShaderHash() const override { return 0xECF48BB0BC0643C7ull; }
    uint64_t GetPixelShaderHash() const override { return 0x6C6CDC43932BC9DAull; }
    virtual uint32_t GetFilter() const { return 1; }
    virtual void SetDirection(PixelShader* shader, float sourceWidth, float sourceHeight, uint32_t pass);
    virtual void SetWeights(PixelShader* shader, float sourceWidth, float sourceHeight, uint32_t pass);

    // G(0) : G(1) : ... : G(taps - 1) normalised over the symmetric kernel, into out[4]
    // (unused entries 0). A sigma of 0 or less gives the limit (1, 0, 0, 0).
    static void ComputeWeights(float sigma, uint32_t taps, float out[4]);

protected:
    // Every pass of `subPasses` sub-passes from the input through the work targets into
    // the output; false (nothing drawn) when a source or destination is missing.
    bool RunPasses(uint32_t subPasses);
};

class PostFXGlow : public PostFXBlur {
public:
    using PostFXBlur::PostFXBlur;
    uint64_t GetVertexShaderHash() const override { return 0xECF48BB0AC0643C7ull; }
    uint64_t GetPixelShaderHash() const override { return 0x6C6CDC43832BC9DAull; }
    void SetWeights(PixelShader* shader, float sourceWidth, float sourceHeight, uint32_t pass) override;
};

class PostFXBlurOcean : public PostFXBlur {
public:
    using PostFXBlur::PostFXBlur;
    bool Apply() override;
    uint64_t GetPixelShaderHash() const override { return 0x6C6CDC43F22BC9DAull; }
    void SetDirection(PixelShader* shader, float sourceWidth, float sourceHeight, uint32_t pass) override;
    void SetWeights(PixelShader* shader, float sourceWidth, float sourceHeight, uint32_t pass) override;
};
