/*
 * Moves pictures between 32-bit pixel memory and JPEG data, with stb doing the compression and
 * this code the resizing, channel swaps and comment segment. Encoding resizes first, then drops
 * alpha and swaps to red-green-blue, compresses into a growing vector and copies the result into a
 * block for the caller. Decoding runs the other way and resizes last. No state is shared between
 * calls, but a block from EncodeJpeg has to go back through FreeJpeg.
 */
#include "render/bitmap_helpers.h"

#include "core/logger.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// The largest side of a picture that is decoded.
constexpr int kJpegMaxSide = 8192;

// Called by stb with successive pieces of the output; the context is the vector that EncodeJpeg
// passed, and each piece is appended in order.
void JpegAppendBytes(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

} // namespace

void ResizeBitmapBox(const uint8_t* source, uint32_t srcW, uint32_t srcH, uint8_t* destination, uint32_t dstW,
                     uint32_t dstH)
{
    if (!source || !destination || !srcW || !srcH || !dstW || !dstH)
        return;
    if (srcW == dstW && srcH == dstH) {
        std::memcpy(destination, source, size_t(srcW) * srcH * 4);
        return;
    }
    for (uint32_t i = 0; i < dstH; ++i) {
        const uint32_t row0 = uint32_t(uint64_t(srcH) * i / dstH);
        // Shrinking 5 rows to 2 gives the boxes 0..2 and 2..5 (end excluded), so each source row
        // is used once. Enlarging 2 rows to 4 would give an empty box for row 0 (0..0); the
        // minimum of one row repeats source row 0 instead and keeps the divisor below from being
        // zero.
        const uint32_t row1 = std::max<uint32_t>(row0 + 1, uint32_t(uint64_t(srcH) * (i + 1) / dstH));
        for (uint32_t e = 0; e < dstW; ++e) {
            const uint32_t col0 = uint32_t(uint64_t(srcW) * e / dstW);
            const uint32_t col1 = std::max<uint32_t>(col0 + 1, uint32_t(uint64_t(srcW) * (e + 1) / dstW));
            uint32_t sum[4] = {};
            for (uint32_t y = row0; y < row1; ++y)
                for (uint32_t x = col0; x < col1; ++x) {
                    const uint8_t* p = source + (size_t(y) * srcW + x) * 4;
                    for (int c = 0; c < 4; ++c)
                        sum[c] += p[c];
                }
            const uint32_t count = (row1 - row0) * (col1 - col0);
            uint8_t* d = destination + (size_t(i) * dstW + e) * 4;
            for (int c = 0; c < 4; ++c)
                d[c] = uint8_t(sum[c] / count);
        }
    }
}

bool EncodeJpeg(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t outputWidth, uint32_t outputHeight,
                int32_t quality, const char* comment, uint8_t** outData, size_t* outSize)
{
    if (!pixels || !outData || !outSize)
        return false;
    *outData = nullptr;
    *outSize = 0;
    // The outputs are already cleared here, so this and each later failure leaves the caller with
    // null and 0.
    if (!width || !height || !outputWidth || !outputHeight)
        return false;
    std::vector<uint8_t> resized;
    const uint8_t* source = pixels;
    if (outputWidth != width || outputHeight != height) {
        resized.resize(size_t(outputWidth) * outputHeight * 4);
        ResizeBitmapBox(pixels, width, height, resized.data(), outputWidth, outputHeight);
        source = resized.data();
    }
    const size_t count = size_t(outputWidth) * outputHeight;
    std::vector<uint8_t> rgb(count * 3);
    for (size_t i = 0; i < count; ++i) {
        // Source bytes run blue, green, red, alpha, while stb expects red first; bytes 0 and 2
        // trade places and alpha is dropped.
        rgb[3 * i + 0] = source[4 * i + 2];
        rgb[3 * i + 1] = source[4 * i + 1];
        rgb[3 * i + 2] = source[4 * i + 0];
    }
    quality = std::clamp(quality, 1, 100);
    std::vector<uint8_t> out;
    out.reserve(count);
    if (!stbi_write_jpg_to_func(&JpegAppendBytes, &out, int(outputWidth), int(outputHeight), 3, rgb.data(),
                                quality)) {
        LOG_ERROR("Failed to encode a %ux%u JPEG\n", outputWidth, outputHeight);
        return false;
    }
    const size_t commentLength = comment ? std::strlen(comment) : 0;
    // The segment length counts its own two bytes and the closing zero: "abc" gives 6, written as
    // FF FE 00 06, the text, 00. The length field has 16 bits, so text above 65532 bytes is left
    // out and the JPEG is still returned without it.
    if (commentLength > 0 && out.size() > 1 && commentLength + 3 <= 0xFFFF) {
        const size_t length = commentLength + 3;
        std::vector<uint8_t> segment = {0xFF, 0xFE, uint8_t(length >> 8), uint8_t(length)};
        segment.insert(segment.end(), comment, comment + commentLength);
        segment.push_back(0);
        out.insert(out.begin() + 2, segment.begin(), segment.end());
    }
    // Aligned new has to be paired with the aligned delete in FreeJpeg, using the same 16. The
    // nothrow form returns null, which is tested below, instead of throwing.
    auto* block = static_cast<uint8_t*>(::operator new(out.size(), std::align_val_t(16), std::nothrow));
    if (!block) {
        LOG_ERROR("Failed to allocate a %zu bytes JPEG buffer\n", out.size());
        return false;
    }
    std::memcpy(block, out.data(), out.size());
    *outData = block;
    *outSize = out.size();
    return true;
}

void FreeJpeg(uint8_t* data)
{
    if (data)
        ::operator delete(data, std::align_val_t(16));
}

bool DecodeJpeg(const uint8_t* data, size_t size, uint8_t* destination, uint32_t destinationWidth,
                uint32_t destinationHeight)
{
    // stb takes the size as an int, hence the upper limit.
    if (!data || !size || !destination || !destinationWidth || !destinationHeight || size > 0x7FFFFFFF)
        return false;
    int w = 0, h = 0, components = 0;
    // Pictures come from user folders: a header claiming a huge picture is refused before
    // any pixel memory is taken for it.
    if (stbi_info_from_memory(data, int(size), &w, &h, &components) && (w > kJpegMaxSide || h > kJpegMaxSide)) {
        LOG_ERROR("Failed to decode JPEG: %s\n", "picture too large");
        return false;
    }
    // The last argument asks for three channels whatever the picture holds, so a grey one also
    // arrives as red, green, blue and the loop below can count on 3 bytes per pixel.
    stbi_uc* decoded = stbi_load_from_memory(data, int(size), &w, &h, &components, 3);
    if (!decoded) {
        LOG_ERROR("Failed to decode JPEG: %s\n", stbi_failure_reason());
        return false;
    }
    const size_t count = size_t(w) * size_t(h);
    std::vector<uint8_t> bgra(count * 4);
    for (size_t i = 0; i < count; ++i) {
        bgra[4 * i + 0] = decoded[3 * i + 2];
        bgra[4 * i + 1] = decoded[3 * i + 1];
        bgra[4 * i + 2] = decoded[3 * i + 0];
        bgra[4 * i + 3] = 255;
    }
    stbi_image_free(decoded);
    ResizeBitmapBox(bgra.data(), uint32_t(w), uint32_t(h), destination, destinationWidth, destinationHeight);
    return true;
}

// Walks the segments from just after the start-of-image marker, hopping by each stored length,
// until a comment turns up. The text is emptied before the data is looked at, so a false return
// leaves a terminated string whenever there is a buffer.
bool ReadJpegComment(const uint8_t* data, size_t size, char* text, size_t textSize)
{
    if (!text || !textSize)
        return false;
    text[0] = 0;
    if (!data || size <= 5 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return false;
        const uint8_t marker = data[at + 1];
        // End of image or start of scan: entropy-coded data follows a scan header, and it cannot
        // be walked by segment lengths.
        if (marker == 0xD9 || marker == 0xDA)
            return false;
        const size_t length = size_t(data[at + 2]) << 8 | data[at + 3];
        // The big-endian length includes its own two bytes, so less than 2 is malformed and would
        // make length - 2 below wrap around. The second test keeps the whole segment inside the
        // data.
        if (length < 2 || at + length + 2 > size)
            return false;
        if (marker == 0xFE) {
            const uint8_t* body = data + at + 4;
            size_t n = 0;
            while (n < length - 2 && body[n] != 0)
                ++n;
            // The text ends at the first zero byte or at the segment's end, and is then cut to
            // leave room for the terminator: a buffer of 8 takes at most 7 bytes.
            n = std::min(n, textSize - 1);
            std::memcpy(text, body, n);
            text[n] = 0;
            return true;
        }
        // The next segment needs at least its marker and length.
        if (size - (at + 2) < length + 6)
            return false;
        at += 2 + length;
    }
    return false;
}
