// Skeletons and clips: the format checks, and on what they accept the sampling of the clip
// into a bound player's poses, playing it on a layer and the bone transforms.
// Input: u16 skeleton byte count, the skeleton, then the clip.
#include "render/animation/anim_player.h"
#include "render/animation/anim_skeleton.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    uint16_t skeletonSize;
    std::memcpy(&skeletonSize, data, 2);
    data += 2;
    size -= 2;
    if (skeletonSize > size)
        skeletonSize = uint16_t(size);
    // Copies of exactly the bytes present, so that the sanitizers see every overrun.
    const std::vector<uint8_t> skeletonBytes(data, data + skeletonSize);
    const std::vector<uint8_t> clipBytes(data + skeletonSize, data + size);

    const AnimSkeleton* skeleton = AnimSkeleton::Check(skeletonBytes.data(), skeletonBytes.size());
    const AnimClip* clip = AnimClip::Check(clipBytes.data(), clipBytes.size());
    AnimPlayer player;
    player.Bind(&skeleton, clip ? &clip : nullptr);
    if (skeleton) {
        for (uint32_t i = 0; i < skeleton->BoneCount() && i < 8; ++i)
            (void)FindBoneIndex(skeleton, skeleton->SortedKey(i));
        (void)FindBoneIndex(skeleton, 0x12345678u);
    }
    if (!clip)
        return 0;
    AnimPose pose;
    pose.CopyFrom(player.MainPose());
    if (pose.Empty()) {
        // An unbound player still samples root tracks.
        pose.entries.resize(1);
        pose.markers.resize(1);
    }
    const float times[] = {0.0f, 0.25f, clip->Duration(), clip->Duration() * 2.0f, -1.0f, 1e30f};
    for (float t : times)
        AnimPlayer::SampleClip(player, clip, pose, t);
    const AnimEntry entries[] = {{&clip, 1.0f, 2.0f}, {&clip, 0.5f, 0.5f}};
    player.SetLayerCount(2);
    player.Play(1, 1, entries, 2);
    player.SetLayerMode(1, AnimLayer::kAdditive, 0.5f);
    for (int frame = 0; frame < 3; ++frame)
        player.Update(0.4f);
    float m[16];
    for (int32_t bone = 0; bone < player.BoneCount() && bone < 64; ++bone)
        player.GetBoneTransform(m, -1, bone);
    return 0;
}
