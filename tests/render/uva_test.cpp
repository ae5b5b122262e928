// UV animation files: the chunk walk and what it refuses.
#include "render/uva.h"

#include "support/log_capture.h"
#include "support/render_file_writer.h"

#include <gtest/gtest.h>

using testsupport::RenderTag;
using testsupport::UvaChunkSpec;
using testsupport::UvaHeaderBody;

namespace {

// Version 1.1 is the one these tests load; the same header with 1.0 is refused below.
const UvaChunkSpec kUvaHeader{RenderTag("ANM!"), UvaHeaderBody(1.1f, 0x1234567890ull), {}};
const UvaChunkSpec kUvaData{RenderTag("DATA"), {1, 2, 3, 4, 5, 6}, {}};
const UvaChunkSpec kUvaEnd{RenderTag("EOF!"), {}, {}};

} // namespace

TEST(UvAnimation, LoadsTheHeaderAndTheKeys)
{
    // The data stands before the header on purpose, as the order of the two is free. The last
    // chunk has an unknown tag, which would fail the load if it were read.
    std::vector<uint8_t> image = testsupport::WriteUva({kUvaData, kUvaHeader, kUvaEnd, {0x11111111, {}, {}}});
    UvAnimation animation;
    ASSERT_TRUE(animation.Load(image.data(), image.size())); // nothing after "EOF!" is read
    EXPECT_EQ(animation.GetHashcode(), 0x1234567890ull);
    // The keys are not copied: the pointer leads into the image, behind the 8 bytes that precede
    // the first chunk's body. The image must therefore stay alive and unchanged while the
    // animation is used.
    EXPECT_EQ(animation.GetData(), image.data() + 8);
    EXPECT_EQ(animation.GetDataSize(), 6u);
    // A later chunk of a tag replaces the earlier one; the end may be the end of the data.
    image = testsupport::WriteUva({kUvaHeader, kUvaData, {RenderTag("DATA"), {9, 9}, {}}});
    ASSERT_TRUE(animation.Load(image.data(), image.size()));
    EXPECT_EQ(animation.GetDataSize(), 2u);
}

TEST(UvAnimation, InvalidFilesAnswerFalse)
{
    struct Case {
        const char* what;
        std::vector<UvaChunkSpec> chunks;
        const char* log; // null: nothing logged
    };
    // Ending early, a wrong version and missing keys are refused silently, while an unknown tag or
    // a bad size leaves a message. The magic is the tag read as a little-endian number: X, T, R, A
    // are 58, 54, 52, 41. The short header is all zeros, so its version is wrong too; the message
    // shows that the length is checked first.
    const Case cases[] = {
        {"end first", {kUvaEnd, kUvaHeader, kUvaData}, nullptr},
        {"version 1.0", {{RenderTag("ANM!"), UvaHeaderBody(1.0f, 1), {}}, kUvaData, kUvaEnd}, nullptr},
        {"no keys", {kUvaHeader, kUvaEnd}, nullptr},
        {"unknown tag", {kUvaHeader, kUvaData, {RenderTag("XTRA"), {0}, {}}, kUvaEnd},
         "Unknown section with magic 0x41525458 found!"},
        {"chunk past the end", {kUvaHeader, {RenderTag("DATA"), {1, 2}, 3}}, "runs past"},
        {"short header", {{RenderTag("ANM!"), std::vector<uint8_t>(12, 0), {}}, kUvaData, kUvaEnd}, "too short"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = testsupport::WriteUva(c.chunks);
        testsupport::StderrLog log;
        UvAnimation animation;
        EXPECT_FALSE(animation.Load(image.data(), image.size())) << c.what;
        // The capture ends before the checks, so their own output cannot mix with the text
        // compared.
        const std::string text = log.Stop();
        if (c.log)
            EXPECT_NE(text.find(c.log), std::string::npos) << c.what << ": " << text;
        else
            EXPECT_EQ(text, "") << c.what;
    }
    UvAnimation animation;
    EXPECT_FALSE(animation.Load(nullptr, 0));
}
