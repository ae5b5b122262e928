#include "world/world_lod.h"

WorldLodManager* gpWorldLodManager = nullptr;

bool WorldLodManager::IsProxyShown(const WorldLodRecord&) const
{
    // No world record says when a proxy stands in for its model (the README's "What it does
    // not do yet"): the model itself is always drawn.
    return false;
}
