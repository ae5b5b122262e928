/*
 * Reduces the scene to a one-texel luminance value, draws coloured light streaks, and composes
 * scene, luminance, bloom and streaks into the final image. Each Apply checks its targets before
 * it draws, then sets constants, binds sources and draws quads through the global gPostFXRenderer,
 * setting the shaders back to null at the end. The tone map can blend in the previous frame's
 * value, which it reads as its second input. The composition also serves requests from the shared
 * PostFXHooks: reference patches, softer highlights and a one-time capture to files.
 */
#include "render/postfx/effects/postfx_hdri.h"

#include "core/logger.h"
#include "render/ka_render.h"
#include "render/postfx/effects/postfx_desaturate.h"
#include "render/postfx/postfx_device.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_render_hooks.h"
#include "render/postfx/postfx_renderer.h"
#include "render/render_core_device.h"
#include "render/render_target.h"
#include "render/state_cache.h"
#include "render/vulkan/bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

PostFXNodeTonemap::PostFXNodeTonemap() : PostFXNode(2, 1)
{
    effect = new PostFXTonemap(this);
}

PostFXNodeLightStreak::PostFXNodeLightStreak() : PostFXNode(1, 1)
{
    effect = new PostFXLightStreak(this);
}

PostFXNodeHDR::PostFXNodeHDR() : PostFXNode(4, 1)
{
    effect = new PostFXHDR(this);
}

void PostFXNodeHDR::SetSaturation(float value)
{
    saturation = std::clamp(value, 0.0f, 1.0f);
}

// The limits are the full effect: through ComputeColourBalance, -1 gives scale 0 and bias 0,
// black, while 1 gives scale 0 and bias 1, white.
void PostFXNodeHDR::SetBalance(float r, float g, float b)
{
    balance[0] = std::clamp(r, -1.0f, 1.0f);
    balance[1] = std::clamp(g, -1.0f, 1.0f);
    balance[2] = std::clamp(b, -1.0f, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Tone map

bool PostFXTonemap::Create()
{
    if (!PostFX::Create())
        return false;
    // One missing shader fails the whole effect, as Apply relies on all four. Those found before
    // the failure stay set until Release.
    for (uint32_t i = 0; i < 4; ++i) {
        passShaders[i] = FindPixelShader(kPassShaders[i]);
        if (!passShaders[i])
            return false;
    }
    return true;
}

void PostFXTonemap::Release()
{
    PostFX::Release();
    std::fill(std::begin(passShaders), std::end(passShaders), nullptr);
}

// The caller must have set the constants on the same passShaders entry and bound the sources
// first; this adds only the destination, the shader and the draw.
void PostFXTonemap::RunPass(uint32_t shader, RenderTarget* target)
{
    BindDestination(target);
    gPostFXRenderer.SetShaders(nullptr, passShaders[shader]);
    DrawQuad();
    CopyWhenAsked(target);
}

bool PostFXTonemap::Apply()
{
    if (!PostFX::Apply())
        return false;
    const auto* node = static_cast<const PostFXNodeTonemap*>(owner);
    RenderTarget* scene = owner->GetInputTexture(0);
    RenderTarget* previous = owner->GetInputTexture(1);
    RenderTarget* output = outputs[0];
    Bitmap* sceneBitmap = TargetBitmap(scene);
    if (!sceneBitmap || !output)
        return false;
    // All stage targets are required, even stageTargets[3], which is written only with adaptation
    // on.
    for (RenderTarget* stage : node->stageTargets)
        if (!TargetBitmap(stage))
            return false;
    const bool adapt = node->adapt != 0;
    Bitmap* previousBitmap = TargetBitmap(previous);
    if (adapt && !previousBitmap)
        return false;

    // Pass 1: 3 x 3 taps of the scene into the 64 x 64 stage.
    const float w = float(scene->GetWidth()), h = float(scene->GetHeight());
    const float dx = 1.0f / (3.0f * w), dy = 1.0f / (3.0f * h);
    float taps[9][4] = {};
    // The quotient picks the column and the remainder the row: i = 5 gives 5 / 3 - 1 = 0 and 5 % 3
    // - 1 = 1, the tap (0, dy). On a 1920-wide scene dx is 1 / 5760, a third of a texel.
    for (int i = 0; i < 9; ++i) {
        taps[i][0] = float(i / 3 - 1) * dx;
        taps[i][1] = float(i % 3 - 1) * dy;
    }
    BindDestination(node->stageTargets[0]);
    SetPixelParameter(passShaders[0], 596, &taps[0][0], 9);
    BindStage(sceneBitmap, 0);
    gPostFXRenderer.SetSamplerFilter(sceneBitmap, 0, 5, 2);
    gPostFXRenderer.SetSamplerFilter(sceneBitmap, 0, 6, 2);
    RunPass(0, node->stageTargets[0]);
    gPostFXRenderer.SetSamplerFilter(sceneBitmap, 0, 5, 1);
    gPostFXRenderer.SetSamplerFilter(sceneBitmap, 0, 6, 1);

    // Passes 2 to 4: 4 x 4 box averages down to one texel.
    RenderTarget* sink = adapt ? node->stageTargets[3] : output;
    // Each draw reads what the one before it wrote, so the order is fixed. From 64 x 64, three
    // reductions by 4 give 16, 4 and 1. Without adaptation the last one writes straight to the
    // output; otherwise stageTargets[3] holds this frame's value for pass 5.
    RenderTarget* sources[3] = {node->stageTargets[0], node->stageTargets[1], node->stageTargets[2]};
    RenderTarget* destinations[3] = {node->stageTargets[1], node->stageTargets[2], sink};
    for (int pass = 0; pass < 3; ++pass) {
        const uint32_t shader = pass < 2 ? 1 : 2;
        float offsets[16][4] = {};
        PostFXRenderer::ComputeBoxOffsets4x4(float(sources[pass]->GetWidth()), float(sources[pass]->GetHeight()),
                                             offsets);
        SetPixelParameter(passShaders[shader], 596, &offsets[0][0], 16);
        // The luminance limits go only to the last reduction; the two before it run without them.
        if (pass == 2) {
            const float range[4] = {node->minLum, node->maxLum, 0, 0};
            SetPixelParameter(passShaders[shader], 592, range, 1);
        }
        BindStage(TargetBitmap(sources[pass]), 0);
        RunPass(shader, destinations[pass]);
    }

    // Pass 5: adaptation of last frame's value toward this frame's.
    if (adapt) {
        // Stage 0 holds last frame's value and stage 1 this frame's. The output must be a
        // different target from the previous one, which is being sampled while the output is
        // drawn.
        const float adaptation[4] = {node->adaptTime, node->minLum, node->maxLum, 0};
        SetPixelParameter(passShaders[3], 592, adaptation, 1);
        BindStage(previousBitmap, 0);
        BindStage(TargetBitmap(sink), 1);
        RunPass(3, output);
    }
    gPostFXRenderer.SetShaders(nullptr, nullptr);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Light streaks

bool PostFXLightStreak::Create()
{
    if (!PostFX::Create())
        return false;
    composeShader = FindPixelShader(kComposeShader);
    return composeShader != nullptr;
}

void PostFXLightStreak::Release()
{
    PostFX::Release();
    composeShader = nullptr;
}

bool PostFXLightStreak::Apply()
{
    if (!PostFX::Apply())
        return false;
    const auto* node = static_cast<const PostFXNodeLightStreak*>(owner);
    RenderTarget* input = owner->GetInputTexture(0);
    RenderTarget* output = outputs[0];
    if (!TargetBitmap(input) || !output || !node->workTargets)
        return false;
    RenderTarget* const* t = node->workTargets;
    for (int i = 0; i < 5; ++i)
        if (!TargetBitmap(t[i]))
            return false;
    // A pass count of 0 runs as 1, and anything above 3 as 3, the longest chain the array below
    // can hold.
    const uint32_t n = std::clamp<uint32_t>(node->passCount, 1, 3);
    static constexpr float kDirections[4][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
    static constexpr float kColours[4][4] = {{1, 1, 1, 1}, {1, 0.7f, 0.7f, 1}, {0.7f, 1, 0.7f, 1}, {0.7f, 0.7f, 1, 1}};
    gPostFXRenderer.SetShaders(vertexShader, pixelShader);
    // t[0] to t[3] end up with one finished direction each, and t[4] is scratch. With three passes
    // t[3] is scratch too, which works only because direction 3 comes last: it runs input to t[3]
    // to t[4] to t[3], and no finished streak is overwritten. Reordering the directions would
    // break this.
    for (uint32_t d = 0; d < 4; ++d) {
        RenderTarget* chain[4] = {input, nullptr, nullptr, nullptr};
        if (n == 1) {
            chain[1] = t[d];
        } else if (n == 2) {
            chain[1] = t[4];
            chain[2] = t[d];
        } else {
            chain[1] = t[3];
            chain[2] = t[4];
            chain[3] = t[d];
        }
        for (uint32_t p = 0; p < n; ++p) {
            RenderTarget* source = chain[p];
            RenderTarget* destination = chain[p + 1];
            // The step grows as 1, 4, 16 texels, and the fade of tap j is 0.9 to the power j * s,
            // so it depends on the distance in texels. In the second pass tap 2 lies 8 texels out
            // and weighs 0.9^8 = 0.43. Chained passes multiply: 12 texels and then 1 more give
            // 0.9^13.
            const float s = std::pow(4.0f, float(p));
            const float step[4] = {kDirections[d][0] * s / float(source->GetWidth()),
                                   kDirections[d][1] * s / float(source->GetHeight()), 0, 0};
            SetVertexParameter(vertexShader, 556, step, 1);
            float weights[4][4];
            for (int j = 0; j < 4; ++j) {
                const float fade = std::pow(0.9f, float(j) * s);
                // The tint belongs to the tap, not to the direction: tap 0 stays white and taps 1
                // to 3 lean to red, green and blue. The weights are not normalised, so a streak
                // can add brightness.
                for (int c = 0; c < 4; ++c)
                    weights[j][c] = fade * kColours[j][c];
            }
            SetPixelParameter(pixelShader, 592, &weights[0][0], 4);
            Bitmap* sourceBitmap = TargetBitmap(source);
            BindStage(sourceBitmap, 0);
            gPostFXRenderer.SetSamplerFilter(sourceBitmap, 0, 5, 2);
            gPostFXRenderer.SetSamplerFilter(sourceBitmap, 0, 6, 2);
            BindDestination(destination);
            DrawQuad();
            CopyWhenAsked(destination);
        }
    }
    gPostFXRenderer.SetShaders(nullptr, composeShader);
    BindDestination(output);
    for (uint32_t stage = 0; stage < 4; ++stage) {
        Bitmap* bitmap = TargetBitmap(t[stage]);
        BindStage(bitmap, stage);
        gPostFXRenderer.SetSamplerFilter(bitmap, stage, 5, 2);
        gPostFXRenderer.SetSamplerFilter(bitmap, stage, 6, 2);
    }
    DrawQuad();
    CopyWhenAsked(output);
    // Stage 0 was also changed inside the pass loop, so this one reset covers both uses.
    for (uint32_t stage = 0; stage < 4; ++stage) {
        gPostFXRenderer.SetSamplerFilter(nullptr, stage, 5, 1);
        gPostFXRenderer.SetSamplerFilter(nullptr, stage, 6, 1);
    }
    gPostFXRenderer.SetShaders(nullptr, nullptr);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Composition

namespace {

// Two rows of eight 48 x 48 patches of known values, written into the scene's texture.
void HdrWriteReferencePatches(Bitmap* bitmap)
{
    PostFXDevice* device = GetPostFXDevice();
    if (!bitmap || !bitmap->GetTexture() || !device)
        return;
    static constexpr float kGreys[8] = {0.05f, 0.18f, 0.5f, 1, 2, 4, 8, 16};
    static constexpr float kColours[8][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0.5f, 0.25f},
                                             {4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {4, 2, 1}};
    // Columns start every 56 texels, leaving gaps of 8, and the rows start at 32 and 88. The last
    // patch ends at x = 32 + 56 * 7 + 48 = 472 and y = 136, so a scene needs at least 472 x 136
    // texels to show them all. Values above 1 exercise the HDR range.
    for (uint32_t k = 0; k < 8; ++k) {
        const float grey[4] = {kGreys[k], kGreys[k], kGreys[k], 1.0f};
        const float colour[4] = {kColours[k][0], kColours[k][1], kColours[k][2], 1.0f};
        device->FillRegion(bitmap->GetTexture(), 32 + 56 * k, 32, 48, 48, grey);
        device->FillRegion(bitmap->GetTexture(), 32 + 56 * k, 88, 48, 48, colour);
    }
}

void HdrSnapshot(RenderTarget* target, const std::string& prefix)
{
    PostFXDevice* device = GetPostFXDevice();
    if (!device || !target)
        return;
    Render2DB* file = target->GetRender2DB();
    // The bitmap's texture is preferred; a target without a bitmap, or whose bitmap has no
    // texture, falls back to its own.
    Bitmap* bitmap = file && file->GetBitmapSection() ? file->GetBitmap() : nullptr;
    VulkanTexture* texture = bitmap && bitmap->GetTexture() ? bitmap->GetTexture() : target->GetTexture();
    device->SnapshotTexture(texture, prefix.c_str());
}

} // namespace

// Separators go first because removing them can bring dots together: "./." becomes "..", which the
// loop then erases. It repeats until no pair is left, so "../a:b" ends as "ab". A name made only
// of such characters comes out empty, and Apply then captures nothing.
std::string MakeHdrCaptureFileName(const std::string& name)
{
    std::string plain;
    for (char c : name)
        if (c != '/' && c != '\\' && c != ':')
            plain += c;
    size_t dots;
    while ((dots = plain.find("..")) != std::string::npos)
        plain.erase(dots, 2);
    return plain;
}

// Repeats the values Apply sends to the shader, including the offset 0.5 - 0.5 * contrast, printed
// as brightness. Keep both in step, or a capture will describe a different image.
std::string FormatHdrCaptureParams(const PostFXNodeHDR& node)
{
    float scale[4], bias[4];
    ComputeColourBalance(node.balance, scale, bias);
    std::ostringstream text;
    text << "middle_gray " << node.middleGray << "\n";
    text << "saturation " << node.saturation << "\n";
    text << "brightness " << (0.5f - 0.5f * node.contrast) << "\n";
    text << "contrast " << node.contrast << "\n";
    text << "glow_mod " << node.glowMod << "\n";
    text << "star_mod " << node.starMod << "\n";
    text << "balance_scale " << scale[0] << " " << scale[1] << " " << scale[2] << "\n";
    text << "balance_bias " << bias[0] << " " << bias[1] << " " << bias[2] << "\n";
    return text.str();
}

bool PostFXHDR::Apply()
{
    if (!PostFX::Apply())
        return false;
    const auto* node = static_cast<const PostFXNodeHDR*>(owner);
    RenderTarget* inputs[4];
    Bitmap* bitmaps[4];
    for (uint32_t i = 0; i < 4; ++i) {
        inputs[i] = owner->GetInputTexture(i);
        bitmaps[i] = TargetBitmap(inputs[i]);
        if (!bitmaps[i])
            return false;
    }
    RenderTarget* output = outputs[0];
    if (!output)
        return false;
    PostFXRenderHooks& hooks = PostFXHooks();
    // The patches overwrite part of the scene's own texture, so they must come before the
    // snapshots and the draw for both to include them.
    if (hooks.referencePatches)
        HdrWriteReferencePatches(bitmaps[0]);
    const std::string capture = MakeHdrCaptureFileName(hooks.captureName);
    if (!capture.empty()) {
        static const char* const kParts[4] = {"scene", "lum", "bloom", "streak"};
        for (uint32_t i = 0; i < 4; ++i)
            HdrSnapshot(inputs[i], capture + "_" + kParts[i]);
    }

    float constants[4][4] = {};
    constants[0][0] = node->middleGray;
    constants[0][1] = node->saturation;
    constants[0][2] = 0.5f - 0.5f * node->contrast;
    constants[0][3] = node->contrast;
    constants[1][0] = node->glowMod;
    constants[1][1] = node->starMod;
    // Scale fills the third row and bias the fourth; the four rows are contiguous and go up in one
    // call.
    ComputeColourBalance(node->balance, constants[2], constants[3]);
    SetPixelParameter(pixelShader, 592, &constants[0][0], 4);
    PostFXDevice* device = GetPostFXDevice();
    // Softening is dropped on an HDR output; with no device it stays as requested. The constant is
    // written either way, as 0 when off, so an earlier 0.8 does not linger.
    const bool soft = hooks.softHighlights && !(device && device->IsHdrOutput());
    const float highlights[4] = {soft ? 0.8f : 0.0f, 0, 0, 0};
    if (RenderCoreDevice* core = GetCoreDevice())
        core->SetShaderConstants(false, highlights, 221, 1);

    BindDestination(output);
    gPostFXRenderer.SetShaders(nullptr, pixelShader);
    gPostFXRenderer.SetSamplerFilter(bitmaps[2], 2, 5, 2);
    gPostFXRenderer.SetSamplerFilter(bitmaps[2], 2, 6, 2);
    gPostFXRenderer.SetSamplerFilter(bitmaps[2], 3, 5, 2);
    gPostFXRenderer.SetSamplerFilter(bitmaps[2], 3, 6, 2);
    // Copied by value before SetSampler changes stages 2 and 3, so that the previous settings can
    // be put back after the draw.
    const uint8_t saved[2][2] = {{gStateCache.GetSamplerKey(2)[0], gStateCache.GetSamplerKey(2)[1]},
                                 {gStateCache.GetSamplerKey(3)[0], gStateCache.GetSamplerKey(3)[1]}};
    gStateCache.SetSampler(2, 2, 2, 0xFF, 0xFF);
    gStateCache.SetSampler(3, 2, 2, 0xFF, 0xFF);
    for (uint32_t i = 0; i < 4; ++i)
        BindStage(bitmaps[i], i);
    DrawQuad();
    gStateCache.SetSampler(2, saved[0][0], saved[0][1], 0xFF, 0xFF);
    gStateCache.SetSampler(3, saved[1][0], saved[1][1], 0xFF, 0xFF);
    for (uint32_t stage = 2; stage < 4; ++stage) {
        gPostFXRenderer.SetSamplerFilter(nullptr, stage, 5, 1);
        gPostFXRenderer.SetSamplerFilter(nullptr, stage, 6, 1);
        gPostFXRenderer.SetSamplerFilter(nullptr, stage, 7, 1);
    }
    gPostFXRenderer.SetShaders(nullptr, nullptr);
    CopyWhenAsked(output);

    if (!capture.empty()) {
        HdrSnapshot(output, capture + "_compose");
        const std::string path = capture + "_params.txt";
        if (FILE* file = std::fopen(path.c_str(), "wb")) {
            const std::string text = FormatHdrCaptureParams(*node);
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
        }
        LOG_INFO("HDR composition captured to '%s_*'\n", capture.c_str());
    }
    // Makes the capture happen once. The request is cleared even if its name came out empty, but
    // the early returns above leave it waiting for a later frame that does compose.
    if (!hooks.captureName.empty())
        hooks.captureName.clear();
    return true;
}
