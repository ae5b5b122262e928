#include "flash/bank/flash_bank_render.h"

#include "core/logger.h"
#include "render/material.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/vulkan/bitmap.h"

namespace {

TextureSlot* BankRenderFirstSlot(void* material)
{
    auto* m = static_cast<::Material*>(material);
    MaterialLayer* layer = m ? m->GetLayer(0) : nullptr;
    TextureSlotSet* set = layer ? layer->GetTextureSlot(0) : nullptr;
    return set && set->GetSlotCount() > 0 ? &set->slots[0] : nullptr;
}

} // namespace

void* FlashBankRenderServices::LoadBitmap(uint8_t* data, uint32_t size)
{
    auto* file = new Render2DB();
    if (!file->Load(data, size)) {
        delete file;
        return nullptr;
    }
    return file;
}

uint64_t FlashBankRenderServices::BitmapHashcode(void* bitmap)
{
    const Bitmap* record = bitmap ? static_cast<Render2DB*>(bitmap)->GetBitmap() : nullptr;
    return record ? record->hashcode : 0;
}

void FlashBankRenderServices::UnloadBitmap(void* bitmap)
{
    auto* file = static_cast<Render2DB*>(bitmap);
    if (!file)
        return;
    file->Unload();
    delete file;
}

void* FlashBankRenderServices::LoadMaterials(uint8_t* data, uint32_t size)
{
    auto* file = new Render2DM();
    if (!file->Load(data, size)) {
        delete file;
        return nullptr;
    }
    return file;
}

uint32_t FlashBankRenderServices::MaterialCount(void* materials)
{
    return materials ? static_cast<Render2DM*>(materials)->GetMaterialCount() : 0;
}

void* FlashBankRenderServices::Material(void* materials, uint32_t index)
{
    return materials ? static_cast<Render2DM*>(materials)->GetMaterial(index) : nullptr;
}

void FlashBankRenderServices::SetMaterialType(void* material, uint16_t type)
{
    if (material)
        static_cast<::Material*>(material)->bucketId = type;
}

void* FlashBankRenderServices::TextureSlot(void* material)
{
    return BankRenderFirstSlot(material);
}

uint64_t FlashBankRenderServices::TextureSlotHashcode(void* material)
{
    const ::TextureSlot* slot = BankRenderFirstSlot(material);
    return slot ? slot->hashcode : 0;
}

void FlashBankRenderServices::UnloadMaterials(void* materials)
{
    auto* file = static_cast<Render2DM*>(materials);
    if (!file)
        return;
    file->Unload();
    delete file;
}

// The 2D file collections of the render core.
void* FlashBankRenderServices::CreateCollection()
{
    UNIMPLEMENTED_ONCE();
    return nullptr;
}

void FlashBankRenderServices::DestroyCollection(void*) {}

void FlashBankRenderServices::AddBitmapFile(void*, void*)
{
    UNIMPLEMENTED_ONCE();
}

void FlashBankRenderServices::RemoveBitmapFile(void*, void*)
{
    UNIMPLEMENTED_ONCE();
}

void FlashBankRenderServices::AddMaterialFile(void*, void*)
{
    UNIMPLEMENTED_ONCE();
}

void FlashBankRenderServices::RemoveMaterialFile(void*, void*)
{
    UNIMPLEMENTED_ONCE();
}

// The 2D draw lists of the scene renderer.
FlashDrawTarget* FlashBankRenderServices::NewDrawList()
{
    UNIMPLEMENTED_ONCE();
    return nullptr;
}

void FlashBankRenderServices::DeleteDrawList(FlashDrawTarget*) {}
