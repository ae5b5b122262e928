#pragma once
// The decisions of swapchain creation and HDR output that need no device: surface
// format, present mode and image count, the backbuffer's format number, and the
// output constants and metadata derived from the HDR settings.

#include "render/vulkan/vulkan_api.h"

#include <cstdint>

struct SurfaceFormatChoice {
    bool sdrFound = false;
    VkSurfaceFormatKHR sdr{};
    bool hdrFound = false;
    VkSurfaceFormatKHR hdr{};
    uint32_t hdrTransfer = 0; // 1 PQ (HDR10), 2 extended linear sRGB
};

// SDR: the first surface format, in the surface's order, among the SDR candidates
// with the sRGB non-linear colour space. HDR: the first candidate of the preference
// table that the surface offers.
SurfaceFormatChoice ChooseSurfaceFormats(const VkSurfaceFormatKHR* formats, uint32_t count);

VkPresentModeKHR ChoosePresentMode(bool vsync, const VkPresentModeKHR* modes, uint32_t count);

// The surface's maximum when it is 1 or 2, else 3.
uint32_t ChooseImageCount(uint32_t maxImageCount);

// The VF_ number of a backbuffer format; UINT32_MAX for formats the device cannot use.
uint32_t GetBackbufferFormatNumber(VkFormat format);

// Display peak from the window's SDR white level and HDR headroom: 0 (unknown)
// unless the headroom is above 1, else white x headroom x 80 nits, at most 10000.
float ComputeDisplayPeak(float sdrWhiteLevel, float hdrHeadroom);

struct HdrSettings {
    float paperWhite = 203.0f;
    float peakLuminance = 0.0f; // 0: the display's
    float displayPeak = 0.0f;   // 0: unknown
    float highlightStrength = 1.0f;
    uint32_t outputTransfer = 0; // 0 SDR, 1 PQ, 2 extended linear sRGB
};

struct HdrOutput {
    float outputScale = 1.0f;
    float outputPeak = 1.0f;
    float highlightStrength = 1.0f;
    bool hasMetadata = false;
    VkHdrMetadataEXT metadata = VkInit<VkHdrMetadataEXT>(VK_STRUCTURE_TYPE_HDR_METADATA_EXT);
};

// canSetMetadata: VK_EXT_hdr_metadata enabled and a swapchain exists.
HdrOutput ComputeHdrOutput(const HdrSettings& settings, bool canSetMetadata);

float ClampHdrHighlights(float strength);
float ClampHdrPaperWhite(float nits);
float ClampHdrPeakLuminance(float nits);
