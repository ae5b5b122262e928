/*
 * Draws the luminance filter and the two-input modulation, one quad per Apply. The node
 * constructors create the matching effect, and Apply reads its settings back from that node
 * through the owner pointer. An Apply first runs the base version, which looks up shaders and
 * outputs, then binds the destination, shaders, parameters and inputs before the draw. The
 * bright-pass variant shares the modulation's Apply and differs in its pixel shader and
 * coefficients.
 */
#include "render/postfx/effects/postfx_modulate.h"

#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_renderer.h"
#include "render/render_target.h"

PostFXNodeLuminanceFilter::PostFXNodeLuminanceFilter() : PostFXNode(1, 1)
{
    effect = new PostFXLuminanceFilter(this);
}

PostFXNodeModulate::PostFXNodeModulate() : PostFXNode(2, 1)
{
    effect = new PostFXModulate(this);
}

// Leaves the effect unset so that a derived node can install its own; PostFXNodeModulateHDR uses
// it so that no plain modulation effect is created and registered first.
PostFXNodeModulate::PostFXNodeModulate(NoEffect) : PostFXNode(2, 1) {}

PostFXNodeModulateHDR::PostFXNodeModulateHDR() : PostFXNodeModulate(NoEffect{})
{
    effect = new PostFXModulateHDR(this);
}

bool PostFXLuminanceFilter::Apply()
{
    if (!PostFX::Apply())
        return false;
    Bitmap* source = TargetBitmap(owner->GetInputTexture(0));
    RenderTarget* output = outputs[0];
    if (!source || !output)
        return false;
    BindDestination(output);
    gPostFXRenderer.SetShaders(vertexShader, pixelShader);
    const float threshold[4] = {static_cast<const PostFXNodeLuminanceFilter*>(owner)->threshold, 0, 0, 0};
    SetPixelParameter(pixelShader, 544, threshold, 1);
    BindStage(source, 0);
    DrawQuad();
    gPostFXRenderer.SetShaders(nullptr, nullptr);
    CopyWhenAsked(output);
    return true;
}

void PostFXModulate::GetCoefficients(float out[4]) const
{
    const auto* node = static_cast<const PostFXNodeModulate*>(owner);
    out[0] = node->coef0;
    out[1] = node->coef1;
    out[2] = out[3] = 0.0f;
}

void PostFXModulateHDR::GetCoefficients(float out[4]) const
{
    const auto* node = static_cast<const PostFXNodeModulateHDR*>(owner);
    out[0] = node->threshold;
    out[1] = node->middleGray;
    out[2] = out[3] = 0.0f;
}

bool PostFXModulate::Apply()
{
    if (!PostFX::Apply())
        return false;
    Bitmap* first = TargetBitmap(owner->GetInputTexture(0));
    Bitmap* second = TargetBitmap(owner->GetInputTexture(1));
    RenderTarget* output = outputs[0];
    if (!first || !second || !output)
        return false;
    BindDestination(output);
    gPostFXRenderer.SetShaders(vertexShader, pixelShader);
    // The virtual call decides what is uploaded: coef0 and coef1 for the plain pass, threshold and
    // middleGray for the bright pass, with zeros in the last two components.
    float coefficients[4];
    GetCoefficients(coefficients);
    SetPixelParameter(pixelShader, 592, coefficients, 1);
    BindStage(first, 0);
    BindStage(second, 1);
    DrawQuad();
    gPostFXRenderer.SetShaders(nullptr, nullptr);
    CopyWhenAsked(output);
    return true;
}
