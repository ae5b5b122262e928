// A generated road network bound to an installed AI service, for the benchmarks that query
// roads: the writer's images copied into buffers the map keeps while it is bound.
#pragma once

#include "ai/gs_ai.h"
#include "platform/debugger.h"
#include "support/road_network_writer.h"

#include <cstdint>
#include <cstring>
#include <memory>

struct BenchRoadNetwork {
    BenchRoadNetwork(int32_t roadCount, uint32_t seed)
    {
        platform::SetDebuggerOutputForced(false);
        testsupport::RoadNetworkImages images =
            testsupport::WriteRoadNetwork(testsupport::GenerateLargeNetwork(roadCount, seed));
        roadMap.reset(new uint8_t[images.roadMap.size()]);
        details.reset(new uint8_t[images.details.size()]);
        std::memcpy(roadMap.get(), images.roadMap.data(), images.roadMap.size());
        std::memcpy(details.get(), images.details.data(), images.details.size());
        ai.Install();
        ai.BindRoadMap(roadMap.get(), uint32_t(images.roadMap.size()), details.get(), uint32_t(images.details.size()));
    }

    std::unique_ptr<uint8_t[]> roadMap, details;
    GSAI ai;
};
