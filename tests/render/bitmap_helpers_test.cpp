// Picture helpers: JPEG encoding with its comment, decoding, comment reading, box resizing.
#include "render/bitmap_helpers.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A JPEG of w x h pixels of one colour (BGRA), with an optional comment.
std::vector<uint8_t> PictureJpeg(uint32_t w, uint32_t h, int32_t quality, const char* comment = nullptr,
                                 uint32_t bgra = 0xFF2080C0u)
{
    // The width is widened to size_t first, so the byte count is not computed in 32 bits and
    // cannot wrap there for a large picture.
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    // The colour is written lowest byte first by shifting, so the host's byte order does not
    // matter: 0xFF2080C0 gives C0, 80, 20, FF for each pixel.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(bgra >> (8 * (i % 4)));
    uint8_t* data = nullptr;
    size_t size = 0;
    // This is an EXPECT because the ASSERT macros return without a value and cannot be used in a
    // function that returns a vector.
    EXPECT_TRUE(EncodeJpeg(pixels.data(), w, h, w, h, quality, comment, &data, &size));
    // The encoder's buffer is copied before FreeJpeg gives it back, so callers hold an ordinary
    // vector and have nothing to free.
    std::vector<uint8_t> out(data, data + size);
    FreeJpeg(data);
    return out;
}

} // namespace

TEST(PictureHelpers, QualityIsClampedAndPicturesRoundTrip)
{
    // Equal bytes show the clamp at both ends, 0 encoding as 1 and 150 as 100. The third check
    // shows that quality does change the output, without which the first two would prove nothing.
    EXPECT_EQ(PictureJpeg(1, 1, 0), PictureJpeg(1, 1, 1));
    EXPECT_EQ(PictureJpeg(1, 1, 150), PictureJpeg(1, 1, 100));
    EXPECT_NE(PictureJpeg(1, 1, 1), PictureJpeg(1, 1, 100));

    std::vector<uint8_t> jpeg = PictureJpeg(16, 8, 100);
    std::vector<uint8_t> decoded(8 * 4 * 4);
    // The destination size is given by the caller, and the buffer must hold 8 * 4 pixels of 4
    // bytes, 128 in all.
    ASSERT_TRUE(DecodeJpeg(jpeg.data(), jpeg.size(), decoded.data(), 8, 4)); // and halved
    const uint8_t expected[4] = {0xC0, 0x80, 0x20, 0xFF};
    // JPEG is lossy even at quality 100, so each channel may differ by up to 3 from the colour
    // that was encoded.
    for (size_t i = 0; i < decoded.size(); ++i)
        EXPECT_NEAR(decoded[i], expected[i % 4], 3) << i;

    uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_FALSE(EncodeJpeg(decoded.data(), 0, 4, 8, 4, 90, nullptr, &data, &size));
    EXPECT_FALSE(EncodeJpeg(nullptr, 8, 4, 8, 4, 90, nullptr, &data, &size));
    // The capture begins after the two refused encodes, so the message looked for below can only
    // come from the decoder.
    testsupport::StderrLog log;
    const uint8_t notJpeg[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(DecodeJpeg(notJpeg, sizeof(notJpeg), decoded.data(), 8, 4));
    EXPECT_NE(log.Stop().find("Failed to decode JPEG: "), std::string::npos);
}

TEST(PictureHelpers, CommentsOfUpTo65532BytesAreWrittenAndRead)
{
    std::vector<uint8_t> jpeg = PictureJpeg(2, 2, 80, "Tour of Varossa");
    EXPECT_EQ(jpeg[2], 0xFF);
    EXPECT_EQ(jpeg[3], 0xFE); // right after the start-of-image marker
    char text[64];
    ASSERT_TRUE(ReadJpegComment(jpeg.data(), jpeg.size(), text, sizeof(text)));
    EXPECT_STREQ(text, "Tour of Varossa");
    char small[5];
    // Five bytes leave room for four characters and the terminator. A comment that does not fit is
    // cut, and the call still succeeds.
    ASSERT_TRUE(ReadJpegComment(jpeg.data(), jpeg.size(), small, sizeof(small)));
    EXPECT_STREQ(small, "Tour");

    // A JPEG segment's length field has 16 bits and counts its own two bytes, which leaves 65533
    // for the payload. The longest comment accepted is one byte below that.
    const std::string longest(65532, 'c');
    jpeg = PictureJpeg(2, 2, 80, longest.c_str());
    std::vector<char> big(70000);
    ASSERT_TRUE(ReadJpegComment(jpeg.data(), jpeg.size(), big.data(), big.size()));
    EXPECT_EQ(std::string(big.data()), longest);
    const std::string tooLong(65533, 'c');
    // PictureJpeg expects the encoding to succeed, so a comment that is too long costs only the
    // comment, not the picture.
    jpeg = PictureJpeg(2, 2, 80, tooLong.c_str());
    EXPECT_FALSE(ReadJpegComment(jpeg.data(), jpeg.size(), big.data(), big.size()));
    EXPECT_EQ(jpeg, PictureJpeg(2, 2, 80)); // written without a comment
}

TEST(PictureHelpers, CommentReadingStopsAtTheScanAndAtBrokenSegments)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    };
    // The first two images carry a well-formed comment behind the marker that must end the search,
    // so a reader that went on would return "hi". The third claims 0x40 = 64 bytes where four are
    // left, and the last ends in the middle of its length field.
    const Case cases[] = {
        {"start of scan first", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x04, 0xFF, 0xFE, 0x00, 0x04, 'h', 'i'}},
        {"end of image first", {0xFF, 0xD8, 0xFF, 0xD9, 0x00, 0x04, 0xFF, 0xFE, 0x00, 0x04, 'h', 'i'}},
        {"comment past the data", {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x40, 'h', 'i'}},
        {"length below 2", {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x01, 'h', 'i'}},
        {"no marker byte", {0xFF, 0xD8, 0x00, 0xFE, 0x00, 0x04, 'h', 'i'}},
        {"not a JPEG", {0xFF, 0xD9, 0xFF, 0xFE, 0x00, 0x04, 'h', 'i'}},
        {"five bytes", {0xFF, 0xD8, 0xFF, 0xFE, 0x00}},
    };
    for (const Case& c : cases) {
        // The buffer starts with text so that the check for an empty string proves a failed read
        // writes the terminator.
        char text[16] = "unchanged";
        EXPECT_FALSE(ReadJpegComment(c.data.data(), c.data.size(), text, sizeof(text))) << c.what;
        EXPECT_STREQ(text, "") << c.what;
    }
    // A comment after another segment; its text stops at a zero byte.
    const std::vector<uint8_t> two = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0, 0, 0xFF, 0xFE, 0x00, 0x06, 'o', 'k', 0, 'x'};
    // The first segment's length of 4 covers its two length bytes and two zeros, so the next
    // marker is found at 2 + 2 + 4 = 8. The comment's length of 6 leaves four payload bytes, of
    // which the last two are not returned.
    char text[16];
    ASSERT_TRUE(ReadJpegComment(two.data(), two.size(), text, sizeof(text)));
    EXPECT_STREQ(text, "ok");
    // With a size of 0 there is no room even for a terminator, so the call fails although the
    // image has a comment.
    EXPECT_FALSE(ReadJpegComment(two.data(), two.size(), text, 0));
}

TEST(PictureHelpers, BoxResizingAveragesAndRepeats)
{
    // Four pixels of four bytes become two, each channel averaged over a pair and rounded down:
    // (100 + 200) / 2 = 150, (0 + 255) / 2 = 127 and (0 + 1) / 2 = 0.
    const uint8_t row[16] = {0, 10, 20, 30, 2, 12, 22, 32, 100, 0, 0, 0, 200, 255, 0, 1};
    uint8_t half[8];
    ResizeBitmapBox(row, 4, 1, half, 2, 1);
    const uint8_t averaged[8] = {1, 11, 21, 31, 150, 127, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(half, half + 8), std::vector<uint8_t>(averaged, averaged + 8));
    uint8_t wide[16];
    ResizeBitmapBox(half, 2, 1, wide, 4, 1);
    const uint8_t repeated[16] = {1, 11, 21, 31, 1, 11, 21, 31, 150, 127, 0, 0, 150, 127, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(wide, wide + 16), std::vector<uint8_t>(repeated, repeated + 16));
    uint8_t untouched[4] = {7, 7, 7, 7};
    // A source without pixels has nothing to average, so the destination keeps its old bytes.
    ResizeBitmapBox(row, 0, 1, untouched, 1, 1);
    EXPECT_EQ(untouched[0], 7);
}
