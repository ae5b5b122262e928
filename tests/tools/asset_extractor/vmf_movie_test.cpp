// The movie generator's reader and writer of movie images: round trips byte for byte, stale
// framing mended by the writer, every refusal and warning, and the placement records.
#include "tools/asset_extractor/vmf_movie.h"

#include "core/crc32.h"
#include "flash/implementation/flash_image.h"
#include "flash/implementation/flash_sprite.h"
#include "support/byte_writer.h"
#include "support/vmf_writer.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using testsupport::VmfDamage;
using testsupport::VmfTimeline;

[[gnu::format(printf, 1, 2)]] std::string VmfText(const char* format, ...)
{
    // vsnprintf cuts texts longer than 159 characters. The format attribute above lets the
    // compiler check the arguments against the format.
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

uint32_t VmfWord(const std::vector<uint8_t>& image, size_t at)
{
    return flashimage::LoadU32(image.data() + at);
}

bool VmfPlayerAccepts(const std::vector<uint8_t>& image)
{
    flashimage::Framing framing;
    // This asks the player's framing check instead of the reader under test, so a mistake shared
    // by ParseVMF and WriteVMF is still caught.
    return flashimage::CheckFraming(image.data(), uint32_t(image.size()), framing);
}

// Sprites nested two deep (the first root tag, so it starts right after the root header),
// labels, placements with every flag, actions, a font and three XIXT records. The highest
// character id, 12, is defined in the innermost sprite.
testsupport::VmfMovie VmfRichMovie()
{
    // This placement sets move and a character together, while moveOnly below names no character.
    // CollectPlacedCharacters must report the first and pass over the second.
    testsupport::VmfPlace every;
    every.depth = 2;
    every.character = 10;
    every.move = true;
    every.matrix = testsupport::VmfMatrix{2.0f, 3.0f, 0.5f, -0.5f, 100.0f, -40.0f};
    every.color = testsupport::VmfColor{};
    every.ratio = 7;
    every.clipDepth = 4;
    every.name = "menu";
    testsupport::VmfPlace moveOnly;
    moveOnly.depth = 2;
    moveOnly.move = true;
    moveOnly.matrix = testsupport::VmfMatrix{};
    moveOnly.matrixParts = testsupport::kVmfMatrixTranslate;

    VmfTimeline inner;
    inner.Shape({.id = 12, .bounds = {0, 10, 0, 10}}).Place({.depth = 1, .character = 12}).ShowFrame();
    VmfTimeline middle;
    middle.Sprite(11, inner).Place({.depth = 1, .character = 11}).Label("idle").ShowFrame().ShowFrame();
    testsupport::VmfMovie movie;
    movie.root.Sprite(10, middle).Font({.id = 5, .glyphs = {{'A', 512, {}}}});
    movie.root.Label("open").Place(every).Action(testsupport::VmfActionBytes({0x07})).ShowFrame();
    movie.root.Place(moveOnly).Remove(2).ShowFrame();
    movie.index = {{.id = 1, .number = 0}, {.id = 2, .number = 1}, {.id = 3, .number = 2}};
    return movie;
}

// A root of the given number of ShowFrame tags, framed by hand (the fixture writer keeps its
// frame count to 16 bits).
std::vector<uint8_t> VmfFramesImage(uint32_t frames)
{
    testsupport::ByteWriter w;
    w.Text("VMF").U8(0).U8(1).U8(2).U16LE(8).Zeros(64);
    // A sprite header is 20 fixed bytes and a table of frames + 1 offsets from the start of the
    // sprite, the last one pointing at the End tag. With one frame the header is 28 bytes, the
    // offsets are 28 and 36, and the span is 28 + 8 + 8 = 44.
    const uint32_t header = 24 + 4 * frames;
    // For 65536 frames the stored 16-bit count wraps to 0, so the count field alone cannot tell
    // the reader that there are too many.
    w.U32LE(39).U32LE(header).U32LE(0).U16LE(uint16_t(frames)).U16LE(1).U32LE(header + 8 * frames + 8);
    for (uint32_t i = 0; i <= frames; ++i)
        w.U32LE(header + 8 * i);
    for (uint32_t i = 0; i < frames; ++i)
        w.U32LE(1).U32LE(8);
    w.U32LE(0).U32LE(0).Text("XIXT").U32LE(0);
    // The header was written with a zero checksum. Left so, it would not match and would draw the
    // CRC warning, while the cases built on this image expect none.
    testsupport::ResealVmf(w.bytes);
    return w.bytes;
}

// Sprites nested `levels` deep below the root, each without frames.
std::vector<uint8_t> VmfNestedImage(int levels)
{
    VmfTimeline chain;
    // The innermost sprite gets the id levels and the one directly under the root gets 1. A sprite
    // header without frames is 24 bytes, so sprite k starts at 72 + 24 * k, which the depth error
    // below relies on.
    for (int id = levels; id >= 1; --id) {
        VmfTimeline outer;
        outer.Sprite(uint32_t(id), chain);
        chain = outer;
    }
    testsupport::VmfMovie movie;
    movie.root = chain;
    return movie.Write();
}

TEST(VmfMovie, WriterMovieRoundTripsByteForByte)
{
    std::vector<uint8_t> image = VmfRichMovie().Write();
    image.insert(image.end(), {1, 2, 3, 4, 5});
    VMFMovie movie;
    ASSERT_TRUE(ParseVMF(movie, image.data(), image.size())) << movie.error;
    EXPECT_EQ(movie.warnings, std::vector<std::string>{"5 trailing bytes past the XIXT block"});
    EXPECT_EQ(WriteVMF(movie), image);

    // The tree: the root's own tags, the two nested sprites, the records kept as data.
    EXPECT_EQ(movie.root.code, 39u);
    // The nine are the sprite, the font, the label, the placement, the action, a ShowFrame, the
    // move, the removal and the second ShowFrame. The End tag is not kept as a child.
    ASSERT_EQ(movie.root.children.size(), 9u);
    EXPECT_EQ(CountFrames(movie.root), 2u);
    const VMFTag& middle = movie.root.children[0];
    EXPECT_EQ(middle.code, 39u);
    EXPECT_EQ(middle.spriteId, 10u);
    EXPECT_EQ(middle.depthCount, 16u);
    EXPECT_TRUE(middle.data.empty());
    ASSERT_EQ(middle.children.size(), 5u);
    EXPECT_EQ(CountFrames(middle), 2u);
    EXPECT_EQ(middle.children[0].spriteId, 11u);
    EXPECT_EQ(middle.children[2].data, (std::vector<uint8_t>{'i', 'd', 'l', 'e', 0, 0, 0, 0}));
    EXPECT_EQ(movie.xixtRecords.size(), 3u);
    EXPECT_EQ(movie.xixtRecords[2][0], 3u);
    EXPECT_EQ(movie.trailingBytes, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(movie.characterCount, 12u);
    EXPECT_EQ(movie.NextFreeCharacterId(), 13);

    uint32_t id = 0;
    EXPECT_TRUE(movie.root.children[1].GetCharacterId(id)); // the font
    EXPECT_EQ(id, 5u);
    EXPECT_FALSE(movie.root.children[2].GetCharacterId(id)); // a label defines nothing
    std::vector<uint16_t> placed;
    // Characters are appended, so the second call adds to the result of the first. Nested sprites
    // are not entered, or the 12 placed in the innermost one would turn up as well.
    movie.root.CollectPlacedCharacters(placed); // the move-only placement names no character
    middle.CollectPlacedCharacters(placed);
    EXPECT_EQ(placed, (std::vector<uint16_t>{10, 11}));

    // A copy owns its tree.
    VMFTag copy = movie.root;
    // This changes a tag two levels down, which a shallow copy of the children would share with
    // the original.
    copy.children[0].children[0].spriteId = 99;
    EXPECT_EQ(movie.root.children[0].children[0].spriteId, 11u);
}

TEST(VmfMovie, NewMovieWritesAnImageThePlayerAccepts)
{
    const VMFMovie fresh;
    const std::vector<uint8_t> image = WriteVMF(fresh);
    // The parts are 72 bytes of file header, 24 for a root without frames, 8 for its End tag and 8
    // for an empty XIXT block, 112 together.
    ASSERT_EQ(image.size(), 72u + 24 + 8 + 8);
    EXPECT_EQ(image[5], 2);
    EXPECT_EQ(flashimage::LoadU16(image.data() + 6), 8);
    EXPECT_EQ(flashimage::LoadU16(image.data() + 60), 60);
    // The checksum sits at offset 68 and covers the 68 bytes before it, so the writer must compute
    // it after the other header fields are set.
    EXPECT_EQ(VmfWord(image, 68), crc::Standard(image.data(), 68));
    EXPECT_TRUE(VmfPlayerAccepts(image));
    VMFMovie movie;
    ASSERT_TRUE(ParseVMF(movie, image.data(), image.size())) << movie.error;
    EXPECT_TRUE(movie.warnings.empty());
    EXPECT_EQ(movie.NextFreeCharacterId(), 0);
}

TEST(VmfMovie, StaleFramingWarnsAndIsWrittenConsistent)
{
    const testsupport::VmfMovie source = VmfRichMovie();
    const std::vector<uint8_t> sound = source.Write();
    const uint16_t rootFrames = source.root.FrameCount();
    const size_t nested = 72 + 24 + 4 * size_t(rootFrames); // the first root tag
    // The offset table starts 20 bytes into the sprite, so 24 is its second entry, the start of
    // frame 2. The span read below lies at 16.
    const uint32_t frame2 = VmfWord(sound, 72 + 24);
    const uint32_t span = VmfWord(sound, nested + 16);
    const struct {
        VmfDamage damage;
        std::string warning;
    } cases[] = {
        {VmfDamage::kFrameTable, VmfText("sprite at 0x48 stores %u frames, has %u", rootFrames + 1u, rootFrames + 0u)},
        {VmfDamage::kFrameOffset, VmfText("sprite at 0x48 frame 2 stores 0x%x, starts at 0x%x", frame2 + 8, frame2)},
        {VmfDamage::kSpan, VmfText("sprite at 0x%zx stores span 0x%x, has 0x%x", nested, span + 4, span)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::VmfDamageName(c.damage));
        const std::vector<uint8_t> stale = source.Write(c.damage);
        VMFMovie movie;
        ASSERT_TRUE(ParseVMF(movie, stale.data(), stale.size())) << movie.error;
        // The whole list is compared: one damaged field must give one warning, with no further one
        // from the checksum or the other framing fields.
        EXPECT_EQ(movie.warnings, std::vector<std::string>{c.warning});
        const std::vector<uint8_t> written = WriteVMF(movie);
        // The writer works out frame counts, offsets and spans from the tree, so the stale value
        // is gone and the undamaged image comes back.
        EXPECT_EQ(written, sound);
        EXPECT_TRUE(VmfPlayerAccepts(written));
        VMFMovie again;
        ASSERT_TRUE(ParseVMF(again, written.data(), written.size()));
        EXPECT_TRUE(again.warnings.empty());
    }
}

TEST(VmfMovie, RefusalsAndWarnings)
{
    static_assert(kVMFMaxSpriteLevels == kFlashMaxSpriteLevels, "the reader stops where the player does");
    // One frame at the root: header 28 bytes at 0x48, ShowFrame at 0x64, End at 0x6c, XIXT at 0x74.
    testsupport::VmfMovie plain;
    plain.root.ShowFrame();
    plain.index = {{.id = 1}};
    const std::vector<uint8_t> image = plain.Write();
    // The CRC covers the first 68 bytes, so a patch among the tags leaves it valid and the case
    // meets just the error under test.
    auto patched = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> copy = image;
        flashimage::StoreU32(copy.data() + at, value);
        return copy;
    };
    testsupport::VmfMovie bare = plain;
    bare.indexBlock = false;
    // A nested sprite at 0x64 with its End tag at 0x88.
    testsupport::VmfMovie withSprite;
    withSprite.root.Sprite(1, VmfTimeline().ShowFrame()).ShowFrame();
    std::vector<uint8_t> badCrc = plain.Write(VmfDamage::kChecksum);
    const std::string crcWarning =
        VmfText("header CRC %08x, computed %08x", VmfWord(badCrc, 68), crc::Standard(badCrc.data(), 68));

    // 92 bytes are the 72 of the file header and the 20 fixed bytes of the root, enough to pass
    // the size check but not to hold the 28-byte root header, so the message changes. The End tag
    // cases differ by level: size 0 is normal at the root and 8 in a nested sprite, and the
    // reverse draws a warning without failing the parse.
    const struct {
        const char* name;
        std::vector<uint8_t> image;
        std::string error; // empty: the parse succeeds
        std::vector<std::string> warnings;
    } cases[] = {
        {"91 bytes", {image.begin(), image.begin() + 91}, "file too small", {}},
        {"92 bytes", {image.begin(), image.begin() + 92}, "sprite at 0x48 has a bad header size 0x1c", {}},
        {"magic", plain.Write(VmfDamage::kMagic), "bad magic", {}},
        {"header CRC", badCrc, "", {crcWarning}},
        {"tag size 7", patched(0x64 + 4, 7), "tag 0x1 at 0x64 has a bad size 0x7", {}},
        {"tag ends at the image end", [&] {
             // The ShowFrame at 0x64 is stretched to the last byte of an image without XIXT. Its
             // size stays in bounds, yet nothing is left for the End tag, so the error names the
             // sprite and not the tag.
             std::vector<uint8_t> b = bare.Write();
             flashimage::StoreU32(b.data() + 0x64 + 4, uint32_t(b.size() - 0x64));
             return b;
         }(), "sprite at 0x48 runs past the end of the file", {}},
        {"root End size 8", plain.Write(VmfDamage::kRootEndSize), "", {"End tag at 0x6c has size 8"}},
        {"nested End size 0", withSprite.Write(VmfDamage::kSpriteEndSize), "", {"End tag at 0x88 has size 0"}},
        {"sprite header 20", withSprite.Write(VmfDamage::kSpriteHeaderSmall), "sprite at 0x64 has a bad header size 0x14", {}},
        {"no XIXT", bare.Write(), "missing XIXT block at 0x74", {}},
        {"XIXT short", plain.Write(VmfDamage::kIndexIncomplete), "XIXT block truncated (2 entries)", {}},
        {"nested at the player's deepest level", VmfNestedImage(kFlashMaxSpriteLevels - 1), "", {}},
        {"nested one level deeper", VmfNestedImage(kFlashMaxSpriteLevels),
         VmfText("sprite at 0x%x lies %d levels deep, deeper than the player walks", 72u + 24u * kFlashMaxSpriteLevels,
                 kFlashMaxSpriteLevels),
         {}},
        {"65535 frames", VmfFramesImage(65535), "", {}},
        {"65536 frames", VmfFramesImage(65536), "sprite at 0x48 has more than 65535 frames", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VMFMovie movie;
        const bool parsed = ParseVMF(movie, c.image.data(), c.image.size());
        EXPECT_EQ(parsed, c.error.empty());
        EXPECT_EQ(movie.error, c.error);
        EXPECT_EQ(movie.warnings, c.warnings);
        if (!parsed)
            continue;
        // Warnings mended, the written image is consistent; without warnings, identical.
        const std::vector<uint8_t> written = WriteVMF(movie);
        EXPECT_TRUE(VmfPlayerAccepts(written));
        // Equality is asked just for input without warnings, since the writer mends what a warning
        // names, the header CRC included.
        if (c.warnings.empty()) {
            EXPECT_EQ(written, c.image);
        }
    }
}

struct VmfPlacementCase {
    const char* name;
    std::vector<uint8_t> data;
    VMFPlacement expected;
};

std::vector<uint8_t> VmfPlacementBytes(std::initializer_list<uint16_t> head, std::initializer_list<float> floats,
                                    std::vector<uint8_t> tail)
{
    // No padding is added here, so the zeros that align a block to 4 are spelled out in head. In
    // {3, 0x386, 4, 0} depth, flags and character take 6 bytes, and the 0 brings the floats to
    // offset 8.
    testsupport::ByteWriter w;
    for (uint16_t v : head)
        w.U16LE(v);
    for (float f : floats)
        w.F32LE(f);
    return w.Bytes(tail).bytes;
}

TEST(VmfMovie, PlacementsDecodeAndEncodeEveryField)
{
    // The flags choose the fields: 0x386 is 0x02 character, 0x04 matrix, 0x80 rotation and skew,
    // 0x100 scale and 0x200 translation. The floats come in the order scale, rotation and skew,
    // translation. Colour values are signed 16-bit, so 0xFFFF reads as -1 and 0x8000 as -32768.
    const VmfPlacementCase cases[] = {
        // A matrix flag without parts: the identity, the padding only.
        {"identity matrix", {1, 0, 6, 0, 9, 0, 0, 0}, {.depth = 1, .flags = 0x06, .characterId = 9}},
        {"every matrix part", VmfPlacementBytes({3, 0x386, 4, 0}, {2, 0.5f, 0.25f, -0.25f, 640, -8}, {}),
         {.depth = 3, .flags = 0x386, .characterId = 4, .scaleX = 2, .scaleY = 0.5f, .rotateSkew0 = 0.25f,
          .rotateSkew1 = -0.25f, .translateX = 640, .translateY = -8}},
        {"move and colour transform", VmfPlacementBytes({5, 0x09, 256, 128, 0xFFFF, 0, 10, uint16_t(-20), 30, 0x8000}, {}, {}),
         {.depth = 5, .flags = 0x09, .colorTransform = {256, 128, -1, 0, 10, -20, 30, -32768}}},
        // Both blocks aligned: two zeros before the matrix, none before the colours.
        {"matrix then colour transform",
         VmfPlacementBytes({6, 0x20E, 2, 0}, {1, 2}, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0}),
         {.depth = 6, .flags = 0x20E, .characterId = 2, .translateX = 1, .translateY = 2,
          .colorTransform = {1, 2, 3, 4, 5, 6, 7, 8}}},
        {"ratio, clip depth and name", VmfPlacementBytes({7, 0x70, 300, 9}, {}, {'b', 't', 'n', '_', 'o', 'k', 0, 0}),
         {.depth = 7, .flags = 0x70, .ratio = 300, .clipDepth = 9, .name = "btn_ok", .rest = {0}}},
        // Clip actions after the name, written back unpadded.
        {"rest after the name", VmfPlacementBytes({8, 0x20}, {}, {'a', 0, 0x3F, 0, 0, 0, 0xAA}),
         {.depth = 8, .flags = 0x20, .name = "a", .rest = {0x3F, 0, 0, 0, 0xAA}}},
    };
    for (const VmfPlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        VMFPlacement p;
        ASSERT_TRUE(p.Parse(c.data));
        const VMFPlacement& e = c.expected;
        EXPECT_EQ(p.depth, e.depth);
        EXPECT_EQ(p.flags, e.flags);
        EXPECT_EQ(p.characterId, e.characterId);
        EXPECT_EQ(p.scaleX, e.scaleX);
        EXPECT_EQ(p.scaleY, e.scaleY);
        EXPECT_EQ(p.rotateSkew0, e.rotateSkew0);
        EXPECT_EQ(p.rotateSkew1, e.rotateSkew1);
        EXPECT_EQ(p.translateX, e.translateX);
        EXPECT_EQ(p.translateY, e.translateY);
        EXPECT_EQ(p.colorTransform, e.colorTransform);
        EXPECT_EQ(p.ratio, e.ratio);
        EXPECT_EQ(p.clipDepth, e.clipDepth);
        EXPECT_EQ(p.name, e.name);
        EXPECT_EQ(p.rest, e.rest);
        EXPECT_EQ(p.Write(), c.data);
        // The expected placement never went through Parse, so this shows that Write needs nothing
        // but the public fields.
        EXPECT_EQ(e.Write(), c.data);
    }

    // Built in code: no rest means padding to 4; unflagged values are left out.
    const VMFPlacement built{.depth = 7, .flags = 0x22, .characterId = 3, .scaleX = 4, .ratio = 55, .name = "ab"};
    // Depth, flags, character and the name with its NUL take 2 + 2 + 2 + 3 = 9 bytes, padded to
    // 12. scaleX and ratio are set, but their flag bits are not.
    EXPECT_EQ(built.Write(), (std::vector<uint8_t>{7, 0, 0x22, 0, 3, 0, 'a', 'b', 0, 0, 0, 0}));

    // Apart from the first, these end before what their flags call for. The scale needs two floats
    // and gets one, the colour transform needs eight values and gets seven, and the matrix without
    // parts needs two bytes of padding to reach offset 8.
    const struct {
        const char* name;
        std::vector<uint8_t> data;
    } refused[] = {
        {"three bytes", {1, 0, 2}},
        {"character cut short", {1, 0, 2, 0, 9}},
        {"name without its NUL", {1, 0, 0x20, 0, 'a', 'b'}},
        {"scale cut short", VmfPlacementBytes({1, 0x104}, {2}, {})},
        {"matrix padding past the end", {1, 0, 6, 0, 9, 0}},
        {"colour transform cut short", VmfPlacementBytes({1, 0x08, 1, 2, 3, 4, 5, 6, 7}, {}, {})},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        VMFPlacement p;
        EXPECT_FALSE(p.Parse(r.data));
    }
}

TEST(VmfMovie, FrameLabelsArePaddedToAMultipleOf4)
{
    const VMFTag open = MakeFrameLabelTag("open");
    EXPECT_EQ(open.code, 43u);
    EXPECT_EQ(open.data, (std::vector<uint8_t>{'o', 'p', 'e', 'n', 0, 0, 0, 0}));
    const VMFTag ruvane = MakeFrameLabelTag("ruvane_12");
    // Nine characters and the NUL make 10 bytes, padded to 12. The last check ORs the three bytes
    // after the name, so one comparison shows that they are zero.
    ASSERT_EQ(ruvane.data.size(), 12u);
    EXPECT_EQ(std::string(ruvane.data.begin(), ruvane.data.begin() + 9), "ruvane_12");
    EXPECT_EQ(ruvane.data[9] | ruvane.data[10] | ruvane.data[11], 0);
}

} // namespace
