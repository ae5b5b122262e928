// The post-effect service on the recording fakes: the target pool, the steps' wiring into the
// frame order, reconfiguration, the colour effects per mode and the HDR capture.

#include "render/postfx/gs_postfx.h"

#include "render/frame_graph.h"
#include "render/postfx/effects/postfx_hdri.h"
#include "render/postfx/postfx_fake_rig.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_steps.h"
#include "render/render_settings.h"
#include "core/name_hash.h"
#include "render/vulkan/bitmap.h"
#include "support/log_capture.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace {

using postfxtest::PostFXFakeRig;

// A stand-in for a render scene of the frame order.
class PostFXTestScene : public RenderObjectBase {
public:
    // The order tests compare scenes by this name, so it must match the expected strings to the
    // letter; "COCKPIT COMPO " keeps its trailing space.
    explicit PostFXTestScene(const char* sceneName) : RenderObjectBase(kKindScene) { name = sceneName; }
};

// Each test gets a new rig of fakes and a service on top of it, plus three scenes in the global
// frame graph as fixed points between which the steps are inserted. The rig is declared before the
// service, so it is built first and destroyed last.
struct GSPostFXTest : ::testing::Test {
    PostFXFakeRig rig;
    std::unique_ptr<GSPostFX> service = std::make_unique<GSPostFX>();
    PostFXTestScene sun{"SUN"};
    PostFXTestScene cockpit{"COCKPIT COMPO "};
    PostFXTestScene halo{"SUN_HALO"};

    void SetUp() override
    {
        // The steps read and write these scenes' targets. They start at the size the hooks report,
        // so a test that changes the size or a target must call the service again before the steps
        // follow.
        for (uint32_t scene : {kPostFXSceneNear, kPostFXSceneFakeDOF, kPostFXSceneCockpitCompo, kPostFXSceneSunHalo})
            rig.hooks.sceneTargets[scene] = rig.MakeTarget(rig.hooks.width, rig.hooks.height);
        rig.hooks.sceneObjects[kPostFXSceneSun] = &sun;
        rig.hooks.sceneObjects[kPostFXSceneCockpitCompo] = &cockpit;
        // The order of these calls is the order Order() returns when no step exists: SUN, COCKPIT
        // COMPO, SUN_HALO.
        gFrameGraph.AddScene(&sun, true);
        gFrameGraph.AddScene(&cockpit, true);
        gFrameGraph.AddScene(&halo, true);
    }
    void TearDown() override
    {
        // The service goes first, while the scenes are still registered and the rig still stands,
        // because its steps sit in the same frame graph and hold pooled targets. The graph
        // outlives the test, so the scenes must be taken out before they are destroyed, and the
        // clear count goes back to zero for the tests that check exact numbers.
        service.reset();
        gFrameGraph.RemoveScene(&sun);
        gFrameGraph.RemoveScene(&cockpit);
        gFrameGraph.RemoveScene(&halo);
        gFrameGraph.ResetClearCount();
    }
    std::vector<std::string> Order() const
    {
        std::vector<std::string> names;
        for (const RenderObjectBase* object : gFrameGraph.GetOrder())
            names.push_back(object->name);
        return names;
    }
};

// "FX/radialblur.bnk" served from memory as the boot data would.
class PostFXTestBankSource : public BankFileSource, public BankBootSource {
public:
    // The three loading calls refuse, so the bank can only come through Find below.
    bool LoadInto(const char*, void**, uint32_t*, uint32_t) override { return false; }
    bool LoadBankAsync(const char*, void**, uint32_t*, Bank*, BankLoadCallback, uint32_t) override { return false; }
    bool LoadFile(const char*, void**, uint32_t*) override { return false; }
    bool Find(const char* path, uint8_t** data, uint32_t* size) override
    {
        // An empty image counts as a missing file. On a hit the caller gets a pointer into the
        // vector, so the image must stay unchanged and the source must outlive whoever reads it.
        if (std::string(path) != "EURO/BNK/FX/radialblur.bnk" || image.empty())
            return false;
        *data = image.data();
        *size = uint32_t(image.size());
        return true;
    }
    std::vector<uint8_t> image;
};

} // namespace

TEST_F(GSPostFXTest, TheRadialBlurBankMustHoldExactlyTwoMasks)
{
    // Two masks is the accepted case; three and one load a bank with the wrong count. With zero
    // the image stays empty, so the bank is not found at all.
    for (uint32_t masks : {2u, 3u, 1u, 0u}) {
        SCOPED_TRACE(masks);
        PostFXTestBankSource source;
        if (masks > 0)
            source.image = testsupport::WriteRadialBlurBank(masks);
        GSPostFX candidate;
        const bool accepted = candidate.LoadRadialBlurBank(&source, &source);
        EXPECT_EQ(accepted, masks == 2);
        // The count is what was found in the bank, even when it was refused: a bank of three is
        // rejected and still reports 3.
        EXPECT_EQ(candidate.GetMaskCount(), masks);
        if (accepted) {
            // Only the bank has been loaded here, not the whole service, so the ready flag is set
            // by hand before the masks are looked up.
            candidate.flags |= GSPostFX::kFlagReady;
            ASSERT_NE(candidate.FindRadialBlurMask(0), nullptr);
            EXPECT_EQ(candidate.FindRadialBlurMask(0)->hashcode, ComputeNameKey("rblurmask"));
            EXPECT_EQ(candidate.FindRadialBlurMask(1)->hashcode, ComputeNameKey("rblurmaskmap"));
            EXPECT_NE(candidate.FindRadialBlurMask(0)->GetTexture(), nullptr) << "uploaded";
        }
        // Release runs after a refused bank too, so it has to cope with one or three masks as well
        // as with none.
        candidate.Release();
        // The service under test takes the global pointer back.
        gpPostFX = service.get();
    }
}

TEST_F(GSPostFXTest, SharedRequestsShareOneEntryUntilTheirLastRelease)
{
    // The last two arguments are anyName and shareable. The second request differs only in its
    // name, and anyName lets that pass, so both pointers are the same entry with two references
    // and one of the 32 entries is in use.
    PostFXPoolEntry* a = service->AcquirePooledTarget(32, 16, 2, 0, 0, 0, "FXGlowP", true, true);
    PostFXPoolEntry* b = service->AcquirePooledTarget(32, 16, 2, 0, 0, 0, "Other", true, true);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refCount, 2);
    EXPECT_EQ(service->GetFreeCount(), 31u);
    EXPECT_EQ(gFrameGraph.GetNumClears(), 1u) << "a new target is cleared once";
    EXPECT_EQ(gFrameGraph.GetClear(0).colour, 0x7F7F7FFFu);
    PostFXPoolEntry* named = service->AcquirePooledTarget(32, 16, 2, 0, 0, 0, "Other", false, true);
    EXPECT_NE(named, a) << "without anyName the name key must match";
    PostFXPoolEntry* alone = service->AcquirePooledTarget(8, 8, 20, 0, 0, 0, "FXHDRI_TMap", false, false);
    PostFXPoolEntry* again = service->AcquirePooledTarget(8, 8, 20, 0, 0, 0, "FXHDRI_TMap", false, false);
    EXPECT_NE(alone, again) << "a non-shareable entry is never reused";
    // The count goes from 2 to 1 and the target stays. The second release brings it to 0 and
    // destroys the target, while the entry itself can still be read because the pool owns it.
    service->ReleasePooledTarget(a);
    EXPECT_EQ(a->refCount, 1);
    EXPECT_NE(a->texture.target, nullptr);
    service->ReleasePooledTarget(b);
    EXPECT_EQ(a->texture.target, nullptr);
    // What remains in use is named, alone and again; the shared entry has left the list.
    EXPECT_EQ(service->GetUsedTargets().size(), 3u);
    // A null entry must be ignored, so that callers can release a target they never got.
    service->ReleasePooledTarget(nullptr);
}

TEST_F(GSPostFXTest, TheThirtyThirdRequestFindsThePoolExhausted)
{
    std::vector<PostFXPoolEntry*> entries;
    // The name is the same each time, but the entries are not shareable, so 32 requests take 32
    // entries.
    for (int i = 0; i < 32; ++i)
        entries.push_back(service->AcquirePooledTarget(4, 4, 2, 0, 0, 0, "p", false, false));
    EXPECT_EQ(std::count(entries.begin(), entries.end(), nullptr), 0);
    // The capture starts just before the request that must fail, so the error found in the text
    // can only come from that one.
    testsupport::StderrLog log;
    EXPECT_EQ(service->AcquirePooledTarget(4, 4, 2, 0, 0, 0, "p", false, false), nullptr);
    EXPECT_NE(log.Stop().find("[ERROR]"), std::string::npos);
    EXPECT_EQ(service->GetFreeCount(), 0u);
    for (PostFXPoolEntry* entry : entries)
        service->ReleasePooledTarget(entry);
    // Getting back to 32 shows that the refused request did not use up an entry.
    EXPECT_EQ(service->GetFreeCount(), 32u);
}

TEST_F(GSPostFXTest, PoolExhaustionIsReportedInTheServicesWords)
{
    // The entries are not kept, since only the message matters here; TearDown destroys the service
    // along with them.
    for (int i = 0; i < 32; ++i)
        service->AcquirePooledTarget(4, 4, 2, 0, 0, 0, "p", false, false);
    testsupport::StderrLog log;
    service->AcquirePooledTarget(4, 4, 2, 0, 0, 0, "p", false, false);
    EXPECT_NE(log.Stop().find("Pooled rendertarget pool exhausted!"), std::string::npos);
}

TEST_F(GSPostFXTest, WithoutFilterableFloatTargetsThereIsNoHdriAndDesaturationFollowsTheGlowPause)
{
    ASSERT_TRUE(service->CreateSteps());
    EXPECT_EQ(service->GetStep(GSPostFX::kStepHDRI), nullptr);
    // Two steps follow SUN and three follow COCKPIT COMPO. Order matters here, since each step
    // works on what was drawn before it.
    EXPECT_EQ(Order(), (std::vector<std::string>{"SUN", "PFX_RADIALBLUR", "PFX_FAKEDOF", "COCKPIT COMPO ",
                                                 "PFX_GLOW_PAUSE", "PFX_DESATURE", "PFX_COCKPIT_RADIALBLUR",
                                                 "SUN_HALO"}));
    // Steps join the order disabled. The HDRI kind is not in this list because GetStep returns
    // null for it in this setup.
    for (uint32_t kind : {0u, 1u, 2u, 4u, 5u})
        EXPECT_FALSE(service->GetStep(kind)->GetOutputNode()->IsEnabled()) << kind;
    // Without float scene targets the glow pause modulates straight into scene 43's target.
    auto* glow = static_cast<PostFXStepGlowPause*>(service->GetStep(GSPostFX::kStepGlowPause));
    EXPECT_EQ(glow->pooled[0], nullptr);
    EXPECT_EQ(glow->GetOutputNode()->GetOutputTarget(0), rig.hooks.sceneTargets[kPostFXSceneNear]);
    // The glow pause takes four pooled targets when the scene is not float; a float scene adds a
    // fifth, which the failure tests below depend on.
    EXPECT_EQ(service->GetUsedTargets().size(), 4u);
    service->ApplyColourEffectsForMode();
    EXPECT_TRUE(service->GetStep(GSPostFX::kStepDesaturate)->GetOutputNode()->IsEnabled());
    service->DestroySteps();
    EXPECT_EQ(Order(), (std::vector<std::string>{"SUN", "COCKPIT COMPO ", "SUN_HALO"}));
    EXPECT_TRUE(service->GetUsedTargets().empty()) << "the steps gave their pooled targets back";
}

TEST_F(GSPostFXTest, WithFloatTargetsTheHdriStepSitsBetweenGlowPauseAndDesaturation)
{
    rig.postfx.floatTargets = true;
    rig.postfx.filterable[19] = true;
    rig.hooks.floatScene = true;
    rig.hooks.sceneDown4 = rig.MakeTarget(16, 8, 19);
    // These values are out of range or at their edge on purpose, and must be set before
    // CreateSteps, which hands them to the nodes.
    gHdriParams.glowBlurPassCount = -5;
    gHdriParams.glowBlurKernelSize = 0.0f;
    gHdriParams.saturation = 1.5f;
    gHdriParams.adaptation = false;
    ASSERT_TRUE(service->CreateSteps());
    // The params are global, so they are put back at once. The checks below therefore see what the
    // nodes took over while they were built.
    gHdriParams = HdriParams();
    auto* hdri = static_cast<PostFXStepHDRI*>(service->GetStep(GSPostFX::kStepHDRI));
    ASSERT_NE(hdri, nullptr);
    EXPECT_EQ(Order(), (std::vector<std::string>{"SUN", "PFX_RADIALBLUR", "PFX_FAKEDOF", "COCKPIT COMPO ",
                                                 "PFX_GLOW_PAUSE", "PFX_HDRI", "PFX_DESATURE",
                                                 "PFX_COCKPIT_RADIALBLUR", "SUN_HALO"}));
    EXPECT_EQ(hdri->glow->passCount, 1u) << "a negative pass count is one pass";
    EXPECT_EQ(hdri->glow->sigma, 1.0f) << "a kernel size of 0 keeps the node's sigma";
    EXPECT_EQ(hdri->compose->saturation, 1.0f) << "clamped";
    EXPECT_EQ(hdri->tonemap->adapt, 0);
    EXPECT_EQ(hdri->glowBright->threshold, 0.6f);
    EXPECT_EQ(hdri->starBright->threshold, 1.5f);
    // The streak has no separate target for its fifth work slot: it shares the one of glowStar[4],
    // so both must be repointed together.
    EXPECT_EQ(hdri->streak->workTargets[4], hdri->glowStar[4].target);
    // One clear per new pooled target (5 of the glow pause, 6 of the HDRI step), then the
    // HDRI step's own of its luminance and bright targets.
    EXPECT_EQ(gFrameGraph.GetNumClears(), 5u + 6u + 8u);
    EXPECT_EQ(hdri->sceneDown4.target->GetWidth(), 16);
    EXPECT_EQ(hdri->compose->GetOutputTarget(0), rig.hooks.sceneTargets[kPostFXSceneSunHalo]);

    // Mode 5 is switched on for HDRI, which then takes the place of desaturation: one is enabled
    // and the other disabled. Mode 1 has no switch, so HDRI goes off again.
    gHdriModeSwitches.enabled[5] = true;
    service->ApplyColourEffectsForMode(5);
    EXPECT_FALSE(service->GetStep(GSPostFX::kStepDesaturate)->GetOutputNode()->IsEnabled());
    EXPECT_TRUE(hdri->GetOutputNode()->IsEnabled());
    service->ApplyColourEffectsForMode(1);
    EXPECT_FALSE(hdri->GetOutputNode()->IsEnabled()) << "mode 1 is not listed";
    // HDRI is on again before the switch is cleared and the hold is set. Without the hold, mode 1
    // would turn it off, as it did above.
    service->ApplyColourEffectsForMode(5);
    gHdriModeSwitches.enabled[5] = false;
    service->flags |= GSPostFX::kFlagColourEffectsHold;
    service->ApplyColourEffectsForMode(1);
    EXPECT_TRUE(hdri->GetOutputNode()->IsEnabled()) << "the hold leaves both as they are";
}

TEST_F(GSPostFXTest, AResizeRebuildsTheDepthOfFieldTargetsAndAFailedOneLeavesNoTargetBehind)
{
    ASSERT_TRUE(service->CreateSteps());
    auto* dof = static_cast<PostFXStepFakeDOF*>(service->GetStep(GSPostFX::kStepFakeDOF));
    EXPECT_EQ(dof->targets[2]->GetWidth(), 32);
    rig.hooks.width = 800;
    rig.hooks.height = 600;
    ASSERT_TRUE(service->OnRenderConfigurationChange(0));
    // The targets are half the screen in each direction: 800 x 600 gives 400 x 300.
    for (RenderTarget* target : dof->targets) {
        EXPECT_EQ(target->GetWidth(), 400);
        EXPECT_EQ(target->GetHeight(), 300);
    }
    EXPECT_EQ(dof->down->GetOutputTarget(0), dof->targets[2]);

    // The step is called directly while the fake core refuses target images. The failure is lifted
    // right after, so what follows is due to the missing targets and not to further refusals.
    rig.core.failTargetImages = 100;
    EXPECT_FALSE(dof->OnRenderConfigurationChanged());
    rig.core.failTargetImages = 0;
    EXPECT_EQ(dof->targets[0], nullptr);
    EXPECT_EQ(dof->down->GetOutputTarget(0), nullptr) << "no pointer to a destroyed target is kept";
    EXPECT_EQ(dof->blur->GetOutputTarget(0), nullptr);
    // The reset still succeeds without targets; the missing output only shows when the node is
    // evaluated.
    ASSERT_TRUE(dof->up->ResetEvaluation());
    EXPECT_FALSE(dof->up->Evaluate()) << "the chain fails at evaluation";
}

TEST_F(GSPostFXTest, TheCockpitRadialBlurRepointsAndReleasesItsEffects)
{
    ASSERT_TRUE(service->CreateSteps());
    auto* cockpit = static_cast<PostFXStepRadialBlur*>(service->GetStep(GSPostFX::kStepRadialBlurCockpit));
    EXPECT_EQ(cockpit->blur->GetOutputTarget(0), rig.hooks.sceneTargets[kPostFXSceneSunHalo]);
    RenderTarget* moved = rig.MakeTarget(16, 16);
    rig.hooks.sceneTargets[kPostFXSceneSunHalo] = moved;
    cockpit->blur->SetEnabled(true);
    // The blur needs a mask to evaluate. The radial blur bank was not loaded, so any bitmap will
    // do.
    cockpit->blur->mask = rig.MakeTarget(4, 4)->GetRender2DB()->GetBitmap();
    ASSERT_TRUE(cockpit->blur->ResetEvaluation());
    ASSERT_TRUE(cockpit->blur->Evaluate());
    EXPECT_TRUE(cockpit->blur->GetEffect()->IsCreated());
    // Update compares nothing visible to the caller, but afterwards the node points at the moved
    // target and its effect is released. An effect kept from the first evaluation would still be
    // bound to the old target.
    service->Update(0, 0);
    EXPECT_EQ(cockpit->blur->GetOutputTarget(0), moved);
    EXPECT_FALSE(cockpit->blur->GetEffect()->IsCreated()) << "the effect reads its new target at the next evaluation";
    ASSERT_TRUE(cockpit->blur->ResetEvaluation());
    ASSERT_TRUE(cockpit->blur->Evaluate());
    EXPECT_EQ(cockpit->blur->GetEffect()->GetOutput(0), moved);
}

TEST_F(GSPostFXTest, ACaptureWritesTheParamsFileAndLogsTheCapture)
{
    testsupport::TempDir dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    // The capture writes its files relative to the current folder, so the test moves into a
    // temporary one. The params file must be read before the old folder is restored.
    std::filesystem::current_path(dir.Path());
    PostFXNodeTexSample samples[4];
    PostFXNodeHDR compose;
    for (uint32_t i = 0; i < 4; ++i) {
        samples[i].SetTexture(rig.MakeTarget(8, 8));
        PostFXNode::Link(&compose, &samples[i], 0, i);
    }
    compose.SetOutputTarget(rig.MakeTarget(8, 8), 0);
    compose.SetContrast(0.5f);
    // Each channel's scale is 1 minus the size of its balance, and its bias is the positive part.
    // So -0.5 gives 0.5 and 0, 0.25 gives 0.75 and 0.25, and 0 gives 1 and 0.
    compose.SetBalance(-0.5f, 0.25f, 0);
    compose.SetGlowMod(2);
    // Dots and slashes are dropped from the name, which leaves "hdr_capture" and keeps the files
    // in the current folder.
    rig.hooks.captureName = "hdr_../cap/ture";
    rig.hooks.referencePatches = true;
    testsupport::StderrLog log;
    ASSERT_TRUE(compose.ResetEvaluation());
    ASSERT_TRUE(compose.Evaluate());
    const std::string text = log.Stop();
    EXPECT_NE(text.find("HDR composition captured to 'hdr_capture_*'"), std::string::npos) << text;
    // The request is used up by the capture, so the next frame does not capture again.
    EXPECT_TRUE(rig.hooks.captureName.empty());
    std::ifstream params("hdr_capture_params.txt");
    const std::string content((std::istreambuf_iterator<char>(params)), std::istreambuf_iterator<char>());
    std::filesystem::current_path(previous);
    EXPECT_EQ(content, "middle_gray 0.32\nsaturation 1\nbrightness 0.25\ncontrast 0.5\nglow_mod 2\nstar_mod 0\n"
                       "balance_scale 0.5 0.75 1\nbalance_bias 0 0.25 0\n");
    const std::vector<std::string> patches = rig.core.CallsOf("FillRegion");
    // Patches are 48 pixels wide at steps of 56. Eight columns and two rows make 16, and the last
    // lies at 32 + 7 * 56 = 424 and 32 + 56 = 88.
    ASSERT_EQ(patches.size(), 16u);
    EXPECT_EQ(patches[0], "FillRegion 32 32 48 48 : 0.05 0.05 0.05 1");
    EXPECT_EQ(patches[15], "FillRegion 424 88 48 48 : 4 2 1 1");
    for (const char* part : {"scene", "lum", "bloom", "streak", "compose"})
        EXPECT_EQ(rig.core.CountOf(std::string("SnapshotTexture hdr_capture_") + part), 1u) << part;
}

TEST_F(GSPostFXTest, AGlowPauseThatCannotGetItsTargetsBackDrawsNothingAndKeepsNoneOfThem)
{
    ASSERT_TRUE(service->CreateSteps());
    auto* glow = static_cast<PostFXStepGlowPause*>(service->GetStep(GSPostFX::kStepGlowPause));
    ASSERT_NE(glow->lumFilter->GetOutputTarget(0), nullptr);
    // Everything else of the pool taken, and float scene targets now needing a fifth target:
    // the re-acquisition fails part-way.
    std::vector<PostFXPoolEntry*> taken;
    testsupport::StderrLog log;
    // The loop ends when the pool returns null, which also logs an error; hence the capture above.
    // The glow pause holds 4 entries, so 28 are taken. On reconfiguration it can get its 4 back
    // but not the fifth.
    while (PostFXPoolEntry* entry = service->AcquirePooledTarget(2, 2, 20, 0, 0, 0, "taken", false, false))
        taken.push_back(entry);
    rig.hooks.floatScene = true;
    EXPECT_FALSE(service->OnRenderConfigurationChange(0));
    log.Stop();
    for (PostFXPoolEntry* entry : glow->pooled)
        EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(glow->lumFilter->GetOutputTarget(0), nullptr);
    EXPECT_EQ(glow->blur->GetOutputTarget(0), nullptr);
    EXPECT_EQ(glow->blurWork[0], nullptr);
    // The node is enabled so that its refusal to evaluate comes from the missing targets and not
    // from being switched off.
    glow->GetOutputNode()->SetEnabled(true);
    ASSERT_TRUE(glow->GetOutputNode()->ResetEvaluation());
    EXPECT_FALSE(glow->GetOutputNode()->Evaluate());
    for (PostFXPoolEntry* entry : taken)
        service->ReleasePooledTarget(entry);
    EXPECT_EQ(service->GetFreeCount(), 32u) << "the failed glow pause holds no pooled target";
}

TEST_F(GSPostFXTest, TheCaptureRequestNamesTheCaptureAfterThePanelsField)
{
    GSPostFX::RequestHdrCapture(nullptr);
    EXPECT_EQ(rig.hooks.captureName, "hdr_capture") << "the field's first text";
    GSPostFX::RequestHdrCapture("night_run");
    EXPECT_EQ(rig.hooks.captureName, "hdr_night_run");
    // Of the 40 characters 31 are kept, and the "hdr_" prefix is added outside that limit.
    GSPostFX::RequestHdrCapture(std::string(40, 'x').c_str());
    EXPECT_EQ(rig.hooks.captureName, "hdr_" + std::string(31, 'x')) << "the field holds 31 characters";
    rig.hooks.captureName.clear();
}

TEST_F(GSPostFXTest, TheGlowPauseFiltersWithTheStencilBitTheServiceTakesAfterBuildingIt)
{
    ASSERT_TRUE(service->CreateSteps());
    auto* glow = static_cast<PostFXStepGlowPause*>(service->GetStep(GSPostFX::kStepGlowPause));
    EXPECT_LT(glow->lumFilter->GetStencilBit(), 0) << "no bit while the steps are built";
    // The bit is taken after the steps exist, so the service has to pass it on to the filter
    // already built. It must lie in 0 to 7, as the stencil has eight bits.
    service->AllocateGlowStencilBit();
    const int32_t bit = service->GetStencilBit(GSPostFX::kStepGlowPause);
    ASSERT_GE(bit, 0);
    ASSERT_LT(bit, 8);
    EXPECT_EQ(glow->lumFilter->GetStencilBit(), bit);
}

TEST_F(GSPostFXTest, AFailedStepLeavesTheLaterStepsReconnectedToTheNewScreenTargets)
{
    // The HDRI step is created although the scene itself is not float yet: filterable float
    // targets are enough.
    rig.postfx.floatTargets = true;
    rig.postfx.filterable[19] = true;
    rig.hooks.sceneDown4 = rig.MakeTarget(16, 8, 19);
    ASSERT_TRUE(service->CreateSteps());
    auto* hdri = static_cast<PostFXStepHDRI*>(service->GetStep(GSPostFX::kStepHDRI));
    ASSERT_NE(hdri, nullptr);
    // The glow pause cannot get its pooled targets back; the HDR chain, built after it, must
    // still leave the screen targets of the old configuration.
    std::vector<PostFXPoolEntry*> taken;
    testsupport::StderrLog log;
    while (PostFXPoolEntry* entry = service->AcquirePooledTarget(2, 2, 20, 0, 0, 0, "taken", false, false))
        taken.push_back(entry);
    rig.hooks.floatScene = true; // the glow pause now needs a fifth pooled target
    RenderTarget* scene = rig.MakeTarget(16, 16, 19);
    RenderTarget* down4 = rig.MakeTarget(4, 4, 19);
    rig.hooks.sceneTargets[kPostFXSceneCockpitCompo] = scene;
    rig.hooks.sceneTargets[kPostFXSceneSunHalo] = scene;
    rig.hooks.sceneDown4 = down4;
    // The call reports failure but must not stop at the failed step. If it did, the HDR chain
    // would go on reading and writing the targets replaced above.
    EXPECT_FALSE(service->OnRenderConfigurationChange(0));
    log.Stop();
    EXPECT_EQ(hdri->compose->GetOutputTarget(0), scene);
    EXPECT_EQ(hdri->sceneSample->texture, scene);
    EXPECT_EQ(hdri->sceneDownSample->texture, down4);
    for (PostFXPoolEntry* entry : taken)
        service->ReleasePooledTarget(entry);
}
