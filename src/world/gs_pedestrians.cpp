#include "world/gs_pedestrians.h"

#include "filesystem/file_settings.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_file.h"
#include "render/animation/anim_skeleton.h"
#include "render/file_collection_3d.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_3dd.h"
#include "render/render_3dg.h"

#include <string>

GSPedestrians* gpPedestrians = nullptr;

namespace {

constexpr uint32_t kSkeletonOffset = 32;

} // namespace

// ---------------------------------------------------------------------------------------------
// The bank

AvatarCommonBnk::AvatarCommonBnk()
    : scenes(new Render3DD[kGroups * kModels]), geometries(new Render3DG[kGroups * kModels]),
      materials(new Render2DM[kGroups * kModels]), bitmaps(new Render2DB[kBitmaps]),
      sharedMaterials(std::make_unique<Render2DM>()), slotVariants(new Render2DM[kSlots])
{
}

AvatarCommonBnk::~AvatarCommonBnk()
{
    Release();
}

Render3DD* AvatarCommonBnk::GetScene(uint32_t group, uint32_t index) const
{
    return group < kGroups && index < kModels ? &scenes[group * kModels + index] : nullptr;
}

Render2DM* AvatarCommonBnk::GetMaterialFile(uint32_t group, uint32_t index) const
{
    return group < kGroups && index < kModels ? &materials[group * kModels + index] : nullptr;
}

void AvatarCommonBnk::loadContent()
{
    BankEntry entry;
    const uint32_t count = view_.GetEntryCount();
    for (uint32_t i = 0; i < count; ++i) {
        if (view_.GetEntry(int32_t(i), entry) != BankData::kOk || !entry.data || entry.usableSize == 0)
            continue;
        const int32_t subtype = entry.subtype;
        if (subtype < 0 || subtype > 10)
            continue;
        if (subtype <= 7) {
            const uint32_t g = uint32_t(subtype) / 4;
            switch (subtype % 4) {
            case 0:
                if (sceneCount[g] < kModels && scenes[g * kModels + sceneCount[g]].Load(entry.data, entry.usableSize))
                    ++sceneCount[g];
                break;
            case 1:
                if (geometryCount[g] < kModels &&
                    geometries[g * kModels + geometryCount[g]].Load(entry.data, entry.usableSize))
                    ++geometryCount[g];
                break;
            case 2:
                if (materialCount[g] < kModels &&
                    materials[g * kModels + materialCount[g]].Load(entry.data, entry.usableSize))
                    ++materialCount[g];
                break;
            default:
                // The skeleton follows a 32-byte head; it is taken only when its tables fit the
                // entry's bytes.
                if (!skeletons[g] && entry.usableSize > kSkeletonOffset)
                    skeletons[g] = AnimSkeleton::Check(entry.data + kSkeletonOffset, entry.usableSize - kSkeletonOffset);
                break;
            }
        } else if (subtype == 8) {
            if (bitmapCount < kBitmaps && bitmaps[bitmapCount].Load(entry.data, entry.usableSize))
                ++bitmapCount;
        } else if (subtype == 9) {
            if (!sharedMaterials->IsBound())
                sharedMaterials->Load(entry.data, entry.usableSize);
        } else if (slotVariantCount < kSlots && slotVariants[slotVariantCount].Load(entry.data, entry.usableSize)) {
            ++slotVariantCount;
        }
    }
    if (sharedMaterials->IsBound())
        for (uint32_t i = 0; i < bitmapCount; ++i)
            sharedMaterials->LinkBitmap(&bitmaps[i]);
    if (collection)
        for (uint32_t g = 0; g < kGroups; ++g) {
            for (uint32_t i = 0; i < geometryCount[g]; ++i)
                collection->AddGeometryFile(&geometries[g * kModels + i]);
            for (uint32_t i = 0; i < sceneCount[g]; ++i) {
                Render3DD& scene = scenes[g * kModels + i];
                collection->AddSceneFile(&scene);
                if (sharedMaterials->IsBound())
                    scene.LinkMaterials(sharedMaterials.get());
            }
        }
    contentLoaded = true;
}

void AvatarCommonBnk::Release()
{
    for (uint32_t g = 0; g < kGroups; ++g) {
        for (uint32_t i = 0; i < sceneCount[g]; ++i) {
            if (collection)
                collection->RemoveSceneFile(&scenes[g * kModels + i]);
            scenes[g * kModels + i].Unload();
        }
        for (uint32_t i = 0; i < geometryCount[g]; ++i) {
            if (collection)
                collection->RemoveGeometryFile(&geometries[g * kModels + i]);
            geometries[g * kModels + i].Unload();
        }
        for (uint32_t i = 0; i < materialCount[g]; ++i)
            materials[g * kModels + i].Unload();
        sceneCount[g] = geometryCount[g] = materialCount[g] = 0;
        skeletons[g] = nullptr;
    }
    sharedMaterials->Unload();
    for (uint32_t i = 0; i < bitmapCount; ++i)
        bitmaps[i].Unload();
    for (uint32_t i = 0; i < slotVariantCount; ++i)
        slotVariants[i].Unload();
    bitmapCount = slotVariantCount = 0;
    contentLoaded = false;
    Unload();
}

// ---------------------------------------------------------------------------------------------
// The service

GSPedestrians::GSPedestrians() : collection(std::make_unique<FileCollection3D>())
{
    gpPedestrians = this;
}

GSPedestrians::~GSPedestrians()
{
    bank.Release();
    if (gpPedestrians == this)
        gpPedestrians = nullptr;
}

void GSPedestrians::CreatePools()
{
    if (!displays)
        displays.reset(new PedestrianDisplay[kPoolSize]);
    if (!animators)
        animators.reset(new PedestrianAnimator[kPoolSize]);
}

void GSPedestrians::LoadBank(BankFileSource* files, BankBootSource* boot, bool searchInBootFirst)
{
    bank.SetCollection(collection.get());
    const std::string path = GetFileServiceSettings().ResourceRoot() + "CHARACTERS/PEDESTRIANS.bnk";
    bank.LoadWithBootDatas(files, boot, path.c_str(), searchInBootFirst);
    CreatePools();
}

bool GSPedestrians::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    LoadBank(gpFile, gpBootDatas, GetFileServiceSettings().searchInBootFirst);
    return true;
}

void GSPedestrians::Release()
{
    bank.Release();
    displays.reset();
    animators.reset();
}

PedestrianDisplay* GSPedestrians::AcquireDisplay(int32_t ownerId)
{
    if (!displays)
        return nullptr;
    for (uint32_t i = 0; i < kPoolSize; ++i)
        if (!displays[i].inUse) {
            displays[i].inUse = true;
            displays[i].ownerId = ownerId;
            return &displays[i];
        }
    return nullptr;
}

PedestrianAnimator* GSPedestrians::AcquireAnimator(int32_t ownerId)
{
    if (!animators)
        return nullptr;
    for (uint32_t i = 0; i < kPoolSize; ++i)
        if (animators[i].useCount <= 0) {
            ++animators[i].useCount;
            animators[i].ownerId = ownerId;
            return &animators[i];
        }
    return nullptr;
}

uint32_t GSPedestrians::CountDisplaysInUse() const
{
    uint32_t n = 0;
    for (uint32_t i = 0; displays && i < kPoolSize; ++i)
        n += displays[i].inUse ? 1 : 0;
    return n;
}

void GSPedestrians::ReleaseDisplay(PedestrianDisplay* display)
{
    if (!display || !display->inUse)
        return;
    display->inUse = false;
    display->ownerId = -1;
}
