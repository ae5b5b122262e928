/*
 * Checks the XTEA block cipher and its chained buffer walk against published vectors, a separate
 * encipher from the test support code, and round trips. DecipherBufferChainedReverse or
 * ChainEncipher makes the stored form of a buffer and DecipherBufferChained undoes it, so each
 * side checks the other. Keys are passed in or taken from environment variables; the last test
 * sets and clears those itself, because the whole process shares them.
 */
#include "filesystem/block_decipher.h"

#include "log_lines.h"
#include "support/xtea_cipher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace testsupport;

namespace {

XteaKey TestKey()
{
    XteaKey key;
    std::memcpy(key.k, kTestDataBankKey, sizeof key.k);
    return key;
}

std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    // The step 13 is odd, so the bytes repeat only after 256 of them, and neighbouring 8-byte
    // blocks differ: index 0 gives 5, 1 gives 18, and 20 gives 265, cut to 9.
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 13 + 5);
    return v;
}

uint32_t BeWord(const std::string& hex, size_t word)
{
    // Eight hex digits make one word, so word 1 of "0123456789ABCDEF" is 0x89ABCDEF. A word index
    // past the string makes substr or stoul throw.
    return uint32_t(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
}

void StoreLE(uint8_t* p, uint32_t v)
{
    // Copies in the machine's own byte order, so the little-endian layout relies on a
    // little-endian host. memcpy also lets p be unaligned.
    std::memcpy(p, &v, 4);
}

} // namespace

// Published XTEA reference values; their words are written big-endian.
TEST(Xtea, EncipherAndDecipherMatchThePublishedVectors)
{
    const char* table[][3] = {
        {"00112233445566778899AABBCCDDEEFF", "FEFEFEFEFEFEFEFE", "36552E889D6A41CF"},
        {"00112233445566778899AABBCCDDEEFF", "0123456789ABCDEF", "B8BF2821622B5B30"},
        {"D94576CD1A5F99E4155DC7BEC5D33DF2", "D51399607F7AA9D7", "782E4E131C5BA746"},
        {"07EF12BC9D06D7DA20131116B665E335", "10B233473624CCD3", "57733A1DEECE283E"},
        {"C6462B48AFD604B75FCC455506FFD411", "3B905E951E4FAFE7", "776F4965DEB65775"},
        {"BE195F703D6FEC2232CD0890C981B27D", "15B623D1FA2DF9DF", "3BD5AD5C9ED6101E"},
        {"5B8410F7A9EB92DA120810C56FCAF8C9", "7C1035940696D91D", "5F93FA1D06991415"},
        {"B85C9E26661889D0FF1054C6BE27FDEB", "90B245144895F3AD", "6105BFB0947828B7"},
        {"A8A1E956D54D238F6CEAB186E7EC99ED", "4EF2CFD120B8D4DC", "51FAE58A10F7C3DD"},
        {"8BC4879201A96368927ECCEEE67024EE", "F6CB5353F4A1C432", "550AD71BA8A34568"},
    };
    for (const auto& row : table) {
        uint32_t key[4];
        for (int i = 0; i < 4; ++i)
            key[i] = BeWord(row[0], i);
        uint8_t in[8], out[8];
        // The parsed words are laid out as the block functions read them from memory: 0x36552E88
        // goes in as the bytes 88 2E 55 36.
        StoreLE(in, BeWord(row[2], 0));
        StoreLE(in + 4, BeWord(row[2], 1));
        XteaDecipherBlock(out, in, key);
        uint32_t y, z;
        std::memcpy(&y, out, 4);
        std::memcpy(&z, out + 4, 4);
        EXPECT_EQ(y, BeWord(row[1], 0)) << row[0];
        EXPECT_EQ(z, BeWord(row[1], 1)) << row[0];
        // The engine's encipher gives the table's cipher, and deciphering it the plain text.
        const uint32_t plain[2] = {BeWord(row[1], 0), BeWord(row[1], 1)};
        uint8_t block[8], back[8];
        XteaEncipherBlock(block, plain, key);
        std::memcpy(&y, block, 4);
        std::memcpy(&z, block + 4, 4);
        EXPECT_EQ(y, BeWord(row[2], 0)) << row[1];
        EXPECT_EQ(z, BeWord(row[2], 1)) << row[1];
        XteaDecipherBlock(back, block, key);
        EXPECT_EQ(std::memcmp(back, plain, 8), 0);
        // The test-side encipher agrees with the table too.
        uint32_t v[2] = {BeWord(row[1], 0), BeWord(row[1], 1)};
        XteaEncipherWords(v, key);
        EXPECT_EQ(v[0], BeWord(row[2], 0));
        EXPECT_EQ(v[1], BeWord(row[2], 1));
    }
}

TEST(Xtea, ChainedWalksRoundTripAndTouchOnlyTheChainedBlocks)
{
    const XteaKey key = TestKey();
    struct Case {
        size_t size;
        // The last full block and a tail shorter than a block stay as they are: 31 bytes hold
        // three full blocks, so 16 bytes change, while 15 bytes hold only one and nothing changes.
        size_t changed; // bytes at the front that the stored form changes
    } cases[] = {{0, 0}, {8, 0}, {15, 0}, {16, 8}, {20, 8}, {24, 16}, {31, 16}, {72, 64}, {80, 72}, {1000, 992}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> plain = Pattern(c.size);
        std::vector<uint8_t> stored = plain;
        DecipherBufferChainedReverse(stored.data(), uint32_t(stored.size()), key);
        for (size_t i = 0; i < c.size; ++i) {
            if (i < c.changed && i % 8 == 0) {
                // Whole blocks are compared, because a single enciphered byte may equal its plain
                // value by chance.
                EXPECT_NE(std::memcmp(stored.data() + i, plain.data() + i, 8), 0) << c.size << " " << i;
            }
            if (i >= c.changed) {
                EXPECT_EQ(stored[i], plain[i]) << c.size << " " << i;
            }
        }
        // The independent test encipher gives the same stored form.
        std::vector<uint8_t> reference = plain;
        ChainEncipher(reference, kTestDataBankKey);
        EXPECT_EQ(stored, reference) << c.size;
        DecipherBufferChained(stored.data(), uint32_t(stored.size()), key);
        EXPECT_EQ(stored, plain) << c.size;
    }
}

TEST(Xtea, StoredFormDependsOnTheLastFullBlock)
{
    const XteaKey key = TestKey();
    std::vector<uint8_t> a = Pattern(32), b = Pattern(32);
    // Flips one bit in the last of four blocks. The first block must come out different, so the
    // change has to travel through the chain from the end to the front.
    b[31] ^= 1;
    DecipherBufferChainedReverse(a.data(), 32, key);
    DecipherBufferChainedReverse(b.data(), 32, key);
    EXPECT_NE(std::memcmp(a.data(), b.data(), 8), 0);
}

TEST(Xtea, KeysComeFromTheEnvironmentAndAMissingKeyIsReportedOnce)
{
    XteaKey parsed;
    ASSERT_TRUE(ParseXteaKey(kTestDataBankKeyHex, parsed));
    EXPECT_EQ(std::memcmp(parsed.k, kTestDataBankKey, 16), 0);
    // Refused in turn: too few digits, 32 characters of which two are not hex digits, and a null
    // pointer, which is what getenv returns for an unset variable.
    EXPECT_FALSE(ParseXteaKey("0123", parsed));
    EXPECT_FALSE(ParseXteaKey("zz452301efcdab8998badcfe10325476", parsed));
    EXPECT_FALSE(ParseXteaKey(nullptr, parsed));

    const std::vector<uint8_t> plain = Pattern(40);
    std::vector<uint8_t> buffer = plain;
    ::unsetenv("RUVANE_DATA_BANK_KEY");
    {
        LogLines log;
        XteaKey key;
        EXPECT_FALSE(GetDataBankKey(key));
        // Two calls miss the key but only one line is logged, and the buffer keeps its plain
        // bytes.
        EXPECT_FALSE(DecipherBufferChained(buffer.data(), uint32_t(buffer.size())));
        EXPECT_EQ(log.Count("No valid RUVANE_DATA_BANK_KEY"), 1);
    }
    EXPECT_EQ(buffer, plain);

    ::setenv("RUVANE_DATA_BANK_KEY", kTestDataBankKeyHex, 1);
    // The key is set after the failed calls, so the decipher below also shows that a missing key
    // is not remembered as missing.
    ChainEncipher(buffer, kTestDataBankKey);
    {
        LogLines log;
        EXPECT_TRUE(DecipherBufferChained(buffer.data(), uint32_t(buffer.size())));
        EXPECT_EQ(log.Text().find(kTestDataBankKeyHex), std::string::npos);
    }
    EXPECT_EQ(buffer, plain);
    ::unsetenv("RUVANE_DATA_BANK_KEY");

    ::setenv("RUVANE_SAVE_KEY", "00112233445566778899AABBCCDDEEFF", 1);
    XteaKey save;
    EXPECT_TRUE(GetSaveKey(save));
    // The hex text is a run of bytes loaded as little-endian words: 00 11 22 33 becomes
    // 0x33221100, where BeWord would give 0x00112233.
    EXPECT_EQ(save.k[0], 0x33221100u);
    ::unsetenv("RUVANE_SAVE_KEY");
}
