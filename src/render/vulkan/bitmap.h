#pragma once
// The 48-byte bitmap record at the head of a 2DB's "BMAP" section, as far as the
// render device reads and writes it, and the rules that turn it into a texture:
// mip-chain length, the level sizes of the file and the staging plan of an upload.

#include "render/vulkan/vulkan_api.h"

#include <cstdint>
#include <vector>

struct VulkanTexture;

enum BitmapFlag : uint32_t {
    kBitmapCube = 0x40,
    kBitmapNoPixels = 0x200,
    kBitmapUploadOnCreate = 0x400,
    kBitmapVolume = 0x800,
    kBitmapGpuMips = 0x4000,
};

#pragma pack(push, 4)
struct Bitmap {
    uint64_t hashcode;
    uint16_t width;
    uint16_t height;
    uint16_t depth;
    uint8_t mipCount;
    uint8_t reserved;
    uint32_t flags;
    uint64_t texture; // the device's VulkanTexture, 0 while none exists
    uint32_t format;  // VF_ number
    uint8_t uploaded;
    uint8_t loadFlags;
    uint16_t zero;
    uint8_t reserved2[12];

    VulkanTexture* GetTexture() const { return reinterpret_cast<VulkanTexture*>(static_cast<uintptr_t>(texture)); }
    void SetTexture(VulkanTexture* t) { texture = reinterpret_cast<uintptr_t>(t); }

    // Faces that follow one another in the pixels: 6 for a cube map, the depth for a
    // volume, else 1.
    uint32_t GetFaceCount() const;
    // Faces the device stages: those of GetFaceCount, or the depth when that is larger (the
    // device makes array layers of a depth above 1). A loaded 2DB holds at least this many.
    uint32_t GetStoredFaceCount() const;
    // Bytes of level j of one face by the file's level-size rule; 0 when j is not below
    // the mip count.
    uint64_t GetLevelSize(uint32_t level) const;
    uint64_t GetFaceSize() const;
    uint64_t GetPixelSize() const;
    // The pixels of level j of face i; they follow the record. Null when j is not below the
    // mip count or i not below the stored face count.
    const uint8_t* GetPixels(uint32_t level, uint32_t face) const;
    uint8_t* GetPixels(uint32_t level, uint32_t face)
    {
        return const_cast<uint8_t*>(static_cast<const Bitmap*>(this)->GetPixels(level, face));
    }

    // The texture's life, through the render core's texture device (render/render_2db.cpp).
    // Creates the texture (uploading it at once with flag 0x400); false when the device fails.
    bool CreateTexture();
    // Uploads the pixels (unless flag 0x200), generates mips (flag 0x4000), marks the bitmap
    // uploaded; false without a texture.
    bool UploadNow();
    // UploadNow when there is a texture and, unless forced, it is not uploaded yet.
    void Upload(bool force);
    // The device upload alone.
    void UploadPixels();
    // Unregisters the bitmap from the texture cache, destroys and clears the texture.
    void ReleaseTexture();
};
#pragma pack(pop)
static_assert(sizeof(Bitmap) == 48, "the bitmap record is 48 bytes");

// Bytes of one level of w x h texels by the file's rule (by VF_ number).
uint64_t GetBitmapLevelSize(uint32_t vfFormat, uint32_t width, uint32_t height);

// Number of halvings of max(width, height) until 0 (9 for 256).
uint32_t GetFullMipChainLength(uint32_t width, uint32_t height);

// Clamps the record's mip count to the full chain, and gives a GPU-mipped bitmap with
// fewer than 2 levels its whole chain; the record is updated.
void ApplyTextureMipRules(Bitmap& bitmap);

// True when the bitmap's texture can be drawn into as a colour target: no pixels, no GPU
// mips, no volume, no cube, one level, one layer, not a depth format, and a format whose
// capability byte (`formatCaps`) allows rendering. Any other bitmap with no pixels is drawn
// through a target image of its own and copied into the bitmap's texture afterwards.
bool BitmapServesAsColourTarget(const Bitmap& bitmap, uint8_t formatCaps);

// One copy of an upload: bytes of the file's level (sourceBytes at sourceOffset from the
// first pixel) placed at stagingOffset in a region sized for the Vulkan level.
struct StagingRegion {
    uint64_t sourceOffset = 0;
    uint64_t sourceBytes = 0;
    uint64_t stagingOffset = 0;
    uint64_t stagingBytes = 0;
    uint32_t level = 0;
    uint32_t face = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 1;
    uint64_t sliceStride = 0; // a volume's slices lie this far apart in the source
};

// Plans the staging buffer of an upload in the Vulkan format's real level sizes.
// Levels smaller than a compressed block are padded; any other level whose file size is
// below its Vulkan size is refused (false), since its texels would be misread. A level that
// holds more (the file rule gives narrow texels 4 bytes each) is read from its start, and a
// volume whose slices hold more is read tightly packed from the start of its block.
// `sourceFaceSize` is the face size the file was loaded with (before the device adjusted the
// mip count); faces lie that far apart and no level is read past it. UINT64_MAX: the
// record's own.
bool PlanTextureStaging(const Bitmap& bitmap, VkFormat format, std::vector<StagingRegion>* regions,
                        uint64_t* stagingSize, uint64_t sourceFaceSize = UINT64_MAX);
