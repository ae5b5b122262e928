// The noise service: its volume filter, slice weights and phases, its channels' materials and
// quads over the recording devices, and a start that fails without stopping the game.
#include "render/gs_noise.h"

#include "core/rand15.h"
#include "render/gs_render.h"
#include "render/material.h"
#include "render/render_context.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "render/shaders/shader_object.h"
#include "render/vulkan/bitmap.h"
#include "support/fake_geometry_device.h"
#include "support/fake_render_device.h"
#include "support/log_capture.h"
#include "support/render_module_fixture.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// The render service with its scenes and targets installed over the recording device, in
// place of the program's static one while it lives.
class NoiseTestRenderService {
public:
    // The format capabilities go in before the installation, which creates targets in these
    // formats, and the size before the scene table and targets that use it. A constructor cannot
    // use ASSERT, so the result is kept in `installed` for the test to check first.
    NoiseTestRenderService()
    {
        device.formatCaps[GSRender::kFormatSdr] = 3;
        device.formatCaps[GSRender::kFormatHdr] = 3;
        device.formatCaps[RenderTarget::kDefaultDepthFormat] = 1;
        saved = gpRender;
        // The global is emptied before the service is built, so the program's own service is out
        // of reach while this one is constructed and installed.
        gpRender = nullptr;
        service = std::make_unique<GSRender>();
        service->width = 640;
        service->height = 480;
        service->BuildSceneTable();
        installed = service->InstallScenes();
    }
    ~NoiseTestRenderService()
    {
        // Targets are given back while the recording device still lives, and the service goes
        // before the old pointer returns, so its destructor never runs with the program's service
        // in the global.
        service->ReleaseTargets();
        service.reset();
        gpRender = saved;
    }
    NoiseTestRenderService(const NoiseTestRenderService&) = delete;
    NoiseTestRenderService& operator=(const NoiseTestRenderService&) = delete;

    // Members are built in this order and destroyed in reverse: the module and the recording
    // devices must outlive the service.
    testsupport::RenderModuleFixture module;
    testsupport::FakeRenderDevice device;
    testsupport::FakeGeometryDevice geometry;
    std::unique_ptr<GSRender> service;
    GSRender* saved = nullptr;
    bool installed = false;
};

// Counts overlapping matches too, since the search resumes one character after each hit: "aa" is
// found twice in "aaa". An empty `what` gives the text's length plus one.
size_t NoiseCountOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

} // namespace

TEST(NoiseArithmetic, TheFilterWeighsATexelEightTimesItsWrappedNeighbours)
{
    // The output starts at 1, not 0, so a texel the filter failed to write would raise the
    // non-zero count past 9. One full texel gives 8 * 65535 >> 4 = 32767 at its own place and
    // 65535 >> 4 = 4095 at each neighbour.
    std::vector<uint16_t> slice(32 * 32, 0), out(32 * 32, 1);
    slice[0] = 65535;
    GSNoise::FilterSlice(slice.data(), out.data());
    EXPECT_EQ(out[0], 32767);
    // Texel (0, 0) sits in a corner, so five of its neighbours lie across an edge: (-1, -1) wraps
    // to (31, 31), index 1023.
    const int neighbours[8][2] = {{31, 31}, {0, 31}, {1, 31}, {31, 0}, {1, 0}, {31, 1}, {0, 1}, {1, 1}};
    uint32_t nonZero = 0;
    for (uint16_t v : out)
        nonZero += v != 0;
    for (const auto& n : neighbours)
        EXPECT_EQ(out[size_t(n[0] + 32 * n[1])], 4095) << n[0] << ", " << n[1];
    EXPECT_EQ(nonZero, 9u);

    // The volume filters each slice from its own draws only, so every slice tiles by itself.
    Rand15 first(7), second(7);
    std::vector<uint16_t> volume(GSNoise::kVolumeTexels);
    // Both generators share a seed, so `second` replays the draws that filled the volume. Slice 1
    // only matches if slice 0 took exactly 1024 draws, which is why the loop must go in slice
    // order.
    GSNoise::FillVolume(first, volume.data());
    std::vector<uint16_t> scratch(32 * 32), expected(32 * 32);
    for (uint32_t z = 0; z < 2; ++z) {
        for (uint16_t& v : scratch)
            v = uint16_t(double(second.Next()) / 32767.0 * 65535.0);
        GSNoise::FilterSlice(scratch.data(), expected.data());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), volume.begin() + z * 1024)) << "slice " << z;
    }
}

TEST(NoiseArithmetic, PhasesWrapOnceAndTheWeightsMoveThroughThreeSlices)
{
    float weights[3];
    GSNoise::ComputeWeights(0.0f, weights);
    EXPECT_NEAR(weights[0], 0.5f, 1e-6f);
    EXPECT_NEAR(weights[1], 0.5f, 1e-6f);
    EXPECT_NEAR(weights[2], 0.0f, 1e-6f);
    for (float f : {0.1f, 0.37f, 0.5f, 0.99f}) {
        GSNoise::ComputeWeights(f, weights);
        EXPECT_NEAR(weights[0] + weights[1] + weights[2], 1.0f, 1e-5f) << f;
    }

    float p[8];
    // Phase 30.5 lies between slices 30 and 31. The first three values are the slices over 32,
    // 30/32, 31/32 and 32 wrapped to 0; the weights for the fraction 0.5 start at index 4.
    GSNoise::ComputeComposeParameters(30.5f, p);
    const float expected[8] = {0.9375f, 0.96875f, 0.0f, 0.0f, 1.0f / 6, 2.0f / 3, 1.0f / 6, 0.0f};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(p[i], expected[i], 1e-5f) << i;

    // The phase grows by the product of the last two arguments and wraps at 32: 31.5 + 1 goes to
    // 32.5 and comes back as 0.5, while no elapsed time leaves it alone.
    EXPECT_FLOAT_EQ(GSNoise::AdvancePhase(12.25f, 0.0f, 1.0f), 12.25f);
    EXPECT_FLOAT_EQ(GSNoise::AdvancePhase(31.5f, 1.0f, 1.0f), 0.5f);
    EXPECT_FLOAT_EQ(GSNoise::AdvancePhase(10.0f, 2.0f, 0.3f), 10.6f);
}

TEST(NoiseService, AFailedStartWarnsOnceAndLeavesTheServiceInert)
{
    // Without the shader table's fallback pair no material can be bound.
    NoiseTestRenderService render;
    ASSERT_TRUE(render.installed);
    GSNoise noise;
    testsupport::StderrLog log;
    // Init answers true even though the noise could not be set up, so a caller learns of the
    // failure from IsReady, not from the return value.
    EXPECT_TRUE(noise.Init(nullptr));
    const std::string text = log.Stop();
    EXPECT_EQ(NoiseCountOf(text, "GSNoise failed to initialize; ocean/cloud noise will be flat"), 1u) << text;
    EXPECT_FALSE(noise.IsReady());
    EXPECT_FALSE(noise.GetChannel(0).composeList.IsCreated());
    // One second at channel 0's usual speed would move its phase to 1, so a phase still at 0 shows
    // that Update returned early. Draw likewise adds nothing to row 2.
    noise.Update(0.0f, 1.0f);
    noise.Draw(0.0f);
    EXPECT_FLOAT_EQ(noise.GetChannel(0).phase, 0.0f);
    EXPECT_TRUE(render.service->GetScene(2)->GetContent()->drawLists.empty());
    EXPECT_EQ(std::string(noise.GetName()), "GSNoise");
}

static void NoiseChannelChecks(NoiseTestRenderService& render);

TEST(NoiseService, ChannelsDrawTheirQuadsIntoTheNoiseScenes)
{
    NoiseTestRenderService render;
    ASSERT_TRUE(render.installed);
    // The checks sit in a function of their own, so the shader table and the noise are gone before
    // the render service. An ASSERT failing there leaves only that function.
    NoiseChannelChecks(render);
}

static void NoiseChannelChecks(NoiseTestRenderService& render)
{
    // The table's fallback pairs only: the noise materials fall back on them.
    testsupport::ShaderTableFixture shaders;
    // Declared after the shader table, so the noise and its materials are destroyed while the
    // table still exists.
    GSNoise noise;
    testsupport::StderrLog log;
    ASSERT_TRUE(noise.Init(nullptr));
    const std::string text = log.Stop();
    ASSERT_TRUE(noise.IsReady());
    // The table has neither material's shaders: both fall back with a warning.
    EXPECT_NE(text.find("(parameter hashcode: 0xfacaa9cacabdbaaf); default material will be used"), std::string::npos)
        << text;
    EXPECT_NE(text.find("(parameter hashcode: 0xfacaa9caca2dbaaf)"), std::string::npos) << text;
    EXPECT_EQ(gpNoise, &noise);

    Bitmap* volume = noise.GetVolume().GetBitmap();
    EXPECT_EQ(volume->depth, 32);
    EXPECT_EQ(volume->format, 40u);
    EXPECT_EQ(volume->flags, 0xC00u);

    const GSNoise::Channel& fast = noise.GetChannel(0);
    EXPECT_EQ(fast.composeScene, 2u);
    EXPECT_EQ(fast.assembleScene, 3u);
    EXPECT_FLOAT_EQ(fast.speed, 1.0f);
    EXPECT_EQ(noise.GetChannel(1).composeScene, 0u);
    EXPECT_FLOAT_EQ(noise.GetChannel(1).speed, 0.3f);

    MaterialLayer* compose = fast.compose.material->GetLayer(0);
    EXPECT_EQ(compose->parameterHashcode, GSNoise::kComposeHashcode);
    EXPECT_EQ(compose->Entries()[0].id, 62u);
    // 32 bytes are the eight floats of ComputeComposeParameters.
    EXPECT_EQ(compose->Entries()[0].dataSize, 32u);
    const TextureSlot& volumeSlot = compose->GetTextureSlot(0)->slots[0];
    EXPECT_EQ(volumeSlot.hashcode, GSNoise::kVolumeSlotHashcode);
    EXPECT_EQ(volumeSlot.bitmap, noise.GetVolume().GetBitmapSection());
    EXPECT_EQ(volumeSlot.settings[2], 1);
    EXPECT_EQ(volumeSlot.settings[5], 2);
    EXPECT_EQ(fast.compose.material->blendOp, 6);
    EXPECT_EQ(fast.compose.material->alphaTestMode, 1);

    MaterialLayer* assemble = fast.assemble.material->GetLayer(0);
    EXPECT_EQ(assemble->parameterHashcode, GSNoise::kAssembleHashcode);
    EXPECT_EQ(assemble->Entries()[0].dataSize, 16u);
    const TextureSlot& compositeSlot = assemble->GetTextureSlot(0)->slots[0];
    EXPECT_EQ(compositeSlot.hashcode, GSNoise::kCompositeSlotHashcode);
    // Rows 0 and 2 draw into effect target 8, so the assembly samples what a compose scene has
    // just written. Both channels share that one target, which makes the row order matter.
    EXPECT_EQ(compositeSlot.bitmap, render.service->GetEffectTarget(8)->GetRender2DB()->GetBitmapSection());
    EXPECT_EQ(compositeSlot.settings[2], 2);

    EXPECT_EQ(fast.composeList.GetName(), "NoiseCompose");
    EXPECT_EQ(fast.assembleList.GetName(), "NoiseAssembly");
    EXPECT_EQ(fast.composeList.GetNumPrimitives(), 1u);
    EXPECT_EQ(fast.composeList.GetVertexTotal(), 4u);
    EXPECT_EQ(fast.composeList.GetFormat().normals, 1); // the default format but its colour
    EXPECT_EQ(fast.composeList.GetFormat().colours, 0);
    EXPECT_EQ(fast.composeList.GetFormat().texCoords, 1);
    EXPECT_EQ(fast.composeList.GetPrimitiveMaterial(0), fast.compose.material);

    // Half a second: the fast channel moves half a slice, the slow one 0.15.
    noise.Update(100.0f, 0.5f);
    // Only the second argument moves the phase: 0.5 * 1.0 for channel 0 and 0.5 * 0.3 for channel
    // 1. The 100 has no effect on it.
    EXPECT_FLOAT_EQ(noise.GetChannel(0).phase, 0.5f);
    EXPECT_FLOAT_EQ(noise.GetChannel(1).phase, 0.15f);
    float expected[8];
    GSNoise::ComputeComposeParameters(0.5f, expected);
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(fast.compose.parameters[i], expected[i]) << i;
    noise.Update(100.0f, 0.0f);
    EXPECT_FLOAT_EQ(noise.GetChannel(0).phase, 0.5f);

    noise.Draw(0.0f);
    // Two channels with a compose and an assembly list each give one list to each of rows 0 to 3.
    for (uint32_t row : {0u, 1u, 2u, 3u})
        EXPECT_EQ(render.service->GetScene(row)->GetContent()->drawLists.size(), 1u) << row;
    EXPECT_EQ(render.service->GetScene(2)->GetContent()->drawLists[0], &fast.composeList);
    EXPECT_EQ(render.service->GetScene(3)->GetContent()->drawLists[0], &fast.assembleList);

    // Released by hand, before the destructor, so that the cleared state can be looked at: the
    // parameter pointer must be null, not left dangling.
    noise.Release();
    EXPECT_FALSE(noise.IsReady());
    EXPECT_EQ(noise.GetChannel(0).compose.parameters, nullptr);
}
