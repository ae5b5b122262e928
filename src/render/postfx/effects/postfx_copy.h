#pragma once
// The copy family: a texture source, a copy, the 4 x 4 down-scale and 4-tap up-scale, and the
// drawing of a texture into the colour target bound when the frame graph reached the node.

#include "render/postfx/postfx_instance.h"

class PostFXTexSample : public PostFX {
public:
    using PostFX::PostFX;
    // Output 0 = the node's texture; false without one.
    bool Create() override;
    // Created again every time, so a texture changed between frames is picked up.
    bool Apply() override;
};

class PostFXBlit : public PostFX {
public:
    using PostFX::PostFX;
    bool Apply() override;
};

class PostFXDownscale : public PostFX {
public:
    using PostFX::PostFX;
    bool Apply() override;
    uint64_t GetPixelShaderHash() const override { return 0x6C6CDC43C72BC9DAull; }
};

class PostFXUpscale : public PostFX {
public:
    using PostFX::PostFX;
    bool Apply() override;
    uint64_t GetPixelShaderHash() const override { return 0x6C6CDC43CF2BC9DAull; }
};

class PostFXEnvMapScene : public PostFX {
public:
    using PostFX::PostFX;
    bool Apply() override;
};
