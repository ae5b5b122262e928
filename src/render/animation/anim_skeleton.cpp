/*
 * Reads a bone hierarchy straight out of a byte block: Check validates the block and returns its
 * address as the skeleton, and the accessors compute offsets from that address. The accessors do
 * not range-check their arguments, so callers keep bones and table positions below BoneCount.
 * FindBoneIndex searches the sorted keys and maps a hit through the parallel index table to a
 * bone.
 */
#include "render/animation/anim_skeleton.h"

#include "core/logger.h"
#include "render/animation/anim_pose.h"

#include <cstring>

namespace {

uint32_t SkeletonWord(const uint8_t* bytes, size_t offset)
{
    uint32_t v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
}

} // namespace

const AnimSkeleton* AnimSkeleton::Check(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!bytes || size < 4) {
        LOG_ERROR("Skeleton refused: %zu bytes hold no bone count\n", bytes ? size : size_t(0));
        return nullptr;
    }
    uint16_t n;
    std::memcpy(&n, bytes, 2);
    // Three bones end their tables at 4 + 36 = 40, rounded up to 48, and take 48 + 3 * 112 = 384
    // bytes; even zero bones need 16. The loop below may read the tables only once this has
    // passed.
    if (ByteSize(n) > size) {
        LOG_ERROR("Skeleton refused: %u bones need %zu bytes, %zu present\n", unsigned(n), ByteSize(n), size);
        return nullptr;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t parent = int32_t(SkeletonWord(bytes, 4 + 4 * size_t(i)));
        // Parents precede their children, so a walk in index order meets each parent first and a
        // chain of parents cannot loop.
        if (parent != -1 && (parent < 0 || uint32_t(parent) >= i)) {
            LOG_ERROR("Skeleton refused: bone %u has parent %d, not an earlier bone\n", i, parent);
            return nullptr;
        }
        const uint32_t stored = SkeletonWord(bytes, 4 + 4 * (2 * size_t(n) + i));
        if (stored >= n) {
            LOG_ERROR("Skeleton refused: key %u names bone %u of %u\n", i, stored, unsigned(n));
            return nullptr;
        }
    }
    // No copy is made, so the bytes must outlive the returned pointer.
    return reinterpret_cast<const AnimSkeleton*>(bytes);
}

uint32_t AnimSkeleton::BoneCount() const
{
    uint16_t n;
    std::memcpy(&n, Bytes(), 2);
    return n;
}

int32_t AnimSkeleton::Parent(uint32_t bone) const
{
    return int32_t(SkeletonWord(Bytes(), 4 + 4 * size_t(bone)));
}

uint32_t AnimSkeleton::SortedKey(uint32_t position) const
{
    return SkeletonWord(Bytes(), 4 + 4 * (size_t(BoneCount()) + position));
}

int32_t AnimSkeleton::SortedKeyBone(uint32_t position) const
{
    return int32_t(SkeletonWord(Bytes(), 4 + 4 * (2 * size_t(BoneCount()) + position)));
}

void AnimSkeleton::BindPose(uint32_t bone, AnimPoseEntry* out) const
{
    const uint8_t* p = Bytes() + BindPoseOffset(BoneCount()) + 48 * size_t(bone);
    std::memcpy(out->rotation, p, 16);
    std::memcpy(out->translation, p + 16, 12);
    std::memcpy(out->scale, p + 32, 12);
}

void AnimSkeleton::InverseBind(uint32_t bone, float* out16) const
{
    const uint32_t n = BoneCount();
    std::memcpy(out16, Bytes() + BindPoseOffset(n) + 48 * size_t(n) + 64 * size_t(bone), 64);
}

int32_t FindBoneIndex(const AnimSkeleton* skeleton, uint32_t key)
{
    if (!skeleton)
        return -1;
    uint32_t low = 0;
    uint32_t high = skeleton->BoneCount();
    while (low < high) {
        // The count comes from 16 bits, so this sum cannot overflow.
        const uint32_t middle = (low + high) / 2;
        const uint32_t k = skeleton->SortedKey(middle);
        if (k == key)
            return skeleton->SortedKeyBone(middle);
        if (k < key)
            low = middle + 1;
        else
            high = middle;
    }
    return -1;
}
