#include "render/material.h"

#include "core/logger.h"
#include "render/render_2db.h"
#include "render/render_context.h"
#include "render/render_file.h"
#include "render/vulkan/bitmap.h"

#include <cstring>

uint32_t gNumRegisteredMaterials = 0;

void* SlotTable::FindEntry(SlotTable* table, uint32_t kind)
{
    if (!table)
        return nullptr;
    SlotTableEntry* entries = table->Entries();
    for (uint32_t i = 0; i < table->count; ++i)
        if (entries[i].kind == kind)
            return entries[i].target;
    return nullptr;
}

uint32_t CountUsedSlots(const TextureSlotSet* set)
{
    if (!set)
        return 0;
    uint32_t used = 0;
    for (uint32_t i = 0; i < set->GetSlotCount(); ++i)
        used += set->slots[i].hashcode != 0;
    return used;
}

TextureSlotSet* MaterialLayer::GetTextureSlot(uint32_t n)
{
    RenderSection* section = nullptr;
    if (kind == kLayerTextureList) {
        if (n < setCount && n < kMaxTextureSets)
            section = SetSection(n);
    } else if (kind == kLayerSingleTexture && n == 0) {
        section = slotSet;
    }
    return section ? reinterpret_cast<TextureSlotSet*>(section->Body()) : nullptr;
}

uint32_t MaterialLayer::GetSlotSetCount()
{
    if (kind == kLayerTextureList)
        return setCount < kMaxTextureSets ? setCount : kMaxTextureSets;
    if (kind == kLayerSingleTexture)
        return slotSet ? 1 : 0;
    return 0;
}

MaterialLayer* Material::GetLayer(uint32_t n)
{
    if (layerCount == 0 || !Layers()[n])
        return nullptr;
    return reinterpret_cast<MaterialLayer*>(Layers()[n]->Body());
}

void Material::InitDefault()
{
    std::memset(this, 0, sizeof(Material));
    layerCount = 1;
    depthMode = 1;
    depthWriteMode = 1;
    cullMode = 3;
    alphaTestMode = 1;
    blendSrc = 2;
    blendDst = 1;
    blendOp = 6;
    const uint8_t stencilOps[4] = {0, 0, 2, 7};
    std::memcpy(frontStencil, stencilOps, 4);
    std::memcpy(backStencil, stencilOps, 4);
    stencilReadMask = 0xFFFFFFFFu;
    word80 = 0xFFFFFFFFu;
    const float defaults[4][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
    std::memcpy(colours, defaults, sizeof(colours));
}

void Material::LinkBitmap(Render2DB* file)
{
    Bitmap* bitmap = file ? file->GetBitmap() : nullptr;
    MaterialLayer* layer = bitmap ? GetLayer(0) : nullptr;
    if (!layer)
        return;
    // Only the first layer's own sets: the sets of other layers are not reachable from it.
    const uint32_t sets = layer->GetSlotSetCount();
    for (uint32_t n = 0; n < sets; ++n) {
        TextureSlotSet* set = layer->GetTextureSlot(n);
        if (!set)
            continue;
        for (uint32_t i = 0; i < set->GetSlotCount(); ++i)
            if (set->slots[i].hashcode == bitmap->hashcode)
                set->slots[i].bitmap = file->GetBitmapSection();
    }
}

uint16_t SelectEngineBucket(const Material* material)
{
    const bool noDepthWrites = material->depthWriteMode == 2;
    if (material->blendOp == 6)
        return noDepthWrites ? 1 : 0;
    return noDepthWrites ? 4 : 3;
}

void Material::Register(uint32_t* liveMaterials, RenderSection* section)
{
    RenderSection* pFile = section;
    ASSERT(pFile);
    if (!pFile)
        return;
    auto* material = reinterpret_cast<Material*>(section->Body());
    // The render service's classification arrives with the materials' drawing; until then the
    // engine's own selector decides.
    material->bucketId = SelectEngineBucket(material);
    if (gpRenderContext)
        gpRenderContext->ResolveMaterialShaders(material, 0);
    if (MaterialLayer* layer = material->GetLayer(0); layer && layer->Byte(53))
        material->depthShaderFlags |= 1;
    if (liveMaterials)
        ++*liveMaterials;
}
