#pragma once
// The registry of every post-effect instance, and the snapshot of the render module's bound
// targets around each node evaluation. So far only its reserve in the render pool and the
// evaluation brackets exist; the effects join it with the post-effect service.

#include <cstdint>

class RenderTarget;
struct kaRenderConfig;

class PostFXStack {
public:
    static constexpr uint32_t kEntryBytes = 128;
    static constexpr uint32_t kReserveBytes = 928;

    // The pool bytes of the reserve for `capacity` effects.
    static uint64_t ReserveSize(uint64_t capacity);
    // Takes the capacity from the configuration and carves the reserve; true.
    bool Init(const kaRenderConfig& config);
    // Lets every effect release its device objects (device reset and shutdown).
    void ReleaseAll();
    // The same at device start; true.
    bool ReleaseAllAtStart();
    // Saves the module's 8 bound targets and the device's render-target flag.
    void BeginNodeEvaluation();
    // Restores the render-target flag when it changed.
    void EndNodeEvaluation();

    RenderTarget* boundTargets[8] = {};
    uint32_t capacity = 32;
    void* reserve = nullptr;

private:
    bool savedTargetFlag = false;
};

extern PostFXStack gPostFXStack;
