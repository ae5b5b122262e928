#include "support/save_writer.h"

#include "support/xtea_cipher.h"

#include <cstring>

namespace testsupport {

namespace {

uint32_t SaveWriterCrc32(const std::string& text)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : text) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

template <typename Cipher>
void SaveWriterEachBlock(std::vector<uint8_t>& image, Cipher cipher)
{
    for (size_t offset = 0; offset + 8 <= image.size(); offset += 8) {
        uint32_t words[2];
        std::memcpy(words, image.data() + offset, 8);
        cipher(words);
        std::memcpy(image.data() + offset, words, 8);
    }
}

} // namespace

uint64_t ProfileKey(const std::string& name)
{
    return SaveWriterCrc32(name) & 0xFFFFu;
}

std::vector<uint8_t> ProfileListFile(const std::vector<std::string>& names, uint64_t defaultKey)
{
    ByteWriter w;
    for (const std::string& name : names)
        w.U16LE(uint16_t(name.size())).Text(name);
    w.U16LE(0xFFFF).U64LE(defaultKey);
    return w.bytes;
}

void EncipherSaveImage(std::vector<uint8_t>& image, const uint32_t key[4])
{
    while (image.size() % 8)
        image.push_back(0);
    SaveWriterEachBlock(image, [key](uint32_t words[2]) { XteaEncipherWords(words, key); });
}

void DecipherSaveImage(std::vector<uint8_t>& image, const uint32_t key[4])
{
    SaveWriterEachBlock(image, [key](uint32_t words[2]) { XteaDecipherWords(words, key); });
}

} // namespace testsupport
