#pragma once
// Poses of the skeleton animation player: one entry per bone plus the root entry, each with
// a marker that says whether (and with what weight) the entry was written during the
// current evaluation.

#include <cstddef>
#include <cstdint>
#include <vector>

// One bone's local transform, 48 bytes: rotation quaternion (x, y, z, w), translation, scale.
struct AnimPoseEntry {
    float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float translation[3] = {0.0f, 0.0f, 0.0f};
    float scale[3] = {1.0f, 1.0f, 1.0f};
    uint8_t unused[8] = {};
};
static_assert(sizeof(AnimPoseEntry) == 48);

// Marker of an entry that was not written during the current evaluation.
inline constexpr float kAnimUnwritten = -1.0f;

// n + 1 entries for a skeleton of n bones: entry 0 is the root entry (written only by the
// root tracks of clips, left out of the skin matrices), entry i + 1 belongs to bone i.
struct AnimPose {
    std::vector<AnimPoseEntry> entries;
    std::vector<float> markers;

    bool Empty() const { return entries.empty(); }
    size_t Size() const { return entries.size(); }
    // Copies the entries of another pose; the markers become kAnimUnwritten. Keeps the
    // storage when it is large enough.
    void SetEntriesFrom(const AnimPose& other);
    void CopyFrom(const AnimPose& other);
    void MarkAllUnwritten();
    void Release();
};
