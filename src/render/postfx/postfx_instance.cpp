/*
 * Holds what the post effects share: shader lookup, parameter upload, input and output binding and
 * the quad draw. An effect registers itself with the global stack for its lifetime and is created
 * lazily by its first Apply. A derived Apply calls the base one first, then BindDestination,
 * parameters and BindStage, then DrawQuad and CopyWhenAsked. Shaders and targets are borrowed
 * pointers that the effect does not own.
 */
#include "render/postfx/postfx_instance.h"

#include "core/logger.h"
#include "render/ka_render.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_renderer.h"
#include "render/postfx/postfx_stack.h"
#include "render/render_2db.h"
#include "render/render_context.h"
#include "render/render_core_device.h"
#include "render/render_target.h"
#include "render/shaders/shader_object.h"
#include "render/state_cache.h"
#include "render/vulkan/bitmap.h"

PostFX::PostFX(PostFXNode* effectOwner) : owner(effectOwner)
{
    gPostFXStack.Register(this);
}

PostFX::~PostFX()
{
    gPostFXStack.Unregister(this);
    vertexShader = nullptr;
    pixelShader = nullptr;
    created = false;
}

bool PostFX::Create()
{
    const PostFXNode* pOwner = owner;
    ASSERT_FATAL(pOwner);
    // Slots beyond the node's output count are set to null, which is why the effects test
    // outputs[0] before drawing.
    for (uint32_t i = 0; i < 4; ++i)
        outputs[i] = i < owner->GetNumOutputs() ? owner->GetOutputTarget(i) : nullptr;
    vertexShader = nullptr;
    pixelShader = nullptr;
    // A hash of zero means that the effect has no shader of that kind, which is not an error; a
    // nonzero hash that cannot be found makes Create fail.
    if (const uint64_t vs = GetVertexShaderHash()) {
        vertexShader = FindVertexShader(vs);
        if (!vertexShader)
            return false;
    }
    const uint64_t ps = GetPixelShaderHash();
    if (ps == 0)
        return true;
    pixelShader = FindPixelShader(ps);
    return pixelShader != nullptr;
}

void PostFX::Release()
{
    // The shaders belong to the shader table, which other effects share: only the pointers
    // are forgotten, and the next Create looks them up again.
    vertexShader = nullptr;
    pixelShader = nullptr;
    created = false;
}

bool PostFX::Apply()
{
    // Creation is tried again on the next Apply if it failed, since the flag stays false. After
    // Release the same path refreshes the outputs and shaders.
    if (created)
        return true;
    created = Create();
    return created;
}

VertexShader* PostFX::FindVertexShader(uint64_t hashcode)
{
    if (!gpRenderContext)
        return nullptr;
    Shader* shader = gpRenderContext->GetShaderHashTable().Find(hashcode);
    // The table holds both kinds of shader, so the kind is checked before the cast; a hash of the
    // wrong kind gives null.
    return shader && shader->IsVertexShader() ? static_cast<VertexShader*>(shader) : nullptr;
}

PixelShader* PostFX::FindPixelShader(uint64_t hashcode)
{
    if (!gpRenderContext)
        return nullptr;
    Shader* shader = gpRenderContext->GetShaderHashTable().Find(hashcode);
    return shader && !shader->IsVertexShader() ? static_cast<PixelShader*>(shader) : nullptr;
}

void PostFX::SetPixelParameter(const PixelShader* shader, uint32_t parameter, const float* data, uint32_t vectors)
{
    if (!shader || !gpRenderContext)
        return;
    if (const ConstantMap* map = gpRenderContext->GetConstantMap(shader->constantMap))
        map->Pixel().Set(parameter, data, vectors);
}

void PostFX::SetVertexParameter(const VertexShader* shader, uint32_t parameter, const float* data, uint32_t vectors)
{
    if (!shader || !gpRenderContext)
        return;
    if (const ConstantMap* map = gpRenderContext->GetConstantMap(shader->constantMap))
        map->Vertex().Set(parameter, data, vectors);
}

// Writes a vertex constant through the pixel shader's constant map, for passes whose vertex
// parameters live in that map.
void PostFX::SetMapVertexParameter(const PixelShader* shader, uint32_t parameter, const float* data,
                                   uint32_t vectors)
{
    if (!shader || !gpRenderContext)
        return;
    if (const ConstantMap* map = gpRenderContext->GetConstantMap(shader->constantMap))
        map->Vertex().Set(parameter, data, vectors);
}

Bitmap* PostFX::TargetBitmap(const RenderTarget* target)
{
    // A target without a linked 2DB file or without a bitmap section has nothing to sample, and
    // the result is null.
    Render2DB* file = target ? target->GetRender2DB() : nullptr;
    return file && file->GetBitmapSection() ? file->GetBitmap() : nullptr;
}

Bitmap* PostFX::InputBitmap(uint32_t index) const
{
    if (Bitmap* bitmap = TargetBitmap(owner->GetInputTexture(index)))
        return bitmap;
    // With no render target on the input, the producing node is asked instead: a node of type 0 is
    // a texture sample and supplies its own bitmap. The index is checked before the link is read.
    const PostFXNode* producer = index < owner->GetNumInputs() ? owner->GetInputLink(index).node : nullptr;
    if (producer && producer->GetType() == 0)
        return static_cast<const PostFXNodeTexSample*>(producer)->bitmap;
    return nullptr;
}

void PostFX::BindDestination(RenderTarget* target)
{
    // The target is dereferenced here, so callers must have checked it for null. The renderer gets
    // the same size for its quad.
    gKaRender.SetRenderTargetAndViewport(target, 0);
    gPostFXRenderer.SetTargetSize(float(target->GetWidth()), float(target->GetHeight()));
}

void PostFX::DrawQuad() const
{
    const int32_t bit = owner->GetStencilBit();
    const bool stencil = bit >= 0 && bit < 8;
    // The bit number becomes a mask: bit 3 gives 8. Outside 0 to 7 the stencil is off and -1 is
    // passed.
    gPostFXRenderer.Draw(stencil, false, false, stencil ? int32_t(1u << bit) : -1);
}

void PostFX::CopyWhenAsked(RenderTarget* target) const
{
    if (!target || !(owner->GetNodeFlags() & PostFXNode::kNodeCopyToTexture))
        return;
    Bitmap* bitmap = TargetBitmap(target);
    // The copy is skipped when the bitmap already shares the target's texture, as it would copy
    // the texture onto itself.
    RenderCoreDevice* core = GetCoreDevice();
    if (core && bitmap && bitmap->GetTexture() && bitmap->GetTexture() != target->GetTexture())
        core->CopyRenderTargetToTexture(target->GetTexture(), bitmap->GetTexture(), 0);
}

void PostFX::BindStage(Bitmap* bitmap, uint32_t stage)
{
    gStateCache.BindTexture(bitmap, stage);
}
