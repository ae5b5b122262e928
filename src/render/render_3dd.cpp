/*
 * Loads a 3DD scene image, has it upgraded into a block of its own and answers lookups by hashcode
 * or by index. Load binds the image, rebinds to the upgraded block and relocates it; OnSection
 * notes the containers from which the lookups and links start. The link and replace methods come
 * after a successful Load and write pointers to sections of other files into this file's tables,
 * so those files must stay loaded while the links are used. Unload releases the sections while the
 * image is still bound and frees the block last.
 */
#include "render/render_3dd.h"

#include "core/logger.h"
#include "render/draw_adapters.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_3dg.h"
#include "render/render_file_upgrade.h"
#include "render/scene_upgrader.h"

namespace {

// Children of the containers that are read through their own layout wherever they lie.
bool SceneKeepsOwnLayout(uint32_t tag)
{
    return tag == kHashcodesMagic || tag == kMaterialBankMagic || tag == kRenderTagObject ||
           tag == kRenderTagHeightMapObject;
}

// An index past the table gives null, as does a container without a valid hashcode table, so
// callers need no range check of their own.
RenderSection* SceneEntrySection(RenderSection* container, uint32_t index)
{
    uint32_t count = 0;
    SceneHashEntry* entries = GetSceneHashEntries(container, &count);
    return entries && index < count ? entries[index].section : nullptr;
}

// Scans the table from the front in linear time. If a hashcode occurs twice, the first entry wins.
RenderSection* SceneFindEntry(RenderSection* container, uint64_t hashcode)
{
    uint32_t count = 0;
    SceneHashEntry* entries = GetSceneHashEntries(container, &count);
    for (uint32_t i = 0; entries && i < count; ++i)
        if (entries[i].hashcode == hashcode)
            return entries[i].section;
    return nullptr;
}

} // namespace

// The count is zeroed before the first check, so the count getters can ignore the returned
// pointer. Bytes left over after the last whole entry are dropped: a 40-byte body gives 40 / 16 =
// 2 entries.
SceneHashEntry* GetSceneHashEntries(RenderSection* container, uint32_t* count)
{
    *count = 0;
    RenderSection* pHashcodeSection = container ? container->FirstChild() : nullptr;
    if (!pHashcodeSection)
        return nullptr;
    if (pHashcodeSection->tag != kHashcodesMagic) {
        ::LogAssertFailure(__FILE__, unsigned(__LINE__), "pHashcodeSection->Type == kHashcodesMagic");
        return nullptr;
    }
    *count = pHashcodeSection->BodySize() / sizeof(SceneHashEntry);
    return reinterpret_cast<SceneHashEntry*>(pHashcodeSection->Body());
}

Render3DD::~Render3DD()
{
    FreeUpgradedBlock(upgraded);
}

void Render3DD::Forget()
{
    materialBanks = objects = instances = hierarchies = nullptr;
}

bool Render3DD::Load(void* image, size_t size)
{
    Unload();
    if (!image || !Bind(image, size, "3DD"))
        return false;
    // The runtime layout holds pointers where a file holds its own data, so an image that claims
    // it is turned away before the upgrader or the relocation reads it.
    if (GetHeader()->flags & kRenderFileRuntime) {
        LOG_ERROR("3DD file claims the runtime layout (flags 0x%08x): refused\n", GetHeader()->flags);
        Unbind();
        return false;
    }
    size_t upgradedSize = 0;
    uint8_t* block = SceneUpgrader::Upgrade(image, size, &upgradedSize);
    if (!block) {
        LOG_ERROR("Failed to upgrade 3DD!\n");
        Unbind();
        return false;
    }
    if (!BindUpgraded(upgraded, block, upgradedSize, "upgraded 3DD"))
        return false;
    // A bound flag carried over in the header must not pass for a relocation that has already been
    // done, so it is cleared before Relocate.
    GetHeader()->flags &= ~kRenderFileBound;
    // The containers start from null, so one that the new image lacks stays null and its lookups
    // find nothing.
    Forget();
    return Relocate();
}

// Notes the four containers by tag and accepts any other section without a word. If a tag comes
// twice, the later section replaces the earlier one.
bool Render3DD::OnSection(RenderSection* section)
{
    switch (section->tag) {
    case kRenderTagHierarchies:
        hierarchies = section;
        break;
    case kRenderTagObjects:
        objects = section;
        break;
    case kRenderTagMaterialBanks:
        materialBanks = section;
        break;
    case kRenderTagInstances:
        instances = section;
        break;
    default:
        break;
    }
    return true;
}

void Render3DD::Unload()
{
    // Both calls need the image still bound: the sections lie in it, and the scene draw objects
    // are forgotten by its address range, from its first byte to one past its last.
    if (IsBound()) {
        ReleaseSections();
        ForgetSceneDrawObjects(GetImage(), static_cast<const uint8_t*>(GetImage()) + GetImageSize());
    }
    Unbind();
    Forget();
    FreeUpgradedBlock(upgraded);
    upgraded = nullptr;
}

// Matches objects to geometries by hashcode. An object whose hashcode the 3DG lacks keeps the
// pointers it had.
void Render3DD::LinkGeometry(Render3DG* geometry)
{
    uint32_t count = 0;
    SceneHashEntry* entries = GetSceneHashEntries(objects, &count);
    if (!entries || !geometry)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        RenderSection* found = geometry->FindGeometry(entries[i].hashcode);
        if (!found || !entries[i].section)
            continue;
        auto* object = reinterpret_cast<SceneObject*>(entries[i].section->Body());
        object->geometry = found;
        // The first primitive section starts right behind the 16-byte header of the geometry
        // section.
        object->firstPrimitive = reinterpret_cast<RenderSection*>(reinterpret_cast<uint8_t*>(found) + 16);
    }
}

// Fills the bank entries whose hashcode the 2DM knows and leaves the rest alone. Linking several
// 2DM files in turn therefore adds up, and the last file that knows a hashcode decides its
// material.
void Render3DD::LinkMaterials(Render2DM* materials)
{
    if (!materialBanks || !materials)
        return;
    const uint8_t* end = materialBanks->End();
    for (RenderSection* bank = materialBanks->FirstChild(); bank; bank = bank->Next(end)) {
        if (bank->tag != kMaterialBankMagic)
            continue;
        auto* entries = reinterpret_cast<SceneHashEntry*>(bank->Body());
        for (uint32_t i = 0; i < bank->BodySize() / sizeof(SceneHashEntry); ++i)
            if (RenderSection* material = materials->FindMaterialSection(entries[i].hashcode))
                entries[i].section = material;
    }
}

// Updates every entry with this hashcode in every bank, as banks can share a material. A null
// material is ignored, so this cannot be used to clear a link.
void Render3DD::SetMaterialByHashcode(uint64_t hashcode, RenderSection* material)
{
    if (!materialBanks || !material)
        return;
    const uint8_t* end = materialBanks->End();
    for (RenderSection* bank = materialBanks->FirstChild(); bank; bank = bank->Next(end)) {
        if (bank->tag != kMaterialBankMagic)
            continue;
        auto* entries = reinterpret_cast<SceneHashEntry*>(bank->Body());
        for (uint32_t i = 0; i < bank->BodySize() / sizeof(SceneHashEntry); ++i)
            if (entries[i].hashcode == hashcode)
                entries[i].section = material;
    }
}

void Render3DD::ReplaceMaterial(uint64_t hashcode, Material* material)
{
    uint32_t replaced = 0;
    if (materialBanks && material) {
        // Bank entries point to the section, while the caller passes the section's body, so the
        // pointer steps back over the 16-byte header. The material must therefore be the body of a
        // section, not a free-standing struct.
        auto* section = reinterpret_cast<RenderSection*>(reinterpret_cast<uint8_t*>(material) - 16);
        const uint8_t* end = materialBanks->End();
        for (RenderSection* pMatBankSection = materialBanks->FirstChild(); pMatBankSection;
             pMatBankSection = pMatBankSection->Next(end)) {
            if (pMatBankSection->tag != kMaterialBankMagic) {
                ::LogAssertFailure(__FILE__, unsigned(__LINE__), "pMatBankSection->Type == kMaterialBankMagic");
                continue;
            }
            auto* entries = reinterpret_cast<SceneHashEntry*>(pMatBankSection->Body());
            for (uint32_t i = 0; i < pMatBankSection->BodySize() / sizeof(SceneHashEntry); ++i) {
                if (entries[i].hashcode == hashcode) {
                    entries[i].section = section;
                    ++replaced;
                }
            }
        }
    }
    LOG_DEBUG("Replaced %u instances of material %p\n", replaced, reinterpret_cast<void*>(uintptr_t(hashcode)));
}

RenderSection* Render3DD::FindInstance(uint64_t hashcode) const
{
    return SceneFindEntry(instances, hashcode);
}

// The reverse of FindInstance: it compares section addresses, not contents, and returns 0 when no
// entry points to the section.
uint64_t Render3DD::GetInstanceHashcode(const RenderSection* instance) const
{
    uint32_t count = 0;
    SceneHashEntry* entries = GetSceneHashEntries(instances, &count);
    for (uint32_t i = 0; entries && i < count; ++i)
        if (entries[i].section == instance)
            return entries[i].hashcode;
    return 0;
}

RenderSection* Render3DD::GetInstance(uint32_t index) const
{
    return SceneEntrySection(instances, index);
}

uint32_t Render3DD::GetInstanceCount() const
{
    uint32_t count = 0;
    GetSceneHashEntries(instances, &count);
    return count;
}

RenderSection* Render3DD::FindHierarchy(uint64_t hashcode) const
{
    return SceneFindEntry(hierarchies, hashcode);
}

RenderSection* Render3DD::GetHierarchy(uint32_t index) const
{
    return SceneEntrySection(hierarchies, index);
}

uint64_t Render3DD::GetHierarchyHashcode(uint32_t index) const
{
    uint32_t count = 0;
    SceneHashEntry* entries = GetSceneHashEntries(hierarchies, &count);
    return entries && index < count ? entries[index].hashcode : 0;
}

uint32_t Render3DD::GetHierarchyCount() const
{
    uint32_t count = 0;
    GetSceneHashEntries(hierarchies, &count);
    return count;
}

// Decides by address, not by a tag of its own: the section must start between the first child of
// the container and its end, at any depth, and have at least 32 bytes of body. The tags with their
// own layout are ruled out first, since such sections can lie in the same range. The tag is read
// before the range is checked, so the pointer must lead to a real section.
bool Render3DD::IsHierarchyRecord(const RenderSection* section) const
{
    if (!section || !hierarchies || SceneKeepsOwnLayout(section->tag))
        return false;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(section);
    const uint8_t* first = reinterpret_cast<const uint8_t*>(hierarchies->FirstChild());
    return first && at >= first && at < hierarchies->End() && section->BodySize() >= kHierarchyRecordBodySize;
}
