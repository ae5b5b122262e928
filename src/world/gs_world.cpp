#include "world/gs_world.h"

#include "core/logger.h"
#include "world/content_group.h"
#include "world/streaming_manager.h"

GSWorld* gpWorld = nullptr;

void GSWorld::AddBitmapFile(Render2DB* file)
{
    textureLinks.AddBitmapFile(file);
}

void GSWorld::RemoveBitmapFile(Render2DB* file)
{
    textureLinks.RemoveBitmapFile(file);
}

void GSWorld::AddMaterialFile(Render2DM* file)
{
    textureLinks.AddMaterialFile(file);
}

void GSWorld::RemoveMaterialFile(Render2DM* file)
{
    textureLinks.RemoveMaterialFile(file);
}

void GSWorld::LinkMaterial(Render2DM* file)
{
    textureLinks.LinkBitmapsToMaterial(file);
    if (pStreamingManager) {
        pStreamingManager->Group13().files2D.LinkBitmapsToMaterial(file);
        pStreamingManager->Group14().files2D.LinkBitmapsToMaterial(file);
    }
}

FileCollection3D* GSWorld::GetSectorFileCollection()
{
    ASSERT(pStreamingManager != nullptr);
    return pStreamingManager ? &pStreamingManager->Group14().files3D : nullptr;
}
