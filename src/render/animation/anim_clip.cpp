/*
 * Checks animation clips in place and samples their key blocks at a given time. Check walks the
 * tracks once and proves that the blocks sampling would reach lie inside the data; the samplers do
 * no bounds checks of their own and depend on that. Both samplers use FindKeyInterval to pick two
 * keys and a blend factor, combine the result with the caller's value, and return the address
 * after the block so the next one can be sampled from there.
 */
#include "render/animation/anim_clip.h"

#include "core/logger.h"
#include "core/quaternion.h"
#include "core/unaligned.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Bytes of a sampleable key block of k keys with the given number of components per value.
uint64_t ClipBlockBytes(uint32_t k, uint32_t components)
{
    // Header, times and values: two rotation keys take 4 + 8 + 32 = 44 bytes, two vector keys 4 +
    // 8 + 24 = 36. The samplers' return values must advance by the same amounts.
    return 4 + 4 * uint64_t(k) + 4 * uint64_t(components) * k;
}

// Time of key i: key 0 lies at 0, key i at the i-th stored time (the first holds the end).
float ClipKeyTime(const uint8_t* times, uint32_t i)
{
    // Stored times 1.0, 0.4, 0.7 mean keys at 0, 0.4 and 0.7 in a block that ends at 1.0.
    return i == 0 ? 0.0f : LoadF32(times + 4 * size_t(i));
}

} // namespace

const AnimClip* AnimClip::Check(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!bytes || size < kHeaderSize) {
        LOG_ERROR("Animation clip refused: %zu bytes hold no clip header\n", bytes ? size : size_t(0));
        return nullptr;
    }
    const uint32_t count = LoadU32(bytes);
    // 64-bit, so that adding 32-bit sizes from the data cannot wrap past the bounds checks.
    uint64_t position = kHeaderSize;
    static constexpr uint16_t kBlockBits[3] = {kTrackRotation, kTrackTranslation, kTrackScale};
    static constexpr uint32_t kComponents[3] = {4, 3, 3};
    for (uint32_t t = 0; t < count; ++t) {
        if (position + kTrackHeaderSize > size) {
            LOG_ERROR("Animation clip refused: track %u of %u starts at %llu, past its %zu bytes\n", t, count,
                      (unsigned long long)position, size);
            return nullptr;
        }
        const uint8_t* track = bytes + position;
        const uint16_t flags = LoadU16(track);
        const uint32_t trackSize = LoadU32(track + 4);
        // A track's size leads to the next one: it holds the track's header and its key
        // blocks. Blocks that ran on over the next tracks would be walked again by each of them.
        const bool last = t + 1 >= count;
        if (!last && trackSize < kTrackHeaderSize) {
            LOG_ERROR("Animation clip refused: track %u of %u has size %u\n", t, count, trackSize);
            return nullptr;
        }
        // The last track may store size 0, so the end of the data bounds it instead. An earlier
        // track at 12 with size 56 ends at 68, which a rotation block of two keys, from 24 to 68,
        // fills exactly.
        const uint64_t trackEnd = last ? uint64_t(size) : std::min<uint64_t>(size, position + trackSize);
        uint64_t block = position + kTrackHeaderSize;
        for (int b = 0; b < 3; ++b) {
            // An absent block takes no bytes, so the next one present starts at the same position.
            if (!(flags & kBlockBits[b]))
                continue;
            if (block + 4 > trackEnd) {
                LOG_ERROR("Animation clip refused: a key block of track %u lies past its %zu bytes\n", t, size);
                return nullptr;
            }
            const uint32_t k = LoadU16(bytes + block);
            const uint8_t blockFlags = bytes[block + 2];
            if (k == 0 || (blockFlags & kBlockUnsupported))
                break; // sampling of this track stops here
            const uint64_t blockBytes = ClipBlockBytes(k, kComponents[b]);
            if (block + blockBytes > trackEnd) {
                LOG_ERROR("Animation clip refused: %u keys of track %u run past its %zu bytes\n", k, t, size);
                return nullptr;
            }
            block += blockBytes;
        }
        // Only the last track can get here with size 0; earlier ones were refused above.
        if (trackSize == 0)
            break;
        position += trackSize;
    }
    // Nothing is copied: the clip is the data itself, which must stay in memory and unchanged
    // while the clip is used.
    return reinterpret_cast<const AnimClip*>(bytes);
}

uint32_t AnimClip::TrackCount() const
{
    return LoadU32(Bytes());
}

float AnimClip::Duration() const
{
    return LoadF32(Bytes() + 4);
}

float AnimClip::SecondLength() const
{
    return LoadF32(Bytes() + 8);
}

AnimKeyInterval FindKeyInterval(uint32_t keyCount, const void* timesData, float time)
{
    const auto* times = static_cast<const uint8_t*>(timesData);
    AnimKeyInterval result;
    // Fewer than two keys give factor 0 between key 0 and itself.
    if (keyCount < 2)
        return result;
    const uint32_t last = keyCount - 1;
    const float lastTime = ClipKeyTime(times, last);
    // The stretch from the last key to the end time leads back to key 0. With the last key at 0.8,
    // the end at 1.0 and time 0.9, the factor is 0.1 / 0.2 = 0.5. If no time lies between them,
    // the factor 0 holds the last key.
    if (time >= lastTime) {
        const float span = LoadF32(times) - lastTime;
        result.lower = last;
        result.upper = 0;
        result.factor = span > 0.0f ? (time - lastTime) / span : 0.0f;
        return result;
    }
    // Halving from the middle finds a key at or before the time, or key 1; the walk then goes
    // forward to the first key after it. With keys at 0, 0.2, 0.4, 0.6, 0.8 and time 0.5 it starts
    // at key 2, stops at key 3, and gives lower 2, upper 3, factor 0.5. This relies on ascending
    // times.
    uint32_t index = keyCount / 2;
    while (time < ClipKeyTime(times, index) && index > 1)
        index /= 2;
    index = std::max(index, 1u);
    while (index < last && !(ClipKeyTime(times, index) > time))
        ++index;
    result.upper = index;
    result.lower = index - 1;
    const float upperTime = ClipKeyTime(times, index);
    // Key 0 has no stored time; its slot holds the end time, so the interval is measured from 0.
    if (result.lower == 0) {
        result.factor = upperTime > 0.0f ? time / upperTime : 0.0f;
    } else {
        const float lowerTime = ClipKeyTime(times, result.lower);
        const float span = upperTime - lowerTime;
        result.factor = span > 0.0f ? (time - lowerTime) / span : 0.0f;
    }
    return result;
}

const uint8_t* SampleRotationKeys(const uint8_t* block, float time, float* rotation)
{
    const uint32_t k = LoadU16(block);
    const uint8_t flags = block[2];
    if (k == 0 || (flags & AnimClip::kBlockUnsupported))
        return nullptr;
    const uint8_t* times = block + 4;
    const uint8_t* values = times + 4 * size_t(k);
    float q[4];
    // A single key is constant, and its stored time is not used.
    if (k == 1) {
        std::memcpy(q, values, 16);
    } else {
        const float end = LoadF32(times);
        // Time is held just short of the end, so a later time gives nearly key 0 through the wrap
        // interval and does not extrapolate beyond it.
        const AnimKeyInterval interval = FindKeyInterval(k, times, std::min(time, end - 0.000001f));
        float a[4], b[4];
        // Copied out bytewise because the keys may not be aligned for floats.
        std::memcpy(a, values + 16 * size_t(interval.lower), 16);
        std::memcpy(b, values + 16 * size_t(interval.upper), 16);
        // Keys are interpolated as stored: opposite signs take the longer arc.
        const float cosine = std::clamp(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3], -1.0f, 1.0f);
        const float angle = std::acos(cosine);
        const float s = std::sin(angle);
        // Equal or exactly opposite keys have a sine near 0, which cannot be divided by; the upper
        // key is taken whole.
        if (s < 0.0001f) {
            std::memcpy(q, b, 16);
        } else {
            // Spherical weights: for an angle of 90 degrees and factor 0.5 both are sin(45) / 1,
            // about 0.707, which keeps the result at unit length.
            const float fa = std::sin((1.0f - interval.factor) * angle) / s;
            const float fb = std::sin(interval.factor * angle) / s;
            for (int i = 0; i < 4; ++i)
                q[i] = a[i] * fa + b[i] * fb;
        }
    }
    // The base rotation is the left operand; quaternion products depend on order, so swapping the
    // two would change the pose.
    if (flags & AnimClip::kBlockRelative)
        QuaternionMultiply(rotation, rotation, q);
    else
        std::memcpy(rotation, q, 16);
    return block + 4 * (1 + 5 * size_t(k));
}

const uint8_t* SampleVectorKeys(const uint8_t* block, float time, float* vector, AnimVectorKind kind)
{
    const uint32_t k = LoadU16(block);
    const uint8_t flags = block[2];
    if (k == 0 || (flags & AnimClip::kBlockUnsupported))
        return nullptr;
    const uint8_t* times = block + 4;
    const uint8_t* values = times + 4 * size_t(k);
    float v[3];
    if (k == 1) {
        std::memcpy(v, values, 12);
    } else {
        const float end = LoadF32(times);
        const AnimKeyInterval interval = FindKeyInterval(k, times, std::min(time, end - 0.000001f));
        float a[3], b[3];
        std::memcpy(a, values + 12 * size_t(interval.lower), 12);
        std::memcpy(b, values + 12 * size_t(interval.upper), 12);
        // Linear blend for each component: from 2 to 6 at factor 0.25 gives 3.
        for (int i = 0; i < 3; ++i)
            v[i] = a[i] + (b[i] - a[i]) * interval.factor;
    }
    if (flags & AnimClip::kBlockRelative) {
        // kind matters only for relative blocks: a base of 2 and a key of 0.5 give 2.5 as
        // translation and 1 as scale.
        for (int i = 0; i < 3; ++i)
            vector[i] = kind == AnimVectorKind::kTranslation ? vector[i] + v[i] : vector[i] * v[i];
    } else {
        std::memcpy(vector, v, 12);
    }
    // One header word, then one time and three floats a key: 36 bytes for two keys, as Check
    // counted.
    return block + 4 * (1 + 4 * size_t(k));
}
