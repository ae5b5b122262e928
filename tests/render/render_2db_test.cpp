// 2DB bitmap files and the texture cache on the recording texture device.
#include "render/render_2db.h"

#include "core/name_hash.h"
#include "render/texture_cache.h"
#include "render/vulkan/bitmap.h"
#include "support/fake_texture_device.h"
#include "support/log_capture.h"
#include "support/render_file_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

using testsupport::Bitmap2DBSpec;
using testsupport::FakeTextureDevice;

namespace {

class Render2DBTest : public testing::Test {
protected:
    void TearDown() override { TextureCache::Clear(); }
    FakeTextureDevice device;
};

} // namespace

TEST_F(Render2DBTest, PixelSizesFollowTheLevelRule)
{
    struct Case {
        uint16_t w, h, depth;
        uint8_t mips;
        uint32_t format, flags;
        uint64_t face, pixels;
    };
    const Case cases[] = {
        {16, 16, 1, 5, 23, 0, 128 + 32 + 8 + 2 + 0, 170}, // the 1x1 DXT1 level counts 0 bytes
        {4, 4, 1, 3, 24, 0, 16 + 4 + 1, 21},
        {2, 2, 1, 1, 22, 0, 64, 64},
        {4, 2, 1, 2, 19, 0, 32 + 8, 40},        // half floats count 4 bytes a pixel
        {4, 4, 3, 1, 3, 0x40, 64, 6 * 64},      // a cube has 6 faces whatever the depth
        {4, 4, 3, 1, 3, 0x800, 64, 3 * 64},     // a volume has its depth in slices
    };
    for (const Case& c : cases) {
        Bitmap b{};
        b.width = c.w;
        b.height = c.h;
        b.depth = c.depth;
        b.mipCount = c.mips;
        b.format = c.format;
        b.flags = c.flags;
        EXPECT_EQ(b.GetFaceSize(), c.face) << c.w << "x" << c.h << " format " << c.format;
        EXPECT_EQ(b.GetPixelSize(), c.pixels) << c.w << "x" << c.h << " format " << c.format;
        EXPECT_EQ(b.GetLevelSize(c.mips), 0u);
        EXPECT_EQ(b.GetPixels(c.mips, 0), nullptr);
        EXPECT_EQ(b.GetPixels(0, 0), reinterpret_cast<uint8_t*>(&b + 1));
    }
    EXPECT_EQ(RuntimeRender2DB::ComputeSize(512, 512, 1, 10, 3, 0x200), 80u);
    EXPECT_EQ(RuntimeRender2DB::ComputeSize(4, 4, 1, 1, 23, 0), 80u + 16u); // 8 bytes rounded up
    EXPECT_EQ(RuntimeRender2DB::ComputeSize(0xFFFF, 0xFFFF, 0xFFFF, 1, 22, 0x800), 0u); // past 32 bits
}

TEST_F(Render2DBTest, LoadFlagsCreateAndUploadTheTextureAndUnloadDestroysIt)
{
    struct Case {
        uint8_t loadFlags;
        uint32_t flags;
        const char* trace;
    };
    const Case cases[] = {
        {0, 0x400, ""},           // no load flag: the texture comes later
        {1, 0, "C"},              // created, not uploaded
        {2, 0x400, "CU"},         // created and uploaded at once
        {1, 0x400 | 0x4000, "CUM"}, // and its mip chain generated
        {1, 0x400 | 0x200, "C"},  // nothing to upload
    };
    for (const Case& c : cases) {
        device.calls.clear();
        Bitmap2DBSpec spec;
        spec.loadFlags = c.loadFlags;
        spec.flags = c.flags;
        spec.textureField = 0xDEADDEADDEADull; // whatever the file says, no texture exists yet
        std::vector<uint8_t> image = testsupport::Write2DB(spec);
        Render2DB file;
        ASSERT_TRUE(file.Load(image.data(), image.size())) << int(c.loadFlags);
        EXPECT_EQ(device.Trace(), c.trace) << int(c.loadFlags);
        Bitmap* bitmap = file.GetBitmap();
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(uint64_t(bitmap->hashcode), ComputeNameKey("texture"));
        EXPECT_EQ(bitmap->texture != 0, c.trace[0] == 'C');
        EXPECT_EQ(bitmap->uploaded, (c.flags & 0x400) && c.trace[0] == 'C' ? 1 : 0);
        EXPECT_EQ(image[4] & 1, 1);
        file.Unload();
        EXPECT_EQ(device.LiveTextures(), 0u);
        EXPECT_EQ(device.Count(FakeTextureDevice::Op::Destroy), c.trace[0] == 'C' ? 1u : 0u);
        EXPECT_EQ(uint64_t(bitmap->texture), 0u);
        EXPECT_FALSE(file.IsBound());
    }
}

TEST_F(Render2DBTest, DamagedOrForeignFilesAreRefusedAndLeftUnbound)
{
    struct Case {
        const char* what;
        void (*damage)(Bitmap2DBSpec&);
        const char* log;
    };
    const Case cases[] = {
        {"minor version 1", [](Bitmap2DBSpec& s) { s.minor = 1; }, "version 2.0"},
        {"major version 3", [](Bitmap2DBSpec& s) { s.major = 3; }, "version 2.0"},
        {"another magic", [](Bitmap2DBSpec& s) { s.magic = testsupport::RenderTag(".2DM"); }, "Not a 2DB"},
        {"one pixel byte short", [](Bitmap2DBSpec& s) { s.pixelBytesDelta = -1; }, "needs 64 pixel bytes"},
        {"mips past the pixels", [](Bitmap2DBSpec& s) { s.mips = 3; s.pixels.assign(64, 1); }, "needs 84 pixel"},
        {"device cannot create", [](Bitmap2DBSpec& s) { s.loadFlags = 1; }, "Failed to create 2DB!"},
        {"a volume of no slices", [](Bitmap2DBSpec& s) { s.flags = 0x800; s.depth = 0; }, "no slices (depth 0)"},
    };
    for (const Case& c : cases) {
        Bitmap2DBSpec spec;
        c.damage(spec);
        std::vector<uint8_t> image = testsupport::Write2DB(spec);
        device.failCreations = 1;
        testsupport::StderrLog log;
        Render2DB file;
        EXPECT_FALSE(file.Load(image.data(), image.size())) << c.what;
        EXPECT_NE(log.Stop().find(c.log), std::string::npos) << c.what;
        EXPECT_FALSE(file.IsBound()) << c.what;
        EXPECT_EQ(device.LiveTextures(), 0u) << c.what;
        device.failCreations = 0;
    }
    // A "BMAP" body too small for its record.
    testsupport::RenderFileSpec spec;
    spec.magic = testsupport::RenderTag(".2DB");
    spec.sections = {{testsupport::RenderTag("BMAP"), 0, 0, std::vector<uint8_t>(40, 0), {}, {}, {}, {}}};
    std::vector<uint8_t> image = testsupport::WriteRenderFile(spec).bytes;
    testsupport::StderrLog log;
    Render2DB file;
    EXPECT_FALSE(file.Load(image.data(), image.size()));
    EXPECT_NE(log.Stop().find("holds no bitmap record"), std::string::npos);
    EXPECT_FALSE(file.Load(nullptr, 0));
}

TEST_F(Render2DBTest, RelocationEntriesNamingTheTextureStateAreRefused)
{
    // The record is the body of the first section; an entry on any byte of the mip count,
    // the texture or the uploaded byte would leave a handle where the device keeps its own.
    const uint32_t record = 32;
    const uint32_t fields[] = {record + uint32_t(offsetof(Bitmap, mipCount)),
                               record + uint32_t(offsetof(Bitmap, texture)),
                               record + uint32_t(offsetof(Bitmap, texture)) + 4,
                               record + uint32_t(offsetof(Bitmap, uploaded)) - 1};
    for (const uint32_t field : fields) {
        testsupport::RenderFileSpec spec;
        spec.magic = testsupport::RenderTag(".2DB");
        std::vector<uint8_t> body = testsupport::Bitmap2DBRecord({});
        body.resize(body.size() + 64, 7);
        body[offsetof(Bitmap, reserved)] = 0; // the field's offset stays inside the image
        spec.sections = {{testsupport::RenderTag("BMAP"), 0, 0, body, {}, {}, {}, {}}};
        spec.extraRealEntries = {field};
        std::vector<uint8_t> image = testsupport::WriteRenderFile(spec).bytes;
        testsupport::StderrLog log;
        Render2DB file;
        EXPECT_FALSE(file.Load(image.data(), image.size())) << field;
        EXPECT_NE(log.Stop().find("inside a bitmap's texture state"), std::string::npos) << field;
        EXPECT_FALSE(file.IsBound()) << field;
    }
}

TEST_F(Render2DBTest, RuntimeBitmapsAreBuiltRegisteredAndReleased)
{
    {
        // A render-target bitmap has no pixel bytes: 80 bytes, created, nothing uploaded.
        RuntimeRender2DB target;
        ASSERT_TRUE(target.Create(640, 480, 0, 1, 3, 0x200, "target"));
        EXPECT_EQ(target.GetImageSize(), 80u);
        EXPECT_EQ(target.GetHeader()->size, 80u);
        EXPECT_EQ(device.Trace(), "C");
        Bitmap* bitmap = target.GetBitmap();
        EXPECT_EQ(bitmap->depth, 1);
        EXPECT_EQ(bitmap->reserved, 0xCC);
        EXPECT_EQ(bitmap->loadFlags, 0x20);
        EXPECT_EQ(bitmap->uploaded, 1);
        EXPECT_EQ(TextureCache::Find(ComputeNameKey("target")), bitmap);
    }
    EXPECT_EQ(device.Trace(), "CD"); // the destructor unloads
    EXPECT_EQ(TextureCache::GetCount(), 0u);

    device.calls.clear();
    RuntimeRender2DB picture;
    ASSERT_TRUE(picture.Create(4, 4, 1, 1, 3, 0x400, "picture"));
    EXPECT_EQ(picture.GetImageSize(), 80u + 64u);
    EXPECT_EQ(device.Trace(), "CU");
    uint8_t* pixels = picture.GetBitmap()->GetPixels(0, 0);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels, picture.GetBlock() + 80);
    EXPECT_EQ(picture.GetBitmap()->GetPixels(0, 1), nullptr);
    // Refreshing pixels, then the upload rules: without force an uploaded bitmap is left alone.
    picture.GetBitmap()->UploadPixels();
    picture.GetBitmap()->Upload(false);
    EXPECT_EQ(device.Trace(), "CUU");
    picture.GetBitmap()->Upload(true);
    EXPECT_EQ(device.Trace(), "CUUU");
    picture.Unload();
    EXPECT_EQ(picture.GetBlock(), nullptr);
    EXPECT_EQ(device.LiveTextures(), 0u);

    device.failCreations = 1;
    RuntimeRender2DB failing;
    testsupport::StderrLog log;
    EXPECT_TRUE(failing.Create(4, 4, 1, 1, 3, 0, "failing")); // loaded; only the texture is missing
    EXPECT_NE(log.Stop().find("Failed to create 2DB!"), std::string::npos);
    EXPECT_EQ(TextureCache::GetCount(), 0u);
}

TEST_F(Render2DBTest, TheCacheKeepsTheFirstBitmapOfAHashcode)
{
    RuntimeRender2DB first, second;
    ASSERT_TRUE(first.Create(4, 4, 1, 1, 3, 0x400, "same"));
    testsupport::StderrLog log;
    ASSERT_TRUE(second.Create(4, 4, 1, 1, 3, 0x400, "same"));
    const std::string text = log.Stop();
    EXPECT_NE(text.find("Failed to register " + std::to_string(uint32_t(ComputeNameKey("same"))) +
                        "ll (already in cache!)"),
              std::string::npos)
        << text;
    EXPECT_EQ(device.Trace(), "CUCU"); // the second texture is created and uploaded all the same
    EXPECT_EQ(TextureCache::Find(ComputeNameKey("same")), first.GetBitmap());
    // Unregistering a bitmap whose hashcode maps to another leaves the entry.
    TextureCache::Unregister(second.GetBitmap());
    EXPECT_EQ(TextureCache::Find(ComputeNameKey("same")), first.GetBitmap());
    // Without force an uploaded bitmap is left alone.
    TextureCache::Register(first.GetBitmap(), false);
    EXPECT_EQ(device.Trace(), "CUCU");
    first.Unload();
    EXPECT_EQ(TextureCache::GetCount(), 0u);
}

TEST_F(Render2DBTest, ABitmapOnlyFourByteAlignedIsRegisteredAndReleased)
{
    // A file image need only be 4-byte aligned, so the record's 64-bit hashcode and texture
    // fields may lie 4 bytes off an 8-byte boundary.
    Bitmap2DBSpec spec;
    spec.loadFlags = 1;
    spec.flags = 0x400;
    const std::vector<uint8_t> bytes = testsupport::Write2DB(spec);
    std::vector<uint64_t> storage(bytes.size() / 8 + 2);
    uint8_t* image = reinterpret_cast<uint8_t*>(storage.data()) + 4;
    std::copy(bytes.begin(), bytes.end(), image);
    Render2DB file;
    ASSERT_TRUE(file.Load(image, bytes.size()));
    Bitmap* bitmap = file.GetBitmap();
    ASSERT_EQ(reinterpret_cast<uintptr_t>(bitmap) % 8, 4u);
    TextureCache::Register(bitmap, true);
    EXPECT_EQ(TextureCache::Find(ComputeNameKey("texture")), bitmap);
    file.Unload();
    EXPECT_EQ(TextureCache::GetCount(), 0u);
    EXPECT_EQ(device.LiveTextures(), 0u);
}
