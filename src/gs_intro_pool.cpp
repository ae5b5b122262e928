#include "gs_intro_pool.h"

#include "core/logger.h"

#include <cstdlib>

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
    if (!pool || offset > kPoolSize || size > kPoolSize - offset)
        return nullptr;
    return pool + offset;
}

uint8_t* GSIntroPool::GetSpotBlock(uint32_t spotIndex) const
{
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

IntroReleaseHooks& GetIntroReleaseHooks()
{
    static IntroReleaseHooks hooks;
    return hooks;
}

void ReleaseIntroResources()
{
    IntroReleaseHooks& hooks = GetIntroReleaseHooks();
    if (hooks.releaseIntroCars)
        hooks.releaseIntroCars();
    if (hooks.clearAISimulation)
        hooks.clearAISimulation();
    if (hooks.resetSpotStream)
        hooks.resetSpotStream();
}
