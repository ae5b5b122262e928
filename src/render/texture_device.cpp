/*
 * Connects the render files to the running Vulkan device by passing calls on an abstract interface
 * to a concrete RenderDevice. A single static adapter holds the device pointer and forwards each
 * call, converting arguments where the two sides differ. UseRenderDeviceForTextures sets that
 * pointer, publishes the adapter through two globals, one for texture work and one for the wider
 * set of render calls, and hands the same device to the geometry code. Either global can also be
 * replaced on its own.
 */
#include "render/texture_device.h"

#include "render/geometry_device.h"
#include "render/render_core_device.h"
#include "render/vulkan/render_device.h"
#include "render/vulkan/sampler_heap_manager.h"

#include <cstring>

// Has external linkage, unlike gTextureDevice. It is null until a device is installed, so users
// must allow for that.
RenderCoreDevice* gpCoreDevice = nullptr;

namespace {

TextureDevice* gTextureDevice = nullptr;

// Converts to both global pointer types because RenderCoreDevice itself derives from
// TextureDevice. It caches and filters nothing, so repeated calls all reach the device.
class RenderDeviceCalls final : public RenderCoreDevice {
public:
    // Not owned, and dereferenced below without a null check. Code that kept the adapter's address
    // must not call it once the device has been set back to null.
    RenderDevice* device = nullptr;
    VulkanTexture* CreateTexture(Bitmap* bitmap) override { return device->CreateTexture(bitmap); }
    bool UploadTexture(Bitmap* bitmap) override { return device->UploadTexture(bitmap); }
    void GenerateMips(Bitmap* bitmap) override { device->GenerateMips(bitmap); }
    void DestroyTexture(VulkanTexture* texture) override { device->DestroyTexture(texture); }

    uint8_t GetFormatCaps(uint32_t format) override { return device->GetFormatCaps(format); }
    VulkanTexture* CreateTargetImage(uint32_t width, uint32_t height, uint32_t format, uint32_t sampleKind) override
    {
        return device->CreateTargetImage(width, height, format, sampleKind);
    }
    void SetRenderTarget(VulkanTexture* texture, uint32_t slot) override { device->SetRenderTarget(texture, slot); }
    void SetDepthStencilTarget(VulkanTexture* texture) override { device->SetDepthStencilTarget(texture); }
    void SetViewport(const DeviceViewport& viewport) override
    {
        // The interface and the device each have their own viewport struct, so a field added to
        // one must also be copied here or it is dropped without an error.
        RenderDevice::Viewport v;
        v.x = viewport.x;
        v.y = viewport.y;
        v.width = viewport.width;
        v.height = viewport.height;
        v.value = viewport.value;
        v.flags = viewport.flags;
        v.noFlip = viewport.noFlip;
        device->SetViewport(v);
    }
    void SetRenderTargetFlag(bool multisampled) override { device->SetRenderTargetFlag(multisampled); }
    void ClearRenderTarget(VulkanTexture* texture, uint32_t colour, const DeviceRect& rect) override
    {
        // Vulkan extents are unsigned and the casts do not clamp, so width and height must not be
        // negative. The rectangle is a local whose address is passed on, valid only until this
        // call returns.
        VkRect2D r{{rect.x, rect.y}, {uint32_t(rect.width), uint32_t(rect.height)}};
        device->ClearRenderTarget(texture, colour, &r);
    }
    void CopyTextureToRenderTarget(VulkanTexture* source, VulkanTexture* destination) override
    {
        device->CopyTextureToRenderTarget(source, destination);
    }
    void GenerateMipsNow(Bitmap* bitmap) override { device->GenerateMipsNow(bitmap); }
    void BeginDebugLabel(const char* name) override { device->BeginDebugLabel(name); }
    void EndDebugLabel() override { device->EndDebugLabel(); }
    bool GetBackbuffer(DeviceBackbuffer* out) override
    {
        const BackbufferDesc& backbuffer = device->GetBackbuffer();
        // A backbuffer without a texture counts as absent: the method returns false and leaves
        // *out untouched, so the caller must check the result before reading it.
        if (!backbuffer.texture)
            return false;
        out->texture = backbuffer.texture;
        out->width = backbuffer.width;
        out->height = backbuffer.height;
        out->format = backbuffer.format;
        return true;
    }
    VertexLayout* CreateVertexLayout(const VertexElement* elements, bool variant) override
    {
        return device->CreateVertexLayout(elements, variant);
    }
    void DestroyVertexLayout(VertexLayout* layout) override { device->DestroyVertexLayout(layout); }
    void* LockBuffer(VulkanBuffer* buffer, uint32_t offset, uint32_t length, bool noWait) override
    {
        return device->LockBuffer(buffer, offset, length, noWait);
    }
    void UnlockBuffer(VulkanBuffer* buffer) override { device->UnlockBuffer(buffer); }
    void SetShaderConstants(bool vertexStage, const float* data, uint32_t first, uint32_t count) override
    {
        // The interface carries the stage as a bool, leaving room for two stages only: true is the
        // vertex stage, false the pixel stage.
        device->SetShaderConstants(vertexStage ? eShaderType::ST_Vertex : eShaderType::ST_Pixel, data, first, count);
    }

    void SetVertexBuffer(VulkanBuffer* buffer, uint32_t stream, uint32_t stride, uint32_t offset) override
    {
        device->SetVertexBuffer(buffer, stream, stride, offset);
    }
    void SetStreamSourceFrequency(uint32_t stream, uint32_t value) override
    {
        device->SetStreamSourceFrequency(stream, value);
    }
    void SetIndexBuffer(VulkanBuffer* buffer) override { device->SetIndexBuffer(buffer); }
    void SetVertexLayout(VertexLayout* layout) override { device->SetVertexLayout(layout); }
    VulkanShader* CreateShader(uint64_t codeSize, const void* code, const ShaderReflection* reflection,
                               uint64_t hashcode) override
    {
        return device->CreateShader(codeSize, code, reflection, hashcode);
    }
    void DestroyShader(VulkanShader* shader) override { device->DestroyShader(shader); }
    void SetVertexShader(VulkanShader* shader) override { device->SetVertexShader(shader); }
    void SetPixelShader(VulkanShader* shader) override { device->SetPixelShader(shader); }
    void BindTexture(Bitmap* bitmap, uint32_t slot) override
    {
        // A null bitmap is passed on as a null texture. The cast picks the overload taking a
        // VulkanTexture pointer; a bare nullptr would fit the Bitmap overload equally well and not
        // compile.
        if (bitmap)
            device->BindTexture(bitmap, slot);
        else
            device->BindTexture(static_cast<VulkanTexture*>(nullptr), slot);
    }
    void SetSampler(const uint8_t key[8], uint32_t slot) override
    {
        SamplerKey samplerKey;
        // The parameter is really a pointer despite its [8], so the length comes from the
        // destination array; sizeof(key) would give the size of a pointer. The caller's array must
        // hold at least that many bytes.
        std::memcpy(samplerKey.bytes, key, sizeof(samplerKey.bytes));
        device->SetSampler(samplerKey, slot);
    }
    void SetColorWriteMask(bool red, bool green, bool blue, bool alpha) override
    {
        device->SetColorWriteMask(red, green, blue, alpha);
    }
    void SetAlphaBlendEnable(bool on) override { device->SetAlphaBlendEnable(on); }
    void SetSrcBlend(uint32_t factor) override { device->SetSrcBlend(factor); }
    void SetDestBlend(uint32_t factor) override { device->SetDestBlend(factor); }
    void SetBlendOp(uint32_t op) override { device->SetBlendOp(op); }
    void SetAlphaTestEnable(bool on) override { device->SetAlphaTestEnable(on); }
    void SetAlphaFunc(uint32_t func) override { device->SetAlphaFunc(func); }
    // Only the low 8 bits survive the cast: 255 stays 255, but 256 becomes 0, so callers must keep
    // the value within 0 to 255.
    void SetAlphaRef(uint32_t value) override { device->SetAlphaRef(uint8_t(value)); }
    void SetCullMode(uint32_t mode) override { device->SetCullMode(mode); }
    void SetFillMode(uint32_t mode) override { device->SetFillMode(mode); }
    void SetDepthTestEnable(bool on) override { device->SetDepthTestEnable(on); }
    void SetDepthWriteEnable(bool on) override { device->SetDepthWriteEnable(on); }
    void SetDepthFunc(uint32_t func) override { device->SetDepthFunc(func); }
    void SetStencilEnable(bool on) override { device->SetStencilEnable(on); }
    void SetStencilFail(uint32_t op) override { device->SetStencilFail(op); }
    void SetStencilZFail(uint32_t op) override { device->SetStencilZFail(op); }
    void SetStencilPass(uint32_t op) override { device->SetStencilPass(op); }
    void SetStencilFunc(uint32_t func) override { device->SetStencilFunc(func); }
    void SetBackStencilFail(uint32_t op) override { device->SetBackStencilFail(op); }
    void SetBackStencilZFail(uint32_t op) override { device->SetBackStencilZFail(op); }
    void SetBackStencilPass(uint32_t op) override { device->SetBackStencilPass(op); }
    void SetBackStencilFunc(uint32_t func) override { device->SetBackStencilFunc(func); }
    void SetTwoSidedStencil(bool on) override { device->SetTwoSidedStencil(on); }
    void SetStencilRef(uint32_t value) override { device->SetStencilRef(value); }
    void SetStencilMask(uint32_t value) override { device->SetStencilMask(value); }
    void SetStencilWriteMask(uint32_t value) override { device->SetStencilWriteMask(value); }
    void SetClipPlane(uint32_t index, const float plane[4]) override { device->SetClipPlane(index, plane); }
    void SetClipPlaneEnable(uint32_t mask) override { device->SetClipPlaneEnable(mask); }
    void SetScissor(int32_t x, int32_t y, int32_t width, int32_t height) override
    {
        device->SetScissor(x, y, width, height);
    }
    void SetSharedSpecialization(bool on) override { device->SetSharedSpecialization(on); }
    void Clear(uint32_t colour, float depth, uint32_t stencil, bool clearColour, bool clearDepth,
               bool clearStencil) override
    {
        device->Clear(colour, depth, stencil, clearColour, clearDepth, clearStencil);
    }
    void CopyRenderTargetToTexture(VulkanTexture* target, VulkanTexture* texture, uint32_t level) override
    {
        device->CopyRenderTargetToTexture(target, texture, level);
    }
    void DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minIndex, uint32_t vertexCount,
                              uint32_t startIndex, uint32_t primitiveCount) override
    {
        device->DrawIndexedPrimitive(type, baseVertex, minIndex, vertexCount, startIndex, primitiveCount);
    }
};

// Static storage keeps the adapter's address valid for the whole run, so changing devices needs no
// allocation and only replaces the pointer inside.
RenderDeviceCalls gRenderDeviceCalls;

} // namespace

TextureDevice* GetTextureDevice()
{
    return gTextureDevice;
}

// Replaces the texture pointer alone and leaves gpCoreDevice as it was, so a fake installed here
// does not see render-core calls. A later UseRenderDeviceForTextures overwrites it.
void SetTextureDevice(TextureDevice* device)
{
    gTextureDevice = device;
}

void SetCoreDevice(RenderCoreDevice* device)
{
    gpCoreDevice = device;
}

void UseRenderDeviceForTextures(RenderDevice* device)
{
    gRenderDeviceCalls.device = device;
    // Tests the device, not the adapter, whose address is never null: publishing it with a null
    // device would make callers' null checks pass and the next call dereference null.
    gTextureDevice = device ? &gRenderDeviceCalls : nullptr;
    gpCoreDevice = device ? &gRenderDeviceCalls : nullptr;
    // Buffers and layouts follow the same device.
    UseRenderDeviceForGeometry(device);
}
