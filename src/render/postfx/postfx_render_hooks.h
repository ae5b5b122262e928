#pragma once
// What the post effects read of the render service: the targets and frame-order objects of
// its scene table, its size and float-scene flag, its quarter-size scene target, its stencil
// bits, two debug options and the HDR capture name. The render service answers through
// gpPostFXRenderHooks; the defaults below answer from the render service's scene table once
// it has installed it, and with no scenes before (tests install their own).

#include <cstdint>
#include <string>

class RenderTarget;
class RenderObjectBase;

class PostFXRenderHooks {
public:
    virtual ~PostFXRenderHooks() = default;
    // The first colour target of scene n of the scene table (null when none).
    virtual RenderTarget* GetSceneColourTarget(uint32_t scene);
    // The target the scene's table entry designates (by default its first colour target).
    virtual RenderTarget* GetSceneTarget(uint32_t scene) { return GetSceneColourTarget(scene); }
    // The render scene of entry n as an object of the frame order (null when none).
    virtual RenderObjectBase* GetSceneObject(uint32_t scene);
    virtual uint32_t GetRenderWidth();
    virtual uint32_t GetRenderHeight();
    // Scene targets in VF_A16B16G16R16F.
    virtual bool IsFloatScene();
    // The quarter-size scene target "ScnDown4".
    virtual RenderTarget* GetSceneDown4();
    // The first free stencil bit (0..7, marked used) or -1; and its release.
    virtual int32_t AllocateStencilBit();
    virtual void FreeStencilBit(int32_t bit);

    // Debug options "Soft highlights (SDR)" and "HDR scene reference patches", and the HDR
    // capture name that "Capture HDR composition" sets (the next composition consumes it).
    bool softHighlights = false;
    bool referencePatches = false;
    std::string captureName;

private:
    uint8_t usedStencilBits = 0;
};

extern PostFXRenderHooks* gpPostFXRenderHooks;
// The hooks in use (gpPostFXRenderHooks, else the defaults).
PostFXRenderHooks& PostFXHooks();
