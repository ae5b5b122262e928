#pragma once
// The high dynamic range chain's effects: the average luminance with eye adaptation, the
// light streaks and the composition of scene, luminance, bloom and streaks.

#include "render/postfx/postfx_instance.h"

#include <string>

class PostFXNodeHDR;

class PostFXTonemap : public PostFX {
public:
    static constexpr uint64_t kPassShaders[4] = {0x6C6CDC43C62BC9DAull, 0x6C6CDC43C52BC9DAull, 0x6C6CDC43C42BC9DAull,
                                                 0x6C6CDC43CA2BC9DAull};
    using PostFX::PostFX;
    bool Create() override;
    void Release() override;
    bool Apply() override;

private:
    void RunPass(uint32_t shader, RenderTarget* target);
    PixelShader* passShaders[4] = {};
};

class PostFXLightStreak : public PostFX {
public:
    static constexpr uint64_t kComposeShader = 0x6C6CDC43C12BC9DAull;
    using PostFX::PostFX;
    bool Create() override;
    void Release() override;
    bool Apply() override;
    uint64_t GetVertexShaderHash() const override { return 0xECF48BB0ED0643C7ull; }
    uint64_t GetPixelShaderHash() const override { return 0x6C6CDC43C22BC9DAull; }

private:
    PixelShader* composeShader = nullptr;
};

class PostFXHDR : public PostFX {
public:
    using PostFX::PostFX;
    bool Apply() override;
    uint64_t GetPixelShaderHash() const override { return 0x6C6CDC43CB2BC9DAull; }
};

// The text of "<name>_params.txt" for a composition node.
std::string FormatHdrCaptureParams(const PostFXNodeHDR& node);
// The capture name as a plain file name: separators and ".." dropped (empty stays empty).
std::string MakeHdrCaptureFileName(const std::string& name);
