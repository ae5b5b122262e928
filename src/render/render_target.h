#pragma once
// Render targets: a colour texture and an optional depth texture that scenes and post effects
// draw into. The back buffer, off-screen targets of a size (or of a fraction of the back
// buffer), targets that draw into the bitmap of a 2DB, and aliases that share another
// target's textures. Every live target is chained, so that all of them can drop their
// textures before a resolution change and be re-created after it.

#include "render/render_2db.h"

#include <cstdint>

struct VulkanTexture;

class RenderTarget {
public:
    // Creation flags of a size-based target.
    static constexpr uint32_t kNoDepth = 1u << 0;
    static constexpr uint32_t kRelativeSize = 1u << 4;
    static constexpr uint32_t kSharedDepth = 1u << 5;
    // Creation flags of a 2DB target.
    static constexpr uint32_t k2DBSharedDepth = 1u << 1;
    static constexpr uint32_t k2DBNoDepth = 1u << 2;
    static constexpr uint32_t kKindBackBuffer = 1u << 3;
    static constexpr uint32_t kDefaultDepthFormat = 23;

    static RenderTarget* Create(float width, float height, uint32_t format, int32_t sampleKind, uint32_t flags);
    // Null for a missing reference or a size of 0 (with checkFlags bit 4: a size not positive).
    static RenderTarget* CreateSized(const RenderTarget* reference, float width, float height, uint32_t format,
                                     uint32_t flags, uint32_t checkFlags);
    static RenderTarget* CreateFromRender2DB(Render2DB* file, uint32_t flags);
    static RenderTarget* CreateAlias(RenderTarget* source, uint32_t flags);
    static bool CreateBackBufferRecord();
    static RenderTarget* GetBackBuffer();
    static void Destroy(RenderTarget* target);
    static void DestroyBackBuffer();
    static void ReleaseAllTextures();
    static bool RecreateAll();
    static uint32_t GetNumTargets();

    void SetRender2DB(Render2DB* file);
    void ReleaseTextures();

    int32_t GetWidth() const { return int32_t(width); }
    int32_t GetHeight() const { return int32_t(height); }
    Render2DB* GetRender2DB() const { return bitmap; }
    int32_t GetSampleKind() const { return sampleKind; }
    VulkanTexture* GetTexture() const { return colourTexture; }
    VulkanTexture* GetDepthTexture() const { return depthTexture; }
    uint32_t GetFormat() const { return format; }
    RenderTarget* GetSource() const { return source; }
    uint32_t GetBoundSlot() const { return boundSlot; }
    void SetBoundSlot(uint32_t slot) { boundSlot = slot; }
    bool IsBackBuffer() const { return (kindBits & kKindBackBuffer) != 0; }
    float GetRelativeWidth() const { return relWidth; }
    float GetRelativeHeight() const { return relHeight; }

private:
    static constexpr uint8_t kOwnsColour = 1;
    static constexpr uint8_t kOwnsDepth = 2;

    RenderTarget() = default;
    static RenderTarget* NewChained();
    static void Unchain(RenderTarget* target);
    static RenderTarget* Fail(RenderTarget* target);
    bool BuildSized(float w, float h, uint32_t fmt, int32_t samples, uint32_t flags, bool fromRecreate);
    bool BuildFrom2DB(Render2DB* file, uint32_t flags);
    bool BuildDepth(bool none, bool shared);
    bool RefreshBackBuffer();
    void CopyFromSource();

    RenderTarget* next = nullptr;
    float width = -1.0f;
    float height = -1.0f;
    float relWidth = -1.0f;
    float relHeight = -1.0f;
    uint32_t format = 0;
    int32_t sampleKind = 0;
    Render2DB* bitmap = nullptr;
    uint32_t createFlags = 0;
    uint32_t kindBits = 0;
    uint32_t boundSlot = 0xFFFFFFFFu;
    VulkanTexture* colourTexture = nullptr;
    VulkanTexture* depthTexture = nullptr;
    RenderTarget* source = nullptr;
    uint8_t ownership = 0;
};

// A run-time 2DB and the target that draws into its bitmap.
class RenderTargetTexture : public RuntimeRender2DB {
public:
    // Destroys the target, forgets it, then unloads the 2DB.
    void Release();

    RenderTarget* target = nullptr;
};
