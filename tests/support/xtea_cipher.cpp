/*
 * Enciphers and deciphers single 8-byte blocks under a four-word key, and chains blocks over a
 * whole buffer in place, for which it uses the decipher direction alone.
 */
#include "support/xtea_cipher.h"

#include <cstring>

namespace testsupport {

void XteaEncipherWords(uint32_t v[2], const uint32_t key[4])
{
    uint32_t v0 = v[0], v1 = v[1], sum = 0;
    const uint32_t delta = 0x9E3779B9u;
    for (int i = 0; i < 32; ++i) {
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
        sum += delta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    }
    v[0] = v0, v[1] = v1;
}

void XteaDecipherWords(uint32_t v[2], const uint32_t key[4])
{
    uint32_t v0 = v[0], v1 = v[1];
    const uint32_t delta = 0x9E3779B9u;
    // The sum that enciphering ends with, 0xC6EF3720 after wrapping; the rounds are undone from
    // there.
    uint32_t sum = delta * 32;
    for (int i = 0; i < 32; ++i) {
        v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
        sum -= delta;
        v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
    }
    v[0] = v0, v[1] = v1;
}

void ChainEncipher(std::vector<uint8_t>& buffer, const uint32_t key[4])
{
    if (buffer.size() < 16)
        return;
    const size_t n = (buffer.size() - 8) / 8;
    // Back to front, since each block needs the stored form of the one after it; the last full
    // block and a tail under eight bytes stay plain.
    for (size_t k = n; k-- > 0;) {
        uint32_t next[2], cur[2];
        std::memcpy(next, buffer.data() + 8 * (k + 1), 8);
        std::memcpy(cur, buffer.data() + 8 * k, 8);
        XteaDecipherWords(next, key);
        cur[0] ^= next[0], cur[1] ^= next[1];
        std::memcpy(buffer.data() + 8 * k, cur, 8);
    }
}

} // namespace testsupport
