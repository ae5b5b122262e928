#include "world/world_lod.h"

#include "core/logger.h"

WorldLodManager* gpWorldLodManager = nullptr;

bool WorldLodManager::IsProxyShown(const WorldLodRecord&) const
{
    // Comes with the world's level-of-detail manager.
    UNIMPLEMENTED_ONCE();
    return false;
}
