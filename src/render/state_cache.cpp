#include "render/state_cache.h"

#include "core/logger.h"

StateCache gStateCache;

void StateCache::Reset() {}

bool StateCache::CreateDefaultStates()
{
    // The mirrored render states come with the render buckets.
    UNIMPLEMENTED_ONCE();
    return true;
}

bool StateCache::CreateSamplerStates()
{
    UNIMPLEMENTED_ONCE();
    return true;
}

void StateCache::RestoreDefaults()
{
    UNIMPLEMENTED_ONCE();
}
