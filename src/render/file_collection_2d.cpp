/*
 * Gathers materials, bitmaps and UV animations in three lists and joins them when a material is
 * added. That material receives the bitmaps and animations held at that moment; adding a bitmap or
 * animation later links nothing by itself. Bitmaps and animations therefore go in before their
 * materials, or LinkBitmapsToMaterial is called again for late bitmaps.
 */
#include "render/file_collection_2d.h"

#include "core/logger.h"
#include "render/material.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/uva.h"
#include "render/vulkan/bitmap.h"

void FileCollection2D::AddBitmapFile(Render2DB* file)
{
    Bitmap* pBitmap = file ? file->GetBitmap() : nullptr;
    if (!pBitmap) {
        ::LogAssertFailure(__FILE__, unsigned(__LINE__), "pBitmap");
        return;
    }
    LOG_DEBUG("Adding 2DB %p to collection...\n", reinterpret_cast<void*>(uintptr_t(pBitmap->hashcode)));
    bitmapFiles.PushFront(file);
}

void FileCollection2D::AddMaterialFile(Render2DM* file)
{
    materialFiles.PushFront(file);
    LinkBitmapsToMaterial(file);
    for (CollectionEntry* e = uvAnimations.head; e; e = e->next)
        file->LinkUvAnimation(static_cast<UvAnimation*>(e->object));
}

void FileCollection2D::AddUvAnimation(UvAnimation* animation)
{
    uvAnimations.PushFront(animation);
}

void FileCollection2D::RemoveBitmapFile(Render2DB* file)
{
    // Erases by object, so a file added twice is gone after one call. Materials already linked to
    // it are not touched here.
    bitmapFiles.EraseAll(file);
}

void FileCollection2D::RemoveMaterialFile(Render2DM* file)
{
    materialFiles.EraseAll(file);
}

void FileCollection2D::RemoveUvAnimation(UvAnimation* animation)
{
    uvAnimations.EraseAll(animation);
}

void FileCollection2D::LinkBitmapsToMaterial(Render2DM* file)
{
    for (CollectionEntry* e = bitmapFiles.head; e; e = e->next)
        file->LinkBitmap(static_cast<Render2DB*>(e->object));
}

void FileCollection2D::LinkBitmapsToMaterialRecord(Material* material)
{
    for (CollectionEntry* e = bitmapFiles.head; e; e = e->next)
        material->LinkBitmap(static_cast<Render2DB*>(e->object));
}
