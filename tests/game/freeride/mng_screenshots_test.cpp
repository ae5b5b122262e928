// The picture holder: back-buffer pixels in each format, the capture saved as a tagged JPEG
// with its small companion into a save context, pictures loaded back at the capture's size,
// and the refusals (no capture, other sizes, oversized pictures).
#include "filesystem/file_service_fixture.h"
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_resource.h"
#include "game/freeride/mng_screenshots.h"
#include "game/hud_test_movies.h"
#include "render/bitmap_helpers.h"
#include "render/material.h"
#include "render/texture_cache.h"
#include "support/fake_texture_device.h"
#include "support/flash_draw_recorder.h"
#include "support/log_capture.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// The tests follow a picture from raw back-buffer bytes to a file in a save context and back into
// a second holder. The holder fixture installs a reader that hands out a one-colour frame, so
// CaptureScreen needs no real back buffer. SaveJpeg then writes from that capture, and the written
// files are read back after UpdateSaveContext has run. The drawing tests pass recorder lists in
// place of a real draw list and compare the recorded vertices. The reader, gpFile and the flash
// draw environment are shared globals, so each user puts them back or clears them.
TEST(ScreenshotPixels, EveryBackbufferFormat)
{
    // One pixel per case: `in` is the raw memory, `out` is blue, green, red, alpha. Alpha comes
    // out as 255 whatever the source holds, as the fourth byte 4 or 0 of codes 2 and 3 shows.
    // Packed pixels are little-endian: 0x01, 0x84 is 0x8401, which splits into red 16, green 32,
    // blue 1. In the last case bits 20 and 21 are set too, but they are red's two low bits and are
    // dropped, so green stays 0.
    struct Case {
        uint32_t code;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    } cases[] = {
        {2, {1, 2, 3, 4}, {1, 2, 3, 255}},
        {3, {9, 8, 7, 0}, {9, 8, 7, 255}},
        {4, {0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
        // 5-6-5: blue 1 -> 8 + 0, green 32 -> 128 + 2, red 16 -> 128 + 4.
        {4, {0x01, 0x84}, {8, 130, 132, 255}},
        // 10:10:10:2: bits 2-9, 12-19 and 22-29.
        {8, {0xFC, 0x03, 0x00, 0x00}, {0xFF, 0x00, 0x00, 255}},
        {8, {0x00, 0x00, 0xF0, 0x3F}, {0x00, 0x00, 0xFF, 255}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        ASSERT_TRUE(ConvertBackbufferPixels(c.in.data(), c.in.size(), 1, 1, c.code, out)) << c.code;
        EXPECT_EQ(out, c.out) << c.code;
    }
    std::vector<uint8_t> out;
    const uint8_t four[4] = {};
    testsupport::StderrLog log;
    EXPECT_FALSE(ConvertBackbufferPixels(four, 4, 1, 1, 5, out));
    // Two pixels of code 2 need 8 bytes and only 4 are given. The next call passes with the same 4
    // bytes because code 4 takes 2 bytes a pixel.
    EXPECT_FALSE(ConvertBackbufferPixels(four, 4, 2, 1, 2, out));
    EXPECT_TRUE(ConvertBackbufferPixels(four, 4, 2, 1, 4, out));
    const std::string text = log.Stop();
    EXPECT_NE(text.find("Cannot capture a screenshot from a 5 backbuffer"), std::string::npos) << text;
    EXPECT_NE(text.find("Backbuffer readback is too small (4 < 8)"), std::string::npos) << text;
}

// A bookmark's cropped picture: the rectangle's corners carry the window's texture corners.
TEST(ScreenshotPicture, TheQuadMapsTheTextureWindowOntoTheRectangle)
{
    testsupport::FlashDrawRecorder list;
    // Only a distinct non-null address to recognise in the recorded primitive; it must never be
    // dereferenced as a Material.
    auto* material = reinterpret_cast<Material*>(&list);
    // Both arrays run left, top, right, bottom, the window in texture coordinates.
    const float rect[4] = {10.0f, 20.0f, 110.0f, 70.0f}, window[4] = {0.25f, 0.0f, 0.75f, 1.0f};
    DrawPictureQuad(&list, material, rect, window);
    DrawPictureQuad(&list, nullptr, rect, window); // no picture, nothing drawn
    ASSERT_EQ(list.primitives.size(), 1u);
    const auto& quad = list.primitives[0];
    EXPECT_EQ(quad.material, material);
    EXPECT_EQ(quad.color, 0xFFFFFFFFu);
    ASSERT_EQ(quad.vertices.size(), 4u);
    // Corners in triangle strip order: top left, top right, bottom left, bottom right. Reordering
    // them would twist the quad.
    const float expected[4][4] = {{10, 20, 0.25f, 0}, {110, 20, 0.75f, 0}, {10, 70, 0.25f, 1}, {110, 70, 0.75f, 1}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(quad.vertices[i].x, expected[i][0]) << i;
        EXPECT_FLOAT_EQ(quad.vertices[i].y, expected[i][1]) << i;
        EXPECT_FLOAT_EQ(quad.vertices[i].u, expected[i][2]) << i;
        EXPECT_FLOAT_EQ(quad.vertices[i].v, expected[i][3]) << i;
    }
}

namespace {

// Starts inside out, so the first vertex replaces all four bounds.
struct ScreenshotExtent {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
};

// Comparing bounding boxes keeps the check independent of the order in which the movie and the
// picture quad list their corners.
ScreenshotExtent ScreenshotExtentOf(const testsupport::FlashRecordedPrimitive& p)
{
    ScreenshotExtent e;
    for (const auto& v : p.vertices) {
        e.x0 = std::min(e.x0, v.x);
        e.y0 = std::min(e.y0, v.y);
        e.x1 = std::max(e.x1, v.x);
        e.y1 = std::max(e.y1, v.y);
    }
    return e;
}

// Only the addresses matter: they stand as material handles by which the recorder tells primitives
// apart.
int gScreenshotFlat, gScreenshotMask;

} // namespace

// A picture laid over its placeholder covers exactly the rectangle the movie itself draws for
// the placeholder, at any window size, with the placeholder placed moved and scaled.
TEST(ScreenshotPicture, ThePictureCoversTheRectangleTheMovieDrawsForItsPlaceholder)
{
    testsupport::VmfMovie m;
    testsupport::VmfShape box; // 100 x 50 px at (40, 30) inside the placeholder
    box.id = 1;
    // Bounds are left, right, top, bottom, unlike the x, y pairs of the strip points, in
    // twentieths of a pixel: 800 / 20 = 40.
    box.bounds = {800, 2800, 600, 1600};
    box.styles = {testsupport::VmfFillStyle{0, 0xFF00FF00u, {}}};
    testsupport::VmfDrawCommand strip;
    strip.code = 264;
    strip.points = {{800, 600}, {2800, 600}, {800, 1600}, {2800, 1600}};
    box.commands = {strip};
    testsupport::VmfTimeline placeholder;
    placeholder.Place({.depth = 1, .character = 1}).ShowFrame();
    m.root.Shape(box).Sprite(2, placeholder);
    // Scale 1.5, then a move of 4000, 2000 units (200, 100 px). The box's left edge lands at 800 *
    // 1.5 + 4000 = 5200 units, or 260 px, its top at 145 px, and it measures 150 x 75 px before
    // the viewport scales it.
    m.root.Place({.depth = 1, .character = 2, .matrix = testsupport::VmfMatrix{1.5f, 1.5f, 0, 0, 4000, 2000}, .name = "lure"})
        .ShowFrame();
    hudtest::Movie movie(m);
    ASSERT_NE(movie.player, nullptr);
    FlashResource* resource = movie.player->Resource();
    // The environment is global, so it is kept here and put back at the end for later tests.
    const FlashDrawServices saved = FlashDrawEnvironment();
    FlashDrawEnvironment() = {&gScreenshotFlat, &gScreenshotMask, nullptr};
    auto* picture = reinterpret_cast<Material*>(&gScreenshotMask + 1);
    // One 4:3 window and two 16:9 ones, so the placement is checked across a change of aspect as
    // well as of size.
    const float windows[][2] = {{640, 480}, {1280, 720}, {1920, 1080}};
    for (const auto& window : windows) {
        SCOPED_TRACE(window[0]);
        testsupport::FlashDrawRecorder shapes, pictures;
        resource->render.list = &shapes;
        resource->SetViewport(0.0f, 0.0f, window[0], window[1]);
        {
            // Drawing runs with the resource made active. The scope closes before
            // DrawPictureOverSprite, which therefore gets no active resource from this test.
            FlashActiveScope active(resource);
            resource->Draw();
        }
        const auto drawn = shapes.With(&gScreenshotFlat);
        ASSERT_EQ(drawn.size(), 1u);
        ASSERT_TRUE(DrawPictureOverSprite(&pictures, movie.player, "lure", picture));
        ASSERT_EQ(pictures.primitives.size(), 1u);
        const ScreenshotExtent shape = ScreenshotExtentOf(*drawn[0]), quad = ScreenshotExtentOf(pictures.primitives[0]);
        EXPECT_NEAR(quad.x0, shape.x0, 0.01f);
        EXPECT_NEAR(quad.y0, shape.y0, 0.01f);
        EXPECT_NEAR(quad.x1, shape.x1, 0.01f);
        EXPECT_NEAR(quad.y1, shape.y1, 0.01f);
    }
    // The last recorder died with its loop pass, so the resource must not keep pointing at it.
    resource->render.list = nullptr;
    FlashDrawEnvironment() = saved;
}

TEST(ScreenshotPixels, OversizedPicturesAreRefusedBeforeDecoding)
{
    std::vector<uint8_t> pixels(8 * 8 * 4, 128);
    uint8_t* data = nullptr;
    size_t size = 0;
    // The encoder hands over its own buffer, which is copied and then released with FreeJpeg.
    ASSERT_TRUE(EncodeJpeg(pixels.data(), 8, 8, 8, 8, 90, nullptr, &data, &size));
    std::vector<uint8_t> jpeg(data, data + size);
    FreeJpeg(data);
    // The frame header (FF C0, length, precision, height, width): claim 9000 x 8.
    size_t sof = 2;
    // Starts past the two-byte start marker. A segment's length counts its own two bytes but not
    // the marker, so a length of 16 moves 18 bytes on.
    while (sof + 4 < jpeg.size() && !(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0))
        sof += 2 + (size_t(jpeg[sof + 2]) << 8 | jpeg[sof + 3]);
    // Also catches a walk that ended without finding the frame header, before bytes up to sof + 8
    // are overwritten.
    ASSERT_LT(sof + 9, jpeg.size());
    std::vector<uint8_t> decoded(4 * 4 * 4);
    // The untouched file decodes, scaled from 8 x 8 to 4 x 4, so the later refusal can only come
    // from the changed width.
    EXPECT_TRUE(DecodeJpeg(jpeg.data(), jpeg.size(), decoded.data(), 4, 4));
    // The width is big-endian: 9000 is 0x2328, stored as 0x23, 0x28.
    jpeg[sof + 7] = uint8_t(9000 >> 8);
    jpeg[sof + 8] = uint8_t(9000 & 0xFF);
    testsupport::StderrLog log;
    EXPECT_FALSE(DecodeJpeg(jpeg.data(), jpeg.size(), decoded.data(), 4, 4));
    EXPECT_NE(log.Stop().find("Failed to decode JPEG: "), std::string::npos);
}

class ScreenshotHolderTest : public FileServiceTest {
protected:
    void SetUp() override
    {
        FileServiceTest::SetUp();
        gpFile = file.get();
        // The reader is static and captures this fixture, so TearDown has to remove it. It copies
        // `frame` at the time of the call, so a later SetFrame changes the next capture. Code 2
        // matches the byte order SetFrame writes.
        MngScreenshots::SetBackbufferReader([this](std::vector<uint8_t>& bytes, uint32_t* w, uint32_t* h, uint32_t* code) {
            bytes = frame;
            *w = frameWidth;
            *h = frameHeight;
            *code = 2;
            return true;
        });
        SetFrame(64, 32, {200, 40, 40});
    }
    // The texture cache is emptied while the fake device, a member, still exists; the base class
    // goes last.
    void TearDown() override
    {
        MngScreenshots::SetBackbufferReader(nullptr);
        gpFile = nullptr;
        TextureCache::Clear();
        FileServiceTest::TearDown();
    }
    // A frame of one colour (red, green, blue).
    void SetFrame(uint32_t w, uint32_t h, const std::array<uint8_t, 3>& rgb)
    {
        frameWidth = w;
        frameHeight = h;
        // The fourth byte stays 0, so an opaque result has to come from the conversion.
        frame.assign(size_t(w) * h * 4, 0);
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            frame[4 * i + 0] = rgb[2];
            frame[4 * i + 1] = rgb[1];
            frame[4 * i + 2] = rgb[0];
        }
    }
    std::string ContextFile(const char* context, const char* name) const
    {
        return dir.ReadFile(std::string("Documents/Varossa/savegame/Player/") + context + "/" + name);
    }
    static std::string CommentOf(const std::string& jpeg)
    {
        // Larger than the longest comment saved here, so a cut seen by a test was made on saving,
        // not on reading.
        char text[256];
        ReadJpegComment(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), text, sizeof text);
        return text;
    }
    static std::pair<int, int> SizeOf(const std::string& jpeg)
    {
        int w = 0, h = 0, n = 0;
        stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(jpeg.data()), int(jpeg.size()), &w, &h, &n);
        return {w, h};
    }

    testsupport::FakeTextureDevice textures;
    testsupport::ShaderTableFixture shaders;
    std::vector<uint8_t> frame;
    uint32_t frameWidth = 0, frameHeight = 0;
};

TEST_F(ScreenshotHolderTest, APhotoAtCaptureSizeGetsItsCompanionAndItsWholeComment)
{
    MngScreenshots holder;
    ASSERT_TRUE(holder.CreateCapture(64, 32, MngScreenshots::kFormatCapture));
    EXPECT_EQ(holder.GetState(), MngScreenshots::kStateReady);
    ASSERT_NE(holder.CaptureScreen(), nullptr);
    // 127 characters plus "cut" make 130; the file keeps the first 127.
    const std::string comment(127, 'c');
    // A size of -1, -1 means the capture's own size, and that is the case that also writes the
    // companion.
    holder.SaveJpeg("p.jpg", "Photo", L"Photos", (comment + "cut").c_str(), -1, -1);
    EXPECT_EQ(holder.GetSaveResult(), MngScreenshots::kSaveWritten);
    EXPECT_EQ(holder.GetState(), MngScreenshots::kStateReady);
    file->UpdateSaveContext();
    const std::string picture = ContextFile("Photo", "p.jpg");
    const std::string small = ContextFile("Photo", "p.jpg.small");
    EXPECT_EQ(CommentOf(picture), comment);
    EXPECT_EQ(CommentOf(small), comment);
    EXPECT_EQ(SizeOf(picture), std::make_pair(64, 32));
    // The companion keeps the 2:1 shape but is larger than this small capture.
    EXPECT_EQ(SizeOf(small), std::make_pair(256, 128));

    // At another size: one file, no companion.
    holder.SaveJpeg("q.jpg", "Photo", L"Photos", nullptr, 16, 16);
    file->UpdateSaveContext();
    EXPECT_EQ(SizeOf(ContextFile("Photo", "q.jpg")), std::make_pair(16, 16));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "Documents/Varossa/savegame/Player/Photo/q.jpg.small"));
    // p.jpg, p.jpg.small and q.jpg.
    EXPECT_EQ(file->CountContextFiles("Photo", "*"), 3);

    // Without a context the picture goes straight to its path.
    holder.SaveJpeg("direct.jpg", nullptr, nullptr, "name", 8, 8);
    EXPECT_EQ(CommentOf(dir.ReadFile("direct.jpg")), "name");
}

TEST_F(ScreenshotHolderTest, PicturesLoadAtTheCaptureSizeWithTheirComment)
{
    MngScreenshots saver;
    ASSERT_TRUE(saver.CreateCapture(64, 32, MngScreenshots::kFormatCapture));
    saver.CaptureScreen();
    saver.SaveJpeg("a.jpg", "Photo", L"Photos", "(N:x)", -1, -1);
    saver.SaveJpeg("b.jpg", "Photo", L"Photos", nullptr, 20, 10);
    file->UpdateSaveContext();

    MngScreenshots loader;
    // The file is 64 x 32 and the loader 32 x 32: the picture is stretched to the loader's size
    // and its aspect is not kept.
    ASSERT_TRUE(loader.CreateCapture(32, 32, MngScreenshots::kFormatCapture));
    char comment[8] = "junk";
    const Material* picture = loader.LoadPicture("a.jpg", "Photo", comment, sizeof comment);
    ASSERT_NE(picture, nullptr);
    EXPECT_STREQ(comment, "(N:x)");
    // Drawn into a movie, the picture stays in the movies' 2D bucket (its registration as a
    // material had settled an opaque 3D one, which no 2D scene draws).
    EXPECT_EQ(picture->bucketId, 42u);
    EXPECT_EQ(loader.GetFormat(), MngScreenshots::kFormatDecoded);
    EXPECT_EQ(loader.GetWidth(), 32u);
    // Row 16, column 16: (16 * 32 + 16) * 4 = byte 2112. The tolerance of 8 allows for JPEG loss.
    const uint8_t* centre = loader.GetPixels() + (16 * 32 + 16) * 4;
    EXPECT_NEAR(centre[2], 200, 8);
    EXPECT_NEAR(centre[1], 40, 8);
    EXPECT_NEAR(centre[0], 40, 8);
    EXPECT_EQ(centre[3], 255);
    // No comment segment: an empty comment, and the picture still loads.
    ASSERT_NE(loader.LoadPicture("b.jpg", "Photo", comment, sizeof comment), nullptr);
    // The buffer still held "(N:x)" from the load before, so this shows that it is cleared.
    EXPECT_STREQ(comment, "");
    // The n-th "*.jpg" of the context; the companions do not count.
    EXPECT_NE(loader.LoadNthPicture("Photo", 1), nullptr);
    EXPECT_EQ(loader.LoadNthPicture("Photo", 2), nullptr);
    EXPECT_EQ(loader.LoadPicture("missing.jpg", "Photo", nullptr, 0), nullptr);
}

TEST_F(ScreenshotHolderTest, RefusalsLeaveThePictureAndReportFailure)
{
    // Never given a capture, so saving, capturing and loading all have to refuse.
    MngScreenshots none;
    testsupport::StderrLog log;
    none.SaveJpeg("x.jpg", "Photo", L"Photos", nullptr, -1, -1);
    EXPECT_NE(log.Stop().find("Cannot save 'x.jpg': no capture bitmap"), std::string::npos);
    EXPECT_EQ(none.GetSaveResult(), MngScreenshots::kSaveFailed);
    EXPECT_EQ(none.CaptureScreen(), nullptr);
    EXPECT_EQ(none.LoadPicture("x.jpg", "Photo", nullptr, 0), nullptr);

    MngScreenshots a, b, c;
    ASSERT_TRUE(a.CreateCapture(8, 8, MngScreenshots::kFormatCapture));
    ASSERT_TRUE(b.CreateCapture(8, 8, MngScreenshots::kFormatCapture));
    ASSERT_TRUE(c.CreateCapture(16, 8, MngScreenshots::kFormatCapture));
    SetFrame(8, 8, {10, 20, 30});
    a.CaptureScreen();
    // A successful copy returns the destination's own material, not the source's.
    ASSERT_EQ(b.CopyCapture(a), b.GetMaterial());
    EXPECT_EQ(std::memcmp(a.GetPixels(), b.GetPixels(), 8 * 8 * 4), 0);
    EXPECT_EQ(c.CopyCapture(a), nullptr); // other sizes: none
    EXPECT_EQ(a.CopyCapture(c), nullptr);

    // A capture in the decoded format is made a capture again at the same size.
    ASSERT_TRUE(c.CreateCapture(16, 8, MngScreenshots::kFormatDecoded));
    // The frame is 8 x 8 and this capture 16 x 8, so the two sizes need not agree.
    EXPECT_NE(c.CaptureScreen(), nullptr);
    EXPECT_EQ(c.GetFormat(), MngScreenshots::kFormatCapture);
    EXPECT_EQ(c.GetWidth(), 16u);
    c.FreeCapture();
    EXPECT_EQ(c.GetState(), MngScreenshots::kStateNone);
    EXPECT_EQ(c.GetMaterial(), nullptr);
}
