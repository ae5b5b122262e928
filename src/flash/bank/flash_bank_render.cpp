/*
 * Carries out the banks' render requests on the engine's own 2DB, 2DM, collection and draw list
 * classes. The banks see only untyped handles, which each method casts back, so a handle must go
 * to the methods for its own kind. Loaded files belong to the caller, who adds them to a
 * collection, removes them and then unloads them. Drawing goes through FlashRenderDrawList, which
 * checks signed arguments before passing them to an unsigned interface.
 */
#include "flash/bank/flash_bank_render.h"

#include "core/logger.h"
#include "render/draw_list.h"
#include "render/file_collection_2d.h"
#include "render/material.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "render/vulkan/bitmap.h"

namespace {

// Walks from material to layer 0 to slot set to slot 0; a null link or an empty set gives null
// instead of a slot.
TextureSlot* BankRenderFirstSlot(void* material)
{
    auto* m = static_cast<::Material*>(material);
    MaterialLayer* layer = m ? m->GetLayer(0) : nullptr;
    TextureSlotSet* set = layer ? layer->GetTextureSlot(0) : nullptr;
    return set && set->GetSlotCount() > 0 ? &set->slots[0] : nullptr;
}

} // namespace

// The caller owns the returned file and ends it with UnloadBitmap. The data must outlive it, since
// the file is loaded in place.
void* FlashBankRenderServices::LoadBitmap(uint8_t* data, uint32_t size)
{
    auto* file = new Render2DB();
    if (!file->Load(data, size)) {
        delete file;
        return nullptr;
    }
    return file;
}

// Gives 0 for a null handle or a file without a bitmap record. BankFlash::Instantiate compares
// this value with TextureSlotHashcode to pair bitmaps with materials.
uint64_t FlashBankRenderServices::BitmapHashcode(void* bitmap)
{
    const Bitmap* record = bitmap ? static_cast<Render2DB*>(bitmap)->GetBitmap() : nullptr;
    return record ? record->hashcode : 0;
}

// The file must have left its collection before this call, because the object is deleted here.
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
    // The leading :: is needed: inside this class, TextureSlot and Material name its methods and
    // hide the global types.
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

void* FlashBankRenderServices::CreateCollection()
{
    return new FileCollection2D();
}

// Deletes only the collection; the banks unload the bitmap and material files themselves.
void FlashBankRenderServices::DestroyCollection(void* collection)
{
    delete static_cast<FileCollection2D*>(collection);
}

// A null collection or file is ignored, so a bank given no collection can still load its files.
void FlashBankRenderServices::AddBitmapFile(void* collection, void* bitmap)
{
    if (collection && bitmap)
        static_cast<FileCollection2D*>(collection)->AddBitmapFile(static_cast<Render2DB*>(bitmap));
}

void FlashBankRenderServices::RemoveBitmapFile(void* collection, void* bitmap)
{
    if (collection && bitmap)
        static_cast<FileCollection2D*>(collection)->RemoveBitmapFile(static_cast<Render2DB*>(bitmap));
}

void FlashBankRenderServices::AddMaterialFile(void* collection, void* materials)
{
    if (collection && materials)
        static_cast<FileCollection2D*>(collection)->AddMaterialFile(static_cast<Render2DM*>(materials));
}

void FlashBankRenderServices::RemoveMaterialFile(void* collection, void* materials)
{
    if (collection && materials)
        static_cast<FileCollection2D*>(collection)->RemoveMaterialFile(static_cast<Render2DM*>(materials));
}

FlashDrawTarget* FlashBankRenderServices::NewDrawList()
{
    return new FlashRenderDrawList();
}

void FlashBankRenderServices::DeleteDrawList(FlashDrawTarget* list)
{
    delete list;
}

// The cast yields null for another kind of draw target, which is then ignored, as is a list not
// yet created. The scene receives the list's address.
void FlashBankRenderServices::SubmitDrawList(FlashDrawTarget* target)
{
    auto* list = dynamic_cast<FlashRenderDrawList*>(target);
    if (!list || !list->List().IsCreated())
        return;
    if (RenderScene* scene = GetManagerScene(kScene2D))
        scene->AddDrawList(&list->List());
}

FlashBankRenderServices& FlashRenderServices()
{
    static FlashBankRenderServices services;
    return services;
}

// The list object exists from here on, so the other methods test IsCreated and not the pointer.
FlashRenderDrawList::FlashRenderDrawList() : list(std::make_unique<DrawList>()) {}

FlashRenderDrawList::~FlashRenderDrawList()
{
    Destroy();
}

bool FlashRenderDrawList::Create(int32_t maxPrimitives, int32_t maxVertices, int32_t maxIndices, bool dynamic,
                                 const char* name, bool indexed)
{
    // Checked while still signed, since -1 would become 4294967295 in the casts below. Zero
    // indices are allowed: BankFlash asks for a list without any.
    if (maxPrimitives <= 0 || maxVertices <= 0 || maxIndices < 0)
        return false;
    DrawListFormat format;
    format.normals = 0;
    format.colours = 1;
    format.secondColours = 0;
    format.texCoords = 1;
    format.shortIndices = 1;
    return list->Create(uint32_t(maxPrimitives), uint32_t(maxVertices), uint32_t(maxIndices), dynamic, &format, name,
                        indexed);
}

// The test makes a second call harmless: BankFlash::Unload destroys the list and then deletes it,
// and the destructor comes here again.
void FlashRenderDrawList::Destroy()
{
    if (list->IsCreated())
        list->Destroy();
}

void FlashRenderDrawList::Reset()
{
    if (list->IsCreated())
        list->Reset();
}

bool FlashRenderDrawList::Begin(int32_t primitive, uint32_t vertexCount)
{
    // The range is checked before the value is narrowed to 8 bits, where 256 would turn into 0.
    return list->IsCreated() && primitive >= kLines && primitive <= kTriangleStrip &&
           list->Begin(uint8_t(primitive), vertexCount);
}

void FlashRenderDrawList::SetColor(int32_t channel, uint32_t color)
{
    if (channel >= 0)
        list->SetColor(uint32_t(channel), color);
}

void FlashRenderDrawList::SetTexCoord(int32_t channel, float u, float v)
{
    if (channel >= 0)
        list->SetTexCoord(uint32_t(channel), u, v);
}

// Does not test IsCreated itself; Begin does, so call this only after Begin returned true.
void FlashRenderDrawList::Vertex(float x, float y, float z)
{
    list->Vertex(x, y, z);
}

void FlashRenderDrawList::End()
{
    list->End();
}

void FlashRenderDrawList::ResetMatrix()
{
    list->ResetMatrix();
}

void FlashRenderDrawList::SetMaterial(void* material)
{
    list->SetMaterial(static_cast<::Material*>(material));
}
