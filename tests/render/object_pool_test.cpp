/*
 * Checks that a pool builds its objects once, hands them out and takes them back without building
 * or destroying any in between, and ends the process on misuse. PoolProbe counts constructions and
 * destructions in static members, so the first test resets them before it makes a pool. The death
 * checks run in a child process, which leaves the pool of the test itself unchanged.
 */
#include "render/object_pool.h"

#include "platform/debugger.h"

#include <gtest/gtest.h>

#include <set>

namespace {

struct alignas(16) PoolProbe {
    PoolProbe() { ++constructed; }
    ~PoolProbe() { ++destroyed; }
    // Twenty bytes do not fill a multiple of 16, so the stride check depends on padding.
    float payload[5] = {};
    static inline int constructed = 0;
    static inline int destroyed = 0;
};

TEST(ObjectPoolTest, HandsOutEveryObjectOnceAndTakesThemBack)
{
    PoolProbe::constructed = PoolProbe::destroyed = 0;
    {
        ObjectPool<PoolProbe> pool;
        pool.Init(3);
        EXPECT_EQ(PoolProbe::constructed, 3); // built once, when the pool is made
        EXPECT_EQ(ObjectPool<PoolProbe>::kStride % 16, 0u);
        std::set<PoolProbe*> taken;
        for (int i = 0; i < 3; ++i) {
            PoolProbe* object = pool.Take();
            EXPECT_EQ(reinterpret_cast<uintptr_t>(object) % 16, 0u);
            taken.insert(object);
        }
        EXPECT_EQ(taken.size(), 3u);
        EXPECT_EQ(pool.InUse(), 3u);
        PoolProbe* second = pool.At(1);
        pool.Return(second);
        EXPECT_EQ(pool.InUse(), 2u);
        EXPECT_EQ(pool.Take(), second); // the last returned comes out first
        EXPECT_EQ(PoolProbe::constructed, 3);
    }
    EXPECT_EQ(PoolProbe::destroyed, 3);
}

TEST(ObjectPoolDeathTest, CorruptUseEndsTheProcess)
{
    platform::SetDebuggerOutputForced(true); // the fatal line reaches stderr
    ObjectPool<PoolProbe> pool;
    pool.Init(2);
    PoolProbe* first = pool.Take();
    pool.Take();
    EXPECT_DEATH(pool.Take(), "Fatal: Pool is exhausted \\(2/2 in use\\)!");
    PoolProbe outsider;
    EXPECT_DEATH(pool.Return(&outsider), "which does not belong to this pool!");
    // Four bytes into a block is inside the pool's memory but not where a block starts.
    EXPECT_DEATH(pool.Return(reinterpret_cast<PoolProbe*>(reinterpret_cast<char*>(first) + 4)),
                 "which does not belong to this pool!");
    pool.Return(first);
    EXPECT_DEATH(pool.Return(first), "Double free of pooled block");
    platform::SetDebuggerOutputForced(false);
}

} // namespace
