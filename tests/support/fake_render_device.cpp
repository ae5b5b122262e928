#include "support/fake_render_device.h"

#include <cstdio>

namespace testsupport {

FakeRenderDevice::FakeRenderDevice() : previousTextures(GetTextureDevice()), previousCore(GetCoreDevice())
{
    SetTextureDevice(this);
    SetCoreDevice(this);
}

FakeRenderDevice::~FakeRenderDevice()
{
    SetTextureDevice(previousTextures);
    SetCoreDevice(previousCore);
}

VulkanTexture* FakeRenderDevice::NewTexture(uint32_t width, uint32_t height)
{
    tokens.push_back({uint32_t(tokens.size() + 1), width, height});
    ++live;
    return reinterpret_cast<VulkanTexture*>(&tokens.back());
}

std::string FakeRenderDevice::Name(const VulkanTexture* texture) const
{
    if (!texture)
        return "null";
    if (texture == backbuffer.texture)
        return "back";
    return "t" + std::to_string(reinterpret_cast<const Token*>(texture)->index);
}

uint32_t FakeRenderDevice::WidthOf(const VulkanTexture* texture) const
{
    return texture ? reinterpret_cast<const Token*>(texture)->width : 0;
}

uint32_t FakeRenderDevice::HeightOf(const VulkanTexture* texture) const
{
    return texture ? reinterpret_cast<const Token*>(texture)->height : 0;
}

std::vector<std::string> FakeRenderDevice::CallsOf(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const std::string& call : calls) {
        if (call.compare(0, prefix.size(), prefix) == 0)
            out.push_back(call);
    }
    return out;
}

VulkanTexture* FakeRenderDevice::CreateTexture(Bitmap*)
{
    VulkanTexture* texture = NewTexture(0, 0);
    calls.push_back("CreateTexture " + Name(texture));
    return texture;
}

bool FakeRenderDevice::UploadTexture(Bitmap*)
{
    calls.push_back("UploadTexture");
    return true;
}

void FakeRenderDevice::GenerateMips(Bitmap*)
{
    calls.push_back("GenerateMips");
}

void FakeRenderDevice::DestroyTexture(VulkanTexture* texture)
{
    calls.push_back("DestroyTexture " + Name(texture));
    if (texture && live)
        --live;
}

uint8_t FakeRenderDevice::GetFormatCaps(uint32_t format)
{
    return format < 64 ? formatCaps[format] : 0;
}

VulkanTexture* FakeRenderDevice::CreateTargetImage(uint32_t width, uint32_t height, uint32_t format,
                                                   uint32_t sampleKind)
{
    VulkanTexture* texture = nullptr;
    const bool failThisOne = failTargetImageAt == 1;
    if (failTargetImageAt)
        --failTargetImageAt;
    if (failTargetImages)
        --failTargetImages;
    else if (!failThisOne)
        texture = NewTexture(width, height);
    calls.push_back("CreateTargetImage " + std::to_string(width) + "x" + std::to_string(height) + " " +
                    std::to_string(format) + " " + std::to_string(sampleKind) + " " + Name(texture));
    return texture;
}

void FakeRenderDevice::SetRenderTarget(VulkanTexture* texture, uint32_t slot)
{
    calls.push_back("SetRenderTarget " + Name(texture) + " " + std::to_string(slot));
}

void FakeRenderDevice::SetDepthStencilTarget(VulkanTexture* texture)
{
    calls.push_back("SetDepthStencilTarget " + Name(texture));
}

void FakeRenderDevice::SetViewport(const DeviceViewport& viewport)
{
    char text[96];
    std::snprintf(text, sizeof(text), "SetViewport %g %g %g %g", double(viewport.x), double(viewport.y),
                  double(viewport.width), double(viewport.height));
    calls.push_back(text);
}

void FakeRenderDevice::SetRenderTargetFlag(bool multisampled)
{
    calls.push_back(std::string("SetRenderTargetFlag ") + (multisampled ? "1" : "0"));
}

void FakeRenderDevice::ClearRenderTarget(VulkanTexture* texture, uint32_t colour, const DeviceRect& rect)
{
    char text[96];
    std::snprintf(text, sizeof(text), " %08X %d %d %d %d", colour, rect.x, rect.y, rect.width, rect.height);
    calls.push_back("ClearRenderTarget " + Name(texture) + text);
}

void FakeRenderDevice::CopyTextureToRenderTarget(VulkanTexture* source, VulkanTexture* destination)
{
    calls.push_back("CopyTextureToRenderTarget " + Name(source) + " " + Name(destination));
}

void FakeRenderDevice::GenerateMipsNow(Bitmap*)
{
    calls.push_back("GenerateMipsNow");
}

void FakeRenderDevice::BeginDebugLabel(const char* name)
{
    calls.push_back(std::string("BeginDebugLabel ") + (name ? name : ""));
}

void FakeRenderDevice::EndDebugLabel()
{
    calls.push_back("EndDebugLabel");
}

bool FakeRenderDevice::GetBackbuffer(DeviceBackbuffer* out)
{
    calls.push_back("GetBackbuffer");
    if (!backbuffer.texture)
        return false;
    *out = backbuffer;
    return true;
}

VertexLayout* FakeRenderDevice::CreateVertexLayout(const VertexElement*, bool variant)
{
    VertexLayout* layout = nullptr;
    if (failVertexLayouts) {
        --failVertexLayouts;
    } else {
        layoutTokens.push_back(layoutTokens.size() + 1);
        layout = reinterpret_cast<VertexLayout*>(&layoutTokens.back());
    }
    calls.push_back(std::string("CreateVertexLayout ") + (variant ? "1" : "0"));
    return layout;
}

void FakeRenderDevice::DestroyVertexLayout(VertexLayout*)
{
    calls.push_back("DestroyVertexLayout");
}

VulkanBuffer* FakeRenderDevice::MakeBuffer(uint32_t bytes)
{
    bufferTokens.push_back(bufferTokens.size() + 1);
    auto* buffer = reinterpret_cast<VulkanBuffer*>(&bufferTokens.back());
    buffers[buffer].assign(bytes, 0);
    return buffer;
}

void* FakeRenderDevice::LockBuffer(VulkanBuffer* buffer, uint32_t offset, uint32_t length, bool noWait)
{
    calls.push_back("LockBuffer b" + std::to_string(buffer ? *reinterpret_cast<uint64_t*>(buffer) : 0) + " " +
                    std::to_string(offset) + " " + std::to_string(length) + " " + (noWait ? "1" : "0"));
    auto it = buffers.find(buffer);
    if (it == buffers.end() || uint64_t(offset) + length > it->second.size())
        return nullptr;
    return it->second.data() + offset;
}

void FakeRenderDevice::UnlockBuffer(VulkanBuffer* buffer)
{
    calls.push_back("UnlockBuffer b" + std::to_string(buffer ? *reinterpret_cast<uint64_t*>(buffer) : 0));
}

void FakeRenderDevice::SetShaderConstants(bool vertexStage, const float* data, uint32_t first, uint32_t count)
{
    char text[96];
    std::snprintf(text, sizeof(text), "SetShaderConstants %s %u %u %g", vertexStage ? "vs" : "ps", first, count,
                  data ? double(data[0]) : 0.0);
    calls.push_back(text);
}

} // namespace testsupport
