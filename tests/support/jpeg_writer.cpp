/*
 * Fills an RGB buffer with one colour and lets stb_image_write encode it, collecting the output in
 * the returned vector through a callback.
 */
#include "support/jpeg_writer.h"

#include <stb/stb_image_write.h>

namespace testsupport {

namespace {

void AppendJpegBytes(void* context, void* data, int size)
{
    // Output may arrive in several pieces, so each is appended to the vector passed as context.
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

} // namespace

std::vector<uint8_t> FlatJpeg(uint32_t width, uint32_t height, uint32_t rgb)
{
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    for (size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = uint8_t(rgb >> 16);
        pixels[i + 1] = uint8_t(rgb >> 8);
        pixels[i + 2] = uint8_t(rgb);
    }
    std::vector<uint8_t> out;
    // A zero side is caught before the encoder is called.
    if (width == 0 || height == 0 ||
        !stbi_write_jpg_to_func(AppendJpegBytes, &out, int(width), int(height), 3, pixels.data(), 100))
        out.clear();
    return out;
}

} // namespace testsupport
