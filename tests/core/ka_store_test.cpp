/*
 * Exercises a serial store that writes typed values big-endian behind a 16-bit type id and reads
 * them back in the same order. The bytes live either in memory the store owns and grows, or in a
 * block lent to it through set_buffer. A failed operation puts the store into an error state in
 * which pushes are dropped and pops return zero, until the next begin call succeeds. The tests
 * compare raw bytes, cursor, size and log text, and end with a random round trip.
 */
#include "core/ka_store.h"
#include "platform/debugger.h"
#include "support/byte_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using testsupport::ByteWriter;

// Copies the image from the id up to the current size, so spare capacity is left out of
// comparisons.
std::vector<uint8_t> Bytes(const kaStore& store)
{
    return std::vector<uint8_t>(store.get_buffer(), store.get_buffer() + store.get_size());
}

// Runs f with the log reaching stderr and returns what it printed.
std::string CaptureLog(const std::function<void()>& f)
{
    platform::SetDebuggerOutputForced(true);
    testing::internal::CaptureStderr();
    f();
    std::string out = testing::internal::GetCapturedStderr();
    // Switched off again so that later tests do not print their log.
    platform::SetDebuggerOutputForced(false);
    return out;
}

// A store lent over a copy of the bytes, as a reader of a loaded file sees it.
struct LentStore {
    // Declared before the store, so the bytes exist when the constructor lends them and outlive
    // the store. The vector must not be resized afterwards, because the store points into it.
    std::vector<uint8_t> memory;
    kaStore store;
    explicit LentStore(std::vector<uint8_t> bytes) : memory(std::move(bytes))
    {
        // Lending counts the whole block as data and puts the cursor behind the id, so pops work
        // without a begin_read.
        store.set_buffer(memory.data(), uint32_t(memory.size()));
    }
};

// There are no type tags and no padding. The first image is the id 00 07, four bytes for the int,
// then a two-byte length and the characters of "ab" without a terminator.
TEST(KaStore, WritesValuesBigEndianBackToBack)
{
    kaStore s;
    s.begin_write(7);
    s.push_int(1);
    s.push_string("ab");
    EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0x00, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x61, 0x62}));

    kaStore all;
    all.begin_write(0x1234);
    all.push_byte(0xAB);
    all.push_ushort(0xCDEF);
    // Minus two is written as its bit pattern FFFFFFFE. The floats below are likewise stored by
    // their bits, 1.0f as 3F800000.
    all.push_int(uint32_t(-2));
    all.push_ulonglong(0x0102030405060708ull);
    all.push_float(1.0f);
    all.push_double(-2.0);
    all.push_string("");
    const uint8_t raw[] = {9, 8, 7};
    all.push_buffer(raw, 3);
    ByteWriter expected;
    expected.U16BE(0x1234).U8(0xAB).U16BE(0xCDEF).U32BE(0xFFFFFFFE).U64BE(0x0102030405060708ull).U32BE(0x3F800000);
    expected.U64BE(0xC000000000000000ull).U16BE(0).U16BE(3).U8(9).U8(8).U8(7);
    EXPECT_EQ(Bytes(all), expected.bytes);
    EXPECT_EQ(all.has_error(), 0);

    // A nested store is its size, then its image with its own id first.
    kaStore outer;
    outer.begin_write(1);
    outer.push_object(s);
    ByteWriter nested;
    // The inner image is 10 bytes: 2 for the id, 4 for the int, 2 for the length and 2 characters.
    nested.U16BE(1).U16BE(10).Bytes(Bytes(s));
    EXPECT_EQ(Bytes(outer), nested.bytes);
}

// The first block has 4 bytes, of which the id takes 2. Two single bytes fill it exactly without
// growth, and the int then asks for 4 more, giving 4 + 4 + 512 = 520. On owned memory clear gives
// the block back.
TEST(KaStore, OwnedBufferGrowsByTheRequestPlusSlack)
{
    kaStore s;
    s.begin_write(1);
    EXPECT_EQ(s.get_capacity(), 4u);
    EXPECT_EQ(s.get_size(), 2u);
    s.push_byte(1);
    s.push_byte(2);
    EXPECT_EQ(s.get_capacity(), 4u);
    s.push_int(3);
    EXPECT_EQ(s.get_capacity(), 4u + 4u + 512u);
    EXPECT_EQ(s.get_size(), 8u);
    s.clear();
    EXPECT_EQ(s.get_capacity(), 0u);
    EXPECT_EQ(s.get_buffer(), nullptr);
    EXPECT_EQ(s.get_size(), 0u);
}

// A named read turns the name into an id and compares it with the first two bytes. On a match the
// cursor stands at 2, ready for the first value.
TEST(KaStore, TypeIdFromNameAndNamedRead)
{
    EXPECT_EQ(kaStore::TypeIdFromName("abc"), 0x74E6);

    LentStore ok({0x74, 0xE6, 0x00, 0x05});
    EXPECT_EQ(ok.store.get_type_id(), 0x74E6);
    EXPECT_EQ(ok.store.begin_read_named("abc"), 0);
    EXPECT_EQ(ok.store.get_cursor(), 2u);
    EXPECT_EQ(ok.store.pop_ushort(), 5);

    LentStore wrong({0x74, 0xE7, 0x00, 0x05});
    EXPECT_EQ(wrong.store.begin_read_named("abc"), -1);
    EXPECT_EQ(wrong.store.has_error(), -1);
    EXPECT_EQ(wrong.store.get_type_id(), 0x74E7);
    // The bytes 00 05 are there, but the failed begin left the error state set, so the pop returns
    // 0.
    EXPECT_EQ(wrong.store.pop_ushort(), 0);

    kaStore empty;
    // An absent id reads as 0, yet asking for id 0 must still fail. The same holds for the single
    // byte below.
    EXPECT_EQ(empty.begin_read(0), -1);
    // One byte is not an id.
    LentStore oneByte({0x00});
    EXPECT_EQ(oneByte.store.get_type_id(), 0);
    EXPECT_EQ(oneByte.store.begin_read(0), -1);
}

// Three bytes follow the id, enough for a byte but not for an int. The failing pop takes nothing,
// so the cursor stays at 2, and from then on even pop_byte fails.
TEST(KaStore, TruncatedPopSetsErrorStateAndEveryLaterPopFailsWithItsLine)
{
    {
        LentStore first({0x00, 0x01, 0xAA, 0xBB, 0xCC});
        EXPECT_EQ(first.store.pop_byte(), 0xAA); // a byte was there
    }
    LentStore t({0x00, 0x01, 0xAA, 0xBB, 0xCC});
    std::string log = CaptureLog([&] { EXPECT_EQ(t.store.pop_int(), 0); });
    EXPECT_NE(log.find("[ERROR] core/ka_store.cpp:"), std::string::npos) << log;
    // Each pop logs a fixed text with a number of its own, so a log line tells which kind of read
    // failed.
    EXPECT_NE(log.find(" >> pop_int()=>file .\\sources\\kaStore line:1091\n"), std::string::npos) << log;
    EXPECT_EQ(t.store.has_error(), -1);
    EXPECT_FALSE(t.store.can_read());
    EXPECT_EQ(t.store.get_cursor(), 2u);

    struct Case {
        const char* text;
        std::function<bool(kaStore&)> pop; // true when the pop returned zero
    };
    char text[8] = "x";
    uint8_t buffer[4] = {};
    kaStore other;
    // All cases run on the store that already failed. The lambdas for text and objects also show
    // that a failed pop reports zero or false, and the text one that its destination keeps "x".
    const Case cases[] = {
        {"pop_byte()=>file .\\sources\\kaStore line:1100\n", [](kaStore& s) { return s.pop_byte() == 0; }},
        {"pop_ushort()=>file .\\sources\\kaStore line:1082\n", [](kaStore& s) { return s.pop_ushort() == 0; }},
        {"pop_int()=>file .\\sources\\kaStore line:1091\n", [](kaStore& s) { return s.pop_int() == 0; }},
        {"pop_uint()=>file .\\sources\\kaStore line:1109\n", [](kaStore& s) { return s.pop_uint() == 0; }},
        {"pop_ulong()=>file .\\sources\\kaStore line:1405\n", [](kaStore& s) { return s.pop_ulong() == 0; }},
        {"pop_ulonglong()=>file .\\sources\\kaStore line:1415\n", [](kaStore& s) { return s.pop_ulonglong() == 0; }},
        {"pop_float()=>file .\\sources\\kaStore line:1436\n", [](kaStore& s) { return s.pop_float() == 0.0f; }},
        {"pop_double()=>file .\\sources\\kaStore line:1446\n", [](kaStore& s) { return s.pop_double() == 0.0; }},
        {"pop_string_noalloc()=>file .\\sources\\kaStore line:1334\n",
         [&](kaStore& s) { return s.pop_string_noalloc(text, 7) == 0 && std::strcmp(text, "x") == 0; }},
        {"pop_buffer_noalloc()=>file .\\sources\\kaStore line:1310\n",
         [&](kaStore& s) { return s.pop_buffer_noalloc(buffer, 4) == 0; }},
        {"pop_object_noalloc()=>file .\\sources\\kaStore line:1240\n",
         [&](kaStore& s) { return !s.pop_object_noalloc(other); }},
    };
    for (const Case& c : cases) {
        bool zero = false;
        std::string line = CaptureLog([&] { zero = c.pop(t.store); });
        EXPECT_TRUE(zero) << c.text;
        EXPECT_NE(line.find(std::string(" >> ") + c.text), std::string::npos) << line;
        EXPECT_EQ(t.store.get_cursor(), 2u);
    }
}

// The store holds 3 bytes, so seeking to 100 fails. The two pushes after it vanish without
// changing the size. Both begin_read and begin_write clear the error, and begin_write also starts
// a new image, so the old byte is gone.
TEST(KaStore, ErrorStateStopsPushesUntilTheNextBegin)
{
    kaStore s;
    s.begin_write(3);
    s.push_byte(1);
    EXPECT_EQ(s.seek(100), -1); // a failed seek sets the error state
    s.push_int(5);
    s.push_string("lost");
    EXPECT_EQ(s.get_size(), 3u);
    EXPECT_EQ(s.begin_read(3), 0);
    EXPECT_EQ(s.has_error(), 0);
    EXPECT_EQ(s.pop_byte(), 1);
    s.begin_write(4);
    s.push_byte(9);
    EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0, 4, 9}));
}

// The maximum counts characters without the terminator, so the destination needs one byte more.
// The cursor moves by the stored length, not by the copied one, which keeps the next value in
// step.
TEST(KaStore, StringPopCutsToTheMaximumAndSkipsTheWholeValue)
{
    kaStore s;
    s.begin_write(1);
    s.push_string("hello");
    s.push_ushort(0x4242);
    ASSERT_EQ(s.begin_read(1), 0);
    char out[8];
    // Filled with a visible character, so that the end of "hel" can come from nothing but the pop
    // itself.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(s.pop_string_noalloc(out, 3), 3u);
    EXPECT_STREQ(out, "hel");
    // 2 for the id, 2 for the length and all 5 characters of "hello", although 3 were copied.
    EXPECT_EQ(s.get_cursor(), 2u + 2u + 5u);
    EXPECT_EQ(s.pop_ushort(), 0x4242);

    // An empty value leaves the destination alone.
    kaStore e;
    e.begin_write(1);
    e.push_string("");
    EXPECT_EQ(Bytes(e), (std::vector<uint8_t>{0, 1, 0, 0}));
    ASSERT_EQ(e.begin_read(1), 0);
    EXPECT_EQ(e.pop_string_noalloc(out, 7), 0u);
    // Still the first letter left by the earlier pop.
    EXPECT_EQ(out[0], 'h');
    EXPECT_EQ(e.has_error(), 0);

    // A zero byte inside the characters ends the copy; the count stays the cut length.
    LentStore z(ByteWriter().U16BE(1).U16BE(4).Text("a").U8(0).Text("bc").bytes);
    char dst[8] = "zzzzzzz";
    // The result is 4 although the C string in dst has length 1, so callers cannot use it as a
    // string length.
    EXPECT_EQ(z.store.pop_string_noalloc(dst, 7), 4u);
    EXPECT_STREQ(dst, "a");
    EXPECT_FALSE(z.store.can_read());
    EXPECT_EQ(z.store.has_error(), 0);

    // Buffers behave the same without a terminator.
    LentStore b(ByteWriter().U16BE(1).U16BE(4).U8(1).U8(2).U8(3).U8(4).U8(0x55).bytes);
    uint8_t two[2] = {};
    EXPECT_EQ(b.store.pop_buffer_noalloc(two, 2), 2u);
    EXPECT_EQ(two[0], 1);
    EXPECT_EQ(two[1], 2);
    // Two bytes were taken and the other two skipped, so the next pop finds 0x55.
    EXPECT_EQ(b.store.pop_byte(), 0x55);
}

// A nested image that does not fit is no error: the call returns false, moves past the image and
// the outer store stays readable.
TEST(KaStore, NestedStoreTooLargeForTheTargetIsSkipped)
{
    kaStore inner;
    inner.begin_write(0x0A0B);
    inner.push_ulonglong(0x1122334455667788ull); // 10 bytes with the id
    kaStore outer;
    outer.begin_write(1);
    outer.push_object(inner);
    outer.push_ushort(0x7777);
    ASSERT_EQ(outer.begin_read(1), 0);

    uint8_t small[4] = {};
    kaStore target;
    target.set_buffer(small, 4);
    EXPECT_FALSE(outer.pop_object_noalloc(target));
    // The target still has its lent size, as nothing was copied into it.
    EXPECT_EQ(target.get_size(), 4u);
    EXPECT_EQ(outer.pop_ushort(), 0x7777);
    EXPECT_EQ(outer.has_error(), 0);

    // With room the image is copied and the target reads from after its id.
    ASSERT_EQ(outer.begin_read(1), 0);
    uint8_t room[16] = {};
    kaStore big;
    big.set_buffer(room, 16);
    EXPECT_TRUE(outer.pop_object_noalloc(big));
    // The size becomes that of the image, 10, and not that of the 16 bytes lent.
    EXPECT_EQ(big.get_size(), 10u);
    EXPECT_EQ(big.get_type_id(), 0x0A0B);
    EXPECT_EQ(big.pop_ulonglong(), 0x1122334455667788ull);
    EXPECT_FALSE(big.can_read());

    // A one-byte nested image gives no id rather than reading the byte after it.
    LentStore one(ByteWriter().U16BE(1).U16BE(1).U8(0x99).bytes);
    uint8_t one_room[1] = {};
    kaStore tiny;
    tiny.set_buffer(one_room, 1);
    // One byte fits a block of one, so a copied image may use the last byte of lent memory, which
    // pushes may not.
    EXPECT_TRUE(one.store.pop_object_noalloc(tiny));
    EXPECT_EQ(tiny.get_type_id(), 0);
    EXPECT_EQ(tiny.get_size(), 1u);
    EXPECT_FALSE(tiny.can_read());
}

// A push into lent memory is accepted while at least one byte stays free. In 8 bytes that means
// the id and five values, 7 in all, and the sixth value is refused. The store cannot move to a
// larger block here, because the memory is not its own.
TEST(KaStore, LentMemoryNeverFillsItsLastByte)
{
    uint8_t memory[8];
    // The pattern differs from each byte written below, so an unexpected write would show.
    std::memset(memory, 0xEE, sizeof memory);
    kaStore s;
    s.set_buffer(memory, 8);
    s.begin_write(0x0102);
    for (int i = 0; i < 5; ++i)
        s.push_byte(uint8_t(i));
    EXPECT_EQ(s.has_error(), 0);
    EXPECT_EQ(s.get_size(), 7u);
    // The refused push logs a warning and not an error line, but still sets the error state.
    std::string log = CaptureLog([&] { s.push_byte(5); });
    EXPECT_NE(log.find("[WARN]  core/ka_store.cpp:"), std::string::npos) << log;
    EXPECT_NE(log.find(" >> **WARNING** kaStore::reserve_buffer  m_external_buffer too small (8 bytes)\n"), std::string::npos) << log;
    EXPECT_EQ(s.has_error(), -1);
    EXPECT_EQ(memory[7], 0xEE);
    EXPECT_EQ(memory[0], 0x01);
    EXPECT_EQ(memory[6], 4);

    // A lent block with no room for the id is refused, not written.
    uint8_t one[1] = {0xEE};
    kaStore t;
    t.set_buffer(one, 1);
    // Captured just to keep the warning out of the test output.
    CaptureLog([&] { t.begin_write(0x0102); });
    EXPECT_EQ(t.has_error(), -1);
    EXPECT_EQ(one[0], 0xEE);

    // clear keeps the lent memory; free lets go of it without writing to it again.
    s.clear();
    EXPECT_EQ(s.get_capacity(), 8u);
    EXPECT_EQ(s.get_buffer(), memory);
    s.free();
    EXPECT_EQ(s.get_buffer(), nullptr);
    EXPECT_FALSE(s.is_external());
    // After free the store allocates memory of its own again.
    s.begin_write(0x0909);
    s.push_int(1);
    EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{9, 9, 0, 0, 0, 1}));
    // The new id 0x0909 went elsewhere, so the lent block still begins with the old one.
    EXPECT_EQ(memory[0], 0x01);
}

// The size is the furthest position written, not the cursor. Two ints behind the id make 10 bytes,
// and writing at 2 leaves that unchanged.
TEST(KaStore, SeekStaysInsideTheDataAndOverwritesInPlace)
{
    kaStore s;
    s.begin_write(1);
    s.push_int(0x11111111);
    s.push_int(0x22222222);
    EXPECT_EQ(s.seek(2), 0);
    s.push_int(0x33333333);
    // Overwriting does not grow the data.
    EXPECT_EQ(s.get_size(), 10u);
    EXPECT_EQ(Bytes(s), ByteWriter().U16BE(1).U32BE(0x33333333).U32BE(0x22222222).bytes);
    // A write that passes the end grows it by the part beyond.
    EXPECT_EQ(s.seek(8), 0);
    // Starts at 8 and ends at 12, so two bytes overwrite old data and two are new.
    s.push_int(0x44444444);
    EXPECT_EQ(s.get_size(), 12u);
    EXPECT_EQ(s.rewind_to_end(), 0);
    EXPECT_EQ(s.get_cursor(), 12u);

    // The end itself is a valid position, since appending starts there. One step further fails,
    // leaves the cursor alone and sets the error state.
    EXPECT_EQ(s.seek(12), 0);
    EXPECT_EQ(s.seek(13), -1);
    EXPECT_EQ(s.get_cursor(), 12u);
    EXPECT_EQ(s.has_error(), -1);
    s.push_int(5);
    EXPECT_EQ(s.get_size(), 12u);
}

// The length prefix has 16 bits, so 65535 is the longest value. One byte more must be refused as a
// whole: a cut length would put each later value out of step.
TEST(KaStore, ValueLongerThanItsLengthPrefixIsRefused)
{
    const std::string max(kaStore::kMaxLength, 'm');
    kaStore s;
    s.begin_write(1);
    std::string log = CaptureLog([&] { s.push_string(max.c_str()); });
    EXPECT_EQ(s.has_error(), 0);
    EXPECT_EQ(s.get_size(), 2u + 2u + kaStore::kMaxLength);

    const std::string tooLong(kaStore::kMaxLength + 1, 'x');
    // The kinds are a string, a raw buffer and a nested store, which use the same prefix.
    for (int kind = 0; kind < 3; ++kind) {
        kaStore t;
        t.begin_write(1);
        t.push_byte(7);
        kaStore big;
        if (kind == 2) {
            big.begin_write(2);
            // The id, the prefix and 65533 bytes make 65537, already past the limit before the
            // last byte is added.
            big.push_buffer(tooLong.data(), kaStore::kMaxLength - 2);
            big.push_byte(0); // more than 65535 bytes with the id
        }
        CaptureLog([&] {
            if (kind == 0)
                t.push_string(tooLong.c_str());
            else if (kind == 1)
                t.push_buffer(tooLong.data(), uint32_t(tooLong.size()));
            else
                t.push_object(big);
        });
        EXPECT_EQ(t.has_error(), -1) << kind;
        // Not even the length prefix was written: the image still ends with the 7 pushed before.
        EXPECT_EQ(Bytes(t), (std::vector<uint8_t>{0, 1, 7})) << kind;
    }

    // The longest value reads back, with a warning about its size.
    ASSERT_EQ(s.begin_read(1), 0);
    // One byte more than the maximum, for the terminator.
    std::vector<char> out(kaStore::kMaxLength + 1);
    log = CaptureLog([&] { EXPECT_EQ(s.pop_string_noalloc(out.data(), kaStore::kMaxLength), kaStore::kMaxLength); });
    EXPECT_NE(log.find(" >> **WARNING** kaStore::pop_string_noalloc too BIG = 65535\n"), std::string::npos) << log;
    EXPECT_EQ(std::string(out.data()), max);
    EXPECT_EQ(s.has_error(), 0);
}

// The length is checked against the bytes that are left before anything is copied, so the
// destination keeps its text and the result is 0.
TEST(KaStore, LengthPrefixPastTheEndFailsWithoutReading)
{
    // Length 5 with only 3 bytes behind it.
    LentStore t(ByteWriter().U16BE(1).U16BE(5).Text("abc").bytes);
    char out[8] = "keep";
    std::string log = CaptureLog([&] { EXPECT_EQ(t.store.pop_string_noalloc(out, 7), 0u); });
    EXPECT_NE(log.find("pop_string_noalloc()=>file .\\sources\\kaStore line:1334\n"), std::string::npos) << log;
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(t.store.has_error(), -1);
}

// Writes up to 39 values of eight kinds per round and reads them back in the same order. The image
// does not say which type comes next, so the list of values serves as the reader's guide. The
// fixed seed makes a failure repeatable.
TEST(KaStore, RandomMixedValuesRoundTrip)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 50; ++round) {
        // Numbers keep their bit pattern in bits, while strings and buffers use text.
        struct Value {
            int kind;
            uint64_t bits;
            std::string text;
        };
        std::vector<Value> values;
        kaStore s;
        s.begin_write(uint16_t(round));
        const int count = int(rng() % 40);
        for (int i = 0; i < count; ++i) {
            Value v{int(rng() % 8), (uint64_t(rng()) << 32) | rng(), {}};
            switch (v.kind) {
            case 0: s.push_byte(uint8_t(v.bits)); break;
            case 1: s.push_ushort(uint16_t(v.bits)); break;
            case 2: s.push_int(uint32_t(v.bits)); break;
            case 3: s.push_ulonglong(v.bits); break;
            case 4: {
                float f = float(int32_t(v.bits)) / 7.0f;
                // Replaces the first four bytes of bits, the low half on a little-endian machine.
                // The upper half stays random, so the check after reading compares 32 bits.
                std::memcpy(&v.bits, &f, 4);
                s.push_float(f);
                break;
            }
            case 5: {
                double d = double(int64_t(v.bits)) / 3.0;
                std::memcpy(&v.bits, &d, 8);
                s.push_double(d);
                break;
            }
            case 6:
                // One repeated letter, so there is no zero byte that would end the string early in
                // push_string.
                v.text.assign(rng() % 600, char('a' + rng() % 26));
                s.push_string(v.text.c_str());
                break;
            default:
                // Any byte value may occur here, zero included, because a buffer is pushed with an
                // explicit length.
                for (uint32_t k = rng() % 40; k > 0; --k)
                    v.text.push_back(char(rng()));
                s.push_buffer(v.text.data(), uint32_t(v.text.size()));
                break;
            }
            values.push_back(v);
        }
        ASSERT_EQ(s.has_error(), 0);

        // Read back from a lent copy of the image, as from a loaded save.
        LentStore r(Bytes(s));
        // In the first round the id is 0 and is accepted, because here it is really stored.
        ASSERT_EQ(r.store.begin_read(uint16_t(round)), 0);
        for (const Value& v : values) {
            switch (v.kind) {
            case 0: EXPECT_EQ(r.store.pop_byte(), uint8_t(v.bits)); break;
            case 1: EXPECT_EQ(r.store.pop_ushort(), uint16_t(v.bits)); break;
            case 2: EXPECT_EQ(r.store.pop_uint(), uint32_t(v.bits)); break;
            case 3: EXPECT_EQ(r.store.pop_ulonglong(), v.bits); break;
            case 4: {
                float f = r.store.pop_float();
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                // Comparing bits instead of values shows that the number came back unchanged,
                // without rounding.
                EXPECT_EQ(bits, uint32_t(v.bits));
                break;
            }
            case 5: {
                double d = r.store.pop_double();
                uint64_t bits;
                std::memcpy(&bits, &d, 8);
                EXPECT_EQ(bits, v.bits);
                break;
            }
            case 6: {
                std::vector<char> out(v.text.size() + 1);
                EXPECT_EQ(r.store.pop_string_noalloc(out.data(), uint32_t(v.text.size())), v.text.size());
                // An empty value writes nothing to the destination, so there is no text to
                // compare.
                if (!v.text.empty()) {
                    EXPECT_EQ(std::string(out.data()), v.text);
                }
                break;
            }
            default: {
                std::string out(v.text.size(), '\0');
                EXPECT_EQ(r.store.pop_buffer_noalloc(out.data(), uint32_t(out.size())), v.text.size());
                EXPECT_EQ(out, v.text);
                break;
            }
            }
        }
        EXPECT_EQ(r.store.has_error(), 0);
        // No byte may be left over, which shows that the reads took as much as the writes
        // produced.
        EXPECT_FALSE(r.store.can_read());
    }
}

} // namespace
