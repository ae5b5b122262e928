#pragma once
// A JPEG picture of one colour, for the files that hold pictures (demo pages, photos).

#include <cstdint>
#include <vector>

namespace testsupport {

// A baseline JPEG of width x height pixels in the colour 0xRRGGBB, at the best quality (so a
// flat colour decodes back within a step or two per channel); empty when encoding fails.
std::vector<uint8_t> FlatJpeg(uint32_t width, uint32_t height, uint32_t rgb);

} // namespace testsupport
