#include "audio/implementation/audio_sample_data.h"

#include "audio/implementation/ka_audio_backend.h"
#include "core/logger.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

uint32_t SampleLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct RiffChunkView {
    const uint8_t* id = nullptr;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

// Walks the chunks of [begin, end): 8-byte headers, even padding; a size that runs past
// the end stops the walk. Calls visit(chunk) until it returns true.
template <class Visit>
bool WalkRiffChunks(const uint8_t* begin, const uint8_t* end, Visit visit)
{
    const uint8_t* p = begin;
    while (end - p >= 8) {
        RiffChunkView chunk{p, p + 8, SampleLE32(p + 4)};
        if (int32_t(chunk.size) < 0 || chunk.size > uint64_t(end - chunk.data))
            return false;
        if (visit(chunk))
            return true;
        const uint64_t step = 8 + uint64_t(chunk.size) + (chunk.size & 1);
        if (step > uint64_t(end - p))
            return false;
        p += step;
    }
    return false;
}

struct SampleCuePoint {
    uint32_t id;
    int32_t position;
};

// True when every chunk of a RIFF image lies inside it. The decoder allocates what a chunk
// header declares, so a header that claims more than the image holds is refused first.
bool RiffChunksInsideImage(const uint8_t* image, size_t size)
{
    if (size < 12 || std::memcmp(image, "RIFF", 4) != 0)
        return true; // not RIFF: the decoder refuses it on its own
    const uint8_t* p = image + 12;
    const uint8_t* end = image + size;
    while (end - p >= 8) {
        const uint64_t length = SampleLE32(p + 4);
        if (length > uint64_t(end - p - 8))
            return false;
        p += 8 + length + (length & 1);
        if (p > end)
            return true; // only the padding byte of the last chunk is missing
    }
    return true;
}

} // namespace

void AudioSampleData::Clear()
{
    samples.clear();
    markers.clear();
    channels = frames = rate = 0;
    loopStart = loopEnd = -1;
}

bool AudioSampleData::LoadFromMemory(const void* image, size_t size)
{
    Clear();
    if (!image || size == 0)
        return false;
    // Only a RIFF WAVE image has its chunks checked here: the decoder also takes other
    // headers (one starting at "WAVE"), whose chunk sizes it would allocate unchecked.
    const auto* bytes = static_cast<const uint8_t*>(image);
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        LOG_ERROR("Failed to decode in-memory sample: 'not a RIFF WAVE image'!\n");
        return false;
    }
    if (!RiffChunksInsideImage(static_cast<const uint8_t*>(image), size)) {
        LOG_ERROR("Failed to decode in-memory sample: 'a chunk runs past the end of the image'!\n");
        return false;
    }
    std::vector<int16_t> interleaved;
    int32_t sourceChannels = 0, sourceRate = 0;
    if (!DecodeWavImage(image, size, "<bank entry>", interleaved, sourceChannels, sourceRate))
        return false;
    channels = sourceChannels;
    rate = sourceRate;
    frames = int32_t(interleaved.size() / size_t(channels));
    samples.resize(size_t(frames) * size_t(channels));
    for (int32_t i = 0; i < frames; ++i)
        for (int32_t c = 0; c < channels; ++c)
            samples[size_t(c) * size_t(frames) + size_t(i)] = interleaved[size_t(i) * size_t(channels) + size_t(c)];
    ReadLoopPoints(static_cast<const uint8_t*>(image), size);
    return true;
}

void AudioSampleData::ReadLoopPoints(const uint8_t* image, size_t size)
{
    if (!image || size <= 11 || std::memcmp(image, "RIFF", 4) != 0)
        return;
    const uint8_t* end = image + size;
    RiffChunkView cue;
    WalkRiffChunks(image + 12, end, [&](const RiffChunkView& c) {
        if (std::memcmp(c.id, "cue ", 4) != 0)
            return false;
        cue = c;
        return true;
    });
    if (!cue.data || cue.size < 4)
        return;
    const uint32_t count = std::min(SampleLE32(cue.data), (cue.size - 4) / 24);
    if (count == 0)
        return;
    std::vector<SampleCuePoint> points(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = cue.data + 4 + 24 * size_t(i);
        // Positions past the data (or negative as 32-bit) would put a loop point or a
        // marker where no cut can happen.
        const int32_t position = int32_t(SampleLE32(p + 4));
        points[i] = {SampleLE32(p), std::clamp(position, 0, frames)};
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const SampleCuePoint& a, const SampleCuePoint& b) { return a.position < b.position; });

    RiffChunkView list;
    WalkRiffChunks(image + 12, end, [&](const RiffChunkView& c) {
        if (std::memcmp(c.id, "LIST", 4) != 0)
            return false;
        list = c;
        return true;
    });
    const bool labels = list.data && list.size > 3 && std::memcmp(list.data, "adtl", 4) == 0;
    // A cue's label is the first "labl" of the list that names it. The list is walked once,
    // not once a cue: cues and labels both come by the thousand in a small file.
    std::unordered_map<uint32_t, bool> loopLabels;
    if (labels) {
        WalkRiffChunks(list.data + 4, list.data + list.size, [&](const RiffChunkView& c) {
            if (std::memcmp(c.id, "labl", 4) == 0 && c.size > 3)
                loopLabels.emplace(SampleLE32(c.data), c.size - 4 >= 4 && std::memcmp(c.data + 4, "loop", 4) == 0);
            return false;
        });
    }

    for (const SampleCuePoint& point : points) {
        const auto label = loopLabels.find(point.id);
        const bool isLoop = label != loopLabels.end() && label->second;
        if (isLoop && loopStart == -1)
            loopStart = point.position;
        else if (isLoop && loopEnd == -1)
            loopEnd = point.position;
        else
            markers.push_back(point.position);
    }
}
