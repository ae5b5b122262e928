// Binding and unbinding a movie: tag handlers, the character dictionary and the bindings.
#include "core/mutex.h"
#include "flash/implementation/flash_image.h"
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_tags.h"
#include "flash_test_movie.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>

using testsupport::VmfMovie;
using testsupport::VmfTimeline;

namespace {

// Finds the nth record of a tag, counting from 0, or null if there are too few. The walk starts
// behind the record at offset 72 and goes from size to size. A record of size 0 ends it, and this
// is tested after the match, since a step of 0 would loop forever.
uint8_t* ResourceTestRecordOf(FlashTestMovie& t, uint32_t tag, int nth = 0)
{
    uint8_t* at = t.image.data() + 72 + flashimage::TagSize(t.image.data() + 72);
    for (;;) {
        const uint32_t size = flashimage::TagSize(at);
        if (flashimage::TagId(at) == tag && nth-- == 0)
            return at;
        if (size == 0)
            return nullptr;
        at += size;
    }
}

} // namespace

TEST(FlashResource, KindsOfTheTagRows)
{
    // Each row gives a tag and its expected kind. The kind equals the tag except in two rows: 28
    // shares kind 5, and 99 gives 999.
    const struct {
        uint32_t tag;
        uint32_t kind;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {7, 7}, {12, 12}, {26, 26}, {28, 5}, {37, 37}, {39, 39}, {64, 64}, {99, 999}};
    for (const auto& c : cases) {
        uint8_t record[8] = {};
        flashimage::StoreU32(record, c.tag);
        // A size of 8 is the header alone: the tag number and the size, four bytes each.
        flashimage::StoreU32(record + 4, 8);
        EXPECT_EQ(FlashCharacterKind(record), c.kind) << c.tag;
    }
}

TEST(FlashResource, BindingSetsUpTheRootAndTheMovieList)
{
    VmfMovie m;
    // Four different bytes, so a wrong byte order in the colour would be noticed.
    m.root.Background(0x11223344).ShowFrame();
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    EXPECT_EQ(t.movie.DictionarySize(), 1u); // highest id 0: one entry
    EXPECT_EQ(FlashResource::MovieListHead(), &t.movie);
    EXPECT_TRUE(t.movie.getFlashConfig().modeFlags & kFlashModeBound);
    EXPECT_EQ(flashimage::TagId(t.image.data() + 72), 39u);
    EXPECT_EQ(t.movie.root.instanceId, 0);
    EXPECT_FLOAT_EQ(t.movie.frameDuration, 1.0f / 30.0f);
    // The colour belongs to the first frame's content, so it is checked only after a tick.
    t.Tick();
    EXPECT_EQ(t.movie.backgroundColor, 0x11223344u);
    {
        // A newly bound movie goes to the head of the list and points to the one before it. The
        // end of this scope takes it out again, and the head returns to the first movie.
        FlashTestMovie second(m);
        EXPECT_EQ(FlashResource::MovieListHead(), &second.movie);
        EXPECT_EQ(second.movie.NextMovie(), &t.movie);
    }
    EXPECT_EQ(FlashResource::MovieListHead(), &t.movie);
    // A second bind of a bound resource is refused.
    EXPECT_FALSE(t.movie.BindMovie(t.image.data(), uint32_t(t.image.size()), "again"));
}

TEST(FlashResource, CharactersOutsideTheDictionaryAreIgnored)
{
    VmfMovie m;
    // The dictionary covers the ids 0 to 2, so shape 2 fits and shape 3 lies just outside.
    m.highestCharacter = 2;
    m.root.Shape({.id = 2, .bounds = {0, 1, 0, 1}}).Shape({.id = 3, .bounds = {0, 1, 0, 1}});
    m.root.Place({.depth = 1, .character = 3}).Place({.depth = 2, .character = 2}).ShowFrame();
    // The capture starts before the movie is bound, so messages from binding and from the tick are
    // both collected.
    testsupport::StderrLog capture;
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    t.Tick();
    const std::string log = capture.Stop();
    EXPECT_NE(log.find("Character id 3 of the tag at offset"), std::string::npos) << log;
    EXPECT_EQ(t.movie.Character(3), nullptr);
    EXPECT_NE(t.movie.CharacterOfKind(2, 2), nullptr);
    EXPECT_EQ(t.movie.CharacterOfKind(2, 11), nullptr); // wrong kind finds nothing
    ASSERT_NE(t.movie.root.displayList.NodeAt(1), nullptr);
    // Placing the unknown character still creates the node at its depth, but without a record.
    // Code that walks the display list has to expect null here.
    EXPECT_EQ(t.movie.root.displayList.NodeAt(1)->record, nullptr);
    EXPECT_NE(t.movie.root.displayList.NodeAt(2)->record, nullptr);
}

TEST(FlashResource, MaterialsBindTheLowestIdOfAHashcode)
{
    VmfMovie m;
    // Both materials carry the same hashcode, and the higher id comes first in the file, so the
    // result shows that the id decides and not the file order.
    m.root.Material(5, "0123456789abcdef0123456789abcdef").Material(3, "0123456789abcdef0123456789abcdef").ShowFrame();
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    // Only the address matters: the test compares it and never reads through it.
    auto* binding = reinterpret_cast<FlashTextureBinding*>(&t);
    // The records are fetched before binding because a bound character's dictionary entry becomes
    // null. From then on its binding is looked up by the record's address.
    uint8_t* three = t.movie.Character(3);
    uint8_t* five = t.movie.Character(5);
    ASSERT_TRUE(three && five); // registered at load
    t.movie.BindMaterial(reinterpret_cast<const uint8_t*>("0123456789abcdef0123456789abcdef"), binding);
    EXPECT_EQ(t.movie.Character(3), nullptr);
    // One call binds one record, so the second material with this hashcode is still unbound.
    EXPECT_EQ(t.movie.Character(5), five);
    EXPECT_EQ(t.movie.GetBinding(three).first, binding);
    EXPECT_EQ(t.movie.GetBinding(five).first, nullptr);
    // No matching record: the hashcode is printed, never more than 32 characters of it.
    uint8_t unterminated[40];
    // 40 bytes without a terminator. The expected message closes its quote after 32 of them, so
    // reading further would fail the check.
    std::memset(unterminated, 'h', sizeof unterminated);
    testsupport::StderrLog capture;
    t.movie.BindMaterial(unterminated, binding);
    const std::string log = capture.Stop();
    EXPECT_NE(log.find("Failed to bind material with hashcode '" + std::string(32, 'h') + "' (not matching tag found)"),
              std::string::npos)
        << log;
}

TEST(FlashResource, BitmapsBindByNumberThroughTheIndexBlock)
{
    VmfMovie m;
    m.root.Bitmap({.id = 1, .width = 1}).Bitmap({.id = 2, .width = 2}).Shape({.id = 3, .bounds = {0, 1, 0, 1}}).ShowFrame();
    // Each entry ties a character id to a bitmap number. Three entries share the number 7, but
    // only the first names a bitmap in the dictionary; the other two must be passed over.
    m.index = {{.id = 1, .number = 7, .width = 64, .height = 32, .umin = 1, .vmin = 2, .umax = 0.5f, .vmax = 0.25f},
               {.id = 2, .number = 8, .width = 99},
               {.id = 3, .number = 7},  // not a bitmap
               {.id = 90, .number = 7}}; // outside the dictionary
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    uint8_t* one = t.movie.Character(1);
    ASSERT_NE(one, nullptr);
    t.movie.BindBitmapsByNumber(5, nullptr); // no entry carries 5: nothing changes
    EXPECT_EQ(t.movie.Character(1), one);
    auto* binding = reinterpret_cast<FlashTextureBinding*>(&m);
    t.movie.BindBitmapsByNumber(7, binding);
    EXPECT_EQ(t.movie.Character(1), nullptr);
    EXPECT_NE(t.movie.Character(2), nullptr);
    EXPECT_EQ(t.movie.GetBinding(one).first, binding);
    const flashimage::Record r(one);
    // Binding copies the index entry into the record: the bitmap was built with width 1 and now
    // has 64 x 32. The texture coordinates follow, with vmin at offset 24 and vmax at 32.
    EXPECT_EQ(r.U32(12), 64u);
    EXPECT_EQ(r.U32(16), 32u);
    EXPECT_EQ(r.U32(24), 2u);
    EXPECT_FLOAT_EQ(r.F32(32), 0.25f);
}

TEST(FlashResource, UnbindRunsTheUnloadHandlers)
{
    VmfMovie m;
    m.root.Sound(4).EditText({.id = 5}).ShowFrame();
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    // The record is found by walking the image, whose memory belongs to the test movie, so the
    // pointer can still be read after Unbind.
    uint8_t* sound = ResourceTestRecordOf(t, 14);
    uint8_t* field = ResourceTestRecordOf(t, 37);
    ASSERT_TRUE(sound && field);
    EXPECT_EQ(field[47], 0); // the runtime byte is cleared at load
    EXPECT_EQ(t.movie.Character(4), sound);
    // The bytes are filled with a value other than 0, so the zeros found after Unbind must come
    // from the unload handler.
    std::memset(sound + 12, 0x55, 8); // a sound bound meanwhile
    t.Tick(2);
    t.movie.Unbind();
    for (int i = 12; i < 20; ++i)
        EXPECT_EQ(sound[i], 0) << i;
    EXPECT_FALSE(t.movie.IsBound());
    EXPECT_EQ(FlashResource::MovieListHead(), nullptr);
}

TEST(FlashResource, TheActiveScopeRestoresThePreviousMovie)
{
    FlashResource a, b;
    // The outer scope puts back whatever was active when it began, so this has to be null for the
    // last pointer check to hold.
    gpActiveFlashResource = nullptr;
    {
        // The resources are never bound: the scope only sets the active pointer, and the inner one
        // ends first, which brings back a and then null.
        FlashActiveScope outer(&a);
        {
            FlashActiveScope inner(&b);
            EXPECT_EQ(gpActiveFlashResource, &b);
        }
        EXPECT_EQ(gpActiveFlashResource, &a);
    }
    EXPECT_EQ(gpActiveFlashResource, nullptr);
    EXPECT_STREQ(FlashMutex().GetName(), "Flash");
}
