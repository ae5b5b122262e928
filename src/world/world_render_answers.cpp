// The answers read the world's services of the moment, so that a service made, swapped or
// gone is what the renderer sees.
#include "world/world_render_answers.h"

#include "physics/gs_physics.h"
#include "render/render_world_source.h"
#include "world/environment_managers.h"
#include "world/gs_mng_resources.h"
#include "world/gs_world.h"
#include "world/mng_sector_name.h"
#include "world/sector.h"
#include "world/streaming_manager.h"
#include "world/terrain_queries.h"

#include <cstring>

namespace {

// Like the other file calls below, this does nothing while there is no world, so the renderer need
// not check first.
void WorldAddBitmapFile(Render2DB* file)
{
    if (gpWorld)
        gpWorld->AddBitmapFile(file);
}

void WorldRemoveBitmapFile(Render2DB* file)
{
    if (gpWorld)
        gpWorld->RemoveBitmapFile(file);
}

void WorldAddMaterialFile(Render2DM* file)
{
    if (gpWorld)
        gpWorld->AddMaterialFile(file);
}

void WorldRemoveMaterialFile(Render2DM* file)
{
    if (gpWorld)
        gpWorld->RemoveMaterialFile(file);
}

void WorldLinkMaterial(Render2DM* file)
{
    if (gpWorld)
        gpWorld->LinkMaterial(file);
}

// Null both without a world and for a world that has no streaming manager.
FileCollection3D* WorldSectorFiles()
{
    return gpWorld && gpWorld->HasStreamingManager() ? gpWorld->GetSectorFileCollection() : nullptr;
}

// The ground and road collision under the point while the physics runs; else the resident
// sector's height map.
bool WorldGroundHeight(const Vec4& place, float* height, Vec4* normal)
{
    if (gpPhysics && gpPhysics->GetPhysicsSystem()) {
        float h = 0.0f;
        Vec4 n;
        // A miss in the physics is final: the height map is not tried as a second source. The
        // outputs are written only on success, so the caller's values survive a false return.
        if (!gpPhysics->GetGroundHeight(place, false, &h, &n, true))
            return false;
        *height = h;
        if (normal)
            *normal = n;
        return true;
    }
    Vec4 ground;
    const float h = GetGroundHeight(place, &ground);
    // A height at or below the hole mark means there is no ground here, so it is not reported as a
    // height.
    if (h <= kHoleHeight)
        return false;
    *height = h;
    if (normal)
        *normal = ground;
    return true;
}

// Copies the shadow map fields as they are at this moment. The caller should ask again after the
// resources change, and false leaves `out` as it was.
bool WorldShadowMaps(RenderShadowMaps& out)
{
    if (!gpMngResources)
        return false;
    const ShadowResources& maps = gpMngResources->shadow;
    out.exteriorMap = maps.exteriorMap;
    out.exteriorWidth = maps.exteriorWidth;
    out.exteriorHeight = maps.exteriorHeight;
    out.cockpitMap = maps.cockpitMap;
    out.cockpitWidth = maps.cockpitWidth;
    out.cockpitHeight = maps.cockpitHeight;
    return true;
}

bool WorldCubemapMaps(RenderCubemapMaps& out)
{
    if (!gpMngResources)
        return false;
    const CubemapResources& maps = gpMngResources->cubemap;
    out.captureCubeMap = maps.captureCubeMap;
    out.captureTarget = maps.captureTarget;
    out.staticCubeMap = maps.staticCubeMap;
    out.miniTarget = maps.miniTarget;
    out.sphereMap = maps.sphereMap;
    return true;
}

void WorldAddEnvMapManager(MngEnvMap* manager)
{
    if (gpMngResources)
        gpMngResources->cubemap.AddManager(manager);
}

void WorldRemoveEnvMapManager(MngEnvMap* manager)
{
    if (gpMngResources)
        gpMngResources->cubemap.RemoveManager(manager);
}

// Lists the resident sectors with their centres. -1 means that nothing streams, while 0 means that
// streaming runs but no sector is resident, so callers can tell the two apart.
int32_t WorldResidentSectors(RenderSectorPlace* out, uint32_t capacity)
{
    if (!gpStreamingManager)
        return -1;
    uint32_t count = 0;
    for (uint32_t slot = 0; slot < StreamingManager::kSectorSlots && count < capacity; ++slot) {
        const Sector& sector = gpStreamingManager->sectors[slot];
        if (sector.state != Sector::kResident)
            continue;
        // The slot is stored because skipped sectors make it differ from the entry's index; the
        // gather and submit calls below take the slot. The centre is the corner plus half the
        // size: a corner at 1000 and a size of 500 give 1250.
        out[count++] = {slot, float(sector.cornerX) + float(Sector::kSize) * 0.5f,
                        float(sector.cornerZ) + float(Sector::kSize) * 0.5f};
    }
    return int32_t(count);
}

// The slot is passed on unchecked, so it should be one that WorldResidentSectors reported.
void WorldGatherSector(uint32_t slot, RenderScene* scene, float cullScale)
{
    if (gpStreamingManager)
        gpStreamingManager->GatherSector(slot, scene, cullScale);
}

void WorldSubmitSectorObjects(uint32_t slot, RenderScene* scene)
{
    if (gpStreamingManager)
        gpStreamingManager->SubmitSectorObjects(slot, scene);
}

void WorldSubmitSectorHeightMap(uint32_t slot, RenderScene* scene, int32_t variant)
{
    if (gpStreamingManager)
        gpStreamingManager->SubmitSectorHeightMap(slot, scene, variant);
}

// Gathers what can cast shadows around a sphere: the resident sectors that meet it and the objects
// of the resident spots. True with no sectors is a valid answer; false means that there is no
// streaming.
bool WorldShadowWorld(const Vec4& centre, float radius, RenderShadowWorld& out)
{
    // Emptied before the check, so even a false return leaves no sectors or spots from an earlier
    // call.
    out.sectorCount = 0;
    out.residentSpots.clear();
    if (!gpStreamingManager)
        return false;
    StreamingManager& streaming = *gpStreamingManager;
    // Sectors are taken in slot order, not by distance, and those past kMaxSectors are left out.
    for (uint32_t slot = 0; slot < StreamingManager::kSectorSlots && out.sectorCount < RenderShadowWorld::kMaxSectors;
         ++slot) {
        Sector& sector = streaming.sectors[slot];
        // The state is tested first, so the sphere test runs only for resident sectors.
        if (sector.state != Sector::kResident || !streaming.SectorMeetsSphere(slot, radius, centre))
            continue;
        RenderShadowSector& entry = out.sectors[out.sectorCount++];
        entry.slot = slot;
        entry.objects = sector.objects;
        entry.terrainInstances = sector.content.terrain.instances;
        HeightSamples samples;
        entry.hasGround = GetHeightSamples(sector.content.terrain.heightMap, &samples);
        // The caller may reuse `out`, so the ground is cleared first; a sector without height
        // samples would otherwise keep those of an earlier one.
        entry.ground = {};
        if (entry.hasGround)
            entry.ground = {sector.bank.desc.originX, sector.bank.desc.originZ, samples.spacing,
                            samples.verticesPerSide, samples.heights, samples.extra, samples.extraSize};
    }
    // Unlike the sectors, the spots are not tested against the sphere: each resident one is added.
    for (StreamingSpot& spot : streaming.spots)
        if (spot.state == Sector::kResident)
            out.residentSpots.push_back(spot.objects);
    return true;
}

// -1 means that there is no physics to ask, which differs from a count of 0.
int32_t WorldGroundTriangles(const Vec4& cornerA, const Vec4& cornerB, Vec4* out, uint32_t capacity, uint32_t* bodies)
{
    if (!gpPhysics)
        return -1;
    return int32_t(gpPhysics->CollectGroundTriangles(cornerA, cornerB, out, capacity, bodies));
}

// The resources can exist before the font is in, so its own loaded flag is checked too.
bool WorldFont(RenderFont& out)
{
    if (!gpMngResources || !gpMngResources->font.loaded)
        return false;
    const FontResources& font = gpMngResources->font;
    out.material = font.material;
    out.glyphCount = font.glyphCount;
    out.glyphs = font.glyphs;
    return true;
}

// The streaming manager's current camera, or null without one. It is read afresh on each call, so
// the pointer should not be kept.
const Camera* WorldStreamingCamera()
{
    return gpStreamingManager ? gpStreamingManager->camera : nullptr;
}

void WorldUpdateSectorName(float delta)
{
    if (gpMngSectorName)
        gpMngSectorName->UpdateDisplay(delta);
}

// False without an ocean manager, with `out` unchanged.
bool WorldOcean(RenderOceanView& out)
{
    if (!gpMngOcean)
        return false;
    out.settings = gpMngOcean->settings;
    out.waterLevel = gpMngOcean->waterLevel;
    out.waveAmplitude = gpMngOcean->waveAmplitude;
    out.overlay = gpMngOcean->GetOverlayScene();
    return true;
}

// The pointer is stored, not the settings behind it, so they must stay alive for as long as the
// ocean manager holds them.
void WorldSetOceanSettings(const OceanEffectSettings* settings)
{
    if (gpMngOcean)
        gpMngOcean->settings = settings;
}

void WorldSetOceanDrawn(bool drawn)
{
    if (gpMngOcean)
        gpMngOcean->draw = drawn ? 1 : 0;
}

void WorldSetDomeHidden(bool hidden)
{
    if (gpMngBackground)
        gpMngBackground->SetDomeHidden(hidden);
}

void WorldSetSkyFade(float fade)
{
    if (gpMngBackground)
        gpMngBackground->fade = fade;
}

// Reads the vector of the second earth instance, the same one that WorldSetEarthVector writes.
bool WorldEarthVector(Vec4& out)
{
    if (!gpMngResources)
        return false;
    out = gpMngResources->earth.earth[1].vector;
    return true;
}

void WorldSetEarthVector(const Vec4& vector)
{
    if (gpMngResources)
        gpMngResources->earth.earth[1].vector = vector;
}

// Sets both earth instances to full colour with their own alpha, then hands back the root of the
// first. `root` must not be null, and it is written only on success.
bool WorldShowEarth(uint8_t alpha0, uint8_t alpha1, HierarchyNode** root)
{
    if (!gpMngResources)
        return false;
    EarthInstance* earth = gpMngResources->earth.earth;
    earth[0].alpha = alpha0;
    earth[1].alpha = alpha1;
    for (EarthInstance* e : {&earth[0], &earth[1]}) {
        std::memset(e->colour, 255, sizeof e->colour);
        // Applied last, once the alpha and colour it is meant to carry are in place.
        e->Apply();
    }
    *root = earth[0].root;
    return true;
}

bool WorldStreams()
{
    return gpStreamingManager != nullptr;
}

// A negative `farMode` keeps the current one. The two flags are only raised here, so a false
// argument leaves an earlier request standing.
void WorldRefreshStreaming(int32_t farMode, bool sectors, bool whole)
{
    if (!gpStreamingManager)
        return;
    if (farMode >= 0)
        gpStreamingManager->farMode = farMode;
    if (sectors)
        gpStreamingManager->sectorRefresh = true;
    if (whole)
        gpStreamingManager->fullRefresh = true;
}

void WorldForceTerrainDetail(float sectorScale)
{
    if (!gpStreamingManager)
        return;
    // All three kinds are forced first. The scale then applies to the sectors alone, and a value
    // of 0 or less skips it.
    gpStreamingManager->ForceTerrainDetail(StreamingManager::kForceSectors | StreamingManager::kForceAreas |
                                           StreamingManager::kForceGlobal);
    if (sectorScale > 0.0f)
        gpStreamingManager->ScaleTerrainDetail(StreamingManager::kForceSectors, sectorScale);
}

} // namespace

// Each function finds its service when it is called, so the table stays valid while services come
// and go. A new answer needs its line here, or its field keeps the value it had.
void InstallWorldRenderAnswers()
{
    RenderWorldSource& source = GetRenderWorldSource();
    source.addBitmapFile = &WorldAddBitmapFile;
    source.removeBitmapFile = &WorldRemoveBitmapFile;
    source.addMaterialFile = &WorldAddMaterialFile;
    source.removeMaterialFile = &WorldRemoveMaterialFile;
    source.linkMaterial = &WorldLinkMaterial;
    source.sectorFiles = &WorldSectorFiles;
    source.groundHeight = &WorldGroundHeight;
    source.shadowMaps = &WorldShadowMaps;
    source.cubemapMaps = &WorldCubemapMaps;
    source.addEnvMapManager = &WorldAddEnvMapManager;
    source.removeEnvMapManager = &WorldRemoveEnvMapManager;
    source.residentSectors = &WorldResidentSectors;
    source.gatherSector = &WorldGatherSector;
    source.submitSectorObjects = &WorldSubmitSectorObjects;
    source.submitSectorHeightMap = &WorldSubmitSectorHeightMap;
    source.shadowWorld = &WorldShadowWorld;
    source.groundTriangles = &WorldGroundTriangles;
    source.font = &WorldFont;
    source.streamingCamera = &WorldStreamingCamera;
    source.updateSectorName = &WorldUpdateSectorName;
    source.ocean = &WorldOcean;
    source.setOceanSettings = &WorldSetOceanSettings;
    source.setOceanDrawn = &WorldSetOceanDrawn;
    source.setDomeHidden = &WorldSetDomeHidden;
    source.setSkyFade = &WorldSetSkyFade;
    source.earthVector = &WorldEarthVector;
    source.setEarthVector = &WorldSetEarthVector;
    source.showEarth = &WorldShowEarth;
    source.streams = &WorldStreams;
    source.refreshStreaming = &WorldRefreshStreaming;
    source.forceTerrainDetail = &WorldForceTerrainDetail;
}

void RemoveWorldRenderAnswers()
{
    // A default table replaces the whole, so no field still points to a function here.
    GetRenderWorldSource() = RenderWorldSource{};
}
