#pragma once
// Small rigs for the animation tests: a checked skeleton or clip that keeps its bytes, and
// a few poses and clips the tests share.

#include "render/animation/anim_clip.h"
#include "render/animation/anim_player.h"
#include "render/animation/anim_skeleton.h"
#include "support/anim_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace animtest {

// A skeleton checked in place; its slot is what players bind.
class RigSkeleton {
public:
    explicit RigSkeleton(const std::vector<testsupport::SkeletonBoneSpec>& bones,
                         const testsupport::SkeletonOptions& options = {})
        : bytes(testsupport::WriteSkeleton(bones, options)), skeleton(AnimSkeleton::Check(bytes.data(), bytes.size()))
    {
        EXPECT_NE(skeleton, nullptr);
    }
    RigSkeleton(const RigSkeleton&) = delete;
    RigSkeleton& operator=(const RigSkeleton&) = delete;

    std::vector<uint8_t> bytes;
    const AnimSkeleton* skeleton;
};

class RigClip {
public:
    explicit RigClip(std::vector<uint8_t> clipBytes)
        : bytes(std::move(clipBytes)), clip(AnimClip::Check(bytes.data(), bytes.size()))
    {
        EXPECT_NE(clip, nullptr);
    }
    RigClip(const RigClip&) = delete;
    RigClip& operator=(const RigClip&) = delete;

    AnimEntry Entry(float weight = 1.0f, float phase = kAnimPhaseFollowsLayer) const { return {&clip, weight, phase}; }

    std::vector<uint8_t> bytes;
    const AnimClip* clip;
};

// Keys of the three-bone chain: root at the origin, each child one unit along x.
inline constexpr uint32_t kRigRoot = 10, kRigMiddle = 20, kRigEnd = 30;

inline std::vector<testsupport::SkeletonBoneSpec> RigChain()
{
    return {{kRigRoot, -1, {0, 0, 0, 1}, {0, 0, 0}, {1, 1, 1}},
            {kRigMiddle, 0, {0, 0, 0, 1}, {1, 0, 0}, {1, 1, 1}},
            {kRigEnd, 1, {0, 0, 0, 1}, {1, 0, 0}, {1, 1, 1}}};
}

// A clip of duration 4 whose translation of one bone runs x = t from key 0 (t = 0) to key 3
// (t = 3) and back to key 0 at the end time 4, offset by base along y.
inline std::vector<uint8_t> RigRampClip(uint32_t boneKey, float base = 0.0f, float duration = 4.0f)
{
    testsupport::AnimTrackSpec track;
    track.boneKey = boneKey;
    track.translation = testsupport::VectorKeys(duration, {1, 2, 3}, {{0, base, 0}, {1, base, 0}, {2, base, 0}, {3, base, 0}});
    return testsupport::WriteAnimClip(duration, duration, {track});
}

// A clip that holds one translation for a bone.
inline std::vector<uint8_t> RigConstantClip(uint32_t boneKey, std::array<float, 3> translation, float duration = 1.0f)
{
    testsupport::AnimTrackSpec track;
    track.boneKey = boneKey;
    track.translation = testsupport::VectorKeys(duration, {}, {translation});
    return testsupport::WriteAnimClip(duration, duration, {track});
}

inline const AnimPoseEntry& RigBone(const AnimPlayer& player, int32_t bone)
{
    return player.MainPose().entries[size_t(bone) + 1];
}

inline void RigExpectVector(const float* actual, std::array<float, 3> expected, float tolerance, const char* what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[size_t(i)], tolerance) << what << " component " << i;
}

inline void RigExpectQuaternion(const float* actual, std::array<float, 4> expected, float tolerance, const char* what)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[size_t(i)], tolerance) << what << " component " << i;
}

// Model-space position of a bone.
inline std::array<float, 3> RigModelPosition(const AnimPlayer& player, int32_t bone)
{
    float m[16];
    player.GetBoneTransform(m, -1, bone);
    return {m[12], m[13], m[14]};
}

} // namespace animtest
