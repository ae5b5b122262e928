/*
 * Loads 2DM material images, answers material lookups and builds one-material images directly in
 * memory. A file image is upgraded into a separate block and relocated there, and the section
 * callback registers materials and remembers the container sections that lookups and linking start
 * from. Bitmaps and UV animations are attached later by matching hashcodes in the texture-slot
 * sets. The builders write absolute pointers into the caller's buffer, so a built image must stay
 * where it was built; static and keyed materials rest on them.
 */
#include "render/render_2dm.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "render/material.h"
#include "render/material_upgrader.h"
#include "render/render_2db.h"
#include "render/render_context.h"
#include "render/render_file_upgrade.h"
#include "render/uva.h"
#include "render/vulkan/bitmap.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Shared by all static materials. Each Init takes the next number, even when it is repeated on the
// same object.
uint32_t gNextStaticMaterialId = 2;

// The size counts the 16-byte section header. Containers pass a child offset of 16, placing the
// first child right behind the header, and sections without children pass their own size.
void Render2DMPutSection(uint8_t* image, uint32_t at, uint32_t tag, uint32_t size, uint32_t childOffset)
{
    const RenderSection section{tag, 0, 0, size, childOffset};
    std::memcpy(image + at, &section, sizeof(section));
}

// The runtime flag means that such an image must go through LoadBuilt; Load refuses it.
void Render2DMPutHeader(uint8_t* image, uint32_t size)
{
    const RenderFileHeader header{2, 0, kRenderFileRuntime, size, kRender2DMMagic};
    std::memcpy(image, &header, sizeof(header));
}

template <typename T>
void Render2DMPut(uint8_t* image, size_t at, T value)
{
    std::memcpy(image + at, &value, sizeof(value));
}

} // namespace

Render2DM::~Render2DM()
{
    // Owners unload first; the upgraded block is ours in any case.
    FreeUpgradedBlock(upgraded);
}

// Drops the remembered pointers without releasing anything; they point into the bound image.
void Render2DM::Forget()
{
    materials = hashcodes = layers = layerSets = nullptr;
}

bool Render2DM::Load(void* image, size_t size)
{
    return LoadImage(image, size, false);
}

bool Render2DM::LoadBuilt(void* image, size_t size)
{
    return LoadImage(image, size, true);
}

bool Render2DM::LoadImage(void* image, size_t size, bool built)
{
    // Whatever was loaded before is released first, even if the new image turns out to be null or
    // invalid.
    Unload();
    if (!image)
        return false;
    if (!Bind(image, size, "2DM"))
        return false;
    if (GetHeader()->magic != kRender2DMMagic) {
        LOG_ERROR("Not a 2DM (magic 0x%08x)\n", GetHeader()->magic);
        Unbind();
        return false;
    }
    // A runtime image stores pointers where a file stores none that this process could use, so the
    // flag is accepted only from callers that built the image themselves. An image without the
    // flag is upgraded on either path.
    if (GetHeader()->flags & kRenderFileRuntime) {
        if (!built) {
            LOG_ERROR("2DM file claims the runtime layout (flags 0x%08x): refused\n", GetHeader()->flags);
            Unbind();
            return false;
        }
    } else {
        size_t upgradedSize = 0;
        uint8_t* block = MaterialUpgrader::Upgrade(image, size, &upgradedSize);
        if (!block) {
            LOG_ERROR("Failed to upgrade 2DM! (check log)\n");
            Unbind();
            return false;
        }
        LOG_DEBUG("2DM upgrade succeeded! Parsing upgraded header...\n");
        // From here on the header and sections being read are those of the upgraded block, not of
        // the caller's image.
        if (!BindUpgraded(upgraded, block, upgradedSize, "upgraded 2DM"))
            return false;
    }
    GetHeader()->flags &= ~kRenderFileBound;
    // Must precede Relocate, whose callbacks fill these pointers in again.
    Forget();
    return Relocate();
}

bool Render2DM::OnSection(RenderSection* section)
{
    // If a container tag occurs more than once, the last one visited is kept. Unknown tags are
    // accepted, so this callback does not fail a load.
    switch (section->tag) {
    case kRenderTagMaterial:
        Material::Register(&gNumRegisteredMaterials, section);
        break;
    case kRenderTagLayers:
        layers = section;
        break;
    case kRenderTagMaterials:
        materials = section;
        break;
    case kRenderTagLayerSets:
        layerSets = section;
        break;
    case kHashcodesMagic:
        hashcodes = section;
        break;
    default:
        break;
    }
    return true;
}

void Render2DM::OnSectionUnload(RenderSection* section)
{
    // Undoes the count from OnSection, only for a file marked as bound, and stops at zero so that
    // the counter cannot drop below it.
    if (section->tag == kRenderTagMaterial && (GetHeader()->flags & kRenderFileBound) && gNumRegisteredMaterials)
        --gNumRegisteredMaterials;
}

void Render2DM::Unload()
{
    // The order matters: the section callbacks read the header and sections, which may lie in the
    // upgraded block, so that block is freed last. Nulling the pointer keeps the destructor from
    // freeing it again.
    if (IsBound())
        ReleaseSections();
    Unbind();
    Forget();
    FreeUpgradedBlock(upgraded);
    upgraded = nullptr;
}

MaterialHashEntry* Render2DM::GetHashcodeTable() const
{
    // The table is expected as the first child of the materials container; one placed elsewhere is
    // not found.
    RenderSection* pHashcodeSection = materials ? materials->FirstChild() : nullptr;
    if (!pHashcodeSection)
        return nullptr;
    if (pHashcodeSection->tag != kHashcodesMagic) {
        // Reading another section's body as entries would hand out arbitrary pointers.
        ::LogAssertFailure(__FILE__, unsigned(__LINE__), "pHashcodeSection->Type == kHashcodesMagic");
        return nullptr;
    }
    return reinterpret_cast<MaterialHashEntry*>(pHashcodeSection->Body());
}

uint32_t Render2DM::GetMaterialCount() const
{
    // The count comes from the body size. A built table section of 48 bytes has a 32-byte body,
    // and 32 / 24 gives one entry, with 8 bytes of padding left over.
    RenderSection* section = materials ? materials->FirstChild() : nullptr;
    if (!section || section->tag != kHashcodesMagic)
        return 0;
    // Entries fill the body; the 16-byte alignment pad holds no whole entry. Children of the
    // table, if a file has any, are no entries.
    return section->BodySize() / sizeof(MaterialHashEntry);
}

Material* Render2DM::GetMaterial(uint32_t index) const
{
    // A nonzero count already proves that the table exists and has the right tag, so the table can
    // be indexed without another null check.
    if (index >= GetMaterialCount())
        return nullptr;
    RenderSection* section = GetHashcodeTable()[index].material;
    return section ? reinterpret_cast<Material*>(section->Body()) : nullptr;
}

uint64_t Render2DM::GetMaterialHashcode(uint32_t index) const
{
    return index < GetMaterialCount() ? GetHashcodeTable()[index].hashcode : 0;
}

RenderSection* Render2DM::FindMaterialSection(uint64_t hashcode) const
{
    // A linear scan in which the first of several equal hashcodes wins. An entry that matches but
    // has no material yields null, just like a miss.
    const uint32_t count = GetMaterialCount();
    MaterialHashEntry* entries = count ? GetHashcodeTable() : nullptr;
    for (uint32_t i = 0; i < count; ++i)
        if (entries[i].hashcode == hashcode)
            return entries[i].material;
    return nullptr;
}

Material* Render2DM::FindMaterialByName(const char* name) const
{
    RenderSection* section = FindMaterialSection(ComputeNameKey(name));
    return section ? reinterpret_cast<Material*>(section->Body()) : nullptr;
}

void Render2DM::LinkBitmap(Render2DB* file)
{
    RenderSection* pLayers = layerSets;
    ASSERT(pLayers);
    Bitmap* pBitmap = file && file->GetBitmapSection() ? file->GetBitmap() : nullptr;
    ASSERT(pBitmap);
    // Repeats the two asserted conditions as a plain return, for when execution continues past a
    // failed assert.
    if (!pLayers || !pBitmap)
        return;
    const uint64_t key = pBitmap->hashcode;
    const uint8_t* end = pLayers->End();
    // The walk ends at the first child that is not a slot set, so sets placed after another kind
    // of section are not linked.
    for (RenderSection* set = pLayers->FirstChild(); set && set->tag == kRenderTagLayerSet; set = set->Next(end)) {
        auto* slots = reinterpret_cast<TextureSlotSet*>(set->Body());
        // Hashcode 0 marks an empty slot; without that test a bitmap whose own hashcode is 0 would
        // be linked into all of them. The slot receives the file's section pointer, so the 2DB
        // must stay loaded while the link is in use.
        for (uint32_t i = 0; i < slots->GetSlotCount(); ++i)
            if (slots->slots[i].hashcode != 0 && slots->slots[i].hashcode == key)
                slots->slots[i].bitmap = file->GetBitmapSection();
    }
}

void Render2DM::LinkUvAnimation(UvAnimation* animation)
{
    if (!animation || !layerSets)
        return;
    const uint64_t key = animation->GetHashcode();
    const uint8_t* end = layerSets->End();
    for (RenderSection* set = layerSets->FirstChild(); set && set->tag == kRenderTagLayerSet; set = set->Next(end)) {
        auto* slots = reinterpret_cast<TextureSlotSet*>(set->Body());
        for (uint32_t i = 0; i < slots->GetSlotCount(); ++i) {
            // The link is looked up under key 0 in the slot's table, and slots without one are
            // passed over. The animation pointer is borrowed, so the animation must outlive its
            // use through the slot.
            auto* link = static_cast<UvAnimationLink*>(SlotTable::FindEntry(slots->slots[i].table, 0));
            if (link && link->hashcode == key)
                link->animation = animation;
        }
    }
}

size_t Render2DM::ComputeBuildSize(uint32_t parameterCount, uint32_t parameterBytes)
{
    // Rounds the layer body up to 16 bytes. Two parameters with 8 data bytes need 88 + 32 + 8 =
    // 128, which stays 128; no parameters need 88, which becomes 96.
    const size_t layer = (88 + 16 * size_t(parameterCount) + parameterBytes + 15) / 16 * 16;
    // The fixed 800 bytes are the file header (16), the slot-set container (368), the two layer
    // section headers (32) and the materials container (384).
    return layer + 800;
}

Material* Render2DM::BuildInMemory(void* buffer, uint64_t hashcode, uint32_t slots, uint32_t parameterCount,
                                   uint32_t parameterBytes, uint8_t layerFlag)
{
    auto* image = static_cast<uint8_t*>(buffer);
    if (slots > kMaxTextureSlots)
        slots = kMaxTextureSlots;
    // d is the rounded layer body size. Everything behind the layer moves with it: the materials
    // container starts at d + 416 and its material section at d + 480, ending at d + 800.
    const uint32_t d = uint32_t(ComputeBuildSize(parameterCount, parameterBytes) - 800);
    std::memset(image, 0, size_t(d) + 800);
    Render2DMPutHeader(image, d + 800);
    Render2DMPutSection(image, 16, kRenderTagLayerSets, 368, 16);
    Render2DMPutSection(image, 32, kRenderTagLayerSet, 352, 352);
    auto* set = reinterpret_cast<TextureSlotSet*>(image + 48);
    set->slotCount = uint8_t(slots);
    for (uint32_t i = 0; i < slots; ++i)
        set->slots[i].hashcode = 1; // a placeholder until a bitmap is set
    Render2DMPutSection(image, 384, kRenderTagLayers, d + 32, 16);
    Render2DMPutSection(image, 400, kRenderTagLayer, d + 16, d + 16);
    auto* layer = reinterpret_cast<MaterialLayer*>(image + 416);
    layer->kind = kLayerSingleTexture;
    layer->setCount = 1;
    layer->parameterHashcode = hashcode;
    layer->Byte(20) = uint8_t(slots);
    layer->Byte(36) = uint8_t(slots);
    layer->Byte(38) = layerFlag;
    layer->parameterCount = parameterCount;
    // Links between sections point at the section header, not the body, as GetMaterial expects
    // when it calls Body() on a table entry.
    layer->slotSet = reinterpret_cast<RenderSection*>(image + 32);
    for (uint32_t i = 0; i < parameterCount; ++i)
        layer->Entries()[i].Set(0, 16, 0);
    Render2DMPutSection(image, d + 416, kRenderTagMaterials, 384, 16);
    Render2DMPutSection(image, d + 432, kHashcodesMagic, 48, 48);
    auto* entry = reinterpret_cast<MaterialHashEntry*>(image + d + 448);
    // The table holds a fixed key. The caller's hashcode went into the layer's parameterHashcode,
    // so FindMaterialSection does not find this material by it.
    entry->hashcode = 0xdeadbeefull;
    entry->material = reinterpret_cast<RenderSection*>(image + d + 480);
    Render2DMPutSection(image, d + 480, kRenderTagMaterial, 320, 320);
    auto* material = reinterpret_cast<Material*>(image + d + 496);
    material->InitDefault();
    // Set after InitDefault, so that the defaults cannot overwrite the layer link.
    material->layerCount = 1;
    material->Layers()[0] = reinterpret_cast<RenderSection*>(image + 400);
    return material;
}

size_t Render2DM::ComputeLayersBuildSize(uint32_t sets)
{
    // Clamped exactly as in BuildInMemoryLayers, so the size and the written image agree for any
    // argument. Two sets take 608 + 704 = 1312 bytes.
    if (sets > kMaxTextureSets)
        sets = kMaxTextureSets;
    return 608 + 352 * size_t(sets);
}

Material* Render2DM::BuildInMemoryLayers(void* buffer, uint64_t hashcode, uint32_t sets)
{
    auto* image = static_cast<uint8_t*>(buffer);
    if (sets > kMaxTextureSets)
        sets = kMaxTextureSets;
    const uint32_t size = uint32_t(ComputeLayersBuildSize(sets));
    std::memset(image, 0, size);
    Render2DMPutHeader(image, size);
    Render2DMPutSection(image, 16, kRenderTagLayerSets, 16 + 352 * sets, 16);
    for (uint32_t n = 0; n < sets; ++n) {
        const uint32_t at = 32 + 352 * n;
        Render2DMPutSection(image, at, kRenderTagLayerSet, 352, 352);
        auto* set = reinterpret_cast<TextureSlotSet*>(image + at + 16);
        set->slotCount = 1;
        // Nonzero, so the slot does not count as empty, until a real hashcode replaces it.
        set->slots[0].hashcode = 0x100000000ull;
    }
    // With two sets the layers start at 32 + 704 = 736, the materials container at 928 and the
    // material section at 992, which ends at 1312, the computed size. The layer section takes 176
    // bytes whatever the number of sets.
    const uint32_t para = 32 + 352 * sets;
    Render2DMPutSection(image, para, kRenderTagLayers, 192, 16);
    Render2DMPutSection(image, para + 16, kRenderTagLayer, 176, 176);
    auto* layer = reinterpret_cast<MaterialLayer*>(image + para + 32);
    layer->kind = kLayerTextureList;
    layer->setCount = sets;
    layer->Byte(20) = uint8_t(sets);
    layer->parameterHashcode = hashcode;
    for (uint32_t n = 0; n < sets; ++n)
        layer->SetSection(n) = reinterpret_cast<RenderSection*>(image + 32 + 352 * n);
    const uint32_t mata = para + 192;
    Render2DMPutSection(image, mata, kRenderTagMaterials, 384, 16);
    Render2DMPutSection(image, mata + 16, kHashcodesMagic, 48, 48);
    // Fills the single table entry field by field: the hashcode at its start and the material
    // section pointer 8 bytes in. The last field keeps the zero from the memset.
    Render2DMPut<uint64_t>(image, mata + 32, 0xdeadbeef00000000ull);
    Render2DMPut<uint64_t>(image, mata + 40, reinterpret_cast<uintptr_t>(image + mata + 64));
    Render2DMPutSection(image, mata + 64, kRenderTagMaterial, 320, 320);
    auto* material = reinterpret_cast<Material*>(image + mata + 80);
    material->InitDefault();
    material->layerCount = 1;
    material->Layers()[0] = reinterpret_cast<RenderSection*>(image + para + 16);
    return material;
}

void StaticMaterial::Init(uint8_t blendFlag, uint64_t hashcode)
{
    // With no slots or parameters the image takes 96 + 800 = 896 bytes, exactly kBufferSize, so
    // asking for any parameters here needs a larger buffer. The material points into this object's
    // own buffer, which is why the class cannot be copied.
    material = Render2DM::BuildInMemory(buffer, hashcode, 0, 0, 0, 1);
    // The id field is 16 bits wide, so only the low half of the counter is kept.
    material->bucketId = uint16_t(gNextStaticMaterialId++);
    material->layerCount = 1;
    material->flags = 0;
    std::memset(material->pad5, 0, sizeof(material->pad5));
    material->word36 = 0;
    material->link16 = nullptr;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(material);
    std::memset(bytes + 8, 0, 4); // the u32 at 8
    material->depthMode = 1;
    material->depthWriteMode = 1;
    material->byte26 = 0;
    material->cullMode = 3;
    material->fillMode = 0;
    material->alphaTestMode = 1;
    // The flag decides these three blend fields and nothing else.
    if (blendFlag) {
        material->blendSrc = 5;
        material->blendDst = 6;
        material->blendOp = 1;
    } else {
        material->blendSrc = 2;
        material->blendDst = 1;
        material->blendOp = 6;
    }
    const float one = 1.0f, zero = 0.0f;
    // Byte offsets into the material record, which must follow any change to its layout. The
    // floats from 224 through 268 all become 1 except the one at 236, which becomes 0.
    for (uint32_t at : {224u, 228u, 232u})
        std::memcpy(bytes + at, &one, 4);
    std::memcpy(bytes + 236, &zero, 4);
    for (uint32_t at = 240; at <= 268; at += 4)
        std::memcpy(bytes + at, &one, 4);
}

namespace {

// Held through a pointer in the map because its material cannot be copied and its address is
// handed out.
struct KeyedMaterial {
    StaticMaterial material;
    bool registered = false;
};

} // namespace

Material* Render2DM::CreateKeyedMaterial(uint64_t key)
{
    static std::mutex lock;
    static std::map<uint64_t, std::unique_ptr<KeyedMaterial>> materials;
    // Held to the end, so two threads asking for the same key cannot build or register it twice.
    std::lock_guard<std::mutex> guard(lock);
    // The first call for a key inserts a null pointer here, which the next test turns into a built
    // material. Entries are not erased, so returned pointers keep their target.
    std::unique_ptr<KeyedMaterial>& entry = materials[key];
    if (!entry) {
        entry = std::make_unique<KeyedMaterial>();
        entry->material.Init(0, key);
    }
    // As with the default materials: shader selection needs the preloaded shader table.
    if (!entry->registered && gpRenderContext && gpRenderContext->HasFallbackShaders())
        entry->registered = gpRenderContext->RegisterMaterial(entry->material.GetMaterial());
    return entry->material.GetMaterial();
}
