/*
 * Loads and frees the render resources that the world shares: bitmaps, materials, geometry,
 * targets and fonts. The service runs a fixed list of holders through Reload at start-up, and each
 * holder's Load opens its bank or builds its memory, binds render files and hands them to
 * collections that resolve them. The holders share one file source, which has to be set before the
 * first load. Unload takes files out of their collections before freeing them, and it runs again
 * from the destructors, so it must tolerate being empty. Water and cube maps also rebuild their
 * targets when the HDR switch changes.
 */
#include "world/gs_mng_resources.h"

#include "core/ka_store.h"
#include "core/logger.h"
#include "core/name_hash.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_file.h"
#include "render/gs_render.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "render/mng_env_map.h"
#include "render/postfx/postfx_node.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_3dd.h"
#include "render/render_3dg.h"
#include "render/render_context.h"
#include "render/render_instance.h"
#include "render/render_manager_access.h"
#include "render/render_target.h"
#include "render/uva.h"
#include "render/vulkan/bitmap.h"
#include "world/gs_world.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

namespace {

// Shared by LoadBank and ResLoadWholeFile, so the banks and the two loose grass files follow the
// same root and search order.
ResourceFileSource gResourceSource;
// Set only by SetFileSource. While it is false, each Init fills the source again from the global
// services.
bool gResourceSourceSet = false;

// Bank entry kinds of the render files (the subtype).
constexpr int32_t kResScene = 0, kResGeometry = 1, kResMaterial = 2, kResBitmap = 3, kResUvAnimation = 15;
// The same number as kResUvAnimation but in the other role: this one is an entry type, that one a
// subtype. FindFirst(kResFx, kResBitmap) therefore asks for type 15, subtype 3, while the river
// animations are type 1, subtype 15.
constexpr int32_t kResFx = 15;
constexpr uint32_t kFormatX8R8G8B8 = 2;
constexpr uint32_t kFormatA8R8G8B8 = 3;
constexpr uint32_t kFormatG16R16 = 9;
constexpr uint32_t kFormatA16B16G16R16F = 19;
constexpr uint32_t kFormatR32F = 20;
// This format and the next are never requested here. They are only recognised when a finished
// reflection target reports them, and are then swapped for a format the blur textures can be
// created with.
constexpr uint32_t kFormatHdr = 56;
constexpr uint32_t kFormatEnvmap1 = 57;

// Returns zeroed memory on a 16-byte boundary, or null when there is none, since the nothrow form
// does not raise. The block must go back through ResAlignedFree: aligned new has to be paired with
// the aligned delete, not with free or a plain delete.
void* ResAlignedAlloc(size_t size)
{
    void* block = ::operator new(size, std::align_val_t(16), std::nothrow);
    if (block)
        std::memset(block, 0, size);
    return block;
}

void ResAlignedFree(void* block)
{
    if (block)
        ::operator delete(block, std::align_val_t(16));
}

// Writes a value at a byte offset of a record. The template argument decides how many bytes
// change, so callers spell it out: ResPut<uint16_t>(m, 24, v) touches bytes 24 and 25 and leaves
// 26 alone. The copy through memcpy also avoids alignment and aliasing trouble at odd offsets.
template <class T>
void ResPut(void* record, size_t offset, T value)
{
    std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof value);
}

// Binds the (type, subtype) bitmap entries of a bank in order, at most `max`; false when one
// does not bind.
bool ResBindBitmaps(Bank& bank, int32_t type, size_t max, BitmapFiles& out, FileCollection2D* collection)
{
    uint32_t size = 0;
    for (uint8_t* data = bank.FindFirst(type, kResBitmap, &size); data && out.size() < max;
         data = bank.FindNext(type, kResBitmap, &size)) {
        auto file = std::make_unique<Render2DB>();
        // A failure leaves the files bound so far in the list and in the collection. The holder's
        // Unload takes them out again, so nothing is rolled back here.
        if (!file->Load(data, size))
            return false;
        if (collection)
            collection->AddBitmapFile(file.get());
        out.push_back(std::move(file));
    }
    return true;
}

// Each file leaves the collection before it is unloaded, so the collection never points at an
// unloaded file. The collection must be the one given to ResBindBitmaps, or null if none was.
void ResUnloadBitmaps(BitmapFiles& bitmaps, FileCollection2D* collection)
{
    for (std::unique_ptr<Render2DB>& file : bitmaps) {
        if (collection)
            collection->RemoveBitmapFile(file.get());
        file->Unload();
    }
    bitmaps.clear();
}

// Null stands both for an absent entry and for one that does not load; callers that need the file
// have to test for it, the others just skip the null.
template <class File>
std::unique_ptr<File> ResBindFirst(Bank& bank, int32_t type, int32_t subtype)
{
    uint32_t size = 0;
    uint8_t* data = bank.FindFirst(type, subtype, &size);
    if (!data)
        return nullptr;
    auto file = std::make_unique<File>();
    if (!file->Load(data, size))
        return nullptr;
    return file;
}

template <class File>
void ResUnload(std::unique_ptr<File>& file)
{
    if (file)
        file->Unload();
    file.reset();
}

// Every material of a page gets the front-end state: kind 42, blend state 0x0201, byte 29 0.
void ResPatchPageMaterials(Render2DM& page)
{
    for (uint32_t i = 0; i < page.GetMaterialCount(); ++i)
        if (Material* m = page.GetMaterial(i)) {
            ResPut<uint16_t>(m, 0, 42);
            // On a little-endian host this puts 1 in byte 24 and 2 in byte 25, the same two bytes
            // that the GPS map material sets one at a time.
            ResPut<uint16_t>(m, 24, 0x0201);
            ResPut<uint8_t>(m, 29, 0);
        }
}

// A run-time bitmap with a target on it; null (nothing kept) when either fails.
std::unique_ptr<RenderTargetTexture> ResMakeTarget(const char* name, uint16_t w, uint16_t h, uint32_t format,
                                                   uint32_t targetFlags)
{
    auto texture = std::make_unique<RenderTargetTexture>();
    if (!texture->Create(w, h, 1, 1, format, 0x200, name))
        return nullptr;
    texture->target = RenderTarget::CreateFromRender2DB(texture.get(), targetFlags);
    if (!texture->target) {
        // The texture was already created, so it has to be released explicitly before the pointer
        // lets go of it.
        texture->Release();
        return nullptr;
    }
    return texture;
}

void ResRelease(std::unique_ptr<RenderTargetTexture>& texture)
{
    if (texture)
        texture->Release();
    texture.reset();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The holder base

const ResourceFileSource& MngResources::Source()
{
    return gResourceSource;
}

// Fails at once when there is neither a file service nor a boot bank to read from. Otherwise the
// path is prefixed with the source's root and the bank tries both places, in the order bootFirst
// gives. The extra IsLoaded test means that true always comes with a usable bank.
bool MngResources::LoadBank(Bank& bank, const char* path)
{
    const ResourceFileSource& s = Source();
    if (!s.files && !s.boot)
        return false;
    const std::string full = s.root + path;
    return bank.LoadWithBootDatas(s.files, s.boot, full.c_str(), s.bootFirst) && bank.IsLoaded();
}

// The way a holder should be loaded, as it keeps the loaded flag in step with Load's result. A
// loaded holder is emptied first, so Load may assume it starts from nothing. After a failure the
// flag is false, and Acquire and FindMaterial return null because of it.
bool MngResources::Reload()
{
    if (loaded) {
        Unload();
        loaded = false;
    }
    loaded = Load();
    return loaded;
}

bool RenderHdrSwitchOn()
{
    return gpRender && (gpRender->flags & GSRender::kFlagHdrRequested) != 0;
}

// Compares the requested HDR state with the previous one, so that a listener can ignore
// configuration changes that leave HDR alone. Without a renderer nothing counts as changed.
bool RenderHdrSwitchChanged()
{
    if (!gpRender)
        return false;
    const bool now = (gpRender->flags & GSRender::kFlagHdrRequested) != 0;
    const bool before = (gpRender->flags & GSRender::kFlagHdrWasRequested) != 0;
    return now != before;
}

// ---------------------------------------------------------------------------------------------
// Tyre skid marks

TireSkidResources::TireSkidResources() = default;
// Inside a destructor a virtual call reaches this class's own Unload. It usually follows a Release
// that has already emptied the holder, so a second Unload must find null pointers and empty lists
// and do nothing harmful.
TireSkidResources::~TireSkidResources()
{
    Unload();
}

bool TireSkidResources::Load()
{
    if (!LoadBank(bank, "FX/SkidMarks.bnk"))
        return false;
    if (!ResBindBitmaps(bank, 2, 2, bitmaps, &collection))
        return false;
    material = ResBindFirst<Render2DM>(bank, 2, kResMaterial);
    // The material is optional: without one the holder still counts as loaded, with its bitmaps in
    // the collection.
    if (!material)
        return true;
    if (Material* m = material->GetMaterial(0)) {
        MaterialLayer* layer = m->layerCount ? m->GetLayer(0) : nullptr;
        TextureSlotSet* slots = layer ? layer->GetTextureSlot(0) : nullptr;
        // The layer is rewritten only if its first slot refers to this one texture; a material
        // with another texture keeps its layer as authored.
        if (slots && slots->slots[0].hashcode == 0xD3D2B1CFCF77C0C0ull) {
            // Clears bytes 16 to 63 of the layer. The three values set next, at 20, 36 and 38, lie
            // inside that range, so the clear has to come first.
            std::memset(layer->Bytes() + 16, 0, 48);
            layer->Byte(36) = 2;
            layer->Byte(20) = 2;
            ResPut<uint16_t>(layer, 38, 1);
            // The shaders are looked up again after the layer has changed, since a choice made for
            // the old layer contents would no longer match.
            if (gpRenderContext)
                gpRenderContext->ResolveMaterialShaders(m, 0);
        }
        // As 32 bits in little-endian order this sets bytes 24 to 27 to 1, 2, 0, 2, so it covers
        // two bytes more than the 16-bit write used for the page materials.
        ResPut<uint32_t>(m, 24, 0x02000201u);
        ResPut<uint16_t>(m, 32, 0x0605);
        ResPut<uint8_t>(m, 34, 1);
        ResPut<uint16_t>(m, 0, 40);
    }
    collection.AddMaterialFile(material.get());
    return true;
}

void TireSkidResources::Unload()
{
    ResUnloadBitmaps(bitmaps, &collection);
    if (material)
        collection.RemoveMaterialFile(material.get());
    ResUnload(material);
    bank.Unload();
}

// ---------------------------------------------------------------------------------------------
// Tall grass and bushes

TallGrassResources::TallGrassResources() = default;
TallGrassResources::~TallGrassResources()
{
    Unload();
}

namespace {

// A whole file from the boot bank or the disk, in the configured order; owned tells whether
// the caller frees the block.
bool ResLoadWholeFile(const char* path, void** block, uint32_t* size, bool* owned)
{
    const ResourceFileSource& s = gResourceSource;
    const std::string full = s.root + path;
    // Memory from the boot bank belongs to that bank, so owned is false and the caller must not
    // free it.
    auto fromBoot = [&] {
        uint8_t* data = nullptr;
        if (!s.boot || !s.boot->Find(full.c_str(), &data, size))
            return false;
        *block = data;
        *owned = false;
        return true;
    };
    // A block read from disk is the caller's, who releases it with std::free. The pointer is
    // cleared first so that a failed read does not leave an old address behind.
    auto fromDisk = [&] {
        *block = nullptr;
        if (!s.files || !s.files->LoadFile(full.c_str(), block, size))
            return false;
        *owned = true;
        return true;
    };
    // The short circuit makes the second place a fallback: with bootFirst set, the disk is touched
    // only if the boot bank does not have the file.
    return s.bootFirst ? fromBoot() || fromDisk() : fromDisk() || fromBoot();
}

} // namespace

// Both files are needed. When one does not load or bind, the blocks already read stay in the
// members with their ownership flags, and Unload frees them.
bool TallGrassResources::Load()
{
    uint32_t grassSize = 0, bushSize = 0;
    if (!ResLoadWholeFile("FX/setgrass.2DB", &grassBlock, &grassSize, &ownsGrass))
        return false;
    if (!ResLoadWholeFile("FX/setbush.2DB", &bushBlock, &bushSize, &ownsBush))
        return false;
    grass = std::make_unique<Render2DB>();
    bush = std::make_unique<Render2DB>();
    // Both are bound before either result is looked at, so a file that failed is dropped whichever
    // of the two it was.
    const bool grassBound = grass->Load(grassBlock, grassSize);
    const bool bushBound = bush->Load(bushBlock, bushSize);
    if (!grassBound)
        grass.reset();
    if (!bushBound)
        bush.reset();
    if (!grassBound || !bushBound)
        return false;
    collection.AddBitmapFile(grass.get());
    collection.AddBitmapFile(bush.get());
    return true;
}

void TallGrassResources::Unload()
{
    // The file goes before the block it was loaded from. The block is freed only when it came from
    // disk; a boot bank block is merely forgotten.
    auto drop = [this](std::unique_ptr<Render2DB>& file, void*& block, bool owned) {
        if (file) {
            collection.RemoveBitmapFile(file.get());
            file->Unload();
            file.reset();
        }
        if (block && owned)
            std::free(block);
        block = nullptr;
    };
    drop(grass, grassBlock, ownsGrass);
    drop(bush, bushBlock, ownsBush);
    ownsGrass = ownsBush = false;
}

// ---------------------------------------------------------------------------------------------
// Sky dome and clouds

SkyDomeResources::SkyDomeResources() = default;
SkyDomeResources::~SkyDomeResources()
{
    Unload();
}

// Loads one bank of the sky. The bank and its bitmaps must load, while material, geometry and
// scene may each be absent. The scene comes last because it is linked to the other two, which have
// to exist by then.
bool SkyDomeResources::LoadSet(Set& set, const char* path, size_t maxBitmaps)
{
    if (!LoadBank(set.bank, path))
        return false;
    if (!ResBindBitmaps(set.bank, kResFx, maxBitmaps, set.bitmaps, &collection))
        return false;
    set.material = ResBindFirst<Render2DM>(set.bank, kResFx, kResMaterial);
    set.geometry = ResBindFirst<Render3DG>(set.bank, kResFx, kResGeometry);
    set.scene = ResBindFirst<Render3DD>(set.bank, kResFx, kResScene);
    if (set.material)
        collection.AddMaterialFile(set.material.get());
    if (set.geometry)
        collection3D.AddGeometryFile(set.geometry.get());
    if (set.scene) {
        collection3D.AddSceneFile(set.scene.get());
        if (set.geometry)
            set.scene->LinkGeometry(set.geometry.get());
        if (set.material)
            set.scene->LinkMaterials(set.material.get());
    }
    return true;
}

bool SkyDomeResources::LoadClouds()
{
    if (!LoadSet(clouds, "FX/clouds.bnk", 16))
        return false;
    // The patch is made on the loaded copy of the materials, so it has to be repeated after each
    // load of the bank.
    if (clouds.material)
        for (uint32_t i = 0; i < clouds.material->GetMaterialCount(); ++i)
            if (Material* m = clouds.material->GetMaterial(i))
                ResPut<uint8_t>(m, 24, 1);
    return true;
}

bool SkyDomeResources::LoadDome()
{
    if (!LoadSet(dome, "FX/dome.bnk", 32))
        return false;
    if (dome.material)
        for (uint32_t i = 0; i < dome.material->GetMaterialCount(); ++i)
            if (Material* m = dome.material->GetMaterial(i)) {
                ResPut<uint16_t>(m, 0, 8);
                ResPut<uint8_t>(m, 34, 6);
                const float white[4] = {1, 1, 1, 1};
                // Four floats fill bytes 272 to 287 of the material with 1.0, giving plain white.
                std::memcpy(reinterpret_cast<uint8_t*>(m) + 272, white, sizeof white);
            }
    return true;
}

bool SkyDomeResources::Load()
{
    return LoadClouds() && LoadDome();
}

// The reverse of LoadSet. Material, scene and geometry have all left the collections before the
// first of them is unloaded, and the bank goes last because the files were loaded from its data.
void SkyDomeResources::UnloadSet(Set& set)
{
    ResUnloadBitmaps(set.bitmaps, &collection);
    if (set.material)
        collection.RemoveMaterialFile(set.material.get());
    if (set.scene)
        collection3D.RemoveSceneFile(set.scene.get());
    if (set.geometry)
        collection3D.RemoveGeometryFile(set.geometry.get());
    ResUnload(set.material);
    ResUnload(set.scene);
    ResUnload(set.geometry);
    set.bank.Unload();
}

void SkyDomeResources::Unload()
{
    UnloadSet(clouds);
    UnloadSet(dome);
}

// ---------------------------------------------------------------------------------------------
// Water

WaterResources::WaterResources() = default;
WaterResources::~WaterResources()
{
    Unload();
}

// Adding the same ocean twice keeps one entry, so it is told once of a change and a single
// RemoveOcean is enough. The list holds plain pointers: an ocean must remove itself before it
// dies. Unload leaves the list alone, so the oceans stay known across a reload.
void WaterResources::AddOcean(OceanResourceUser* ocean)
{
    if (std::find(oceans.begin(), oceans.end(), ocean) == oceans.end())
        oceans.push_back(ocean);
}

void WaterResources::RemoveOcean(OceanResourceUser* ocean)
{
    oceans.erase(std::remove(oceans.begin(), oceans.end(), ocean), oceans.end());
}

// Always returns true: the ocean bank, the river bank and the targets are each optional, and users
// have to check the pointers they take. The nodes are built before the reflection targets because
// CreateReflectionTargets hands the targets to them.
bool WaterResources::Load()
{
    // The flag keeps the holder from registering twice when it loads again without an Unload in
    // between.
    if (gpRender && !registered) {
        gpRender->AddConfigurationChangeListener(this);
        registered = true;
    }
    if (LoadBank(oceanBank, "FX/Ocean.bnk")) {
        uint32_t size = 0;
        for (uint8_t* data = oceanBank.FindFirst(kResFx, kResBitmap, &size); data && oceanBitmaps.size() < 2;
             data = oceanBank.FindNext(kResFx, kResBitmap, &size)) {
            auto file = std::make_unique<Render2DB>();
            if (file->Load(data, size))
                oceanBitmaps.push_back(std::move(file));
        }
        // The two ocean bitmaps are told apart by hash code, not by their order in the bank. One
        // that matches neither stays loaded but is not assigned.
        for (const std::unique_ptr<Render2DB>& file : oceanBitmaps) {
            const Bitmap* bitmap = file->GetBitmap();
            if (bitmap && bitmap->hashcode == kDetailHashcode)
                detailBitmap = file.get();
            else if (bitmap && bitmap->hashcode == kSecondOceanHashcode)
                secondOceanBitmap = file.get();
        }
    }
    sampleNode = std::make_unique<PostFXNodeTexSample>();
    blurNode = std::make_unique<PostFXNodeBlurOcean>();
    PostFXNode::Link(blurNode.get(), sampleNode.get(), 0, 0);
    blurNode->SetPassCount(2);
    blurNode->SetStep(2.5f);
    CreateReflectionTargets();

    if (LoadBank(riverBank, "FX/river.bnk")) {
        uint32_t size = 0;
        for (uint8_t* data = riverBank.FindFirst(1, kResBitmap, &size); data;
             data = riverBank.FindNext(1, kResBitmap, &size)) {
            auto file = std::make_unique<Render2DB>();
            if (!file->Load(data, size))
                continue;
            if (Bitmap* bitmap = file->GetBitmap())
                bitmap->UploadPixels();
            riverBitmaps.push_back(std::move(file));
        }
        for (uint8_t* data = riverBank.FindFirst(1, kResUvAnimation, &size); data;
             data = riverBank.FindNext(1, kResUvAnimation, &size)) {
            auto animation = std::make_unique<UvAnimation>();
            if (animation->Load(data, size))
                riverAnimations.push_back(std::move(animation));
        }
        riverFile = ResBindFirst<Render2DM>(riverBank, 1, kResMaterial);
        if (riverFile) {
            // Bitmaps and animations are linked to the river file before its first material is
            // cloned, so that the clone is taken from a material that already has its links.
            for (const std::unique_ptr<Render2DB>& file : riverBitmaps)
                riverFile->LinkBitmap(file.get());
            for (const std::unique_ptr<UvAnimation>& animation : riverAnimations)
                riverFile->LinkUvAnimation(animation.get());
            if (Material* m = riverFile->GetMaterial(0)) {
                // The size query and the clone must be given the same argument, 2, or the block
                // would not fit what is written into it. A size of zero, or no memory, leaves
                // riverMaterial null.
                const uint32_t size2 = m->GetCloneSize(2);
                riverBlock = size2 ? ResAlignedAlloc(size2) : nullptr;
                riverMaterial = riverBlock ? m->Clone(riverBlock, 2) : nullptr;
            }
        }
    }
    return true;
}

// Makes the 256 by 256 reflection texture and two blur textures, then gives them to the post
// effect nodes. The result speaks for the reflection alone; a blur texture that failed simply
// leaves a null work target.
bool WaterResources::CreateReflectionTargets()
{
    const uint32_t f = RenderHdrSwitchOn() ? kFormatA16B16G16R16F : kFormatX8R8G8B8;
    auto make = [](const char* name, uint32_t format) -> std::unique_ptr<RenderTargetTexture> {
        auto texture = std::make_unique<RenderTargetTexture>();
        if (!texture->Create(256, 256, 1, 1, format, 0x200, name))
            return nullptr;
        const Bitmap* bitmap = texture->GetBitmap();
        // When the bitmap really got the requested format, the target is made straight from the
        // texture. Otherwise a separate target of that format is created and the texture attached
        // to it.
        if (bitmap && bitmap->format == format) {
            texture->target = RenderTarget::CreateFromRender2DB(texture.get(), format);
        } else {
            texture->target = RenderTarget::Create(256, 256, format, 0, 32);
            if (texture->target)
                texture->target->SetRender2DB(texture.get());
        }
        if (!texture->target) {
            texture->Release();
            return nullptr;
        }
        return texture;
    };
    reflection = make("RefMapOcean", f);
    // The blur textures follow the format the reflection target ended up with, which may differ
    // from the request. With HDR off, 2 is requested; if the target then reports 56, the blur
    // textures are made as 19, and a reported 57 becomes 9.
    uint32_t g = reflection && reflection->target ? reflection->target->GetFormat() : f;
    if (g == kFormatHdr)
        g = kFormatA16B16G16R16F;
    else if (g == kFormatEnvmap1)
        g = kFormatG16R16;
    blur[0] = make("OcnReflBlur0", g);
    blur[1] = make("OcnReflBlur1", g);
    RenderTarget* target = reflection ? reflection->target : nullptr;
    for (int i = 0; i < 2; ++i)
        blurTargets[i] = blur[i] ? blur[i]->target : nullptr;
    if (sampleNode) {
        sampleNode->SetTexture(target);
        // The node drops its effect after its input changes, so that nothing set up for the former
        // target is used with the new one.
        sampleNode->ReleaseEffect();
    }
    if (blurNode) {
        blurNode->SetWorkTargets(blurTargets);
        blurNode->ReleaseEffect();
    }
    return target != nullptr;
}

// The sampling node lets go of the target first, since it would otherwise keep a pointer to a
// texture about to be released. It can be called with nothing created, as Unload does on an empty
// holder.
void WaterResources::DestroyReflectionTargets()
{
    if (sampleNode) {
        sampleNode->SetTexture(static_cast<RenderTarget*>(nullptr));
        sampleNode->ReleaseEffect();
    }
    if (blurNode)
        blurNode->ReleaseEffect();
    blurTargets[0] = blurTargets[1] = nullptr;
    ResRelease(reflection);
    ResRelease(blur[0]);
    ResRelease(blur[1]);
}

bool WaterResources::OnRenderConfigurationChange(int32_t)
{
    if (!RenderHdrSwitchChanged())
        return true;
    DestroyReflectionTargets();
    CreateReflectionTargets();
    // Rebuilding gives the targets new addresses, so the oceans have to bind again afterwards. The
    // first one that refuses ends the loop, and the ones after it are not told.
    for (OceanResourceUser* ocean : oceans)
        if (!ocean->RebindResources(2))
            return false;
    return true;
}

void WaterResources::Unload()
{
    DestroyReflectionTargets();
    // The clone lives in riverBlock, so the pointer is cleared before the block is freed.
    riverMaterial = nullptr;
    ResAlignedFree(riverBlock);
    riverBlock = nullptr;
    blurNode.reset();
    sampleNode.reset();
    ResUnload(riverFile);
    ResUnloadBitmaps(riverBitmaps, nullptr);
    riverAnimations.clear();
    riverBank.Unload();
    detailBitmap = secondOceanBitmap = nullptr;
    ResUnloadBitmaps(oceanBitmaps, nullptr);
    oceanBank.Unload();
    if (registered && gpRender)
        gpRender->RemoveConfigurationChangeListener(this);
    registered = false;
}

// ---------------------------------------------------------------------------------------------
// Sun

SunResources::SunResources() = default;
SunResources::~SunResources()
{
    Unload();
}

bool SunResources::Load()
{
    if (!LoadBank(bank, "FX/sun.bnk"))
        return false;
    if (!ResBindBitmaps(bank, kResFx, 16, bitmaps, nullptr))
        return false;
    // The sun has no collection of its own: its bitmaps go into the world's. Unload must therefore
    // take them out of the world before it frees them.
    if (gpWorld)
        for (const std::unique_ptr<Render2DB>& file : bitmaps)
            gpWorld->AddBitmapFile(file.get());
    return true;
}

void SunResources::Unload()
{
    if (gpWorld)
        for (const std::unique_ptr<Render2DB>& file : bitmaps)
            gpWorld->RemoveBitmapFile(file.get());
    ResUnloadBitmaps(bitmaps, nullptr);
    bank.Unload();
}

// ---------------------------------------------------------------------------------------------
// Earth globe

void EarthInstance::Apply()
{
    if (!instance)
        return;
    // Packs the four values with the first colour in the lowest byte and alpha in the highest:
    // 0x10, 0x20, 0x30 with alpha 0xFF gives 0xFF302010. Changes to the colour or alpha reach the
    // instance only when this is called.
    instance->colour = uint32_t(colour[0]) | uint32_t(colour[1]) << 8 | uint32_t(colour[2]) << 16 |
                       uint32_t(alpha) << 24;
}

EarthResources::EarthResources() = default;
EarthResources::~EarthResources()
{
    Unload();
}

// Unlike the sky, this bank needs everything: at least one bitmap, material, geometry and scene,
// and both named nodes. The files join the collections before the hierarchy is instantiated, since
// that looks the root up by name there.
bool EarthResources::Load()
{
    if (!LoadBank(bank, "FX/Earth.bnk"))
        return false;
    if (!ResBindBitmaps(bank, kResFx, 8, bitmaps, &collection) || bitmaps.empty())
        return false;
    material = ResBindFirst<Render2DM>(bank, kResFx, kResMaterial);
    geometry = ResBindFirst<Render3DG>(bank, kResFx, kResGeometry);
    scene = ResBindFirst<Render3DD>(bank, kResFx, kResScene);
    if (!material || !geometry || !scene)
        return false;
    collection.AddMaterialFile(material.get());
    collection3D.AddGeometryFile(geometry.get());
    collection3D.AddSceneFile(scene.get());
    scene->LinkMaterials(material.get());
    HierarchyNode* hawaii = collection3D.InstantiateHierarchy(ComputeNameKey("HAWAII"));
    if (!hawaii)
        return false;
    earth[0].root = hawaii;
    // EARTH is searched for starting from the HAWAII root, so it is part of that hierarchy and is
    // not a second one to free.
    HierarchyNode* node = HierarchyNode::FindByHashcode(hawaii, ComputeNameKey("EARTH"));
    if (!node)
        return false;
    earth[1].root = node;
    // Kind 42 goes to the HAWAII instance and 41 to EARTH, in the order of the earth array. A node
    // without an instance is skipped and does not make the load fail.
    const uint16_t kinds[2] = {42, 41};
    for (int i = 0; i < 2; ++i) {
        RenderInstance* instance = earth[i].root->instance;
        earth[i].instance = instance;
        if (!instance)
            continue;
        instance->flags |= RenderInstance::kFlagTintColours;
        if (Material* m = instance->GetMaterial(0))
            ResPut<uint16_t>(m, 0, kinds[i]);
        earth[i].vector = instance->GetPosition();
    }
    return true;
}

void EarthResources::Unload()
{
    // Freeing the first root is enough, because the second one is a node found under it. It
    // happens while the scene and geometry files are still loaded.
    if (earth[0].root)
        collection3D.FreeHierarchy(earth[0].root);
    for (EarthInstance& e : earth) {
        e.root = nullptr;
        e.instance = nullptr;
    }
    if (scene)
        collection3D.RemoveSceneFile(scene.get());
    if (geometry)
        collection3D.RemoveGeometryFile(geometry.get());
    if (material)
        collection.RemoveMaterialFile(material.get());
    ResUnload(scene);
    ResUnload(geometry);
    ResUnload(material);
    ResUnloadBitmaps(bitmaps, &collection);
    bank.Unload();
}

// ---------------------------------------------------------------------------------------------
// Terrain material pool

TerrainResources::~TerrainResources()
{
    Unload();
}

// Builds one five-layer material in temporary memory, then clones it kCopies times into a single
// block. Only the clones are kept. Any failure, including a clone size of zero, empties the holder
// again.
bool TerrainResources::Load()
{
    const size_t buildSize = Render2DM::ComputeLayersBuildSize(5);
    void* temporary = ResAlignedAlloc(buildSize);
    if (!temporary)
        return false;
    Render2DM file;
    Material* built = Render2DM::BuildInMemoryLayers(temporary, kHashcode, 5);
    bool ok = built && file.LoadBuilt(temporary, buildSize);
    Material* source = ok ? file.GetMaterial(0) : nullptr;
    copySize = source ? source->GetTextureListCloneSize() : 0;
    block = copySize ? static_cast<uint8_t*>(ResAlignedAlloc(size_t(copySize) * kCopies)) : nullptr;
    ok = block != nullptr;
    for (uint32_t i = 0; ok && i < kCopies; ++i) {
        // Copies lie back to back, so copy 2 starts 2 * copySize bytes into the block. The block
        // is 16-byte aligned as a whole; later copies are aligned only as far as copySize allows.
        copies[i] = source->CloneTextureList(block + size_t(i) * copySize);
        ok = copies[i] != nullptr;
    }
    file.Unload();
    ResAlignedFree(temporary);
    if (!ok)
        Unload();
    return ok;
}

// Hands out the lowest free copy and marks it in the bit mask: with copies 0 and 1 taken, inUse is
// 3 and the next call returns copy 2 and leaves 7. Null means not loaded or none left, so callers
// must cope with it. The mask limits kCopies to 32.
Material* TerrainResources::Acquire()
{
    if (!loaded)
        return nullptr;
    for (uint32_t i = 0; i < kCopies; ++i)
        if (!(inUse & (1u << i))) {
            inUse |= 1u << i;
            return copies[i];
        }
    return nullptr;
}

// Null and materials that are not from this pool are ignored, and giving the same copy back twice
// has no further effect.
void TerrainResources::Release(Material* material)
{
    for (uint32_t i = 0; i < kCopies; ++i)
        if (material && copies[i] == material)
            inUse &= ~(1u << i);
}

void TerrainResources::Unload()
{
    ResAlignedFree(block);
    block = nullptr;
    copySize = 0;
    inUse = 0;
    std::fill(std::begin(copies), std::end(copies), nullptr);
}

// ---------------------------------------------------------------------------------------------
// GPS map target

HUDMapResources::HUDMapResources() = default;
HUDMapResources::~HUDMapResources()
{
    Unload();
}

// Builds a material and a bitmap in memory instead of reading a bank, then a render target that
// draws into the bitmap. An early false leaves the pieces made so far in the members for Unload.
bool HUDMapResources::Load()
{
    const size_t materialSize = 896;
    materialBlock = ResAlignedAlloc(materialSize);
    if (!materialBlock)
        return false;
    Material* m = Render2DM::BuildInMemory(materialBlock, kHashcode, 1, 0, 0, 0);
    if (!m)
        return false;
    ResPut<uint8_t>(m, 24, 1);
    ResPut<uint8_t>(m, 25, 2);
    ResPut<uint8_t>(m, 34, 6);
    if (MaterialLayer* layer = m->GetLayer(0)) {
        layer->Byte(38) = 1;
        layer->Byte(20) = 1;
        if (TextureSlotSet* slots = layer->GetTextureSlot(0)) {
            uint8_t* set = reinterpret_cast<uint8_t*>(slots);
            set[42] = 2;
            ResPut<uint16_t>(set, 44, 0x0202);
            // This key and the name passed to BuildHeader below are the same string; it is what
            // ties the material's slot to the bitmap, so change them together.
            slots->slots[0].hashcode = ComputeNameKey("HUDMAP");
        }
    }
    material = std::make_unique<Render2DM>();
    if (!material->LoadBuilt(materialBlock, Render2DM::ComputeBuildSize(0, 0)))
        return false;

    // Size and header are computed from the same dimensions, format and flags. If they differ, the
    // header describes more or fewer bytes than the block has.
    const uint64_t bitmapSize = RuntimeRender2DB::ComputeSize(256, 256, 1, 1, kFormatX8R8G8B8, 0x212);
    bitmapBlock = bitmapSize ? ResAlignedAlloc(size_t(bitmapSize)) : nullptr;
    if (!bitmapBlock)
        return false;
    Render2DB::BuildHeader(bitmapBlock, 256, 256, 1, 1, kFormatX8R8G8B8, 0x212, "HUDMAP");
    bitmap = std::make_unique<Render2DB>();
    if (!bitmap->Load(bitmapBlock, size_t(bitmapSize)))
        return false;
    if (gpWorld) {
        gpWorld->AddBitmapFile(bitmap.get());
        gpWorld->AddMaterialFile(material.get());
    }
    target = RenderTarget::Create(256, 256, kFormatX8R8G8B8, 0, 0);
    if (!target)
        return false;
    target->SetRender2DB(bitmap.get());
    if (RenderTarget** targets = GetManagerSceneTargets(kScene)) {
        // The scene has four target slots. Clearing them all first makes sure that the map's
        // target is the only one it draws to.
        std::fill(targets, targets + 4, nullptr);
        targets[0] = target;
    }
    return true;
}

void HUDMapResources::Unload()
{
    // The scene gives up the target and is switched off before the target is destroyed, or it
    // would go on drawing into freed memory.
    if (target) {
        if (RenderTarget** targets = GetManagerSceneTargets(kScene))
            std::fill(targets, targets + 4, nullptr);
        EnableManagerScene(kScene, false);
    }
    RenderTarget::Destroy(target);
    target = nullptr;
    if (bitmap) {
        if (gpWorld)
            gpWorld->RemoveBitmapFile(bitmap.get());
        bitmap->Unload();
        bitmap.reset();
    }
    ResAlignedFree(bitmapBlock);
    bitmapBlock = nullptr;
    if (material) {
        if (gpWorld)
            gpWorld->RemoveMaterialFile(material.get());
        material->Unload();
        material.reset();
    }
    ResAlignedFree(materialBlock);
    materialBlock = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Fonts

FontResources::FontResources() = default;
FontResources::~FontResources()
{
    Unload();
}

// Reads one descriptor: two names, a glyph count, then eight words for each glyph. On any failure
// out is an empty descriptor, never a half-filled one. The page file must be loaded already, since
// the material name is resolved in it; without a page the material is null.
bool FontResources::ReadDescriptor(const uint8_t* data, uint32_t size, const Render2DM* pageFile, FontDescriptor& out)
{
    out = FontDescriptor();
    kaStore store;
    store.set_buffer(const_cast<uint8_t*>(data), size);
    if (store.begin_read_named("IFontDesc1.1") != 0)
        return false;
    // One byte more than the 64 characters read, which leaves room for the terminator.
    char materialName[65] = {};
    store.pop_string_noalloc(out.name, 64);
    store.pop_string_noalloc(materialName, 64);
    const int32_t count = store.pop_int();
    // The count sizes the glyph table: it must fit the bytes the entry has left (eight 32-bit
    // words a glyph) or the descriptor stays empty.
    const uint32_t left = store.get_size() > store.get_cursor() ? store.get_size() - store.get_cursor() : 0;
    // The product is taken in 64 bits because it could wrap: a count of 0x08000000 times 32 is
    // exactly 2^32, which is 0 in 32 bits and would pass the test. A count of 100 needs 3200 bytes
    // left.
    if (store.has_error() || count < 0 || uint64_t(count) * 32u > left) {
        out = FontDescriptor();
        return false;
    }
    out.glyphs.resize(size_t(count));
    for (FontGlyph& glyph : out.glyphs) {
        int32_t words[8];
        for (int32_t& w : words)
            w = store.pop_int();
        std::memcpy(&glyph, words, sizeof words);
    }
    out.glyphCount = uint32_t(count);
    out.material = pageFile ? pageFile->FindMaterialByName(materialName) : nullptr;
    return true;
}

bool FontResources::Load()
{
    if (!LoadBank(bank, "FrontEnd/FontPlayers.bnk")) {
        // A game without the font bank still starts: the current font is cleared and the load
        // counts as done.
        MakeCurrent(-1);
        return true;
    }
    const BankData& view = bank.View();
    const uint32_t count = view.GetEntryCount();
    BankEntry entry;
    size_t descriptorCount = 0;
    // The first pass finds the page material and counts the descriptors. Reading them waits for
    // the second pass, since the page may come after them in the bank.
    for (uint32_t i = 0; i < count; ++i) {
        if (view.GetEntry(int32_t(i), entry) != BankData::kOk)
            continue;
        if (entry.type == 1 && entry.subtype == kResMaterial && !page) {
            page = std::make_unique<Render2DM>();
            if (!page->Load(entry.data, entry.usableSize))
                page.reset();
        } else if (entry.type == 3 && entry.subtype == 7) {
            ++descriptorCount;
        }
    }
    descriptors.resize(descriptorCount);
    // No upper limit here, and the result is not used: a bitmap that does not bind ends the
    // binding, but the fonts still load.
    ResBindBitmaps(bank, 1, SIZE_MAX, bitmaps, &collection);
    size_t k = 0;
    for (uint32_t i = 0; i < count && k < descriptorCount; ++i) {
        if (view.GetEntry(int32_t(i), entry) != BankData::kOk || entry.type != 3 || entry.subtype != 7)
            continue;
        const std::string name = entry.name;
        const size_t slash = name.find_last_of('\\');
        // Entry names may carry a path with backslashes, and only the part after the last one is
        // compared.
        const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
        // Compares the first ten characters, so a longer leaf with the same beginning matches as
        // well. If several match, the last one becomes the default.
        if (leaf.compare(0, 10, kDefaultEntry) == 0 && leaf.size() >= 10)
            defaultFont = int32_t(k);
        ReadDescriptor(entry.data, entry.usableSize, page.get(), descriptors[k]);
        // The index moves on even when a descriptor could not be read; its slot stays empty, so
        // font numbers keep following the order of the entries.
        ++k;
    }
    if (defaultFont < 0 && !descriptors.empty())
        defaultFont = 0;
    if (page) {
        collection.AddMaterialFile(page.get());
        ResPatchPageMaterials(*page);
    }
    file = page.get();
    MakeCurrent(defaultFont);
    return true;
}

// Copies the chosen font's material and glyphs into the members that text drawing reads. An index
// outside the list clears them. The glyph pointer leads into the descriptor's own table, so it is
// good only as long as the descriptors are kept.
void FontResources::MakeCurrent(int32_t index)
{
    currentFont = index;
    const FontDescriptor* d = index >= 0 && size_t(index) < descriptors.size() ? &descriptors[size_t(index)] : nullptr;
    material = d ? d->material : nullptr;
    glyphCount = d ? d->glyphCount : 0;
    glyphs = d && !d->glyphs.empty() ? d->glyphs.data() : nullptr;
}

// Names are compared without regard to case. A null or unknown name selects the default font; the
// selection is not left as it was.
void FontResources::SelectFont(const char* name)
{
    if (name)
        for (size_t i = 0; i < descriptors.size(); ++i)
            if (strcasecmp(descriptors[i].name, name) == 0) {
                MakeCurrent(int32_t(i));
                return;
            }
    MakeCurrent(defaultFont);
}

void FontResources::Unload()
{
    if (page) {
        collection.RemoveMaterialFile(page.get());
        page->Unload();
        page.reset();
    }
    file = nullptr;
    ResUnloadBitmaps(bitmaps, &collection);
    descriptors.clear();
    // Load picks the first font only while this is negative, so it must be reset or a later load
    // would keep an index from the former bank.
    defaultFont = -1;
    // Called after the descriptors are cleared, so that the current glyph and material pointers do
    // not outlive them.
    MakeCurrent(-1);
    bank.Unload();
}

// ---------------------------------------------------------------------------------------------
// Texture pages

PageResources::PageResources(const char* pagePath, bool pageLoads) : path(pagePath), loads(pageLoads) {}

PageResources::~PageResources()
{
    Unload();
}

// A page made with loads off succeeds without touching the disk; its page stays null and
// FindMaterial returns null.
bool PageResources::Load()
{
    if (!loads)
        return true;
    return LoadBank(*this, path);
}

// Binds the first page material that loads and each bitmap that loads, in one walk. The page joins
// the collection after the walk, when the bitmaps are already there whatever their order in the
// bank. An entry that cannot be read ends the walk.
void PageResources::loadContent()
{
    const uint32_t count = view_.GetEntryCount();
    BankEntry entry;
    for (uint32_t i = 0; i < count; ++i) {
        if (view_.GetEntry(int32_t(i), entry) != BankData::kOk)
            break;
        if (entry.type == 1 && entry.subtype == kResMaterial && !page) {
            page = std::make_unique<Render2DM>();
            if (!page->Load(entry.data, entry.usableSize))
                page.reset();
        } else if (entry.type == 1 && entry.subtype == kResBitmap) {
            auto file = std::make_unique<Render2DB>();
            if (file->Load(entry.data, entry.usableSize)) {
                collection.AddBitmapFile(file.get());
                bitmaps.push_back(std::move(file));
            }
        }
    }
    if (page) {
        collection.AddMaterialFile(page.get());
        ResPatchPageMaterials(*page);
    }
}

Material* PageResources::FindMaterial(const char* name) const
{
    if (!loaded || !page || !name)
        return nullptr;
    return page->FindMaterialByName(name);
}

// The class is itself a bank, so the base Unload comes last, after the files loaded from its data
// are gone.
void PageResources::Unload()
{
    ResUnloadBitmaps(bitmaps, &collection);
    if (page) {
        collection.RemoveMaterialFile(page.get());
        page->Unload();
        page.reset();
    }
    Bank::Unload();
}

// ---------------------------------------------------------------------------------------------
// Shadow targets

ShadowResources::ShadowResources() = default;
ShadowResources::~ShadowResources()
{
    Unload();
}

bool ShadowResources::Load()
{
    exterior = ResMakeTarget("SHADOW", kSize, kSize, kFormatA8R8G8B8, kFormatA8R8G8B8);
    // The cockpit target is tried only if the exterior one was made, and either failure releases
    // both.
    if (exterior)
        cockpit = ResMakeTarget("COCKPIT SHADOW", kSize, kSize, kFormatR32F, kFormatR32F);
    if (!exterior || !cockpit) {
        Unload();
        return false;
    }
    exteriorMap = exterior->target;
    cockpitMap = cockpit->target;
    exteriorWidth = exteriorHeight = cockpitWidth = cockpitHeight = kSize;
    // Materials receive the exterior map's bitmap through this shared setting, and Unload
    // withdraws it before the texture is released.
    SetMaterialShadowBitmap(exterior->GetBitmap());
    return true;
}

void ShadowResources::Unload()
{
    if (exterior)
        SetMaterialShadowBitmap(nullptr);
    ResRelease(exterior);
    ResRelease(cockpit);
    exteriorMap = cockpitMap = nullptr;
    exteriorWidth = exteriorHeight = cockpitWidth = cockpitHeight = 0;
}

// ---------------------------------------------------------------------------------------------
// Environment cube maps

CubemapResources::CubemapResources() = default;
CubemapResources::~CubemapResources()
{
    Unload();
}

bool CubemapResources::Load()
{
    const bool hdr = RenderHdrSwitchOn();
    const uint32_t f = hdr ? kFormatA16B16G16R16F : kFormatX8R8G8B8;
    capture = ResMakeTarget("CUBEMAP", 512, 512, f, hdr ? 17 : 0);
    mini = capture ? ResMakeTarget("CUBEMAPB", 8, 8, f, f) : nullptr;
    // Each target is made only if the one before it was, so testing the last one covers all three.
    env = mini ? ResMakeTarget("ENV", 512, 512, f, f) : nullptr;
    if (!env) {
        Unload();
        return false;
    }
    captureCubeMap = capture.get();
    captureTarget = capture->target;
    staticCubeMap = mini.get();
    miniTarget = mini->target;
    sphereMap = env.get();
    return true;
}

void CubemapResources::Unload()
{
    ResRelease(capture);
    ResRelease(mini);
    ResRelease(env);
    captureCubeMap = staticCubeMap = sphereMap = nullptr;
    captureTarget = miniTarget = nullptr;
}

bool CubemapResources::OnRenderConfigurationChange(int32_t)
{
    if (!RenderHdrSwitchChanged())
        return true;
    // Reload releases the old textures and makes new ones in the other format, which changes their
    // addresses. The environment map managers are told afterwards so they can pick up the new
    // ones; the first that fails ends the round.
    if (!Reload())
        return false;
    for (MngEnvMap* manager : managers)
        if (!manager->OnResourcesReloaded())
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The service

void GSMngResources::SetFileSource(const ResourceFileSource& source)
{
    gResourceSource = source;
    gResourceSourceSet = true;
}

const ResourceFileSource& GSMngResources::GetFileSource()
{
    return gResourceSource;
}

GSMngResources::GSMngResources()
{
    // The cube maps are registered for the whole life of the service, whereas the water registers
    // itself in its Load. The renderer has to exist already, or HDR changes will not reach them.
    if (gpRender)
        gpRender->AddConfigurationChangeListener(&cubemap);
    ASSERT(gpMngResources == nullptr);
    gpMngResources = this;
}

GSMngResources::~GSMngResources()
{
    // The destructor body runs before the members are destroyed, so the renderer forgets the cube
    // maps while they still exist.
    if (gpRender)
        gpRender->RemoveConfigurationChangeListener(&cubemap);
    if (gpMngResources == this)
        gpMngResources = nullptr;
}

bool GSMngResources::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    if (!gResourceSourceSet) {
        gResourceSource.files = gpFile;
        gResourceSource.boot = gpBootDatas;
        gResourceSource.bootFirst = GetFileServiceSettings().searchInBootFirst;
        gResourceSource.root = GetFileServiceSettings().ResourceRoot();
    }
    MngResources* order[] = {&tireSkid, &tallGrass, &skyDome, &water, &sun,    &earth,  &hudMap,
                             &logo,     &font,      &flag,    &shadow, &cubemap, &terrain};
    // The first holder that fails stops the start, and the ones after it are not loaded. What
    // counts as failure is up to each holder: water and fonts accept an absent bank, skid marks do
    // not.
    for (MngResources* holder : order)
        if (!holder->Reload())
            return false;
    return true;
}

void GSMngResources::Release()
{
    MngResources* order[] = {&tireSkid, &tallGrass, &skyDome, &water, &sun,    &earth,  &hudMap,
                             &font,     &logo,      &flag,    &shadow, &cubemap, &terrain};
    for (MngResources* holder : order) {
        // Unload is called whatever the loaded flag says, because a holder whose Load failed
        // halfway may still hold files and blocks.
        holder->Unload();
        holder->loaded = false;
    }
}
