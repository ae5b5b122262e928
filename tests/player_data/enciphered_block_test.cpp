// Values kept enciphered in memory: what a write keeps of the block, the stored form, and the
// car description's id, which lives in such a block.
#include "core/ka_store.h"
#include "filesystem/block_decipher.h"
#include "game/vehicle/car_desc.h"
#include "player_data/enciphered_block.h"
#include "support/xtea_cipher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr const char* kBlockTestKeyHex = "00112233445566778899aabbccddeeff";

class EncipheredBlockTest : public testing::Test {
protected:
    EncipheredBlockTest()
    {
        setenv("RUVANE_SAVE_KEY", kBlockTestKeyHex, 1);
        RefreshSaveKey();
    }
    ~EncipheredBlockTest() override
    {
        unsetenv("RUVANE_SAVE_KEY");
        RefreshSaveKey();
    }

    static void Plain(const EncipheredBlock& block, uint32_t words[2])
    {
        XteaKey key;
        ASSERT_TRUE(ParseXteaKey(kBlockTestKeyHex, key));
        std::memcpy(words, block.bytes, 8);
        testsupport::XteaDecipherWords(words, key.k);
    }
};

TEST_F(EncipheredBlockTest, AWordWriteKeepsTheOtherPlainBytesAndEveryTypeReadsBack)
{
    EncipheredBlock block;
    uint32_t plain[2];
    Plain(block, plain);
    EXPECT_EQ(plain[0], 0u);
    EXPECT_EQ(plain[1], 0u);

    block.SetWords(11, 0xCAFEF00Du);
    block.Set32(0x12345678u);
    Plain(block, plain);
    EXPECT_EQ(plain[0], 0x12345678u);
    EXPECT_EQ(plain[1], 0xCAFEF00Du); // the four other bytes survive
    EXPECT_EQ(block.GetWord(1), 0xCAFEF00Du);
    EXPECT_NE(block.StoredWord(0), 0x12345678u); // memory holds the enciphered form

    block.SetFloat(-2.5f);
    EXPECT_EQ(block.GetFloat(), -2.5f);
    EXPECT_EQ(block.GetWord(1), 0xCAFEF00Du);
    block.Set64(0x0102030405060708ull);
    Plain(block, plain);
    EXPECT_EQ(plain[0], 0x05060708u); // the low half first
    EXPECT_EQ(plain[1], 0x01020304u);
    block.SetDouble(1e300);
    EXPECT_EQ(block.GetDouble(), 1e300);
    block.SetInt(-7);
    EXPECT_EQ(block.GetInt(), -7);

    // The save sections store the block as it stands, word by word.
    kaStore store;
    block.PushStored(store);
    store.seek(0);
    EncipheredBlock copy;
    copy.PopStored(store);
    EXPECT_TRUE(copy == block);
    EXPECT_EQ(copy.GetInt(), -7);
}

TEST_F(EncipheredBlockTest, ACarDescriptionsIdRoundTripsThroughItsBlock)
{
    CarDesc desc;
    desc.SetCarIdValue(1234);
    EXPECT_EQ(desc.GetCarId(), 1234u);
    EXPECT_EQ(ReadEncipheredWord(desc.carIdBlock), 1234u);
    WriteEncipheredWord(desc.carIdBlock, 77);
    EXPECT_EQ(desc.GetCarId(), 77u);
    EncipheredBlock block;
    std::memcpy(block.bytes, desc.carIdBlock, 8);
    EXPECT_EQ(block.Get32(), 77u);
}

TEST(EncipheredBlockRunKey, WithoutASaveKeyValuesStillReadBackButNothingCountsAsSaveable)
{
    unsetenv("RUVANE_SAVE_KEY");
    RefreshSaveKey();
    EXPECT_FALSE(SaveKeyConfigured());
    EncipheredBlock block;
    block.Set32(99);
    EXPECT_EQ(block.Get32(), 99u);
}

// The variable is looked up once and kept: a change counts from the next refresh on, in every
// thread, and a missing or malformed key is refused as before.
TEST(EncipheredBlockKeyLookup, AChangedVariableCountsFromTheRefreshOnAndABadOneIsRefused)
{
    struct Case {
        const char* value;
        bool configured;
    };
    const Case cases[] = {{nullptr, false},
                          {"", false},
                          {"00112233", false},
                          {"0011223344556677889900aabbccddeeff", false},
                          {"zz112233445566778899aabbccddeeff", false},
                          {"00112233445566778899AABBCCDDEEFF", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("RUVANE_SAVE_KEY", c.value, 1);
        else
            unsetenv("RUVANE_SAVE_KEY");
        RefreshSaveKey();
        EXPECT_EQ(SaveKeyConfigured(), c.configured);
        bool inThread = !c.configured;
        std::thread([&] { inThread = SaveKeyConfigured(); }).join();
        EXPECT_EQ(inThread, c.configured);
    }

    XteaKey first;
    ASSERT_TRUE(ParseXteaKey(kBlockTestKeyHex, first));
    EncipheredBlock block;
    block.Set32(1234);
    // Until the refresh the kept key stays, so a value set before reads back.
    setenv("RUVANE_SAVE_KEY", "ffeeddccbbaa99887766554433221100", 1);
    EXPECT_EQ(CurrentSaveBlockKey().k[0], first.k[0]);
    EXPECT_EQ(block.Get32(), 1234u);
    RefreshSaveKey();
    XteaKey second;
    ASSERT_TRUE(ParseXteaKey("ffeeddccbbaa99887766554433221100", second));
    EXPECT_EQ(std::memcmp(CurrentSaveBlockKey().k, second.k, sizeof second.k), 0);
    EXPECT_NE(block.Get32(), 1234u);
    unsetenv("RUVANE_SAVE_KEY");
    RefreshSaveKey();
}

} // namespace
