/*
 * Blurs an input through a chain of quad draws, each reading one target and writing another. The
 * node constructors create the matching effect, and its Apply hands the number of sub-passes to
 * the shared RunPasses. That plans the whole chain over the input, the node's two work targets and
 * the output, then calls the virtual SetDirection and SetWeights before each draw, so the glow and
 * the ocean blur change the constants without repeating the loop. Both calls get the size of the
 * current source, which can differ from step to step.
 */
#include "render/postfx/effects/postfx_blur.h"

#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_renderer.h"
#include "render/render_target.h"
#include "render/state_cache.h"

#include <cmath>
#include <vector>

PostFXNodeBlur::PostFXNodeBlur() : PostFXNode(1, 1)
{
    effect = new PostFXBlur(this);
}

// Leaves the effect to the derived constructor; the default constructor would create a PostFXBlur
// that the derived node's own effect then replaces.
PostFXNodeBlur::PostFXNodeBlur(NoEffect) : PostFXNode(1, 1) {}

PostFXNodeGlow::PostFXNodeGlow() : PostFXNodeBlur(NoEffect{})
{
    effect = new PostFXGlow(this);
}

PostFXNodeBlurOcean::PostFXNodeBlurOcean() : PostFXNodeBlur(NoEffect{})
{
    effect = new PostFXBlurOcean(this);
}

void PostFXBlur::ComputeWeights(float sigma, uint32_t taps, float out[4])
{
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    // The negated test also sends a NaN sigma here, before it can spread into the weights.
    if (!(sigma > 0.0f)) {
        // The limit of a vanishing kernel: the centre texel alone.
        out[0] = 1.0f;
        return;
    }
    float total = 0.0f;
    for (uint32_t x = 0; x < taps && x < 4; ++x) {
        const float fx = float(x);
        // 1.442695 is log2(e), so exp2 yields e^(-x*x / (2 sigma^2)), and 0.3989423 is 1 / sqrt(2
        // pi). Entries beside the centre count twice in the total, once per side. Sigma 1 with 3
        // taps gives 0.399, 0.242 and 0.054, total 0.991, normalised to 0.403, 0.244 and 0.054.
        out[x] = std::exp2(-fx * fx * 1.442695f / (2.0f * sigma * sigma)) * 0.3989423f / sigma;
        total += x == 0 ? out[x] : 2.0f * out[x];
    }
    for (uint32_t x = 0; x < 4; ++x)
        out[x] /= total;
}

void PostFXBlur::SetDirection(PixelShader* shader, float sourceWidth, float sourceHeight, uint32_t pass)
{
    const float direction[4] = {pass == 0 ? 1.0f / sourceWidth : 0.0f, pass == 0 ? 0.0f : 1.0f / sourceHeight, 0, 0};
    SetMapVertexParameter(shader, 556, direction, 1);
}

void PostFXBlur::SetWeights(PixelShader* shader, float, float, uint32_t)
{
    float weights[4];
    ComputeWeights(static_cast<const PostFXNodeBlur*>(owner)->sigma, 3, weights);
    SetPixelParameter(shader, 572, weights, 1);
}

void PostFXGlow::SetWeights(PixelShader* shader, float, float, uint32_t)
{
    float weights[4];
    ComputeWeights(static_cast<const PostFXNodeBlur*>(owner)->sigma, 4, weights);
    SetPixelParameter(shader, 572, weights, 1);
}

// Both axes are set at once, so a single draw steps along x and y and Apply needs only one
// sub-pass per pass.
void PostFXBlurOcean::SetDirection(PixelShader* shader, float sourceWidth, float sourceHeight, uint32_t)
{
    const float direction[4] = {1.0f / sourceWidth, 1.0f / sourceHeight, 0, 0};
    SetMapVertexParameter(shader, 556, direction, 1);
}

// The constant that holds kernel weights in the other blurs carries the node's step here, turned
// from texels into texture coordinates: step 2 on a 512-wide source gives 2 / 512 = 0.0039.
void PostFXBlurOcean::SetWeights(PixelShader* shader, float sourceWidth, float sourceHeight, uint32_t)
{
    const float step = static_cast<const PostFXNodeBlurOcean*>(owner)->step;
    const float weights[4] = {step / sourceWidth, step / sourceHeight, 0, 0};
    SetPixelParameter(shader, 572, weights, 1);
}

bool PostFXBlur::RunPasses(uint32_t subPasses)
{
    const auto* node = static_cast<const PostFXNodeBlur*>(owner);
    RenderTarget* input = owner->GetInputTexture(0);
    RenderTarget* output = outputs[0];
    const uint32_t passes = node->passCount;
    RenderTarget* w0 = node->workTargets ? node->workTargets[0] : nullptr;
    RenderTarget* w1 = node->workTargets ? node->workTargets[1] : nullptr;
    // The sources and destinations of every sub-pass, all checked before anything is drawn.
    struct Step {
        RenderTarget* source;
        RenderTarget* destination;
        uint32_t pass;
    };
    std::vector<Step> sequence;
    // Two passes of two sub-passes run input to w0, w0 to w1, w1 to w0, w0 to output. Three passes
    // of one run input to w0, w0 to w1, w1 to output. No step reads the work target it writes, and
    // a single one-draw pass needs no work target.
    for (uint32_t i = 0; i < passes; ++i) {
        for (uint32_t j = 0; j < subPasses; ++j) {
            const bool last = i + 1 == passes && j + 1 == subPasses;
            if (subPasses == 2)
                sequence.push_back(
                    {(i == 0 && j == 0) ? input : (j == 0 ? w1 : w0), last ? output : (j == 0 ? w0 : w1), i});
            else
                sequence.push_back(
                    {i == 0 ? input : (i % 2 == 1 ? w0 : w1), last ? output : (i % 2 == 0 ? w0 : w1), i});
        }
    }
    if (!output)
        return false;
    // No pass blurs nothing: the chain goes on with what the output holds.
    if (sequence.empty())
        return true;
    for (const Step& step : sequence)
        if (!TargetBitmap(step.source) || !step.destination)
            return false;
    Bitmap* outputBitmap = TargetBitmap(output);
    gPostFXRenderer.SetShaders(vertexShader, pixelShader);
    gPostFXRenderer.SetSamplerFilter(outputBitmap, 0, 5, GetFilter());
    gPostFXRenderer.SetSamplerFilter(outputBitmap, 0, 6, GetFilter());
    for (const Step& step : sequence) {
        const float sw = float(step.source->GetWidth()), sh = float(step.source->GetHeight());
        SetDirection(pixelShader, sw, sh, step.pass);
        SetWeights(pixelShader, sw, sh, step.pass);
        BindDestination(step.destination);
        BindStage(TargetBitmap(step.source), 0);
        DrawQuad();
        CopyWhenAsked(step.destination);
    }
    gPostFXRenderer.SetSamplerFilter(outputBitmap, 0, 5, 1);
    gPostFXRenderer.SetSamplerFilter(outputBitmap, 0, 6, 1);
    gPostFXRenderer.SetShaders(nullptr, nullptr);
    return true;
}

bool PostFXBlur::Apply()
{
    if (!PostFX::Apply())
        return false;
    // The two bytes are copied out before SetSampler, which may change what the pointer shows, and
    // are put back whether or not RunPasses drew.
    const uint8_t* key = gStateCache.GetSamplerKey(0);
    const uint8_t savedU = key[0], savedV = key[1];
    gStateCache.SetSampler(0, 2, 2, 0xFF, 0xFF);
    const bool drawn = RunPasses(2);
    gStateCache.SetSampler(0, savedU, savedV, 0xFF, 0xFF);
    return drawn;
}

bool PostFXBlurOcean::Apply()
{
    if (!PostFX::Apply())
        return false;
    return RunPasses(1);
}
