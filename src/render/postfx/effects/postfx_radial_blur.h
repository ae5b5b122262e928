#pragma once
// The radial blur toward a centre through a mask, and the projection of a cube map onto a
// sphere map.

#include "render/postfx/postfx_instance.h"

class PostFXRadialBlur : public PostFX {
public:
    using PostFX::PostFX;
    bool Apply() override;
    uint64_t GetPixelShaderHash() const override { return 0x6C6CDC43D02BC9DAull; }
};

class PostFXCubemapToSphere : public PostFX {
public:
    using PostFX::PostFX;
    bool Apply() override;
    uint64_t GetVertexShaderHash() const override { return 0xECF48BB0F00643C7ull; }
    uint64_t GetPixelShaderHash() const override { return 0x6C6CDC43DF2BC9DAull; }
};
