// Seeds of the road network and roadmap upgrader fuzz targets, written with the road network
// and roadmap stream writers.
#include "fuzz_seeds.h"

#include "support/byte_writer.h"
#include "support/road_network_writer.h"
#include "support/roadmap_stream_writer.h"

namespace {

// The two images behind the first one's 32-bit size, as the road targets read them.
std::vector<uint8_t> RoadSeedPair(const std::vector<uint8_t>& roadMap, const std::vector<uint8_t>& details)
{
    testsupport::ByteWriter w;
    w.U32LE(uint32_t(roadMap.size())).Bytes(roadMap).Bytes(details);
    return w.bytes;
}

std::vector<uint8_t> RoadSeedInput(const testsupport::RoadNetworkSpec& spec)
{
    const testsupport::RoadNetworkImages images = testsupport::WriteRoadNetwork(spec);
    return RoadSeedPair(images.roadMap, images.details);
}

} // namespace

RUVANE_FUZZ_SEEDS(road_network_fuzz)
{
    testsupport::RoadNetworkSpec grid = testsupport::GridNetwork(3, 3);
    grid.roads[0].segments[0].name = "Harbour Road";
    grid.roads[4].costByte = 120;
    grid.roads[2].laneUse[1] = 3;
    emit(RoadSeedInput(grid));
    emit(RoadSeedInput(testsupport::LoopNetwork()));
    emit(RoadSeedInput(testsupport::DeadEndNetwork()));
    emit(RoadSeedInput(testsupport::OneWayNetwork()));
    emit(RoadSeedInput(testsupport::DividedJunctionNetwork()));
    testsupport::RoadNetworkSpec ramp;
    ramp.junctions = {testsupport::JunctionAt(100, 100), testsupport::JunctionAt(200, 100, 10)};
    ramp.roads.push_back(testsupport::StraightRoad(1, 2, {100, 0, 100}, {200, 10, 100}, 3));
    ramp.roads[0].segments.push_back(testsupport::StraightSegment({200, 10, 100}, {200, 10, 100}, 0));
    testsupport::RoadLaneProfileSpec profile;
    profile.width = 12.0f;
    profile.entries = {{-6, 0, 0}, {-4, 0, 2}, {0, 0, 3}, {4, 3, 2}, {6, 3, 0}};
    ramp.profiles = {profile};
    emit(RoadSeedInput(ramp));
}

// The retail streams of the same networks, for the upgrader.
namespace {

std::vector<uint8_t> RoadmapStreamSeedInput(const testsupport::RoadNetworkSpec& spec)
{
    const testsupport::RoadmapStreams streams = testsupport::WriteRoadmapStreams(spec);
    return RoadSeedPair(streams.roadMap, streams.details);
}

} // namespace

RUVANE_FUZZ_SEEDS(roadmap_upgrade_fuzz)
{
    emit(RoadmapStreamSeedInput(testsupport::GridNetwork(3, 3)));
    emit(RoadmapStreamSeedInput(testsupport::TurnNetwork(2)));
    emit(RoadmapStreamSeedInput(testsupport::LoopNetwork()));
    emit(RoadmapStreamSeedInput(testsupport::DividedJunctionNetwork()));
}
