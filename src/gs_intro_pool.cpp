/*
 * Owns the one heap block that the intro, the spot banks and the car display share, and keeps the
 * ranked list of followers told when the intro is released. Init allocates the block, the getters
 * only compute addresses inside it, and Release frees it, after which they return null.
 */
#include "gs_intro_pool.h"

#include "core/logger.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

GSIntroPool* gpIntroPool = nullptr;
GSIntroPool gIntroPool;

GSIntroPool::GSIntroPool()
{
    ASSERT(gpIntroPool == nullptr);
    gpIntroPool = this;
}

GSIntroPool::~GSIntroPool()
{
    std::free(pool);
    pool = nullptr;
    if (gpIntroPool == this)
        gpIntroPool = nullptr;
}

bool GSIntroPool::Init(EngineInstance* engineInstance)
{
    SetDisabled(false);
    // A repeated Init keeps the existing block, so addresses already carved from it stay good. A
    // failed allocation still returns true and leaves the pointer null.
    if (!pool)
        pool = static_cast<uint8_t*>(std::malloc(kPoolSize)); // users test the pointer
    return true;
}

void GSIntroPool::Release()
{
    std::free(pool);
    pool = nullptr;
}

uint8_t* GSIntroPool::Carve(size_t offset, size_t size) const
{
    // Comparing the size with what remains after the offset avoids the overflow that offset + size
    // could produce.
    if (!pool || offset > kPoolSize || size > kPoolSize - offset)
        return nullptr;
    return pool + offset;
}

uint8_t* GSIntroPool::GetSpotBlock(uint32_t spotIndex) const
{
    // The 64-bit product cannot wrap for a 32-bit index. Indices 0 to 16 fit; block 17 would start
    // at 62390272 with only 2136172 bytes left, so it yields null.
    const uint64_t offset = uint64_t(spotIndex) * kSpotBlockSize;
    if (offset > kPoolSize) {
        LOG_WARN("Spot block %u lies outside the intro pool\n", spotIndex);
        return nullptr;
    }
    uint8_t* block = Carve(size_t(offset), kSpotBlockSize);
    if (!block && pool)
        LOG_WARN("Spot block %u lies outside the intro pool\n", spotIndex);
    return block;
}

namespace {

std::vector<std::pair<int, IntroReleaseFollower*>>& IntroReleaseFollowers()
{
    // A function-local static exists from its first use, so static objects can register during
    // start-up in any order.
    static std::vector<std::pair<int, IntroReleaseFollower*>> followers;
    return followers;
}

} // namespace

void AddIntroReleaseFollower(IntroReleaseFollower* follower, int rank)
{
    auto& followers = IntroReleaseFollowers();
    const auto after = std::upper_bound(followers.begin(), followers.end(), rank,
                                        [](int value, const auto& entry) { return value < entry.first; });
    followers.insert(after, {rank, follower});
}

void RemoveIntroReleaseFollower(IntroReleaseFollower* follower)
{
    auto& followers = IntroReleaseFollowers();
    followers.erase(std::remove_if(followers.begin(), followers.end(),
                                   [follower](const auto& entry) { return entry.second == follower; }),
                    followers.end());
}

void ReleaseIntroResources()
{
    // A copy: a follower may leave or arrive while it is told.
    const auto followers = IntroReleaseFollowers();
    for (const auto& entry : followers)
        entry.second->FollowIntroRelease();
}
