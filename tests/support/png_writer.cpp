/*
 * Builds a complete PNG in memory from rows of 0xRRGGBB colours. The picture is laid out as
 * unfiltered scanlines, packed as one zlib stream and wrapped in chunks between a header and an
 * end mark. Too few pixels for the stated size, or a failed compression, gives an empty result.
 */
#include "support/png_writer.h"

#include <zlib.h>

#include <string>

namespace testsupport {

namespace {

void PngPut32(std::vector<uint8_t>& out, uint32_t value)
{
    // PNG stores numbers high byte first: 0x0102 comes out as 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

// A chunk: its length, its type and data, and the CRC of type and data.
void PngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    PngPut32(out, uint32_t(data.size()));
    // Kept as an index, since the inserts below may move the buffer.
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PngPut32(out, uint32_t(crc32(0L, out.data() + typeAt, uInt(out.size() - typeAt))));
}

} // namespace

std::vector<uint8_t> WritePng(const std::vector<long>& pixels, uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0 || pixels.size() < size_t(width) * height)
        return {};
    std::vector<uint8_t> raw;
    raw.reserve(size_t(height) * (1 + size_t(width) * 3));
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0); // no filter
        for (uint32_t x = 0; x < width; ++x) {
            const long c = pixels[size_t(y) * width + x];
            const uint32_t rgb = c < 0 ? 0u : uint32_t(c);
            raw.push_back(uint8_t(rgb >> 16));
            raw.push_back(uint8_t(rgb >> 8));
            raw.push_back(uint8_t(rgb));
        }
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    // packedSize goes in as the room in the buffer and comes back as the bytes used, which the
    // resize needs.
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 9) != Z_OK)
        return {};
    packed.resize(packedSize);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PngPut32(header, width);
    PngPut32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, no filter, no interlace
    PngChunk(png, "IHDR", header);
    PngChunk(png, "IDAT", packed);
    PngChunk(png, "IEND", {});
    return png;
}

} // namespace testsupport
