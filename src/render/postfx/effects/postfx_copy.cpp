/*
 * Moves images between targets: plain copies with chosen blending, a 16-tap reduction, a 4-tap
 * enlargement and a draw into the scene's bound target. PostFXTexSample draws nothing and only
 * offers the node's texture as an output for other nodes to read. The drawing effects share one
 * order: PostFX::Apply, a check of source and destination, binding, constants or blend states, the
 * quad, then CopyWhenAsked. They work through the global gPostFXRenderer, so each sets the shaders
 * back to null or leaves them null, and clears the material states it set.
 */
#include "render/postfx/effects/postfx_copy.h"

#include "render/ka_render.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_renderer.h"
#include "render/postfx/postfx_stack.h"
#include "render/render_context.h"
#include "render/render_core_device.h"
#include "render/render_target.h"
#include "render/shaders/shader_object.h"
#include "render/state_cache.h"

PostFXNodeTexSample::PostFXNodeTexSample() : PostFXNode(0, 1)
{
    effect = new PostFXTexSample(this);
}

PostFXNodeBlit::PostFXNodeBlit() : PostFXNode(1, 1)
{
    effect = new PostFXBlit(this);
}

PostFXNodeEnvMapScene::PostFXNodeEnvMapScene() : PostFXNode(1, 0)
{
    effect = new PostFXEnvMapScene(this);
}

PostFXNodeDownscale::PostFXNodeDownscale() : PostFXNode(1, 1)
{
    effect = new PostFXDownscale(this);
}

PostFXNodeUpscale::PostFXNodeUpscale() : PostFXNode(1, 1)
{
    effect = new PostFXUpscale(this);
}

bool PostFXTexSample::Create()
{
    // The base result is not used: a texture or a bitmap alone decides success. With only a
    // bitmap, output 0 is null and the node still counts as created.
    PostFX::Create();
    const auto* node = static_cast<const PostFXNodeTexSample*>(owner);
    outputs[0] = node->texture;
    return node->texture || node->bitmap;
}

// Does not go through PostFX::Apply. The fresh result is stored in created, so a node that has
// lost both its texture and its bitmap reads as not created from then on.
bool PostFXTexSample::Apply()
{
    created = Create();
    return created;
}

bool PostFXBlit::Apply()
{
    if (!PostFX::Apply())
        return false;
    RenderTarget* input = owner->GetInputTexture(0);
    RenderTarget* output = outputs[0];
    if (!input || !output)
        return false;
    Bitmap* source = TargetBitmap(input);
    if (!source) {
        // No 2DB to sample: the device copies the image and the quad's state stays as it is.
        if (RenderCoreDevice* core = GetCoreDevice())
            core->CopyTextureToRenderTarget(input->GetTexture(), output->GetTexture());
        return true;
    }
    const auto* node = static_cast<const PostFXNodeBlit*>(owner);
    BindDestination(output);
    gPostFXRenderer.SetShaders(nullptr, nullptr);
    // The blit defaults are the starting point and the node replaces just the three blend fields,
    // so other states must be changed in GetBlitStates.
    PostFXRenderStates states;
    PostFXRenderer::GetBlitStates(&states);
    states.blendOp = node->blendOp;
    states.blendSrc = node->blendSrc;
    states.blendDst = node->blendDst;
    gPostFXRenderer.SetMaterialStates(&states);
    BindStage(source, 0);
    gPostFXRenderer.SetSamplerFilter(source, 0, 5, 2);
    gPostFXRenderer.SetSamplerFilter(source, 0, 6, 2);
    DrawQuad();
    gPostFXRenderer.SetSamplerFilter(source, 0, 5, 1);
    gPostFXRenderer.SetSamplerFilter(source, 0, 6, 1);
    gPostFXRenderer.SetShaders(nullptr, nullptr);
    gPostFXRenderer.SetMaterialStates(nullptr);
    CopyWhenAsked(output);
    return true;
}

bool PostFXDownscale::Apply()
{
    if (!PostFX::Apply())
        return false;
    RenderTarget* input = owner->GetInputTexture(0);
    Bitmap* source = TargetBitmap(input);
    RenderTarget* output = outputs[0];
    // This test must come before the input's size is read below, since the input pointer has no
    // check of its own.
    if (!source || !output)
        return false;
    BindDestination(output);
    gPostFXRenderer.SetShaders(vertexShader, pixelShader);
    float offsets[16][4] = {};
    // The offsets follow the size of the input, not of the output, because they are distances
    // between samples in the source texture.
    PostFXRenderer::ComputeBoxOffsets4x4(float(input->GetWidth()), float(input->GetHeight()), offsets);
    SetPixelParameter(pixelShader, 596, &offsets[0][0], 16);
    BindStage(source, 0);
    DrawQuad();
    gPostFXRenderer.SetShaders(nullptr, nullptr);
    CopyWhenAsked(output);
    return true;
}

bool PostFXUpscale::Apply()
{
    if (!PostFX::Apply())
        return false;
    RenderTarget* input = owner->GetInputTexture(0);
    Bitmap* source = TargetBitmap(input);
    RenderTarget* output = outputs[0];
    if (!source || !output)
        return false;
    BindDestination(output);
    gPostFXRenderer.SetShaders(vertexShader, pixelShader);
    // Tap distances are fractions of an input texel: a quarter texel of a 320-wide input is 0.25 /
    // 320 = 0.00078.
    const float w = float(input->GetWidth()), h = float(input->GetHeight());
    const float taps[4][4] = {{-0.25f / w, 0, 0, 0}, {0, 0, 0, 0}, {0, -0.25f / h, 0, 0}, {0, 0.25f / h, 0, 0}};
    SetPixelParameter(pixelShader, 596, &taps[0][0], 4);
    BindStage(source, 0);
    DrawQuad();
    gPostFXRenderer.SetShaders(nullptr, nullptr);
    CopyWhenAsked(output);
    return true;
}

bool PostFXEnvMapScene::Apply()
{
    if (!PostFX::Apply())
        return false;
    Bitmap* source = InputBitmap(0);
    // The node has no output slot of its own, so the destination comes from the stack. With
    // nothing bound there, nothing is drawn and the result is false.
    RenderTarget* bound = gPostFXStack.boundTargets[0];
    if (!source || !bound)
        return false;
    const auto* node = static_cast<const PostFXNodeEnvMapScene*>(owner);
    // The nodes that made the input drew into targets of their own: the scene's target is bound
    // again, else the quad would sample the very target it draws into.
    BindDestination(bound);
    gPostFXRenderer.SetShaders(nullptr, nullptr);
    PostFXRenderStates states;
    PostFXRenderer::GetBlitStates(&states);
    states.blendOp = node->blendOp;
    states.blendSrc = node->blendSrc;
    states.blendDst = node->blendDst;
    gPostFXRenderer.SetMaterialStates(&states);
    BindStage(source, 0);
    DrawQuad();
    gPostFXRenderer.SetMaterialStates(nullptr);
    CopyWhenAsked(bound);
    return true;
}
