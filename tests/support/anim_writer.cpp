/*
 * Writes skeletons, animation clips, animation sets and state references as little-endian bytes
 * through ByteWriter. RotationKeys and VectorKeys prepare the key blocks that WriteAnimClip lays
 * out as a chain of tracks, and AnimClipTrackOffset follows that chain to find a track again.
 * WriteAnimSet leaves clip slots empty in its DATA section and names the clip for each in REFS.
 */
#include "support/anim_writer.h"

#include "core/tcb_spline.h"
#include "support/byte_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace testsupport {

namespace {

// Builds a matrix for row vectors: the translation is in the last row, and each axis row carries
// its own scale, so scale applies before rotation. A rotation of (0, 0, 0.7071, 0.7071) turns +x
// to -y.
void AnimWriterLocal(const SkeletonBoneSpec& b, float* m)
{
    const float x = b.rotation[0], y = b.rotation[1], z = b.rotation[2], w = b.rotation[3];
    const float sx = b.scale[0], sy = b.scale[1], sz = b.scale[2];
    const float r[16] = {
        sx * (1 - 2 * (y * y + z * z)), sx * 2 * (x * y - z * w), sx * 2 * (x * z + y * w), 0,
        sy * 2 * (x * y + z * w), sy * (1 - 2 * (x * x + z * z)), sy * 2 * (y * z - x * w), 0,
        sz * 2 * (x * z - y * w), sz * 2 * (y * z + x * w), sz * (1 - 2 * (x * x + y * y)), 0,
        b.translation[0], b.translation[1], b.translation[2], 1,
    };
    std::memcpy(m, r, 64);
}

void AnimWriterMultiply(float* out, const float* a, const float* b)
{
    // The product is collected here first, so out may be one of the inputs.
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            r[i * 4 + j] = 0;
            for (int k = 0; k < 4; ++k)
                r[i * 4 + j] += a[i * 4 + k] * b[k * 4 + j];
        }
    std::memcpy(out, r, 64);
}

void AnimWriterBlock(ByteWriter& w, const AnimKeyBlockSpec& block, size_t components)
{
    const size_t k = block.values.size() / components;
    // The count normally follows from the values; keyCount overrides it so that a block can state
    // a count that differs from its data.
    w.U16LE(block.keyCount ? *block.keyCount : uint16_t(k)).U8(block.flags).U8(0);
    // The end time comes first, then a time for each key from the second on: three keys write
    // endTime and two key times. Missing times become 0, and a block without values is just its
    // four header bytes.
    if (k > 0) {
        w.F32LE(block.endTime);
        for (size_t i = 1; i < k; ++i)
            w.F32LE(i - 1 < block.keyTimes.size() ? block.keyTimes[i - 1] : 0.0f);
    }
    for (float v : block.values)
        w.F32LE(v);
}

} // namespace

std::vector<uint8_t> WriteSkeleton(const std::vector<SkeletonBoneSpec>& bones, const SkeletonOptions& options)
{
    const uint32_t n = uint32_t(bones.size());
    ByteWriter w;
    w.U16LE(uint16_t(n)).U16LE(0);
    for (const SkeletonBoneSpec& b : bones)
        w.U32LE(uint32_t(b.parent));
    // Two parallel lists follow, the keys in ascending order and the bone index of each. Bones
    // with keys 30, 10, 20 give 10, 20, 30 and then 1, 2, 0.
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return bones[a].key < bones[b].key; });
    for (uint32_t i : order)
        w.U32LE(bones[i].key);
    for (uint32_t i : order)
        w.U32LE(i);
    w.Align(16);
    for (const SkeletonBoneSpec& b : bones) {
        for (float v : b.rotation)
            w.F32LE(v);
        for (float v : b.translation)
            w.F32LE(v);
        w.U32LE(0);
        for (float v : b.scale)
            w.F32LE(v);
        w.U32LE(0);
    }
    // World matrices as the player builds them: a parent's scale reaches only the offsets.
    std::vector<std::array<float, 16>> world(n);
    for (uint32_t i = 0; i < n; ++i) {
        float local[16];
        AnimWriterLocal(bones[i], local);
        const int32_t parent = bones[i].parent;
        // A parent must come before its children, because its world matrix has to be finished by
        // now. A bone with any other parent index is treated as a root.
        if (parent >= 0 && uint32_t(parent) < i) {
            const float* pw = world[size_t(parent)].data();
            for (int j = 0; j < 3; ++j) {
                // The length of the parent's axis row is its scale on that axis. Dividing the
                // child's axes by it cancels that scale in the product, while the untouched
                // translation row still takes it: under an unrotated parent of scale 2, an offset
                // of 1 becomes 2 but the child's axes stay 1 long. A length near zero is left
                // alone to avoid dividing by it.
                const float l = std::sqrt(pw[j * 4] * pw[j * 4] + pw[j * 4 + 1] * pw[j * 4 + 1] + pw[j * 4 + 2] * pw[j * 4 + 2]);
                for (int r = 0; r < 3; ++r)
                    local[r * 4 + j] *= l > 1e-6f ? 1.0f / l : 1.0f;
            }
            AnimWriterMultiply(world[i].data(), local, pw);
        } else {
            std::memcpy(world[i].data(), local, 64);
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        float inverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        if (!options.identityInverseBinds)
            MatrixInverse(world[i].data(), inverse);
        for (float v : inverse)
            w.F32LE(v);
    }
    return w.bytes;
}

// Flattens the keys to four floats each, the width WriteAnimClip uses for rotation blocks.
// keyTimes starts with the second key, so it holds one time fewer than there are keys.
AnimKeyBlockSpec RotationKeys(float endTime, std::vector<float> keyTimes, std::vector<std::array<float, 4>> keys,
                              uint8_t flags)
{
    AnimKeyBlockSpec block;
    block.flags = flags;
    block.endTime = endTime;
    block.keyTimes = std::move(keyTimes);
    for (const auto& k : keys)
        block.values.insert(block.values.end(), k.begin(), k.end());
    return block;
}

// The same with three floats per key, for translation and scale blocks.
AnimKeyBlockSpec VectorKeys(float endTime, std::vector<float> keyTimes, std::vector<std::array<float, 3>> keys,
                            uint8_t flags)
{
    AnimKeyBlockSpec block;
    block.flags = flags;
    block.endTime = endTime;
    block.keyTimes = std::move(keyTimes);
    for (const auto& k : keys)
        block.values.insert(block.values.end(), k.begin(), k.end());
    return block;
}

std::vector<uint8_t> WriteAnimClip(float duration, float secondLength, const std::vector<AnimTrackSpec>& tracks)
{
    ByteWriter w;
    w.U32LE(uint32_t(tracks.size())).F32LE(duration).F32LE(secondLength);
    for (size_t t = 0; t < tracks.size(); ++t) {
        const AnimTrackSpec& track = tracks[t];
        // The track is written to its own buffer first, since the header before it holds its size.
        ByteWriter body;
        if (track.rotation)
            AnimWriterBlock(body, *track.rotation, 4);
        if (track.translation)
            AnimWriterBlock(body, *track.translation, 3);
        if (track.scale)
            AnimWriterBlock(body, *track.scale, 3);
        // The low three bits tell which blocks follow, always in the order rotation, translation,
        // scale.
        const uint16_t flags = uint16_t((track.rotation ? 1 : 0) | (track.translation ? 2 : 0) |
                                        (track.scale ? 4 : 0) | (track.root ? 0x10 : 0) | track.extraFlags);
        // The distance to the next track includes this 12-byte header; 0 marks the last track. One
        // translation key makes a body of 4 + 4 + 12 = 20 bytes and a distance of 32.
        const bool last = t + 1 == tracks.size();
        w.U16LE(flags).U16LE(0).U32LE(last ? 0 : uint32_t(12 + body.Size())).U32LE(track.boneKey);
        w.Bytes(body.bytes);
    }
    return w.bytes;
}

size_t AnimClipTrackOffset(const std::vector<uint8_t>& clip, uint32_t track)
{
    // Skips the clip header and adds up the distances stored 4 bytes into each track. If the first
    // distance is 32, track 1 is at 44. The track must exist, as the index is not checked.
    size_t position = 12;
    for (uint32_t t = 0; t < track; ++t) {
        uint32_t size;
        std::memcpy(&size, clip.data() + position + 4, 4);
        position += size;
    }
    return position;
}

std::vector<uint8_t> WriteAnimSet(const AnimSetSpec& spec, AnimSetLayout* layout)
{
    const std::vector<AnimSetEntrySpec>& entries = spec.entries;
    ByteWriter data;
    // The first word of DATA is the offset of the root record, so padding moves the record and
    // this value together.
    const uint32_t root = 4 + spec.rootPadding;
    data.U32LE(root).Zeros(spec.rootPadding);
    data.U32LE(0x524F4F54).U32LE(0).U32LE(spec.itemCount);
    for (uint32_t i = 0; i < spec.itemCount; ++i)
        data.U32LE(i).U32LE(0).U32LE(0).U32LE(0);
    const size_t descriptor = data.Size();
    std::vector<std::pair<uint32_t, uint32_t>> slots; // (DATA offset, clip id)
    data.U32LE(spec.flags);
    if (spec.singleClip) {
        data.U32LE(0);
        // The slot is written as 0 and its offset remembered, so that REFS can say which clip
        // belongs there.
        slots.push_back({uint32_t(data.Size()), entries.empty() ? 0 : entries[0].clipId});
        data.U32LE(0);
    } else {
        data.U32LE(1).U32LE(uint32_t(entries.size()));
        for (const AnimSetEntrySpec& e : entries) {
            slots.push_back({uint32_t(data.Size()), e.clipId});
            data.U32LE(0);
        }
        for (const AnimSetEntrySpec& e : entries)
            data.F32LE(e.weight).F32LE(e.phase);
    }

    ByteWriter refs;
    refs.U32LE(0);
    for (const auto& [offset, clipId] : slots) {
        // Clip id 0 gets no reference, so its slot simply stays 0.
        if (clipId == 0)
            continue;
        // The size covers the whole entry including this first word: 20 bytes, which makes the
        // word 0x00140101.
        const uint32_t size = 4 + 4 + 4 + 8;
        refs.U32LE(1u | 0x100u | (size << 16)).U32LE(1).U32LE(offset).U32LE(clipId).U32LE(kAnimSetFixtureSecondWord);
    }

    ByteWriter w;
    if (spec.leadingSkippedSection)
        w.Text("BAS!").U32LE(4).U32LE(0xBA5E);
    if (layout) {
        // Taken before the section is written, so 8 is added for its tag and size. The descriptor
        // offset, by contrast, counts from the start of the payload.
        layout->dataPayload = w.Size() + 8;
        layout->dataSize = data.Size();
        layout->descriptor = descriptor;
    }
    w.Text("DATA").U32LE(uint32_t(data.Size())).Bytes(data.bytes);
    if (layout) {
        layout->refsPayload = w.Size() + 8;
        layout->refsSize = refs.Size();
    }
    w.Text("REFS").U32LE(uint32_t(refs.Size())).Bytes(refs.bytes);
    if (spec.trailingUnknownSection) {
        w.Text("JUNK").U32LE(0);
        // A DATA section behind it, which the walk never reaches.
        w.Text("DATA").U32LE(4).U32LE(0xFFFFFFFF);
    }
    return w.bytes;
}

std::vector<uint8_t> WriteAnimStateRef(uint32_t value, const std::vector<uint64_t>& keys, uint32_t version)
{
    ByteWriter w;
    w.U32LE(value);
    // Before version 16 the keys are a counted list, so two keys take 24 bytes in all. From 16 on
    // the result is a fixed 20 bytes that holds the first key, or 0 without one, and drops the
    // others.
    if (version < 16) {
        w.U32LE(uint32_t(keys.size()));
        for (uint64_t k : keys)
            w.U64LE(k);
    } else {
        w.U64LE(keys.empty() ? 0 : keys[0]).U64LE(0);
    }
    return w.bytes;
}

} // namespace testsupport
