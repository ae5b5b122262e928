/*
 * Checks the binary skeleton and clip formats, from validating raw bytes to sampling a clip into a
 * pose. Check turns a buffer into a typed pointer, or into null with a log line when a table or
 * key block does not fit. The samplers take no size, so the bounds have to be settled by Check
 * before they run. Each sampler returns the address of the block after its own, which chains a
 * track's rotation, translation and scale, and a null return ends the track. Times are searched by
 * FindKeyInterval, which closes the gap after the last key by blending back to key 0.
 */
#include "render/animation/anim_math.h"

#include "anim_test_rig.h"
#include "support/log_capture.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

using animtest::RigClip;
using animtest::RigSkeleton;
using testsupport::AnimTrackSpec;
using testsupport::RotationKeys;
using testsupport::SkeletonBoneSpec;
using testsupport::VectorKeys;

void SkeletonClipPatchU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

TEST(AnimSkeleton, ReadsItsTablesAndFindsBonesByUnsignedKey)
{
    // Keys given out of order: the table is sorted as unsigned values.
    RigSkeleton rig({{5, -1, {0, 0, 0, 1}, {1, 2, 3}, {2, 2, 2}}, {0xFFFFFFF0u, 0}, {1, 0}});
    ASSERT_NE(rig.skeleton, nullptr);
    const AnimSkeleton& s = *rig.skeleton;
    EXPECT_EQ(s.BoneCount(), 3u);
    EXPECT_EQ(AnimSkeleton::BindPoseOffset(3), 48u);
    EXPECT_EQ(rig.bytes.size(), AnimSkeleton::ByteSize(3));
    EXPECT_EQ(s.Parent(0), -1);
    EXPECT_EQ(s.Parent(2), 0);

    // The result is the bone's index in the order given, not its place in the sorted table: key 1
    // sorts first but is bone 2.
    EXPECT_EQ(FindBoneIndex(&s, 0xFFFFFFF0u), 1);
    EXPECT_EQ(FindBoneIndex(&s, 1), 2);
    EXPECT_EQ(FindBoneIndex(&s, 5), 0);
    // An absent key and a null skeleton both give -1, so callers can use one test for the two.
    EXPECT_EQ(FindBoneIndex(&s, 6), -1);
    EXPECT_EQ(FindBoneIndex(nullptr, 5), -1);

    AnimPoseEntry bind;
    s.BindPose(0, &bind);
    animtest::RigExpectVector(bind.translation, {1, 2, 3}, 0, "bind translation");
    animtest::RigExpectVector(bind.scale, {2, 2, 2}, 0, "bind scale");
    float inverse[16];
    s.InverseBind(0, inverse);
    // Undoing a scale of 2 gives 0.5, and the x translation of 1 becomes -1 * 0.5 = -0.5 at index
    // 12.
    EXPECT_FLOAT_EQ(inverse[0], 0.5f);
    EXPECT_FLOAT_EQ(inverse[12], -0.5f);
}

TEST(AnimSkeleton, RefusesTablesThatDoNotFitOrLoopWithALogLine)
{
    const std::vector<SkeletonBoneSpec> bones = animtest::RigChain();
    struct Case {
        const char* what;
        size_t offset; // patched with value, unless truncate
        uint32_t value;
        size_t truncate;
    };
    const std::vector<uint8_t> good = testsupport::WriteSkeleton(bones);
    // A truncate value of 0 means the word at offset is patched instead. A parent must have a
    // lower index than its child, or be -1, which rules out loops and lets parents be handled
    // before children in one pass. Three bytes cannot hold the 32-bit bone count, and a count of 4
    // asks for more tables than a three-bone buffer holds.
    const Case cases[] = {
        {"one byte short of the inverse binds", 0, 0, good.size() - 1},
        {"no bone count", 0, 0, 3},
        {"more bones than bytes", 0, 4, 0},
        {"parent is the bone itself", testsupport::SkeletonParentOffset(1), 1, 0},
        {"parent is a later bone", testsupport::SkeletonParentOffset(1), 2, 0},
        {"parent below -1", testsupport::SkeletonParentOffset(2), uint32_t(-2), 0},
        {"stored index past the bones", testsupport::SkeletonSortedBoneOffset(3, 1), 3, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        if (c.truncate) {
            bytes.resize(c.truncate);
            bytes.shrink_to_fit(); // a read past the end lands outside the allocation
        } else {
            SkeletonClipPatchU32(bytes, c.offset, c.value);
        }
        testsupport::StderrLog log;
        EXPECT_EQ(AnimSkeleton::Check(bytes.data(), bytes.size()), nullptr) << c.what;
        EXPECT_NE(log.Stop().find("Skeleton refused"), std::string::npos) << c.what;
    }
    EXPECT_NE(AnimSkeleton::Check(good.data(), good.size()), nullptr);
    // A null buffer is refused even when the size claims that there are bytes.
    EXPECT_EQ(AnimSkeleton::Check(nullptr, 100), nullptr);
}

TEST(MatrixFromQuaternion, WritesTheRowVectorRotation)
{
    float m[16];
    const float identity[4] = {0, 0, 0, 1};
    // The output pointer is returned, so the call can be used inside an expression.
    EXPECT_EQ(MatrixFromQuaternion(m, identity), m);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(m[i], i % 5 == 0 ? 1.0f : 0.0f) << i;

    const float theta = 0.7f;
    // A quaternion stores the sine and cosine of half the angle.
    const float q[4] = {0, 0, std::sin(theta / 2), std::cos(theta / 2)};
    MatrixFromQuaternion(m, q);
    // Row vectors are multiplied from the left, so the positive sine is in row 0 and the negative
    // one in row 1. The column-vector form would have them swapped.
    const float rows[2][4] = {{std::cos(theta), std::sin(theta), 0, 0}, {-std::sin(theta), std::cos(theta), 0, 0}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(m[r * 4 + c], rows[r][c], 1e-6f) << r << "," << c;
    EXPECT_FLOAT_EQ(m[10], 1.0f);
    EXPECT_FLOAT_EQ(m[15], 1.0f);
}

TEST(FindKeyInterval, SearchesTheKeysAndBlendsTheLastKeyIntoKeyZero)
{
    // Element 0 holds the end time and not the time of key 0, which is always 0. The times of the
    // later keys start at element 1.
    const float times[4] = {4.0f, 1.0f, 2.0f, 3.0f}; // end time 4, keys at 0, 1, 2, 3
    struct Case {
        uint32_t keys;
        float time;
        uint32_t lower, upper;
        float factor;
    };
    // At 3.5 the last key, at 3, is past and the end is 4, so the interval is (3, 0) with factor
    // 0.5. With two keys the last is at 1, and 2.5 gives (2.5 - 1) / (4 - 1) = 0.5. A time exactly
    // on a key opens the interval that begins there, with factor 0.
    const Case cases[] = {
        {4, 0.0f, 0, 1, 0.0f},  {4, 0.5f, 0, 1, 0.5f}, {4, 1.0f, 1, 2, 0.0f}, {4, 2.5f, 2, 3, 0.5f},
        {4, 3.0f, 3, 0, 0.0f},  {4, 3.5f, 3, 0, 0.5f}, {4, 1.25f, 1, 2, 0.25f},
        {2, 0.5f, 0, 1, 0.5f},  {2, 2.5f, 1, 0, 0.5f}, // two keys: 0 and 1, end time 4
        {3, 2.0f, 2, 0, 0.0f},
    };
    for (const Case& c : cases) {
        const AnimKeyInterval i = FindKeyInterval(c.keys, times, c.time);
        EXPECT_EQ(i.lower, c.lower) << c.keys << " keys at " << c.time;
        EXPECT_EQ(i.upper, c.upper) << c.keys << " keys at " << c.time;
        EXPECT_NEAR(i.factor, c.factor, 1e-6f) << c.keys << " keys at " << c.time;
    }
    // No span between the last key and the end time: factor 0.
    const float flat[2] = {1.0f, 1.0f};
    EXPECT_EQ(FindKeyInterval(2, flat, 5.0f).factor, 0.0f);
}

TEST(SampleKeys, ClampBeforeTheEndTimeAndInterpolateRotationsAsStored)
{
    // Rotation keys: identity at 0 and a quarter turn about z, negated, at 1; end time 2.
    const float h = std::sqrt(0.5f);
    AnimTrackSpec track;
    track.boneKey = 1;
    // {0, 0, -h, -h} is the same rotation as {0, 0, h, h}, but lies 135 degrees from the identity
    // as a four-vector, not 45.
    track.rotation = RotationKeys(2.0f, {1.0f}, {{0, 0, 0, 1}, {0, 0, -h, -h}});
    track.translation = VectorKeys(2.0f, {1.0f}, {{0, 0, 0}, {4, 0, 0}});
    RigClip clip(testsupport::WriteAnimClip(2, 2, {track}));
    // The first block follows 12 bytes of clip header and 12 bytes of track header.
    const uint8_t* block = clip.bytes.data() + 12 + 12;

    // The opposite signs are not corrected: half-way lies on the longer arc.
    float q[4] = {9, 9, 9, 9};
    const uint8_t* next = SampleRotationKeys(block, 0.5f, q);
    // The block is 11 words: one header word, two times (the end time and key 1) and two keys of
    // four floats.
    ASSERT_EQ(next, block + 4 * (1 + 2 + 8));
    // Half of 135 degrees is 67.5, which gives z = -sin 67.5 = -0.92388 and w = cos 67.5 =
    // 0.38268. The shorter arc would have given 22.5 degrees.
    animtest::RigExpectQuaternion(q, {0, 0, -0.9238795f, 0.3826834f}, 1e-5f, "long arc");

    // At and after the end time the interval is (last key, key 0), sampled just before the end.
    float v[3] = {7, 7, 7};
    // 1.5 is midway between the last key at 1 (x = 4) and the end time 2, where key 0 (x = 0) is
    // reached, so x is 2.
    SampleVectorKeys(next, 1.5f, v, AnimVectorKind::kTranslation);
    animtest::RigExpectVector(v, {2, 0, 0}, 1e-5f, "between the last key and key 0");
    // The time is held slightly below the end, so a trace of the last key remains and the
    // tolerance is wider.
    SampleVectorKeys(next, 2.0f, v, AnimVectorKind::kTranslation);
    animtest::RigExpectVector(v, {0, 0, 0}, 1e-4f, "at the end time");
    SampleVectorKeys(next, 50.0f, v, AnimVectorKind::kTranslation);
    animtest::RigExpectVector(v, {0, 0, 0}, 1e-4f, "past the end time");
}

TEST(SampleKeys, RelativeBlocksCombineWithTheBaseAndSingleKeysHold)
{
    AnimTrackSpec track;
    track.boneKey = 1;
    const float h = std::sqrt(0.5f);
    // A relative block combines its key with the value already in the output, so the caller must
    // put the base there first. With a single key there is no interval, and the time of 0.3 has no
    // effect.
    track.rotation = RotationKeys(1.0f, {}, {{0, 0, h, h}}, AnimClip::kBlockRelative);
    track.translation = VectorKeys(1.0f, {}, {{1, 2, 3}}, AnimClip::kBlockRelative);
    track.scale = VectorKeys(1.0f, {}, {{2, 3, 4}}, AnimClip::kBlockRelative);
    RigClip clip(testsupport::WriteAnimClip(1, 1, {track}));
    const uint8_t* block = clip.bytes.data() + 24;

    float q[4] = {0, 0, h, h};
    block = SampleRotationKeys(block, 0.3f, q);
    ASSERT_NE(block, nullptr);
    // A quarter turn in the base and a quarter turn in the key make a half turn about z.
    animtest::RigExpectQuaternion(q, {0, 0, 1, 0}, 1e-6f, "base times key");
    float t[3] = {10, 20, 30};
    block = SampleVectorKeys(block, 0.3f, t, AnimVectorKind::kTranslation);
    ASSERT_NE(block, nullptr);
    animtest::RigExpectVector(t, {11, 22, 33}, 0, "base plus key");
    float s[3] = {1, 2, 3};
    // Scale is the last block of the only track, so the returned address must be the end of the
    // clip's bytes. A wrong block length anywhere in the chain would show here.
    EXPECT_EQ(SampleVectorKeys(block, 0.3f, s, AnimVectorKind::kScale), clip.bytes.data() + clip.bytes.size());
    animtest::RigExpectVector(s, {2, 6, 12}, 0, "base times key, per component");

    // Empty and unsupported blocks give nothing and leave the value.
    const uint8_t empty[4] = {0, 0, 0, 0};
    // The first two bytes are the key count, here 1, and the third holds the flags, here a value
    // that the sampler does not support.
    const uint8_t unsupported[8] = {1, 0, 0x02, 0, 0, 0, 0, 0};
    float keep[4] = {1, 2, 3, 4};
    EXPECT_EQ(SampleRotationKeys(empty, 0, keep), nullptr);
    EXPECT_EQ(SampleVectorKeys(unsupported, 0, keep, AnimVectorKind::kScale), nullptr);
    animtest::RigExpectQuaternion(keep, {1, 2, 3, 4}, 0, "untouched");
}

TEST(SampleClip, WritesTheRootAndKnownBonesAndStopsATrackAtAnUnsupportedBlock)
{
    RigSkeleton rig(animtest::RigChain());
    const AnimSkeleton* slot = rig.skeleton;
    AnimPlayer player;
    player.Bind(&slot, nullptr);

    const float h = std::sqrt(0.5f);
    AnimTrackSpec root;
    root.root = true;
    // A root track writes entry 0 whatever its key is. If the key were looked up, the end bone's
    // entry would be marked.
    root.boneKey = animtest::kRigEnd; // not used for a root track
    root.translation = VectorKeys(1, {}, {{0, 0, 5}});
    AnimTrackSpec unknown;
    unknown.boneKey = 99;
    unknown.translation = VectorKeys(1, {}, {{8, 8, 8}});
    AnimTrackSpec stopped;
    stopped.boneKey = animtest::kRigMiddle;
    stopped.rotation = RotationKeys(1, {}, {{0, 0, h, h}});
    // The flag makes SampleVectorKeys return null, so there is no address from which the scale
    // block could be read.
    stopped.translation = VectorKeys(1, {}, {{7, 7, 7}}, 0x01); // cannot be sampled
    stopped.scale = VectorKeys(1, {}, {{3, 3, 3}});
    RigClip clip(testsupport::WriteAnimClip(1, 1, {root, unknown, stopped}));

    AnimPose pose;
    // The copy gives the pose its size, and clearing the markers afterwards lets the checks tell
    // which entries the clip wrote.
    pose.CopyFrom(player.MainPose());
    pose.MarkAllUnwritten();
    AnimPlayer::SampleClip(player, clip.clip, pose, 0.5f);

    EXPECT_EQ(pose.markers[0], 1.0f);
    animtest::RigExpectVector(pose.entries[0].translation, {0, 0, 5}, 0, "root entry");
    EXPECT_EQ(pose.markers[1], kAnimUnwritten) << "bone 0 has no track";
    EXPECT_EQ(pose.markers[3], kAnimUnwritten) << "the root track's key is not a bone";
    // Bone b is entry b + 1. The middle bone counts as written although its track stopped after
    // the rotation, and the parts not reached hold the bind pose.
    ASSERT_EQ(pose.markers[2], 1.0f);
    animtest::RigExpectQuaternion(pose.entries[2].rotation, {0, 0, h, h}, 0, "sampled before the stop");
    animtest::RigExpectVector(pose.entries[2].translation, {1, 0, 0}, 0, "bind translation stays");
    animtest::RigExpectVector(pose.entries[2].scale, {1, 1, 1}, 0, "scale after the stop is not read");
}

TEST(AnimClip, RefusesTracksAndKeyBlocksOutsideItsBytesWithALogLine)
{
    AnimTrackSpec a;
    a.boneKey = 1;
    a.rotation = RotationKeys(1, {0.5f}, {{0, 0, 0, 1}, {0, 0, 0, 1}});
    AnimTrackSpec b;
    b.boneKey = 2;
    b.translation = VectorKeys(1, {0.5f}, {{0, 0, 0}, {1, 1, 1}});
    const std::vector<uint8_t> good = testsupport::WriteAnimClip(1, 1, {a, b});
    ASSERT_NE(AnimClip::Check(good.data(), good.size()), nullptr);
    const size_t second = testsupport::AnimClipTrackOffset(good, 1);

    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
        size_t truncate;
    };
    // The first track starts at 12, with its size at 16 and its first block at 24. Its two
    // rotation keys take 44 bytes, while a count of 3 would need 4 * (1 + 3 + 12) = 64 and run
    // into the second track. A size of 0 is refused when another track follows. A cut at 26 splits
    // the first block's own header.
    const Case cases[] = {
        {"key count past its track", second + 12, 3, 0},
        {"key count far past the clip", 24, 0xFFFF, 0},
        {"keys over the next track", 24, 3, 0},
        {"size below a track header", 16, 4, 0},
        {"more tracks than bytes", 0, 3, 0},
        {"size 0 before the last track", 16, 0, 0},
        {"track size past the clip", 16, 0x10000, 0},
        {"last block cut short", 0, 0, good.size() - 4},
        {"a track's block cut by the clip's end", 0, 0, 26},
        {"no header", 0, 0, 8},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        if (c.truncate) {
            bytes.resize(c.truncate);
            bytes.shrink_to_fit(); // a read past the end lands outside the allocation
        } else if (c.offset == second + 12 || c.offset == 24) {
            // The key count has only 16 bits. Patching a whole word would also clear the flags
            // beside it and change what the case tests.
            bytes[c.offset] = uint8_t(c.value);
            bytes[c.offset + 1] = uint8_t(c.value >> 8);
        } else {
            SkeletonClipPatchU32(bytes, c.offset, c.value);
        }
        testsupport::StderrLog log;
        EXPECT_EQ(AnimClip::Check(bytes.data(), bytes.size()), nullptr) << c.what;
        EXPECT_NE(log.Stop().find("Animation clip refused"), std::string::npos) << c.what;
    }

    // What sampling never reads is not checked: the blocks after an unsupported one.
    std::vector<uint8_t> stopped = good;
    // The flag makes the first block unsupported, so the count of 255 set next, far more than the
    // track holds, is accepted: sampling stops before it uses any key.
    stopped[24 + 2] = 0x01;
    stopped[24] = 0xFF;
    EXPECT_NE(AnimClip::Check(stopped.data(), stopped.size()), nullptr);
}

} // namespace
