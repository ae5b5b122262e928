// The resource binder without a device: rings in host memory, numbered descriptor sets.
#include "render/vulkan/resource_binder.h"

#include "core/logger.h"
#include "platform/debugger.h"
#include "render/shaders/shader_binary_cache.h"
#include "render/vulkan/render_device.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ResourceBinderRegisters, MapOfBothStages)
{
    struct Case {
        eShaderType stage;
        uint32_t reg;
        uint16_t block, index;
    };
    const uint16_t none = kNoConstantBlock;
    const Case cases[] = {
        {eShaderType::ST_Vertex, 0, 0, 0},    {eShaderType::ST_Vertex, 7, 0, 7},    {eShaderType::ST_Vertex, 8, 1, 0},
        {eShaderType::ST_Vertex, 15, 0, 11},  {eShaderType::ST_Vertex, 32, none, 0}, {eShaderType::ST_Vertex, 58, 2, 2},
        {eShaderType::ST_Vertex, 59, none, 0}, {eShaderType::ST_Vertex, 98, 2, 15},  {eShaderType::ST_Vertex, 128, 2, 28},
        {eShaderType::ST_Vertex, 129, 3, 0},  {eShaderType::ST_Vertex, 224, 3, 95}, {eShaderType::ST_Vertex, 225, 0, 34},
        {eShaderType::ST_Vertex, 246, 2, 48}, {eShaderType::ST_Vertex, 249, none, 0}, {eShaderType::ST_Vertex, 250, 1, 31},
        {eShaderType::ST_Vertex, 255, 0, 40}, {eShaderType::ST_Pixel, 0, 4, 0},     {eShaderType::ST_Pixel, 32, 4, 32},
        {eShaderType::ST_Pixel, 33, 0, 41},   {eShaderType::ST_Pixel, 124, 0, 132}, {eShaderType::ST_Pixel, 127, 4, 35},
        {eShaderType::ST_Pixel, 200, none, 0}, {eShaderType::ST_Pixel, 223, 0, 135}, {eShaderType::ST_Pixel, 255, none, 0},
    };
    for (const Case& c : cases) {
        const RegisterTarget t = MapShaderRegister(c.stage, c.reg);
        EXPECT_EQ(t.block, c.block) << int(c.stage) << " c" << c.reg;
        if (c.block != none) {
            EXPECT_EQ(t.index, c.index) << int(c.stage) << " c" << c.reg;
        }
    }
    // Every mapped index lies inside its block.
    for (eShaderType stage : {eShaderType::ST_Vertex, eShaderType::ST_Pixel})
        for (uint32_t r = 0; r < kNumShaderConstants; ++r) {
            const RegisterTarget t = MapShaderRegister(stage, r);
            if (t.block != none) {
                EXPECT_LT(t.index, GetConstantBlockSize(t.block));
            }
        }
}

class ResourceBinderTest : public testing::Test {
protected:
    void SetUp() override
    {
        binder_.Init(VK_NULL_HANDLE, nullptr, 256);
        binder_.BeginFrame(0);
    }
    VulkanTexture Texture(uint64_t id)
    {
        VulkanTexture t;
        t.id = id;
        t.ImageView = reinterpret_cast<VkImageView>(uintptr_t(0x1000 + id));
        return t;
    }
    ResourceBinder binder_;
};

TEST_F(ResourceBinderTest, ConstantsReachTheirBlockAndOnlyChangesMarkDirty)
{
    binder_.PrepareForDraw(0);
    EXPECT_FALSE(binder_.IsDirty());
    const float v[4] = {1, 2, 3, 4};
    binder_.SetShaderConstants(eShaderType::ST_Vertex, v, 129, 1);
    EXPECT_TRUE(binder_.IsDirty());
    EXPECT_EQ(std::memcmp(binder_.GetBlock(3), v, 16), 0);
    binder_.PrepareForDraw(0);
    binder_.SetShaderConstants(eShaderType::ST_Vertex, v, 129, 1); // same value
    EXPECT_FALSE(binder_.IsDirty());
    binder_.SetShaderConstants(eShaderType::ST_Pixel, v, 200, 1); // dropped
    EXPECT_FALSE(binder_.IsDirty());
    // A per-draw change alone does not count as dirty for rebinding.
    binder_.SetShaderConstants(eShaderType::ST_Vertex, v, 8, 1);
    EXPECT_FALSE(binder_.IsDirty());
    const float w[8] = {5, 6, 7, 8, 9, 10, 11, 12};
    binder_.SetShaderConstants(eShaderType::ST_Pixel, w, 124, 2); // 0[132], 4[33]
    EXPECT_EQ(std::memcmp(binder_.GetBlock(0) + 132 * 4, w, 16), 0);
    EXPECT_EQ(std::memcmp(binder_.GetBlock(4) + 33 * 4, w + 4, 16), 0);
}

TEST_F(ResourceBinderTest, OffsetsAdvanceByAlignedElementsAndTheDrawIndexCountsElements)
{
    binder_.PrepareForDraw(0); // everything dirty at the frame's start: element 0 of every ring
    EXPECT_EQ(binder_.GetDrawIndex(), 0u);
    const float v[4] = {1, 0, 0, 0};
    for (uint32_t draw = 1; draw <= 3; ++draw) {
        float d[4] = {float(draw), 0, 0, 0};
        binder_.SetShaderConstants(eShaderType::ST_Vertex, d, 8, 1);
        binder_.PrepareForDraw(0);
        EXPECT_EQ(binder_.GetDrawIndex(), draw); // 512-byte elements, counted as elements
    }
    binder_.SetShaderConstants(eShaderType::ST_Vertex, v, 0, 1);
    binder_.PrepareForDraw(0);
    EXPECT_EQ(binder_.GetDynamicOffsets()[0], 2304u); // 136 x 16 = 2176 rounded up to 256
    EXPECT_EQ(binder_.GetDynamicOffsets()[1], 0u);
    // A new frame of the slot starts the rings again.
    binder_.BeginFrame(0);
    binder_.PrepareForDraw(0);
    EXPECT_EQ(binder_.GetDynamicOffsets()[0], 0u);
    EXPECT_EQ(binder_.GetDrawIndex(), 0u);
}

TEST_F(ResourceBinderTest, RingsThatRunOutChainAnotherBufferInsteadOfEndingTheGame)
{
    float v[4] = {0, 0, 0, 0};
    binder_.PrepareForDraw(0);
    const VkDescriptorSet first = binder_.PrepareForDraw(0);
    for (uint32_t i = 1; i < kRingCapacityElements; ++i) {
        v[0] = float(i);
        binder_.SetShaderConstants(eShaderType::ST_Vertex, v, 0, 1);
        EXPECT_EQ(binder_.PrepareForDraw(0), first);
    }
    EXPECT_EQ(binder_.GetDynamicOffsets()[0], (kRingCapacityElements - 1) * 2304u);
    EXPECT_EQ(binder_.GetRingChunkCount(0, 0), 1u);
    // The 4097th version of block 0 in this frame: a second buffer, a set that points at it.
    testsupport::StderrLog log;
    v[0] = -1;
    binder_.SetShaderConstants(eShaderType::ST_Vertex, v, 0, 1);
    const VkDescriptorSet chained = binder_.PrepareForDraw(0);
    EXPECT_EQ(log.Stop().find("Usage + ElementSize <= Capacity"), std::string::npos);
    EXPECT_EQ(binder_.GetRingChunkCount(0, 0), 2u);
    EXPECT_NE(chained, first);
    EXPECT_EQ(binder_.GetDynamicOffsets()[0], 0u);
    // The next frame of the slot starts at the first buffer again, with its old set.
    binder_.BeginFrame(0);
    EXPECT_EQ(binder_.PrepareForDraw(0), first);
    EXPECT_EQ(binder_.GetRingChunkCount(0, 0), 2u);
}

TEST_F(ResourceBinderTest, ARunOfPerDrawChangesWritesWholeBlocksAndChainsWhenTheRingIsFull)
{
    const float base[4] = {7, 7, 7, 7};
    binder_.SetShaderConstants(eShaderType::ST_Vertex, base, 9, 1); // per-draw block, vec4 1
    const VkDescriptorSet first = binder_.PrepareForDraw(0);
    for (uint32_t i = 1; i < kRingCapacityElements; ++i) {
        const float d[4] = {float(i), 0, 0, 0};
        binder_.SetShaderConstants(eShaderType::ST_Vertex, d, 8, 1);
        ASSERT_EQ(binder_.PrepareForDraw(0), first);
        ASSERT_EQ(binder_.GetDrawIndex(), i);
    }
    // Each element holds the whole block as it was at its draw.
    for (uint32_t i : {1u, 2u, kRingCapacityElements - 1}) {
        const float* element = binder_.GetPerDrawElement(0, i);
        EXPECT_EQ(element[0], float(i));
        EXPECT_EQ(std::memcmp(element + 4, base, 16), 0);
    }
    const float last[4] = {-1, 0, 0, 0};
    binder_.SetShaderConstants(eShaderType::ST_Vertex, last, 8, 1);
    const VkDescriptorSet chained = binder_.PrepareForDraw(0);
    EXPECT_NE(chained, first);
    EXPECT_EQ(binder_.GetRingChunkCount(0, 1), 2u);
    EXPECT_EQ(binder_.GetDrawIndex(), 0u);
    EXPECT_EQ(binder_.GetPerDrawElement(0, 0)[0], -1.0f);
    // Nothing changed: the same set and the same element.
    EXPECT_EQ(binder_.PrepareForDraw(0), chained);
    EXPECT_EQ(binder_.GetDrawIndex(), 0u);
}

TEST_F(ResourceBinderTest, DescriptorSetsAreCachedByTexturesAndRecycledAfter32Frames)
{
    VulkanTexture a = Texture(1), b = Texture(2), c = Texture(3);
    binder_.BindTexture(&a, 0, 0);
    binder_.BindTexture(&b, 0, 2);
    const VkDescriptorSet s1 = binder_.PrepareForDraw(0);
    binder_.BindTexture(&a, 0, 0);
    binder_.BindTexture(&b, 0, 2);
    EXPECT_EQ(binder_.PrepareForDraw(0), s1);
    binder_.BindTexture(&c, 0, 2);
    const VkDescriptorSet s2 = binder_.PrepareForDraw(0);
    EXPECT_NE(s2, s1);
    binder_.BindTexture(&b, 0, 2);
    EXPECT_EQ(binder_.PrepareForDraw(0), s1);
    EXPECT_EQ(binder_.GetAllocatedSetCount(), 2u);
    EXPECT_EQ(binder_.GetCachedSetCount(0), 2u);

    // Slot 0 keeps using {a, b} for 40 frames; {a, c} is dropped after 32 and its set reused.
    for (int frame = 0; frame < 40; ++frame) {
        binder_.BeginFrame(0);
        binder_.BindTexture(&a, 0, 0);
        binder_.BindTexture(&b, 0, 2);
        EXPECT_EQ(binder_.PrepareForDraw(0), s1);
    }
    EXPECT_EQ(binder_.GetCachedSetCount(0), 1u);
    binder_.BindTexture(&c, 0, 2);
    EXPECT_EQ(binder_.PrepareForDraw(0), s2); // from the free list, not a new allocation
    EXPECT_EQ(binder_.GetAllocatedSetCount(), 2u);
    // Other frame slots have caches of their own.
    binder_.BeginFrame(1);
    EXPECT_NE(binder_.PrepareForDraw(1), s1);
}

TEST_F(ResourceBinderTest, ViewKindsFeatureBitsAndClipPlanes)
{
    VulkanTexture t = Texture(9);
    Bitmap cube = {};
    cube.flags = kBitmapCube;
    cube.SetTexture(&t);
    binder_.BindTexture(&cube, 3);
    EXPECT_EQ(binder_.GetFeatureWord(0), 2u << 6);
    Bitmap volume = cube;
    volume.flags = kBitmapVolume | kBitmapCube; // volume wins
    binder_.BindTexture(&volume, 3);
    EXPECT_EQ(binder_.GetFeatureWord(0), 1u << 6);
    binder_.BindTexture(static_cast<const Bitmap*>(nullptr), 3);
    EXPECT_EQ(binder_.GetFeatureWord(0), 0u);
    EXPECT_EQ(binder_.GetTexture(3), nullptr);

    binder_.SetFeatureBits(2, 27, 8, 0xFF); // clipped to the word
    EXPECT_EQ(binder_.GetFeatureWord(2), 0xF8000000u);
    binder_.SetFeatureBits(1, 21, 3, 0xD);
    EXPECT_EQ(binder_.GetFeatureWord(1), 5u << 21);

    const float plane[4] = {1, 2, 3, 4};
    for (uint32_t p = 0; p < 6; ++p)
        binder_.SetClipPlane(p, plane);
    EXPECT_EQ(binder_.SetClipPlaneCount(0b000101), 3u);
    EXPECT_EQ(binder_.GetClipPlanes()[4], 0.0f); // plane 1 zeroed
    EXPECT_EQ(binder_.GetClipPlanes()[0], 1.0f);
    EXPECT_EQ(binder_.GetClipPlanes()[12], 1.0f); // plane 3 is beyond the count: kept
    EXPECT_EQ(binder_.SetClipPlaneCount(0b100000), 6u);
    EXPECT_EQ(binder_.SetClipPlaneCount(0), 0u);
}

TEST_F(ResourceBinderTest, SlotsGetTheDefaultViewOfTheKindTheirShaderReads)
{
    const auto view = [](uintptr_t n) { return reinterpret_cast<VkImageView>(n); };
    binder_.SetDefaultViews(view(0x10), view(0x20), view(0x30)); // 2D, 3D, cube
    const auto image = [](uint32_t binding, uint32_t viewType) {
        ShaderBinding b;
        b.descriptorType = kDescriptorTypeSampledImage;
        b.binding = binding;
        b.viewType = viewType;
        return b;
    };
    ShaderReflection vs, ps;
    ps.bindings = {image(13, 3), image(14, 1), image(15, 2)}; // slots 0 cube, 1 2D, 2 3D
    vs.bindings = {image(16, 2)};                             // slot 3 3D, read by the vertex stage
    VulkanTexture flat = Texture(5), round = Texture(6);
    Bitmap cubeMap = {};
    cubeMap.flags = kBitmapCube;
    cubeMap.SetTexture(&round);
    binder_.BindTexture(&flat, 0, 0); // a 2D texture where a cube map is read
    binder_.BindTexture(&flat, 0, 1);
    binder_.DeclareShaderViews(&vs, &ps);
    const VkDescriptorSet first = binder_.PrepareForDraw(0);
    EXPECT_EQ(binder_.GetSlotView(0), view(0x30));
    EXPECT_EQ(binder_.GetSlotView(1), flat.ImageView);
    EXPECT_EQ(binder_.GetSlotView(2), view(0x20)); // nothing bound
    EXPECT_EQ(binder_.GetSlotView(3), view(0x20));
    EXPECT_EQ(binder_.GetSlotView(4), view(0x10)); // read by no shader, nothing bound

    // The cube map fits its slot; the set is another one.
    binder_.BindTexture(&cubeMap, 0);
    EXPECT_EQ(binder_.GetSlotView(0), round.ImageView);
    const VkDescriptorSet second = binder_.PrepareForDraw(0);
    EXPECT_NE(second, first);
    // Shaders that read a 2D texture there get the 2D default for the same binding, in a
    // set of their own, and the first shaders find theirs again.
    ShaderReflection flatReader;
    flatReader.bindings = {image(13, 1)};
    binder_.DeclareShaderViews(nullptr, &flatReader);
    EXPECT_EQ(binder_.GetSlotView(0), view(0x10));
    EXPECT_EQ(binder_.GetSlotView(2), view(0x10));
    const VkDescriptorSet third = binder_.PrepareForDraw(0);
    EXPECT_NE(third, second);
    binder_.DeclareShaderViews(&vs, &ps);
    EXPECT_EQ(binder_.PrepareForDraw(0), second);
}

TEST_F(ResourceBinderTest, PixelShaderBindingChecksAndContractViolations)
{
    ShaderReflection r;
    ShaderBinding image;
    image.descriptorType = kDescriptorTypeSampledImage;
    image.binding = 14;
    r.bindings = {image};
    VulkanTexture t = Texture(4);
    {
        testsupport::StderrLog log;
        binder_.CheckPixelShaderBindings(&r);
        EXPECT_NE(log.Stop().find("Missing SRV at index 14 (ResourceBinder index 1)!\n"), std::string::npos);
    }
    binder_.BindTexture(&t, 0, 1);
    {
        testsupport::StderrLog log;
        binder_.CheckPixelShaderBindings(&r);
        EXPECT_EQ(log.Stop().find("Missing SRV"), std::string::npos);
    }
    r.bindings[0].binding = 12;
    EXPECT_DEATH(
        {
            platform::SetDebuggerOutputForced(true);
            binder_.CheckPixelShaderBindings(&r);
        },
        "binding.descriptorType != VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE");
    const float v[8] = {};
    EXPECT_DEATH(
        {
            platform::SetDebuggerOutputForced(true);
            binder_.SetShaderConstants(eShaderType::ST_Vertex, v, 255, 2);
        },
        "offset \\+ numVectors <= kNumShaderConstants");
}
