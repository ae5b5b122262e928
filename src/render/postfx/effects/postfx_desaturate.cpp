/*
 * Draws its input into output 0 with saturation, contrast and a per-channel colour balance. The
 * node holds the settings; Apply turns them into shader constants through two free functions,
 * binds the source and draws one quad. The HDR composition uses ComputeColourBalance too, so a
 * change to it affects both paths.
 */
#include "render/postfx/effects/postfx_desaturate.h"

#include "core/logger.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_renderer.h"
#include "render/render_target.h"

#include <algorithm>
#include <cmath>

PostFXNodeDesaturate::PostFXNodeDesaturate() : PostFXNode(1, 1)
{
    effect = new PostFXDesaturate(this);
}

void PostFXNodeDesaturate::SetBalance(float r, float g, float b)
{
    balance[0] = std::clamp(r, -1.0f, 1.0f);
    balance[1] = std::clamp(g, -1.0f, 1.0f);
    balance[2] = std::clamp(b, -1.0f, 1.0f);
}

// Balance 0.25 gives scale 0.75 and bias 0.25: black rises to 0.25 and white stays 1. Balance
// -0.25 gives 0.75 and 0: white drops to 0.75. Values beyond -1 to 1 would make the scale
// negative.
void ComputeColourBalance(const float balance[3], float scale[4], float bias[4])
{
    for (int i = 0; i < 3; ++i) {
        scale[i] = 1.0f - std::fabs(balance[i]);
        bias[i] = std::max(0.0f, balance[i]);
    }
    scale[3] = bias[3] = 0.0f;
}

void ComputeSaturationContrast(float saturation, float contrast, float out[4])
{
    out[0] = saturation;
    // This offset keeps mid-grey fixed: contrast 1.5 gives -0.25, and 0.5 * 1.5 - 0.25 = 0.5.
    out[1] = 0.5f - 0.5f * contrast;
    out[2] = contrast;
    out[3] = 0.0f;
}

bool PostFXDesaturate::Apply()
{
    if (!PostFX::Apply())
        return false;
    Bitmap* source = InputBitmap(0);
    if (!source) {
        // One flag serves all instances, so the failure is reported once per run.
        static std::atomic<bool> reported{false};
        LogAssertFailureOnce(__FILE__, unsigned(__LINE__), "pInput2DB != nullptr", &reported);
        return false;
    }
    RenderTarget* output = outputs[0];
    if (!output)
        return false;
    const auto* node = static_cast<const PostFXNodeDesaturate*>(owner);
    BindDestination(output);
    gPostFXRenderer.SetShaders(nullptr, pixelShader);
    float grading[4];
    ComputeSaturationContrast(node->saturation, node->contrast, grading);
    SetPixelParameter(pixelShader, 544, grading, 1);
    float balance[2][4];
    ComputeColourBalance(node->balance, balance[0], balance[1]);
    SetPixelParameter(pixelShader, 592, &balance[0][0], 2);
    BindStage(source, 0);
    DrawQuad();
    gPostFXRenderer.SetShaders(nullptr, nullptr);
    CopyWhenAsked(output);
    return true;
}
