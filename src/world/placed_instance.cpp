/*
 * Fills in the low-detail material and the culling bounds of a placed object from its render
 * instance. Both bounds methods work on the sphere of the first level's scene object:
 * ApplyObjectBounds may overwrite it from the level's table and UpdateBounds reads it, so the
 * table's values reach radius and centre only when ApplyObjectBounds runs first.
 */
#include "world/placed_instance.h"

#include "render/material.h"
#include "render/render_3dd.h"
#include "render/render_3dg.h"
#include "render/render_instance.h"
#include "world/gs_world.h"
#include "world/placement_file.h"
#include "world/streaming_manager.h"

#include <cmath>

namespace {

SceneObject* PlacedLevelObject(const RenderInstance* instance, uint32_t level)
{
    if (!instance || level >= instance->levelCount || level >= RenderInstance::kNoLevel)
        return nullptr;
    RenderSection* object = instance->levels[level].object;
    return object ? reinterpret_cast<SceneObject*>(object->Body()) : nullptr;
}

// The material index the geometry's first primitive names (0xFFFF none).
uint32_t PlacedGeometryMaterialIndex(const SceneObject* object)
{
    RenderSection* geometry = object ? object->geometry : nullptr;
    if (!geometry)
        return 0xFFFF;
    const uint8_t* end = geometry->End();
    // The size test keeps the read of word0 within a primitive's body; shorter primitives are
    // passed over.
    for (RenderSection* at = geometry->FirstChild(); at; at = at->Next(end))
        if (at->tag == kRenderTagPrimitive && at->BodySize() >= kPrimitiveHeadSize)
            return reinterpret_cast<const Primitive*>(at->Body())->word0 & 0xFFFF;
    return 0xFFFF;
}

} // namespace

bool PlacedInstance::BindLowLodMaterial()
{
    if (!instance || instance->levelCount < 2)
        return false;
    // Levels count from 0, so with three levels this takes the geometry of level 2.
    const uint32_t index = PlacedGeometryMaterialIndex(PlacedLevelObject(instance, instance->levelCount - 1));
    Material* material = index < instance->GetMaterialCount() ? instance->GetMaterial(index) : nullptr;
    if (!material)
        return false;
    // The marking, the flags and the stored pointer take effect before the layer is checked, so
    // they remain even when the result is false.
    reinterpret_cast<uint8_t*>(material)[27] = 3;
    instance->flags |= 0x30;
    lowLodMaterial = material;
    MaterialLayer* layer = material->layerCount ? material->GetLayer(0) : nullptr;
    return layer && layer->parameterHashcode == kLowLodLayerHashcode;
}

void PlacedInstance::ApplyObjectBounds()
{
    SceneObject* object = PlacedLevelObject(instance, 0);
    if (!object)
        return;
    StreamingManager* manager = gpWorld ? gpWorld->GetStreamingManager() : nullptr;
    const ObjectBoundsTable::Entry* entry = manager ? manager->ObjectBounds().Find(instance->hashcode) : nullptr;
    if (entry) {
        horizontalRadius = entry->horizontalRadius;
        // This changes the scene object itself, so whatever else reads that object's sphere sees
        // the new bounds too.
        object->sphere[0] = entry->a;
        object->sphere[1] = entry->b;
        object->sphere[2] = entry->c;
        object->sphere[3] = entry->d;
        boundsValue = entry->value;
    } else {
        // A centre with x 3 and z 4 gives 5. boundsValue keeps its earlier value on this path.
        horizontalRadius = std::sqrt(object->sphere[0] * object->sphere[0] + object->sphere[2] * object->sphere[2]);
    }
}

void PlacedInstance::UpdateBounds(float instanceScale)
{
    // Defaults are set first, so that an instance without a usable threshold or geometry does not
    // keep stale limits.
    fadeLimit = kNoFadeLimit;
    radius = kDefaultRadius;
    if (!instance)
        return;
    const float last = instance->GetLastLevelThreshold();
    // The scale enters squared: a threshold of 100 at scale 2 gives 400.
    if (instance->levelCount && last > 0.0f)
        fadeLimit = last * instanceScale * instanceScale;
    if (const SceneObject* object = PlacedLevelObject(instance, 0)) {
        radius = object->sphere[3];
        // The centre goes through the instance's world matrix, which must be set before this call;
        // the radius above is taken without applying instanceScale.
        centre = MatrixTransform({object->sphere[0], object->sphere[1], object->sphere[2], 1.0f}, instance->world);
    }
}
