#include "world/world_lod.h"

#include "core/logger.h"

WorldLodManager* gpWorldLodManager = nullptr;

bool WorldLodManager::IsProxyShown(const WorldLodRecord&) const
{
    // Comes with the world's level-of-detail manager.
    NOT_BUILT("no place given for the world level-of-detail manager's proxy choice");
    return false;
}
