// Cloning materials into caller memory, so that a manager can change one object's material
// without touching the shared file. The clone shares what it does not copy.

#include "core/logger.h"
#include "render/material.h"
#include "render/render_file.h"

#include <cstring>

namespace {

constexpr uint32_t kCloneMaterialSection = 320; // "MAT." header and body
constexpr uint32_t kCloneSetSection = 352;      // "LAY." header and body
constexpr uint32_t kCloneListLayerSection = 176; // "PAR." of a texture list: header and 160 bytes
constexpr uint32_t kCloneMaterialRecord = 16 + 288; // "MAT." header and the record before its layer pointers

// A section copied as its header says, but never more than the room the clone size reserved.
uint8_t* CloneCopySection(uint8_t* to, RenderSection* section, uint64_t room)
{
    const uint64_t size = section->size < room ? section->size : room;
    std::memcpy(to, section, size_t(size));
    return to + room;
}

bool CloneIsAligned(const void* memory)
{
    // The clone sizes leave no room to move the memory to a 16-byte boundary.
    const bool aligned = (reinterpret_cast<uintptr_t>(memory) & 15) == 0;
    ASSERT(aligned);
    return aligned;
}

} // namespace

uint32_t Material::GetCloneSize(int32_t mode)
{
    MaterialLayer* layer = layerCount == 1 ? GetLayer(0) : nullptr;
    if (!layer || layer->kind != kLayerSingleTexture || layer->setCount != 1)
        return 0;
    if (mode <= 0)
        return kCloneMaterialSection;
    const uint64_t layerSection = 16 + layer->GetBodySize();
    const uint64_t size = layerSection + kCloneMaterialSection + (mode >= 2 ? kCloneSetSection : 0);
    return size <= 0xFFFFFFFFu ? uint32_t(size) : 0;
}

Material* Material::Clone(void* memory, int32_t mode)
{
    const uint32_t size = GetCloneSize(mode);
    if (!size || !memory || !CloneIsAligned(memory))
        return nullptr;
    MaterialLayer* layer = GetLayer(0);
    auto* at = static_cast<uint8_t*>(memory);
    RenderSection* setCopy = nullptr;
    RenderSection* layerCopy = nullptr;
    if (mode >= 2 && layer->slotSet) {
        setCopy = reinterpret_cast<RenderSection*>(at);
        at = CloneCopySection(at, layer->slotSet, kCloneSetSection);
    } else if (mode >= 2) {
        at += kCloneSetSection;
    }
    if (mode >= 1) {
        layerCopy = reinterpret_cast<RenderSection*>(at);
        at = CloneCopySection(at, layer->Section(), 16 + layer->GetBodySize());
        if (setCopy)
            reinterpret_cast<MaterialLayer*>(layerCopy->Body())->slotSet = setCopy;
    }
    auto* materialSection = reinterpret_cast<RenderSection*>(at);
    CloneCopySection(at, Section(), kCloneMaterialSection);
    auto* clone = reinterpret_cast<Material*>(materialSection->Body());
    if (layerCopy)
        clone->Layers()[0] = layerCopy;
    return clone;
}

uint32_t Material::GetTextureListCloneSize()
{
    MaterialLayer* layer = layerCount == 1 ? GetLayer(0) : nullptr;
    if (!layer || layer->kind != kLayerTextureList)
        return 0;
    return kCloneSetSection * layer->GetSlotSetCount() + 496;
}

Material* Material::CloneTextureList(void* memory)
{
    if (!GetTextureListCloneSize() || !memory || !CloneIsAligned(memory))
        return nullptr;
    MaterialLayer* layer = GetLayer(0);
    auto* at = static_cast<uint8_t*>(memory);
    // Each set from its own pointer: the sets of a layer need not lie one after the other.
    const uint32_t sets = layer->GetSlotSetCount();
    RenderSection* setCopies[kMaxTextureSets] = {};
    for (uint32_t n = 0; n < sets; ++n) {
        RenderSection* set = layer->SetSection(n);
        setCopies[n] = set ? reinterpret_cast<RenderSection*>(at) : nullptr;
        if (set)
            std::memcpy(at, set, kCloneSetSection);
        at += kCloneSetSection;
    }
    auto* layerCopy = reinterpret_cast<RenderSection*>(at);
    std::memcpy(at, layer->Section(), kCloneListLayerSection);
    at += kCloneListLayerSection;
    auto* copiedLayer = reinterpret_cast<MaterialLayer*>(layerCopy->Body());
    for (uint32_t n = 0; n < sets; ++n)
        copiedLayer->SetSection(n) = setCopies[n];
    auto* materialSection = reinterpret_cast<RenderSection*>(at);
    std::memcpy(at, Section(), kCloneMaterialRecord);
    auto* clone = reinterpret_cast<Material*>(materialSection->Body());
    clone->Layers()[0] = layerCopy;
    return clone;
}
