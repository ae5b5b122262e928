/*
 * Translates the numeric pixel and vertex formats of the data into Vulkan formats by table lookup,
 * and derives texel sizes from the result. Level sizes build on the texel block, which in turn
 * falls back on the readable pixel size, so a new format has to be added at the right one of these
 * layers. The half-float conversions at the end work on the bit patterns alone. Nothing here keeps
 * state, and unknown input yields an undefined format, zero or false.
 */
#include "render/vulkan/format_tables.h"

#include <cstring>

namespace {

// Formats and names of VF_ numbers 0 to 27; 28 to 55 repeat them as the sRGB names.
struct VfEntry {
    const char* name;
    const char* srgbName;
    VkFormat format;
};

// The position in the table is the VF_ number, so entries must not be reordered. Number 7 has a
// name but no format. Several numbers share one format, such as VF_A8 and VF_L8 or VF_DXT2 and
// VF_DXT3, so the number can't be recovered from the VkFormat.
const VfEntry kBaseFormats[28] = {
    {"VF_R8G8B8", "VF_SRGB_R8G8B8", VK_FORMAT_R8G8B8_SINT},
    {"VF_R8G8B8A8", "VF_SRGB_R8G8B8A8", VK_FORMAT_B8G8R8A8_UNORM},
    {"VF_X8R8G8B8", "VF_SRGB_X8R8G8B8", VK_FORMAT_B8G8R8A8_UNORM},
    {"VF_A8R8G8B8", "VF_SRGB_A8R8G8B8", VK_FORMAT_B8G8R8A8_UNORM},
    {"VF_R5G6B5", "VF_SRGB_R5G6B5", VK_FORMAT_R5G6B5_UNORM_PACK16},
    {"VF_A1R5G5B5", "VF_SRGB_A1R5G5B5", VK_FORMAT_A1R5G5B5_UNORM_PACK16},
    {"VF_A8", "VF_SRGB_A8", VK_FORMAT_R8_UNORM},
    {"VF_A8R3G3B2", "VF_SRGB_A8R3G3B2", VK_FORMAT_UNDEFINED},
    {"VF_A2R10G10B10", "VF_SRGB_A2R10G10B10", VK_FORMAT_A2R10G10B10_UNORM_PACK32},
    {"VF_G16R16", "VF_SRGB_G16R16", VK_FORMAT_R16G16_UNORM},
    {"VF_A16B16G16R16", "VF_SRGB_A16B16G16R16", VK_FORMAT_R16G16B16A16_UNORM},
    {"VF_L8", "VF_SRGB_L8", VK_FORMAT_R8_UNORM},
    {"VF_L16", "VF_SRGB_L16", VK_FORMAT_R16_UNORM},
    {"VF_V8U8", "VF_SRGB_V8U8", VK_FORMAT_R8G8_SNORM},
    {"VF_Q8W8V8U8", "VF_SRGB_Q8W8V8U8", VK_FORMAT_R8G8B8A8_SNORM},
    {"VF_V16U16", "VF_SRGB_V16U16", VK_FORMAT_R16G16_SNORM},
    {"VF_Q16W16V16U16", "VF_SRGB_Q16W16V16U16", VK_FORMAT_R16G16B16A16_SNORM},
    {"VF_R16F", "VF_SRGB_R16F", VK_FORMAT_R16_SFLOAT},
    {"VF_G16FR16F", "VF_SRGB_G16FR16F", VK_FORMAT_R16G16_SFLOAT},
    {"VF_A16B16G16R16F", "VF_SRGB_A16FB16FG16FR16F", VK_FORMAT_R16G16B16A16_SFLOAT},
    {"VF_R32F", "VF_SRGB_R32F", VK_FORMAT_R32_SFLOAT},
    {"VF_G32R32F", "VF_SRGB_G32R32F", VK_FORMAT_R32G32_SFLOAT},
    {"VF_A32B32G32R32F", "VF_SRGB_A32B32G32R32F", VK_FORMAT_R32G32B32A32_SFLOAT},
    {"VF_DXT1", "VF_SRGB_DXT1", VK_FORMAT_BC1_RGBA_UNORM_BLOCK},
    {"VF_DXT2", "VF_SRGB_DXT2", VK_FORMAT_BC2_UNORM_BLOCK},
    {"VF_DXT3", "VF_SRGB_DXT3", VK_FORMAT_BC2_UNORM_BLOCK},
    {"VF_DXT4", "VF_SRGB_DXT4", VK_FORMAT_BC3_UNORM_BLOCK},
    {"VF_DXT5", "VF_SRGB_DXT5", VK_FORMAT_BC3_UNORM_BLOCK},
};

// Indexed by element type, three to a row. Types 8 and 16 have no Vulkan format, so a valid type
// can still give VK_FORMAT_UNDEFINED.
const VkFormat kVertexFormats[kNumVertexElementTypes] = {
    VK_FORMAT_R32G32B32_SFLOAT,      VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_B8G8R8A8_UNORM,
    VK_FORMAT_B8G8R8A8_UNORM,        VK_FORMAT_B8G8R8A8_UNORM,      VK_FORMAT_B8G8R8A8_UNORM,
    VK_FORMAT_R32G32B32_SFLOAT,      VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_UNDEFINED,
    VK_FORMAT_A2B10G10R10_SNORM_PACK32, VK_FORMAT_R16G16B16A16_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT,
    VK_FORMAT_R32G32_SFLOAT,         VK_FORMAT_R16G16_SNORM,        VK_FORMAT_R16G16_SFLOAT,
    VK_FORMAT_R32_SFLOAT,            VK_FORMAT_UNDEFINED,           VK_FORMAT_R8G8B8A8_USCALED,
    VK_FORMAT_R32_SFLOAT,            VK_FORMAT_R32G32_SFLOAT,       VK_FORMAT_R32G32B32_SFLOAT,
    VK_FORMAT_R32G32B32_SFLOAT,      VK_FORMAT_A2B10G10R10_SNORM_PACK32, VK_FORMAT_R16G16B16A16_SFLOAT,
    VK_FORMAT_R16G16B16A16_SNORM,    VK_FORMAT_R16G16B16A16_SNORM,
};

} // namespace

VkFormat GetVkFormat(uint32_t vfFormat)
{
    // The sRGB numbers fold onto the base entries: 30 becomes 2 and gives the same UNORM format,
    // so the sRGB property is lost here and only the number still carries it.
    if (vfFormat < 56)
        return kBaseFormats[vfFormat % 28].format;
    if (vfFormat == 62)
        return VK_FORMAT_R8G8B8A8_UNORM;
    return VK_FORMAT_UNDEFINED;
}

const char* GetFormatName(uint32_t vfFormat)
{
    if (vfFormat < 28)
        return kBaseFormats[vfFormat].name;
    if (vfFormat < 56)
        return kBaseFormats[vfFormat - 28].srgbName;
    // Of these numbers only 62 also has a format in GetVkFormat; the others are names only.
    switch (vfFormat) {
    case 56: return "VF_HDR";
    case 57: return "VF_Envmap1";
    case 58: return "VF_Envmap0";
    case 61: return "VF_ATI2";
    case 62: return "VF_R8G8B8A8_UINT";
    default: return "VF_Invalid";
    }
}

VkFormat GetVertexElementFormat(uint32_t elementType)
{
    return elementType < kNumVertexElementTypes ? kVertexFormats[elementType] : VK_FORMAT_UNDEFINED;
}

// Block-compressed formats give 0 as well, since they have no size for a single pixel;
// GetFormatBlock handles those.
uint32_t GetReadableBytesPerPixel(VkFormat format)
{
    switch (format) {
    case VK_FORMAT_R8_UNORM: return 1;
    case VK_FORMAT_R5G6B5_UNORM_PACK16:
    case VK_FORMAT_A1R5G5B5_UNORM_PACK16:
    case VK_FORMAT_R16_UNORM:
    case VK_FORMAT_R16_SFLOAT: return 2;
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_SNORM:
    case VK_FORMAT_B8G8R8A8_UNORM:
    case VK_FORMAT_A2R10G10B10_UNORM_PACK32:
    case VK_FORMAT_R16G16_UNORM:
    case VK_FORMAT_R16G16_SNORM:
    case VK_FORMAT_R16G16_SFLOAT:
    case VK_FORMAT_R32_SFLOAT: return 4;
    case VK_FORMAT_R16G16B16A16_UNORM:
    case VK_FORMAT_R16G16B16A16_SNORM:
    case VK_FORMAT_R16G16B16A16_SFLOAT:
    case VK_FORMAT_R32G32_SFLOAT: return 8;
    case VK_FORMAT_R32G32B32A32_SFLOAT: return 16;
    default: return 0;
    }
}

bool GetFormatBlock(VkFormat format, FormatBlock* block)
{
    FormatBlock b;
    switch (format) {
    case VK_FORMAT_BC1_RGBA_UNORM_BLOCK: b = {4, 4, 8}; break;
    case VK_FORMAT_BC2_UNORM_BLOCK:
    case VK_FORMAT_BC3_UNORM_BLOCK: b = {4, 4, 16}; break;
    // These formats can be staged but not read back, so their sizes are set here and not in
    // GetReadableBytesPerPixel; adding them there would make them count as readable.
    case VK_FORMAT_R8G8B8_SINT: b.bytes = 3; break;
    case VK_FORMAT_A2B10G10R10_SNORM_PACK32:
    case VK_FORMAT_R8G8B8A8_USCALED:
        b.bytes = 4;
        break;
    case VK_FORMAT_R8G8_SNORM: b.bytes = 2; break;
    default: b.bytes = GetReadableBytesPerPixel(format); break;
    }
    if (b.bytes == 0)
        return false;
    // A null block turns the call into a plain support test. On failure the caller's block is left
    // untouched.
    if (block)
        *block = b;
    return true;
}

// Rounds each side up to whole blocks: a 5 x 5 BC1 level needs 2 x 2 blocks of 8 bytes, 32 in all,
// and a 1 x 1 level still takes 8. The sums are widened to 64 bits first, so large sizes don't
// wrap.
uint64_t GetVulkanLevelSize(VkFormat format, uint32_t width, uint32_t height)
{
    FormatBlock block;
    if (!GetFormatBlock(format, &block))
        return 0;
    uint64_t blocksX = (uint64_t(width) + block.width - 1) / block.width;
    uint64_t blocksY = (uint64_t(height) + block.height - 1) / block.height;
    return blocksX * blocksY * block.bytes;
}

bool IsDepthFormat(VkFormat format)
{
    return format == VK_FORMAT_D24_UNORM_S8_UINT || format == VK_FORMAT_D32_SFLOAT_S8_UINT ||
           format == VK_FORMAT_D16_UNORM || format == VK_FORMAT_D32_SFLOAT;
}

bool HasStencilBits(VkFormat format)
{
    return format == VK_FORMAT_D24_UNORM_S8_UINT || format == VK_FORMAT_D32_SFLOAT_S8_UINT;
}

float HalfToFloat(uint16_t half)
{
    uint32_t sign = uint32_t(half & 0x8000u) << 16;
    uint32_t exponent = (half >> 10) & 0x1Fu;
    uint32_t mantissa = half & 0x3FFu;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else { // subnormal: normalise
            // Shifts until the implicit leading one reaches bit 10, with e counting the shifts
            // less one. The smallest value, 0x0001, takes ten shifts, so e is 9 and the exponent
            // field 103, which is 2^-24.
            int e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while ((mantissa & 0x400u) == 0);
            mantissa &= 0x3FFu;
            bits = sign | (uint32_t(127 - 15 - e) << 23) | (mantissa << 13);
        }
    } else if (exponent == 31) {
        // Infinity has a zero mantissa; a nonzero one is carried over, so NaN stays NaN.
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        // 112 is the difference of the exponent biases, 127 - 15: 0x3C00 has exponent 15, which
        // becomes 127, or 1.0.
        bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    }
    float result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

uint16_t FloatToHalfTruncating(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    uint16_t sign = uint16_t((bits >> 16) & 0x8000u);
    uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude > 0x7F800000u) // not a number stays one
        return uint16_t(sign | 0x7E00u);
    if (magnitude < 0x38800000u) // below 2^-14
        return sign;
    if (magnitude >= 0x47800000u) // 65536 and above
        return uint16_t(sign | 0x7C00u);
    // The range checks above leave an exponent of 1 to 30 here, so it can't spill into the sign
    // bit. The low 13 mantissa bits are dropped without rounding: 65535.0 becomes 0x7BFF, which is
    // 65504.
    uint32_t exponent = (magnitude >> 23) - 112u;
    return uint16_t(sign | (exponent << 10) | ((magnitude >> 13) & 0x3FFu));
}
