#pragma once
// The render state cache: the mirror of the render state through which the render context,
// the materials and the post effects reach the device. Bindings (buffers, layout, shaders,
// textures, the colour write mask) reach the device only when they change; the numbered
// render states reach it every time and are remembered in a mirror indexed by their
// fixed-function state numbers.

#include <cstdint>

struct Bitmap;
struct VulkanBuffer;
struct VulkanShader;
struct VertexLayout;

// Fixed-function render-state numbers the cache sets.
enum RenderStateNumber : uint32_t {
    kRsDepthTest = 7,
    kRsFillMode = 8,
    kRsShadeMode = 9,
    kRsDepthWrite = 14,
    kRsAlphaTest = 15,
    kRsSrcBlend = 19,
    kRsDestBlend = 20,
    kRsCullMode = 22,
    kRsDepthFunc = 23,
    kRsAlphaRef = 24,
    kRsAlphaFunc = 25,
    kRsBlendEnable = 27,
    kRsStencilEnable = 52,
    kRsStencilFail = 53,
    kRsStencilDepthFail = 54,
    kRsStencilPass = 55,
    kRsStencilFunc = 56,
    kRsStencilRef = 57,
    kRsStencilMask = 58,
    kRsStencilWriteMask = 59,
    kRsClipPlaneEnable = 152,
    kRsPointSizeMax = 166,
    kRsBlendOp = 171,
    kRsTwoSidedStencil = 185,
    kRsBackStencilFail = 186,
    kRsBackStencilDepthFail = 187,
    kRsBackStencilPass = 188,
    kRsBackStencilFunc = 189,
};

class StateCache {
public:
    static constexpr uint32_t kNumRenderStates = 210;
    static constexpr uint32_t kNumStreams = 16;
    static constexpr uint32_t kNumTextureSlots = 16;
    static constexpr uint32_t kNumSamplers = 16;
    static constexpr uint32_t kDefaultsEnd = 0x7FFFFFFF;
    static constexpr uint8_t kFlagFrameBegun = 0x10;

    struct StreamBinding {
        VulkanBuffer* buffer = nullptr;
        uint32_t offset = 0;
        uint32_t stride = 0;
    };
    struct DefaultState {
        uint32_t state;
        uint32_t value;
    };

    StateCache();

    // Binding setters: forwarded only on change.
    // Inline: a run of draws of one record asks for the bound streams again with every draw.
    void SetVertexStream(VulkanBuffer* buffer, uint32_t stream, uint32_t offset, uint32_t stride)
    {
        if (stream >= kNumStreams)
            return;
        const StreamBinding& binding = streams[stream];
        if (CountForward(binding.buffer != buffer || binding.offset != offset || binding.stride != stride))
            ForwardVertexStream(buffer, stream, offset, stride);
    }
    void SetIndexBuffer(VulkanBuffer* buffer);
    void SetVertexShader(VulkanShader* shader);
    void SetPixelShader(VulkanShader* shader);
    void BindTexture(Bitmap* bitmap, uint32_t slot);
    // A null layout is remembered but not sent, so the next layout is sent whatever it is.
    void SetVertexLayout(VertexLayout* layout);
    void SetColorWriteMask(bool red, bool green, bool blue, bool alpha);

    // State setters: forwarded every time and mirrored.
    void SetBlendEnable(bool on);
    void SetAlphaRef(uint32_t value);
    void SetAlphaTestEnable(bool on);
    void SetAlphaFunc(uint32_t func);
    void SetBlend(uint32_t source, uint32_t destination, uint32_t operation);
    void SetBackStencil(uint32_t pass, uint32_t depthFail, uint32_t fail, uint32_t func);
    void SetClipPlaneEnable(uint32_t mask);
    void SetCullMode(uint32_t mode);
    void SetDepthFunc(uint32_t func);
    void SetDepthTestEnable(bool on);
    void SetDepthWriteEnable(bool on);
    void SetFillMode(uint32_t mode);
    void SetStencilEnable(bool on);
    void SetStencilOps(uint32_t pass, uint32_t depthFail, uint32_t fail, uint32_t func);
    void SetStencilValues(uint32_t reference, uint32_t mask, uint32_t writeMask);
    void SetStreamFrequency(uint32_t stream, uint32_t value);
    void SetTwoSidedStencil(bool on);
    // Bytes 0 and 1 take a and b, bytes 3 and 4 take c, byte 5 takes d, each unless 0xFF;
    // byte 2 is always 2. Sent every time.
    void SetSampler(uint32_t slot, uint8_t a, uint8_t b, uint8_t c, uint8_t d);

    // Every mirror value to 0xFFFFFFFF, then the defaults (the module's start).
    void ResetStates();
    // The defaults into the mirror, every stream, sampler, texture and shader reset on the
    // device, colour slots 1 to 7 unbound (the device objects' creation); true.
    bool ApplyDefaults();
    void ReloadDefaults();
    void ResetSamplers();
    void UnbindTextures();
    void UnbindShaders();
    // The device forgot its bound shaders: the next binding is sent.
    void ForgetShaders();
    // The device forgot its bound textures (it does at every frame's start): the next binding
    // of any bitmap is sent.
    void ForgetTextures();
    // Used when a primitive's buffers go away.
    void ForgetStreams();
    // The device unbinds a buffer it destroys: the cache forgets it too, or a buffer made
    // later at the same address with the same offsets would be taken as bound and never sent.
    void ForgetBuffer(const VulkanBuffer* buffer);
    // Forgets the bound layout (every frame's start), so that the next one is sent.
    void ForgetVertexLayout() { vertexLayout = nullptr; }

    // The life-cycle steps of the render module.
    void Reset() { ResetStates(); }
    bool CreateDefaultStates() { return ApplyDefaults(); }
    bool CreateSamplerStates() { return true; }

    uint32_t GetState(uint32_t state) const { return state < kNumRenderStates ? renderStates[state] : 0; }
    uint32_t GetStreamFrequency(uint32_t stream) const { return stream < kNumStreams ? frequencies[stream] : 0; }
    const StreamBinding& GetStream(uint32_t stream) const { return streams[stream % kNumStreams]; }
    const uint8_t* GetSamplerKey(uint32_t slot) const { return samplerKeys[slot % kNumSamplers]; }
    VertexLayout* GetVertexLayout() const { return vertexLayout; }
    VulkanShader* GetVertexShader() const { return vertexShader; }
    VulkanShader* GetPixelShader() const { return pixelShader; }
    Bitmap* GetTexture(uint32_t slot) const { return textures[slot % kNumTextureSlots]; }
    static const DefaultState* GetDefaults();

    bool IsFrameBegun() const { return (flags & kFlagFrameBegun) != 0; }
    void SetFrameBegun(bool begun) { flags = uint8_t(begun ? flags | kFlagFrameBegun : flags & ~kFlagFrameBegun); }
    uint8_t GetFlags() const { return flags; }

    // Calls of the forward-on-change setters, and how many of them reached the device.
    struct ForwardCounts {
        uint64_t calls = 0;
        uint64_t forwarded = 0;
    };
    const ForwardCounts& GetForwardCounts() const { return forwardCounts; }
    void ResetForwardCounts() { forwardCounts = ForwardCounts(); }

private:
    bool CountForward(bool changed)
    {
        ++forwardCounts.calls;
        forwardCounts.forwarded += changed ? 1 : 0;
        return changed;
    }

    void ForwardVertexStream(VulkanBuffer* buffer, uint32_t stream, uint32_t offset, uint32_t stride);
    void StoreDefaults();
    void SetDefaultSampler(uint32_t slot);

    uint32_t renderStates[kNumRenderStates] = {};
    uint32_t frequencies[kNumStreams] = {};
    StreamBinding streams[kNumStreams];
    VertexLayout* vertexLayout = nullptr;
    VulkanBuffer* indexBuffer = nullptr;
    VulkanShader* vertexShader = nullptr;
    VulkanShader* pixelShader = nullptr;
    Bitmap* textures[kNumTextureSlots] = {};
    uint8_t samplerKeys[kNumSamplers][8] = {};
    uint8_t flags = 0x0F;
    ForwardCounts forwardCounts;
};

extern StateCache gStateCache;
