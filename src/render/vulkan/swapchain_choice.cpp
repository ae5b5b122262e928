/*
 * Makes the swapchain and HDR decisions as pure functions of their arguments, with no device calls
 * and no shared state. The format choice yields an HDR transfer number that uses the same coding
 * as the transfer in the HDR settings. The display peak likewise has a place in those settings,
 * from which the output scale, peak and metadata are computed. The clamp functions bound the
 * user's values before they are used there.
 */
#include "render/vulkan/swapchain_choice.h"

#include <algorithm>
#include <cmath>

namespace {

// The order of this table has no effect on the result, because the outer loop walks the surface's
// formats.
const VkFormat kSdrCandidates[] = {VK_FORMAT_A2R10G10B10_UNORM_PACK32, VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_UNDEFINED,
                                   VK_FORMAT_R5G6B5_UNORM_PACK16};

struct HdrCandidate {
    VkFormat format;
    VkColorSpaceKHR colorSpace;
    uint32_t transfer;
};
const HdrCandidate kHdrCandidates[] = {
    {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT, 1},
    {VK_FORMAT_A2R10G10B10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT, 1},
    {VK_FORMAT_R16G16B16A16_SFLOAT, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT, 2},
};

} // namespace

SurfaceFormatChoice ChooseSurfaceFormats(const VkSurfaceFormatKHR* formats, uint32_t count)
{
    SurfaceFormatChoice choice;
    for (uint32_t i = 0; i < count && !choice.sdrFound; ++i) {
        if (formats[i].colorSpace != VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
            continue;
        for (VkFormat candidate : kSdrCandidates) {
            if (formats[i].format == candidate) {
                choice.sdrFound = true;
                choice.sdr = formats[i];
                break;
            }
        }
    }
    for (const HdrCandidate& c : kHdrCandidates) {
        // The table is the outer loop here, so its order decides: a 10-bit PQ format wins over the
        // float format even if the surface lists the float one first.
        for (uint32_t i = 0; i < count; ++i) {
            if (formats[i].format == c.format && formats[i].colorSpace == c.colorSpace) {
                choice.hdrFound = true;
                choice.hdr = formats[i];
                choice.hdrTransfer = c.transfer;
                return choice;
            }
        }
    }
    return choice;
}

VkPresentModeKHR ChoosePresentMode(bool vsync, const VkPresentModeKHR* modes, uint32_t count)
{
    // FIFO is the one mode Vulkan guarantees, so it needs no search and also serves as the last
    // resort. Mailbox is tried before immediate because it does not tear.
    if (vsync)
        return VK_PRESENT_MODE_FIFO_KHR;
    for (VkPresentModeKHR wanted : {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR})
        for (uint32_t i = 0; i < count; ++i)
            if (modes[i] == wanted)
                return wanted;
    return VK_PRESENT_MODE_FIFO_KHR;
}

uint32_t ChooseImageCount(uint32_t maxImageCount)
{
    // A maximum of 0 means that the surface sets no limit, and it takes the 3 as well.
    return (maxImageCount == 1 || maxImageCount == 2) ? maxImageCount : 3;
}

uint32_t GetBackbufferFormatNumber(VkFormat format)
{
    switch (format) {
    case VK_FORMAT_R5G6B5_UNORM_PACK16: return 4;
    case VK_FORMAT_B8G8R8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_SRGB: return 2;
    case VK_FORMAT_A2R10G10B10_UNORM_PACK32: return 8;
    case VK_FORMAT_R16G16B16A16_SFLOAT: return 19;
    default: return UINT32_MAX;
    }
}

float ComputeDisplayPeak(float sdrWhiteLevel, float hdrHeadroom)
{
    // Written as a negated comparison so that a NaN headroom also counts as unknown. A white level
    // of 2.5 and a headroom of 4 give 2.5 x 4 x 80 = 800 nits.
    if (!(hdrHeadroom > 1.0f))
        return 0.0f;
    return std::min(sdrWhiteLevel * hdrHeadroom * 80.0f, 10000.0f);
}

// The user's peak goes before the display's, and 1000 nits stand in when both are 0. Paper white
// is a divisor and must be above 0. With 203 and a peak of 1000, outputPeak is about 4.93, and the
// scale is 0.0203 for PQ (a share of 10000 nits) or about 2.54 for linear output (1.0 is 80 nits).
HdrOutput ComputeHdrOutput(const HdrSettings& s, bool canSetMetadata)
{
    HdrOutput out;
    float peak = s.peakLuminance > 0.0f ? s.peakLuminance : (s.displayPeak > 0.0f ? s.displayPeak : 1000.0f);
    // A peak below paper white, such as 400 against 500, would give 0.8; the floor keeps the range
    // at 1 or more.
    out.outputPeak = std::max(1.0f, peak / s.paperWhite);
    out.highlightStrength = s.highlightStrength;
    out.outputScale = s.outputTransfer == 2 ? s.paperWhite / 80.0f : (s.outputTransfer == 1 ? s.paperWhite / 10000.0f : 1.0f);
    if (s.outputTransfer == 1 && canSetMetadata) {
        VkHdrMetadataEXT& m = out.metadata;
        // The Rec. 709 primaries and the D65 white point.
        m.displayPrimaryRed = {0.64f, 0.33f};
        m.displayPrimaryGreen = {0.30f, 0.60f};
        m.displayPrimaryBlue = {0.15f, 0.06f};
        m.whitePoint = {0.3127f, 0.3290f};
        m.maxLuminance = std::max(s.paperWhite, peak);
        m.minLuminance = 0.0f;
        m.maxContentLightLevel = std::max(s.paperWhite, peak);
        m.maxFrameAverageLightLevel = s.paperWhite;
        out.hasMetadata = true;
    }
    return out;
}

float ClampHdrHighlights(float strength)
{
    return std::clamp(strength, 0.0f, 2.0f);
}

float ClampHdrPaperWhite(float nits)
{
    return std::clamp(nits, 80.0f, 500.0f);
}

float ClampHdrPeakLuminance(float nits)
{
    // Zero must pass through unclamped because it selects the display's peak; a setting of 100
    // becomes 400.
    return nits <= 0.0f ? 0.0f : std::clamp(nits, 400.0f, 10000.0f);
}
