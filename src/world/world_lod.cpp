#include "world/world_lod.h"

#include "core/logger.h"

WorldLodManager* gpWorldLodManager = nullptr;

// The world's level-of-detail data arrives with the streaming manager.
bool WorldLodRecord::Accept()
{
    UNIMPLEMENTED_ONCE();
    return false;
}

void WorldLodRecord::Setup(float recordScale)
{
    scale = recordScale;
    UNIMPLEMENTED_ONCE();
}

void WorldLodRecord::Update()
{
    UNIMPLEMENTED_ONCE();
}

bool WorldLodManager::IsProxyShown(const WorldLodRecord&) const
{
    UNIMPLEMENTED_ONCE();
    return false;
}
