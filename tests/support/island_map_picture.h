#pragma once
// The sample island's map pictures, which the HUD's minimap shows: the island's ground with its
// roads and junctions drawn on it, seen from above, for a square of the world. Row 0 is the
// square's low z edge, column 0 its low x edge, as the minimap lays a tile over its view.

#include "support/road_network_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The picture's colours, 0xAARRGGBB: a dark green ground and light grey roads.
inline constexpr uint32_t kIslandMapGroundColour = 0xFF38783Cu;
inline constexpr uint32_t kIslandMapRoadColour = 0xFFD8D8D8u;

// A 2DB of `pixels` x `pixels` showing the world square from (x, z) `size` units across.
std::vector<uint8_t> IslandMapPicture(const RoadNetworkSpec& network, float x, float z, float size, uint16_t pixels,
                                      uint64_t hashcode, const std::string& name);

} // namespace testsupport
