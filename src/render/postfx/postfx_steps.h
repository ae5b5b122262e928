#pragma once
// The six prefabricated steps of the post-effect service: radial blur, fake depth of field,
// glow pause, high dynamic range, desaturation and the cockpit radial blur. Each builds its
// chain of nodes, owns or borrows its targets and names one output node. A step that
// re-points, rebuilds or gives back targets releases the effects of the nodes it changed and
// forgets every target it gave back, so no node draws into a destroyed target; a step left
// without its targets fails at evaluation and draws nothing.

#include "render/postfx/postfx_instance.h"
#include "render/render_target.h"

#include <cstdint>

class GSPostFX;
struct PostFXPoolEntry;
class PostFXNodeTexSample;
class PostFXNodeRadialBlur;
class PostFXNodeDownscale;
class PostFXNodeUpscale;
class PostFXNodeBlur;
class PostFXNodeGlow;
class PostFXNodeLuminanceFilter;
class PostFXNodeBlit;
class PostFXNodeModulate;
class PostFXNodeModulateHDR;
class PostFXNodeDesaturate;
class PostFXNodeTonemap;
class PostFXNodeHDR;
class PostFXNodeLightStreak;

// Scene-table entries the steps read.
constexpr uint32_t kPostFXSceneNear = 43;
constexpr uint32_t kPostFXSceneSun = 48;
constexpr uint32_t kPostFXSceneFakeDOF = 49;
constexpr uint32_t kPostFXSceneCockpitCompo = 69;
constexpr uint32_t kPostFXSceneSunHalo = 70;

// A run-time 2DB without pixels whose bitmap has its device texture (which targets draw
// into or copy to); false leaves the 2DB unloaded.
bool PostFXCreateTargetBitmap(RuntimeRender2DB& file, uint32_t width, uint32_t height, uint32_t format, uint32_t flags,
                              const char* name);

// Points output `index` of a node at a target (null forgets it) and releases its effect
// when that changed anything.
void PostFXRepointOutput(PostFXNode* node, RenderTarget* target, uint32_t index = 0);
void PostFXRepointSample(PostFXNodeTexSample* node, RenderTarget* target);

class PostFXStepRadialBlur : public PostFXStep {
public:
    explicit PostFXStepRadialBlur(uint32_t scene = kPostFXSceneNear, uint32_t stepKind = 0);
    ~PostFXStepRadialBlur() override;
    bool Create() override;
    void Destroy() override;
    bool OnRenderConfigurationChanged() override;
    PostFXNode* GetOutputNode() const override;
    void ConnectSceneTarget();

    PostFXNodeTexSample* sample = nullptr;
    PostFXNodeRadialBlur* blur = nullptr;

protected:
    uint32_t sceneIndex;
};

class PostFXStepRadialBlurCockpit : public PostFXStepRadialBlur {
public:
    PostFXStepRadialBlurCockpit() : PostFXStepRadialBlur(kPostFXSceneSunHalo, 5) {}
    bool OnRenderConfigurationChanged() override { return true; }
    void Update() override { ConnectSceneTarget(); }
};

class PostFXStepFakeDOF : public PostFXStep {
public:
    PostFXStepFakeDOF() : PostFXStep(1) {}
    ~PostFXStepFakeDOF() override;
    bool Create() override;
    void Destroy() override;
    bool OnRenderConfigurationChanged() override;
    PostFXNode* GetOutputNode() const override;
    bool CreateTargets();
    void DestroyTargets();
    void ConnectSceneTargets();

    PostFXNodeTexSample* sample = nullptr;
    PostFXNodeDownscale* down = nullptr;
    PostFXNodeBlur* blur = nullptr;
    PostFXNodeUpscale* up = nullptr;
    RuntimeRender2DB halfRes[3];
    RenderTarget* targets[3] = {};
};

class PostFXStepGlowPause : public PostFXStep {
public:
    explicit PostFXStepGlowPause(GSPostFX* service) : PostFXStep(2), owner(service) {}
    ~PostFXStepGlowPause() override;
    bool Create() override;
    void Destroy() override;
    bool OnRenderConfigurationChanged() override;
    PostFXNode* GetOutputNode() const override;
    bool CreateTargets();
    void ReleaseTargets();

    PostFXNodeTexSample* sample = nullptr;
    PostFXNodeLuminanceFilter* lumFilter = nullptr;
    PostFXNodeBlit* copy = nullptr;
    PostFXNodeBlur* blur = nullptr;
    PostFXNodeBlit* copyBack = nullptr;
    PostFXNodeModulate* modulate = nullptr;
    PostFXPoolEntry* pooled[5] = {};
    RenderTarget* blurWork[2] = {};
    uint8_t faded = 0;

private:
    GSPostFX* owner;
};

class PostFXStepDesaturate : public PostFXStep {
public:
    explicit PostFXStepDesaturate(GSPostFX* service) : PostFXStep(4), owner(service) {}
    ~PostFXStepDesaturate() override;
    bool Create() override;
    void Update() override;
    void Destroy() override;
    PostFXNode* GetOutputNode() const override;

    PostFXNodeTexSample* sample = nullptr;
    PostFXNodeDesaturate* desaturate = nullptr;

private:
    GSPostFX* owner;
};

class PostFXStepHDRI : public PostFXStep {
public:
    explicit PostFXStepHDRI(GSPostFX* service) : PostFXStep(3), owner(service) {}
    ~PostFXStepHDRI() override;
    bool Create() override;
    void Destroy() override;
    bool OnRenderConfigurationChanged() override;
    PostFXNode* GetOutputNode() const override;
    bool CreateTargets();
    void DestroyTargets();
    void ConnectSceneTargets();
    // One clear (packed 0x7F7F7FFF) of the luminance and bright targets.
    void QueueTargetClears();

    PostFXNodeTexSample* sceneSample = nullptr;
    PostFXNodeBlit* lumCopy = nullptr;
    PostFXNodeTexSample* lumSample = nullptr;
    PostFXNodeDownscale* sceneDown = nullptr;
    PostFXNodeTexSample* sceneDownSample = nullptr;
    PostFXNodeTonemap* tonemap = nullptr;
    PostFXNodeHDR* compose = nullptr;
    PostFXNodeModulateHDR* glowBright = nullptr;
    PostFXNodeModulateHDR* starBright = nullptr;
    PostFXNodeGlow* glow = nullptr;
    PostFXNodeLightStreak* streak = nullptr;
    RenderTargetTexture sceneDown4;
    RenderTargetTexture glowStar[7];
    RenderTargetTexture bright[2];
    RenderTarget* glowStarTargets[7] = {};
    PostFXPoolEntry* oldLum = nullptr;
    PostFXPoolEntry* lum = nullptr;
    PostFXPoolEntry* lumStage[4] = {};

private:
    void ReleasePooled();
    GSPostFX* owner;
};
