#pragma once
// The full-screen quad renderer that every post effect draws with. So far only its life-cycle
// steps exist; the quad, its material and the copies come with the post-effect service.

#include <cstdint>

struct Bitmap;

class PostFXRenderer {
public:
    // Creates the quad resources; false when a device object cannot be made.
    bool Init();
    // Device reset: releases the quad resources.
    void ReleaseDeviceResources();
    void Shutdown();
    // Draws a bitmap over the whole bound target (a multisampled target's starting picture).
    void CopyBitmapToTarget(Bitmap* bitmap, uint32_t width, uint32_t height);
};

extern PostFXRenderer gPostFXRenderer;
