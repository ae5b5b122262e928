// The draw-state setters on a device that was never brought up: they only write the
// pipeline state, the feature words and the state flags, so no driver is needed.

#include "render/vulkan/render_device.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr uint8_t kPipelineBit = 1u << 0;
// These masks read GetStateFlags. Changes to the pipeline description are read separately, from
// bit 0 of pso.changeFlags.
constexpr uint8_t kStencilValuesBit = 1u << 1;
constexpr uint8_t kDynamicBit = 1u << 2;
constexpr uint8_t kTwoSidedBit = 1u << 3;

// Shifts the field down to bit 0 and masks it: Bits(word, 27, 5) shifts by 27 and keeps the low 5
// bits (mask 31). The count must stay below 32, since shifting 1u by 32 is undefined.
uint32_t Bits(uint32_t word, uint32_t first, uint32_t count) { return (word >> first) & ((1u << count) - 1u); }

TEST(DrawStateSetters, StencilOpsFollowTheTablesAndReachTheBackUnlessTwoSided)
{
    RenderDevice device;
    PsoFactory& pso = device.GetPsoFactory();
    // References into the factory's live state, so every check below sees the latest setter call
    // without fetching it again.
    const VkStencilOpState& front = pso.depthStencil.front;
    const VkStencilOpState& back = pso.depthStencil.back;

    // The numbers passed here equal the Vulkan enumerator values: 3 is INCREMENT_AND_CLAMP, 7 is
    // DECREMENT_AND_WRAP, and compare function 6 is GREATER_OR_EQUAL.
    device.SetStencilFail(1);
    device.SetStencilZFail(3);
    device.SetStencilPass(7);
    device.SetStencilFunc(6);
    EXPECT_EQ(front.failOp, VK_STENCIL_OP_ZERO);
    EXPECT_EQ(front.depthFailOp, VK_STENCIL_OP_INCREMENT_AND_CLAMP);
    EXPECT_EQ(front.passOp, VK_STENCIL_OP_DECREMENT_AND_WRAP);
    EXPECT_EQ(front.compareOp, VK_COMPARE_OP_GREATER_OR_EQUAL);
    // 16 bytes cover the first four 4-byte members: the three ops and the compare op. The masks
    // and the reference are left out.
    EXPECT_EQ(std::memcmp(&front, &back, 16), 0);

    // From here the plain setters write the front only, so the back keeps the ZERO it received
    // from the first SetStencilFail.
    device.SetTwoSidedStencil(true);
    EXPECT_TRUE(device.GetStateFlags() & kTwoSidedBit);
    device.SetStencilFail(2);
    device.SetStencilRef(9);
    EXPECT_EQ(front.failOp, VK_STENCIL_OP_REPLACE);
    EXPECT_EQ(back.failOp, VK_STENCIL_OP_ZERO);
    EXPECT_EQ(front.reference, 9u);
    EXPECT_EQ(back.reference, 0u);

    device.SetBackStencilFail(5);
    device.SetBackStencilZFail(6);
    device.SetBackStencilPass(4);
    device.SetBackStencilFunc(2);
    EXPECT_EQ(back.failOp, VK_STENCIL_OP_INVERT);
    EXPECT_EQ(back.depthFailOp, VK_STENCIL_OP_INCREMENT_AND_WRAP);
    EXPECT_EQ(back.passOp, VK_STENCIL_OP_DECREMENT_AND_CLAMP);
    EXPECT_EQ(back.compareOp, VK_COMPARE_OP_EQUAL);
    EXPECT_EQ(front.failOp, VK_STENCIL_OP_REPLACE); // the back setters leave the front alone
    EXPECT_EQ(front.compareOp, VK_COMPARE_OP_GREATER_OR_EQUAL);
}

TEST(DrawStateSetters, TurningTwoSidedOffRestoresTheBackFromTheFront)
{
    // With extended dynamic state the stencil ops are not part of the pipeline, so the description
    // must stay unmarked; without it the same switch has to mark the description.
    struct Case {
        uint8_t extendedDynamicState;
        uint8_t flags;    // state bits set by turning two-sided off
        bool pipelineBit; // description changed
    };
    for (const Case c : {Case{1, kStencilValuesBit | kDynamicBit, false}, Case{0, kStencilValuesBit, true}}) {
        SCOPED_TRACE(int(c.extendedDynamicState));
        RenderDevice device;
        PsoFactory& pso = device.GetPsoFactory();
        // Set by hand because no device bring-up fills it in, and before the setters, whose
        // marking depends on it.
        pso.extendedDynamicState = c.extendedDynamicState;
        device.SetTwoSidedStencil(true);
        device.SetStencilFunc(1);
        device.SetStencilMask(0xF0);
        device.SetStencilWriteMask(0x0F);
        device.SetBackStencilFunc(4);
        device.SetBackStencilPass(2);
        // Guards the test itself: if both faces were already equal here, the comparison after the
        // switch would pass even with nothing copied.
        ASSERT_NE(std::memcmp(&pso.depthStencil.front, &pso.depthStencil.back, sizeof(VkStencilOpState)), 0);

        // Drops the marks left by the setup calls, so bit 0 below speaks for the switch alone.
        pso.changeFlags = 0;
        device.SetTwoSidedStencil(false);
        // Compares the whole struct, so the masks and the reference must be restored too, not just
        // the ops.
        EXPECT_EQ(std::memcmp(&pso.depthStencil.front, &pso.depthStencil.back, sizeof(VkStencilOpState)), 0);
        EXPECT_FALSE(device.GetStateFlags() & kTwoSidedBit);
        EXPECT_EQ(device.GetStateFlags() & c.flags, c.flags);
        EXPECT_EQ((pso.changeFlags & 1) != 0, c.pipelineBit);
    }
}

TEST(DrawStateSetters, DepthTestAndWriteNeedABoundDepthTarget)
{
    RenderDevice device;
    const VkPipelineDepthStencilStateCreateInfo& ds = device.GetPsoFactory().depthStencil;
    VulkanTexture depth{};

    device.SetDepthTestEnable(true);
    device.SetDepthWriteEnable(true);
    EXPECT_FALSE(ds.depthTestEnable);
    EXPECT_FALSE(ds.depthWriteEnable);

    device.SetDepthStencilTarget(&depth);
    EXPECT_TRUE(ds.depthTestEnable); // the stored requests apply to the new target
    EXPECT_TRUE(ds.depthWriteEnable);

    // Unbinding clears the effective values but not the requests: the depth test comes back on the
    // next bind without another SetDepthTestEnable.
    device.SetDepthStencilTarget(nullptr);
    EXPECT_FALSE(ds.depthTestEnable);
    EXPECT_FALSE(ds.depthWriteEnable);

    // Changed while nothing is bound, so it can only show after the bind that follows.
    device.SetDepthWriteEnable(false);
    device.SetDepthStencilTarget(&depth);
    EXPECT_TRUE(ds.depthTestEnable);
    EXPECT_FALSE(ds.depthWriteEnable);
}

TEST(DrawStateSetters, AlphaTestWritesTheFeatureWords)
{
    RenderDevice device;
    ResourceBinder& binder = device.GetResourceBinder();

    device.SetAlphaFunc(4);
    // The compare function sits in bits 21 to 23 of word 1. The 5-bit field at bit 27 of word 2
    // reads 15 with the test on and 0 with it off.
    EXPECT_EQ(Bits(binder.GetFeatureWord(1), 21, 3), 4u);
    EXPECT_EQ(Bits(binder.GetFeatureWord(2), 27, 5), 15u);

    // Disabling overwrites the function 4 with 7, so a caller who enables the test again must also
    // set the function again.
    device.SetAlphaTestEnable(false);
    EXPECT_EQ(Bits(binder.GetFeatureWord(1), 21, 3), 7u);
    EXPECT_EQ(Bits(binder.GetFeatureWord(2), 27, 5), 0u);

    device.SetAlphaTestEnable(true);
    EXPECT_EQ(Bits(binder.GetFeatureWord(2), 27, 5), 15u);
    EXPECT_EQ(Bits(binder.GetFeatureWord(1), 21, 3), 7u); // the function stays as it was
    // Masks out the tested field; any other bit left in the word means a setter wrote outside its
    // field.
    EXPECT_EQ(binder.GetFeatureWord(1) & ~(7u << 21), 0u);
    EXPECT_EQ(binder.GetFeatureWord(2) & ~(31u << 27), 0u);
}

TEST(DrawStateSetters, PipelineSettersMarkOnlyRealChanges)
{
    RenderDevice device;
    PsoFactory& pso = device.GetPsoFactory();

    pso.changeFlags = 0;
    device.SetSharedSpecialization(true); // the default
    EXPECT_EQ(pso.changeFlags & 1, 0);
    device.SetSharedSpecialization(false);
    EXPECT_EQ(pso.specShared, 0u);
    EXPECT_EQ(pso.changeFlags & 1, 1);

    pso.changeFlags = 0;
    device.SetSrcBlend(5);
    EXPECT_EQ(pso.changeFlags & 1, 1);
    // Cleared between the two calls, so the second, with an unchanged value, has to leave bit 0
    // unset by itself.
    pso.changeFlags = 0;
    device.SetSrcBlend(5);
    EXPECT_EQ(pso.changeFlags & 1, 0);

    // Without non-solid fill support every fill mode stays solid.
    ASSERT_FALSE(device.GetCapabilities().fillModeNonSolid);
    pso.changeFlags = 0;
    for (uint32_t mode = 0; mode < 4; ++mode)
        device.SetFillMode(mode);
    EXPECT_EQ(pso.rasterization.polygonMode, VK_POLYGON_MODE_FILL);
    EXPECT_EQ(pso.changeFlags & 1, 0);

    // With extended dynamic state the stencil ops are dynamic state, not pipeline state.
    pso.extendedDynamicState = 1;
    // changeFlags is still 0 from the reset before the fill modes, so a set bit could only come
    // from this call.
    device.SetStencilPass(2);
    EXPECT_EQ(pso.changeFlags & 1, 0);
    EXPECT_TRUE(device.GetStateFlags() & kDynamicBit);
    pso.extendedDynamicState = 0;
    // Uses 3 rather than 2 again, because a repeated value would not count as a change.
    device.SetStencilPass(3);
    EXPECT_EQ(pso.changeFlags & 1, 1);
}

} // namespace
