#pragma once
// The registry of every post-effect instance, and the snapshot of the render module's bound
// targets around each node evaluation. Freed entries become null and are reused.

#include <cstdint>
#include <vector>

class PostFX;
class RenderTarget;
struct kaRenderConfig;

class PostFXStack {
public:
    static constexpr uint32_t kEntryBytes = 128;
    static constexpr uint32_t kReserveBytes = 928;
    static constexpr uint32_t kMaxNumPostFX = 64;

    // The pool bytes of the reserve for `capacity` effects.
    static uint64_t ReserveSize(uint64_t capacity);
    // Takes the capacity from the configuration and carves the reserve; true.
    bool Init(const kaRenderConfig& config);
    bool InitPool(const kaRenderConfig& config) { return Init(config); }
    void Register(PostFX* effect);
    void Unregister(PostFX* effect);
    // Lets every effect release its device objects (device reset and shutdown).
    void ReleaseAll();
    // The same at device start; true.
    bool ReleaseAllAtStart();
    bool InitAll() { return ReleaseAllAtStart(); }
    // Saves the module's 8 bound targets and the device's render-target flag.
    void BeginNodeEvaluation();
    // Restores the render-target flag when it changed.
    void EndNodeEvaluation();
    void BeginNodes() { BeginNodeEvaluation(); }
    void EndNodes() { EndNodeEvaluation(); }

    // Registered effects (null entries included).
    const std::vector<PostFX*>& GetEffects() const { return effects; }
    uint32_t GetNumRegistered() const;

    RenderTarget* boundTargets[8] = {};
    uint32_t capacity = 32;
    void* reserve = nullptr;

private:
    std::vector<PostFX*> effects;
    bool savedTargetFlag = false;
};

extern PostFXStack gPostFXStack;
