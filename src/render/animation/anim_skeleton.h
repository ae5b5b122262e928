#pragma once
// Skeletons as the retail animation data store them, read in place from bank memory.
//
// With n the bone count (little-endian):
//   bytes 0-1                n (16 bits; bytes 2-3 unused)
//   words 1 to n             parent index of bone i (-1 for a root bone)
//   words n+1 to 2n          bone name keys, ascending as unsigned values
//   words 2n+1 to 3n         the bone index of each sorted key
//   from (4 + 12n) rounded up to 16: n bind poses of 48 bytes (rotation x, y, z, w;
//                            translation x, y, z; 4 unused; scale x, y, z; 4 unused)
//   then                     n inverse bind matrices, 16 floats each, row by row
//
// A skeleton is used only through AnimSkeleton::Check, which checks it against the bytes
// of its bank entry: every reader after that trusts the layout.

#include <cstddef>
#include <cstdint>

struct AnimPoseEntry;

class AnimSkeleton {
public:
    AnimSkeleton() = delete;
    AnimSkeleton(const AnimSkeleton&) = delete;
    AnimSkeleton& operator=(const AnimSkeleton&) = delete;

    // The skeleton in size bytes at data, or null (with a log line) when its tables do not
    // fit, a parent is neither -1 nor an earlier bone, or a stored bone index is not a bone.
    static const AnimSkeleton* Check(const void* data, size_t size);

    // Byte offset of the bind poses and the bytes a skeleton of n bones takes.
    static constexpr size_t BindPoseOffset(uint32_t boneCount) { return (4 + 12 * size_t(boneCount) + 15) & ~size_t(15); }
    static constexpr size_t ByteSize(uint32_t boneCount) { return BindPoseOffset(boneCount) + 112 * size_t(boneCount); }

    uint32_t BoneCount() const;
    int32_t Parent(uint32_t bone) const;
    uint32_t SortedKey(uint32_t position) const;
    int32_t SortedKeyBone(uint32_t position) const;
    void BindPose(uint32_t bone, AnimPoseEntry* out) const;
    void InverseBind(uint32_t bone, float* out16) const;

private:
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this); }
};

// The bone stored for a name key (bisection of the sorted key table), or -1 when the key is
// absent or there is no skeleton.
int32_t FindBoneIndex(const AnimSkeleton* skeleton, uint32_t key);
