#include "game/cinematic/key_track.h"

#include "core/unaligned.h"
#include "game/cinematic/cin_res_collection.h"

namespace {

constexpr uint32_t kKeyTrackDataTag = 0x41544144; // "DATA"
constexpr size_t kKeyTrackChunkHeader = 8;
// The last word the size reads lies at byte 64 of the chunk.
constexpr size_t kKeyTrackDataWordsEnd = 68;

const uint8_t* KeyTrackBytes(const void* track)
{
    return static_cast<const uint8_t*>(track);
}

int32_t KeyTrackCount(const void* track)
{
    return LoadU16(track);
}

const uint8_t* KeyTrackValue(const void* track, int32_t key, size_t floats)
{
    return KeyTrackBytes(track) + KeyTrack::ValueOffset(track) + size_t(key) * floats * 4;
}

} // namespace

size_t KeyTrack::ValueOffset(const void* track)
{
    const uint32_t n = LoadU16(track);
    return (KeyTrackBytes(track)[2] & 1) ? 8 + 2 * size_t(n & ~1u) : 4 + 4 * size_t(n);
}

float KeyTrack::FindKeys(const void* track, float t, int32_t& a, int32_t& b)
{
    const CinKeySpan span = FindCinKeys(KeyTrackBytes(track) + 4, KeyTrackCount(track), t);
    a = span.first;
    b = span.second;
    return span.fraction;
}

float* KeyTrack::SampleQuaternion(float* out4, const void* track, float t)
{
    int32_t a, b;
    const float f = FindKeys(track, t, a, b);
    float qa[4], qb[4];
    for (int c = 0; c < 4; ++c) {
        qa[c] = LoadF32(KeyTrackValue(track, a, 4) + 4 * c);
        qb[c] = LoadF32(KeyTrackValue(track, b, 4) + 4 * c);
    }
    CinSlerp(qa, qb, f, out4);
    return out4;
}

float* KeyTrack::SampleVector4(float* out3, const void* track, float t, float* s)
{
    int32_t a, b;
    const float f = FindKeys(track, t, a, b);
    const uint8_t* va = KeyTrackValue(track, a, 4);
    const uint8_t* vb = KeyTrackValue(track, b, 4);
    for (int c = 0; c < 3; ++c)
        out3[c] = (1.0f - f) * LoadF32(va + 4 + 4 * c) + f * LoadF32(vb + 4 + 4 * c);
    if (s)
        *s = LoadF32(va);
    return out3;
}

float* KeyTrack::SampleVector3(float* out3, const void* track, float t)
{
    int32_t a, b;
    const float f = FindKeys(track, t, a, b);
    const uint8_t* va = KeyTrackValue(track, a, 3);
    const uint8_t* vb = KeyTrackValue(track, b, 3);
    for (int c = 0; c < 3; ++c)
        out3[c] = (1.0f - f) * LoadF32(va + 4 * c) + f * LoadF32(vb + 4 * c);
    return out3;
}

uint32_t CinematicDataSize(const void* block, size_t size)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    if (!bytes)
        return 0;
    size_t at = 0;
    while (at < size) {
        // Every read stays inside the block: a chunk header or body past its end ends the walk.
        if (size - at < kKeyTrackChunkHeader)
            return 0;
        const uint32_t tag = LoadU32(bytes + at);
        const size_t chunkSize = LoadU32(bytes + at + 4);
        if (chunkSize > size - at - kKeyTrackChunkHeader)
            return 0;
        if (tag == kKeyTrackDataTag) {
            if (kKeyTrackChunkHeader + chunkSize < kKeyTrackDataWordsEnd)
                return 0;
            const uint8_t* chunk = bytes + at;
            const uint64_t a = LoadU32(chunk + 32), b = LoadU32(chunk + 20), c = LoadU32(chunk + 64);
            // Summed wide: a size past 32 bits would wrap into a buffer the cinematic overruns.
            const uint64_t total = (a + 2 * (b + c)) * 32 + 256;
            return total > UINT32_MAX ? 0 : uint32_t(total);
        }
        at += kKeyTrackChunkHeader + chunkSize;
    }
    return 0;
}
