#include "game/vehicle/gs_car_common.h"

#include "core/logger.h"
#include "game/vehicle/bank_vehicle.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_3dd.h"
#include "render/render_3dg.h"
#include "render/vulkan/bitmap.h"

#include <imgui.h>

namespace {

// Entry types and subtypes of the common car bank.
constexpr int32_t kCommonBitmapType = 14, kCommonBitmapSubtype = 3;
constexpr int32_t kCommonRenderType = 9;
constexpr int32_t kCommonMaterialSubtype = 2, kCommonGeometrySubtype = 1, kCommonSceneSubtype = 0;

} // namespace

// ---- GSCarCommon ----------------------------------------------------------------------------

GSCarCommon::GSCarCommon()
{
    ASSERT(gpCarCommon == nullptr);
    gpCarCommon = this;
}

GSCarCommon::~GSCarCommon()
{
    Release();
    if (gpCarCommon == this)
        gpCarCommon = nullptr;
}

bool GSCarCommon::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    VehicleBankFiles& files = GetVehicleBankFiles();
    const std::string path = files.Root() + "Vehicules/Common_car.bnk";
    if (!IsLoaded())
        LoadWithBootDatas(files.Source(), files.Boot(), path.c_str(), files.BootFirst());
    if (!IsLoaded())
        return true;
    uint32_t size = 0;
    for (uint8_t* data = FindFirst(kCommonBitmapType, kCommonBitmapSubtype, &size); data && bitmapCount < kMaxBitmaps;
         data = FindNext(kCommonBitmapType, kCommonBitmapSubtype, &size)) {
        auto file = std::make_unique<Render2DB>();
        if (file->Load(data, size))
            bitmaps[bitmapCount++] = std::move(file);
    }
    for (uint32_t i = 0; i < bitmapCount; ++i)
        collection2D.AddBitmapFile(bitmaps[i].get());
    for (uint8_t* data = FindFirst(kCommonRenderType, kCommonMaterialSubtype, &size);
         data && materialCount < kMaxMaterialFiles; data = FindNext(kCommonRenderType, kCommonMaterialSubtype, &size)) {
        auto file = std::make_unique<Render2DM>();
        if (file->Load(data, size)) {
            collection2D.AddMaterialFile(file.get());
            materials[materialCount++] = std::move(file);
        }
    }
    for (uint8_t* data = FindFirst(kCommonRenderType, kCommonGeometrySubtype, &size);
         data && geometryCount < kMaxGeometryFiles; data = FindNext(kCommonRenderType, kCommonGeometrySubtype, &size)) {
        auto file = std::make_unique<Render3DG>();
        if (file->Load(data, size)) {
            collection3D.AddGeometryFile(file.get());
            geometries[geometryCount++] = std::move(file);
        }
    }
    for (uint8_t* data = FindFirst(kCommonRenderType, kCommonSceneSubtype, &size);
         data && sceneCount < kMaxSceneFiles; data = FindNext(kCommonRenderType, kCommonSceneSubtype, &size)) {
        auto file = std::make_unique<Render3DD>();
        if (file->Load(data, size)) {
            collection3D.AddSceneFile(file.get());
            scenes[sceneCount++] = std::move(file);
        }
    }
    for (uint32_t s = 0; s < sceneCount; ++s)
        for (uint32_t m = 0; m < materialCount; ++m)
            scenes[s]->LinkMaterials(materials[m].get());
    return true;
}

void GSCarCommon::Release()
{
    for (uint32_t i = 0; i < bitmapCount; ++i) {
        collection2D.RemoveBitmapFile(bitmaps[i].get());
        bitmaps[i]->Unload();
        bitmaps[i].reset();
    }
    bitmapCount = 0;
    for (uint32_t i = 0; i < materialCount; ++i) {
        collection2D.RemoveMaterialFile(materials[i].get());
        materials[i]->Unload();
        materials[i].reset();
    }
    materialCount = 0;
    for (uint32_t i = 0; i < geometryCount; ++i) {
        collection3D.RemoveGeometryFile(geometries[i].get());
        geometries[i]->Unload();
        geometries[i].reset();
    }
    geometryCount = 0;
    for (uint32_t i = 0; i < sceneCount; ++i) {
        collection3D.RemoveSceneFile(scenes[i].get());
        scenes[i]->Unload();
        scenes[i].reset();
    }
    sceneCount = 0;
    if (!IsExternal())
        Bank::Unload();
}

void GSCarCommon::DrawDebug(float /*delta*/)
{
    ImGui::Text("Num Registered 2DBs: %i/%i", int(bitmapCount), int(kMaxBitmaps));
    ImGui::Text("Num Registered 2DMs: %i/%i", int(materialCount), int(kMaxMaterialFiles));
    ImGui::Text("Num Registered 3DDs: %i/%i", int(sceneCount), int(kMaxSceneFiles));
    ImGui::Text("Num Registered 3DGs: %i/%i", int(geometryCount), int(kMaxGeometryFiles));
}

Render2DB* GSCarCommon::FindBitmap(uint64_t hashcode) const
{
    for (uint32_t i = 0; i < bitmapCount; ++i)
        if (bitmaps[i]->GetBitmapSection() && bitmaps[i]->GetBitmap() && bitmaps[i]->GetBitmap()->hashcode == hashcode)
            return bitmaps[i].get();
    return nullptr;
}

Material* GSCarCommon::FindMaterial(uint64_t hashcode) const
{
    for (uint32_t i = 0; i < materialCount; ++i)
        if (RenderSection* section = materials[i]->FindMaterialSection(hashcode))
            return reinterpret_cast<Material*>(section->Body());
    return nullptr;
}
