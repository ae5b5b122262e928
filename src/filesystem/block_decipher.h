#pragma once
// XTEA block decipher and the chained walks that restore enciphered data-bank resources.
//
// Block: two little-endian 32-bit words (y at offset 0, z at offset 4). Chained form of a
// buffer of S >= 16 bytes: n = (S - 8) / 8 chained blocks, C[k] = P[k] ^ D(C[k + 1]) for
// k < n, block n stored as it is, S mod 8 trailing bytes untouched.
//
// The two keys are settings, never constants of the source: the build's values
// (RUVANE_DATA_BANK_KEY, RUVANE_SAVE_KEY cache variables, 32 hex digits, empty by default)
// are overridden by the environment variables of the same names at run time.

#include <cstdint>

struct XteaKey {
    uint32_t k[4] = {};
};

void XteaDecipherBlock(uint8_t out[8], const uint8_t in[8], const uint32_t key[4]);
// Enciphers the two words (stored little-endian in out); the inverse of XteaDecipherBlock.
void XteaEncipherBlock(uint8_t out[8], const uint32_t in[2], const uint32_t key[4]);

// Restores the plain form in place with the given key.
void DecipherBufferChained(void* buffer, uint32_t size, const XteaKey& key);
// Turns a plain buffer into its stored form in place (the exact inverse).
void DecipherBufferChainedReverse(void* buffer, uint32_t size, const XteaKey& key);

// With the data-bank key: false (buffer unchanged) when no key is configured.
bool DecipherBufferChained(void* buffer, uint32_t size);
bool DecipherBufferChainedReverse(void* buffer, uint32_t size);

// The configured keys; false when not set or not 32 hex digits. A missing key is reported
// once in the log; the key itself is never logged.
bool GetDataBankKey(XteaKey& key);
bool GetSaveKey(XteaKey& key);

// 32 hex digits (the key's 16 bytes in order) into the four little-endian words.
bool ParseXteaKey(const char* hex, XteaKey& key);

// The save files' form: every whole 8-byte block enciphered on its own (no chaining); a
// shorter tail is left as it is.
void XteaEncipherBlocks(void* buffer, uint32_t size, const XteaKey& key);
void XteaDecipherBlocks(void* buffer, uint32_t size, const XteaKey& key);
