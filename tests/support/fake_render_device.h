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
