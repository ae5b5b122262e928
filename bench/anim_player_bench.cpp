// The cost of one AnimPlayer::Update per bone, at 32 and at 256 bones: a balanced tree of
// bones, two layers (a blend of two clips and a half-weighted layer), every bone animated in
// rotation and translation. Pose buffers are sized once per skeleton, so the cost per bone
// should hardly grow with the bone count (counter "per_bone", seconds; the target: at 256
// bones at most 1.5 times the cost per bone at 32).
#include "render/animation/anim_player.h"
#include "render/animation/anim_skeleton.h"
#include "support/anim_writer.h"

#include "bench_target.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <cmath>
#include <vector>

namespace {

struct AnimBenchRig {
    explicit AnimBenchRig(uint32_t bones)
    {
        std::vector<testsupport::SkeletonBoneSpec> specs(bones);
        for (uint32_t i = 0; i < bones; ++i) {
            specs[i].key = 1000 + 7 * i;
            specs[i].parent = i == 0 ? -1 : int32_t((i - 1) / 2);
            specs[i].translation = {1, 0.1f * float(i % 5), 0};
        }
        skeletonBytes = testsupport::WriteSkeleton(specs);
        skeleton = AnimSkeleton::Check(skeletonBytes.data(), skeletonBytes.size());
        for (int c = 0; c < 3; ++c) {
            std::vector<testsupport::AnimTrackSpec> tracks(bones);
            for (uint32_t i = 0; i < bones; ++i) {
                const float a = 0.1f * float(c + 1) + 0.01f * float(i % 7);
                tracks[i].boneKey = specs[i].key;
                tracks[i].rotation = testsupport::RotationKeys(
                    2, {0.5f, 1.0f, 1.5f},
                    {{0, 0, 0, 1}, {0, 0, std::sin(a), std::cos(a)}, {std::sin(a), 0, 0, std::cos(a)}, {0, std::sin(a), 0, std::cos(a)}});
                tracks[i].translation = testsupport::VectorKeys(2, {1.0f}, {{1, 0, 0}, {1, a, 0}});
            }
            clipBytes[c] = testsupport::WriteAnimClip(2, 2, tracks);
            clips[c] = AnimClip::Check(clipBytes[c].data(), clipBytes[c].size());
        }
        player.Bind(&skeleton, nullptr);
        player.SetLayerCount(2);
        const AnimEntry blend[] = {{&clips[0], 0.6f, 2.0f}, {&clips[1], 0.4f, 2.0f}};
        player.Play(0, 1, blend, 2);
        const AnimEntry over[] = {{&clips[2], 1.0f, 2.0f}};
        player.Play(1, 2, over, 1);
        player.SetLayerMode(1, AnimLayer::kHalf, 1.0f);
    }

    std::vector<uint8_t> skeletonBytes;
    const AnimSkeleton* skeleton = nullptr;
    std::vector<uint8_t> clipBytes[3];
    const AnimClip* clips[3] = {};
    AnimPlayer player;
};

// The per-bone cost may grow by half at the most from 32 to 256 bones.
constexpr double kAnimGrowthTarget = 1.5;

void BM_AnimPlayerUpdate(benchmark::State& state)
{
    const uint32_t bones = uint32_t(state.range(0));
    AnimBenchRig rig(bones);
    for (auto _ : state) {
        rig.player.Update(1.0f / 60);
        benchmark::DoNotOptimize(rig.player.SkinMatrices());
    }
    state.counters["per_bone"] =
        benchmark::Counter(double(bones), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Seconds per bone of one update, over `updates` updates.
double PerBoneSeconds(AnimBenchRig& rig, uint32_t bones, int updates)
{
    const auto start = std::chrono::steady_clock::now();
    for (int u = 0; u < updates; ++u) {
        rig.player.Update(1.0f / 60);
        benchmark::DoNotOptimize(rig.player.SkinMatrices());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return seconds / double(updates) / double(bones);
}

// The target: the cost per bone at 256 bones against 32, both measured side by side in rounds
// taken in turn, the best round of each; the best of up to five such measurements counts, so
// that one slowed down by another process does not.
void BM_AnimPlayerGrowth(benchmark::State& state)
{
    AnimBenchRig small(32), large(256);
    double ratio = 0.0;
    const auto measure = [&] {
        double perSmall = 1e9, perLarge = 1e9;
        for (int round = 0; round < 10; ++round) {
            perSmall = std::min(perSmall, PerBoneSeconds(small, 32, 400));
            perLarge = std::min(perLarge, PerBoneSeconds(large, 256, 50));
        }
        return perLarge / perSmall;
    };
    for (auto _ : state)
        ratio = BenchBestOf(5, BenchAim::kAtMost, kAnimGrowthTarget, measure);
    state.counters["ratio"] = ratio;
    BenchVerdict("per-bone cost at 256 bones x at 32", ratio, BenchAim::kAtMost, kAnimGrowthTarget);
}

} // namespace

BENCHMARK(BM_AnimPlayerUpdate)->Arg(32)->Arg(256);
BENCHMARK(BM_AnimPlayerGrowth)->Iterations(1);
