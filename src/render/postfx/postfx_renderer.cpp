#include "render/postfx/postfx_renderer.h"

#include "core/logger.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/postfx/postfx_device.h"
#include "render/postfx/postfx_render_hooks.h"
#include "render/render_context.h"
#include "render/render_core_device.h"
#include "render/render_scene.h"
#include "render/shaders/shader_object.h"
#include "render/state_cache.h"
#include "render/vulkan/bitmap.h"
#include "render/vulkan/vertex_layout.h"

#include <cstring>

PostFXRenderer gPostFXRenderer;

namespace {

constexpr float kPostFXQuadCorners[8] = {-1, -1, -1, 1, 1, -1, 1, 1};
constexpr uint8_t kPostFXTwoFloats = 12;
constexpr uint32_t kPostFXDepthFormat = 22;
constexpr uint8_t kPostFXKeep = 0xFF;
constexpr uint8_t kPostFXSceneNoBlend = 0x08;

Shader* PostFXFindShader(uint64_t hashcode)
{
    return gpRenderContext ? gpRenderContext->GetShaderHashTable().Find(hashcode) : nullptr;
}

} // namespace

bool PostFXRenderer::Init()
{
    PostFXDevice* device = GetPostFXDevice();
    if (!device)
        return false;
    if (gKaRender.config.Flags & 4) {
        RenderCoreDevice* core = GetCoreDevice();
        const uint32_t w = PostFXHooks().GetRenderWidth(), h = PostFXHooks().GetRenderHeight();
        if (!depthImage && core && w && h)
            depthImage = core->CreateTargetImage(w, h, kPostFXDepthFormat, 0);
        if (!depthImage)
            return false;
    }
    if (!quadBuffer) {
        quadBuffer = device->CreateVertexBuffer(sizeof(kPostFXQuadCorners), 8, false);
        if (!quadBuffer)
            return false;
        void* bytes = device->LockBuffer(quadBuffer, 0, sizeof(kPostFXQuadCorners), false);
        if (!bytes) {
            ReleaseDeviceResources();
            return false;
        }
        std::memcpy(bytes, kPostFXQuadCorners, sizeof(kPostFXQuadCorners));
        device->UnlockBuffer(quadBuffer);
    }
    if (!quadLayout) {
        VertexElement elements[2];
        elements[0].type = kPostFXTwoFloats;
        elements[1].stream = 0xFF;
        elements[1].type = kVertexTypeEnd;
        quadLayout = device->CreateVertexLayout(elements, false);
        if (!quadLayout) {
            ReleaseDeviceResources();
            return false;
        }
    }
    Shader* vs = PostFXFindShader(kPostFXQuadVertexShader);
    Shader* ps = PostFXFindShader(kPostFXQuadPixelShader);
    defaultVertexShader = vs && vs->IsVertexShader() ? static_cast<VertexShader*>(vs) : nullptr;
    defaultPixelShader = ps && !ps->IsVertexShader() ? static_cast<PixelShader*>(ps) : nullptr;
    vertexShader = defaultVertexShader;
    pixelShader = defaultPixelShader;
    std::memset(targetSize, 0, sizeof(targetSize));
    SetMaterialStates(nullptr);
    for (auto& filter : stageFilters)
        filter[0] = filter[1] = kPostFXKeep;
    return true;
}

void PostFXRenderer::ReleaseDeviceResources()
{
    PostFXDevice* device = GetPostFXDevice();
    if (quadBuffer && device)
        device->DestroyBuffer(quadBuffer);
    if (quadLayout && device)
        device->DestroyVertexLayout(quadLayout);
    if (depthImage) {
        if (RenderCoreDevice* core = GetCoreDevice())
            core->DestroyTexture(depthImage);
    }
    quadBuffer = nullptr;
    quadLayout = nullptr;
    depthImage = nullptr;
    vertexShader = nullptr;
    pixelShader = nullptr;
    defaultVertexShader = nullptr;
    defaultPixelShader = nullptr;
}

void PostFXRenderer::Shutdown()
{
    ReleaseDeviceResources();
}

void PostFXRenderer::SetShaders(VertexShader* vs, PixelShader* ps)
{
    vertexShader = vs ? vs : defaultVertexShader;
    pixelShader = ps ? ps : defaultPixelShader;
}

void PostFXRenderer::SetTargetSize(float width, float height)
{
    targetSize[0] = width;
    targetSize[1] = height;
    targetSize[2] = 0.0f;
}

void PostFXRenderer::SetMaterialStates(const PostFXRenderStates* newStates)
{
    states = newStates ? *newStates : PostFXRenderStates();
}

void PostFXRenderer::ApplyStates()
{
    if (gpRenderContext) {
        gpRenderContext->BindVertexShader(vertexShader);
        gpRenderContext->BindPixelShader(pixelShader);
        gpRenderContext->SetDepthMode(states.depthMode);
        gpRenderContext->SetDepthWriteMode(states.depthWrite);
        gpRenderContext->SetCullMode(states.cull, false);
        gpRenderContext->SetAlphaTest(states.alphaTest, states.alphaRef);
        gpRenderContext->SetBlendMode(states.blendSrc, states.blendDst, states.blendOp);
        gpRenderContext->SetColorMask(states.colourMask);
        gpRenderContext->SetStencil(states.stencilMode, states.stencilFail, states.stencilDepthFail, states.stencilPass,
                                    states.stencilFunc, states.stencilRef, states.stencilReadMask,
                                    states.stencilWriteMask, states.backFail, states.backDepthFail, states.backPass,
                                    states.backFunc);
    }
    gStateCache.SetFillMode(states.fill == 0 ? 3 : 2);
}

void PostFXRenderer::Draw(bool clearColour, bool clearDepth, bool clearStencil, int32_t stencilRef)
{
    if (stencilRef == -1) {
        states.stencilMode = 0;
    } else {
        states.stencilMode = 1;
        states.stencilFail = states.stencilDepthFail = states.stencilPass = 0;
        states.stencilFunc = 2; // equal
        states.stencilReadMask = 0xFFFFFFFFu;
        states.stencilRef = uint32_t(stencilRef);
        states.stencilWriteMask = 0;
    }
    // A scene that suppresses blending must not suppress the effect's own blend state.
    RenderScene* scene = gpRenderContext ? gpRenderContext->GetCurrentScene() : nullptr;
    const bool noBlend = scene && (scene->sceneFlags & kPostFXSceneNoBlend);
    if (noBlend)
        scene->sceneFlags = uint8_t(scene->sceneFlags & ~kPostFXSceneNoBlend);
    ApplyStates();
    if (noBlend)
        scene->sceneFlags = uint8_t(scene->sceneFlags | kPostFXSceneNoBlend);
    RenderCoreDevice* core = GetCoreDevice();
    if (core && (clearColour || clearDepth || clearStencil))
        core->Clear(0, 1.0f, 0, clearColour, clearDepth, clearStencil);
    DrawGeometry();
}

void PostFXRenderer::DrawGeometry()
{
    gStateCache.SetVertexLayout(quadLayout);
    gStateCache.SetVertexStream(quadBuffer, 0, 0, 8);
    if (PostFXDevice* device = GetPostFXDevice(); device && quadBuffer && quadLayout)
        device->Draw(4, 4, 1, 0);
}

void PostFXRenderer::ComputeBoxOffsets4x4(float width, float height, float out[16][4])
{
    static constexpr float kColumns[4] = {-1.5f, -0.5f, 0.5f, 1.5f};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            out[row * 4 + column][0] = kColumns[column] / width;
            out[row * 4 + column][1] = (float(row) - 1.5f) / height;
        }
}

void PostFXRenderer::SetSamplerFilter(const Bitmap* bitmap, uint32_t stage, uint32_t state, uint32_t value)
{
    if (state != 5 && state != 6 && state != 7) {
        LogFatalAssert(__FILE__, unsigned(__LINE__), "false");
        return;
    }
    if (value == 2) {
        PostFXDevice* device = GetPostFXDevice();
        if (!bitmap || !device || !device->IsFormatFilterable(bitmap->format))
            return;
    } else if (value != 1) {
        return;
    }
    if (stage >= 16)
        return;
    if (state == 7) {
        stageFilters[stage][1] = uint8_t(value);
        gStateCache.SetSampler(stage, kPostFXKeep, kPostFXKeep, kPostFXKeep, uint8_t(value));
    } else {
        stageFilters[stage][0] = uint8_t(value);
        gStateCache.SetSampler(stage, kPostFXKeep, kPostFXKeep, uint8_t(value), kPostFXKeep);
    }
}

void PostFXRenderer::CopyBitmapToTarget(Bitmap* bitmap, uint32_t width, uint32_t height)
{
    const PostFXRenderStates saved = states;
    VertexShader* savedVs = vertexShader;
    PixelShader* savedPs = pixelShader;
    SetShaders(nullptr, nullptr);
    SetTargetSize(float(width), float(height));
    SetMaterialStates(nullptr);
    if (gStateCache.GetTexture(0) == bitmap)
        gStateCache.BindTexture(nullptr, 0);
    gStateCache.BindTexture(bitmap, 0);
    Draw(false, false, false, -1);
    states = saved;
    vertexShader = savedVs;
    pixelShader = savedPs;
}
