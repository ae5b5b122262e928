#pragma once
// Animation clips as the retail animation data store them, read in place from bank memory,
// and the sampling of their key blocks.
//
// Clip (little-endian): track count (u32), duration in seconds (f32), second length value
// (f32), then the tracks one after the other. Track: flags (u16: bit 0 rotation block, bit 1
// translation block, bit 2 scale block, bit 4 root track), 16 unused bits, size in bytes from
// this header to the next track (u32, 0 on the last track), bone name key (u32); then the key
// blocks present, in the order rotation, translation, scale. Key block: key count k (u16),
// block flags (u8), one unused byte, k float times (the first holds the block's end time; key
// 0 lies at time 0, key i at the i-th time), then k values (4 floats a rotation, 3 a vector).
// Block flags: any of bits 0-2 marks a block this format cannot sample (its track stops
// there); bit 4 makes the values relative to the base value.
//
// A clip is used only through AnimClip::Check; the samplers trust what it has checked.

#include <cstddef>
#include <cstdint>

class AnimClip {
public:
    AnimClip() = delete;
    AnimClip(const AnimClip&) = delete;
    AnimClip& operator=(const AnimClip&) = delete;

    static constexpr size_t kHeaderSize = 12;
    static constexpr size_t kTrackHeaderSize = 12;
    static constexpr uint16_t kTrackRotation = 1u << 0;
    static constexpr uint16_t kTrackTranslation = 1u << 1;
    static constexpr uint16_t kTrackScale = 1u << 2;
    static constexpr uint16_t kTrackRoot = 1u << 4;
    static constexpr uint8_t kBlockUnsupported = 0x07;
    static constexpr uint8_t kBlockRelative = 1u << 4;

    // The clip in size bytes at data, or null (with a log line) when a track header or a key
    // block that sampling would read lies outside those bytes, or a track before the last one
    // has size 0.
    static const AnimClip* Check(const void* data, size_t size);

    uint32_t TrackCount() const;
    float Duration() const;
    float SecondLength() const;
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this); }
};

// What animations play: a clip reference (a pointer to the slot that holds the clip; a null
// slot is a reference to no clip), its weight and its phase. Phase 2 follows the layer's
// time; any other phase is a fixed position in the clip as a fraction of its duration.
struct AnimEntry {
    const AnimClip* const* clip = nullptr;
    float weight = 1.0f;
    float phase = 2.0f;
};

inline constexpr float kAnimPhaseFollowsLayer = 2.0f;

struct AnimKeyInterval {
    float factor = 0.0f;
    uint32_t lower = 0;
    uint32_t upper = 0;
};

// Interpolation interval of time among k >= 2 keys whose k stored times (possibly
// unaligned floats) hold the end time first and then the times of keys 1 to k - 1. At or
// after the last key the interval is (last key, key 0), so the last key blends back into key
// 0 at the end time.
AnimKeyInterval FindKeyInterval(uint32_t keyCount, const void* times, float time);

// Samplers of one key block of a checked clip. Each writes the sampled value into the
// in/out value (relative blocks combine with it) and answers the start of the next block,
// or null when the block is empty or of a kind that cannot be sampled (value unchanged).
const uint8_t* SampleRotationKeys(const uint8_t* block, float time, float* rotation);
enum class AnimVectorKind { kTranslation, kScale };
const uint8_t* SampleVectorKeys(const uint8_t* block, float time, float* vector, AnimVectorKind kind);
