#include "world/sector.h"

#include "core/logger.h"
#include "krv_instance.h"
#include "physics/gs_physics.h"
#include "render/file_collection_2d.h"
#include "render/hierarchy_node.h"
#include "world/gs_world.h"
#include "world/mng_ocean.h"

#include <new>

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
    // The services of the main thread (electrical network, ocean, details, spot tables) take
    // their part here once they exist; the sector is resident before the physics receives it.
    objects.clear();
    for (HierarchyNode* root : content.networkRoots)
        for (HierarchyNode* node = root; node; node = node->next)
            objects.push_back(node);
    state = kResident;
    if (gpPhysics) {
        // Collision, road ground and the height field go to the physics backend once it
        // builds static sector geometry.
    }
    bank.ClearPending();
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

    content.terrain.Unload();
    if (gpPhysics)
        gpPhysics->RemoveStaticProps(&content);
    content.FreeLayers();
    objects.clear();
    envMapObjects.clear();
    content.FreeNetworks();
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
