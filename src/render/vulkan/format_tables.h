#pragma once
// Pixel formats of the retail data (VF_ numbers) and vertex element types, with the
// Vulkan formats the device uses for them, plus the byte sizes the device needs to
// stage and read back texels.

#include "render/vulkan/vulkan_api.h"

#include <cstdint>

constexpr uint32_t kNumVfFormats = 63;
constexpr uint32_t kNumVertexElementTypes = 26;

// Render-target format numbers 22 to 24 name depth formats (the bitmap table entries
// with the same numbers are never used as depth).
constexpr uint32_t kTargetFormatD24S8 = 22;
constexpr uint32_t kTargetFormatD32S8 = 23;
constexpr uint32_t kTargetFormatD16 = 24;

// The Vulkan format of a VF_ number; VK_FORMAT_UNDEFINED for "none" and out of range.
VkFormat GetVkFormat(uint32_t vfFormat);

// The name of a VF_ number; "VF_Invalid" for numbers without a name.
const char* GetFormatName(uint32_t vfFormat);

// The Vulkan format of a vertex element type 0..25; VK_FORMAT_UNDEFINED otherwise.
VkFormat GetVertexElementFormat(uint32_t elementType);

// Bytes per pixel of a format that read-back supports; 0 when it is not readable.
uint32_t GetReadableBytesPerPixel(VkFormat format);

// Texel block of a colour format: block width and height in texels and its bytes.
// False for formats the device does not stage (depth formats, undefined).
struct FormatBlock {
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t bytes = 0;
};
bool GetFormatBlock(VkFormat format, FormatBlock* block);

// Bytes that one level of width x height occupies, tightly packed, in a Vulkan
// format (whole blocks for compressed formats); 0 for formats without a block.
uint64_t GetVulkanLevelSize(VkFormat format, uint32_t width, uint32_t height);

bool IsDepthFormat(VkFormat format);
bool HasStencilBits(VkFormat format);

// Half-float conversions: full decoding (subnormals included), and the truncating
// encoder used to fill targets (below 2^-14 to signed zero, 65536 and up to infinity).
float HalfToFloat(uint16_t half);
uint16_t FloatToHalfTruncating(float value);
