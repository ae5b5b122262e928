/*
 * Keeps the live render targets on one chain, with a count and a pointer to the single back-buffer
 * record. Creation chains a fresh target, fills it in through a build method and takes it off
 * again if a texture cannot be made. Ownership bits tell which textures a target made itself, so
 * those borrowed from the device, a bitmap or another target are forgotten and not destroyed.
 * Around a resolution change, ReleaseAllTextures empties the targets but leaves them chained, and
 * RecreateAll rebuilds them from the sizes, flags and bitmaps they still hold.
 */
#include "render/render_target.h"

#include "core/logger.h"
#include "render/frame_graph.h"
#include "render/render_core_device.h"
#include "render/vulkan/bitmap.h"

namespace {

// Newest first, because NewChained pushes at the head. An alias therefore stands before the source
// it was made from, which is why RecreateAll leaves aliases to a last pass.
RenderTarget* gTargetChainHead = nullptr;
uint32_t gNumTargets = 0;
RenderTarget* gBackBufferTarget = nullptr;

uint8_t RenderTargetFormatCaps(uint32_t format)
{
    RenderCoreDevice* device = GetCoreDevice();
    return device ? device->GetFormatCaps(format) : 0;
}

VulkanTexture* RenderTargetCreateImage(uint32_t width, uint32_t height, uint32_t format, int32_t sampleKind)
{
    RenderCoreDevice* device = GetCoreDevice();
    return device ? device->CreateTargetImage(width, height, format, uint32_t(sampleKind)) : nullptr;
}

} // namespace

RenderTarget* RenderTarget::NewChained()
{
    RenderTarget* target = new RenderTarget();
    target->next = gTargetChainHead;
    gTargetChainHead = target;
    ++gNumTargets;
    return target;
}

// Walks the links rather than the targets, so removing the head needs no case of its own. A target
// not on the chain leaves the count alone.
void RenderTarget::Unchain(RenderTarget* target)
{
    for (RenderTarget** link = &gTargetChainHead; *link; link = &(*link)->next) {
        if (*link == target) {
            *link = target->next;
            target->next = nullptr;
            --gNumTargets;
            return;
        }
    }
}

// Answers null so that a creator can return it directly. The textures go first, because a build
// can fail at the depth texture with the colour texture already made and owned.
RenderTarget* RenderTarget::Fail(RenderTarget* target)
{
    target->ReleaseTextures();
    Unchain(target);
    delete target;
    return nullptr;
}

bool RenderTarget::BuildDepth(bool none, bool shared)
{
    if (none || shared)
        return true; // the shared depth texture is never provided
    depthTexture = RenderTargetCreateImage(uint32_t(width), uint32_t(height), kDefaultDepthFormat, sampleKind);
    if (!depthTexture)
        return false;
    ownership |= kOwnsDepth;
    return true;
}

bool RenderTarget::BuildSized(float w, float h, uint32_t fmt, int32_t samples, uint32_t flags, bool fromRecreate)
{
    const uint8_t caps = RenderTargetFormatCaps(fmt);
    if (!(caps & 1)) {
        LOG_ERROR("Could not create render target: view format %u is not render target capable!\n", fmt);
        return false;
    }
    // Bit 2 of the caps admits sample kind 1 and bit 3 admits kind 2. With caps of 5, kinds 0 and
    // 1 pass and kind 2 is refused.
    if ((samples == 1 && !(caps & 4)) || (samples == 2 && !(caps & 8))) {
        LOG_ERROR("Could not create render target: view format %u does not support the requested number of sample %u!\n",
                  fmt, uint32_t(samples));
        return false;
    }
    if (flags & kRelativeSize) {
        // A relative target keeps its multipliers and is sized from the back buffer each time,
        // so that a resolution change never multiplies an already multiplied size.
        if (!fromRecreate) {
            relWidth = w;
            relHeight = h;
        }
        // Multipliers of 0.5 with a 1280 by 720 back buffer give 640 by 360; after a change to
        // 1920 by 1080 the rebuild gives 960 by 540.
        const RenderTarget* back = gBackBufferTarget;
        w = relWidth * (back ? back->width : 0.0f);
        h = relHeight * (back ? back->height : 0.0f);
    }
    width = w;
    height = h;
    format = fmt;
    sampleKind = samples;
    createFlags = flags;
    kindBits &= ~kKindBackBuffer;
    colourTexture = RenderTargetCreateImage(uint32_t(w), uint32_t(h), fmt, samples);
    if (!colourTexture)
        return false;
    ownership |= kOwnsColour;
    if (flags & kNoDepth)
        return true;
    return BuildDepth(false, (flags & kSharedDepth) != 0);
}

RenderTarget* RenderTarget::Create(float width, float height, uint32_t format, int32_t sampleKind, uint32_t flags)
{
    if (width == 0.0f || height == 0.0f)
        return nullptr;
    RenderTarget* target = NewChained();
    if (!target->BuildSized(width, height, format, sampleKind, flags, false))
        return Fail(target);
    return target;
}

RenderTarget* RenderTarget::CreateSized(const RenderTarget* reference, float width, float height, uint32_t format,
                                        uint32_t flags, uint32_t checkFlags)
{
    if (!reference)
        return nullptr;
    // Truncation comes before the test, so a width of 0.9 counts as 0 and is refused, while 640.7
    // becomes 640.
    const int32_t w = int32_t(width), h = int32_t(height);
    if ((checkFlags & 0x10) ? (w <= 0 || h <= 0) : (w == 0 || h == 0))
        return nullptr;
    return Create(float(w), float(h), format, 0, flags);
}

bool RenderTarget::BuildFrom2DB(Render2DB* file, uint32_t flags)
{
    Bitmap* record = file->GetBitmap();
    width = float(record->width);
    height = float(record->height);
    format = record->format;
    sampleKind = 0;
    createFlags = flags;
    bitmap = (record->flags & kBitmapNoPixels) ? file : nullptr;
    // An attached bitmap whose texture cannot be drawn into (a mip chain, say) gets a target
    // image of its own; the end of each scene copies that into the bitmap's first level.
    VulkanTexture* own = record->GetTexture();
    RenderCoreDevice* device = GetCoreDevice();
    if (own && bitmap && !(device && BitmapServesAsColourTarget(*record, device->GetFormatCaps(record->format))))
        own = nullptr;
    // The bitmap's own texture is used without setting kOwnsColour, so releasing the target does
    // not destroy it.
    if (own) {
        colourTexture = own;
    } else {
        colourTexture = RenderTargetCreateImage(record->width, record->height, record->format, 0);
        if (!colourTexture)
            return false;
        ownership |= kOwnsColour;
    }
    return BuildDepth((flags & k2DBNoDepth) != 0, (flags & k2DBSharedDepth) != 0);
}

RenderTarget* RenderTarget::CreateFromRender2DB(Render2DB* file, uint32_t flags)
{
    if (!file || !file->GetBitmapSection() || !file->GetBitmap() || !file->GetBitmap()->uploaded)
        return nullptr;
    RenderTarget* target = NewChained();
    if (!target->BuildFrom2DB(file, flags))
        return Fail(target);
    return target;
}

// Copies the pointers but not the ownership bits, so an alias does not destroy what it shares. The
// copies go stale when the source is rebuilt, until RecreateAll calls this again.
void RenderTarget::CopyFromSource()
{
    width = source->width;
    height = source->height;
    format = source->format;
    sampleKind = source->sampleKind;
    colourTexture = source->colourTexture;
    depthTexture = source->depthTexture;
}

RenderTarget* RenderTarget::CreateAlias(RenderTarget* source, uint32_t flags)
{
    if (!source)
        return nullptr;
    RenderTarget* target = NewChained();
    target->source = source;
    target->createFlags = flags;
    target->CopyFromSource();
    return target;
}

// The colour texture stays the device's and only the depth is owned here. The device is asked
// before anything is released, so a failed query leaves the record as it was.
bool RenderTarget::RefreshBackBuffer()
{
    RenderCoreDevice* device = GetCoreDevice();
    DeviceBackbuffer back;
    if (!device || !device->GetBackbuffer(&back))
        return false;
    ReleaseTextures();
    colourTexture = back.texture;
    width = float(back.width);
    height = float(back.height);
    format = back.format;
    sampleKind = 0;
    bitmap = nullptr;
    createFlags = 0;
    source = nullptr;
    depthTexture = device->CreateTargetImage(back.width, back.height, kDefaultDepthFormat, 0);
    if (!depthTexture)
        return false;
    ownership |= kOwnsDepth;
    return true;
}

// Makes the record only, with no textures and a size of -1 until RecreateAll fills it from the
// device.
bool RenderTarget::CreateBackBufferRecord()
{
    if (gBackBufferTarget)
        return true;
    RenderTarget* target = NewChained();
    target->kindBits = kKindBackBuffer;
    gBackBufferTarget = target;
    return true;
}

RenderTarget* RenderTarget::GetBackBuffer()
{
    return gBackBufferTarget;
}

void RenderTarget::Destroy(RenderTarget* target)
{
    // The back-buffer record goes with DestroyBackBuffer. It is told by identity rather than by
    // being the oldest of the chain, so that a target made before it can still be destroyed.
    if (!target || target == gBackBufferTarget)
        return;
    target->ReleaseTextures();
    Unchain(target);
    gFrameGraph.RemoveClearsOf(target);
    delete target;
}

void RenderTarget::DestroyBackBuffer()
{
    RenderTarget* target = gBackBufferTarget;
    if (!target)
        return;
    gBackBufferTarget = nullptr;
    target->ReleaseTextures();
    Unchain(target);
    gFrameGraph.RemoveClearsOf(target);
    delete target;
}

// Changes only the pointer; the textures stay until RecreateAll builds from the new bitmap. A file
// whose bitmap is missing or lacks kBitmapNoPixels leaves the earlier attachment in place.
void RenderTarget::SetRender2DB(Render2DB* file)
{
    if (!file) {
        bitmap = nullptr;
        return;
    }
    Bitmap* record = file->GetBitmapSection() ? file->GetBitmap() : nullptr;
    if (record && (record->flags & kBitmapNoPixels))
        bitmap = file;
}

// Destroys what the ownership bits claim and forgets the rest. Size, format and flags stay for a
// rebuild, and a second call finds nothing to destroy.
void RenderTarget::ReleaseTextures()
{
    RenderCoreDevice* device = GetCoreDevice();
    if (device && (ownership & kOwnsColour) && colourTexture)
        device->DestroyTexture(colourTexture);
    if (device && (ownership & kOwnsDepth) && depthTexture)
        device->DestroyTexture(depthTexture);
    colourTexture = nullptr;
    depthTexture = nullptr;
    ownership = 0;
}

void RenderTarget::ReleaseAllTextures()
{
    for (RenderTarget* target = gTargetChainHead; target; target = target->next)
        target->ReleaseTextures();
}

// Three passes, because relative targets read the back buffer's size and aliases copy textures
// that their sources must have rebuilt by then. A failure makes the result false but does not stop
// the rest: each call stands left of && so that it still runs.
bool RenderTarget::RecreateAll()
{
    bool ok = true;
    for (RenderTarget* target = gTargetChainHead; target; target = target->next) {
        if (target->IsBackBuffer() && !target->source)
            ok = target->RefreshBackBuffer() && ok;
    }
    for (RenderTarget* target = gTargetChainHead; target; target = target->next) {
        if (target->source || target->IsBackBuffer())
            continue;
        target->ReleaseTextures();
        bool built;
        if (target->bitmap)
            built = target->BuildFrom2DB(target->bitmap, target->createFlags);
        else
            built = target->BuildSized(target->width, target->height, target->format, target->sampleKind,
                                       target->createFlags, true);
        // A build that failed halfway may hold a colour texture without its depth. The target
        // stays chained, so a later call tries again.
        if (!built)
            target->ReleaseTextures();
        ok = built && ok;
    }
    for (RenderTarget* target = gTargetChainHead; target; target = target->next) {
        if (!target->source)
            continue;
        if (target->IsBackBuffer())
            ok = target->RefreshBackBuffer() && ok;
        else
            target->CopyFromSource();
    }
    return ok;
}

uint32_t RenderTarget::GetNumTargets()
{
    return gNumTargets;
}

void RenderTargetTexture::Release()
{
    // The target goes before the 2DB is unloaded, because it may still point to that file and its
    // texture.
    if (target) {
        RenderTarget::Destroy(target);
        target = nullptr;
    }
    Unload();
}
