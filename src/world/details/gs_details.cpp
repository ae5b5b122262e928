/*
 * Runs the small world decorations behind one service and gives them their shared tools. GSDetails
 * owns the four details and keeps plain pointers to them in a list, which Init, Update, Draw and
 * Release walk in the same order. A detail calls LoadBank first, then LoadRenderFiles, which binds
 * bitmaps and materials into arrays the derived class owns, and UnloadRenderFiles undoes that. The
 * random generator and the bank sources are shared between details, while the spawn and ground
 * helpers read the current camera and the streamed sectors.
 */
#include "world/details/gs_details.h"

#include "core/rand15.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_file.h"
#include "render/camera/camera_views.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "world/details/birds.h"
#include "world/details/papers.h"
#include "world/details/particles_detail.h"
#include "world/details/road_patch.h"
#include "world/gs_world.h"
#include "world/sector.h"
#include "world/streaming_manager.h"
#include "world/terrain_queries.h"

#include <cassert>
#include <cmath>
#include <string>

GSDetails* gpDetails = nullptr;

namespace {

constexpr int32_t kDetailFileType = 20;
constexpr int32_t kDetail2DB = 3;
constexpr int32_t kDetail2DM = 2;
// When either pointer is set, LoadBank passes this pair in place of gpFile and gpBootDatas, so one
// of them may still be null there.
BankFileSource* gDetailBankFiles = nullptr;
BankBootSource* gDetailBankBoot = nullptr;

} // namespace

// ---------------------------------------------------------------------------------------------
// The detail base

KRVDetail::KRVDetail() = default;

// The bound arrays belong to the derived class and are already destroyed here, so a derived
// destructor has to unbind them itself, as Papers does through Unload. The counts are then zero
// and this call touches no array.
KRVDetail::~KRVDetail()
{
    UnloadRenderFiles();
    bank.Unload();
}

// One generator serves every caller, so a draw made by one detail shifts the values the next one
// gets.
Rand15& KRVDetail::Generator()
{
    static Rand15 generator;
    return generator;
}

float KRVDetail::Random()
{
    // The factor is about 1/32767: a draw of 0 gives 0, 16384 gives about 0.5 and 32767 gives
    // about 1, so the upper end can be reached.
    return float(Generator().Next() & 0x7FFF) * 0.00003051851f;
}

void KRVDetail::LoadBank(const char* file)
{
    // Binding restarts at index zero without unloading anything, so files bound earlier must have
    // gone through UnloadRenderFiles before this.
    bitmaps = nullptr;
    materials = nullptr;
    bitmapCount = 0;
    materialCount = 0;
    const FileServiceSettings& settings = GetFileServiceSettings();
    const std::string path = settings.ResourceRoot() + "Details/" + file;
    if (gDetailBankFiles || gDetailBankBoot)
        bank.LoadWithBootDatas(gDetailBankFiles, gDetailBankBoot, path.c_str(), settings.searchInBootFirst);
    else
        bank.LoadWithBootDatas(gpFile, gpBootDatas, path.c_str(), settings.searchInBootFirst);
}

void KRVDetail::SetBankSource(BankFileSource* files, BankBootSource* boot)
{
    gDetailBankFiles = files;
    gDetailBankBoot = boot;
}

bool KRVDetail::LoadRenderFiles(Render2DB* bitmapArray, Render2DM* materialArray, uint32_t maxMaterials,
                                uint32_t maxBitmaps)
{
    if (!bank.IsLoaded())
        return false;
    uint32_t size = 0;
    if (maxBitmaps > 0) {
        bitmaps = bitmapArray;
        for (uint8_t* data = bank.FindFirst(kDetailFileType, kDetail2DB, &size); data && bitmapCount < maxBitmaps;
             data = bank.FindNext(kDetailFileType, kDetail2DB, &size)) {
            // A failed entry leaves the count alone, so the next entry loads into the same array
            // element and the bound files stay contiguous.
            if (!bitmaps[bitmapCount].Load(data, size))
                continue;
            collection.AddBitmapFile(&bitmaps[bitmapCount]);
            ++bitmapCount;
        }
    }
    if (maxMaterials > 0) {
        materials = materialArray;
        uint8_t* data = bank.FindFirst(kDetailFileType, kDetail2DM, &size);
        // A bank with bitmaps but no material file still counts as a success.
        if (!data && materialCount == 0)
            return true;
        for (; data && materialCount < maxMaterials; data = bank.FindNext(kDetailFileType, kDetail2DM, &size)) {
            if (!materials[materialCount].Load(data, size))
                continue;
            collection.AddMaterialFile(&materials[materialCount]);
            ++materialCount;
        }
        // Linking waits until the bitmaps and materials are all in the collection.
        for (uint32_t i = 0; i < materialCount; ++i)
            collection.LinkBitmapsToMaterial(&materials[i]);
    }
    return true;
}

void KRVDetail::UnloadRenderFiles()
{
    // Each file leaves the collection before its own data is unloaded, and materials go before the
    // bitmaps they were linked to. With both counts at zero this does nothing, so calling it again
    // is harmless.
    for (uint32_t i = 0; i < materialCount; ++i) {
        collection.RemoveMaterialFile(&materials[i]);
        materials[i].Unload();
    }
    for (uint32_t i = 0; i < bitmapCount; ++i) {
        collection.RemoveBitmapFile(&bitmaps[i]);
        bitmaps[i].Unload();
    }
    materialCount = 0;
    bitmapCount = 0;
    materials = nullptr;
    bitmaps = nullptr;
}

void KRVDetail::PickSpawnInView(float minDistance, float maxDistance, float nearThreshold, Vec4* position,
                                Vec4* direction)
{
    *position = Vec4{0, 0, 0, 0};
    *direction = Vec4{1, 0, 0, 0};
    if (!CurrentCameraViews())
        return;
    // Rows 0 and 2 are the camera's side and depth axes and row 3 is its position. The view looks
    // along minus row 2, which is why the offset is subtracted below.
    const Matrix44& m = CurrentCameraViews()->mainCamera.world;
    const Vec4 r = m.row[0], z = m.row[2], c = m.row[3];
    const float d = Random() * (maxDistance - minDistance) + minDistance;
    const float g = Random();
    const float r3 = Random();
    const bool close = nearThreshold > d;
    float l, h;
    // A near pick heads away from the camera (l from -0.8 to -0.2) with a wide sideways part. A
    // far pick heads towards it (l from 0.1 to 1.0) and drifts sideways by at most 0.3 before
    // normalising.
    if (close) {
        l = r3 * 0.6f - 0.8f;
        h = g * 1.9f - 0.95f;
    } else {
        l = r3 * 0.9f + 0.1f;
        h = g * 0.6f - 0.3f;
    }
    Vec4 dir{h * r.x + l * z.x, h * r.y + l * z.y, h * r.z + l * z.z, 0.0f};
    const float length = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    if (length > 0.0f)
        dir = Vec4{dir.x / length, dir.y / length, dir.z / length, 0.0f};
    *direction = dir;
    // The angle lies between 45 and 135 degrees, so its sine is positive and the point falls in
    // front. A near pick takes the side opposite to its heading and so crosses the view: with h =
    // 0.5 and d = 30 it starts about 21 ahead and 21 towards minus r, moving towards plus r.
    float a;
    if (close)
        a = h >= 0.0f ? 0.7853982f : 2.3561945f;
    else
        a = Random() * 1.5707964f + 0.7853982f;
    const float ca = std::cos(a), sa = std::sin(a);
    *position = Vec4{c.x - (ca * r.x + sa * z.x) * d, c.y - (ca * r.y + sa * z.y) * d,
                     c.z - (ca * r.z + sa * z.z) * d, c.w};
}

// Succeeds only over a resident sector with a height map and a height below kNoHeight. Otherwise
// the output is 0, which is no real ground height, so callers must test the result.
bool KRVDetail::GetGroundHeightAt(const Vec4& point, float* height)
{
    *height = 0.0f;
    if (!gpWorld || !gpStreamingManager)
        return false;
    Sector* sector = gpStreamingManager->FindSectorAt(point);
    if (!sector || sector->state != Sector::kResident || !sector->content.terrain.heightMap)
        return false;
    const float h = GetHeightmapHeight(sector->content.terrain.heightMap, sector->bank.desc, point.x,
                                       point.z);
    if (h >= kNoHeight)
        return false;
    *height = h;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The service

GSDetails::GSDetails()
    : roadPatch(std::make_unique<RoadPatch>()), birds(std::make_unique<Birds>()),
      papers(std::make_unique<Papers>()), particles(std::make_unique<Particles>())
{
    // Only one service may exist at a time, since gpDetails is the single global way to reach it.
    assert(gpDetails == nullptr && "gpDetails == nullptr");
    gpDetails = this;
    list[count++] = roadPatch.get();
    list[count++] = birds.get();
    list[count++] = papers.get();
    list[count++] = particles.get();
}

GSDetails::~GSDetails()
{
    if (gpDetails == this)
        gpDetails = nullptr;
    particles.reset();
    papers.reset();
    birds.reset();
    roadPatch.reset();
}

bool GSDetails::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    // Load results are ignored: a detail whose bank is absent stays unloaded, and Update and Draw
    // then skip it.
    for (uint32_t i = 0; i < count; ++i)
        list[i]->Load();
    return true;
}

void GSDetails::Update(float /*time*/, float delta)
{
    for (uint32_t i = 0; i < count; ++i)
        if (list[i]->IsLoaded() && list[i]->IsEnabled())
            list[i]->Update(delta);
}

void GSDetails::Draw(float /*delta*/)
{
    for (uint32_t i = 0; i < count; ++i)
        if (list[i]->IsLoaded() && list[i]->IsEnabled())
            list[i]->Draw();
}

void GSDetails::Release()
{
    // Unload also runs on details that never loaded, and a detail's destructor may call it again,
    // so each Unload has to tolerate repeated calls.
    for (uint32_t i = 0; i < count; ++i)
        list[i]->Unload();
}

KRVDetail* GSDetails::FindDetail(uint32_t id) const
{
    for (uint32_t i = 0; i < count; ++i)
        if (list[i]->GetId() == id)
            return list[i];
    return nullptr;
}

void GSDetails::OnSectorLoaded(const Sector* sector, uint8_t* patches, uint32_t patchSize,
                               const uint8_t* emitters, uint32_t emitterSize)
{
    // Sector data is handed over whether or not the detail is loaded or enabled, so switching one
    // off does not interrupt its sector notices.
    roadPatch->OnSectorLoaded(sector, patches, patchSize);
    particles->OnSectorLoaded(sector, emitters, emitterSize);
}

void GSDetails::OnSectorUnloaded(const Sector* sector)
{
    roadPatch->OnSectorUnloaded(sector);
    particles->OnSectorUnloaded(sector);
}
