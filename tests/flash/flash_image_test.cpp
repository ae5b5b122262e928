// The header check, the framing check and the in-place reading of records.
#include "flash/implementation/flash_image.h"
#include "flash/implementation/flash_resource.h"
#include "flash_test_movie.h"
#include "support/log_capture.h"
#include "support/vmf_writer.h"

#include <gtest/gtest.h>

using testsupport::VmfDamage;
using testsupport::VmfMovie;
using testsupport::VmfPlace;
using testsupport::VmfTimeline;

namespace {

VmfMovie ImageTestMovie()
{
    VmfTimeline child;
    child.Place({.depth = 1, .character = 1}).ShowFrame().ShowFrame();
    VmfMovie m;
    m.root.Shape({.id = 1, .bounds = {0, 100, 0, 100}}).Sprite(2, child).Place({.depth = 1, .character = 2}).ShowFrame();
    m.root.ShowFrame();
    m.index.push_back({.id = 3, .number = 7});
    return m;
}

bool ImageTestBind(std::vector<uint8_t>& image, std::string* log = nullptr)
{
    testsupport::StderrLog capture;
    FlashResource movie;
    const bool ok = movie.BindMovie(image.data(), uint32_t(image.size()), "t");
    const std::string text = capture.Stop();
    if (log)
        *log = text;
    return ok;
}

} // namespace

TEST(FlashImage, AValidImageBindsAndCountsNestedShowFrames)
{
    std::vector<uint8_t> image = ImageTestMovie().Write();
    std::string log;
    ASSERT_TRUE(ImageTestBind(image, &log));
    EXPECT_NE(log.find("Flash player parsed 4 frames."), std::string::npos) << log;
}

TEST(FlashImage, AnyChangedHeaderByteFailsTheChecksum)
{
    const std::vector<uint8_t> good = ImageTestMovie().Write();
    for (size_t at = 4; at < 68; ++at) {
        std::vector<uint8_t> image = good;
        image[at] ^= 0x01;
        std::string log;
        EXPECT_FALSE(ImageTestBind(image, &log)) << at;
        EXPECT_NE(log.find("Failed to load Flash resource: bad checksum (found "), std::string::npos) << at;
    }
}

TEST(FlashImage, OtherVersionsLogTheThreeVersionLines)
{
    for (uint16_t minor : {7, 9}) {
        VmfMovie m = ImageTestMovie();
        m.minor = minor;
        std::vector<uint8_t> image = m.Write();
        std::string log;
        EXPECT_FALSE(ImageTestBind(image, &log));
        EXPECT_NE(log.find("The kaFlash player lib does not handle this version of resource files."), std::string::npos);
        EXPECT_NE(log.find("This library handles version 2.8"), std::string::npos);
        EXPECT_NE(log.find("This resource has version:   2." + std::to_string(minor)), std::string::npos) << log;
    }
}

TEST(FlashImage, BadMagicIsReportedWithBothValues)
{
    std::vector<uint8_t> image = ImageTestMovie().Write(VmfDamage::kMagic);
    std::string log;
    EXPECT_FALSE(ImageTestBind(image, &log));
    EXPECT_NE(log.find("invalid magic! (found 464d58 expected 464d56)"), std::string::npos) << log;
}

// Every damage the writer offers is refused with one line naming the offset, and nothing
// outside the image is read (the sanitizer would report it).
TEST(FlashImage, EveryFramingDamageIsRefused)
{
    for (VmfDamage damage : testsupport::AllVmfDamages()) {
        std::vector<uint8_t> written = ImageTestMovie().Write(damage);
        // An exact-size copy, so that a read past the end is a heap overflow.
        std::vector<uint8_t> image(written.begin(), written.end());
        image.shrink_to_fit();
        std::string log;
        EXPECT_FALSE(ImageTestBind(image, &log)) << testsupport::VmfDamageName(damage);
        if (damage != VmfDamage::kMagic && damage != VmfDamage::kChecksum && damage != VmfDamage::kVersion) {
            EXPECT_NE(log.find("Failed to load Flash resource: bad record at offset "), std::string::npos)
                << testsupport::VmfDamageName(damage) << ": " << log;
        }
    }
}

TEST(FlashImage, AShowFrameWithBytesAfterItsHeaderIsRefused)
{
    // The timeline steps over a ShowFrame by its 8-byte header: what it carries beyond that
    // would be read as the next tags, unchecked (here a tag claiming 2 GB).
    VmfMovie m;
    m.root.Raw(1, {99, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x7F}).ShowFrame();
    std::vector<uint8_t> image = m.Write();
    std::string log;
    EXPECT_FALSE(ImageTestBind(image, &log));
    EXPECT_NE(log.find("ShowFrame tag of more than its header"), std::string::npos) << log;
}

TEST(FlashImage, ImagesShorterThanTheirHeaderAreRefused)
{
    std::vector<uint8_t> image = ImageTestMovie().Write();
    for (size_t size : {size_t(0), size_t(40), size_t(71), size_t(72), size_t(90)}) {
        std::vector<uint8_t> cut(image.begin(), image.begin() + size);
        cut.shrink_to_fit();
        FlashResource movie;
        testsupport::StderrLog quiet;
        EXPECT_FALSE(movie.BindMovie(cut.empty() ? nullptr : cut.data(), uint32_t(cut.size()), "t")) << size;
    }
}

TEST(FlashImage, OneFrameMovieHasTwoFrameOffsetsAndNoIndexBlockIsAllowed)
{
    VmfMovie m;
    m.indexBlock = false;
    m.root.ShowFrame();
    std::vector<uint8_t> image = m.Write();
    EXPECT_EQ(flashimage::LoadU32(image.data() + 76), 28u); // header size 20 + 2 offsets
    flashimage::Framing framing;
    ASSERT_TRUE(flashimage::CheckFraming(image.data(), uint32_t(image.size()), framing));
    EXPECT_EQ(framing.indexOffset, 0u);
    EXPECT_EQ(framing.shownFrames, 1u);
}

TEST(FlashImage, RecordReadsStayInsideTheRecord)
{
    const uint8_t bytes[] = {26, 0, 0, 0, 11, 0, 0, 0, 'a', 'b', 'c', 'x', 'y'};
    const flashimage::Record r(bytes);
    EXPECT_EQ(r.size, 11u);
    EXPECT_EQ(r.U16(8), 'a' | ('b' << 8));
    EXPECT_EQ(r.U16(10), 0u);   // would reach the byte after the record
    EXPECT_EQ(r.U32(0xFFFFFFFE), 0u);
    char text[8];
    EXPECT_EQ(r.Text(8, text, sizeof text), 3u); // cut at the record end, not at 'x'
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(r.Text(8, text, 3), 2u);
    EXPECT_STREQ(text, "ab");
}

// Placement parts are aligned to 4-byte positions of the image: the matrix of an aligned
// record starts at +12 without a character and at +16 with one; clip depth precedes the name.
TEST(FlashImage, PlacementPartsFollowImageAlignment)
{
    const testsupport::VmfMatrix m{2.0f, 3.0f, 0.0f, 0.0f, 40.0f, 60.0f};
    for (int misalign = 0; misalign < 4; ++misalign) {
        VmfMovie movie;
        movie.root.Shape({.id = 1, .bounds = {0, 10, 0, 10}});
        if (misalign)
            movie.root.Raw(200, std::vector<uint8_t>(size_t(misalign), 0)); // moves what follows off alignment
        movie.root.Place({.depth = 1, .character = 1, .matrix = m, .clipDepth = 9, .name = "n"}).ShowFrame();
        FlashTestMovie t(movie);
        ASSERT_TRUE(t.bound) << misalign;
        t.Tick();
        FlashDisplayNode* node = t.movie.root.displayList.NodeAt(1);
        ASSERT_NE(node, nullptr);
        EXPECT_FLOAT_EQ(node->local.matrix.sx, 2.0f) << misalign;
        EXPECT_FLOAT_EQ(node->local.matrix.ty, 60.0f) << misalign;
        EXPECT_EQ(node->clipDepth, 9u);
        EXPECT_STREQ(node->name, "n");
    }
    // Where the matrix lies in an aligned record, with and without the character.
    for (bool withCharacter : {false, true}) {
        VmfMovie movie;
        VmfPlace p{.depth = 1, .matrix = m};
        if (withCharacter)
            p.character = 1;
        movie.root.Place(p).ShowFrame();
        std::vector<uint8_t> image = movie.Write();
        const uint32_t record = 72 + flashimage::LoadU32(image.data() + 76);
        EXPECT_FLOAT_EQ(flashimage::LoadF32(image.data() + record + (withCharacter ? 16 : 12)), 2.0f);
    }
}

TEST(FlashImage, APlacementThatRunsOutEndsAtThePartThatDoesNotFit)
{
    // depth 1, flags: character, matrix (translation only), name; the matrix is cut short.
    VmfMovie movie;
    movie.root.Shape({.id = 1, .bounds = {0, 10, 0, 10}});
    movie.root.Raw(26, {1, 0, 0x26, 0x02, 1, 0, 0, 0, 0, 0, 0xA0, 0x41});
    movie.root.ShowFrame();
    FlashTestMovie t(movie);
    ASSERT_TRUE(t.bound);
    t.Tick();
    FlashDisplayNode* node = t.movie.root.displayList.NodeAt(1);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->record, t.movie.Character(1));
    EXPECT_EQ(node->local.flags & kFlashTransformMatrix, 0u);
    EXPECT_STREQ(node->name, "");
}
