// The roadmap upgrader over any pair of retail streams: the input is a 32-bit little-endian
// roadmap size, the roadmap stream and then the road details stream. Both are upgraded from
// copies exactly as large as they are, and whatever comes out is bound by the road map.
#include "ai/gs_ai.h"
#include "ai/roadmap_upgrader.h"
#include "fuzz_image_pair.h"
#include "platform/debugger.h"

#include <cstring>
#include <memory>

namespace {

GSAI& UpgradeFuzzService()
{
    static GSAI* service = [] {
        auto* ai = new GSAI;
        ai->Install();
        return ai;
    }();
    return *service;
}

// An 8-byte aligned copy, as the road map binds its images in place.
std::unique_ptr<uint64_t[]> UpgradeFuzzAligned(const uint8_t* bytes, size_t size)
{
    std::unique_ptr<uint64_t[]> copy(new uint64_t[size / 8 + 1]);
    if (size)
        std::memcpy(copy.get(), bytes, size);
    return copy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzImagePair streams;
    if (!SplitFuzzImagePair(data, size, streams))
        return 0;
    platform::SetDebuggerOutputForced(false);
    size_t mapOut = 0, detailsOut = 0;
    std::unique_ptr<uint8_t[]> upgradedMap(RoadmapUpgrader::UpgradeRoadmap(streams.first.get(), streams.firstSize, &mapOut));
    std::unique_ptr<uint8_t[]> upgradedDetails(
        RoadmapUpgrader::UpgradeRoadDetails(streams.second.get(), streams.secondSize, &detailsOut));
    if (!upgradedMap || !upgradedDetails || mapOut > UINT32_MAX || detailsOut > UINT32_MAX)
        return 0;
    std::unique_ptr<uint64_t[]> boundMap = UpgradeFuzzAligned(upgradedMap.get(), mapOut);
    std::unique_ptr<uint64_t[]> boundDetails = UpgradeFuzzAligned(upgradedDetails.get(), detailsOut);
    GSAI& ai = UpgradeFuzzService();
    if (ai.BindRoadMap(boundMap.get(), uint32_t(mapOut), boundDetails.get(), uint32_t(detailsOut)))
        ai.roadMap.GetRoad(1);
    ai.UnbindRoadMap();
    return 0;
}
