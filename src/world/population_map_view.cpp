/*
 * Switches a model instance between its map look and its world look, by its detail level and by
 * the bucket of its materials. No earlier state is saved, so either call may be repeated.
 */
#include "world/population_map_view.h"

#include "render/material.h"
#include "render/render_instance.h"

namespace {

constexpr uint64_t kMapTintedShader = 0x183157B81C6CFF57ull;
constexpr uint16_t kMapBucket = 38;
constexpr uint16_t kWorldBucket = 8;

} // namespace

void PinModelDetailForMap(RenderInstance* instance, bool on)
{
    // Level 1 exists only when there are at least two levels.
    if (!instance || instance->levelCount < 2)
        return;
    if (on) {
        instance->flags &= ~RenderInstance::kFlagAutoLevel;
        instance->currentLevel = 1;
    } else {
        // Only the flag is given back; currentLevel stays 1 until a level is chosen again.
        instance->flags |= RenderInstance::kFlagAutoLevel;
    }
}

void SetModelMapShader(RenderInstance* instance, bool on)
{
    if (!instance)
        return;
    const uint32_t count = instance->GetMaterialCount();
    for (uint32_t i = 0; i < count; ++i) {
        Material* material = instance->GetMaterial(i);
        MaterialLayer* layer = material ? material->GetLayer(0) : nullptr;
        if (layer && layer->parameterHashcode == kMapTintedShader)
            material->bucketId = on ? kMapBucket : kWorldBucket;
    }
}
