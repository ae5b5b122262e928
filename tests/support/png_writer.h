#pragma once
// A PNG file of an RGB picture (8 bits a channel, no filter), for pictures of the program's
// window that a person looks at.

#include <cstdint>
#include <vector>

namespace testsupport {

// `pixels` holds width x height colours 0xRRGGBB, rows from the top (a negative colour, a point
// that could not be read, is written black). Empty for a picture without pixels.
std::vector<uint8_t> WritePng(const std::vector<long>& pixels, uint32_t width, uint32_t height);

} // namespace testsupport
