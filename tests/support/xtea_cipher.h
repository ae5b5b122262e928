#pragma once
// The published XTEA block cipher (32 cycles) and the chained encipher of data-bank
// resources, written independently of the library for tests. Blocks are two little-endian
// words; keys are four words. The test keys are made up.

#include <cstdint>
#include <vector>

namespace testsupport {

inline constexpr uint32_t kTestDataBankKey[4] = {0x01234567u, 0x89ABCDEFu, 0xFEDCBA98u, 0x76543210u};
// The same key as the 32 hex digits of its little-endian bytes.
inline constexpr const char* kTestDataBankKeyHex = "67452301efcdab8998badcfe10325476";

void XteaEncipherWords(uint32_t v[2], const uint32_t key[4]);
void XteaDecipherWords(uint32_t v[2], const uint32_t key[4]);

// Turns a plain buffer into the chained stored form: C[n] = P[n], C[k] = P[k] ^ D(C[k + 1]).
void ChainEncipher(std::vector<uint8_t>& buffer, const uint32_t key[4]);

} // namespace testsupport
