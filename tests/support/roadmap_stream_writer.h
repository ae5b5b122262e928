#pragma once
// Writer of the level bank's two retail road-network streams (the roadmap and the road
// details, laid out for 32-bit ids and offsets) for the road networks that
// road_network_writer describes: upgraded, they are that writer's converted images. The
// layout says where each field went, so that a test can damage any count, offset or size.

#include "support/road_network_writer.h"

#include <cstdint>
#include <vector>

namespace testsupport {

struct RoadmapStreamLayout {
    uint32_t speedLimits = 44;
    std::vector<uint32_t> junctions;
    uint32_t roadTable = 0;
    uint32_t sectionA = 0, sectionB = 0;
    uint32_t entityArray = 0, cellTable = 0;
    std::vector<uint32_t> cellLists; // distinct lists, in stream order
    std::vector<uint32_t> details;
    std::vector<std::vector<uint32_t>> entities; // per detail
    uint32_t junctionExtras = 0;
};

struct RoadmapStreams {
    std::vector<uint8_t> roadMap;
    std::vector<uint8_t> details;
    RoadmapStreamLayout layout;
};

// The retail streams of a network.
RoadmapStreams WriteRoadmapStreams(const RoadNetworkSpec& spec);
// The same from images already written.
RoadmapStreams WriteRoadmapStreams(const RoadNetworkImages& images);

// Writes a little-endian value into a stream (for damage).
void PatchStreamU32(std::vector<uint8_t>& stream, uint32_t at, uint32_t value);
void PatchStreamU16(std::vector<uint8_t>& stream, uint32_t at, uint16_t value);

} // namespace testsupport
