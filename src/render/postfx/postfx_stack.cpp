#include "render/postfx/postfx_stack.h"

#include "render/ka_render.h"
#include "render/vulkan/render_device.h"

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

void PostFXStack::ReleaseAll() {}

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
    savedTargetFlag = device && device->GetRenderTargetFlag();
}

void PostFXStack::EndNodeEvaluation()
{
    RenderDevice* device = gKaRender.GetDevice();
    if (device && device->GetRenderTargetFlag() != savedTargetFlag)
        device->SetRenderTargetFlag(savedTargetFlag);
}
