/*
 * Acts as texture device and render-core device at once, writing calls as text lines into one list
 * so that a test can check their order across both roles. Textures, layouts and buffers are tokens
 * in deques that only grow, so their addresses stay valid and are not reused. Texture tokens carry
 * their own number, while shaders, bitmaps and bound buffers and layouts are named through the
 * tokenNames map. The failure counters make chosen creations answer null.
 */
#include "support/fake_render_device.h"

#include <cstdio>

namespace testsupport {

// The two devices are saved separately because they need not be the same object; the destructor
// restores both.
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
    // The number is taken before the token is added, so the first texture is t1. Destroyed
    // textures keep their token, so numbers are not reused and a dead texture can still be named.
    tokens.push_back({uint32_t(tokens.size() + 1), width, height});
    ++live;
    return reinterpret_cast<VulkanTexture*>(&tokens.back());
}

std::string FakeRenderDevice::Name(const VulkanTexture* texture) const
{
    // Null is tested first because the backbuffer's texture is null by default, and would
    // otherwise be named "back". The backbuffer is tested before the cast because the test
    // supplies that pointer and it need not point to a Token.
    if (!texture)
        return "null";
    if (texture == backbuffer.texture)
        return "back";
    return "t" + std::to_string(reinterpret_cast<const Token*>(texture)->index);
}

uint32_t FakeRenderDevice::WidthOf(const VulkanTexture* texture) const
{
    // The pointer is read as a Token, so pass only null or a texture this fake made. Textures from
    // CreateTexture have size 0 by 0.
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
        // A longer call name matches too: "SetRenderTarget" also finds "SetRenderTargetFlag 1",
        // while "SetRenderTarget " with a trailing space does not. An empty prefix matches every
        // call.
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
    // A null texture is recorded but not counted, and the test for zero keeps the unsigned count
    // from wrapping.
    if (texture && live)
        --live;
}

uint8_t FakeRenderDevice::GetFormatCaps(uint32_t format)
{
    // Formats from 64 up have no entry and answer 0. This query is not recorded.
    return format < 64 ? formatCaps[format] : 0;
}

VulkanTexture* FakeRenderDevice::CreateTargetImage(uint32_t width, uint32_t height, uint32_t format,
                                                   uint32_t sampleKind)
{
    VulkanTexture* texture = nullptr;
    // Decided before the countdown moves: with failTargetImageAt at 3, two calls take it to 1 and
    // the third fails and leaves 0, which means off.
    const bool failThisOne = failTargetImageAt == 1;
    if (failTargetImageAt)
        --failTargetImageAt;
    // Both counters move on the same call, so with each at 1 a single failure uses up both. A
    // failed call makes no token and is recorded with the name "null"; the next success takes the
    // next number.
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
    // %g keeps six significant digits, so 1280 reads "1280" but 1234567 reads "1.23457e+06";
    // expected strings must allow for that.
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
    // The colour is padded to eight hex digits: 0xFF reads "000000FF".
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
    // A null name becomes empty text, since appending a null pointer to a string is undefined.
    calls.push_back(std::string("BeginDebugLabel ") + (name ? name : ""));
}

void FakeRenderDevice::EndDebugLabel()
{
    calls.push_back("EndDebugLabel");
}

bool FakeRenderDevice::GetBackbuffer(DeviceBackbuffer* out)
{
    calls.push_back("GetBackbuffer");
    // Without a backbuffer texture the caller's struct is left untouched.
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
        // The token is not entered in tokenNames, so SetVertexLayout records it as "?" unless the
        // test names it with NameObject.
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

// The token holds its own number, which the lock calls print as b1, b2 and so on. SetVertexBuffer
// and SetIndexBuffer go by tokenNames instead and need NameObject to show a name.
VulkanBuffer* FakeRenderDevice::MakeBuffer(uint32_t bytes)
{
    bufferTokens.push_back(bufferTokens.size() + 1);
    auto* buffer = reinterpret_cast<VulkanBuffer*>(&bufferTokens.back());
    buffers[buffer].assign(bytes, 0);
    return buffer;
}

void* FakeRenderDevice::LockBuffer(VulkanBuffer* buffer, uint32_t offset, uint32_t length, bool noWait)
{
    // The number is read through the handle before the lookup, so the buffer must be null, shown
    // as b0, or a token from MakeBuffer.
    calls.push_back("LockBuffer b" + std::to_string(buffer ? *reinterpret_cast<uint64_t*>(buffer) : 0) + " " +
                    std::to_string(offset) + " " + std::to_string(length) + " " + (noWait ? "1" : "0"));
    auto it = buffers.find(buffer);
    // The sum is made in 64 bits so that a large offset cannot wrap to a small one. In a 32-byte
    // buffer, offset 16 with length 16 is allowed and offset 17 with length 16 is refused.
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
    // The call list gets only the first float; constantWrites below gets them all. Data that is
    // not null must hold at least one float even when count is 0.
    std::snprintf(text, sizeof(text), "SetShaderConstants %s %u %u %g", vertexStage ? "vs" : "ps", first, count,
                  data ? double(data[0]) : 0.0);
    calls.push_back(text);
    std::string write = std::string(vertexStage ? "vs " : "ps ") + std::to_string(first) + " " + std::to_string(count) + " :";
    // Each constant is four floats, so a count of 2 writes eight values. Null data leaves nothing
    // after the colon.
    for (uint32_t i = 0; data && i < count * 4; ++i) {
        std::snprintf(text, sizeof(text), " %g", double(data[i]));
        write += text;
    }
    constantWrites.push_back(write);
}

std::string FakeRenderDevice::TokenName(const void* pointer) const
{
    if (!pointer)
        return "null";
    // Uses find so that asking about an unknown pointer adds no entry.
    auto it = tokenNames.find(pointer);
    return it == tokenNames.end() ? "?" : it->second;
}

void FakeRenderDevice::SetVertexBuffer(VulkanBuffer* buffer, uint32_t stream, uint32_t stride, uint32_t offset)
{
    calls.push_back("SetVertexBuffer " + TokenName(buffer) + " " + std::to_string(stream) + " " +
                    std::to_string(stride) + " " + std::to_string(offset));
}

void FakeRenderDevice::SetStreamSourceFrequency(uint32_t stream, uint32_t value)
{
    calls.push_back("SetStreamSourceFrequency " + std::to_string(stream) + " " + std::to_string(value));
}

void FakeRenderDevice::SetIndexBuffer(VulkanBuffer* buffer)
{
    calls.push_back("SetIndexBuffer " + TokenName(buffer));
}

void FakeRenderDevice::SetVertexLayout(VertexLayout* layout)
{
    calls.push_back("SetVertexLayout " + TokenName(layout));
}

VulkanShader* FakeRenderDevice::CreateShader(uint64_t codeSize, const void*, const ShaderReflection*,
                                             uint64_t hashcode)
{
    char text[64];
    // The name comes from the hash in hex without leading zeros: 0x1F gives "shader1f". Two
    // shaders with one hash are separate tokens that read the same in the calls.
    std::snprintf(text, sizeof(text), "shader%llx", static_cast<unsigned long long>(hashcode));
    calls.push_back("CreateShader " + std::to_string(codeSize) + " " + text);
    return NamedToken<VulkanShader>(text);
}

void FakeRenderDevice::DestroyShader(VulkanShader* shader)
{
    // The name stays registered, so a later use of the destroyed shader is still recorded by name.
    calls.push_back("DestroyShader " + TokenName(shader));
}

void FakeRenderDevice::SetVertexShader(VulkanShader* shader)
{
    calls.push_back("SetVertexShader " + TokenName(shader));
}

void FakeRenderDevice::SetPixelShader(VulkanShader* shader)
{
    calls.push_back("SetPixelShader " + TokenName(shader));
}

void FakeRenderDevice::BindTexture(Bitmap* bitmap, uint32_t slot)
{
    calls.push_back("BindTexture " + TokenName(bitmap) + " " + std::to_string(slot));
}

void FakeRenderDevice::SetSampler(const uint8_t key[8], uint32_t slot)
{
    std::string text = "SetSampler " + std::to_string(slot) + " :";
    for (int i = 0; i < 8; ++i)
        text += " " + std::to_string(key[i]);
    calls.push_back(text);
}

void FakeRenderDevice::SetColorWriteMask(bool red, bool green, bool blue, bool alpha)
{
    // The four digits run together in the order red, green, blue, alpha: red and alpha alone give
    // "1001".
    calls.push_back(std::string("SetColorWriteMask ") + (red ? "1" : "0") + (green ? "1" : "0") + (blue ? "1" : "0") +
                    (alpha ? "1" : "0"));
}

void FakeRenderDevice::SetClipPlane(uint32_t index, const float plane[4])
{
    char text[96];
    std::snprintf(text, sizeof(text), "SetClipPlane %u %g %g %g %g", index, double(plane[0]), double(plane[1]),
                  double(plane[2]), double(plane[3]));
    calls.push_back(text);
}

void FakeRenderDevice::SetScissor(int32_t x, int32_t y, int32_t width, int32_t height)
{
    char text[96];
    std::snprintf(text, sizeof(text), "SetScissor %d %d %d %d", x, y, width, height);
    calls.push_back(text);
}

void FakeRenderDevice::Clear(uint32_t colour, float depth, uint32_t stencil, bool clearColour, bool clearDepth,
                             bool clearStencil)
{
    char text[96];
    // The last three digits say whether colour, depth and stencil are cleared, so "011" leaves the
    // colour alone. The values are recorded even for parts that are not cleared.
    std::snprintf(text, sizeof(text), "Clear %08X %g %u %d%d%d", colour, double(depth), stencil, clearColour ? 1 : 0,
                  clearDepth ? 1 : 0, clearStencil ? 1 : 0);
    calls.push_back(text);
}

void FakeRenderDevice::CopyRenderTargetToTexture(VulkanTexture* target, VulkanTexture* texture, uint32_t level)
{
    calls.push_back("CopyRenderTargetToTexture " + Name(target) + " " + Name(texture) + " " + std::to_string(level));
}

void FakeRenderDevice::DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minIndex,
                                            uint32_t vertexCount, uint32_t startIndex, uint32_t primitiveCount)
{
    char text[128];
    // The base vertex is signed and may show as negative; the other values are unsigned.
    std::snprintf(text, sizeof(text), "DrawIndexedPrimitive %u %d %u %u %u %u", type, baseVertex, minIndex,
                  vertexCount, startIndex, primitiveCount);
    calls.push_back(text);
}

} // namespace testsupport
