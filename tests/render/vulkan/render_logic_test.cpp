// Decisions of the render device that need no GPU: memory-type choice, device choice,
// swapchain and HDR choices, format tables and the texture staging rules.

#include "core/logger.h"
#include "platform/debugger.h"
#include "render/vulkan/bitmap.h"
#include "render/vulkan/device_choice.h"
#include "render/vulkan/format_tables.h"
#include "render/vulkan/memory_allocator.h"
#include "render/vulkan/swapchain_choice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------
// Memory types

VkPhysicalDeviceMemoryProperties MakeMemory(std::vector<VkMemoryPropertyFlags> types)
{
    // Value-initialisation leaves the entries past the given types at zero. All types share heap
    // 0, so choices can differ only by property flags. The list must fit the fixed `memoryTypes`
    // array.
    VkPhysicalDeviceMemoryProperties p{};
    p.memoryTypeCount = uint32_t(types.size());
    p.memoryHeapCount = 1;
    p.memoryHeaps[0].size = 1ull << 30;
    for (size_t i = 0; i < types.size(); ++i)
        p.memoryTypes[i] = {types[i], 0};
    return p;
}

constexpr VkMemoryPropertyFlags kDev = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
// Visible and coherent always come as a pair here, so no table in these tests offers a type that
// is host visible but not coherent.
constexpr VkMemoryPropertyFlags kHost = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags kCached = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

// Each row turns usage, flags and the transfer-only hint into a request, then checks which index
// of the table below it picks: 0 device, 1 host, 2 cached host, 3 device-local host, 4 protected.
TEST(MemoryTypeChoice, FollowsUsageAndHostAccess)
{
    // A typical discrete GPU: device memory, host memory, cached host memory, and a
    // small device-local window the CPU can write.
    const auto memory = MakeMemory({kDev, kHost, kHost | kCached, kDev | kHost, VK_MEMORY_PROPERTY_PROTECTED_BIT | kDev});
    struct Case {
        MemoryUsage usage;
        uint32_t flags;
        bool transferOnly;
        // Bit i set allows type i, as in `VkMemoryRequirements::memoryTypeBits`. `~(1u << 3)`
        // takes away type 3, so sequential writes that would have gone there fall back to type 1.
        uint32_t typeBits;
        // An index into the memory types, or `UINT32_MAX` when no allowed type meets the request.
        uint32_t expected;
    };
    const Case cases[] = {
        {MemoryUsage::Auto, 0, false, ~0u, 0},                                      // GPU-only image or buffer
        {MemoryUsage::Auto, kAllocationHostSequentialWrite, false, ~0u, 3},          // static vertex data
        {MemoryUsage::AutoPreferHost, kAllocationHostSequentialWrite, false, ~0u, 1}, // dynamic buffers and rings
        {MemoryUsage::Auto, kAllocationHostSequentialWrite, true, ~0u, 1},           // staging
        {MemoryUsage::Auto, kAllocationHostRandom, true, ~0u, 2},                    // read-back
        {MemoryUsage::Auto, kAllocationMapped, false, 1u << 0, UINT32_MAX},          // mapping needs host memory
        {MemoryUsage::Auto, kAllocationHostSequentialWrite, false, ~(1u << 3), 1},   // next best type
        {MemoryUsage::Auto, 0, false, 1u << 4, UINT32_MAX},                          // protected memory is never chosen
    };
    for (const Case& c : cases) {
        MemoryTypeRequest request = GetMemoryTypeRequest(c.usage, c.flags, c.transferOnly);
        EXPECT_EQ(ChooseMemoryType(memory, c.typeBits, request), c.expected)
            << "usage " << int(c.usage) << " flags " << c.flags << " transfer " << c.transferOnly;
    }
}

TEST(MemoryTypeChoice, UnifiedMemoryTakesTheFirstFittingType)
{
    // Both types are device local and host visible, so a GPU-only request is content with index 0.
    // Random host access prefers cached memory and therefore passes over the first type for index
    // 1.
    const auto memory = MakeMemory({kDev | kHost, kDev | kHost | kCached});
    EXPECT_EQ(ChooseMemoryType(memory, ~0u, GetMemoryTypeRequest(MemoryUsage::Auto, 0, false)), 0u);
    EXPECT_EQ(ChooseMemoryType(memory, ~0u, GetMemoryTypeRequest(MemoryUsage::Auto, kAllocationHostRandom, true)), 1u);
}

TEST(MemoryTypeChoice, FlushRangesCoverWholeAtomsWithinTheMemory)
{
    VkDeviceSize offset, size;
    // The start rounds down and the end rounds up: 70 becomes 64 and 70 + 10 = 80 becomes 128,
    // which gives 64 bytes. Flushing needs this because Vulkan wants ranges in multiples of the
    // non-coherent atom size.
    AlignToAtoms(70, 10, 64, 1000, &offset, &size);
    EXPECT_EQ(offset, 64u);
    EXPECT_EQ(size, 64u);
    // Here 990 rounds down to 960 and the end, 1000, would round up to 1024. Cutting it at the
    // memory size leaves 40 bytes, which Vulkan accepts only because the range reaches the end of
    // the allocation.
    AlignToAtoms(990, 10, 64, 1000, &offset, &size); // the last atom is cut at the end of the memory
    EXPECT_EQ(offset, 960u);
    EXPECT_EQ(size, 40u);
    // A range already on atom borders, 128 to 256, must come back unchanged and not grow by an
    // atom.
    AlignToAtoms(128, 128, 64, 1000, &offset, &size);
    EXPECT_EQ(offset, 128u);
    EXPECT_EQ(size, 128u);
}

// ---------------------------------------------------------------------------------
// Device choice

PhysicalDeviceRecord UsableDevice(const char* name, VkPhysicalDeviceType type, uint32_t api)
{
    // Builds a record that passes `CheckDeviceRequirements`, so a test can break one property and
    // know that this is what caused the refusal. A field added to the requirements has to be
    // filled in here too, or the tests that expect a usable device fail.
    PhysicalDeviceRecord d;
    d.name = name;
    d.type = type;
    d.apiVersion = api;
    d.extensions = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    // Demote to helper invocation is core from Vulkan 1.3 on; an older device has to list the
    // extension as well as report the feature.
    if (api < VK_API_VERSION_1_3)
        d.extensions.push_back(VK_EXT_SHADER_DEMOTE_TO_HELPER_INVOCATION_EXTENSION_NAME);
    d.shaderClipDistance = true;
    d.maxClipDistances = 8;
    d.runtimeDescriptorArray = d.descriptorBindingPartiallyBound = d.descriptorBindingSampledImageUpdateAfterBind = true;
    d.maxPerStageDescriptorUpdateAfterBindSamplers = 64;
    d.shaderDemoteToHelperInvocation = true;
    return d;
}

// Captures stderr from construction until `Stop`. Call `Stop` once for each object: gtest allows a
// single stderr capture at a time, and the forced debugger output is switched off only there.
struct LogCapture {
    LogCapture()
    {
        // Forced on before the capture begins and off after it ends, so the setting holds for the
        // whole captured stretch.
        platform::SetDebuggerOutputForced(true);
        testing::internal::CaptureStderr();
    }
    std::string Stop()
    {
        std::string s = testing::internal::GetCapturedStderr();
        platform::SetDebuggerOutputForced(false);
        return s;
    }
};

TEST(DeviceChoice, TypeRanksBeforeVersionAndTiesKeepTheFirst)
{
    DeviceCapabilities caps;
    std::vector<PhysicalDeviceRecord> devices = {
        UsableDevice("integrated", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, VK_API_VERSION_1_3),
        UsableDevice("discrete", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, VK_API_VERSION_1_2),
        UsableDevice("discrete twin", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, VK_API_VERSION_1_2),
        UsableDevice("cpu", VK_PHYSICAL_DEVICE_TYPE_CPU, VK_API_VERSION_1_3),
    };
    // The discrete GPU with 1.2 beats the integrated one with 1.3, since type counts first.
    // Entries 1 and 2 tie in both type and version, so the earlier index stays.
    EXPECT_EQ(ChoosePhysicalDevice(devices, &caps), 1);
    // The capabilities must describe the chosen device. Entries 0 and 3 are 1.3 devices, so values
    // left over from another candidate would show up here.
    EXPECT_EQ(caps.apiVersion, VK_API_VERSION_1_2);
    EXPECT_TRUE(caps.apiBelow13);

    devices[2].apiVersion = VK_API_VERSION_1_3; // same score, strictly newer API
    EXPECT_EQ(ChoosePhysicalDevice(devices, &caps), 2);
    // The gap between the scores ranks a virtual GPU above a device of type "other", which gets
    // the lowest score seen here but is not given a negative one.
    EXPECT_EQ(ScoreDeviceType(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU), 2);
    EXPECT_EQ(ScoreDeviceType(VK_PHYSICAL_DEVICE_TYPE_OTHER), 0);
}

TEST(DeviceChoice, RequirementsAreCheckedInOrderAndSkipsAreLogged)
{
    struct Case {
        const char* expected;
        // A plain function pointer is enough because the lambdas below capture nothing; each edits
        // a fresh copy of the usable device.
        void (*spoil)(PhysicalDeviceRecord&);
    };
    // The first three rows break more than one requirement, and the expected text names the one
    // tested first. With version 1.1 and no extensions, for example, the version is reported and
    // not the missing swapchain. Reordering the checks in `CheckDeviceRequirements` therefore
    // changes these results.
    const Case cases[] = {
        {"Vulkan 1.2", [](PhysicalDeviceRecord& d) { d.apiVersion = VK_API_VERSION_1_1; d.extensions.clear(); }},
        {"VK_KHR_swapchain", [](PhysicalDeviceRecord& d) { d.extensions.clear(); d.maxClipDistances = 0; }},
        {"shaderClipDistance", [](PhysicalDeviceRecord& d) { d.maxClipDistances = 5; d.runtimeDescriptorArray = false; }},
        {"descriptor indexing (update after bind samplers)",
         [](PhysicalDeviceRecord& d) { d.maxPerStageDescriptorUpdateAfterBindSamplers = 31; }},
        {"shaderDemoteToHelperInvocation",
         [](PhysicalDeviceRecord& d) { d.extensions = {VK_KHR_SWAPCHAIN_EXTENSION_NAME}; }},
    };
    for (const Case& c : cases) {
        // Version 1.2 is chosen on purpose: the last row removes the demote extension, which would
        // not be needed on a 1.3 device.
        PhysicalDeviceRecord d = UsableDevice("GPU A", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, VK_API_VERSION_1_2);
        c.spoil(d);
        DeviceCapabilities caps;
        const char* requirement = "";
        EXPECT_FALSE(CheckDeviceRequirements(d, &caps, &requirement));
        EXPECT_STREQ(requirement, c.expected);

        // Capturing starts after the direct check above, so the text holds just what
        // `ChoosePhysicalDevice` logs.
        LogCapture log;
        // With its only candidate refused the function returns -1, not an index, and callers have
        // to test for that before indexing the list.
        EXPECT_EQ(ChoosePhysicalDevice({d}, &caps), -1);
        std::string text = log.Stop();
        EXPECT_NE(text.find(std::string("Skipping 'GPU A': ") + c.expected + " is not supported\n"), std::string::npos)
            << text;
        // The summary message comes in addition to the line for each skipped device, and its "see
        // above" refers to those lines.
        EXPECT_NE(text.find("Could not find a GPU supporting the required Vulkan 1.2 features (see above)!\n"),
                  std::string::npos);
    }
}

TEST(DeviceChoice, CapabilitiesFollowTheApiVersionAndFeatures)
{
    PhysicalDeviceRecord d = UsableDevice("new", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, VK_API_VERSION_1_3);
    d.maintenance4 = true;
    d.multiDrawIndirect = true;
    d.drawIndirectFirstInstance = true;
    // A limit of 1 does not switch `multiDrawIndirect` off; the flag and the limit are passed on
    // separately.
    d.maxDrawIndirectCount = 1;
    d.extensions.push_back(VK_EXT_HDR_METADATA_EXTENSION_NAME);
    DeviceCapabilities caps;
    const char* requirement = "";
    // An assertion and not an expectation, because the capabilities checked below mean nothing if
    // the device was refused.
    ASSERT_TRUE(CheckDeviceRequirements(d, &caps, &requirement));
    EXPECT_TRUE(caps.extendedDynamicState);
    EXPECT_FALSE(caps.extendedDynamicStateExtension); // core in 1.3: no extension requested
    EXPECT_TRUE(caps.maintenance4);
    EXPECT_TRUE(caps.multiDrawIndirect);
    EXPECT_EQ(caps.maxDrawIndirectCount, 1u);
    EXPECT_TRUE(caps.hdrMetadata);
    EXPECT_EQ(caps.maxAnisotropy, 1.0f); // no anisotropy

    PhysicalDeviceRecord old = UsableDevice("old", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, VK_API_VERSION_1_2);
    // The feature is reported but the device is only 1.2, where maintenance4 is not core, so the
    // capability must stay off.
    old.maintenance4 = true;
    old.samplerAnisotropy = true;
    old.maxSamplerAnisotropy = 16.0f;
    old.extensions.push_back(VK_EXT_EXTENDED_DYNAMIC_STATE_EXTENSION_NAME);
    old.extendedDynamicState = true;
    // `caps` is reused and still has `maintenance4` set from the 1.3 device. The check for false
    // below thus also proves that the call overwrites old values.
    ASSERT_TRUE(CheckDeviceRequirements(old, &caps, &requirement));
    EXPECT_TRUE(caps.extendedDynamicStateExtension);
    EXPECT_FALSE(caps.maintenance4);
    EXPECT_EQ(caps.maxAnisotropy, 16.0f);
}

// ---------------------------------------------------------------------------------
// Swapchain and HDR

TEST(SwapchainChoice, SurfaceOrderWinsAmongSdrCandidates)
{
    const VkColorSpaceKHR srgb = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    // The sRGB format comes first in the surface's list but is no SDR candidate, so the search has
    // to go on to the UNORM entry.
    std::vector<VkSurfaceFormatKHR> a = {{VK_FORMAT_B8G8R8A8_SRGB, srgb}, {VK_FORMAT_B8G8R8A8_UNORM, srgb}};
    SurfaceFormatChoice c = ChooseSurfaceFormats(a.data(), uint32_t(a.size()));
    ASSERT_TRUE(c.sdrFound);
    EXPECT_EQ(c.sdr.format, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_FALSE(c.hdrFound);

    // Both entries qualify here, and the 10-bit one gets no preference: the first in the surface's
    // order is taken.
    std::vector<VkSurfaceFormatKHR> b = {{VK_FORMAT_B8G8R8A8_UNORM, srgb}, {VK_FORMAT_A2R10G10B10_UNORM_PACK32, srgb}};
    EXPECT_EQ(ChooseSurfaceFormats(b.data(), 2).sdr.format, VK_FORMAT_B8G8R8A8_UNORM);

    // Each entry misses by one half of the pair: the first has the right colour space but the
    // wrong channel order, the second the right format but a linear colour space.
    std::vector<VkSurfaceFormatKHR> none = {{VK_FORMAT_R8G8B8A8_UNORM, srgb},
                                            {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT}};
    EXPECT_FALSE(ChooseSurfaceFormats(none.data(), 2).sdrFound);
}

TEST(SwapchainChoice, HdrCandidatesByPreference)
{
    // The HDR entries are listed from least to most preferred, so picking the last one shows that
    // rank, not surface order, decides for HDR.
    std::vector<VkSurfaceFormatKHR> f = {
        {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
        {VK_FORMAT_R16G16B16A16_SFLOAT, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT},
        {VK_FORMAT_A2R10G10B10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT},
        {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT},
    };
    SurfaceFormatChoice c = ChooseSurfaceFormats(f.data(), uint32_t(f.size()));
    ASSERT_TRUE(c.hdrFound);
    EXPECT_EQ(c.hdr.format, VK_FORMAT_A2B10G10R10_UNORM_PACK32);
    // The transfer number goes with the colour space: 1 for HDR10 with the ST 2084 curve, 2 for
    // extended linear sRGB.
    EXPECT_EQ(c.hdrTransfer, 1u);
    // A count of 2 hides both HDR10 entries and leaves the float format as the only HDR candidate.
    c = ChooseSurfaceFormats(f.data(), 2);
    EXPECT_EQ(c.hdr.format, VK_FORMAT_R16G16B16A16_SFLOAT);
    EXPECT_EQ(c.hdrTransfer, 2u);
}

TEST(SwapchainChoice, PresentModeImageCountAndBackbufferNumber)
{
    // The order matters, as the calls below shorten the list through the count: 3 offers all
    // modes, 2 drops mailbox, 1 leaves FIFO alone. Without the first argument set, the preference
    // is mailbox, then immediate, then FIFO, which Vulkan guarantees.
    const VkPresentModeKHR all[] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR};
    EXPECT_EQ(ChoosePresentMode(true, all, 3), VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(ChoosePresentMode(false, all, 3), VK_PRESENT_MODE_MAILBOX_KHR);
    EXPECT_EQ(ChoosePresentMode(false, all, 2), VK_PRESENT_MODE_IMMEDIATE_KHR);
    EXPECT_EQ(ChoosePresentMode(false, all, 1), VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(ChooseImageCount(2), 2u);
    EXPECT_EQ(ChooseImageCount(1), 1u);
    // Requests of 1 and 2 are kept, while 0 and 8 lie outside the accepted range and both give 3,
    // so 8 is not clamped to a nearest limit.
    EXPECT_EQ(ChooseImageCount(0), 3u);
    EXPECT_EQ(ChooseImageCount(8), 3u);
    // These numbers are those of the format tables: 19 is also the one named `VF_A16B16G16R16F`
    // below. `UINT32_MAX` marks a swapchain format with no number, since 0 could be a real one.
    EXPECT_EQ(GetBackbufferFormatNumber(VK_FORMAT_B8G8R8A8_SRGB), 2u);
    EXPECT_EQ(GetBackbufferFormatNumber(VK_FORMAT_R16G16B16A16_SFLOAT), 19u);
    EXPECT_EQ(GetBackbufferFormatNumber(VK_FORMAT_R8G8B8A8_UNORM), UINT32_MAX);
}

TEST(HdrOutput, DisplayPeakScaleMetadataAndClamps)
{
    // White level times headroom times 80 nits, the scRGB unit: 2.5 * 4 * 80 = 800.
    EXPECT_FLOAT_EQ(ComputeDisplayPeak(2.5f, 4.0f), 800.0f);
    // Headroom of 1 means nothing above white, so the result is 0 for "unknown" and not 2.5 * 80 =
    // 200.
    EXPECT_FLOAT_EQ(ComputeDisplayPeak(2.5f, 1.0f), 0.0f);
    // 1 * 200 * 80 would be 16000; the result stops at 10000, the top of the ST 2084 range.
    EXPECT_FLOAT_EQ(ComputeDisplayPeak(1.0f, 200.0f), 10000.0f);
    // What an SDL2 window reports (no HDR properties): the peak stays unknown.
    EXPECT_FLOAT_EQ(ComputeDisplayPeak(1.0f, 1.0f), 0.0f);

    HdrSettings s;
    s.outputTransfer = 2;
    // 203 / 80 = 2.5375, which places 203-nit white in linear output where 1.0 stands for 80 nits.
    // This path sends no metadata, even when the second argument allows it.
    EXPECT_FLOAT_EQ(ComputeHdrOutput(s, true).outputScale, 2.5375f);
    EXPECT_FALSE(ComputeHdrOutput(s, true).hasMetadata);
    s.outputTransfer = 1;
    HdrOutput o = ComputeHdrOutput(s, true);
    // The peak is relative to white, not in nits: 1000 / 203 is about 4.93. The metadata below
    // carries the absolute values.
    EXPECT_FLOAT_EQ(o.outputPeak, 1000.0f / 203.0f);
    ASSERT_TRUE(o.hasMetadata);
    EXPECT_FLOAT_EQ(o.metadata.maxLuminance, 1000.0f);
    EXPECT_FLOAT_EQ(o.metadata.maxFrameAverageLightLevel, 203.0f);
    EXPECT_FALSE(ComputeHdrOutput(s, false).hasMetadata);
    s.outputTransfer = 0;
    EXPECT_FLOAT_EQ(ComputeHdrOutput(s, true).outputScale, 1.0f);

    EXPECT_FLOAT_EQ(ClampHdrPaperWhite(600.0f), 500.0f);
    EXPECT_FLOAT_EQ(ClampHdrPeakLuminance(-5.0f), 0.0f);
    // Zero is kept apart from the usable range: -5 becomes 0, but a positive 200 is raised to the
    // lower limit of 400.
    EXPECT_FLOAT_EQ(ClampHdrPeakLuminance(200.0f), 400.0f);
    EXPECT_FLOAT_EQ(ClampHdrHighlights(3.0f), 2.0f);
}

// ---------------------------------------------------------------------------------
// Formats

TEST(FormatTables, NamesAndSrgbAliases)
{
    // Gaps in the numbering and numbers far past the end must both give the placeholder name, so
    // the lookup has to check its range before indexing.
    for (uint32_t n : {59u, 60u, 63u, 1000u})
        EXPECT_STREQ(GetFormatName(n), "VF_Invalid") << n;
    EXPECT_STREQ(GetFormatName(47), "VF_SRGB_A16FB16FG16FR16F");
    EXPECT_STREQ(GetFormatName(19), "VF_A16B16G16R16F");
    // The sRGB variants sit 28 above their plain formats and share the Vulkan format: 47 is 19 +
    // 28, for instance. Changing one entry of the first 28 means changing its partner.
    for (uint32_t n = 0; n < 28; ++n)
        EXPECT_EQ(GetVkFormat(n + 28), GetVkFormat(n)) << n;
    EXPECT_EQ(GetVkFormat(7), VK_FORMAT_UNDEFINED);
    EXPECT_EQ(GetVkFormat(62), VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(GetVkFormat(63), VK_FORMAT_UNDEFINED);
    // Vertex elements have a numbering of their own, with its own end; these numbers must not be
    // passed to `GetVkFormat`.
    EXPECT_EQ(GetVertexElementFormat(17), VK_FORMAT_R8G8B8A8_USCALED);
    EXPECT_EQ(GetVertexElementFormat(26), VK_FORMAT_UNDEFINED);
}

TEST(FormatTables, HalfFloatConversions)
{
    EXPECT_EQ(FloatToHalfTruncating(1.0f), 0x3C00);
    EXPECT_EQ(FloatToHalfTruncating(-2.0f), 0xC000);
    // 65504 is the largest finite half. Everything from there up to just under 65536 truncates to
    // it, and 65536 itself becomes infinity.
    EXPECT_EQ(FloatToHalfTruncating(65504.0f), 0x7BFF);
    EXPECT_EQ(FloatToHalfTruncating(65535.0f), 0x7BFF); // truncated, not rounded up
    EXPECT_EQ(FloatToHalfTruncating(65536.0f), 0x7C00);
    // 1e-5 is below 2^-14, the smallest normal half, and is flushed to zero although a subnormal
    // could hold it. The sign survives, as the next line shows.
    EXPECT_EQ(FloatToHalfTruncating(1e-5f), 0x0000);
    EXPECT_EQ(FloatToHalfTruncating(-1e-5f), 0x8000);
    EXPECT_EQ(FloatToHalfTruncating(1.0f + 1.0f / 1024.0f + 1.0f / 4096.0f), 0x3C01);
    EXPECT_FLOAT_EQ(HalfToFloat(0x3C00), 1.0f);
    EXPECT_FLOAT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24)); // smallest subnormal
    // The largest subnormal. Reading does handle subnormals, unlike writing, so a round trip
    // through both functions loses nothing that began as a normal half.
    EXPECT_FLOAT_EQ(HalfToFloat(0x03FF), 1023.0f * std::ldexp(1.0f, -24));
    EXPECT_TRUE(std::isinf(HalfToFloat(0x7C00)));
    EXPECT_FLOAT_EQ(HalfToFloat(0xC000), -2.0f);
}

// ---------------------------------------------------------------------------------
// Textures

Bitmap MakeBitmap(uint32_t w, uint32_t h, uint32_t mips, uint32_t format, uint32_t flags = 0, uint32_t depth = 1)
{
    // The casts narrow to the field widths, so sides and depth must fit 16 bits and the mip count
    // 8. No pixels are attached, as sizes and offsets follow from these fields alone. `depth`
    // counts layers, cube faces or volume slices, depending on the flags.
    Bitmap b{};
    b.width = uint16_t(w);
    b.height = uint16_t(h);
    b.mipCount = uint8_t(mips);
    b.format = format;
    b.flags = flags;
    b.depth = uint16_t(depth);
    return b;
}

TEST(TextureRules, MipChainLength)
{
    Bitmap b = MakeBitmap(256, 64, 1, 3, kBitmapGpuMips);
    ApplyTextureMipRules(b);
    // The longer side sets the length: 256, 128 and so on down to 1 makes nine levels.
    EXPECT_EQ(b.mipCount, 9);
    // 64 >> 7 is 0, so the function has to cope with a zero side and count from the other one.
    EXPECT_EQ(GetFullMipChainLength(256 >> 7, 64 >> 7), 2u); // level 7 is 2 x 1
    // The file holds level 0 only; the GPU builds the rest, so only level 0 is staged.
    std::vector<StagingRegion> regions;
    uint64_t size = 0;
    ASSERT_TRUE(PlanTextureStaging(b, GetVkFormat(b.format), &regions, &size));
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].sourceBytes, 256u * 64u * 4u);
    // `mipCount` is still 9 from the call above. Only the flag tells the planner whether those
    // levels come from the file or from the GPU.
    b.flags = 0; // the same chain stored in the file: every level, down to 2 x 1 and 1 x 1
    ASSERT_TRUE(PlanTextureStaging(b, GetVkFormat(b.format), &regions, &size));
    ASSERT_EQ(regions.size(), 9u);
    EXPECT_EQ(regions[7].width, 2u);
    EXPECT_EQ(regions[7].height, 1u);
    EXPECT_EQ(regions[8].width, 1u);
    EXPECT_EQ(regions[8].height, 1u);

    Bitmap c = MakeBitmap(64, 64, 12, 3);
    ApplyTextureMipRules(c);
    // The twelve levels asked for are cut to the seven a 64 x 64 image can have.
    EXPECT_EQ(c.mipCount, 7);
    Bitmap d = MakeBitmap(64, 64, 3, 3, kBitmapGpuMips); // enough levels already
    ApplyTextureMipRules(d);
    EXPECT_EQ(d.mipCount, 3);
}

TEST(TextureRules, StagingRegionsHoldWholeVulkanLevels)
{
    // DXT1 16x16 with 5 levels: the file holds 128, 32, 8, 2 and 0 bytes, the last two
    // levels being smaller than one block; each region is a whole block or more.
    Bitmap b = MakeBitmap(16, 16, 5, 23);
    // 128 + 32 + 8 + 2 + 0: the file rule gives half a byte per pixel and does not round up to
    // blocks.
    EXPECT_EQ(b.GetFaceSize(), 170u);
    std::vector<StagingRegion> regions;
    uint64_t size = 0;
    ASSERT_TRUE(PlanTextureStaging(b, GetVkFormat(23), &regions, &size));
    ASSERT_EQ(regions.size(), 5u);
    // DXT1 takes 8 bytes for each 4x4 block, so 16x16 is 16 blocks or 128 bytes. The 2x2 and 1x1
    // levels still fill one whole block in staging.
    const uint64_t expected[] = {128, 32, 8, 8, 8};
    for (size_t i = 0; i < regions.size(); ++i) {
        EXPECT_EQ(regions[i].stagingBytes, expected[i]) << i;
        // The source may be shorter than the region, so the copy has to use `sourceBytes`; using
        // the staging size would read past the level in the file.
        EXPECT_LE(regions[i].sourceBytes, regions[i].stagingBytes) << i;
        // Vulkan needs copy offsets to be multiples of the texel block size. Sixteen suits the
        // 8-byte DXT1 blocks as well as 16-byte texels.
        EXPECT_EQ(regions[i].stagingOffset % 16, 0u) << i;
        EXPECT_LE(regions[i].stagingOffset + regions[i].stagingBytes, size) << i;
    }
    EXPECT_EQ(regions[3].sourceBytes, 2u);
    EXPECT_EQ(regions[4].sourceBytes, 0u);

    // A cube map: 6 faces of 2 levels, face-major.
    Bitmap cube = MakeBitmap(4, 4, 2, 3, kBitmapCube, 6);
    ASSERT_TRUE(PlanTextureStaging(cube, GetVkFormat(3), &regions, &size));
    ASSERT_EQ(regions.size(), 12u);
    EXPECT_EQ(regions[2].face, 1u);
    EXPECT_EQ(regions[2].level, 0u);
    // A face is 4 * 4 * 4 = 64 bytes plus 2 * 2 * 4 = 16, so face 1 starts at 80. Region 2 is that
    // face's level 0, as both levels of a face come before the next face.
    EXPECT_EQ(regions[2].sourceOffset, 80u);
}

TEST(TextureRules, StagingReadsNoFurtherThanTheFacesTheFileHeld)
{
    // The device raises the mip count of a bitmap whose chain the GPU builds; what the upload
    // reads must still lie in the faces the file was loaded with.
    struct Case {
        const char* what;
        uint32_t mips, flags, depth;
        uint64_t secondFace; // the source offset of face or slice 1, 0 when there is none
    };
    const Case cases[] = {
        {"no level in the file", 0, kBitmapGpuMips, 1, 0},
        {"two layers of level 0", 1, kBitmapGpuMips, 2, 64},
        {"a volume of two slices of level 0", 1, kBitmapGpuMips | kBitmapVolume, 2, 64},
        {"a volume of no slices", 1, kBitmapVolume, 0, 0},
    };
    for (const Case& c : cases) {
        Bitmap b = MakeBitmap(4, 4, c.mips, 3, c.flags, c.depth);
        // Measured before `ApplyTextureMipRules`, which raises the mip count. Afterwards a 4x4
        // face would count as 64 + 16 + 4 = 84 bytes, and face 1 would be looked for at 84 when it
        // lies at 64.
        const uint64_t faceSize = b.GetFaceSize();
        const uint64_t held = faceSize * b.GetStoredFaceCount();
        ApplyTextureMipRules(b);
        std::vector<StagingRegion> regions;
        uint64_t size = 0;
        // Passing the stored face size keeps the source stride at what the file holds, whatever
        // `mipCount` says by now. The return value is left open; the loop checks whatever regions
        // come back.
        PlanTextureStaging(b, GetVkFormat(3), &regions, &size, faceSize);
        for (const StagingRegion& r : regions) {
            // One region covers a whole volume, so its last read begins `depth - 1` strides in.
            // For two slices that is 64 + 64 = 128 bytes, exactly what is held.
            const uint64_t slices = (c.flags & kBitmapVolume) ? r.depth - 1 : 0;
            EXPECT_LE(r.sourceOffset + slices * r.sliceStride + r.sourceBytes, held) << c.what;
        }
        if (c.secondFace) {
            ASSERT_FALSE(regions.empty()) << c.what;
            const StagingRegion& last = regions.back();
            // Layers get a region each, so the last region's offset is the start of layer 1. A
            // volume has a single region, where the slice stride says the same.
            EXPECT_EQ((c.flags & kBitmapVolume) ? last.sliceStride : last.sourceOffset, c.secondFace) << c.what;
        }
    }
}

TEST(TextureRules, LevelsWhoseTexelsDoNotMatchAreRefused)
{
    std::vector<StagingRegion> regions;
    uint64_t size = 0;
    // Half-float texels are 8 bytes; the file rule gives 4 a pixel.
    Bitmap half = MakeBitmap(4, 4, 1, 19);
    // The format needs 4 * 4 * 8 = 128 bytes but the level has 64. A refusal also has to leave the
    // region list empty, so no partial plan can be used.
    EXPECT_FALSE(PlanTextureStaging(half, GetVkFormat(19), &regions, &size));
    EXPECT_TRUE(regions.empty());
    // A 6x6 DXT1 level holds fewer bytes than its 2x2 blocks need.
    Bitmap odd = MakeBitmap(6, 6, 1, 23);
    // 6 * 6 / 2 = 18 bytes against 4 blocks * 8 = 32. Padding is accepted only for levels smaller
    // than one block, as in the DXT1 chain above; a shortfall here is refused.
    EXPECT_FALSE(PlanTextureStaging(odd, GetVkFormat(23), &regions, &size));
    // One-byte texels (VF_SRGB_L8) lie at the start of a level the rule makes four times larger:
    // the texture's bytes are staged from it.
    Bitmap luma = MakeBitmap(8, 4, 2, 39);
    ASSERT_TRUE(PlanTextureStaging(luma, GetVkFormat(39), &regions, &size));
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].stagingBytes, 32u);
    // Offsets in the source still follow the file rule: level 0 takes 8 * 4 * 4 = 128 bytes there,
    // though just 32 of them are staged.
    EXPECT_EQ(regions[1].sourceOffset, 128u);
    EXPECT_EQ(regions[1].stagingBytes, 8u);
    // 16-byte texels match the rule.
    Bitmap wide = MakeBitmap(4, 4, 3, 22);
    EXPECT_TRUE(PlanTextureStaging(wide, GetVkFormat(22), &regions, &size));
    // No faces, nothing staged.
    Bitmap empty = MakeBitmap(4, 4, 1, 3, 0, 0);
    // An empty plan with a true result is a success with nothing to do. A refusal leaves the list
    // empty too, so callers must look at the return value.
    EXPECT_TRUE(PlanTextureStaging(empty, GetVkFormat(3), &regions, &size));
    EXPECT_TRUE(regions.empty());
}

TEST(TextureRules, AVolumeOfNarrowTexelsIsReadTightlyPackedFromItsStart)
{
    // The noise volume: 32 slices of 16-bit texels in a block the file rule sizes at 4 bytes
    // a texel. Its texels fill the first half of the block, slice after slice.
    Bitmap noise = MakeBitmap(32, 32, 1, 40, kBitmapUploadOnCreate | kBitmapVolume, 32);
    // Pins down the premise: the rule gives 32 * 32 * 4 = 4096 bytes for each slice, twice what
    // 16-bit texels need.
    ASSERT_EQ(noise.GetPixelSize(), 32u * 4096u);
    std::vector<StagingRegion> regions;
    uint64_t size = 0;
    ASSERT_TRUE(PlanTextureStaging(noise, GetVkFormat(40), &regions, &size, noise.GetFaceSize()));
    ASSERT_EQ(regions.size(), 1u);
    const StagingRegion& r = regions[0];
    EXPECT_EQ(r.sourceOffset, 0u);
    EXPECT_EQ(r.sourceBytes, 2048u);
    // The stride is the slice's real size, 32 * 32 * 2 = 2048, not the rule's 4096. With the
    // larger stride every second slice would be skipped and the later ones read from beyond the
    // texels.
    EXPECT_EQ(r.sliceStride, 2048u);
    EXPECT_EQ(r.depth, 32u);
    EXPECT_EQ(r.stagingBytes, 32u * 2048u);
    EXPECT_LE(r.sourceOffset + 31 * r.sliceStride + r.sourceBytes, noise.GetPixelSize());

    // Slices whose rule size is the format's own stay one face apart.
    Bitmap wide = MakeBitmap(4, 4, 2, 3, kBitmapVolume, 3);
    ASSERT_TRUE(PlanTextureStaging(wide, GetVkFormat(3), &regions, &size));
    // One region despite two mip levels: for a volume only level 0 is staged, with all slices
    // together.
    ASSERT_EQ(regions.size(), 1u);
    // Level 1 still takes up room in the source, so slices lie 64 + 16 = 80 bytes apart while 64
    // are read from each.
    EXPECT_EQ(regions[0].sliceStride, wide.GetFaceSize());
    EXPECT_EQ(regions[0].sourceBytes, 64u);
    // Slices narrower than the format needs are still refused.
    Bitmap half = MakeBitmap(4, 4, 1, 19, kBitmapVolume, 2);
    EXPECT_FALSE(PlanTextureStaging(half, GetVkFormat(19), &regions, &size));
}

} // namespace
