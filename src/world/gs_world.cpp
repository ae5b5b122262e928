#include "world/gs_world.h"

#include "core/logger.h"

GSWorld* gpWorld = nullptr;

// The texture link set arrives with the world service and its file collections.
void GSWorld::AddBitmapFile(Render2DB*)
{
    UNIMPLEMENTED_ONCE();
}

void GSWorld::RemoveBitmapFile(Render2DB*)
{
    UNIMPLEMENTED_ONCE();
}

void GSWorld::AddMaterialFile(Render2DM*)
{
    UNIMPLEMENTED_ONCE();
}

void GSWorld::RemoveMaterialFile(Render2DM*)
{
    UNIMPLEMENTED_ONCE();
}

void GSWorld::LinkMaterial(Render2DM*)
{
    UNIMPLEMENTED_ONCE();
}

FileCollection3D* GSWorld::GetSectorFileCollection()
{
    // The streaming manager and its sector collection arrive with the world service.
    const void* pStreamingManager = nullptr;
    ASSERT(pStreamingManager != nullptr);
    return nullptr;
}
