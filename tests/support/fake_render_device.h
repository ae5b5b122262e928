#pragma once
// A recording fake of the render device as the render core reaches it: installed as both the
// texture device and the render-core device while it lives, it hands out texture and layout
// tokens (no GPU), records every call with its arguments in order, answers the capability
// bytes the test sets, and hands out lock memory of its own.

#include "render/render_core_device.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class FakeRenderDevice : public RenderCoreDevice {
public:
    FakeRenderDevice();
    ~FakeRenderDevice() override;
    FakeRenderDevice(const FakeRenderDevice&) = delete;
    FakeRenderDevice& operator=(const FakeRenderDevice&) = delete;

    VulkanTexture* CreateTexture(Bitmap* bitmap) override;
    bool UploadTexture(Bitmap* bitmap) override;
    void GenerateMips(Bitmap* bitmap) override;
    void DestroyTexture(VulkanTexture* texture) override;
    uint8_t GetFormatCaps(uint32_t format) override;
    VulkanTexture* CreateTargetImage(uint32_t width, uint32_t height, uint32_t format, uint32_t sampleKind) override;
    void SetRenderTarget(VulkanTexture* texture, uint32_t slot) override;
    void SetDepthStencilTarget(VulkanTexture* texture) override;
    void SetViewport(const DeviceViewport& viewport) override;
    void SetRenderTargetFlag(bool multisampled) override;
    void ClearRenderTarget(VulkanTexture* texture, uint32_t colour, const DeviceRect& rect) override;
    void CopyTextureToRenderTarget(VulkanTexture* source, VulkanTexture* destination) override;
    void GenerateMipsNow(Bitmap* bitmap) override;
    void BeginDebugLabel(const char* name) override;
    void EndDebugLabel() override;
    bool GetBackbuffer(DeviceBackbuffer* out) override;
    VertexLayout* CreateVertexLayout(const VertexElement* elements, bool variant) override;
    void DestroyVertexLayout(VertexLayout* layout) override;
    void* LockBuffer(VulkanBuffer* buffer, uint32_t offset, uint32_t length, bool noWait) override;
    void UnlockBuffer(VulkanBuffer* buffer) override;
    void SetShaderConstants(bool vertexStage, const float* data, uint32_t first, uint32_t count) override;

    void SetVertexBuffer(VulkanBuffer* buffer, uint32_t stream, uint32_t stride, uint32_t offset) override;
    void SetStreamSourceFrequency(uint32_t stream, uint32_t value) override;
    void SetIndexBuffer(VulkanBuffer* buffer) override;
    void SetVertexLayout(VertexLayout* layout) override;
    VulkanShader* CreateShader(uint64_t codeSize, const void* code, const ShaderReflection* reflection,
                               uint64_t hashcode) override;
    void DestroyShader(VulkanShader* shader) override;
    void SetVertexShader(VulkanShader* shader) override;
    void SetPixelShader(VulkanShader* shader) override;
    void BindTexture(Bitmap* bitmap, uint32_t slot) override;
    void SetSampler(const uint8_t key[8], uint32_t slot) override;
    void SetColorWriteMask(bool red, bool green, bool blue, bool alpha) override;
    void SetAlphaBlendEnable(bool on) override { Record("SetAlphaBlendEnable", on); }
    void SetSrcBlend(uint32_t factor) override { Record("SetSrcBlend", factor); }
    void SetDestBlend(uint32_t factor) override { Record("SetDestBlend", factor); }
    void SetBlendOp(uint32_t op) override { Record("SetBlendOp", op); }
    void SetAlphaTestEnable(bool on) override { Record("SetAlphaTestEnable", on); }
    void SetAlphaFunc(uint32_t func) override { Record("SetAlphaFunc", func); }
    void SetAlphaRef(uint32_t value) override { Record("SetAlphaRef", value); }
    void SetCullMode(uint32_t mode) override { Record("SetCullMode", mode); }
    void SetFillMode(uint32_t mode) override { Record("SetFillMode", mode); }
    void SetDepthTestEnable(bool on) override { Record("SetDepthTestEnable", on); }
    void SetDepthWriteEnable(bool on) override { Record("SetDepthWriteEnable", on); }
    void SetDepthFunc(uint32_t func) override { Record("SetDepthFunc", func); }
    void SetStencilEnable(bool on) override { Record("SetStencilEnable", on); }
    void SetStencilFail(uint32_t op) override { Record("SetStencilFail", op); }
    void SetStencilZFail(uint32_t op) override { Record("SetStencilZFail", op); }
    void SetStencilPass(uint32_t op) override { Record("SetStencilPass", op); }
    void SetStencilFunc(uint32_t func) override { Record("SetStencilFunc", func); }
    void SetBackStencilFail(uint32_t op) override { Record("SetBackStencilFail", op); }
    void SetBackStencilZFail(uint32_t op) override { Record("SetBackStencilZFail", op); }
    void SetBackStencilPass(uint32_t op) override { Record("SetBackStencilPass", op); }
    void SetBackStencilFunc(uint32_t func) override { Record("SetBackStencilFunc", func); }
    void SetTwoSidedStencil(bool on) override { Record("SetTwoSidedStencil", on); }
    void SetStencilRef(uint32_t value) override { Record("SetStencilRef", value); }
    void SetStencilMask(uint32_t value) override { Record("SetStencilMask", value); }
    void SetStencilWriteMask(uint32_t value) override { Record("SetStencilWriteMask", value); }
    void SetClipPlane(uint32_t index, const float plane[4]) override;
    void SetClipPlaneEnable(uint32_t mask) override { Record("SetClipPlaneEnable", mask); }
    void SetScissor(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void SetSharedSpecialization(bool on) override { Record("SetSharedSpecialization", on); }
    void Clear(uint32_t colour, float depth, uint32_t stencil, bool clearColour, bool clearDepth,
               bool clearStencil) override;
    void CopyRenderTargetToTexture(VulkanTexture* target, VulkanTexture* texture, uint32_t level) override;
    void DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minIndex, uint32_t vertexCount,
                              uint32_t startIndex, uint32_t primitiveCount) override;

    // A named token standing for a device object the test hands in (a shader, a layout, a
    // buffer or a bitmap); calls name it by that name ("?" for pointers the fake never saw).
    template <class T>
    T* NamedToken(const std::string& name)
    {
        namedTokens.push_back(name);
        T* token = reinterpret_cast<T*>(&namedTokens.back());
        tokenNames[token] = name;
        return token;
    }
    std::string TokenName(const void* pointer) const;
    // Gives an object of the test (a bitmap, ...) a name in the recorded calls.
    void NameObject(const void* pointer, const std::string& name) { tokenNames[pointer] = name; }
    // Every SetShaderConstants call with all its floats: "vs 93 1 : 0 0 1 0".
    std::vector<std::string> constantWrites;

    // The name of a texture token ("t1", "t2", ... in creation order; "null").
    std::string Name(const VulkanTexture* texture) const;
    // The calls recorded whose text starts with `prefix`.
    std::vector<std::string> CallsOf(const std::string& prefix) const;
    size_t CountOf(const std::string& prefix) const { return CallsOf(prefix).size(); }
    // Size of a target image made by the fake.
    uint32_t WidthOf(const VulkanTexture* texture) const;
    uint32_t HeightOf(const VulkanTexture* texture) const;
    // A buffer token whose lock memory holds `bytes` bytes.
    VulkanBuffer* MakeBuffer(uint32_t bytes);
    std::vector<uint8_t>& BufferBytes(VulkanBuffer* buffer) { return buffers[buffer]; }
    size_t LiveTextures() const { return live; }

    std::vector<std::string> calls;
    uint8_t formatCaps[64] = {};
    uint32_t failTargetImages = 0;   // the next n target images answer null
    uint32_t failTargetImageAt = 0;  // the n-th target image from now answers null (1: the next)
    uint32_t failVertexLayouts = 0;  // the next n layouts answer null
    DeviceBackbuffer backbuffer{};   // what GetBackbuffer answers (no texture: none)

private:
    void Record(const char* name, uint32_t value) { calls.push_back(std::string(name) + " " + std::to_string(value)); }

    std::deque<std::string> namedTokens;
    std::map<const void*, std::string> tokenNames;

    struct Token {
        uint32_t index;
        uint32_t width;
        uint32_t height;
    };
    VulkanTexture* NewTexture(uint32_t width, uint32_t height);

    std::deque<Token> tokens;
    std::deque<uint64_t> layoutTokens;
    std::deque<uint64_t> bufferTokens;
    std::map<VulkanBuffer*, std::vector<uint8_t>> buffers;
    size_t live = 0;
    TextureDevice* previousTextures = nullptr;
    RenderCoreDevice* previousCore = nullptr;
};

} // namespace testsupport
