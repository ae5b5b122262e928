/*
 * Checks two small services through their global instances: the keyboard's character ring, and the
 * intro memory pool with the release notice sent to its followers. The ring tests pass in their
 * own times, so ageing needs no waiting. The pool tests probe the last block that fits and the
 * first that does not, then record the order in which followers are told of a release.
 */
#include "gs_intro_pool.h"
#include "gs_keyboard_pc.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The keyboard ring is driven without SDL through PushChar/DropStale.
struct KeyboardRing : ::testing::Test {
    GSKeyboardPC& kb = gKeyboardPC;
    void SetUp() override { kb.Init(nullptr); }
    void TearDown() override { kb.Release(); }
};

TEST_F(KeyboardRing, KeepsTheFirst128AndReadsInOrder)
{
    // The last two pushes find the ring full and are dropped, so reading ends at i = 127, an 'x'
    // (127 % 26 = 23).
    for (int i = 0; i < 130; ++i)
        kb.PushChar('a' + (i % 26), 0.0f);
    EXPECT_EQ(kb.GetCount(), 128);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(kb.GetNextChar(), uint16_t('a' + (i % 26))) << i;
    EXPECT_EQ(kb.GetNextChar(), 0);
    EXPECT_EQ(kb.GetCount(), 0);
}

TEST_F(KeyboardRing, CharactersAgeOutAfterOneSecondOfSystemTime)
{
    kb.PushChar('x', 10.0f);
    kb.PushChar('y', 10.8f);
    // At 11.5 'x' is 1.5 s old and goes, while 'y' is 0.7 s old and stays.
    kb.DropStale(11.5f);
    EXPECT_EQ(kb.GetCount(), 1);
    EXPECT_EQ(kb.GetNextChar(), 'y');
}

TEST_F(KeyboardRing, StartEmptiesTheRingAndCharactersKeepTheirLow16Bits)
{
    kb.PushChar(0x12345, 0.0f);
    EXPECT_EQ(kb.GetNextChar(), 0x2345);
    kb.PushChar('q', 0.0f);
    kb.OnStart();
    EXPECT_EQ(kb.GetCount(), 0);
    EXPECT_EQ(kb.GetNextChar(), 0);
}

TEST(IntroPool, CarvesOnlyInsideThePool)
{
    GSIntroPool& pool = gIntroPool;
    pool.Init(nullptr);
    ASSERT_NE(pool.GetPool(), nullptr);
    EXPECT_EQ(pool.GetIntroArena(), pool.GetPool());
    EXPECT_EQ(pool.GetSpotBlock(2), pool.GetPool() + 2 * GSIntroPool::kSpotBlockSize);
    EXPECT_EQ(pool.GetCarDisplayBlock(), pool.GetPool() + GSIntroPool::kCarDisplayOffset);
    // 64,526,444 / 3,670,016 = 17.58: spot 17 would end past the pool.
    EXPECT_NE(pool.GetSpotBlock(16), nullptr);
    EXPECT_EQ(pool.GetSpotBlock(17), nullptr);
    // In 32 bits this block's end, (index + 1) * size, wraps to 0, so testing the end alone would
    // accept it.
    EXPECT_EQ(pool.GetSpotBlock(0xFFFFFFFFu), nullptr);
    // Only 4 bytes remain at that offset, one too few.
    EXPECT_EQ(pool.Carve(GSIntroPool::kPoolSize - 4, 5), nullptr);
    pool.Release();
    EXPECT_EQ(pool.GetSpotBlock(0), nullptr);
}

// A service that kept something for the intro, registered for its lifetime.
struct IntroKeeper : IntroReleaseFollower {
    IntroKeeper(std::vector<int>* order, int id, int rank) : order(order), id(id)
    {
        AddIntroReleaseFollower(this, rank);
    }
    ~IntroKeeper() override { RemoveIntroReleaseFollower(this); }
    // A copy would not register itself, yet its destructor would still unregister.
    IntroKeeper(const IntroKeeper&) = delete;
    IntroKeeper& operator=(const IntroKeeper&) = delete;
    void FollowIntroRelease() override { order->push_back(id); }
    std::vector<int>* order;
    int id;
};

TEST(IntroPool, TheReleaseTellsTheKeepersByRankAndNotOnesThatLeft)
{
    // The spot stream registers first but starts over after the cars and the AI; equal ranks
    // keep their order of arrival.
    std::vector<int> order;
    IntroKeeper spots(&order, 3, kIntroReleaseSpotStream);
    IntroKeeper ai(&order, 2, kIntroReleaseAiSimulation);
    IntroKeeper cars(&order, 1, kIntroReleaseCars);
    IntroKeeper moreCars(&order, 11, kIntroReleaseCars);
    auto gone = std::make_unique<IntroKeeper>(&order, 9, kIntroReleaseCars);
    // Destroyed before the release, so its 9 must be absent from the order.
    gone.reset();
    ReleaseIntroResources();
    EXPECT_EQ(order, (std::vector<int>{1, 11, 2, 3}));
}

} // namespace
