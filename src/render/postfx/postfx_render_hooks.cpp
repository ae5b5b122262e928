#include "render/postfx/postfx_render_hooks.h"

#include "render/gs_render.h"

PostFXRenderHooks* gpPostFXRenderHooks = nullptr;

namespace {
PostFXRenderHooks gPostFXDefaultHooks;
}

PostFXRenderHooks& PostFXHooks()
{
    return gpPostFXRenderHooks ? *gpPostFXRenderHooks : gPostFXDefaultHooks;
}

RenderTarget* PostFXRenderHooks::GetSceneColourTarget(uint32_t)
{
    return nullptr;
}

RenderObjectBase* PostFXRenderHooks::GetSceneObject(uint32_t)
{
    return nullptr;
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
    if (bit >= 0 && bit < 8)
        usedStencilBits = uint8_t(usedStencilBits & ~(1u << bit));
}
