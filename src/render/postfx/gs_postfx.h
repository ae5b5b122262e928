#pragma once
// The post-effect service: owns the six prefabricated steps, puts their output nodes into the
// frame order at fixed places of the render service's scene table, loads the two radial-blur
// masks of "FX/radialblur.bnk", lends pooled render targets to the steps and switches the
// colour-grading effects by game mode.

#include "filesystem/bank.h"
#include "game_system.h"
#include "render/render_settings.h"
#include "render/render_target.h"

#include <cstdint>
#include <vector>

class PostFXStep;
class PostFXNode;
struct Bitmap;

struct PostFXPoolEntry {
    RenderTargetTexture texture;
    int32_t refCount = 0;
    uint8_t shareable = 0;
};

class GSPostFX : public GameSystem, public RenderConfigurationChangeListener {
public:
    static constexpr uint32_t kPoolSize = 32;
    static constexpr uint32_t kNumSteps = 6;
    enum StepKind : uint32_t {
        kStepRadialBlur = 0,
        kStepFakeDOF = 1,
        kStepGlowPause = 2,
        kStepHDRI = 3,
        kStepDesaturate = 4,
        kStepRadialBlurCockpit = 5
    };
    static constexpr uint8_t kFlagReady = 1;
    static constexpr uint8_t kFlagRadialBlurHold = 2;
    static constexpr uint8_t kFlagColourEffectsHold = 4;

    GSPostFX();
    ~GSPostFX() override;

    const char* GetName() const override { return "GSPostFX"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Release() override;
    bool OnRenderConfigurationChange(int32_t eventCode) override;

    PostFXStep* GetStep(uint32_t kind) const { return kind < kNumSteps ? steps[kind] : nullptr; }
    PostFXPoolEntry* AcquirePooledTarget(uint32_t width, uint32_t height, uint32_t format, int32_t samples,
                                         uint32_t creationFlags, uint32_t targetFlags, const char* name, bool anyName,
                                         bool shareable);
    void ReleasePooledTarget(PostFXPoolEntry* entry);
    Bitmap* FindRadialBlurMask(uint32_t index) const;
    // The running game mode's settings (the engine instance's active mode).
    void ApplyColourEffectsForMode();
    void ApplyColourEffectsForMode(int32_t modeId);
    bool IsHDRISupported() const;
    // "Capture HDR composition": the next composition is captured under "hdr_" followed by
    // the panel's name field (at most kHdrCaptureNameLength characters of it; null gives the
    // field's first text, "capture").
    static constexpr uint32_t kHdrCaptureNameLength = 31;
    static constexpr const char* kDefaultHdrCaptureName = "capture";
    static void RequestHdrCapture(const char* nameField);

    // Loads the bank (from the files or the boot data, as the configuration orders them) and
    // binds its masks; true when it held exactly two 2DB entries.
    bool LoadRadialBlurBank(BankFileSource* files, BankBootSource* boot);
    bool CreateSteps();
    void DestroySteps();
    uint32_t GetFreeCount() const { return freeCount; }
    const std::vector<PostFXPoolEntry*>& GetUsedTargets() const { return usedTargets; }
    int32_t GetStencilBit(uint32_t index) const { return index < kNumSteps ? stencilBits[index] : -1; }
    // Takes the glow's stencil bit (the sparkles mark the pixels the glow pause filters with
    // it) and hands it to the glow pause; the start does it once the steps exist.
    void AllocateGlowStencilBit();
    uint32_t GetMaskCount() const { return maskCount; }

    Bank radialBlurBank;
    Render2DB radialBlurMasks[2];
    uint8_t flags = 0;
    PostFXStep* steps[kNumSteps] = {};
    // The strength a cinematic switches the radial blur on with.
    float radialBlurStrength = 20.0f;

private:
    void UnloadMasks();

    uint32_t maskCount = 0;
    uint32_t freeCount = kPoolSize;
    std::vector<PostFXPoolEntry*> usedTargets;
    PostFXPoolEntry pool[kPoolSize];
    PostFXPoolEntry* freeStack[kPoolSize] = {};
    int32_t stencilBits[kNumSteps] = {-1, -1, -1, -1, -1, -1};
};

extern GSPostFX* gpPostFX;
