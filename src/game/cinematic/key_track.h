#pragma once
// The key tracks that cinematics and scenario entities sample, and the working-buffer size of
// a cinematic data block.
//
// A key track is read where it lies (little-endian): a u16 key count n, a flags byte, a spare
// byte, n float key times (ascending) from byte 4, then the key values: at 4 + 4n, or, with
// flag bit 0, at 8 + 2 x (n rounded down to even). Values are 3 floats a key (vector tracks)
// or 4 (four-float tracks s, x, y, z; quaternion tracks x, y, z, w). Callers pass tracks
// their binder checked against the bytes around them.

#include <cstddef>
#include <cstdint>

struct KeyTrack {
    // The keys around time t and the blend factor between them: both 0 (factor 0) for fewer
    // than 2 keys or t at or before the first key, both n - 1 at or after the last.
    static float FindKeys(const void* track, float t, int32_t& a, int32_t& b);
    // Spherical blend of the two keys' quaternions (no normalisation after it).
    static float* SampleQuaternion(float* out4, const void* track, float t);
    // The blend of (x, y, z) of four-float keys; s, when asked for, is key a's, not blended.
    static float* SampleVector4(float* out3, const void* track, float t, float* s = nullptr);
    static float* SampleVector3(float* out3, const void* track, float t);
    // Where the key values begin, relative to the track.
    static size_t ValueOffset(const void* track);
};

// The working-buffer bytes of a cinematic data block: at its first "DATA" chunk, (A + 2 x (B +
// C)) x 32 + 256 with the u32 words A, B, C at bytes 32, 20 and 64 of the chunk. 0 without
// such a chunk, when a chunk runs past the block or the "DATA" chunk is too short for its
// words, and when the size does not fit in 32 bits.
uint32_t CinematicDataSize(const void* block, size_t size);
