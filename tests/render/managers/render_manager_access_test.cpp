// What the managers reach of the post-effect service: the fake depth of field's enabled bit
// and the radial blur's mask, centre and strength, with and without the service and its
// steps.
#include "render/render_manager_access.h"

#include "core/name_hash.h"
#include "render/postfx/gs_postfx.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_steps.h"
#include "render/vulkan/bitmap.h"
#include "support/fake_render_device.h"
#include "support/render_module_fixture.h"
#include "support/sample_game.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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

TEST_F(ManagerAccessPostFXTest, TheRadialBlurTakesTheMaskOfItsVariantTheCentreAndTheStrength)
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

    // Without the step nothing is written.
    postfx->steps[GSPostFX::kStepRadialBlur] = nullptr;
    SetManagerRadialBlur(false, 0.9f, 0.9f, 9.0f);
    EXPECT_FLOAT_EQ(blur.centreX, 0.1f);
    postfx->steps[GSPostFX::kStepRadialBlur] = radialBlur;
}

} // namespace
