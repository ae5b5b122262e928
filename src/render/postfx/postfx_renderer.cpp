/*
 * Draws the full-screen quad of the post effects from a small vertex buffer, its layout and a
 * material built in memory, which Init creates. An effect sets shaders, target size and states;
 * they are kept here and copied into the material. Draw then adds the stencil state, applies the
 * material, clears on request and issues the quad. Settings persist from one draw to the next.
 * ReleaseDeviceResources drops the device objects and the material, after which Init can build
 * them again.
 */
#include "render/postfx/postfx_renderer.h"

#include "core/logger.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/postfx/postfx_device.h"
#include "render/postfx/postfx_render_hooks.h"
#include "render/render_2dm.h"
#include "render/render_context.h"
#include "render/render_core_device.h"
#include "render/render_scene.h"
#include "render/shaders/shader_object.h"
#include "render/state_cache.h"
#include "render/vulkan/bitmap.h"
#include "render/vulkan/vertex_layout.h"

#include <cstring>
#include <new>

PostFXRenderer gPostFXRenderer;

namespace {

// Four x, y corners spanning -1 to 1 on both axes. One corner takes 8 bytes, which is the stride
// DrawGeometry passes with the buffer.
constexpr float kPostFXQuadCorners[8] = {-1, -1, -1, 1, 1, -1, 1, 1};
constexpr uint8_t kPostFXTwoFloats = 12;
constexpr uint32_t kPostFXDepthFormat = 22;
// Fills the SetSampler arguments that a call does not mean to change, and marks a stageFilters
// entry for which no filter has been chosen.
constexpr uint8_t kPostFXKeep = 0xFF;
constexpr uint8_t kPostFXSceneNoBlend = 0x08;

constexpr uint32_t kPostFXQuadParameterIds[2] = {kPostFXTargetSizeParameter, kPostFXSecondParameter};

} // namespace

PostFXRenderer::PostFXRenderer() = default;

PostFXRenderer::~PostFXRenderer()
{
    // The owners of the render module have unloaded the material's file by now.
    delete quadFile;
    // Memory from the aligned operator new has to go back through the delete with the same
    // alignment. It goes after quadFile, which was loaded from it.
    if (quadBlock)
        ::operator delete(quadBlock, std::align_val_t(16));
}

bool PostFXRenderer::BuildQuadMaterial()
{
    // Built afresh on every start, so that its pair comes from the shaders loaded now.
    if (quadFile)
        quadFile->Unload();
    quadMaterial = nullptr;
    // targetSize may point into the block that is rebuilt below. The spare array stands in until
    // the new material is loaded, so SetTargetSize has valid storage even if a step here fails.
    targetSize = spareTargetSize;
    // The block is allocated once and reused by later builds, which is why its size is a constant.
    if (!quadBlock) {
        quadBlock = static_cast<uint8_t*>(::operator new(kQuadMaterialBytes, std::align_val_t(16), std::nothrow));
        if (!quadBlock)
            return false;
    }
    // The 2 and 32 must be the same as in the BuildInMemory call below, or the check says nothing
    // about the block's real need.
    ASSERT(Render2DM::ComputeBuildSize(2, 32) == kQuadMaterialBytes);
    Material* material = Render2DM::BuildInMemory(quadBlock, kPostFXQuadMaterialHashcode, 0, 2, 32, 0);
    MaterialLayer* layer = material->GetLayer(0);
    for (uint32_t i = 0; i < 2; ++i)
        layer->GetParameterEntry(i)->Set(kPostFXQuadParameterIds[i], 16, 1);
    if (!quadFile)
        quadFile = new (std::nothrow) Render2DM();
    // Loading registers the material, which selects its shader pair.
    if (!quadFile || !quadFile->LoadBuilt(quadBlock, kQuadMaterialBytes))
        return false;
    // Set only after loading has succeeded, since a non-null quadMaterial is what lets
    // StoreShaders and StoreStates write. The pair that loading selected becomes the fallback for
    // SetShaders.
    quadMaterial = material;
    defaultVertexShader = material->vertexShaders[0];
    defaultPixelShader = material->pixelShaders[0];
    // The parameter data follows the table of entries.
    targetSize = reinterpret_cast<float*>(layer->GetParameterData(0));
    return true;
}

bool PostFXRenderer::Init()
{
    PostFXDevice* device = GetPostFXDevice();
    if (!device)
        return false;
    // With this flag a depth image of the render size is a condition of success: a width or height
    // of 0, as the default hooks report without a render service, makes Init fail unless the image
    // already exists.
    if (gKaRender.config.Flags & 4) {
        RenderCoreDevice* core = GetCoreDevice();
        const uint32_t w = PostFXHooks().GetRenderWidth(), h = PostFXHooks().GetRenderHeight();
        if (!depthImage && core && w && h)
            depthImage = core->CreateTargetImage(w, h, kPostFXDepthFormat, 0);
        if (!depthImage)
            return false;
    }
    // The buffer and the layout are created only when absent, so calling Init again keeps them and
    // just rebuilds the material and resets the settings.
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
        // The first element describes the two floats of a corner; the second only ends the list.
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
    if (!BuildQuadMaterial()) {
        ReleaseDeviceResources();
        return false;
    }
    // These defaults come after BuildQuadMaterial because targetSize now points into the
    // material's parameter data and SetMaterialStates writes into the material.
    vertexShader = defaultVertexShader;
    pixelShader = defaultPixelShader;
    std::memset(targetSize, 0, 4 * sizeof(float));
    SetMaterialStates(nullptr);
    for (auto& filter : stageFilters)
        filter[0] = filter[1] = kPostFXKeep;
    return true;
}

// Serves as the cleanup of a half-finished Init too, so each resource is tested before it is
// destroyed.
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
    if (quadFile)
        quadFile->Unload();
    quadMaterial = nullptr;
    // Carries the last size over to the spare array, so that SetTargetSize and ApplyQuadMaterial
    // still have storage while there is no material.
    std::memcpy(spareTargetSize, targetSize, sizeof(spareTargetSize));
    targetSize = spareTargetSize;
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
    // Each stage falls back on its own: an effect may pass a pixel shader and null for the vertex
    // shader, and gets the quad's default vertex shader with it.
    vertexShader = vs ? vs : defaultVertexShader;
    pixelShader = ps ? ps : defaultPixelShader;
    StoreShaders();
}

void PostFXRenderer::StoreShaders()
{
    if (!quadMaterial)
        return;
    quadMaterial->vertexShaders[0] = vertexShader;
    quadMaterial->pixelShaders[0] = pixelShader;
}

void PostFXRenderer::SetTargetSize(float width, float height)
{
    targetSize[0] = width;
    targetSize[1] = height;
    targetSize[2] = 0.0f;
}

void PostFXRenderer::SetMaterialStates(const PostFXRenderStates* newStates)
{
    // Null selects default-constructed states. A copy is kept, so the caller's block need not
    // outlive the call and Draw can change the stencil fields without touching it.
    states = newStates ? *newStates : PostFXRenderStates();
    StoreStates();
}

void PostFXRenderer::StoreStates()
{
    // Without a material the values simply wait in states; Draw stores them again before each
    // quad.
    Material* m = quadMaterial;
    if (!m)
        return;
    m->depthMode = states.depthMode;
    m->depthWriteMode = states.depthWrite;
    m->cullMode = states.cull;
    m->fillMode = states.fill;
    m->alphaTestMode = states.alphaTest;
    m->alphaRef = states.alphaRef;
    m->blendSrc = states.blendSrc;
    m->blendDst = states.blendDst;
    m->blendOp = states.blendOp;
    m->colourWriteMask = states.colourMask;
    m->stencilMode = states.stencilMode;
    m->frontStencil[0] = states.stencilFail;
    m->frontStencil[1] = states.stencilDepthFail;
    m->frontStencil[2] = states.stencilPass;
    m->frontStencil[3] = states.stencilFunc;
    m->stencilRef = states.stencilRef;
    m->stencilReadMask = states.stencilReadMask;
    m->stencilWriteMask = states.stencilWriteMask;
    m->backStencil[0] = states.backFail;
    m->backStencil[1] = states.backDepthFail;
    m->backStencil[2] = states.backPass;
    m->backStencil[3] = states.backFunc;
}

void PostFXRenderer::ApplyQuadMaterial()
{
    RenderContext* context = gpRenderContext;
    if (!context)
        return;
    if (quadMaterial && vertexShader && pixelShader) {
        StoreShaders();
        // A full-screen effect draws with its own pair and all its colour whatever pass the
        // scene drawn last used.
        RenderScene* scene = context->GetCurrentScene();
        // StoreShaders fills slot 0 of the material, so the scene's pass and slots are set to 0
        // while ApplyMaterial runs. They are put back right after, because the scene's own draws
        // depend on them.
        const uint32_t pass = scene ? scene->passMask : 0;
        const uint32_t vertexSlot = scene ? scene->vertexShaderSlot : 0;
        const uint32_t pixelSlot = scene ? scene->pixelShaderSlot : 0;
        if (scene)
            scene->passMask = scene->vertexShaderSlot = scene->pixelShaderSlot = 0;
        context->ApplyMaterial(quadMaterial);
        if (scene) {
            scene->passMask = pass;
            scene->vertexShaderSlot = vertexSlot;
            scene->pixelShaderSlot = pixelSlot;
        }
    } else {
        // Without a material or with an incomplete pair, the shaders are bound directly, a null
        // one included, and no material states are applied.
        context->BindVertexShader(vertexShader);
        context->BindPixelShader(pixelShader);
    }
    // The target size reaches the register the bound vertex shader's map gives it.
    if (const ConstantMap* map = vertexShader ? context->GetConstantMap(vertexShader->constantMap) : nullptr)
        map->Vertex().Set(kPostFXTargetSizeParameter * 4, targetSize, 1);
}

void PostFXRenderer::Draw(bool clearColour, bool clearDepth, bool clearStencil, int32_t stencilRef)
{
    // A reference of -1 turns the stencil test off. Any other value limits the quad to pixels
    // whose stencil equals it: with 4, a pixel holding 4 is drawn and one holding 5 is not. The
    // zero write mask leaves the stencil contents as they are. This must precede StoreStates,
    // which carries the fields into the material.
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
    StoreStates();
    // A scene that suppresses blending must not suppress the effect's own blend state.
    RenderScene* scene = gpRenderContext ? gpRenderContext->GetCurrentScene() : nullptr;
    // Remembered so that the bit is put back only on a scene that had it.
    const bool noBlend = scene && (scene->sceneFlags & kPostFXSceneNoBlend);
    if (noBlend)
        scene->sceneFlags = uint8_t(scene->sceneFlags & ~kPostFXSceneNoBlend);
    ApplyQuadMaterial();
    if (noBlend)
        scene->sceneFlags = uint8_t(scene->sceneFlags | kPostFXSceneNoBlend);
    RenderCoreDevice* core = GetCoreDevice();
    // The clear has to come before the geometry, or it would wipe the quad just drawn.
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
    // Offsets from the centre of a 4 x 4 block of texels to its sixteen texel centres, as
    // fractions of the texture size. For a width of 100 the columns give -0.015, -0.005, 0.005 and
    // 0.015; for a height of 50, row 0 gives -0.03 and row 3 gives 0.03. Row 2, column 1 lands in
    // entry 9. Both sizes must be non-zero, and components 2 and 3 of each entry are left
    // unwritten.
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
    // Value 2 is accepted only for a bitmap whose format the device can filter, value 1 for any
    // bitmap or none. Other values are ignored, and a refused call leaves the stage's earlier
    // filter in place.
    if (value == 2) {
        PostFXDevice* device = GetPostFXDevice();
        if (!bitmap || !device || !device->IsFormatFilterable(bitmap->format))
            return;
    } else if (value != 1) {
        return;
    }
    if (stage >= 16)
        return;
    // State 7 has an entry of its own, while 5 and 6 share the other one, so the later call of
    // those two decides for both.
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
    // Draws into the target that is bound at the moment; width and height only describe it. The
    // caller's states and shaders are saved here, whereas the target size and the texture on stage
    // 0 keep the copy's values afterwards.
    const PostFXRenderStates saved = states;
    VertexShader* savedVs = vertexShader;
    PixelShader* savedPs = pixelShader;
    SetShaders(nullptr, nullptr);
    SetTargetSize(float(width), float(height));
    SetMaterialStates(nullptr);
    gStateCache.BindTexture(bitmap, 0);
    Draw(false, false, false, -1);
    // Draw has changed the stencil fields and SetShaders the material's pair, so the members are
    // restored first and then stored into the material again. Plain assignment keeps a saved null
    // shader null, where SetShaders would put the default in its place.
    states = saved;
    vertexShader = savedVs;
    pixelShader = savedPs;
    StoreStates();
    StoreShaders();
}
