// Update allocates nothing once a player has played its animations for a few frames. This
// executable counts every global allocation.
#include "render/animation/anim_expression.h"
#include "render/animation/anim_set.h"

#include "anim_test_rig.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Both forms of operator new that call malloc add to this and nothing subtracts, so a block that
// is freed and allocated again still counts. It is constant-initialised, so allocations made
// before main find it ready.
std::atomic<long> gAnimAllocationCount{0};
} // namespace

// The replacements pair malloc with free, which GCC cannot see through the operators.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size)
{
    gAnimAllocationCount.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would read as exhausted memory here, so an empty request
    // asks for one byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    // Forwarding instead of calling malloc directly counts an array allocation once.
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    gAnimAllocationCount.fetch_add(1, std::memory_order_relaxed);
    // Failure is reported by the null from malloc, since this form must not throw.
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

TEST(AnimPlayerAllocation, UpdateAllocatesNothingAfterWarmUp)
{
    animtest::RigSkeleton rig(animtest::RigChain());
    const AnimSkeleton* slot = rig.skeleton;
    animtest::RigClip rampA(animtest::RigRampClip(animtest::kRigMiddle));
    animtest::RigClip rampB(animtest::RigRampClip(animtest::kRigEnd, 2.0f));
    AnimPlayer player;
    player.Bind(&slot, &rampA.clip);
    player.SetLayerCount(3);
    const AnimEntry entries[] = {rampA.Entry(0.5f), rampB.Entry(0.5f, 0.25f)};
    player.Play(1, 4, entries, 2);
    player.SetLayerMode(1, AnimLayer::kHalf, 1.0f);
    // The 10 s transition outlasts the 203 updates of 1/60 s, about 3.4 s in all, so the measured
    // frames run with one in progress.
    player.PlayWithTransition(2, 5, entries + 1, 1, 10.0f, true);
    player.SetLayerMode(2, AnimLayer::kAdditive, 0.5f);
    AnimExpressionList list;
    AnimIK3NParams ik;
    ik.rootKey = animtest::kRigRoot;
    ik.middleKey = animtest::kRigMiddle;
    ik.endKey = animtest::kRigEnd;
    const float point[3] = {1, 1, 0};
    ik.target.Set(point, 0.5f);
    list.Append(&ik);
    player.SetExpressionRoot(&list, 1);

    // Buffers may grow to their working size in these three frames, before the count is taken.
    for (int frame = 0; frame < 3; ++frame)
        player.Update(1.0f / 60);
    // The check uses the difference from this value, which leaves out the rig, the clips and the
    // warm-up.
    const long before = gAnimAllocationCount.load();
    for (int frame = 0; frame < 200; ++frame) {
        player.Update(1.0f / 60);
        // A Play call midway through the measured frames is held to the same rule as Update.
        if (frame == 100)
            player.Play(1, 4, entries, 2); // restarting into the same storage
    }
    EXPECT_EQ(gAnimAllocationCount.load() - before, 0);
}

} // namespace
