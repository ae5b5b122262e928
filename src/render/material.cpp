/*
 * Reads and edits materials in place in their loaded image: lookups walk from a material to its
 * layers, then to a layer's parameter data or texture-slot sets. Counts stored in the image are
 * cut to what the section or the fixed arrays can hold before they index entries or slots, and a
 * failed lookup gives null that callers pass on. Register prepares a material for drawing by
 * classifying it and then resolving its shaders, while LinkBitmap connects slots to a bitmap by
 * hashcode.
 */
#include "render/material.h"

#include "core/logger.h"
#include "render/render_2db.h"
#include "render/render_context.h"
#include "render/render_file.h"
#include "render/vulkan/bitmap.h"

#include <cstring>

uint32_t gNumRegisteredMaterials = 0;

// The first match wins. A null result can also mean that the matching entry itself holds a null
// target.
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

// Gaps are allowed, so the result is no upper bound for slot indices: hashcodes {A, 0, B} give 2
// although slot 2 is in use.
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

// A counted set of a texture list may still have a null section, so GetTextureSlot's result needs
// its own null test.
uint32_t MaterialLayer::GetSlotSetCount()
{
    if (kind == kLayerTextureList)
        return setCount < kMaxTextureSets ? setCount : kMaxTextureSets;
    if (kind == kLayerSingleTexture)
        return slotSet ? 1 : 0;
    return 0;
}

uint32_t MaterialLayer::GetParameterCount()
{
    const uint32_t body = Section()->BodySize();
    // The entry table starts at byte 88 with 16 bytes per entry: a 200-byte body has room for (200
    // - 88) / 16 = 7 entries, whatever the stored count says.
    const uint32_t fits = body > 88 ? (body - 88) / 16 : 0;
    return parameterCount < fits ? parameterCount : fits;
}

MaterialParameterEntry* MaterialLayer::FindParameterEntry(uint32_t id, uint32_t* index)
{
    const uint32_t count = GetParameterCount();
    for (uint32_t i = 0; i < count; ++i) {
        if (Entries()[i].id == id) {
            if (index)
                *index = i;
            return Entries() + i;
        }
    }
    return nullptr;
}

uint8_t* MaterialLayer::GetParameterData(uint32_t n)
{
    const uint32_t count = GetParameterCount();
    if (n >= count)
        return nullptr;
    // Data begins behind the whole stored table, hence parameterCount and not the clamped count.
    // With three entries of 16, 32 and 16 bytes, entry 2 starts at 88 + 48 + 48 = 184 and needs a
    // body of at least 200. The 64-bit sum keeps large file values from wrapping past the check
    // below.
    uint64_t offset = 88 + 16ull * parameterCount;
    for (uint32_t i = 0; i < n; ++i)
        offset += Entries()[i].dataSize;
    if (offset + Entries()[n].dataSize > Section()->BodySize())
        return nullptr;
    return Bytes() + offset;
}

uint8_t* MaterialLayer::FindParameterData(uint32_t id)
{
    uint32_t index = 0;
    return FindParameterEntry(id, &index) ? GetParameterData(index) : nullptr;
}

uint8_t* MaterialLayer::GetParameterDataHolding(uint32_t n, uint32_t bytes)
{
    uint8_t* data = GetParameterData(n);
    // Non-null data proves that n is below the count, so reading the entry's size after that test
    // is in bounds.
    return data && Entries()[n].dataSize >= bytes ? data : nullptr;
}

uint8_t* MaterialLayer::FindParameterDataHolding(uint32_t id, uint32_t bytes)
{
    uint32_t index = 0;
    return FindParameterEntry(id, &index) ? GetParameterDataHolding(index, bytes) : nullptr;
}

uint8_t* MaterialLayer::FindParameterDataOrFirst(uint32_t id)
{
    uint32_t index = 0;
    // Still null when the layer has no parameters or entry 0's data runs past the section.
    return GetParameterData(FindParameterEntry(id, &index) ? index : 0);
}

uint8_t* MaterialLayer::FindParameterDataForStage(uint32_t id, uint8_t stage)
{
    const uint32_t count = GetParameterCount();
    // Stages compare as zero against non-zero, so stage bytes 1 and 2 match each other. The id
    // alone is not enough, as both stages may use the same register number.
    for (uint32_t i = 0; i < count; ++i)
        if (Entries()[i].id == id && (Entries()[i].stage != 0) == (stage != 0))
            return GetParameterData(i);
    return nullptr;
}

uint64_t MaterialLayer::GetBodySize()
{
    uint64_t size = 88 + 16ull * parameterCount;
    const uint32_t count = GetParameterCount();
    for (uint32_t i = 0; i < count; ++i)
        size += Entries()[i].dataSize;
    // Two entries of 16 bytes each give 88 + 32 + 32 = 152, rounded up to 160.
    return (size + 15) & ~uint64_t(15);
}

MaterialLayer* Material::GetLayer(uint32_t n)
{
    // The pointer array directly follows the 288-byte record; n has to be below layerCount.
    if (layerCount == 0 || !Layers()[n])
        return nullptr;
    return reinterpret_cast<MaterialLayer*>(Layers()[n]->Body());
}

void Material::InitDefault()
{
    // Clears the record only. The layer pointers lie behind it, so with layerCount set to 1 the
    // builder must store Layers()[0] itself.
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

// Every slot with the bitmap's hashcode is linked, duplicates included, and other slots keep their
// links.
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

RenderSection* Material::GetTextureBitmap(uint32_t set, uint32_t slot)
{
    MaterialLayer* layer = GetLayer(0);
    TextureSlotSet* slots = layer ? layer->GetTextureSlot(set) : nullptr;
    if (!slots || slot >= slots->GetSlotCount())
        return nullptr;
    return slots->slots[slot].bitmap;
}

uint32_t Material::GetTextureListCount()
{
    uint32_t total = 0;
    for (uint32_t n = 0; n < layerCount; ++n)
        if (MaterialLayer* layer = GetLayer(n))
            total += layer->setCount;
    return total;
}

void Material::CopyRenderState(Material* destination) const
{
    if (!destination)
        return;
    const auto* from = reinterpret_cast<const uint8_t*>(this);
    auto* to = reinterpret_cast<uint8_t*>(destination);
    // Bytes 0 to 3 are bucketId and layerCount, so the destination needs as many layer pointers as
    // the source.
    std::memcpy(to, from, 4);
    // Bytes 24 to 34 run from depthMode to blendOp; flags at 4 and colourWriteMask at 35 keep the
    // destination's values.
    std::memcpy(to + 24, from + 24, 11);
    to[40] = from[40];
    std::memcpy(to + 56, from + 56, 16);
    std::memcpy(to + 72, from + 72, 16);
}

uint32_t SelectMaterialBucket(const Material* material)
{
    // Classification settles the material in place: it lives in a loaded image the caller may write.
    return material ? const_cast<Material*>(material)->GetBucket() : 0;
}

// The material must not be null here, unlike in SelectMaterialBucket. Bucket 2 is never returned.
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
    // The word at 16 holds the material's current bucket group while a scene is drawn; a file
    // may have left any pointer there.
    material->link16 = nullptr;
    // Classification comes before shader resolution and the option-byte test below because
    // GetBucket may rewrite state and layer option bytes.
    material->bucketId = uint16_t(material->GetBucket());
    if (gpRenderContext)
        gpRenderContext->ResolveMaterialShaders(material, 0);
    if (MaterialLayer* layer = material->GetLayer(0); layer && layer->Byte(53))
        material->depthShaderFlags |= 1;
    if (liveMaterials)
        ++*liveMaterials;
}
