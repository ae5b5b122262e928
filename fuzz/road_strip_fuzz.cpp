// The road strip records of a sector bank: the record walk, its offset and end-marker
// checks, and the road ground mesh of whatever it accepts.
#include "core/logger.h"
#include "physics/road_strip.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    GetLogSettings().silent = true;
    // An exact-size copy, so that any read past the input is caught.
    std::vector<uint8_t> blob(data, data + size);
    const std::vector<RoadStripRecord> records = ParseRoadStrips(blob.data(), uint32_t(blob.size()));
    const RoadGroundMesh mesh = BuildRoadGroundMesh(records);
    return mesh.triangles.size() == size_t(-1) ? 1 : 0;
}
