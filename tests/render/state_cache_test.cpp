// The render state cache over the recording device: bindings reach the device only when they
// change, states every time; the defaults and resets.

#include "render/state_cache.h"

#include "support/fake_render_device.h"

#include <gtest/gtest.h>

using testsupport::FakeRenderDevice;

namespace {

// A device whose recording starts after the cache has forgotten every binding.
struct StateCacheDevice {
    // The device member is constructed before this body runs, so it records the calls made here
    // and the final clear drops them. Priming the write mask with all true matters: a later
    // all-true call is then a repeat and goes unrecorded.
    StateCacheDevice()
    {
        gStateCache.ResetStates();
        gStateCache.ApplyDefaults();
        gStateCache.SetColorWriteMask(true, true, true, true);
        device.calls.clear();
    }
    FakeRenderDevice device;
};

} // namespace

TEST(StateCache, BindingsReachTheDeviceOnChangeAndStatesEveryTime)
{
    StateCacheDevice fixture;
    FakeRenderDevice& device = fixture.device;
    VulkanShader* vs = device.NamedToken<VulkanShader>("vs");
    VulkanBuffer* buffer = device.NamedToken<VulkanBuffer>("vb");
    // Two equal calls give one device call, while the repeated cull mode below is recorded twice
    // because states are not filtered.
    gStateCache.SetVertexShader(vs);
    gStateCache.SetVertexShader(vs);
    gStateCache.SetCullMode(2);
    gStateCache.SetCullMode(2);
    gStateCache.SetVertexStream(buffer, 3, 16, 32);
    gStateCache.SetVertexStream(buffer, 3, 16, 32);
    // Buffer and offset are unchanged, yet the stride alone makes this a new binding. The recorded
    // line puts stride before offset: 3 48 16.
    gStateCache.SetVertexStream(buffer, 3, 16, 48); // a new stride
    gStateCache.SetColorWriteMask(true, true, true, true);
    gStateCache.SetColorWriteMask(true, false, true, true);
    // The arguments run pass, depth fail, fail, function, but the device receives fail first: 3,
    // 2, 1, 4.
    gStateCache.SetStencilOps(1, 2, 3, 4);
    EXPECT_EQ(device.calls, (std::vector<std::string>{
                                "SetVertexShader vs", "SetCullMode 2", "SetCullMode 2", "SetVertexBuffer vb 3 32 16",
                                "SetVertexBuffer vb 3 48 16", "SetColorWriteMask 1011", "SetStencilFail 3",
                                "SetStencilZFail 2", "SetStencilPass 1", "SetStencilFunc 4"}));
    EXPECT_EQ(gStateCache.GetState(kRsCullMode), 2u);
    EXPECT_EQ(gStateCache.GetState(kRsStencilFail), 3u);
    EXPECT_EQ(gStateCache.GetState(kRsStencilPass), 1u);
}

TEST(StateCache, ANullLayoutIsNotSentButMakesTheNextOneReachTheDevice)
{
    StateCacheDevice fixture;
    FakeRenderDevice& device = fixture.device;
    VertexLayout* layout = device.NamedToken<VertexLayout>("layout");
    gStateCache.SetVertexLayout(layout);
    gStateCache.SetVertexLayout(layout);
    // Nothing is recorded here, but the remembered layout is forgotten, so the three non-null
    // calls yield two device calls.
    gStateCache.SetVertexLayout(nullptr);
    gStateCache.SetVertexLayout(layout);
    EXPECT_EQ(device.calls, (std::vector<std::string>{"SetVertexLayout layout", "SetVertexLayout layout"}));
}

TEST(StateCache, SamplerBytesOfAllOnesKeepTheKeyButByteTwoIsAlwaysTwo)
{
    StateCacheDevice fixture;
    FakeRenderDevice& device = fixture.device;
    gStateCache.SetSampler(4, 7, 9, 1, 3);
    // 0xFF keeps the byte from the previous call, so the same key 7 9 2 1 1 3 is sent again,
    // unfiltered. The fourth argument fills both byte 3 and byte 4.
    gStateCache.SetSampler(4, 0xFF, 0xFF, 0xFF, 0xFF);
    // Zero is a real value, not a keep marker: byte 5 goes from 3 to 0.
    gStateCache.SetSampler(4, 0xFF, 5, 0xFF, 0);
    EXPECT_EQ(device.calls, (std::vector<std::string>{"SetSampler 4 : 7 9 2 1 1 3 0 0", "SetSampler 4 : 7 9 2 1 1 3 0 0",
                                                      "SetSampler 4 : 7 5 2 1 1 0 0 0"}));
}

TEST(StateCache, DefaultsResetEveryStreamAndTheNextBindingReachesTheDevice)
{
    StateCacheDevice fixture;
    FakeRenderDevice& device = fixture.device;
    VulkanBuffer* buffer = device.NamedToken<VulkanBuffer>("vb");
    gStateCache.SetVertexStream(buffer, 0, 0, 12);
    gStateCache.SetStreamFrequency(5, 0x40000004u);
    device.calls.clear();
    EXPECT_TRUE(gStateCache.ApplyDefaults());
    for (uint32_t stream = 0; stream < StateCache::kNumStreams; ++stream) {
        EXPECT_EQ(gStateCache.GetStreamFrequency(stream), 1u);
        EXPECT_EQ(gStateCache.GetStream(stream).buffer, nullptr);
    }
    EXPECT_EQ(device.CountOf("SetStreamSourceFrequency"), 16u);
    EXPECT_EQ(device.CountOf("SetSampler"), 16u);
    // Byte 2 is 0 here: the fixed 2 belongs to SetSampler, not to the defaults.
    EXPECT_EQ(device.CallsOf("SetSampler 0")[0], "SetSampler 0 : 0 0 0 2 2 0 0 0");
    EXPECT_EQ(device.CountOf("BindTexture null"), 16u);
    device.calls.clear();
    // The same binding as before the defaults; it is recorded again because ApplyDefaults forgot
    // the stream.
    gStateCache.SetVertexStream(buffer, 0, 0, 12);
    EXPECT_EQ(device.calls, (std::vector<std::string>{"SetVertexBuffer vb 0 12 0"}));
}

TEST(StateCache, TheMirrorStartsFromTheFixedFunctionDefaultsWithThreeOverrides)
{
    gStateCache.ResetStates();
    EXPECT_EQ(gStateCache.GetState(kRsDepthTest), 0u);
    EXPECT_EQ(gStateCache.GetState(kRsShadeMode), 3u);
    EXPECT_EQ(gStateCache.GetState(kRsPointSizeMax), 0x3F800000u);
    EXPECT_EQ(gStateCache.GetState(kRsFillMode), 3u);
    EXPECT_EQ(gStateCache.GetState(kRsCullMode), 3u);
    EXPECT_EQ(gStateCache.GetState(kRsDepthFunc), 4u);
    EXPECT_EQ(gStateCache.GetState(kRsStencilMask), 0xFFFFFFFFu);
    EXPECT_EQ(gStateCache.GetState(kRsBackStencilFunc), 8u);
    // All ones is also the genuine default of kRsStencilMask, so this value alone does not
    // identify an unlisted state.
    EXPECT_EQ(gStateCache.GetState(10), 0xFFFFFFFFu); // not a listed state
    // Moves the mirror off its default of 3 so that the reload has something to restore.
    gStateCache.SetCullMode(1);
    gStateCache.ReloadDefaults();
    EXPECT_EQ(gStateCache.GetState(kRsCullMode), 3u);
}
