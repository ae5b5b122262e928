#pragma once
// The Vulkan pipeline cache file ("pso_cache.bin", exactly the bytes of
// vkGetPipelineCacheData) and the schedule of the periodic saves of both pipeline files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// True when data starts with a version-one pipeline cache header of this GPU and driver:
// at least 32 bytes, header length at least 32, version 1, equal vendor and device ids and
// an equal pipeline cache UUID.
bool IsPipelineCacheCompatible(const uint8_t* data, size_t size, uint32_t vendorId, uint32_t deviceId,
                               const uint8_t uuid[16]);

// Reads a whole file; an unreadable file gives no data.
std::vector<uint8_t> ReadPipelineFile(const std::string& path);

// Decides when the pipeline files are written while the game runs: once pipeline creation
// has been quiet for 10 seconds, and not again until new pipelines appeared and became
// quiet again. The clock is passed in (steady nanoseconds) so that tests can drive it.
class PipelineSaveSchedule {
public:
    static constexpr uint64_t kQuietNanoseconds = 10'000'000'000ull;
    // Called once per frame with the pipeline count; true when the files should be saved now.
    bool OnFrame(size_t pipelineCount, uint64_t nowNanoseconds);
    void Reset(size_t pipelineCount, uint64_t nowNanoseconds);

private:
    size_t lastSeen_ = 0;
    uint64_t lastChange_ = 0;
    size_t lastSaved_ = 0;
};
