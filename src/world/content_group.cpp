/*
 * Fills the pools of one content group from a bank and enters each bound file in the group's 2D or
 * 3D collection. Load starts from an empty group, binds subtype by subtype and takes the object
 * bounds last; Unload undoes this by the counts, so it also suits an empty or partly filled group.
 */
#include "world/content_group.h"

#include "filesystem/bank.h"

void ContentGroup::Load(Bank& bank)
{
    Unload();
    if (!bank.IsLoaded())
        return;
    // Every entry of a subtype in bank order while the pool has room; a file that fails to
    // bind takes no slot.
    uint32_t size = 0;
    auto bindAll = [&](int32_t subtype, auto* pool, uint32_t& count, uint32_t capacity, auto add) {
        for (uint8_t* data = bank.FindFirst(group, subtype, &size); data && count < capacity;
             data = bank.FindNext(group, subtype, &size))
            if (pool[count].Load(data, size))
                add(&pool[count++]);
    };
    bindAll(kSubtypeBitmap, bitmaps, bitmapCount, kBitmaps, [this](Render2DB* f) { files2D.AddBitmapFile(f); });
    bindAll(kSubtypeUvAnimation, uvAnimations, uvCount, kUvAnimations,
            [this](UvAnimation* f) { files2D.AddUvAnimation(f); });
    bindAll(kSubtypeMaterials, materials, materialCount, kMaterials,
            [this](Render2DM* f) { files2D.AddMaterialFile(f); });
    bindAll(kSubtypeGeometry, geometries, geometryCount, kGeometries,
            [this](Render3DG* f) { files3D.AddGeometryFile(f); });
    // Scenes are bound last because each one is linked to the material files bound above.
    bindAll(kSubtypeScene, scenes, sceneCount, kScenes, [this](Render3DD* scene) {
        files3D.AddSceneFile(scene);
        for (uint32_t m = 0; m < materialCount; ++m)
            scene->LinkMaterials(&materials[m]);
    });
    if (uint8_t* bounds = bank.FindFirst(group, kSubtypeObjectBounds, &size))
        objectBounds.Build(bounds, size);
}

void ContentGroup::Unload()
{
    // Each file leaves its collection before it is unbound, so the collection is not left listing
    // an unbound file.
    for (uint32_t i = 0; i < sceneCount; ++i) {
        files3D.RemoveSceneFile(&scenes[i]);
        scenes[i].Unload();
    }
    for (uint32_t i = 0; i < geometryCount; ++i) {
        files3D.RemoveGeometryFile(&geometries[i]);
        geometries[i].Unload();
    }
    for (uint32_t i = 0; i < materialCount; ++i) {
        files2D.RemoveMaterialFile(&materials[i]);
        materials[i].Unload();
    }
    // UV animations are only taken out of the collection; the next Load binds over them from slot
    // 0.
    for (uint32_t i = 0; i < uvCount; ++i)
        files2D.RemoveUvAnimation(&uvAnimations[i]);
    for (uint32_t i = 0; i < bitmapCount; ++i) {
        files2D.RemoveBitmapFile(&bitmaps[i]);
        bitmaps[i].Unload();
    }
    // Cleared so that a second call, such as the destructor's, removes nothing twice.
    sceneCount = geometryCount = materialCount = bitmapCount = uvCount = 0;
    objectBounds.Clear();
}
