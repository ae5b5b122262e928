/*
 * Keeps a list of registered post effects with reusable slots, and takes a snapshot of render
 * state around node evaluation. Unregister leaves nulls in the list, so the counting and releasing
 * loops skip them. BeginNodeEvaluation must come before EndNodeEvaluation, which compares the
 * device's flag with the one saved.
 */
#include "render/postfx/postfx_stack.h"

#include "core/logger.h"
#include "render/ka_render.h"
#include "render/postfx/postfx_instance.h"
#include "render/vulkan/render_device.h"

#include <algorithm>

PostFXStack gPostFXStack;

uint64_t PostFXStack::ReserveSize(uint64_t count)
{
    return RenderPoolBlockSize(count, kEntryBytes, kReserveBytes);
}

bool PostFXStack::Init(const kaRenderConfig& config)
{
    capacity = config.MaxNumPostFXEntries;
    reserve = gKaRender.AllocatePool(ReserveSize(capacity));
    return true;
}

void PostFXStack::Register(PostFX* effect)
{
    auto freeEntry = std::find(effects.begin(), effects.end(), nullptr);
    if (freeEntry != effects.end()) {
        *freeEntry = effect;
        return;
    }
    if (effects.size() >= kMaxNumPostFX)
        LogAssertFailure(__FILE__, unsigned(__LINE__), "effects.size() < kMaxNumPostFX");
    effects.push_back(effect);
}

void PostFXStack::Unregister(PostFX* effect)
{
    // Entries are nulled, not erased, so later ones keep their index and a walk over the list in
    // progress stays valid.
    for (PostFX*& entry : effects)
        if (entry == effect)
            entry = nullptr;
}

uint32_t PostFXStack::GetNumRegistered() const
{
    return uint32_t(std::count_if(effects.begin(), effects.end(), [](const PostFX* e) { return e != nullptr; }));
}

void PostFXStack::ReleaseAll()
{
    for (PostFX* effect : effects)
        if (effect)
            effect->Release();
}

bool PostFXStack::ReleaseAllAtStart()
{
    ReleaseAll();
    return true;
}

void PostFXStack::BeginNodeEvaluation()
{
    for (uint32_t i = 0; i < 8; ++i)
        boundTargets[i] = gKaRender.GetRenderTarget(i);
    RenderDevice* device = gKaRender.GetDevice();
    // Without a device the saved flag is false.
    savedTargetFlag = device && device->GetRenderTargetFlag();
}

void PostFXStack::EndNodeEvaluation()
{
    // Only the flag is put back; boundTargets keeps its snapshot.
    RenderDevice* device = gKaRender.GetDevice();
    if (device && device->GetRenderTargetFlag() != savedTargetFlag)
        device->SetRenderTargetFlag(savedTargetFlag);
}
