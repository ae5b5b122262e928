/*
 * Recognises and loads saved pipeline files and times their saving, so that disk writes wait for a
 * pause in pipeline creation.
 */
#include "render/vulkan/pipeline_cache_file.h"

#include "core/unaligned.h"

#include <cstring>
#include <fstream>

bool IsPipelineCacheCompatible(const uint8_t* data, size_t size, uint32_t vendorId, uint32_t deviceId,
                               const uint8_t uuid[16])
{
    if (!data || size < 32)
        return false;
    return LoadU32(data) >= 32 && LoadU32(data + 4) == 1 && LoadU32(data + 8) == vendorId &&
           LoadU32(data + 12) == deviceId && std::memcmp(data + 16, uuid, 16) == 0;
}

std::vector<uint8_t> ReadPipelineFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return bytes;
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    // Covers an empty file as well as the -1 that tellg gives on failure.
    if (length <= 0)
        return bytes;
    in.seekg(0, std::ios::beg);
    bytes.resize(size_t(length));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), length))
        bytes.clear();
    return bytes;
}

void PipelineSaveSchedule::Reset(size_t pipelineCount, uint64_t nowNanoseconds)
{
    // Both counts start equal, so pipelines that already exist do not trigger a save.
    lastSeen_ = lastSaved_ = pipelineCount;
    lastChange_ = nowNanoseconds;
}

bool PipelineSaveSchedule::OnFrame(size_t pipelineCount, uint64_t nowNanoseconds)
{
    // Each change restarts the wait: with pipelines added at 3 and 8 seconds, the save comes at
    // 18.
    if (pipelineCount != lastSeen_) {
        lastSeen_ = pipelineCount;
        lastChange_ = nowNanoseconds;
        return false;
    }
    if (pipelineCount != lastSaved_ && nowNanoseconds - lastChange_ >= kQuietNanoseconds) {
        lastSaved_ = pipelineCount;
        return true;
    }
    return false;
}
