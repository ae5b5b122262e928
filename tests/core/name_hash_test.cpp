/*
 * Checks the key made from a name, which ignores letter case and packs the characters into eight
 * bytes, and the CityHash functions, which are compared with a table of known results. The
 * CityHash table and the bounds test both draw their input from one generated buffer, so its bytes
 * must stay exactly the same.
 */
#include "core/name_hash.h"

#include "cityhash_vectors.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ComputeNameKey, UpperCasesLettersAndFoldsLongNames)
{
    struct Case {
        const char* name;
        uint64_t key;
    };
    // The first character goes into the lowest byte, so "abc" reads backwards as 0x434241. Sums do
    // not carry into the next byte: 0xC8 + 0xC8 is 0x190, which leaves 0x90 in byte 0 and 0x58 in
    // byte 1.
    const Case cases[] = {
        {"", 0},
        {"abc", 0x434241},
        {"ABC", 0x434241},
        {"a1_", 0x5F3141},
        {"abcdefgh", 0x4847464544434241ull},
        // Ninth character lands on byte 0 again: 0x41 + 0x49.
        {"abcdefghi", 0x484746454443428Aull},
        // Bytes above 0x7F are added as they are, wrapping modulo 256.
        {"\xE9\xE9", 0xE9E9},
        {"\xC8xxxxxxx\xC8", 0x5858585858585890ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComputeNameKey(c.name), c.key) << c.name;

    // A null name gives the same key as an empty one.
    EXPECT_EQ(ComputeNameKey(nullptr), 0u);
    EXPECT_EQ(ComputeNameKey("Tree"), ComputeNameKey("TREE"));
    EXPECT_EQ(ComputeNameKey("tree_oak01"), ComputeNameKey("TREE_OAK01"));
    // A nine-character name equals the eight-character one whose first byte is the sum.
    EXPECT_EQ(ComputeNameKey("Abcdefgh\x10"), ComputeNameKey("QBCDEFGH"));
}

std::vector<uint8_t> ReferenceBuffer()
{
    // The table entries are offsets and lengths into this megabyte, so a change to the size, the
    // seeds or the order of the steps would invalidate their results. The arithmetic relies on
    // unsigned 64-bit wraparound.
    std::vector<uint8_t> data(1 << 20);
    const uint64_t k0 = 0xc3a5c85c97cb3127ull;
    uint64_t a = 9, b = 777;
    for (size_t i = 0; i < data.size(); ++i) {
        a += b;
        b += a;
        a = (a ^ (a >> 41)) * k0;
        b = (b ^ (b >> 41)) * k0 + i;
        data[i] = uint8_t(b >> 37);
    }
    return data;
}

TEST(CityHash, MatchesThePublishedTableAtEveryLength)
{
    const std::vector<uint8_t> data = ReferenceBuffer();
    for (const CityHashVector& v : kCityHashVectors) {
        const uint8_t* p = data.data() + v.offset;
        EXPECT_EQ(CityHash64(p, v.length), v.city64) << "length " << v.length;
        EXPECT_EQ(CityHash32(p, v.length), v.city32) << "length " << v.length;
        EXPECT_EQ(CityHash64WithSeed(p, v.length, 1234567), v.city64Seed) << "length " << v.length;
        EXPECT_EQ(CityHash64WithSeeds(p, v.length, 1234567, 0xc3a5c85c97cb3127ull), v.city64Seeds)
            << "length " << v.length;
    }
}

TEST(CityHash, EmptyInputGivesTheConstants)
{
    // With length 0 the null pointer must not be read.
    EXPECT_EQ(CityHash64(nullptr, 0), 0x9ae16a3b2f90404full);
    EXPECT_EQ(CityHash32(nullptr, 0), 0xdc56d17au);
}

TEST(CityHash, ReadsOnlyTheGivenBytes)
{
    // Each length hashed from an exactly sized heap block: ASan catches any read past it.
    const std::vector<uint8_t> data = ReferenceBuffer();
    for (size_t length = 1; length <= 200; ++length) {
        // Equal results also show that the bytes after the given length, present only in the large
        // buffer, have no influence on the hash.
        std::vector<uint8_t> exact(data.begin(), data.begin() + ptrdiff_t(length));
        EXPECT_EQ(CityHash64(exact.data(), length), CityHash64(data.data(), length));
        EXPECT_EQ(CityHash32(exact.data(), length), CityHash32(data.data(), length));
    }
}

} // namespace
