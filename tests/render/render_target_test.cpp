// Render targets over the recording device: creation checks, 2DB targets, aliases and
// re-creation after a resolution change.
#include "render/render_target.h"

#include "render/vulkan/bitmap.h"
#include "support/fake_render_device.h"
#include "support/log_capture.h"
#include "support/render_file_writer.h"
#include "support/render_module_fixture.h"

#include <gtest/gtest.h>

#include <vector>

using testsupport::FakeRenderDevice;
using testsupport::RenderModuleFixture;

namespace {

class RenderTargetTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The index is the format number. With these bits format 3 passes sample kinds 0 and 1 but
        // not 2, which the creation test relies on. Format 23 is the one used for depth images.
        device.formatCaps[3] = 1 | 4;
        device.formatCaps[23] = 1 | 4 | 8;
        device.formatCaps[7] = 2; // not a render target format
        // Later counts are compared with this one, so targets that already existed do not matter.
        baseTargets = RenderTarget::GetNumTargets();
    }

    RenderModuleFixture module;
    FakeRenderDevice device;
    uint32_t baseTargets = 0;
};

} // namespace

TEST_F(RenderTargetTest, CreationChecksSizeFormatAndSamples)
{
    {
        testsupport::StderrLog log;
        // A zero size is refused silently, unlike an unsuitable format or sample kind.
        EXPECT_EQ(RenderTarget::Create(0, 16, 3, 0, 0), nullptr);
        EXPECT_EQ(log.Stop(), "");
    }
    struct {
        uint32_t format;
        int32_t sampleKind;
        const char* message;
    } cases[] = {
        {7, 0, "Could not create render target: view format 7 is not render target capable!"},
        {3, 2, "Could not create render target: view format 3 does not support the requested number of sample 2!"},
    };
    for (const auto& c : cases) {
        testsupport::StderrLog log;
        EXPECT_EQ(RenderTarget::Create(16, 16, c.format, c.sampleKind, 0), nullptr);
        EXPECT_NE(log.Stop().find(c.message), std::string::npos);
    }
    // A failed creation leaves no trace, and releases what it had made.
    device.failTargetImages = 0;
    device.calls.clear();
    device.formatCaps[23] = 0; // the format test is on the colour format only
    RenderTarget* withDepth = RenderTarget::Create(16, 16, 3, 1, 0);
    ASSERT_NE(withDepth, nullptr);
    // Colour comes first, then depth, with the same size and sample kind. The depth image is made
    // although format 23 has just lost its capabilities.
    EXPECT_EQ(device.CallsOf("CreateTargetImage"),
              (std::vector<std::string>{"CreateTargetImage 16x16 3 1 t1", "CreateTargetImage 16x16 23 1 t2"}));
    RenderTarget::Destroy(withDepth);
    EXPECT_EQ(RenderTarget::GetNumTargets(), baseTargets);
    EXPECT_EQ(device.LiveTextures(), 0u);
    // Sizing needs a reference target; without one the result is null.
    EXPECT_EQ(RenderTarget::CreateSized(nullptr, 8, 8, 3, 0, 0), nullptr);
}

TEST_F(RenderTargetTest, AFailedImageUndoesTheWholeTarget)
{
    device.failTargetImageAt = 2; // the colour image is made, the depth image fails
    EXPECT_EQ(RenderTarget::Create(8, 8, 3, 0, 0), nullptr);
    // Only t1 had been made, so only t1 is destroyed.
    EXPECT_EQ(device.CallsOf("DestroyTexture"), (std::vector<std::string>{"DestroyTexture t1"}));
    EXPECT_EQ(RenderTarget::GetNumTargets(), baseTargets);
    EXPECT_EQ(device.LiveTextures(), 0u);
    // The shared depth texture is never provided: such a target has none and owns none.
    RenderTarget* shared = RenderTarget::Create(8, 8, 3, 0, RenderTarget::kSharedDepth);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->GetDepthTexture(), nullptr);
    RenderTarget::Destroy(shared);
    EXPECT_EQ(device.LiveTextures(), 0u);
    // Sizes here are pixels, not factors: a height of 0.5 is refused just like 0. A negative width
    // is refused too, with check flag 0x10 set.
    struct {
        float w, h;
        uint32_t checkFlags;
        bool made;
    } sized[] = {{8, 8, 0, true}, {0, 8, 0, false}, {8, 0.5f, 0, false}, {-4, 8, 0x10, false}};
    RenderTarget* reference = RenderTarget::Create(4, 4, 3, 0, RenderTarget::kNoDepth);
    for (const auto& c : sized) {
        RenderTarget* target = RenderTarget::CreateSized(reference, c.w, c.h, 3, RenderTarget::kNoDepth, c.checkFlags);
        EXPECT_EQ(target != nullptr, c.made) << c.w << " x " << c.h;
        // The refused cases pass null here, which Destroy has to accept.
        RenderTarget::Destroy(target);
    }
    EXPECT_EQ(RenderTarget::CreateSized(nullptr, 8, 8, 3, 0, 0), nullptr);
    RenderTarget::Destroy(reference);
}

TEST_F(RenderTargetTest, TargetsFromA2DBDrawIntoItsBitmap)
{
    // With pixels and a texture of its own; without pixels and without a texture yet.
    for (uint32_t flags : {0u, uint32_t(kBitmapNoPixels)}) {
        testsupport::Bitmap2DBSpec spec;
        spec.width = 8;
        spec.height = 4;
        spec.flags = flags;
        // Only the bitmap with pixels is loaded with flag 1, and it must come out of Load with a
        // texture; the other one has none, as checked below.
        spec.loadFlags = flags ? 0 : 1;
        std::vector<uint8_t> image = testsupport::Write2DB(spec);
        Render2DB file;
        ASSERT_TRUE(file.Load(image.data(), image.size()));
        Bitmap* bitmap = file.GetBitmap();
        // Overrides the state left by Load, to show that a bitmap which is not uploaded cannot
        // become a target.
        bitmap->uploaded = 0;
        EXPECT_EQ(RenderTarget::CreateFromRender2DB(&file, 0), nullptr) << "not uploaded yet";
        bitmap->uploaded = 1;
        RenderTarget* target = RenderTarget::CreateFromRender2DB(&file, RenderTarget::k2DBNoDepth);
        ASSERT_NE(target, nullptr);
        // An existing texture is used directly. Otherwise the target owns an image of the bitmap's
        // size, 8 x 4.
        if (bitmap->GetTexture()) {
            EXPECT_EQ(target->GetTexture(), bitmap->GetTexture());
        } else {
            EXPECT_EQ(device.WidthOf(target->GetTexture()), 8u);
            EXPECT_EQ(device.HeightOf(target->GetTexture()), 4u);
        }
        // Making a target does not hand its image to the bitmap, so the bitmap without pixels
        // still has no texture.
        EXPECT_EQ(bitmap->GetTexture() != nullptr, flags == 0);
        EXPECT_EQ(target->GetWidth(), 8);
        EXPECT_EQ(target->GetDepthTexture(), nullptr);
        // Only a 2DB without pixels of its own is attached.
        EXPECT_EQ(target->GetRender2DB(), flags ? &file : nullptr) << flags;
        // The target goes before the file, because it may refer to the file's bitmap and texture.
        RenderTarget::Destroy(target);
        file.Unload();
    }
    EXPECT_EQ(RenderTarget::GetNumTargets(), baseTargets);
}

TEST_F(RenderTargetTest, ABitmapTextureThatCannotBeDrawnIntoGetsATargetImageOfItsOwn)
{
    // Attached bitmaps that already have a texture: only a single-level one of a render format
    // is drawn into directly; a mip chain or a format that cannot be rendered gets an owned
    // image of the bitmap's size, which the end of each scene copies into the bitmap.
    struct Case {
        uint32_t flags;
        uint8_t mips;
        uint32_t format;
        bool drawsIntoBitmap;
    };
    for (const Case& c : {Case{kBitmapNoPixels, 1, 3, true}, Case{kBitmapNoPixels | kBitmapGpuMips | 0x8000, 4, 3, false},
                          Case{kBitmapNoPixels, 4, 3, false}, Case{kBitmapNoPixels, 1, 7, false}}) {
        testsupport::Bitmap2DBSpec spec;
        spec.width = 8;
        spec.height = 4;
        spec.flags = c.flags;
        spec.mips = c.mips;
        spec.format = c.format;
        std::vector<uint8_t> image = testsupport::Write2DB(spec);
        Render2DB file;
        ASSERT_TRUE(file.Load(image.data(), image.size()));
        Bitmap* bitmap = file.GetBitmap();
        // A bitmap without pixels has no texture after Load, so one is attached by hand before the
        // target is made.
        bitmap->SetTexture(device.CreateTexture(bitmap));
        bitmap->uploaded = 1;
        // With a null texture the comparison further down could not tell a shared image from a
        // missing one.
        ASSERT_NE(bitmap->GetTexture(), nullptr);
        RenderTarget* target = RenderTarget::CreateFromRender2DB(&file, RenderTarget::k2DBNoDepth);
        ASSERT_NE(target, nullptr) << c.flags << " " << c.format;
        EXPECT_EQ(target->GetTexture() == bitmap->GetTexture(), c.drawsIntoBitmap) << c.flags << " " << c.format;
        if (!c.drawsIntoBitmap) {
            EXPECT_EQ(device.WidthOf(target->GetTexture()), 8u);
            EXPECT_EQ(device.HeightOf(target->GetTexture()), 4u);
        }
        EXPECT_EQ(target->GetRender2DB(), &file);
        RenderTarget::Destroy(target);
        file.Unload();
    }
    EXPECT_EQ(RenderTarget::GetNumTargets(), baseTargets);
    // Neither the owned target images nor the textures attached by hand may outlive Destroy and
    // Unload.
    EXPECT_EQ(device.LiveTextures(), 0u);
}

TEST_F(RenderTargetTest, ResolutionChangesResizeRelativeTargetsAndAliasesFollow)
{
    // Needs an empty chain, not merely a known count, so that the back-buffer record becomes its
    // oldest entry.
    EXPECT_EQ(RenderTarget::GetNumTargets(), 0u);
    // The record is made before the device describes a back buffer; its texture and size are
    // filled in by RecreateAll.
    ASSERT_TRUE(RenderTarget::CreateBackBufferRecord());
    RenderTarget* back = RenderTarget::GetBackBuffer();
    device.backbuffer.texture = reinterpret_cast<VulkanTexture*>(&device); // any token
    device.backbuffer.width = 1280;
    device.backbuffer.height = 720;
    device.backbuffer.format = 3;
    ASSERT_TRUE(RenderTarget::RecreateAll());
    EXPECT_EQ(back->GetWidth(), 1280);
    EXPECT_EQ(back->GetTexture(), device.backbuffer.texture);

    // Relative sizes are factors of the back buffer: 0.5 x 1280 = 640 and 0.25 x 720 = 180.
    RenderTarget* half = RenderTarget::Create(0.5f, 0.25f, 3, 0, RenderTarget::kRelativeSize);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->GetWidth(), 640);
    EXPECT_EQ(half->GetHeight(), 180);
    RenderTarget* fixed = RenderTarget::Create(64, 32, 3, 0, 0);
    // An alias owns no image and shows its source's textures, so it has to pick up the new ones
    // whenever the source is made again.
    RenderTarget* alias = RenderTarget::CreateAlias(half, 0);
    EXPECT_EQ(RenderTarget::CreateAlias(nullptr, 0), nullptr);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->GetTexture(), half->GetTexture());

    // Two changes in a row show that the factors are applied to the current back buffer and not to
    // the previous size: 800 x 0.5 = 400 and 600 x 0.25 = 150.
    for (auto size : {std::pair{1024u, 768u}, std::pair{800u, 600u}}) {
        // The old textures are let go before the size changes, and RecreateAll then builds new
        // ones from the new size.
        RenderTarget::ReleaseAllTextures();
        EXPECT_EQ(half->GetTexture(), nullptr);
        device.backbuffer.width = size.first;
        device.backbuffer.height = size.second;
        ASSERT_TRUE(RenderTarget::RecreateAll());
    }
    EXPECT_EQ(half->GetWidth(), 400);
    EXPECT_EQ(half->GetHeight(), 150);
    EXPECT_EQ(device.WidthOf(half->GetTexture()), 400u);
    // A target with a fixed size gets a new image too, but keeps its 64 x 32.
    EXPECT_EQ(fixed->GetWidth(), 64);
    EXPECT_EQ(device.WidthOf(fixed->GetTexture()), 64u);
    // Without this check the next comparison would also hold if both textures were null.
    EXPECT_NE(alias->GetTexture(), nullptr);
    EXPECT_EQ(alias->GetTexture(), half->GetTexture());
    EXPECT_EQ(alias->GetDepthTexture(), half->GetDepthTexture());
    EXPECT_EQ(alias->GetWidth(), 400);

    // Destroy leaves the back-buffer record, the oldest of the chain, alone.
    RenderTarget::Destroy(back);
    EXPECT_EQ(RenderTarget::GetBackBuffer(), back);
    // The alias goes first, while the target whose textures it shows still exists.
    for (RenderTarget* target : {alias, fixed, half})
        RenderTarget::Destroy(target);
    // Destroy left the record in place, so it takes this separate call to remove it.
    RenderTarget::DestroyBackBuffer();
    EXPECT_EQ(RenderTarget::GetBackBuffer(), nullptr);
    EXPECT_EQ(device.LiveTextures(), 0u);
}
