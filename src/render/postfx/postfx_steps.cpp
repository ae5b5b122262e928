/*
 * Builds the node chains of the post-effect steps and binds their samples and outputs to scene
 * targets, owned bitmaps or pooled targets. Create allocates and links the nodes before it binds
 * targets; a configuration change rebuilds or refetches the targets and keeps the nodes. Rebinding
 * goes through PostFXRepointOutput and PostFXRepointSample, which drop a node's effect only on a
 * real change, so work targets, which they do not compare, need an explicit ReleaseEffect. A
 * Create that fails returns at once and leaves what it made to Destroy, which copes with null node
 * pointers.
 */
#include "render/postfx/postfx_steps.h"

#include "core/logger.h"
#include "render/frame_graph.h"
#include "render/postfx/gs_postfx.h"
#include "render/postfx/postfx_device.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_render_hooks.h"
#include "render/render_settings.h"
#include "render/vulkan/bitmap.h"

#include <algorithm>

namespace {

constexpr uint32_t kStepFormatFloat = 19; // VF_A16B16G16R16F
constexpr uint32_t kStepFormatRgb = 2;    // VF_X8R8G8B8
constexpr uint32_t kStepFormatR32F = 20;  // VF_R32F
constexpr uint32_t kStepClearColour = 0x7F7F7FFFu;

RenderTarget* StepSceneTarget(uint32_t scene)
{
    return PostFXHooks().GetSceneColourTarget(scene);
}

// A missing pool entry gives a null target, which the repoint helpers take as a disconnect.
RenderTarget* StepPoolTarget(const PostFXPoolEntry* entry)
{
    return entry ? entry->texture.target : nullptr;
}

// Takes the pointer by reference so that it is null afterwards: a destructor that calls Destroy
// again after an explicit Destroy then deletes nothing twice.
template <class T>
void StepDelete(T*& node)
{
    delete node;
    node = nullptr;
}

} // namespace

bool PostFXCreateTargetBitmap(RuntimeRender2DB& file, uint32_t width, uint32_t height, uint32_t format, uint32_t flags,
                              const char* name)
{
    // The size is narrowed to 16 bits, so width and height must not exceed 65535; 65536 would
    // become 0.
    if (!file.Create(uint16_t(width), uint16_t(height), 1, 1, format, flags | 0x200, name))
        return false;
    Bitmap* bitmap = file.GetBitmap();
    // The checks run left to right: a texture is created only if the bitmap has none yet, and the
    // upload is tried only once there is one. Any failure unloads the file.
    if (!bitmap || !(bitmap->GetTexture() || bitmap->CreateTexture()) || !bitmap->UploadNow()) {
        file.Unload();
        return false;
    }
    return true;
}

void PostFXRepointOutput(PostFXNode* node, RenderTarget* target, uint32_t index)
{
    // The early exit lets callers repeat this every update without losing the node's effect while
    // the target stays the same. A null node is accepted, so teardown can run on a chain that was
    // never fully built.
    if (!node || node->GetOutputTarget(index) == target)
        return;
    if (target)
        node->SetOutputTarget(target, index);
    else
        node->ClearOutputTarget(index);
    // The effect was made for the previous target, so it is dropped after the switch.
    node->ReleaseEffect();
}

void PostFXRepointSample(PostFXNodeTexSample* node, RenderTarget* target)
{
    if (!node || node->texture == target)
        return;
    // There is no separate clear call as there is for outputs: a null target goes to SetTexture
    // and detaches the sample.
    node->SetTexture(target);
    node->ReleaseEffect();
}

// ---------------------------------------------------------------------------------------------
// Radial blur (scene 43) and cockpit radial blur (scene 70)

PostFXStepRadialBlur::PostFXStepRadialBlur(uint32_t scene, uint32_t stepKind) : PostFXStep(stepKind), sceneIndex(scene)
{
}

PostFXStepRadialBlur::~PostFXStepRadialBlur()
{
    Destroy();
}

bool PostFXStepRadialBlur::Create()
{
    sample = new PostFXNodeTexSample();
    blur = new PostFXNodeRadialBlur();
    if (!PostFXNode::Link(blur, sample, 0, 0))
        return false;
    // Masks out one bit and keeps whatever other flags the node was constructed with.
    blur->SetNodeFlags(blur->GetNodeFlags() & ~PostFXNode::kNodeCopyToTexture);
    ConnectSceneTarget();
    return true;
}

void PostFXStepRadialBlur::ConnectSceneTarget()
{
    // The sample and the output get the same scene target, so the blur reads the picture it also
    // writes. A null target disconnects both ends.
    RenderTarget* target = StepSceneTarget(sceneIndex);
    PostFXRepointSample(sample, target);
    PostFXRepointOutput(blur, target);
}

bool PostFXStepRadialBlur::OnRenderConfigurationChanged()
{
    // The step owns no targets of its own, so a configuration change only needs the scene target
    // fetched again.
    ConnectSceneTarget();
    return true;
}

void PostFXStepRadialBlur::Destroy()
{
    StepDelete(blur);
    StepDelete(sample);
}

PostFXNode* PostFXStepRadialBlur::GetOutputNode() const
{
    return blur;
}

// ---------------------------------------------------------------------------------------------
// Fake depth of field

PostFXStepFakeDOF::~PostFXStepFakeDOF()
{
    Destroy();
}

bool PostFXStepFakeDOF::Create()
{
    // The chain runs sample, down, blur, up. The near scene is drawn into a half-size target,
    // blurred there in one pass with sigma 0.5, and drawn by up into the fake depth of field scene
    // target.
    sample = new PostFXNodeTexSample();
    down = new PostFXNodeDownscale();
    blur = new PostFXNodeBlur();
    up = new PostFXNodeUpscale();
    if (!PostFXNode::Link(down, sample, 0, 0) || !PostFXNode::Link(blur, down, 0, 0) ||
        !PostFXNode::Link(up, blur, 0, 0))
        return false;
    if (!CreateTargets())
        return false;
    up->SetNodeFlags(up->GetNodeFlags() & ~PostFXNode::kNodeCopyToTexture);
    blur->SetSigma(0.5f);
    blur->SetPassCount(1);
    ConnectSceneTargets();
    return true;
}

bool PostFXStepFakeDOF::CreateTargets()
{
    PostFXRenderHooks& hooks = PostFXHooks();
    PostFXRepointSample(sample, StepSceneTarget(kPostFXSceneNear));
    const uint32_t format = hooks.IsFloatScene() ? kStepFormatFloat : kStepFormatRgb;
    // Integer halves of the render size: 1920 x 1080 gives 960 x 540, and an odd width such as
    // 1367 gives 683.
    const uint32_t w = hooks.GetRenderWidth() / 2, h = hooks.GetRenderHeight() / 2;
    // Each pass makes a bitmap and then a render target attached to it. A failure part way leaves
    // the earlier pairs in place for DestroyTargets to free.
    for (uint32_t i = 0; i < 3; ++i) {
        if (!PostFXCreateTargetBitmap(halfRes[i], w, h, format, 0x200, "DOF"))
            return false;
        targets[i] = RenderTarget::Create(float(w), float(h), format, 0, 0x200);
        if (!targets[i])
            return false;
        targets[i]->SetRender2DB(&halfRes[i]);
    }
    // Down and blur share targets[2], so the blur replaces the downscaled picture with its own
    // result. The same target is also in the array handed over as work targets.
    PostFXRepointOutput(down, targets[2]);
    PostFXRepointOutput(blur, targets[2]);
    blur->SetWorkTargets(targets);
    // The blur's output may compare equal while its work targets are new, so the effect is
    // released whether or not the repoint did it.
    blur->ReleaseEffect();
    return true;
}

void PostFXStepFakeDOF::DestroyTargets()
{
    // Nodes are detached before the targets are destroyed, so none is left with an output that no
    // longer exists.
    PostFXRepointOutput(down, nullptr);
    PostFXRepointOutput(blur, nullptr);
    if (blur)
        blur->ReleaseEffect();
    // The output of up is a scene target and stays bound, but its input came from the targets
    // being destroyed, so its effect has to go as well.
    if (up)
        up->ReleaseEffect();
    // Within a pair the target goes before the bitmap it is attached to. The index is signed
    // because the loop ends by passing below zero.
    for (int i = 2; i >= 0; --i) {
        if (targets[i]) {
            RenderTarget::Destroy(targets[i]);
            targets[i] = nullptr;
        }
        halfRes[i].Unload();
    }
}

void PostFXStepFakeDOF::ConnectSceneTargets()
{
    PostFXRepointSample(sample, StepSceneTarget(kPostFXSceneNear));
    PostFXRepointOutput(up, StepSceneTarget(kPostFXSceneFakeDOF));
}

bool PostFXStepFakeDOF::OnRenderConfigurationChanged()
{
    // The old set is destroyed first because CreateTargets overwrites the pointers without freeing
    // them. If the rebuild fails, the second DestroyTargets frees the partial set and the nodes
    // remain for a later attempt.
    DestroyTargets();
    if (CreateTargets()) {
        ConnectSceneTargets();
        return true;
    }
    DestroyTargets();
    return false;
}

void PostFXStepFakeDOF::Destroy()
{
    StepDelete(sample);
    DestroyTargets();
    StepDelete(down);
    StepDelete(blur);
    StepDelete(up);
}

PostFXNode* PostFXStepFakeDOF::GetOutputNode() const
{
    return up;
}

// ---------------------------------------------------------------------------------------------
// Glow pause

PostFXStepGlowPause::~PostFXStepGlowPause()
{
    Destroy();
}

bool PostFXStepGlowPause::Create()
{
    sample = new PostFXNodeTexSample();
    lumFilter = new PostFXNodeLuminanceFilter();
    copy = new PostFXNodeBlit();
    blur = new PostFXNodeBlur();
    copyBack = new PostFXNodeBlit();
    modulate = new PostFXNodeModulate();
    // The sample feeds two branches: straight into input 0 of modulate, and through lumFilter,
    // copy, blur and copyBack into its input 1.
    if (!PostFXNode::Link(lumFilter, sample, 0, 0) || !PostFXNode::Link(copy, lumFilter, 0, 0) ||
        !PostFXNode::Link(blur, copy, 0, 0) || !PostFXNode::Link(copyBack, blur, 0, 0) ||
        !PostFXNode::Link(modulate, sample, 0, 0) || !PostFXNode::Link(modulate, copyBack, 0, 1))
        return false;
    // Only bits 0 to 7 exist in an 8-bit stencil. Without an owner the value is -1, and the filter
    // then keeps the setting it was constructed with.
    const int32_t bit = owner ? owner->GetStencilBit(2) : -1;
    if (bit >= 0 && bit < 8)
        lumFilter->SetStencilBit(bit);
    return CreateTargets();
}

bool PostFXStepGlowPause::CreateTargets()
{
    if (!owner)
        return false;
    PostFXRenderHooks& hooks = PostFXHooks();
    RenderTarget* scene = StepSceneTarget(kPostFXSceneCockpitCompo);
    PostFXRepointSample(sample, scene);
    // Without the cockpit scene's target there is nothing to size the chain by: it stays
    // unconnected and fails at evaluation, drawing nothing.
    if (!scene)
        return true;
    // All sizes derive from the cockpit scene's target. At 1920 x 1080 the filter and copyBack
    // draw at 960 x 540, copy and blur at 480 x 270, and the blur's two work targets are 240 x
    // 135.
    const uint32_t w = uint32_t(scene->GetWidth()), h = uint32_t(scene->GetHeight());
    const bool floatScene = hooks.IsFloatScene();
    // The full-size target is borrowed only for a float scene. Otherwise pooled[0] stays null and
    // modulate draws into the near scene target below.
    if (floatScene && !(pooled[0] = owner->AcquirePooledTarget(w, h, kStepFormatRgb, 0, 0, 0, "FXGlowP", true, true)))
        return false;
    if (!(pooled[1] = owner->AcquirePooledTarget(w / 2, h / 2, kStepFormatRgb, 0, 0, 0, "FXGlowP", true, true)) ||
        !(pooled[2] = owner->AcquirePooledTarget(w / 4, h / 4, kStepFormatRgb, 0, 0, 0, "FXGlowP", true, true)) ||
        !(pooled[3] = owner->AcquirePooledTarget(w / 8, h / 8, kStepFormatRgb, 0, 0, 0, "FXGlowPBis", true, true)) ||
        !(pooled[4] = owner->AcquirePooledTarget(w / 8, h / 8, kStepFormatRgb, 0, 0, 0, "FXGlowP", false, true)))
        return false;
    PostFXRepointOutput(lumFilter, StepPoolTarget(pooled[1]));
    PostFXRepointOutput(copy, StepPoolTarget(pooled[2]));
    PostFXRepointOutput(blur, StepPoolTarget(pooled[2]));
    blurWork[0] = StepPoolTarget(pooled[3]);
    blurWork[1] = StepPoolTarget(pooled[4]);
    blur->SetWorkTargets(blurWork);
    blur->ReleaseEffect();
    // Reuses the target lumFilter drew into. The links place copyBack after copy, which has read
    // that picture by then.
    PostFXRepointOutput(copyBack, StepPoolTarget(pooled[1]));
    PostFXRepointOutput(modulate, floatScene ? StepPoolTarget(pooled[0]) : StepSceneTarget(kPostFXSceneNear));
    return true;
}

void PostFXStepGlowPause::ReleaseTargets()
{
    for (PostFXNode* node : {static_cast<PostFXNode*>(lumFilter), static_cast<PostFXNode*>(copy),
                             static_cast<PostFXNode*>(blur), static_cast<PostFXNode*>(copyBack)})
        PostFXRepointOutput(node, nullptr);
    // Modulate is detached only when it drew into a pooled target; a scene target is not given
    // back here, so that binding may stay.
    if (pooled[0])
        PostFXRepointOutput(modulate, nullptr);
    blurWork[0] = blurWork[1] = nullptr;
    if (blur)
        blur->ReleaseEffect();
    // The loop variable is a reference to the array slot, so setting it to null clears the member
    // itself and a second call releases nothing.
    for (PostFXPoolEntry*& entry : pooled) {
        if (entry && owner)
            owner->ReleasePooledTarget(entry);
        entry = nullptr;
    }
}

bool PostFXStepGlowPause::OnRenderConfigurationChanged()
{
    ReleaseTargets();
    if (CreateTargets())
        return true;
    ReleaseTargets();
    return false;
}

void PostFXStepGlowPause::Destroy()
{
    // Runs before the nodes are deleted because it detaches their outputs and releases the blur's
    // effect through them.
    ReleaseTargets();
    StepDelete(sample);
    StepDelete(lumFilter);
    StepDelete(copy);
    StepDelete(blur);
    StepDelete(copyBack);
    StepDelete(modulate);
}

PostFXNode* PostFXStepGlowPause::GetOutputNode() const
{
    return modulate;
}

// ---------------------------------------------------------------------------------------------
// Desaturation

PostFXStepDesaturate::~PostFXStepDesaturate()
{
    Destroy();
}

// Only the nodes and their link are made here. Both ends stay unbound until Update runs, so an
// Update has to come before the step is evaluated.
bool PostFXStepDesaturate::Create()
{
    sample = new PostFXNodeTexSample();
    desaturate = new PostFXNodeDesaturate();
    desaturate->SetBalance(0, 0, 0);
    desaturate->SetSaturation(1.0f);
    desaturate->SetContrast(1.0f);
    return PostFXNode::Link(desaturate, sample, 0, 0);
}

void PostFXStepDesaturate::Update()
{
    RenderTarget* input = StepSceneTarget(kPostFXSceneCockpitCompo);
    // The cast relies on the service keeping a PostFXStepGlowPause, or null, in that slot.
    auto* glow = owner ? static_cast<PostFXStepGlowPause*>(owner->GetStep(GSPostFX::kStepGlowPause)) : nullptr;
    // The glow pause result is taken as input only while its output node is enabled and faded is
    // 0; otherwise the cockpit scene is read directly. The choice is made again on each update,
    // and the repoint costs nothing while it stays the same.
    if (glow && glow->GetOutputNode() && glow->GetOutputNode()->IsEnabled() && glow->faded == 0)
        input = glow->GetOutputNode()->GetOutputTarget(0);
    PostFXRepointSample(sample, input);
    PostFXRepointOutput(desaturate, PostFXHooks().GetSceneTarget(kPostFXSceneSunHalo));
}

void PostFXStepDesaturate::Destroy()
{
    StepDelete(sample);
    StepDelete(desaturate);
}

PostFXNode* PostFXStepDesaturate::GetOutputNode() const
{
    return desaturate;
}

// ---------------------------------------------------------------------------------------------
// High dynamic range

PostFXStepHDRI::~PostFXStepHDRI()
{
    Destroy();
}

bool PostFXStepHDRI::Create()
{
    sceneSample = new PostFXNodeTexSample();
    lumCopy = new PostFXNodeBlit();
    lumSample = new PostFXNodeTexSample();
    sceneDown = new PostFXNodeDownscale();
    sceneDownSample = new PostFXNodeTexSample();
    tonemap = new PostFXNodeTonemap();
    compose = new PostFXNodeHDR();
    glowBright = new PostFXNodeModulateHDR();
    starBright = new PostFXNodeModulateHDR();
    glow = new PostFXNodeGlow();
    streak = new PostFXNodeLightStreak();
    // The scene goes to compose directly as input 0, and through sceneDown into the two bright
    // filters that feed glow and streak (inputs 2 and 3). Tonemap supplies input 1 from the
    // downscaled scene sample and the copied luminance. The first link that fails stops the rest.
    const bool linked = PostFXNode::Link(lumCopy, lumSample, 0, 0) && PostFXNode::Link(sceneDown, sceneSample, 0, 0) &&
                        PostFXNode::Link(tonemap, sceneDownSample, 0, 0) && PostFXNode::Link(tonemap, lumCopy, 0, 1) &&
                        PostFXNode::Link(glowBright, sceneDown, 0, 0) && PostFXNode::Link(glowBright, lumCopy, 0, 1) &&
                        PostFXNode::Link(starBright, sceneDown, 0, 0) && PostFXNode::Link(starBright, lumCopy, 0, 1) &&
                        PostFXNode::Link(glow, glowBright, 0, 0) && PostFXNode::Link(streak, starBright, 0, 0) &&
                        PostFXNode::Link(compose, sceneSample, 0, 0) && PostFXNode::Link(compose, tonemap, 0, 1) &&
                        PostFXNode::Link(compose, glow, 0, 2) && PostFXNode::Link(compose, streak, 0, 3);
    if (!linked || !CreateTargets() || !owner)
        return false;
    oldLum = owner->AcquirePooledTarget(1, 1, kStepFormatR32F, 0, 0, 0, "FXHDRI_OldLum", false, false);
    lum = owner->AcquirePooledTarget(1, 1, kStepFormatR32F, 0, 0, 0, "FXHDRI_TMap", false, false);
    // Each stage has a quarter of the previous side, so one texel stands for 4 x 4 of the stage
    // before: 64, 16, 4 and finally a single texel.
    static constexpr uint32_t kStageSizes[4] = {64, 16, 4, 1};
    for (uint32_t i = 0; i < 4; ++i)
        lumStage[i] = owner->AcquirePooledTarget(kStageSizes[i], kStageSizes[i], kStepFormatR32F, 0, 0, 0,
                                                 "FXHDRI_TMapTmp", false, false);
    if (!oldLum || !lum || !lumStage[0] || !lumStage[1] || !lumStage[2] || !lumStage[3])
        return false;
    // These bindings form a loop across frames: lumCopy reads lum and writes oldLum, then tonemap
    // reads that copy and writes the new lum. Without the copy tonemap would read the target it
    // draws into.
    PostFXRepointOutput(lumCopy, StepPoolTarget(oldLum));
    PostFXRepointOutput(tonemap, StepPoolTarget(lum));
    compose->SetNodeFlags(compose->GetNodeFlags() & ~PostFXNode::kNodeCopyToTexture);
    PostFXRepointSample(lumSample, StepPoolTarget(lum));
    for (uint32_t i = 0; i < 4; ++i)
        tonemap->stageTargets[i] = StepPoolTarget(lumStage[i]);

    // The settings are copied into the nodes once, when the step is created.
    const HdriParams& settings = gHdriParams;
    tonemap->adapt = settings.adaptation ? 1 : 0;
    tonemap->adaptTime = settings.adaptationTime;
    tonemap->minLum = settings.minAverageLuminance;
    tonemap->maxLum = settings.maxAverageLuminance;
    compose->SetMiddleGray(settings.middleGray);
    compose->SetContrast(settings.contrast);
    compose->SetSaturation(settings.saturation);
    compose->SetGlowMod(0.0f);
    compose->SetStarMod(0.0f);
    // Fewer than one pass (a negative count from the settings included) is one pass.
    glow->SetPassCount(uint32_t(std::max<int32_t>(settings.glowBlurPassCount, 1)));
    // A size of zero or less leaves the node's own sigma in place.
    if (settings.glowBlurKernelSize > 0.0f)
        glow->SetSigma(settings.glowBlurKernelSize);
    glowBright->SetThreshold(0.6f);
    starBright->SetThreshold(1.5f);
    glowBright->SetMiddleGray(settings.middleGray);
    starBright->SetMiddleGray(settings.middleGray);
    // Comes last because it needs the owned targets. The outputs CreateTargets has already set
    // compare equal here; what it adds is the scene inputs and the output of compose.
    ConnectSceneTargets();
    return true;
}

bool PostFXStepHDRI::CreateTargets()
{
    PostFXRenderHooks& hooks = PostFXHooks();
    PostFXDevice* device = GetPostFXDevice();
    // Quarter size in each direction: 1920 x 1080 gives 480 x 270.
    const uint32_t w = hooks.GetRenderWidth() / 4, h = hooks.GetRenderHeight() / 4;
    // Falls back to the RGB format when there is no device or it lacks float targets. The
    // downscaled scene does not follow this choice and is float either way.
    const uint32_t glowFormat = device && device->SupportsFloatTargets() ? kStepFormatFloat : kStepFormatRgb;
    auto make = [&](RenderTargetTexture& texture, uint32_t format, const char* name, uint32_t targetFlags) {
        if (!PostFXCreateTargetBitmap(texture, w, h, format, 0x600, name))
            return false;
        texture.target = RenderTarget::CreateFromRender2DB(&texture, targetFlags);
        return texture.target != nullptr;
    };
    if (!make(sceneDown4, kStepFormatFloat, "FXHDRI_ScnDown4", 19))
        return false;
    // Glow and streak share these seven as work targets, and two double as final outputs: index 5
    // for glow and index 6 for streak.
    for (uint32_t i = 0; i < 7; ++i) {
        if (!make(glowStar[i], glowFormat, "HDR_GlowStar", 2))
            return false;
        glowStarTargets[i] = glowStar[i].target;
    }
    for (RenderTargetTexture& texture : bright)
        if (!make(texture, glowFormat, "FXHDRI_ScnBright", 2))
            return false;
    PostFXRepointOutput(sceneDown, sceneDown4.target);
    PostFXRepointOutput(glowBright, bright[0].target);
    PostFXRepointOutput(starBright, bright[1].target);
    PostFXRepointOutput(glow, glowStar[5].target);
    PostFXRepointOutput(streak, glowStar[6].target);
    glow->SetWorkTargets(glowStarTargets);
    glow->ReleaseEffect();
    streak->workTargets = glowStarTargets;
    streak->ReleaseEffect();
    return true;
}

void PostFXStepHDRI::DestroyTargets()
{
    for (PostFXNode* node : {static_cast<PostFXNode*>(sceneDown), static_cast<PostFXNode*>(glowBright),
                             static_cast<PostFXNode*>(starBright), static_cast<PostFXNode*>(glow),
                             static_cast<PostFXNode*>(streak)})
        PostFXRepointOutput(node, nullptr);
    // The repoint above skips the release when the output was already null, so the two users of
    // the shared work targets are released explicitly.
    if (glow)
        glow->ReleaseEffect();
    if (streak)
        streak->ReleaseEffect();
    // Compose samples the results of glow and streak, whose targets are about to be released.
    if (compose)
        compose->ReleaseEffect();
    // Streak was given this very array, so its entries are cleared before the textures go and
    // cannot lead to released targets.
    std::fill(std::begin(glowStarTargets), std::end(glowStarTargets), nullptr);
    sceneDown4.Release();
    for (RenderTargetTexture& texture : glowStar)
        texture.Release();
    for (RenderTargetTexture& texture : bright)
        texture.Release();
}

void PostFXStepHDRI::ConnectSceneTargets()
{
    PostFXRenderHooks& hooks = PostFXHooks();
    PostFXRepointSample(sceneDownSample, hooks.GetSceneDown4());
    PostFXRepointOutput(sceneDown, sceneDown4.target);
    PostFXRepointSample(sceneSample, StepSceneTarget(kPostFXSceneCockpitCompo));
    PostFXRepointOutput(compose, StepSceneTarget(kPostFXSceneSunHalo));
    PostFXRepointOutput(glowBright, bright[0].target);
    PostFXRepointOutput(starBright, bright[1].target);
    PostFXRepointOutput(glow, glowStar[5].target);
    PostFXRepointOutput(streak, glowStar[6].target);
    if (streak)
        streak->workTargets = glowStarTargets;
}

void PostFXStepHDRI::QueueTargetClears()
{
    // On the first evaluation lumCopy reads lum before tonemap has ever written it, so the
    // luminance targets need a defined starting value. Targets that do not exist are skipped.
    for (PostFXPoolEntry* entry : {oldLum, lum, lumStage[0], lumStage[1], lumStage[2], lumStage[3]})
        if (RenderTarget* target = StepPoolTarget(entry))
            gFrameGraph.PushClear(target, kStepClearColour, nullptr);
    for (RenderTargetTexture& texture : bright)
        if (texture.target)
            gFrameGraph.PushClear(texture.target, kStepClearColour, nullptr);
}

bool PostFXStepHDRI::OnRenderConfigurationChanged()
{
    // Only the targets that depend on the render size are rebuilt. The pooled luminance targets
    // have fixed sizes and stay, so the luminance carried from frame to frame survives the change.
    DestroyTargets();
    if (CreateTargets()) {
        ConnectSceneTargets();
        return true;
    }
    DestroyTargets();
    return false;
}

void PostFXStepHDRI::ReleasePooled()
{
    // Every node reference to the pooled targets is dropped before they are handed back, tonemap's
    // stage list included.
    PostFXRepointOutput(lumCopy, nullptr);
    PostFXRepointOutput(tonemap, nullptr);
    PostFXRepointSample(lumSample, nullptr);
    if (tonemap)
        std::fill(std::begin(tonemap->stageTargets), std::end(tonemap->stageTargets), nullptr);
    // Iterates over addresses of the members so that each one can be set to null after its
    // release.
    for (PostFXPoolEntry** entry : {&oldLum, &lum, &lumStage[0], &lumStage[1], &lumStage[2], &lumStage[3]}) {
        if (*entry && owner) {
            // A clear may still be queued for this target, so it is withdrawn before the owner
            // gets the entry back.
            gFrameGraph.RemoveClearsOf((*entry)->texture.target);
            owner->ReleasePooledTarget(*entry);
        }
        *entry = nullptr;
    }
}

void PostFXStepHDRI::Destroy()
{
    // Queued clears are looked up by target pointer, so this has to happen while the bright
    // textures still hold theirs, before DestroyTargets releases them.
    for (RenderTargetTexture& texture : bright)
        if (texture.target)
            gFrameGraph.RemoveClearsOf(texture.target);
    DestroyTargets();
    ReleasePooled();
    StepDelete(sceneSample);
    StepDelete(lumCopy);
    StepDelete(lumSample);
    StepDelete(sceneDown);
    StepDelete(sceneDownSample);
    StepDelete(tonemap);
    StepDelete(compose);
    StepDelete(glowBright);
    StepDelete(starBright);
    StepDelete(glow);
    StepDelete(streak);
}

PostFXNode* PostFXStepHDRI::GetOutputNode() const
{
    return compose;
}
