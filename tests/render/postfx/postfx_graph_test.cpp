// The post-effect graph on the recording fakes: linking, evaluation once per frame, failing
// leaves, the effect registry, the blur's ping-pong order, the parameters the effects write
// and the stencil-limited pass.

#include "render/postfx/effects/postfx_blur.h"
#include "render/postfx/effects/postfx_desaturate.h"
#include "render/postfx/postfx_node.h"
#include "render/render_2db.h"
#include "render/postfx/postfx_stack.h"
#include "render/postfx/postfx_fake_rig.h"
#include "render/material.h"
#include "render/render_scene.h"
#include "render/shaders/shader_descriptor_table.h"
#include "render/state_cache.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

using postfxtest::PostFXFakeRig;

// Gives each test a rig of its own, so the recorded calls and the quad renderer start fresh. Most
// tests follow one path: link nodes from a texture sample to an effect, give the effect an output
// target, call ResetEvaluation and then Evaluate on the last node, which pulls its inputs first.
// The results are read back from the rig's recorded device calls, bound targets and constant
// writes, not from pixels.
struct PostFXGraphTest : ::testing::Test {
    PostFXFakeRig rig;

    // The count runs from the rig's construction or from the last time the test cleared
    // core.calls, so a test that evaluates twice without clearing sees the sum of both frames.
    size_t Draws() const { return rig.core.CountOf("Draw 4 4 1 0"); }
};

// A blit of a sampled target into an output.
struct PostFXBlitChain {
    // Links hold the addresses of the nodes they join, so a chain has to stay where it was built
    // for as long as it is evaluated.
    PostFXNodeTexSample sample;
    PostFXNodeBlit blit;
    PostFXBlitChain(RenderTarget* input, RenderTarget* output)
    {
        sample.SetTexture(input);
        PostFXNode::Link(&blit, &sample, 0, 0);
        // SetOutputTarget reports an assertion failure for a null target. Skipping the call leaves
        // the output null without that report, which the failing-chain test relies on.
        if (output)
            blit.SetOutputTarget(output, 0);
    }
};

// A texture sample of a cube bitmap projected onto a sphere-map target.
struct PostFXSphereChain {
    // As with the blit chain, the nodes are linked by address and must not move. The projection's
    // output 0 can feed a further node, as the environment map test does.
    PostFXNodeTexSample sample;
    PostFXNodeCubemapToSphere project;
    PostFXSphereChain(Bitmap* cube, RenderTarget* sphere)
    {
        sample.SetTexture(cube);
        PostFXNode::Link(&project, &sample, 0, 0);
        project.SetOutputTarget(sphere, 0);
    }
};

} // namespace

TEST_F(PostFXGraphTest, LinkingRefusesIndicesBeyondTheLinkCountsAndChangesNothing)
{
    PostFXNodeTexSample sample;
    PostFXNodeBlit blit;
    // The third argument is the producer's output index and the fourth the consumer's input index.
    // The texture sample and the blit have one of each, so 0 is the only index either side
    // accepts.
    EXPECT_FALSE(PostFXNode::Link(&blit, &sample, 0, 1)) << "input 1 of a one-input node";
    EXPECT_FALSE(PostFXNode::Link(&blit, &sample, 1, 0)) << "output 1 of a one-output node";
    EXPECT_FALSE(PostFXNode::Link(&blit, nullptr, 0, 0));
    // The three refused calls must leave no half-made link behind. An input index beyond the
    // node's count reads as slot -1.
    EXPECT_EQ(blit.GetInputLink(0).node, nullptr);
    EXPECT_EQ(blit.GetInputSlot(1), -1);
    EXPECT_EQ(blit.GetOutputTarget(0), nullptr) << "outputs start null";
    EXPECT_FALSE(blit.ResetEvaluation()) << "an unlinked input";
    ASSERT_TRUE(PostFXNode::Link(&blit, &sample, 0, 0));
    // One Link call fills in both ends: the blit knows its producer and the sample knows its
    // consumer.
    EXPECT_EQ(sample.GetOutputLink(0).node, &blit);
    EXPECT_EQ(sample.GetOutputLink(0).index, 0);
    EXPECT_TRUE(blit.ResetEvaluation());
}

TEST_F(PostFXGraphTest, ANodeSharedByTwoConsumersDrawsOncePerFrame)
{
    RenderTarget* input = rig.MakeTarget(16, 16);
    RenderTarget* middle = rig.MakeTarget(16, 16);
    RenderTarget* output = rig.MakeTarget(16, 16);
    PostFXBlitChain chain(input, middle);
    PostFXNodeModulate modulate;
    // Output 0 of the blit feeds both inputs of the modulation, so the evaluation reaches the blit
    // twice and has to recognise the second visit.
    ASSERT_TRUE(PostFXNode::Link(&modulate, &chain.blit, 0, 0));
    ASSERT_TRUE(PostFXNode::Link(&modulate, &chain.blit, 0, 1));
    modulate.SetOutputTarget(output, 0);

    ASSERT_TRUE(modulate.ResetEvaluation());
    EXPECT_TRUE(modulate.Evaluate());
    EXPECT_EQ(Draws(), 2u) << "the blit once, the modulation once";
    // State 1 marks a node that has already run with success in this frame. That mark is what
    // keeps the second input from drawing the blit again.
    EXPECT_EQ(chain.blit.GetEvalState(), 1u);
    // The next frame draws both again.
    ASSERT_TRUE(modulate.ResetEvaluation());
    // The reset has to travel from the modulation back to the blit. If the blit kept its state 1,
    // it would not draw again and the total would be 3 instead of 4.
    EXPECT_TRUE(modulate.Evaluate());
    EXPECT_EQ(Draws(), 4u);
}

TEST_F(PostFXGraphTest, ALeafWithoutTextureOrANullOutputFailsTheChainAndNothingDraws)
{
    RenderTarget* output = rig.MakeTarget(16, 16);
    PostFXBlitChain chain(nullptr, output);
    ASSERT_TRUE(chain.blit.ResetEvaluation());
    EXPECT_FALSE(chain.blit.Evaluate());
    // State 2 marks a node that ran and failed, while 0 below marks one not run since the reset.
    // The failure of an input stops its consumer before it binds or draws anything.
    EXPECT_EQ(chain.sample.GetEvalState(), 2u);
    EXPECT_EQ(chain.blit.GetEvalState(), 0u) << "the consumer never runs";

    // A texture picked up at the next evaluation; an output that was refused stays null.
    RenderTarget* input = rig.MakeTarget(16, 16);
    PostFXBlitChain unset(input, nullptr);
    {
        // Both calls are refused with a report, the first for the null target and the second for
        // index 4, which is not below kMaxNumLink. The log is captured so that the reports can be
        // checked.
        testsupport::StderrLog log;
        unset.blit.SetOutputTarget(nullptr, 0);
        unset.blit.SetOutputTarget(output, 4);
        const std::string text = log.Stop();
        EXPECT_NE(text.find("Assertion failure: 'param_2'"), std::string::npos);
        EXPECT_NE(text.find("Assertion failure: 'param_3 < kMaxNumLink'"), std::string::npos);
    }
    ASSERT_TRUE(unset.blit.ResetEvaluation());
    EXPECT_FALSE(unset.blit.Evaluate()) << "no output target: the pass fails";
    EXPECT_EQ(Draws(), 0u);
    // A failed node is not stuck: with a texture set, the next reset clears state 2 and the same
    // chain, links untouched, draws.
    chain.sample.SetTexture(input);
    ASSERT_TRUE(chain.blit.ResetEvaluation());
    EXPECT_TRUE(chain.blit.Evaluate());
    EXPECT_EQ(Draws(), 1u);
}

TEST_F(PostFXGraphTest, TheSixtyFifthEffectIsKeptAfterTheReportAndFreedEntriesAreReused)
{
    const uint32_t before = gPostFXStack.GetNumRegistered();
    std::vector<std::unique_ptr<PostFXNodeBlit>> nodes;
    testsupport::StderrLog log;
    // Constructing a node registers its effect, so the loop stops with 65 entries whatever number
    // was registered before it. The last registration finds 64 entries, reports the full table and
    // still adds its effect.
    while (gPostFXStack.GetNumRegistered() < 65)
        nodes.push_back(std::make_unique<PostFXNodeBlit>());
    const std::string text = log.Stop();
    EXPECT_NE(text.find("Assertion failure: 'effects.size() < kMaxNumPostFX'"), std::string::npos);
    EXPECT_EQ(gPostFXStack.GetNumRegistered(), 65u);
    PostFX* second = nodes[1]->GetEffect();
    const auto& effects = gPostFXStack.GetEffects();
    // The position is kept as an index into the live list, so the checks below see the entry
    // change as the node is destroyed and replaced.
    const size_t slot = size_t(std::find(effects.begin(), effects.end(), second) - effects.begin());
    nodes[1].reset();
    // Destroying a node nulls its entry instead of erasing it, so the entries behind it keep their
    // positions.
    EXPECT_EQ(effects[slot], nullptr);
    nodes[1] = std::make_unique<PostFXNodeBlit>();
    EXPECT_EQ(effects[slot], nodes[1]->GetEffect()) << "a freed entry is reused";
    nodes.clear();
    EXPECT_EQ(gPostFXStack.GetNumRegistered(), before);
}

TEST_F(PostFXGraphTest, BlursPingPongBetweenTheirWorkTargets)
{
    RenderTarget* input = rig.MakeTarget(16, 16);
    RenderTarget* w0 = rig.MakeTarget(16, 16);
    RenderTarget* w1 = rig.MakeTarget(16, 16);
    RenderTarget* output = rig.MakeTarget(16, 16);
    RenderTarget* work[2] = {w0, w1};
    const std::string I = rig.NameOf(input), W0 = rig.NameOf(w0), W1 = rig.NameOf(w1), O = rig.NameOf(output);
    // A plain blur draws twice per pass, once for each direction, and an ocean blur once. The work
    // targets take turns, starting with the first, and the last draw goes to the output. Two plain
    // passes make four draws: W0, W1, W0, O. Three ocean passes make three: W0, W1, O. A single
    // ocean pass needs no work target.
    struct {
        bool ocean;
        uint32_t passes;
        std::vector<std::string> destinations;
    } cases[] = {{false, 1, {W0, O}}, {false, 2, {W0, W1, W0, O}}, {true, 3, {W0, W1, O}}, {true, 1, {O}},
                 {false, 0, {}}}; // no pass draws nothing, and the chain goes on
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ocean ? "ocean " : "blur ") + std::to_string(c.passes));
        PostFXNodeTexSample sample;
        sample.SetTexture(input);
        std::unique_ptr<PostFXNodeBlur> blur(c.ocean ? new PostFXNodeBlurOcean() : new PostFXNodeBlur());
        PostFXNode::Link(blur.get(), &sample, 0, 0);
        blur->SetOutputTarget(output, 0);
        blur->SetWorkTargets(work);
        blur->SetPassCount(c.passes);
        rig.core.calls.clear();
        // Each case starts with nothing bound, so the binds it records are its own. The case
        // before may have left the output bound, and the ocean blur of one pass expects the output
        // as its first bind.
        gKaRender.UnbindAllTargets();
        ASSERT_TRUE(blur->ResetEvaluation());
        ASSERT_TRUE(blur->Evaluate());
        EXPECT_EQ(rig.BoundTargets(), c.destinations);
        EXPECT_EQ(Draws(), c.destinations.size());
    }
}

TEST_F(PostFXGraphTest, BlurWeightsFollowTheGaussianAndASigmaOfZeroIsTheCentreTexel)
{
    float weights[4];
    PostFXBlur::ComputeWeights(0.5f, 3, weights);
    // A weight is proportional to exp(-i * i / (2 * sigma * sigma)). With sigma 0.5 the divisor is
    // 0.5, so texel 1 has exp(-2) and texel 2 exp(-8) relative to the centre.
    EXPECT_NEAR(weights[1] / weights[0], std::exp(-2.0f), 1e-6);
    EXPECT_NEAR(weights[2] / weights[0], std::exp(-8.0f), 1e-7);
    // The centre is sampled once and the other texels on both sides, so the sum that must be 1
    // counts them twice. Entries from the requested count on are 0, here weights[3].
    EXPECT_NEAR(weights[0] + 2 * weights[1] + 2 * weights[2], 1.0f, 1e-6);
    EXPECT_EQ(weights[3], 0.0f);
    PostFXBlur::ComputeWeights(1.0f, 4, weights);
    EXPECT_NEAR(weights[0] + 2 * (weights[1] + weights[2] + weights[3]), 1.0f, 1e-6);
    // Zero would divide by zero in the formula, and -1 would square to the same curve as 1. Both
    // have to give the centre texel alone.
    for (float sigma : {0.0f, -1.0f}) {
        PostFXBlur::ComputeWeights(sigma, 3, weights);
        EXPECT_EQ(weights[0], 1.0f);
        EXPECT_EQ(weights[1], 0.0f);
        EXPECT_EQ(weights[2], 0.0f);
    }

    // The glow writes its four weights into pixel register c3 (572 of the map) and the
    // direction into vertex register c58 (556): 1 / width for the first pass.
    RenderTarget* input = rig.MakeTarget(32, 8);
    RenderTarget* w0 = rig.MakeTarget(32, 8);
    RenderTarget* w1 = rig.MakeTarget(32, 8);
    RenderTarget* output = rig.MakeTarget(32, 8);
    RenderTarget* work[2] = {w0, w1};
    PostFXNodeTexSample sample;
    sample.SetTexture(input);
    PostFXNodeGlow glow;
    PostFXNode::Link(&glow, &sample, 0, 0);
    glow.SetOutputTarget(output, 0);
    glow.SetWorkTargets(work);
    // Sigma 0 makes the weights exactly 1 0 0 0, and a width of 32 makes 1 / width exactly
    // 0.03125, so the writes can be compared as text without rounding trouble.
    glow.SetSigma(0.0f);
    ASSERT_TRUE(glow.ResetEvaluation());
    ASSERT_TRUE(glow.Evaluate());
    const auto& writes = rig.core.constantWrites;
    // A recorded write reads as the stage, the first register, the number of registers and then
    // four values for each register.
    EXPECT_NE(std::find(writes.begin(), writes.end(), "ps 3 1 : 1 0 0 0"), writes.end());
    EXPECT_NE(std::find(writes.begin(), writes.end(), "vs 58 1 : 0.03125 0 0 0"), writes.end());
}

TEST_F(PostFXGraphTest, DesaturationWritesItsGradingAndBalanceThroughTheConstantMap)
{
    RenderTarget* input = rig.MakeTarget(16, 16);
    RenderTarget* output = rig.MakeTarget(16, 16);
    PostFXNodeTexSample sample;
    sample.SetTexture(input);
    PostFXNodeDesaturate desaturate;
    PostFXNode::Link(&desaturate, &sample, 0, 0);
    desaturate.SetOutputTarget(output, 0);
    desaturate.SetBalance(-1, 0, 3);
    EXPECT_EQ(desaturate.balance[2], 1.0f) << "clamped";
    desaturate.SetSaturation(0.25f);
    desaturate.SetContrast(0.0f);
    ASSERT_TRUE(desaturate.ResetEvaluation());
    ASSERT_TRUE(desaturate.Evaluate());
    const auto& writes = rig.core.constantWrites;
    // The saturation of 0.25 comes first. The second value moves with the contrast: 0.5 for
    // contrast 0 and, as checked at the end of the test, 0 for contrast 1.
    EXPECT_NE(std::find(writes.begin(), writes.end(), "ps 14 1 : 0.25 0.5 0 0"), writes.end());
    // The balance takes two consecutive registers, c8 and c9, sent in one write of eight values.
    EXPECT_NE(std::find(writes.begin(), writes.end(), "ps 8 2 : 0 1 0 0 0 0 1 0"), writes.end());
    float grading[4];
    ComputeSaturationContrast(1.0f, 1.0f, grading);
    EXPECT_EQ(grading[1], 0.0f) << "contrast 1: brightness 0";
}

TEST_F(PostFXGraphTest, AStencilLimitedPassClearsToTransparentBlackAndTestsForItsBit)
{
    RenderTarget* input = rig.MakeTarget(16, 16);
    RenderTarget* output = rig.MakeTarget(16, 16);
    PostFXBlitChain chain(input, output);
    chain.blit.SetStencilBit(3);
    ASSERT_TRUE(chain.blit.ResetEvaluation());
    ASSERT_TRUE(chain.blit.Evaluate());
    const auto& calls = rig.core.calls;
    // Returns the position of the first matching call, so two results can be compared to check the
    // order of the calls.
    auto at = [&calls](const std::string& text) { return std::find(calls.begin(), calls.end(), text); };
    EXPECT_NE(at("Clear 00000000 1 0 100"), calls.end());
    EXPECT_NE(at("SetStencilEnable 1"), calls.end());
    EXPECT_NE(at("SetStencilFunc 2"), calls.end());
    // Bit 3 becomes the reference value 1 << 3 = 8. The write mask of 0 lets the pass test the
    // stencil without changing it for later passes.
    EXPECT_NE(at("SetStencilRef 8"), calls.end());
    EXPECT_NE(at("SetStencilWriteMask 0"), calls.end());
    // Pixels that fail the stencil test are not drawn, so the clear has to come first: they then
    // hold transparent black instead of what the target held before.
    EXPECT_LT(at("Clear 00000000 1 0 100"), at("Draw 4 4 1 0"));
}

TEST_F(PostFXGraphTest, ABlitOfATargetWithoutA2DBCopiesOnTheDevice)
{
    // Created directly and not through the rig, this target has no 2DB for a quad to sample, so
    // the blit has to copy from texture to texture. The rig does not own it either, which is why
    // the test destroys it.
    RenderTarget* plain = RenderTarget::Create(16, 16, 2, 0, RenderTarget::kNoDepth);
    RenderTarget* output = rig.MakeTarget(16, 16);
    PostFXBlitChain chain(plain, output);
    ASSERT_TRUE(chain.blit.ResetEvaluation());
    EXPECT_TRUE(chain.blit.Evaluate());
    EXPECT_EQ(rig.core.CountOf("CopyTextureToRenderTarget " + rig.NameOf(plain) + " " + rig.NameOf(output)), 1u);
    EXPECT_EQ(Draws(), 0u);
    RenderTarget::Destroy(plain);
}

TEST_F(PostFXGraphTest, ARadialBlurWithoutAMaskDrawsNothingAndReportsNothing)
{
    RenderTarget* target = rig.MakeTarget(16, 16);
    PostFXNodeTexSample sample;
    sample.SetTexture(target);
    PostFXNodeRadialBlur blur;
    PostFXNode::Link(&blur, &sample, 0, 0);
    blur.SetOutputTarget(target, 0);
    testsupport::StderrLog log;
    ASSERT_TRUE(blur.ResetEvaluation());
    // A missing mask makes the node fail, unlike a blur with no passes, which succeeds without
    // drawing. The failure is silent because an effect without its mask counts as switched off,
    // not as an error.
    EXPECT_FALSE(blur.Evaluate());
    EXPECT_EQ(log.Stop().find("[ERROR]"), std::string::npos);
    EXPECT_EQ(Draws(), 0u);
    blur.mask = rig.MakeTarget(4, 4)->GetRender2DB()->GetBitmap();
    // The strength is divided by the target's width before it is written: 3.2 / 16 = 0.2, the
    // third value of c7.
    blur.strength = 3.2f;
    ASSERT_TRUE(blur.ResetEvaluation());
    EXPECT_TRUE(blur.Evaluate());
    const auto& writes = rig.core.constantWrites;
    EXPECT_NE(std::find(writes.begin(), writes.end(), "ps 7 1 : 0.5 0.5 0.2 0"), writes.end()) << "strength / width";
}

TEST_F(PostFXGraphTest, LightStreaksWalkTheirWorkTargetsByPassCount)
{
    RenderTarget* input = rig.MakeTarget(16, 16);
    RenderTarget* output = rig.MakeTarget(16, 16);
    RenderTarget* t[5];
    std::string T[5];
    for (int i = 0; i < 5; ++i) {
        t[i] = rig.MakeTarget(16, 16);
        T[i] = rig.NameOf(t[i]);
    }
    const std::string O = rig.NameOf(output);
    // Four streaks are drawn and one last draw fills the output, so there are 4 * passes + 1
    // draws: 5, 9 and 13. The last pass of streak i lands in T[i]. Earlier passes go to T[4], or
    // to T[3] and then T[4] when there are three. T[3] can serve as scratch because its own result
    // is the last one written before the output.
    struct {
        uint32_t passes;
        std::vector<std::string> destinations;
    } cases[] = {
        {1, {T[0], T[1], T[2], T[3], O}},
        {2, {T[4], T[0], T[4], T[1], T[4], T[2], T[4], T[3], O}},
        {3, {T[3], T[4], T[0], T[3], T[4], T[1], T[3], T[4], T[2], T[3], T[4], T[3], O}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.passes);
        PostFXNodeTexSample sample;
        sample.SetTexture(input);
        PostFXNodeLightStreak streak;
        PostFXNode::Link(&streak, &sample, 0, 0);
        streak.SetOutputTarget(output, 0);
        // The node is handed the test's own array, so all five entries have to be filled and the
        // array has to outlive the evaluation.
        streak.workTargets = t;
        streak.passCount = c.passes;
        rig.core.calls.clear();
        gKaRender.UnbindAllTargets();
        ASSERT_TRUE(streak.ResetEvaluation());
        ASSERT_TRUE(streak.Evaluate());
        EXPECT_EQ(rig.BoundTargets(), c.destinations);
    }
}

TEST_F(PostFXGraphTest, TheQuadRendererMakesItsDepthTargetOnlyWhenTheConfigurationAsks)
{
    // The rig has already initialised the renderer without the flag, so it is shut down first. The
    // sizes and the flag have to be set before Init, which reads them when it makes the depth
    // target.
    gPostFXRenderer.Shutdown();
    EXPECT_FALSE(gPostFXRenderer.IsInitialised());
    rig.hooks.width = 320;
    rig.hooks.height = 200;
    gKaRender.config.Flags |= 4;
    const size_t images = rig.core.CountOf("CreateTargetImage");
    ASSERT_TRUE(gPostFXRenderer.Init());
    EXPECT_NE(gPostFXRenderer.GetDepthImage(), nullptr);
    EXPECT_EQ(rig.core.WidthOf(gPostFXRenderer.GetDepthImage()), 320u);
    EXPECT_EQ(rig.core.CountOf("CreateTargetImage"), images + 1);
    gPostFXRenderer.ReleaseDeviceResources();
    EXPECT_EQ(gPostFXRenderer.GetDepthImage(), nullptr);
    // The flag is still set and the depth image was just released, so Init has to create one
    // again, and the fake device refuses it.
    rig.core.failTargetImages = 1;
    EXPECT_FALSE(gPostFXRenderer.Init()) << "a depth target that cannot be made fails the renderer";
    gKaRender.config.Flags &= ~4;
    ASSERT_TRUE(gPostFXRenderer.Init());
    EXPECT_EQ(gPostFXRenderer.GetDepthImage(), nullptr);
    // Init has run four times by now, counting the rig's own call and the failed one, and still
    // only one buffer is alive.
    EXPECT_EQ(rig.postfx.LiveBuffers(), 1u) << "the quad's buffer, made once";
}

TEST_F(PostFXGraphTest, CopyingABitmapToATargetDrawsTheQuadAndKeepsTheRenderersState)
{
    RenderTarget* source = rig.MakeTarget(16, 16);
    PostFXRenderStates blend;
    // A blend operation that differs from the default, so that states left behind by the copy
    // would show up in the check below.
    blend.blendOp = 1;
    gPostFXRenderer.SetMaterialStates(&blend);
    gPostFXRenderer.SetTargetSize(7, 9);
    gPostFXRenderer.CopyBitmapToTarget(source->GetRender2DB()->GetBitmap(), 16, 16);
    EXPECT_EQ(Draws(), 1u);
    EXPECT_EQ(rig.core.CountOf("SetAlphaBlendEnable 0"), 1u) << "the copy draws with the default states";
    EXPECT_EQ(gPostFXRenderer.GetStates().blendOp, 1) << "and the renderer's own states come back";
    // Unlike the states, the target size is not put back: the copy replaces 7 by 9 with its own 16
    // by 16, so a later draw has to set its size again.
    EXPECT_EQ(gPostFXRenderer.GetTargetSize()[0], 16.0f);
}

TEST_F(PostFXGraphTest, ATextureSampleOfABitmapFeedsTheCubeToSphereProjection)
{
    RenderTarget* sphere = rig.MakeTarget(16, 16);
    Bitmap* cube = rig.MakeTarget(4, 4)->GetRender2DB()->GetBitmap();
    PostFXSphereChain chain(cube, sphere);
    PostFXNodeCubemapToSphere& project = chain.project;
    project.SetAmount(1.5f);
    project.SetParam1(0.25f);
    project.SetParam2(7.0f);
    ASSERT_TRUE(project.ResetEvaluation());
    ASSERT_TRUE(project.Evaluate());
    EXPECT_EQ(Draws(), 1u);
    const auto& writes = rig.core.constantWrites;
    EXPECT_NE(std::find(writes.begin(), writes.end(), "ps 14 1 : 1 0.25 0 0"), writes.end()) << "amount clamped";
    EXPECT_NE(std::find(writes.begin(), writes.end(), "vs 56 1 : 16 16 0 0"), writes.end()) << "the target size";
    // rfind with position 0 matches only at the start of the text, which makes it a prefix test. A
    // vertex write to any register other than 56 fails the test.
    for (const std::string& write : writes)
        if (write.rfind("vs 56 ", 0) != 0) {
            EXPECT_NE(write.rfind("vs ", 0), 0u) << "the map has no vertex register for 708: it is skipped";
        }
}

TEST_F(PostFXGraphTest, TheEnvironmentMapSceneDrawsTheSphereMapIntoTheSceneTargetNotIntoTheSphereMap)
{
    RenderTarget* scene = rig.MakeTarget(32, 32);
    RenderTarget* sphere = rig.MakeTarget(16, 16);
    Bitmap* cube = rig.MakeTarget(4, 4)->GetRender2DB()->GetBitmap();
    PostFXSphereChain chain(cube, sphere);
    PostFXNodeEnvMapScene envScene;
    PostFXNode::Link(&envScene, &chain.project, 0, 0);
    gKaRender.UnbindAllTargets();
    // The environment map node gets no output target of its own. The scene target has to be bound
    // before BeginNodeEvaluation, because that is the target the node must return to once the
    // projection has bound the sphere map.
    gKaRender.SetRenderTarget(scene, 0, false);
    gPostFXStack.BeginNodeEvaluation();
    // Clearing after the scene target is bound leaves only the binds made by the evaluation, so
    // the second entry below proves that the scene target was bound again.
    rig.core.calls.clear();
    ASSERT_TRUE(envScene.ResetEvaluation());
    ASSERT_TRUE(envScene.Evaluate());
    EXPECT_EQ(Draws(), 2u) << "the projection, then the sphere map";
    // The projection leaves the sphere map bound; drawn there, the second quad would read the
    // target it writes.
    EXPECT_EQ(rig.BoundTargets(), (std::vector<std::string>{rig.NameOf(sphere), rig.NameOf(scene)}));
    // The size sent with the quad has to follow the target as well: 32 from the scene and not 16
    // from the sphere map.
    EXPECT_EQ(gPostFXRenderer.GetTargetSize()[0], 32.0f);
    // The targets belong to the rig while gKaRender is global, so the scene target must not stay
    // bound when the rig destroys it.
    gKaRender.UnbindAllTargets();
}

TEST_F(PostFXGraphTest, TheQuadDrawsWithItsOwnMaterialAndSendsTheTargetSizeThroughTheMap)
{
    Material* quad = gPostFXRenderer.GetQuadMaterial();
    ASSERT_NE(quad, nullptr);
    MaterialLayer* layer = quad->GetLayer(0);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->parameterHashcode, kPostFXQuadMaterialHashcode);
    ASSERT_EQ(layer->parameterCount, 2u);
    const uint32_t ids[2] = {126, 150};
    for (uint32_t i = 0; i < 2; ++i) {
        const MaterialParameterEntry* entry = layer->GetParameterEntry(i);
        EXPECT_EQ(entry->id, ids[i]);
        EXPECT_EQ(entry->value, 2u);
        // Sixteen bytes are one register of four floats.
        EXPECT_EQ(entry->dataSize, 16u);
        EXPECT_EQ(entry->stage, 1u);
    }
    // The target size is not a copy. The pointer leads straight into the material's data for
    // parameter 126, so setting the size is enough for the next draw to send it.
    EXPECT_EQ(gPostFXRenderer.GetTargetSize(), reinterpret_cast<float*>(layer->FindParameterData(126)));
    ASSERT_NE(gPostFXRenderer.GetDefaultVertexShader(), nullptr) << "the selection finds the quad's own pair";
    ASSERT_NE(gPostFXRenderer.GetDefaultPixelShader(), nullptr);
    EXPECT_EQ(gPostFXRenderer.GetDefaultVertexShader()->hashcode, kPostFXQuadVertexShader);
    EXPECT_EQ(gPostFXRenderer.GetDefaultPixelShader()->hashcode, kPostFXQuadPixelShader);

    // The states an effect gives reach the material; the shaders too.
    PostFXRenderStates blend;
    blend.blendSrc = 5;
    blend.blendDst = 6;
    blend.blendOp = 1;
    gPostFXRenderer.SetMaterialStates(&blend);
    EXPECT_EQ(quad->blendOp, 1);
    // Null shaders select the default pair, so an effect without shaders of its own still draws a
    // valid quad.
    gPostFXRenderer.SetShaders(nullptr, nullptr);
    EXPECT_EQ(quad->vertexShaders[0], gPostFXRenderer.GetDefaultVertexShader());

    gPostFXRenderer.SetTargetSize(32, 8);
    rig.core.constantWrites.clear();
    gPostFXRenderer.Draw(false, false, false, -1);
    EXPECT_EQ(Draws(), 1u);
    EXPECT_EQ(rig.core.CountOf("SetAlphaBlendEnable 1"), 1u);
    const auto& writes = rig.core.constantWrites;
    EXPECT_NE(std::find(writes.begin(), writes.end(), "vs 56 1 : 32 8 0 0"), writes.end())
        << "parameter 126 is vertex register 56 of the post effects' map";
    EXPECT_EQ(gpRenderContext->GetCurrentMaterial(), quad);
    // Null states bring back the defaults, whose blend operation is 6, so the blending of one
    // effect does not leak into the next.
    gPostFXRenderer.SetMaterialStates(nullptr);
    EXPECT_EQ(quad->blendOp, 6);
}

TEST_F(PostFXGraphTest, TheEndOfAFrameMakesTheStateCacheSendItsTexturesAgain)
{
    Bitmap* bitmap = rig.MakeTarget(4, 4)->GetRender2DB()->GetBitmap();
    gStateCache.BindTexture(bitmap, 1);
    const size_t sent = rig.core.CountOf("BindTexture ");
    gStateCache.BindTexture(bitmap, 1);
    EXPECT_EQ(rig.core.CountOf("BindTexture "), sent) << "bound already";
    gpRenderContext->InvalidateState();
    // The invalidation has to empty the cache's slots. If the bitmap were still listed in slot 1,
    // the next bind would be skipped as a repeat and the device would draw without the texture.
    EXPECT_EQ(gStateCache.GetTexture(1), nullptr);
    gStateCache.BindTexture(bitmap, 1);
    EXPECT_EQ(rig.core.CountOf("BindTexture "), sent + 1) << "the device forgot it at the frame's start";
    // The cache is global and the bitmap belongs to the rig, so the slot is emptied before the rig
    // goes away.
    gStateCache.BindTexture(nullptr, 1);
}

// The rig puts its shaders on constant map 1 by hand, and this test ties that to the real table.
// The check runs from the rig's lists to the table, so a new shader has to be added to the lists
// to be covered. No rig is needed.
TEST(PostFXShaderRows, TheBuiltInTableHoldsEveryPostEffectShaderOnTheSecondMap)
{
    const std::vector<ShaderDescriptor>& rows = GetBuiltInShaderDescriptorTable().Rows();
    const auto check = [&rows](uint64_t hashcode, uint32_t stage) {
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [hashcode](const ShaderDescriptor& d) { return d.hashcode == hashcode; });
        // The assertion leaves only the lambda, before the missing row is dereferenced, and the
        // loops go on with the next hashcode. Each message carries the hashcode, since the checks
        // share the same lines.
        ASSERT_NE(row, rows.end()) << std::hex << hashcode;
        EXPECT_EQ(row->stage, stage) << std::hex << hashcode;
        EXPECT_STREQ(row->family, "PostFX") << std::hex << hashcode;
        EXPECT_EQ(row->constantMap, 1) << std::hex << hashcode;
    };
    // Stage 1 is the vertex stage and stage 0 the pixel stage.
    for (uint64_t hashcode : postfxtest::kPostFXTestShaders)
        check(hashcode, 1);
    for (uint64_t hashcode : postfxtest::kPostFXTestPixelShaders)
        check(hashcode, 0);
}
