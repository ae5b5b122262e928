/*
 * Answers what the post effects ask of the render service. Scene queries need a service that has
 * installed its scene table and otherwise give null or false, while the two sizes need only the
 * service object. PostFXHooks chooses between the replacement and the default object at each call,
 * so a replacement counts at once. Stencil bits are kept in a mask of the hooks object, so a bit
 * must be freed on the object that gave it.
 */
#include "render/postfx/postfx_render_hooks.h"

#include "render/gs_render.h"
#include "render/render_target.h"

PostFXRenderHooks* gpPostFXRenderHooks = nullptr;

namespace {

PostFXRenderHooks gPostFXDefaultHooks;

// The render service once it has installed its scene table.
GSRender* PostFXInstalledRenderService()
{
    return gpRender && gpRender->IsInstalled() ? gpRender : nullptr;
}

} // namespace

PostFXRenderHooks& PostFXHooks()
{
    return gpPostFXRenderHooks ? *gpPostFXRenderHooks : gPostFXDefaultHooks;
}

RenderTarget* PostFXRenderHooks::GetSceneColourTarget(uint32_t scene)
{
    GSRender* service = PostFXInstalledRenderService();
    if (!service || scene >= service->GetSceneTable().size())
        return nullptr;
    RenderTarget** targets = service->GetSceneTable()[scene].targets;
    return targets ? targets[0] : nullptr;
}

RenderObjectBase* PostFXRenderHooks::GetSceneObject(uint32_t scene)
{
    GSRender* service = PostFXInstalledRenderService();
    return service ? service->GetScene(scene) : nullptr;
}

bool PostFXRenderHooks::IsFloatScene()
{
    GSRender* service = PostFXInstalledRenderService();
    return service && service->GetSceneTarget() && service->GetSceneTarget()->GetFormat() == GSRender::kFormatHdr;
}

RenderTarget* PostFXRenderHooks::GetSceneDown4()
{
    GSRender* service = PostFXInstalledRenderService();
    return service ? service->GetQuarterTarget() : nullptr;
}

uint32_t PostFXRenderHooks::GetRenderWidth()
{
    return gpRender ? gpRender->width : 0;
}

uint32_t PostFXRenderHooks::GetRenderHeight()
{
    return gpRender ? gpRender->height : 0;
}

int32_t PostFXRenderHooks::AllocateStencilBit()
{
    // The lowest clear bit wins: with bits 0 and 2 taken (mask 5), bit 1 is returned and the mask
    // becomes 7.
    for (int32_t bit = 0; bit < 8; ++bit) {
        if (!(usedStencilBits & (1u << bit))) {
            usedStencilBits = uint8_t(usedStencilBits | (1u << bit));
            return bit;
        }
    }
    return -1;
}

void PostFXRenderHooks::FreeStencilBit(int32_t bit)
{
    // The range check makes freeing the -1 of a failed allocation a no-op and keeps the shift
    // inside the mask.
    if (bit >= 0 && bit < 8)
        usedStencilBits = uint8_t(usedStencilBits & ~(1u << bit));
}
