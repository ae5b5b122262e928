// Seeds of the animation fuzz targets, written with the test fixture writers.
#include "fuzz_seeds.h"

#include "support/anim_writer.h"

namespace {

// Each bone gives its key, then its parent as an index into this list, -1 for the root: bone 30
// names parent 1, which is bone 20. The clip's tracks find bones by key, so changing 20 or 30 here
// leaves their tracks without a bone. The rotations are unit quaternions with w last, as 0.6 and
// 0.8 square to 0.36 + 0.64 = 1.
std::vector<testsupport::SkeletonBoneSpec> AnimSeedBones()
{
    return {{10, -1, {0, 0, 0, 1}, {0, 0, 0}, {2, 2, 2}}, {20, 0, {0, 0, 0.6f, 0.8f}, {1, 0, 0}, {1, 1, 1}},
            {30, 1, {0, 0, 0, 1}, {1, 0, 0}, {1, 1, 1}}, {5, 0, {0.6f, 0, 0, 0.8f}, {0, 1, 0}, {1, 1, 1}}};
}

// The root track, when asked for, goes ahead of the bone tracks; stopFlags reaches only the scale
// keys of bone 20.
std::vector<uint8_t> AnimSeedClip(bool root, uint8_t stopFlags)
{
    std::vector<testsupport::AnimTrackSpec> tracks;
    if (root) {
        testsupport::AnimTrackSpec r;
        r.root = true;
        // A key list has one time fewer than values: here one time for two values, and a constant
        // has no times at all.
        r.translation = testsupport::VectorKeys(2, {1}, {{0, 0, 0}, {0, 0, 3}});
        tracks.push_back(r);
    }
    testsupport::AnimTrackSpec a;
    a.boneKey = 20;
    // The last key is the second one negated, which is the same orientation with the opposite
    // sign.
    a.rotation = testsupport::RotationKeys(2, {0.5f, 1.5f}, {{0, 0, 0, 1}, {0, 0, 0.6f, 0.8f}, {0, 0, -0.6f, -0.8f}});
    a.translation = testsupport::VectorKeys(2, {1}, {{1, 0, 0}, {2, 0, 0}}, 0x10 /* relative */);
    a.scale = testsupport::VectorKeys(2, {}, {{1, 2, 1}}, stopFlags);
    // No bone of AnimSeedBones has key 99, so this track has nothing to drive.
    testsupport::AnimTrackSpec unknown;
    unknown.boneKey = 99;
    unknown.scale = testsupport::VectorKeys(2, {}, {{3, 3, 3}});
    testsupport::AnimTrackSpec b;
    b.boneKey = 30;
    b.translation = testsupport::VectorKeys(2, {0.25f, 0.5f, 1.0f}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    tracks.push_back(a);
    tracks.push_back(unknown);
    tracks.push_back(b);
    return testsupport::WriteAnimClip(2, 3, tracks);
}

// The skeleton's size goes first in two bytes, low byte first: 300 becomes 0x2C, 0x01. The clip
// has no size and runs to the end, and a skeleton must stay below 65536 bytes.
std::vector<uint8_t> AnimSeedJoin(const std::vector<uint8_t>& skeleton, const std::vector<uint8_t>& clip)
{
    std::vector<uint8_t> out = {uint8_t(skeleton.size()), uint8_t(skeleton.size() >> 8)};
    out.insert(out.end(), skeleton.begin(), skeleton.end());
    out.insert(out.end(), clip.begin(), clip.end());
    return out;
}

} // namespace

RUVANE_FUZZ_SEEDS(anim_skeleton_clip_fuzz)
{
    const std::vector<uint8_t> skeleton = testsupport::WriteSkeleton(AnimSeedBones());
    emit(AnimSeedJoin(skeleton, AnimSeedClip(true, 0)));
    emit(AnimSeedJoin(skeleton, AnimSeedClip(false, 0x01)));
    testsupport::SkeletonOptions identity;
    identity.identityInverseBinds = true;
    emit(AnimSeedJoin(testsupport::WriteSkeleton(AnimSeedBones(), identity), AnimSeedClip(true, 0)));
    // The smallest pair: one root bone and a clip without tracks.
    emit(AnimSeedJoin(testsupport::WriteSkeleton({{1, -1}}), testsupport::WriteAnimClip(1, 1, {})));
}

RUVANE_FUZZ_SEEDS(anim_set_fuzz)
{
    testsupport::AnimSetSpec entries;
    entries.flags = 0;
    entries.itemCount = 2;
    entries.leadingSkippedSection = true;
    entries.entries = {{1, 0.5f, 2}, {2, 0.5f, 0.25f}, {0, 1, 2}};
    emit(testsupport::WriteAnimSet(entries));
    testsupport::AnimSetSpec single;
    single.singleClip = true;
    single.entries = {{3, 1, 2}};
    single.trailingUnknownSection = true;
    emit(testsupport::WriteAnimSet(single));
}

RUVANE_FUZZ_SEEDS(anim_state_ref_fuzz)
{
    for (uint32_t version : {3u, 16u}) {
        // One version byte leads the seed, and the three references behind it are written in that
        // same version, with no, one and three keys.
        std::vector<uint8_t> seed = {uint8_t(version)};
        for (const auto& keys : {std::vector<uint64_t>{}, {0x1234567890ull}, {1, 2, 3}}) {
            const std::vector<uint8_t> ref = testsupport::WriteAnimStateRef(7, keys, version);
            seed.insert(seed.end(), ref.begin(), ref.end());
        }
        emit(seed);
    }
}
