#include "support/cursor_writer.h"

#include "support/render_file_writer.h"

#include <cmath>

namespace testsupport {

std::vector<uint8_t> WriteRingCursor2DB(uint16_t size)
{
    Bitmap2DBSpec spec;
    spec.name = "first_person_pointer";
    spec.width = spec.height = size;
    spec.pixels.assign(size_t(size) * size * 4, 0);
    const float centre = (float(size) - 1.0f) * 0.5f, outer = float(size) * 0.45f, inner = float(size) * 0.3f;
    for (uint16_t y = 0; y < size; ++y)
        for (uint16_t x = 0; x < size; ++x) {
            const float r = std::hypot(float(x) - centre, float(y) - centre);
            if (r > outer || r < inner)
                continue;
            uint8_t* pixel = &spec.pixels[(size_t(y) * size + x) * 4];
            pixel[0] = pixel[1] = pixel[2] = pixel[3] = 255;
        }
    return Write2DB(spec);
}

} // namespace testsupport
