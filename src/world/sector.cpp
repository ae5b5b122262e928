#include "world/sector.h"

#include "audio/gs_ambiance.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "krv_instance.h"
#include "physics/gs_physics.h"
#include "render/file_collection_2d.h"
#include "render/hierarchy_node.h"
#include "world/details/gs_details.h"
#include "world/gs_world.h"
#include "world/mng_electrical_network.h"
#include "world/mng_ocean.h"
#include "world/mng_tall_grass.h"
#include "world/placement_file.h"
#include "world/streaming_manager.h"
#include "world/terrain_queries.h"
#include "world/world_scenario_hooks.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kActorRecordBytes = 20;

// Every record of the group whose placement and node words lie in the entry, decoded as an
// actor's absolute world matrix: visit(record, matrix).
template <class Visit>
void ForEachActorRecord(const uint8_t* file, uint32_t size, const PlacementFile::Header& header,
                        const PlacementFile::Group& group, int32_t cornerX, int32_t cornerZ, Visit visit)
{
    for (uint32_t n = 0; n < group.count; ++n) {
        const uint8_t* record = group.Record(n);
        if (record + kActorRecordBytes > file + size)
            break;
        Matrix44 matrix;
        PlacementFile::DecodeActor(&matrix, record, header.minHeight, header.HeightStep(), cornerX, cornerZ);
        visit(record, matrix);
    }
}

} // namespace

// ---- bank

void SectorBank::loadContent()
{
    if (!owner) {
        ClearPending();
        return;
    }
    workerDone = false;
    // A read that completed while its slot was being emptied builds nothing.
    if (owner->state != Sector::kLoading) {
        ClearPending();
        return;
    }
    // Without an engine (tools, tests of the bank alone) the render half is built at once.
    queueRefused = gpEngineInstance && !gpEngineInstance->QueueResource(this);
    if (!gpEngineInstance)
        instanciate();
}

void SectorBank::instanciate()
{
    if (owner)
        owner->BuildRenderContent();
    else
        ClearPending();
}

// ---- sector

void Sector::AlignedFree::operator()(uint8_t* p) const
{
    ::operator delete(p, std::align_val_t(16));
}

Sector::Sector() : buffer(static_cast<uint8_t*>(::operator new(kBufferSize, std::align_val_t(16))))
{
    bank.owner = this;
}

Sector::~Sector()
{
    Unload();
}

void Sector::BuildRenderContent()
{
    // The ambiance zones of the type-10 entries go to the ambiance service, under its own lock.
    if (gpAmbiance)
        ForEachBankEntryOfType(bank, kAmbianceType,
                               [this](BankEntry& entry) { gpAmbiance->RegisterEmitters(entry.data, entry.usableSize, this); });

    // The terrain set: the height map placed from the descriptor, the other instances at the
    // sector's corner, both mirrors, everything at the current origin.
    content.terrain.sharedScenes = shared3D;
    content.terrain.sharedBitmaps = shared2D13;
    content.terrain.Bind(bank, bank.desc, float(cornerX), float(cornerZ), TerrainSet::kModeSector);

    BindPlacementSet();
    if (content.IsPlacementSetReady()) {
        const Vec4 origin = WorldOrigin();
        const Vec4 corner = Corner();
        const Vec4 offset{corner.x - origin.x, 0.0f, corner.z - origin.z, 0.0f};
        content.sharedScenes = shared3D;
        uint32_t size = 0;
        uint8_t* layer0 = bank.FindFirst(5, kLayer0, &size);
        content.layers[0].Build(content, 0, layer0, layer0 ? size : 0, offset, origin);
        uint8_t* layer1 = bank.FindFirst(5, kLayer1, &size);
        content.layers[1].Build(content, 1, layer1, layer1 ? size : 0, offset, origin);
        content.InstantiateNetworks(corner.x, corner.z, origin);
        content.BindShadowReceivers(corner, origin);
    }
    // The power lines: registered from here, the manager guards its slots itself.
    uint32_t powerSize = 0;
    uint8_t* power = bank.FindFirst(5, kPowerLines, &powerSize);
    powerLineFile = power && powerSize ? power : nullptr;
    powerLineSize = powerLineFile ? powerSize : 0;
    powerLineSlot = -1;
    if (powerLineFile && gpMngElectricalNetwork)
        powerLineSlot = gpMngElectricalNetwork->RegisterSector(this, powerLineFile, powerLineSize);
    // The lamps of the layers' placements are scanned here with the lamp glows.
    bank.workerDone.store(true, std::memory_order_release);
}

void Sector::BindPlacementSet()
{
    content.placementBitmapCount = 0;
    content.placementUvCount = 0;
    ForEachBankEntryOfType(bank, 5, [this](BankEntry& entry) {
        switch (entry.subtype) {
        case 0:
            content.placementScene.Load(entry.data, entry.usableSize);
            break;
        case 1:
            content.placementGeometry.Load(entry.data, entry.usableSize);
            break;
        case 2:
            content.placementMaterials.Load(entry.data, entry.usableSize);
            break;
        case 3:
            if (content.placementBitmapCount < SectorContent::kPlacementBitmaps &&
                content.placementBitmaps[content.placementBitmapCount].Load(entry.data, entry.usableSize))
                ++content.placementBitmapCount;
            break;
        case 15:
            if (content.placementUvCount < SectorContent::kPlacementUvAnimations &&
                content.placementUvAnimations[content.placementUvCount].Load(entry.data, entry.usableSize))
                ++content.placementUvCount;
            break;
        default:
            break;
        }
    });
    if (content.placementGeometry.IsBound())
        content.placementCollection.AddGeometryFile(&content.placementGeometry);
    if (content.placementScene.IsBound()) {
        content.placementCollection.AddSceneFile(&content.placementScene);
        if (content.placementMaterials.IsBound()) {
            // The ocean takes over the sector's sea and lake materials before they are linked.
            if (gpMngOcean)
                gpMngOcean->PatchWaterMaterials(&content.placementMaterials, true);
            content.placementScene.LinkMaterials(&content.placementMaterials);
            for (uint32_t i = 0; i < content.placementBitmapCount; ++i)
                content.placementMaterials.LinkBitmap(&content.placementBitmaps[i]);
            for (uint32_t i = 0; i < content.placementUvCount; ++i)
                content.placementMaterials.LinkUvAnimation(&content.placementUvAnimations[i]);
            if (shared2D13)
                shared2D13->LinkBitmapsToMaterial(&content.placementMaterials);
            if (shared2D14)
                shared2D14->LinkBitmapsToMaterial(&content.placementMaterials);
        }
    }
    content.MarkPlacementSetReady();
}

void Sector::UnbindPlacementSet()
{
    if (content.placementScene.IsBound())
        content.placementCollection.RemoveSceneFile(&content.placementScene);
    if (content.placementGeometry.IsBound())
        content.placementCollection.RemoveGeometryFile(&content.placementGeometry);
    content.placementScene.Unload();
    content.placementGeometry.Unload();
    content.placementMaterials.Unload();
    for (uint32_t i = 0; i < content.placementBitmapCount; ++i)
        content.placementBitmaps[i].Unload();
    content.placementBitmapCount = 0;
    content.placementUvCount = 0;
    content.MarkPlacementSetReady();
}

void Sector::FinishBuild()
{
    objects.clear();
    for (HierarchyNode* root : content.networkRoots)
        for (HierarchyNode* node = root; node; node = node->next)
            objects.push_back(node);
    SpawnActors();
    SpawnPedestrians();
    // The electrical network of entry 5/21 is registered here with its manager, which keeps
    // the returned handle for the unload.
    // The ocean patches the terrain and placement materials here (MngOcean::PatchMaterials),
    // each scene being linked to its materials again.
    // The road-patch and particle details receive entries 5/25 and 5/24 here.
    HandToDetails();
    AttachSpotTable();
    state = kResident;
    HandToPhysics();
    bank.ClearPending();
    // The running mode's live entities whose model files came with this load build them now.
    if (gWorldScenarioHooks.buildPendingModels)
        gWorldScenarioHooks.buildPendingModels();
}

void Sector::HandToDetails()
{
    if (!gpDetails)
        return;
    uint32_t patchSize = 0, emitterSize = 0;
    uint8_t* patches = bank.FindFirst(kPlacementType, kRoadPatches, &patchSize);
    uint8_t* emitters = bank.FindFirst(kPlacementType, kRoadPatchEmitters, &emitterSize);
    gpDetails->OnSectorLoaded(this, patches, patchSize, emitters, emitterSize);
}

void Sector::SpawnActors()
{
    uint32_t size = 0;
    const uint8_t* file = bank.FindFirst(kPlacementType, kActors, &size);
    PlacementFile::Header header;
    if (!file || !PlacementFile::ReadHeader(file, size, &header))
        return;
    content.BuildActorGrid(cornerX, cornerZ);
    if (!gWorldScenarioHooks.actorPrototype || !gWorldScenarioHooks.placeActor)
        return;
    PlacementFile::ForEachGroup(file, size, header, [&](const PlacementFile::Group& group) {
        const Entity* prototype = gWorldScenarioHooks.actorPrototype(group.key);
        if (!prototype)
            return;
        ForEachActorRecord(file, size, header, group, cornerX, cornerZ, [&](const uint8_t* record,
                                                                            const Matrix44& matrix) {
            // The record's data reaches the entity only when all of it lies in the entry.
            const uint8_t* data = record + PlacementFile::kExtraDataOffset;
            const bool whole = group.dataSize && data + group.dataSize <= file + size;
            gWorldScenarioHooks.placeActor(content, prototype, record, matrix, whole ? data : nullptr,
                                           whole ? group.dataSize : 0);
        });
    });
}

void Sector::SpawnPedestrians()
{
    uint32_t size = 0;
    const uint8_t* file = bank.FindFirst(kPlacementType, kLayer1, &size);
    PlacementFile::Header header;
    if (!file || !content.IsActorGridBuilt() || !gWorldScenarioHooks.pedestriansPresent ||
        !gWorldScenarioHooks.spawnPedestrian || !gWorldScenarioHooks.pedestriansPresent() ||
        !PlacementFile::ReadHeader(file, size, &header))
        return;
    const uint64_t spotKey = ComputeNameKey(kPedestrianGroup);
    PlacementFile::ForEachGroup(file, size, header, [&](const PlacementFile::Group& group) {
        if (group.key != spotKey)
            return;
        ForEachActorRecord(file, size, header, group, cornerX, cornerZ, [&](const uint8_t* record,
                                                                            const Matrix44& matrix) {
            if (SectorActor* entity = gWorldScenarioHooks.spawnPedestrian(content, matrix))
                content.AddToBucket(entity, PlacementFile::Word(record, 0), PlacementFile::Word(record, 4));
        });
    });
}

void Sector::AttachSpotTable()
{
    if (!gWorldScenarioHooks.installSectorSpots || !gpWorld || !gpWorld->GetStreamingManager())
        return;
    // The world table comes first: a level change cleared it.
    spotTable = gWorldScenarioHooks.installSectorSpots(this, gpWorld->GetStreamingManager()->IslandSpotBank(), true);
}

void Sector::HandToPhysics()
{
    if (!gpPhysics)
        return;
    const float areaX = float(bank.desc.areaCornerX), areaZ = float(bank.desc.areaCornerZ);
    uint32_t size = 0;
    if (const uint8_t* blob = bank.FindFirst(kPlacementType, kCollision0, &size))
        gpPhysics->AddSectorCollision(this, blob, size, areaX, areaZ, 0);
    if (const uint8_t* blob = bank.FindFirst(kPlacementType, kCollision1, &size))
        gpPhysics->AddSectorCollision(this, blob, size, areaX, areaZ, 1);
    if (const uint8_t* blob = bank.FindFirst(kPlacementType, kRoadGround, &size))
        gpPhysics->AddRoadGround(this, blob, size);
    HeightSamples samples;
    if (!GetHeightSamples(content.terrain.heightMap, &samples))
        return;
    // The tile table (five floats per tile) is handed on only when all of it lies in the
    // height map, read aligned.
    const uint32_t tiles = samples.tiles;
    std::vector<float> tileTable;
    if (samples.extra && samples.extraSize >= uint64_t(tiles) * tiles * 20) {
        tileTable.resize(size_t(tiles) * tiles * 5);
        std::memcpy(tileTable.data(), samples.extra, tileTable.size() * sizeof(float));
    }
    gpPhysics->AddTerrainHeightField(&content.terrain, samples.heights, int32_t(samples.verticesPerSide),
                                     samples.spacing, bank.desc.originX, bank.desc.originZ,
                                     tileTable.empty() ? nullptr : tileTable.data(), int32_t(tiles), int32_t(tiles));
}

void Sector::Poll()
{
    if (state != kLoading)
        return;
    if (!bank.IsLoaded()) {
        // A read that completed without a bank (missing or unparsable file) must not hold
        // the whole set back: the slot is empty.
        if (!bank.IsLoadPending())
            state = kFailed;
        return;
    }
    if (bank.queueRefused) {
        bank.queueRefused = gpEngineInstance && !gpEngineInstance->QueueResource(&bank);
        return;
    }
    if (bank.workerDone.load(std::memory_order_acquire)) {
        bank.workerDone = false;
        FinishBuild();
    }
}

void Sector::Unload()
{
    // No read may complete into the slot any more (a completion now queues nothing), and
    // the worker must not be building this sector while it is torn down.
    state = kEmpty;
    bank.CancelRead();
    if (gpEngineInstance && !gpEngineInstance->CancelResource(&bank) &&
        gpEngineInstance->GetWorkerCurrentJob() == &bank)
        gpEngineInstance->FlushResources(false);
    bank.queueRefused = false;
    bank.workerDone = false;

    if (powerLineSlot != -1 && gpMngElectricalNetwork)
        gpMngElectricalNetwork->UnregisterSector(powerLineSlot);
    powerLineSlot = -1;
    powerLineFile = nullptr;
    powerLineSize = 0;
    // The tall grass and the ambiance forget the sector here.
    if (gpAmbiance)
        gpAmbiance->UnregisterEmitters(this);
    CancelSectorGrassBuilds(gpMngTallGrass, this);
    if (gpPhysics) {
        gpPhysics->RemoveSectorCollision(this);
        gpPhysics->RemoveStaticProps(&content);
        gpPhysics->RemoveHeightField(&content.terrain);
    }
    content.terrain.Unload();
    if (gpStreamingManager)
        gpStreamingManager->StopSectorSounds(*this);
    content.FreeLayers();
    if (gpStreamingManager)
        gpStreamingManager->Spots().UnloadForSector(this);
    objects.clear();
    envMapObjects.clear();
    content.FreeNetworks();
    content.ClearActorGrid();
    if (content.actors)
        content.actors->ReleaseActors();
    if (spotTable && gWorldScenarioHooks.removeSectorSpots)
        gWorldScenarioHooks.removeSectorSpots(spotTable);
    spotTable = nullptr;
    // The road-patch and particle details remove the sector here.
    if (gpDetails)
        gpDetails->OnSectorUnloaded(this);
    UnbindPlacementSet();
    bank.Unload();
    bank.ClearPending();
    state = kEmpty;
    cell = GridCell();
    area = nullptr;
    waitingForArea = false;
}

void Sector::OnOriginShift(const Vec4* delta, const Vec4*, const Vec4* newOrigin)
{
    content.terrain.ShiftInstances(*newOrigin);
    content.terrain.ShiftHeightMap(*newOrigin);
    content.ShiftNetworks(*newOrigin);
    content.ShiftShadowReceivers(*newOrigin);
    content.ShiftLayers(*delta, *newOrigin);
}

bool Sector::IsNear(float radius, const Vec4& point) const
{
    const Vec4 origin = WorldOrigin();
    const float dx = point.x - (float(cornerX) + 384.0f - origin.x);
    const float dz = point.z - (float(cornerZ) + 384.0f - origin.z);
    const float reach = radius + 550.0f;
    return reach * reach >= dx * dx + dz * dz;
}
