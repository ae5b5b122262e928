// What the managers reach of the render service (its own scene table, installed with its
// scenes, which the stand-in table of the other manager tests copies row by row) and of the
// post-effect service: the fake depth of field's enabled bit and the radial blur's mask,
// centre and strength, with and without the service and its steps.
#include "render/render_manager_access.h"

#include "core/name_hash.h"
#include "render/gs_render.h"
#include "render/postfx/gs_postfx.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_steps.h"
#include "render/vulkan/bitmap.h"
#include "render/render_target.h"
#include "support/fake_render_device.h"
#include "support/fake_scene_table.h"
#include "support/render_module_fixture.h"
#include "support/sample_game.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A render service of the test's own (in place of the program's static one) with its scene
// table installed over the recording device.
class ManagerAccessRenderServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        device.formatCaps[GSRender::kFormatSdr] = 3;
        device.formatCaps[GSRender::kFormatHdr] = 3;
        device.formatCaps[RenderTarget::kDefaultDepthFormat] = 1;
        savedRender = gpRender;
        gpRender = nullptr;
        render = std::make_unique<GSRender>();
        render->width = 320;
        render->height = 256;
        render->BuildSceneTable();
        ASSERT_TRUE(render->InstallScenes());
    }
    void TearDown() override
    {
        render->ReleaseTargets();
        EXPECT_EQ(gpRenderManagerAccess, nullptr) << "the service takes its table back";
        render.reset();
        gpRender = savedRender;
    }

    // The index of a row's viewport record and target set in the service's table.
    uint32_t ServiceViewportOf(uint32_t row)
    {
        return uint32_t(render->GetSceneTable()[row].viewport - render->GetViewport(0));
    }
    int32_t ServiceTargetSetOf(uint32_t row)
    {
        for (uint32_t set = 0; set < GSRender::kNumTargetSets; ++set)
            if (render->GetSceneTable()[row].targets == render->GetTargetSet(set))
                return int32_t(set);
        return -1;
    }

    testsupport::RenderModuleFixture module;
    testsupport::FakeRenderDevice device;
    std::unique_ptr<GSRender> render;

private:
    GSRender* savedRender = nullptr;
};

TEST_F(ManagerAccessRenderServiceTest, TheServiceInstallsItsRowsItsSunAndItsFogFade)
{
    ASSERT_NE(gpRenderManagerAccess, nullptr);
    const std::vector<SceneTableRow>& table = render->GetSceneTable();
    for (uint32_t row = 0; row < kRenderSceneCount; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(GetManagerScene(row), render->GetScene(row));
        EXPECT_EQ(GetManagerSceneCamera(row), table[row].camera);
        EXPECT_EQ(GetManagerSceneViewport(row), table[row].viewport);
        EXPECT_EQ(GetManagerSceneTargets(row), table[row].targets);
    }
    EXPECT_EQ(GetManagerScene(kRenderSceneCount), nullptr);
    EXPECT_EQ(GetManagerMainView(), render->GetMainView());
    EXPECT_EQ(GetManagerSunLight(), &render->sunLight);
    SetManagerMapFade(0.25f);
    EXPECT_FLOAT_EQ(render->constants[5].x, 0.25f);
    EXPECT_EQ(GetManagerRenderWidth(), 320u);
    EXPECT_EQ(GetManagerRenderHeight(), 256u);
    // The rows the managers name.
    EXPECT_STREQ(table[kSceneShadowClear].name, "RT SHADOW CLR");
    EXPECT_STREQ(table[kSceneCockpitShadow].name, "RT SHADOW COCKPIT");
    EXPECT_STREQ(table[kSceneEnvMapMini].name, "ENVMAP MINI");
    EXPECT_STREQ(table[kSceneOcclusion].name, "OCCLUSION");
    EXPECT_STREQ(table[kSceneReflect].name, "REFLECT");
    EXPECT_STREQ(table[kSceneNear].name, "NEAR");
    EXPECT_STREQ(table[kSceneFakeDof].name, "FAKEDOF");
    EXPECT_STREQ(table[kSceneCockpit].name, "COCKPIT");
    EXPECT_STREQ(table[kScene2D].name, "2D");
}

TEST_F(ManagerAccessRenderServiceTest, TheStandInTableHasTheServicesRows)
{
    testsupport::FakeSceneTable fake;
    const std::vector<SceneTableRow>& table = render->GetSceneTable();
    for (uint32_t record = 0; record < GSRender::kNumViewports; ++record) {
        SCOPED_TRACE(record);
        EXPECT_EQ(fake.Viewport(record).clearColour, render->GetViewport(record)->clearColour);
        EXPECT_EQ(fake.Viewport(record).clearFlags, render->GetViewport(record)->clearFlags);
    }
    for (uint32_t row = 0; row < kRenderSceneCount; ++row) {
        SCOPED_TRACE(row);
        const RenderSceneRow& stand = fake.Access().rows[row];
        EXPECT_EQ(uint32_t(stand.viewport - &fake.Viewport(0)), ServiceViewportOf(row));
        ASSERT_GE(ServiceTargetSetOf(row), 0);
        EXPECT_EQ(stand.targets, fake.TargetSet(uint32_t(ServiceTargetSetOf(row))));
        // Rows share cameras and contents as the service's do.
        for (uint32_t other = 0; other < row; ++other) {
            EXPECT_EQ(stand.camera == fake.Access().rows[other].camera, table[row].camera == table[other].camera)
                << "with row " << other;
            EXPECT_EQ(fake.Scene(row).GetContent() == fake.Scene(other).GetContent(),
                      render->GetScene(row)->GetContent() == render->GetScene(other)->GetContent())
                << "with row " << other;
        }
    }
}

// "FX/radialblur.bnk" served from memory as the boot data would.
class ManagerAccessBankSource : public BankFileSource, public BankBootSource {
public:
    bool LoadInto(const char*, void**, uint32_t*, uint32_t) override { return false; }
    bool LoadBankAsync(const char*, void**, uint32_t*, Bank*, BankLoadCallback, uint32_t) override { return false; }
    bool LoadFile(const char*, void**, uint32_t*) override { return false; }
    bool Find(const char* path, uint8_t** data, uint32_t* size) override
    {
        if (std::string(path).find("FX/radialblur.bnk") == std::string::npos)
            return false;
        *data = image.data();
        *size = uint32_t(image.size());
        return true;
    }
    std::vector<uint8_t> image = testsupport::WriteRadialBlurBank(2);
};

// A post-effect service holding only the two steps the managers look at, their output nodes
// made by hand (no targets, nothing in the frame order).
class ManagerAccessPostFXTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(gpPostFX, nullptr);
        postfx = std::make_unique<GSPostFX>();
        ASSERT_TRUE(postfx->LoadRadialBlurBank(&source, &source));
        postfx->flags |= GSPostFX::kFlagReady;
        radialBlur = new PostFXStepRadialBlur();
        radialBlur->blur = new PostFXNodeRadialBlur();
        postfx->steps[GSPostFX::kStepRadialBlur] = radialBlur;
        fakeDof = new PostFXStepFakeDOF();
        fakeDof->up = new PostFXNodeUpscale();
        postfx->steps[GSPostFX::kStepFakeDOF] = fakeDof;
    }
    void TearDown() override
    {
        if (postfx)
            postfx->Release();
        postfx.reset();
    }

    testsupport::RenderModuleFixture module;
    testsupport::FakeRenderDevice device;
    ManagerAccessBankSource source;
    std::unique_ptr<GSPostFX> postfx;
    PostFXStepRadialBlur* radialBlur = nullptr;
    PostFXStepFakeDOF* fakeDof = nullptr;
};

TEST(ManagerAccessWithoutPostFX, TheFakeDepthOfFieldCountsAsOffAndTheRadialBlurReachesNothing)
{
    ASSERT_EQ(gpPostFX, nullptr);
    EXPECT_FALSE(ManagerPostFXExists());
    EXPECT_FALSE(IsManagerFakeDofEnabled());
    SetManagerRadialBlur(true, 0.25f, 0.75f, 3.0f);
}

TEST_F(ManagerAccessPostFXTest, TheFakeDepthOfFieldFollowsItsOutputNode)
{
    EXPECT_TRUE(ManagerPostFXExists());
    fakeDof->up->SetEnabled(false);
    EXPECT_FALSE(IsManagerFakeDofEnabled());
    fakeDof->up->SetEnabled(true);
    EXPECT_TRUE(IsManagerFakeDofEnabled());
    // A step without its output node, and no step at all.
    PostFXNodeUpscale* up = fakeDof->up;
    fakeDof->up = nullptr;
    EXPECT_FALSE(IsManagerFakeDofEnabled());
    fakeDof->up = up;
    postfx->steps[GSPostFX::kStepFakeDOF] = nullptr;
    EXPECT_FALSE(IsManagerFakeDofEnabled());
    postfx->steps[GSPostFX::kStepFakeDOF] = fakeDof;
}

TEST_F(ManagerAccessPostFXTest, TheRadialBlurTakesTheMaskOfItsVariantTheCentreAndTheStrengthUnlessHeld)
{
    PostFXNodeRadialBlur& blur = *radialBlur->blur;
    SetManagerRadialBlur(true, 0.25f, 0.75f, 3.0f);
    ASSERT_NE(blur.mask, nullptr);
    EXPECT_EQ(blur.mask->hashcode, ComputeNameKey("rblurmaskmap"));
    EXPECT_FLOAT_EQ(blur.centreX, 0.25f);
    EXPECT_FLOAT_EQ(blur.centreY, 0.75f);
    EXPECT_FLOAT_EQ(blur.strength, 3.0f);

    SetManagerRadialBlur(false, 0.5f, 0.5f, 0.0f);
    ASSERT_NE(blur.mask, nullptr);
    EXPECT_EQ(blur.mask->hashcode, ComputeNameKey("rblurmask"));
    EXPECT_FLOAT_EQ(blur.centreX, 0.5f);
    EXPECT_FLOAT_EQ(blur.strength, 0.0f);

    // A service that is not ready hands out no mask; the centre and strength still arrive.
    postfx->flags &= uint8_t(~GSPostFX::kFlagReady);
    SetManagerRadialBlur(true, 0.1f, 0.2f, 1.5f);
    EXPECT_EQ(blur.mask, nullptr);
    EXPECT_FLOAT_EQ(blur.centreX, 0.1f);
    EXPECT_FLOAT_EQ(blur.centreY, 0.2f);
    EXPECT_FLOAT_EQ(blur.strength, 1.5f);

    // Without the step, or while the service holds the blur, nothing is written.
    postfx->steps[GSPostFX::kStepRadialBlur] = nullptr;
    SetManagerRadialBlur(false, 0.9f, 0.9f, 9.0f);
    EXPECT_FLOAT_EQ(blur.centreX, 0.1f);
    postfx->steps[GSPostFX::kStepRadialBlur] = radialBlur;
    postfx->flags |= GSPostFX::kFlagReady | GSPostFX::kFlagRadialBlurHold;
    SetManagerRadialBlur(false, 0.9f, 0.9f, 9.0f);
    EXPECT_FLOAT_EQ(blur.centreX, 0.1f);
    EXPECT_FLOAT_EQ(blur.strength, 1.5f);
    EXPECT_EQ(blur.mask, nullptr);
}

} // namespace
