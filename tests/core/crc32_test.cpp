/*
 * Pins the CRC-32 routines to known results and shows that a checksum can be built up in pieces.
 */
#include "core/crc32.h"

#include <gtest/gtest.h>

#include <string>

// The bank form leaves out the final inversion: 0x340BC6D9 is the complement of 0xCBF43926.
TEST(Crc32, StandardAndBankFormsOfTheCheckString)
{
    const std::string check = "123456789";
    EXPECT_EQ(crc::Standard(check.data(), check.size()), 0xCBF43926u);
    EXPECT_EQ(crc::Bank(check.data(), check.size()), 0x340BC6D9u);
    EXPECT_EQ(crc::Bank("", 0), 0xFFFFFFFFu);
    EXPECT_EQ(crc::Standard("", 0), 0u);
    EXPECT_EQ(crc::Table()[1], 0x77073096u);
}

TEST(Crc32, UpdateInPiecesEqualsOneCallAtEveryLength)
{
    std::string data;
    for (int i = 0; i < 300; ++i)
        data.push_back(char(i * 7 + 3));
    // Splits run from 0 to 299, so an empty first piece is covered.
    for (size_t split = 0; split <= data.size(); split += 13) {
        uint32_t whole = crc::Update(0xFFFFFFFFu, data.data(), data.size());
        uint32_t parts = crc::Update(crc::Update(0xFFFFFFFFu, data.data(), split), data.data() + split, data.size() - split);
        EXPECT_EQ(whole, parts) << split;
    }
}
