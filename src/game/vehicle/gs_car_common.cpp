/*
 * Binds the bitmaps, material files, geometry and scenes of the common car bank and offers them to
 * other vehicle code by hashcode or through two shared collections. Init loads the bank and fills
 * four fixed arrays through one template, then links the scenes to the materials. The arrays own
 * the files while the collections are handed plain pointers, so Release takes each file out of its
 * collection before freeing it. Pointers given out by the finders are good only until then.
 */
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
// Materials, geometry and scenes share this entry type and are told apart by subtype alone.
constexpr int32_t kCommonRenderType = 9;
constexpr int32_t kCommonMaterialSubtype = 2, kCommonGeometrySubtype = 1, kCommonSceneSubtype = 0;

// Binds the bank's entries of a type and subtype in bank order, keeping the first N that bind,
// each handed to `add`; answers how many were kept.
template <class File, size_t N, class Add>
uint32_t CommonBindFiles(Bank& bank, int32_t type, int32_t subtype, std::unique_ptr<File> (&files)[N], Add add)
{
    uint32_t count = 0, size = 0;
    // A file that fails to load takes no place: with N = 2 and entries bad, good, good, both good
    // ones are kept. Once N are kept, the remaining entries are not looked at.
    for (uint8_t* data = bank.FindFirst(type, subtype, &size); data && count < N;
         data = bank.FindNext(type, subtype, &size)) {
        auto file = std::make_unique<File>();
        if (file->Load(data, size)) {
            // The pointer given to add stays valid after the move, because moving a unique_ptr
            // does not move the file it owns.
            add(file.get());
            files[count++] = std::move(file);
        }
    }
    return count;
}

// Takes each kept file out of its collection (`remove`), unbinds and frees it.
template <class File, size_t N, class Remove>
void CommonReleaseFiles(std::unique_ptr<File> (&files)[N], uint32_t& count, Remove remove)
{
    for (uint32_t i = 0; i < count; ++i) {
        remove(files[i].get());
        files[i]->Unload();
        files[i].reset();
    }
    // With the count at zero a second release does nothing, which matters because the destructor
    // calls Release again.
    count = 0;
}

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
    // Call Release before a repeated Init: binding fills the arrays from index 0 again and would
    // destroy files that the collections still point to.
    GameSystem::Init(engineInstance);
    VehicleBankFiles& files = GetVehicleBankFiles();
    const std::string path = files.Root() + "Vehicules/Common_car.bnk";
    if (!IsLoaded())
        LoadWithBootDatas(files.Source(), files.Boot(), path.c_str(), files.BootFirst());
    if (!IsLoaded())
        return true;
    // Bitmaps first, so that every material file added after them links them.
    bitmapCount = CommonBindFiles(*this, kCommonBitmapType, kCommonBitmapSubtype, bitmaps,
                                  [this](Render2DB* f) { collection2D.AddBitmapFile(f); });
    materialCount = CommonBindFiles(*this, kCommonRenderType, kCommonMaterialSubtype, materials,
                                    [this](Render2DM* f) { collection2D.AddMaterialFile(f); });
    geometryCount = CommonBindFiles(*this, kCommonRenderType, kCommonGeometrySubtype, geometries,
                                    [this](Render3DG* f) { collection3D.AddGeometryFile(f); });
    sceneCount = CommonBindFiles(*this, kCommonRenderType, kCommonSceneSubtype, scenes,
                                 [this](Render3DD* f) { collection3D.AddSceneFile(f); });
    // Every scene is linked to every material file, at most 2 x 2 links, since a scene's materials
    // may be in either file. This needs both arrays filled, so it comes last.
    for (uint32_t s = 0; s < sceneCount; ++s)
        for (uint32_t m = 0; m < materialCount; ++m)
            scenes[s]->LinkMaterials(materials[m].get());
    return true;
}

void GSCarCommon::Release()
{
    CommonReleaseFiles(bitmaps, bitmapCount, [this](Render2DB* f) { collection2D.RemoveBitmapFile(f); });
    CommonReleaseFiles(materials, materialCount, [this](Render2DM* f) { collection2D.RemoveMaterialFile(f); });
    CommonReleaseFiles(geometries, geometryCount, [this](Render3DG* f) { collection3D.RemoveGeometryFile(f); });
    CommonReleaseFiles(scenes, sceneCount, [this](Render3DD* f) { collection3D.RemoveSceneFile(f); });
    // An external bank is left loaded; only the files bound from it have been given up above.
    if (!IsExternal())
        Bank::Unload();
}

void GSCarCommon::DrawDebug(float /*delta*/)
{
    // A count equal to its limit can mean that the bank holds more entries than were bound, since
    // binding stops there.
    ImGui::Text("Num Registered 2DBs: %i/%i", int(bitmapCount), int(kMaxBitmaps));
    ImGui::Text("Num Registered 2DMs: %i/%i", int(materialCount), int(kMaxMaterialFiles));
    ImGui::Text("Num Registered 3DDs: %i/%i", int(sceneCount), int(kMaxSceneFiles));
    ImGui::Text("Num Registered 3DGs: %i/%i", int(geometryCount), int(kMaxGeometryFiles));
}

Render2DB* GSCarCommon::FindBitmap(uint64_t hashcode) const
{
    // A kept file may have no bitmap section or no bitmap, so both are tested before the hashcode
    // is read. If two bitmaps share a hashcode, the one earlier in the bank wins.
    for (uint32_t i = 0; i < bitmapCount; ++i)
        if (bitmaps[i]->GetBitmapSection() && bitmaps[i]->GetBitmap() && bitmaps[i]->GetBitmap()->hashcode == hashcode)
            return bitmaps[i].get();
    return nullptr;
}

Material* GSCarCommon::FindMaterial(uint64_t hashcode) const
{
    // The material files are searched in bank order, so the first file holding the hashcode wins.
    // The result points into that file and is not the caller's to free.
    for (uint32_t i = 0; i < materialCount; ++i)
        if (RenderSection* section = materials[i]->FindMaterialSection(hashcode))
            return reinterpret_cast<Material*>(section->Body());
    return nullptr;
}
