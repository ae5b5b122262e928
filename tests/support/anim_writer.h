#pragma once
// Fixture writers of the retail animation data: skeletons, clips, animation sets and the
// animation references of actor records.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace testsupport {

struct SkeletonBoneSpec {
    uint32_t key = 0;
    int32_t parent = -1;
    std::array<float, 4> rotation{0, 0, 0, 1};
    std::array<float, 3> translation{0, 0, 0};
    std::array<float, 3> scale{1, 1, 1};
};

struct SkeletonOptions {
    // Identity inverse bind matrices instead of the inverses of the bind-pose transforms.
    bool identityInverseBinds = false;
};

// Parents, the keys sorted ascending with their bone indices, bind poses at (4 + 12n) rounded
// up to 16 and the inverse bind matrices (inverses of the bind pose's world matrices, built
// as the player builds them, so that the bind pose skins to identity).
std::vector<uint8_t> WriteSkeleton(const std::vector<SkeletonBoneSpec>& bones, const SkeletonOptions& options = {});
inline size_t SkeletonParentOffset(uint32_t bone)
{
    return 4 + 4 * size_t(bone);
}
inline size_t SkeletonSortedBoneOffset(uint32_t boneCount, uint32_t position)
{
    return 4 + 4 * (2 * size_t(boneCount) + position);
}

// A key block: flags, the end time, the times of keys 1 to k - 1, and k values of 4 (rotation)
// or 3 (translation, scale) floats. No values: an empty block.
struct AnimKeyBlockSpec {
    uint8_t flags = 0;
    float endTime = 1.0f;
    std::vector<float> keyTimes;
    std::vector<float> values;
    // The key count written (default: values / components); larger counts damage the block.
    std::optional<uint16_t> keyCount;
};

struct AnimTrackSpec {
    uint32_t boneKey = 0;
    bool root = false;
    uint16_t extraFlags = 0;
    std::optional<AnimKeyBlockSpec> rotation;
    std::optional<AnimKeyBlockSpec> translation;
    std::optional<AnimKeyBlockSpec> scale;
};

// Track sizes are computed; the last track gets size 0.
std::vector<uint8_t> WriteAnimClip(float duration, float secondLength, const std::vector<AnimTrackSpec>& tracks);
// Offset of track i's header in a clip written by WriteAnimClip.
size_t AnimClipTrackOffset(const std::vector<uint8_t>& clip, uint32_t track);

// Key blocks of constant keys or of two keys: rotation (x, y, z, w) and vectors (x, y, z).
AnimKeyBlockSpec RotationKeys(float endTime, std::vector<float> keyTimes, std::vector<std::array<float, 4>> keys,
                              uint8_t flags = 0);
AnimKeyBlockSpec VectorKeys(float endTime, std::vector<float> keyTimes, std::vector<std::array<float, 3>> keys,
                            uint8_t flags = 0);

struct AnimSetEntrySpec {
    uint32_t clipId = 0; // the REFS record's first identifying word; 0: slot left unresolved
    float weight = 1.0f;
    float phase = 2.0f;
};

struct AnimSetSpec {
    uint32_t flags = 1;
    bool singleClip = false; // the first entry's clip only
    std::vector<AnimSetEntrySpec> entries;
    uint32_t itemCount = 0; // 16-byte items after the root header
    uint32_t rootPadding = 0; // bytes between DATA's first word and the root header
    bool leadingSkippedSection = false; // a "BAS!" section first
    bool trailingUnknownSection = false; // a section of another tag, then a second DATA
};

struct AnimSetLayout {
    size_t dataPayload = 0; // offset of DATA's payload in the resource
    size_t dataSize = 0;
    size_t refsPayload = 0;
    size_t refsSize = 0;
    size_t descriptor = 0; // offset inside DATA
};

// "DATA" with root header, items and descriptor; "REFS" with one kind-1 record per resolved
// slot, identified by (clipId, 0x5EED).
std::vector<uint8_t> WriteAnimSet(const AnimSetSpec& spec, AnimSetLayout* layout = nullptr);
inline constexpr uint32_t kAnimSetFixtureSecondWord = 0x5EED;

// An actor animation reference: below version 16 a count and 8-byte keys, from 16 one 16-byte
// block holding the first key (all zero without keys).
std::vector<uint8_t> WriteAnimStateRef(uint32_t value, const std::vector<uint64_t>& keys, uint32_t version);

} // namespace testsupport
