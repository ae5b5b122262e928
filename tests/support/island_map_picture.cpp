/*
 * Draws a road network from above into a square picture and packs it as a 2DB. World x and z
 * become columns and rows through one scale. Each segment is followed from its first knot through
 * the ends of its pieces and stamped as a trail of squares; junctions are stamped last.
 */
#include "support/island_map_picture.h"

#include "support/render_file_writer.h"

#include <algorithm>
#include <cmath>

namespace testsupport {

namespace {

// Paints a square of `half` pixels about (u, v) on the picture, inside its edges.
void IslandMapDot(std::vector<uint32_t>& image, int32_t pixels, float u, float v, int32_t half, uint32_t colour)
{
    // floor keeps a position just outside the low edge at -1, where a plain cast would pull it
    // onto pixel 0.
    const auto cu = int32_t(std::floor(u)), cv = int32_t(std::floor(v));
    for (int32_t y = cv - half; y <= cv + half; ++y)
        for (int32_t x = cu - half; x <= cu + half; ++x)
            if (x >= 0 && y >= 0 && x < pixels && y < pixels)
                image[size_t(y) * size_t(pixels) + size_t(x)] = colour;
}

} // namespace

std::vector<uint8_t> IslandMapPicture(const RoadNetworkSpec& network, float x, float z, float size, uint16_t pixels,
                                      uint64_t hashcode, const std::string& name)
{
    const int32_t n = pixels;
    std::vector<uint32_t> image(size_t(n) * size_t(n), kIslandMapGroundColour);
    // Pixels per world unit: with 512 pixels for 1024 units from x = 256, a point at 768 falls on
    // column 256.
    const float scale = float(n) / size;
    // A road is a line of one-pixel steps through its knots; it is drawn at least 8 m wide.
    const int32_t half = std::max(0, int32_t(std::lround(4.0f * scale)) - 1);
    const auto line = [&](const RoadVec3& a, const RoadVec3& b) {
        const float ua = (a.x - x) * scale, va = (a.z - z) * scale, ub = (b.x - x) * scale, vb = (b.z - z) * scale;
        // The longer axis distance, rounded up, sets the steps, so each moves at most one pixel
        // per axis and leaves no gap. The minimum of 1 avoids dividing by zero when both ends
        // coincide.
        const int32_t steps = std::max(1, int32_t(std::ceil(std::max(std::fabs(ub - ua), std::fabs(vb - va)))));
        for (int32_t s = 0; s <= steps; ++s) {
            const float t = float(s) / float(steps);
            IslandMapDot(image, n, ua + (ub - ua) * t, va + (vb - va) * t, half, kIslandMapRoadColour);
        }
    };
    for (const RoadSpec& road : network.roads)
        for (const RoadSegmentSpec& segment : road.segments) {
            RoadVec3 from = segment.knot0;
            for (const RoadPieceSpec& piece : segment.pieces) {
                // Only a piece's end point is used, so a curved piece appears as a straight line.
                line(from, piece.p3);
                from = piece.p3;
            }
        }
    // A junction's square, 24 m across.
    for (const JunctionSpec& junction : network.junctions)
        IslandMapDot(image, n, (junction.centre.x - x) * scale, (junction.centre.z - z) * scale,
                     std::max(half, int32_t(12.0f * scale)), kIslandMapRoadColour);

    Bitmap2DBSpec picture;
    picture.name = name;
    picture.hashcode = hashcode;
    picture.width = picture.height = pixels;
    picture.loadFlags = 1;
    picture.flags = 0x400;
    // Each pixel takes four bytes; the ground colour 0xFF38783C goes out as 3C 78 38 FF.
    picture.pixels.reserve(image.size() * 4);
    // Stored blue, green, red, alpha.
    for (const uint32_t c : image)
        picture.pixels.insert(picture.pixels.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)});
    return Write2DB(picture);
}

} // namespace testsupport
