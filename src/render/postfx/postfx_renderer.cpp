#include "render/postfx/postfx_renderer.h"

#include "core/logger.h"

PostFXRenderer gPostFXRenderer;

bool PostFXRenderer::Init()
{
    // The quad's buffer, material and depth target come with the post-effect service.
    UNIMPLEMENTED_ONCE();
    return true;
}

void PostFXRenderer::ReleaseDeviceResources() {}

void PostFXRenderer::Shutdown() {}

void PostFXRenderer::CopyBitmapToTarget(Bitmap* bitmap, uint32_t width, uint32_t height)
{
    (void)bitmap;
    (void)width;
    (void)height;
    UNIMPLEMENTED_ONCE();
}
