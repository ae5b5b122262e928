#include "render/vulkan/bitmap.h"

#include "core/logger.h"
#include "render/vulkan/format_tables.h"

#include <algorithm>
#include <numeric>

uint64_t GetBitmapLevelSize(uint32_t vf, uint32_t w, uint32_t h)
{
    if (vf == 23 || vf == 51)
        return uint64_t(w / 2) * h;
    if ((vf >= 24 && vf <= 27) || (vf >= 52 && vf <= 55) || vf == 61)
        return uint64_t(w) * h;
    if (vf == 22)
        return 16ull * w * h;
    return 4ull * w * h;
}

uint32_t Bitmap::GetFaceCount() const
{
    if (flags & kBitmapCube)
        return 6;
    if (flags & kBitmapVolume)
        return depth;
    return 1;
}

uint32_t Bitmap::GetStoredFaceCount() const
{
    if (flags & kBitmapVolume)
        return depth;
    return std::max<uint32_t>(GetFaceCount(), depth);
}

uint64_t Bitmap::GetLevelSize(uint32_t level) const
{
    if (level >= mipCount)
        return 0;
    const uint32_t w = level < 32 ? uint32_t(width) >> level : 0;
    const uint32_t h = level < 32 ? uint32_t(height) >> level : 0;
    return GetBitmapLevelSize(format, std::max(1u, w), std::max(1u, h));
}

uint64_t Bitmap::GetFaceSize() const
{
    uint64_t size = 0;
    for (uint32_t j = 0; j < mipCount; ++j)
        size += GetLevelSize(j);
    return size;
}

uint64_t Bitmap::GetPixelSize() const
{
    return GetFaceSize() * GetFaceCount();
}

const uint8_t* Bitmap::GetPixels(uint32_t level, uint32_t face) const
{
    if (level >= mipCount || face >= GetStoredFaceCount())
        return nullptr;
    uint64_t offset = GetFaceSize() * face;
    for (uint32_t j = 0; j < level; ++j)
        offset += GetLevelSize(j);
    return reinterpret_cast<const uint8_t*>(this + 1) + offset;
}

uint32_t GetFullMipChainLength(uint32_t width, uint32_t height)
{
    uint32_t m = std::max(width, height);
    uint32_t n = 0;
    while (m) {
        m >>= 1;
        ++n;
    }
    return n;
}

void ApplyTextureMipRules(Bitmap& b)
{
    uint32_t full = GetFullMipChainLength(b.width, b.height);
    if (b.mipCount > full)
        b.mipCount = uint8_t(full);
    if ((b.flags & kBitmapGpuMips) && b.mipCount < 2)
        b.mipCount = uint8_t(full); // floor(log2(max)) + 1
}

bool BitmapServesAsColourTarget(const Bitmap& b, uint8_t formatCaps)
{
    if ((b.flags & (kBitmapNoPixels | kBitmapGpuMips | kBitmapVolume | kBitmapCube)) != kBitmapNoPixels)
        return false;
    if (b.mipCount >= 2 || b.depth >= 2 || (b.format >= 22 && b.format <= 24))
        return false;
    return (formatCaps & 1) != 0;
}

bool PlanTextureStaging(const Bitmap& b, VkFormat format, std::vector<StagingRegion>* regions, uint64_t* stagingSize,
                        uint64_t sourceFaceSize)
{
    regions->clear();
    *stagingSize = 0;
    FormatBlock block;
    if (!GetFormatBlock(format, &block))
        return false;
    // Copies start at multiples of the texel block size; 16 also keeps them aligned.
    const uint64_t alignment = std::lcm<uint64_t>(16, block.bytes);
    const bool volume = (b.flags & kBitmapVolume) != 0;
    const uint32_t faces = volume ? 1 : b.depth; // faces are counted by the depth field
    // A bitmap whose chain the GPU builds carries level 0 only when its count was
    // raised to the whole chain; the GPU writes the other levels anyway.
    const bool gpuMips = (b.flags & kBitmapGpuMips) != 0;
    const uint32_t levels = (volume || gpuMips) ? 1 : std::max<uint32_t>(1, b.mipCount);
    // A raised mip count must not move the faces or lengthen what is read of them.
    const uint64_t faceStride = sourceFaceSize == UINT64_MAX ? b.GetFaceSize() : sourceFaceSize;
    uint64_t offset = 0;
    for (uint32_t i = 0; i < faces; ++i) {
        for (uint32_t j = 0; j < levels; ++j) {
            StagingRegion r;
            r.face = i;
            r.level = j;
            r.width = std::max(1u, uint32_t(b.width) >> j);
            r.height = std::max(1u, uint32_t(b.height) >> j);
            r.depth = volume ? std::max<uint32_t>(1, b.depth) : 1;
            uint64_t levelOffset = 0;
            for (uint32_t k = 0; k < j; ++k)
                levelOffset += b.GetLevelSize(k);
            r.sourceOffset = faceStride * i + levelOffset;
            const uint64_t inFace = faceStride > levelOffset ? faceStride - levelOffset : 0;
            r.sourceBytes = std::min(b.GetLevelSize(j), inFace);
            uint64_t vulkanBytes = GetVulkanLevelSize(format, r.width, r.height);
            if (volume) {
                // Slice k's level 0 lies one face further on; only level 0 is uploaded.
                r.sourceBytes = b.depth ? std::min(b.GetLevelSize(0), faceStride) : 0; // no slices, nothing to read
                r.sliceStride = faceStride;
                const uint64_t sliceBytes = vulkanBytes;
                if (r.sourceBytes > sliceBytes) {
                    // The file rule gives every format it does not list 4 bytes a texel, so a
                    // volume of narrower texels (the noise volume's 16-bit ones) is one block
                    // with room to spare: its texels lie tightly packed from the block's start,
                    // as the copy of a volume reads them.
                    r.sourceBytes = sliceBytes;
                    r.sliceStride = sliceBytes;
                }
                vulkanBytes *= r.depth;
            }
            bool subBlock = r.width < block.width || r.height < block.height;
            // The file's rule gives one-byte and two-byte formats (VF_L8, VF_L16) four bytes a
            // texel: their texels are packed at the start of each level, which holds more than
            // the texture takes. Only a level too short for its texture is refused.
            if (!volume && r.sourceBytes < vulkanBytes && !subBlock) {
                LOG_ERROR("Bitmap level %u (%ux%u) holds %llu bytes but its format needs %llu\n", j, r.width,
                          r.height, (unsigned long long)r.sourceBytes, (unsigned long long)vulkanBytes);
                regions->clear();
                return false;
            }
            if (volume && r.sourceBytes < GetVulkanLevelSize(format, r.width, r.height)) {
                LOG_ERROR("Volume bitmap slices hold %llu bytes but its format needs %llu\n",
                          (unsigned long long)r.sourceBytes,
                          (unsigned long long)GetVulkanLevelSize(format, r.width, r.height));
                regions->clear();
                return false;
            }
            r.stagingOffset = offset;
            r.stagingBytes = vulkanBytes;
            offset = (offset + vulkanBytes + alignment - 1) / alignment * alignment;
            regions->push_back(r);
        }
    }
    *stagingSize = offset;
    return true;
}
