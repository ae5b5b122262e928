#include "render/render_context.h"

#include "core/logger.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/render_core_device.h"
#include "render/state_cache.h"
#include "render/stream_buffer.h"
#include "render/text_renderer.h"
#include "render/vulkan/render_device.h"
#include "render/render_2dm.h"
#include "render/shaders/permutation_hash.h"
#include "render/shaders/shader_object.h"

#include <cstring>

RenderContext* gpRenderContext = nullptr;

namespace {

RenderContext gRenderContext;

constexpr uint64_t kTextureListParameterHashcode = 0x948A357330C13B48ull;
constexpr uint64_t kVegetationParameterHashcode = 0x83078865CACA336Dull;
constexpr uint64_t kHardwareInstancedParameterHashcode = 0xCD453201027C8ABAull;
constexpr uint64_t kHardwareInstancedRewrittenHashcode = 0x73078865CA37336Dull;

void RenderContextPutU64(uint8_t* key, size_t at, uint64_t v)
{
    std::memcpy(key + at, &v, 8);
}

uint64_t RenderContextGetU64(const uint8_t* key, size_t at)
{
    uint64_t v;
    std::memcpy(&v, key + at, 8);
    return v;
}

// The hashcode of a key at one stage, leaving the key as it was.
uint64_t RenderContextStageHash(const uint8_t* key, bool vertex)
{
    uint8_t copy[kPermutationKeySize];
    std::memcpy(copy, key, sizeof(copy));
    copy[48] = vertex ? 1 : 0;
    return ComputePermutationHash(copy, sizeof(copy));
}

} // namespace

RenderContext::RenderContext()
{
    ASSERT(gpRenderContext == nullptr);
    if (!gpRenderContext)
        gpRenderContext = this;
}

StaticMaterial& RenderContext::GetOpaqueDefaultMaterial()
{
    static StaticMaterial material(0, kOpaqueDefaultMaterialHashcode);
    return material;
}

StaticMaterial& RenderContext::GetBlendedDefaultMaterial()
{
    static StaticMaterial material(1, kBlendedDefaultMaterialHashcode);
    return material;
}

bool RenderContext::FindShaderPair(uint8_t* key, VertexShader** vertexOut, PixelShader** pixelOut) const
{
    bool found = true;
    if (vertexOut) {
        key[48] = 1;
        Shader* shader = shaderHashTable.Find(ComputePermutationHash(key, kPermutationKeySize));
        *vertexOut = shader && shader->IsVertexShader() ? static_cast<VertexShader*>(shader) : nullptr;
        found = found && *vertexOut;
    }
    if (pixelOut) {
        key[48] = 0;
        Shader* shader = shaderHashTable.Find(ComputePermutationHash(key, kPermutationKeySize));
        *pixelOut = shader && !shader->IsVertexShader() ? static_cast<PixelShader*>(shader) : nullptr;
        found = found && *pixelOut;
    }
    return found;
}

void RenderContext::BuildPermutationKey(Material* material, uint8_t* key) const
{
    MaterialLayer* layer = material->GetLayer(0);
    if (!layer)
        return;
    uint8_t* l = layer->Bytes();
    if (layer->kind == kLayerTextureList) {
        key[4] = l[4];
        key[40] = l[56];
        key[41] = l[57];
        RenderContextPutU64(key, 80, kTextureListParameterHashcode);
        return;
    }
    if (layer->kind != kLayerSingleTexture)
        return;
    key[4] = uint8_t(CountUsedSlots(layer->GetTextureSlot(0)));
    for (uint32_t k = 5; k <= 25; ++k)
        key[k] = l[k + 16];
    key[32] = l[48];
    key[37] = l[53];
    for (uint32_t k = 40; k <= 47; ++k)
        key[k] = l[k + 16];
    const uint64_t h = layer->parameterHashcode;
    RenderContextPutU64(key, 80, h);
    switch (h) {
    case 0x1010101010101010ull:
        key[20] = 4;
        key[6] = 15;
        break;
    case 0x183157B81C6C7357ull:
        key[20] = uint8_t(key[41] + key[45]);
        if (key[20] == 0 && key[9] != 0)
            key[20] = 1;
        break;
    case 0xB39C35015789E65Cull:
        key[20] = (key[41] || key[43] || key[9]) ? uint8_t(key[40] + 1) : key[40];
        break;
    case 0xCAB12190A00D5C4Eull:
        if (key[12] == 0)
            key[42] = key[44] = key[23] = 0;
        break;
    case kHardwareInstancedParameterHashcode:
        // The rewrite is permanent: the next selection sees the new family.
        l[56] = l[57] = l[58] = 1;
        layer->parameterHashcode = kHardwareInstancedRewrittenHashcode;
        key[40] = key[41] = key[42] = 1;
        RenderContextPutU64(key, 80, kHardwareInstancedRewrittenHashcode);
        material->flags &= ~4u;
        break;
    case 0xD5013ED0DB79BAEDull:
        key[21] = 1;
        key[22] = 0;
        key[23] = 1;
        key[20] = 1;
        key[4] = 1;
        break;
    case 0xD5013ED0DB79DACBull:
        key[20] = uint8_t((key[40] || key[41] ? 1 : 0) + (key[9] ? 1 : 0));
        break;
    default:
        break;
    }
}

PixelShader* RenderContext::ResolveMaterialShaders(Material* material, uint32_t slot)
{
    Material* param_1 = material;
    ASSERT(param_1);
    if (!material || slot >= kMaxMaterialShaderSlots)
        return nullptr;
    material->vertexShaders[slot] = nullptr;
    material->pixelShaders[slot] = nullptr;

    uint8_t key[kPermutationKeySize] = {};
    key[48] = 1;
    if (material->layerCount > 0)
        BuildPermutationKey(material, key);
    else
        RenderContextPutU64(key, 80, kDefaultParameterHashcode);
    if (RenderContextGetU64(key, 80) == kVegetationParameterHashcode)
        key[22] = 1;

    VertexShader* vs = nullptr;
    PixelShader* ps = nullptr;
    bool found = FindShaderPair(key, &vs, &ps);
    for (int variant = 7; !found && variant >= 0; --variant) {
        key[1] = uint8_t(variant);
        found = FindShaderPair(key, &vs, &ps);
    }
    if (!found) {
        key[0] = key[1] = 0;
        LOG_WARN("Failed to load material shader(s) VS: %p PS: %p (parameter hashcode: %p); default material will "
                 "be used\n",
                 reinterpret_cast<void*>(uintptr_t(RenderContextStageHash(key, true))),
                 reinterpret_cast<void*>(uintptr_t(RenderContextStageHash(key, false))),
                 reinterpret_cast<void*>(uintptr_t(RenderContextGetU64(key, 80))));
        uint8_t fallback[kPermutationKeySize] = {};
        fallback[48] = 1;
        RenderContextPutU64(fallback, 80, kDefaultParameterHashcode);
        if (material == GetOpaqueDefaultMaterial().GetMaterial())
            fallback[40] = 1;
        const bool bFoundPermutations = FindShaderPair(fallback, &vs, &ps);
        ASSERT_FATAL(bFoundPermutations);
    }
    material->vertexShaders[slot] = vs;
    material->pixelShaders[slot] = ps;
    return ps;
}

bool RenderContext::ResolveDefaultShaderPair()
{
    uint8_t key[kPermutationKeySize] = {};
    key[40] = key[41] = key[48] = 1;
    RenderContextPutU64(key, 80, kDefaultParameterHashcode);
    VertexShader* vs = nullptr;
    PixelShader* ps = nullptr;
    const bool bFoundDefaultShaders = FindShaderPair(key, &vs, &ps);
    ASSERT(bFoundDefaultShaders);
    defaultVertexShader = vs;
    defaultPixelShader = ps;
    return bFoundDefaultShaders;
}

void RenderContext::Reset()
{
    currentScene = nullptr;
    frameBegun = false;
    frameCounter = 0;
    ReleasePools();
}

uint64_t RenderContext::PoolBytes(const kaRenderConfig& config)
{
    return RenderPoolBlockSize(uint64_t(config.HashSize) + config.MaxNumHashLinks, sizeof(ShaderHashTable::Node)) +
           RenderPoolBlockSize(config.ShaderBinaryCache.MaxNumVS, kShaderObjectBytes) +
           RenderPoolBlockSize(config.ShaderBinaryCache.MaxNumPS, kShaderObjectBytes) +
           RenderPoolBlockSize(config.MaxNumConstantLayouts, kConstantLayoutBytes) +
           RenderPoolBlockSize(config.MaxNumContextRecords, kContextRecordBytes);
}

void RenderContext::Init(const kaRenderConfig& config)
{
    auto* nodes = static_cast<ShaderHashTable::Node*>(gKaRender.AllocatePool(
        RenderPoolBlockSize(uint64_t(config.HashSize) + config.MaxNumHashLinks, sizeof(ShaderHashTable::Node))));
    shaderHashTable.Init(nodes, config.HashSize, config.MaxNumHashLinks);
    // The shader objects and the constant maps are built in these blocks with the shader
    // preload and the transforms.
    vertexShaderPool =
        gKaRender.AllocatePool(RenderPoolBlockSize(config.ShaderBinaryCache.MaxNumVS, kShaderObjectBytes));
    pixelShaderPool =
        gKaRender.AllocatePool(RenderPoolBlockSize(config.ShaderBinaryCache.MaxNumPS, kShaderObjectBytes));
    constantMaps = gKaRender.AllocatePool(RenderPoolBlockSize(config.MaxNumConstantLayouts, kConstantLayoutBytes));
    records = gKaRender.AllocatePool(RenderPoolBlockSize(config.MaxNumContextRecords, kContextRecordBytes));
    numRecords = config.MaxNumContextRecords;
}

void RenderContext::ReleasePools()
{
    shaderHashTable.Init(nullptr, 0, 0);
    vertexShaderPool = pixelShaderPool = constantMaps = records = nullptr;
    numRecords = 0;
}

int RenderContext::BeginFrame()
{
    RenderDevice* device = gKaRender.GetDevice();
    if (!device || !device->GetDevice())
        return kFrameNoDevice;
    if (device->IsDeviceLost())
        return kFrameDeviceLost;
    if (!frameBegun) {
        device->BeginFrame();
        frameBegun = true;
    }
    return kFrameDraw;
}

void RenderContext::EndFrame(bool present)
{
    if (RenderCoreDevice* device = GetCoreDevice()) {
        DeviceViewport viewport;
        viewport.width = float(gpRender ? gpRender->width : 0);
        viewport.height = float(gpRender ? gpRender->height : 0);
        if (viewport.width > 0 && viewport.height > 0)
            device->SetViewport(viewport);
    }
    gTextRenderer.DrawQueued();
    frameBegun = false;
    if (!present)
        gStateCache.RestoreDefaults();
}

void RenderContext::Present()
{
    gKaRender.EndFrame();
    SwapFrameStreamBuffers();
}

void RenderContext::AdvanceFrame()
{
    ++frameCounter;
    if (RenderDevice* device = gKaRender.GetDevice())
        device->AdvanceFrame();
}

void RenderContext::InvalidateState()
{
    if (RenderDevice* device = gKaRender.GetDevice())
        device->InvalidatePipelineBinding();
}

void RenderContext::BeginScene(RenderScene* scene)
{
    // The scene's targets, viewport, clears, projection and constants come with the draw
    // submission.
    currentScene = scene;
    UNIMPLEMENTED_ONCE();
}

void RenderContext::EndScene()
{
    // Drawing and emptying the render buckets come with the draw submission.
    currentScene = nullptr;
}

void RenderContext::SubmitDrawList(DrawList* list)
{
    (void)list;
    UNIMPLEMENTED_ONCE();
}

void RenderContext::SubmitInstance(RenderInstance* instance)
{
    (void)instance;
    UNIMPLEMENTED_ONCE();
}

void RenderContext::SubmitObjectPair(RenderInstance* instance, void* data)
{
    // Hidden instances, the level of detail and the "OBJ." check come with the render
    // instances and the draw submission.
    (void)instance;
    (void)data;
    UNIMPLEMENTED_ONCE();
}

bool RenderContext::RegisterMaterial(Material* material)
{
    (void)material;
    UNIMPLEMENTED_ONCE();
    return true;
}
