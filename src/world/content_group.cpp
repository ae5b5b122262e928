#include "world/content_group.h"

#include "filesystem/bank.h"

void ContentGroup::Load(Bank& bank)
{
    Unload();
    if (!bank.IsLoaded())
        return;
    uint32_t size = 0;
    for (uint8_t* data = bank.FindFirst(group, kSubtypeBitmap, &size); data && bitmapCount < kBitmaps;
         data = bank.FindNext(group, kSubtypeBitmap, &size)) {
        if (bitmaps[bitmapCount].Load(data, size))
            files2D.AddBitmapFile(&bitmaps[bitmapCount++]);
    }
    for (uint8_t* data = bank.FindFirst(group, kSubtypeUvAnimation, &size); data && uvCount < kUvAnimations;
         data = bank.FindNext(group, kSubtypeUvAnimation, &size)) {
        if (uvAnimations[uvCount].Load(data, size))
            files2D.AddUvAnimation(&uvAnimations[uvCount++]);
    }
    for (uint8_t* data = bank.FindFirst(group, kSubtypeMaterials, &size); data && materialCount < kMaterials;
         data = bank.FindNext(group, kSubtypeMaterials, &size)) {
        if (materials[materialCount].Load(data, size))
            files2D.AddMaterialFile(&materials[materialCount++]);
    }
    for (uint8_t* data = bank.FindFirst(group, kSubtypeGeometry, &size); data && geometryCount < kGeometries;
         data = bank.FindNext(group, kSubtypeGeometry, &size)) {
        if (geometries[geometryCount].Load(data, size))
            files3D.AddGeometryFile(&geometries[geometryCount++]);
    }
    for (uint8_t* data = bank.FindFirst(group, kSubtypeScene, &size); data && sceneCount < kScenes;
         data = bank.FindNext(group, kSubtypeScene, &size)) {
        Render3DD& scene = scenes[sceneCount];
        if (!scene.Load(data, size))
            continue;
        files3D.AddSceneFile(&scene);
        for (uint32_t m = 0; m < materialCount; ++m)
            scene.LinkMaterials(&materials[m]);
        ++sceneCount;
    }
    if (uint8_t* bounds = bank.FindFirst(group, kSubtypeObjectBounds, &size))
        objectBounds.Build(bounds, size);
}

void ContentGroup::Unload()
{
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
    for (uint32_t i = 0; i < uvCount; ++i)
        files2D.RemoveUvAnimation(&uvAnimations[i]);
    for (uint32_t i = 0; i < bitmapCount; ++i) {
        files2D.RemoveBitmapFile(&bitmaps[i]);
        bitmaps[i].Unload();
    }
    sceneCount = geometryCount = materialCount = bitmapCount = uvCount = 0;
    objectBounds.Clear();
}
