/*
 * Draws a radial blur weighted by a mask texture and a pass that turns a cube map into a sphere
 * map. The node constructors create the effects, and Apply reads the node's current settings at
 * each draw, so changes to them take effect on the next Apply. Both passes leave early with false
 * when creation fails or the source or output is absent.
 */
#include "render/postfx/effects/postfx_radial_blur.h"

#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_renderer.h"
#include "render/render_target.h"

#include <algorithm>

PostFXNodeRadialBlur::PostFXNodeRadialBlur() : PostFXNode(1, 1)
{
    effect = new PostFXRadialBlur(this);
}

PostFXNodeCubemapToSphere::PostFXNodeCubemapToSphere() : PostFXNode(1, 1)
{
    effect = new PostFXCubemapToSphere(this);
}

void PostFXNodeCubemapToSphere::SetAmount(float value)
{
    // Keeps the value in the range the pass is given: 1.5 is stored as 1 and -0.2 as 0.
    amount = std::clamp(value, 0.0f, 1.0f);
}

bool PostFXRadialBlur::Apply()
{
    if (!PostFX::Apply())
        return false;
    Bitmap* source = TargetBitmap(owner->GetInputTexture(0));
    RenderTarget* output = outputs[0];
    if (!source || !output)
        return false;
    const auto* node = static_cast<const PostFXNodeRadialBlur*>(owner);
    BindDestination(output);
    gPostFXRenderer.SetShaders(nullptr, pixelShader);
    BindStage(source, 0);
    if (!node->mask)
        return false;
    // The strength is scaled by the output width before upload: 20 on a target 1280 pixels wide
    // becomes 0.015625.
    const float centre[4] = {node->centreX, node->centreY, node->strength / float(output->GetWidth()), 0};
    SetPixelParameter(pixelShader, 588, centre, 1);
    BindStage(node->mask, 1);
    gPostFXRenderer.SetSamplerFilter(source, 0, 5, 2);
    gPostFXRenderer.SetSamplerFilter(source, 0, 6, 2);
    gPostFXRenderer.SetSamplerFilter(node->mask, 1, 5, 2);
    gPostFXRenderer.SetSamplerFilter(node->mask, 1, 6, 2);
    DrawQuad();
    // The shaders and filters stay as they are: the next effect sets its own.
    CopyWhenAsked(output);
    return true;
}

bool PostFXCubemapToSphere::Apply()
{
    if (!PostFX::Apply())
        return false;
    // InputBitmap is used here instead of TargetBitmap, so the source may also be the plain bitmap
    // of a texture-sample node and need not be a render target.
    Bitmap* source = InputBitmap(0);
    RenderTarget* output = outputs[0];
    if (!source || !output)
        return false;
    const auto* node = static_cast<const PostFXNodeCubemapToSphere*>(owner);
    BindDestination(output);
    gPostFXRenderer.SetShaders(vertexShader, pixelShader);
    const float vertexValue[4] = {node->param2, 0, 0, 0};
    SetVertexParameter(vertexShader, 708, vertexValue, 1);
    const float pixelValue[4] = {node->amount, node->param1, 0, 0};
    SetPixelParameter(pixelShader, 544, pixelValue, 1);
    BindStage(source, 0);
    DrawQuad();
    gPostFXRenderer.SetShaders(nullptr, nullptr);
    CopyWhenAsked(output);
    return true;
}
