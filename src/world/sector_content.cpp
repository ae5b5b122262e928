/*
 * Holds what one sector's placement data turns into at run time: network hierarchies, two instance
 * layers, shadow-receiving materials, and grids that find entities by position. Positions are kept
 * in absolute world units and converted to the moving origin, so each Shift method must run when
 * the origin changes. The build order matters: the placement set is marked ready first, then
 * layers and networks are built, and BindShadowReceivers comes last because it patches the layers'
 * cloned materials and stores the corner that later shifts use. Instances and hierarchies go back
 * to the placement collection, so they must be freed before its files are removed.
 */
#include "world/sector_content.h"

#include "core/name_hash.h"
#include "render/camera/camera.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "render/render_instance.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "world/world_scenario_hooks.h"

#include <algorithm>
#include <cstring>

namespace {

// The index is shared with networkRoots and networkPositions, so the order here decides which root
// uses which entry.
constexpr const char* kSectorNetworkNames[SectorContent::kNetworkRoots] = {"NETWORK", "BLOCK"};
constexpr uint64_t kShadowSlotLayer = 0xC8AD93C95455291Bull;
constexpr uint64_t kBlendedShadowLayers[2] = {0x0123210123210123ull, 0x73078865CA37336Dull};
// The environment-map pass's object cull scale, by which dense reflections widen the reach.
constexpr float kDenseReflectionCullScale = 8.0f;

// The shadow bitmap in a texture slot, sampled with clamped borders.
void SetShadowSlot(TextureSlot& slot, RenderSection* bitmap)
{
    // A null bitmap is written too, which clears whatever the slot held before.
    slot.bitmap = bitmap;
    slot.settings[4] = 3; // slot bytes 28 and 29: the address modes
    slot.settings[5] = 3;
}

float* FirstLayerParameter(Material* material)
{
    MaterialLayer* layer = material && material->layerCount ? material->GetLayer(0) : nullptr;
    return layer ? reinterpret_cast<float*>(layer->GetParameterData(0)) : nullptr;
}

// Writes the corner relative to the origin and zeroes the second and fourth floats, unlike
// SetCloneOffset, which must leave those two alone. A material without a layer or parameter block
// is skipped.
void SetReceiverParameter(Material* material, const Vec4& corner, const Vec4& origin)
{
    if (float* p = FirstLayerParameter(material)) {
        p[0] = corner.x - origin.x;
        p[1] = 0.0f;
        p[2] = corner.z - origin.z;
        p[3] = 0.0f;
    }
}

// A clone keeps its height and extent: only x and z follow the origin.
void SetCloneOffset(Material* clone, const Vec4& corner, const Vec4& origin)
{
    if (float* p = FirstLayerParameter(clone)) {
        p[0] = corner.x - origin.x;
        p[2] = corner.z - origin.z;
    }
}

TextureSlotSet* FirstSet(Material* material)
{
    MaterialLayer* layer = material && material->layerCount ? material->GetLayer(0) : nullptr;
    return layer ? layer->GetTextureSlot(0) : nullptr;
}

} // namespace

// The manager is made in its member's place, so that it hears the origin shifts where it
// always did among the listeners.
SectorContent::SectorContent()
    : actors(gWorldScenarioHooks.newSectorActors ? gWorldScenarioHooks.newSectorActors() : nullptr)
{
}

SectorContent::~SectorContent()
{
    FreeNetworks();
    FreeLayers();
    ClearActorGrid();
    if (actors)
        actors->ReleaseActors();
}

// Empties both sets of lists and starts the bucket grid 128 units before the corner on each axis:
// a corner at 768 gives an origin of 640. The moving list is left as it is.
void SectorContent::BuildActorGrid(int32_t cornerX, int32_t cornerZ)
{
    for (std::vector<SectorActor*>& bucket : buckets)
        bucket.clear();
    bucketOriginX = float(cornerX - 128);
    bucketOriginZ = float(cornerZ - 128);
    bucketsBuilt = true;
    for (std::vector<SectorActor*>& list : nodeEntities)
        list.clear();
    nodeEntitiesBuilt = true;
}

// Drops the pointers without touching the entities, whose release is left to the actor manager.
// The moving list is emptied here as well.
void SectorContent::ClearActorGrid()
{
    for (std::vector<SectorActor*>& bucket : buckets)
        bucket.clear();
    bucketsBuilt = false;
    for (std::vector<SectorActor*>& list : nodeEntities)
        list.clear();
    nodeEntitiesBuilt = false;
    movingEntities.clear();
}

// The top four bits of each raw 16-bit coordinate pick the cell: 0x5A00 gives column 5 and 0x2000
// gives row 2. Nothing here checks that the grid was built or that the entity is already listed.
void SectorContent::AddToBucket(SectorActor* entity, uint16_t rawX, uint16_t rawZ)
{
    const uint32_t column = rawX >> 12 < 15 ? rawX >> 12 : 15;
    const uint32_t row = rawZ >> 12 < 15 ? rawZ >> 12 : 15;
    buckets[column + kBucketsPerSide * row].push_back(entity);
}

void SectorContent::AddMovingEntity(SectorActor* entity, int32_t cornerX, int32_t cornerZ)
{
    if (!entity)
        return;
    // Building the grid on demand cannot lose entities added earlier, because BuildActorGrid does
    // not clear the moving list.
    if (!bucketsBuilt)
        BuildActorGrid(cornerX, cornerZ);
    entity->placementFlags |= SectorActor::kStateMoving;
    movingEntities.push_back(entity);
}

// Compares pointers only and never reads the entity. Every occurrence goes, in buckets, node lists
// and the moving list, and the remaining entries keep their order.
void SectorContent::ForgetEntity(const SectorActor* entity)
{
    const auto drop = [entity](std::vector<SectorActor*>& list) {
        list.erase(std::remove(list.begin(), list.end(), entity), list.end());
    };
    for (std::vector<SectorActor*>& bucket : buckets)
        drop(bucket);
    for (std::vector<SectorActor*>& list : nodeEntities)
        drop(list);
    drop(movingEntities);
}

// Scans a square of buckets around the point, which must be in absolute coordinates like the
// bucket origin; a radius of 1 covers up to 9 cells. Results come in row, then column order, not
// by distance, and no exact distance is tested.
uint32_t SectorContent::FindActorsNear(const Vec4& point, int32_t cellRadius, int64_t typeCode, SectorActor** out,
                                       uint32_t capacity) const
{
    if (!bucketsBuilt)
        return 0;
    const int32_t column = int32_t((point.x - bucketOriginX) / kBucketSize);
    const int32_t row = int32_t((point.z - bucketOriginZ) / kBucketSize);
    uint32_t found = 0;
    for (int32_t r = row - cellRadius; r <= row + cellRadius; ++r)
        for (int32_t c = column - cellRadius; c <= column + cellRadius; ++c) {
            if (r < 0 || c < 0 || r >= int32_t(kBucketsPerSide) || c >= int32_t(kBucketsPerSide))
                continue;
            for (SectorActor* entity : buckets[c + int32_t(kBucketsPerSide) * r]) {
                // Tested before each write, so a full array ends the search and a capacity of 0
                // writes nothing.
                if (found >= capacity)
                    return found;
                // The filter is 64 bits wide so that -1, meaning any type, cannot match a real
                // 32-bit type code.
                if (entity && (typeCode == -1 || int64_t(entity->TypeCode()) == typeCode))
                    out[found++] = entity;
            }
        }
    return found;
}

// Must be called again after binding or unloading, since the flag is a snapshot of both files'
// state.
void SectorContent::MarkPlacementSetReady()
{
    placementReady = placementScene.IsBound() && placementMaterials.IsBound();
}

void SectorContent::InstantiateNetworks(float cornerX, float cornerZ, const Vec4& origin)
{
    for (uint32_t r = 0; r < kNetworkRoots; ++r) {
        // A root that already exists is kept, so a repeated call only fills the gaps and places
        // everything again.
        if (networkRoots[r])
            continue;
        HierarchyNode* root = InstantiateNamedHierarchy(placementCollection, kSectorNetworkNames[r]);
        if (!root)
            continue;
        const Vec4& t = root->local.row[3];
        // Stored in absolute units: a local x of 100 with a corner at 1536 gives 1636. Height is
        // not offset.
        networkPositions[r] = {t.x + cornerX, t.y, t.z + cornerZ, t.w};
        networkRoots[r] = root;
    }
    ShiftNetworks(origin);
}

// Places each root from its stored absolute position instead of adding deltas, so rounding errors
// do not build up over many shifts.
void SectorContent::ShiftNetworks(const Vec4& origin)
{
    for (uint32_t r = 0; r < kNetworkRoots; ++r)
        if (networkRoots[r])
            PlaceHierarchyRoot(networkRoots[r], networkPositions[r], origin);
}

void SectorContent::FreeNetworks()
{
    for (HierarchyNode*& root : networkRoots) {
        if (root)
            placementCollection.FreeHierarchy(root);
        // Cleared so that a later call, such as the destructor's after an unload, does not free
        // the hierarchy twice.
        root = nullptr;
    }
    // These point into the placement materials, so they must be gone before those are unloaded.
    shadowReceivers.clear();
}

void SectorContent::AddNetworkHierarchiesToScene(RenderScene* scene) const
{
    if (!scene)
        return;
    for (HierarchyNode* root : networkRoots)
        if (root)
            scene->AddHierarchy(root);
}

void SectorContent::AddNetworkInstancesToScene(RenderScene* scene) const
{
    if (!scene || !scene->camera)
        return;
    const Vec4 eye = scene->camera->world.row[3]; // relative to the origin, as the instances are
    // Scales the squared radius: a sphere of radius 10 is added when the eye is within about 17
    // units of its centre (square root of 300), or about 49 with dense reflections (square root of
    // 2400).
    const float k = GetManagerSwitches().denseReflection ? 3.0f * kDenseReflectionCullScale : 3.0f;
    for (HierarchyNode* root : networkRoots)
        for (HierarchyNode* node = root; node; node = node->next) {
            RenderInstance* instance = node->instance;
            if (!instance || !instance->levelCount || !instance->levels[0].object)
                continue;
            const auto* object = reinterpret_cast<const SceneObject*>(instance->levels[0].object->Body());
            const Vec4 centre =
                MatrixTransform({object->sphere[0], object->sphere[1], object->sphere[2], 1.0f}, instance->world);
            const float dx = centre.x - eye.x, dy = centre.y - eye.y, dz = centre.z - eye.z;
            if (dx * dx + dy * dy + dz * dz < k * object->sphere[3] * object->sphere[3])
                scene->AddInstance(instance);
        }
}

void SectorContent::BindShadowReceivers(const Vec4& sectorCorner, const Vec4& origin)
{
    if (!placementReady || !terrain.heightMap)
        return;
    // Kept for ShiftShadowReceivers, ShiftLayers and RebaseLayers, which receive only the origin.
    corner = sectorCorner;
    shadowBitmap = nullptr;
    if (Material* ground = terrain.materials.IsBound() ? terrain.materials.GetMaterial(0) : nullptr) {
        MaterialLayer* layer = ground->layerCount ? ground->GetLayer(0) : nullptr;
        // The ground's shadow bitmap is taken only from a layer with at least five texture sets;
        // otherwise it stays null and null is bound below.
        TextureSlotSet* slot1 = layer && layer->setCount >= 5 ? layer->GetTextureSlot(1) : nullptr;
        shadowBitmap = slot1 ? slot1->slots[0].bitmap : nullptr;
    }
    shadowReceivers.clear();
    const uint64_t shadowName = ComputeNameKey("SHADOW");
    for (uint32_t m = 0; m < placementMaterials.GetMaterialCount(); ++m) {
        Material* material = placementMaterials.GetMaterial(m);
        MaterialLayer* layer = material && material->layerCount ? material->GetLayer(0) : nullptr;
        if (!layer)
            continue;
        TextureSlotSet* set = layer->GetTextureSlot(0);
        // This layer kind finds its shadow slots by name, while receivers use the fixed slot 2.
        if (layer->parameterHashcode == kShadowSlotLayer) {
            for (uint32_t s = 0; set && s < set->GetSlotCount(); ++s)
                if (set->slots[s].name == shadowName)
                    SetShadowSlot(set->slots[s], shadowBitmap);
        } else if (layer->parameterHashcode == InstanceLayer::kShadowReceiverLayer) {
            // Receivers past the limit get neither the bitmap nor the offset, as they would not be
            // followed on later shifts.
            if (shadowReceivers.size() >= kMaxShadowReceivers)
                continue;
            if (set && set->GetSlotCount() > 2)
                SetShadowSlot(set->slots[2], shadowBitmap);
            SetReceiverParameter(material, corner, origin);
            shadowReceivers.push_back(material);
        } else if (layer->parameterHashcode == kBlendedShadowLayers[0] ||
                   layer->parameterHashcode == kBlendedShadowLayers[1]) {
            if (material->blendOp != 6)
                material->bucketId = 15;
        }
    }
    if (!layers[1].IsBuilt())
        return;
    // Clones are separate materials that the loop over the placement materials does not reach.
    for (Material* clone : layers[1].clones) {
        TextureSlotSet* set = FirstSet(clone);
        if (set && set->GetSlotCount() > 2)
            SetShadowSlot(set->slots[2], shadowBitmap);
        SetCloneOffset(clone, corner, origin);
    }
}

void SectorContent::ShiftShadowReceivers(const Vec4& origin)
{
    for (Material* material : shadowReceivers)
        SetReceiverParameter(material, corner, origin);
}

// Moves instances by the delta in x and z only, so an x of 900 with a delta of 768 becomes 132.
// Centres are recomputed from absolute positions instead.
void SectorContent::ShiftLayers(const Vec4& delta, const Vec4& origin)
{
    for (InstanceLayer& layer : layers) {
        for (PlacedInstance& p : layer.records) {
            p.instance->world.row[3].x -= delta.x;
            p.instance->world.row[3].z -= delta.z;
            p.centre = {p.worldCentre.x - origin.x, p.worldCentre.y - origin.y, p.worldCentre.z - origin.z, 1.0f};
        }
        for (Material* clone : layer.clones)
            SetCloneOffset(clone, corner, origin);
    }
}

// Unlike ShiftLayers, rebuilds each instance from its stored matrix and absolute position, so the
// result does not depend on earlier shifts. Height comes from the matrix unchanged.
void SectorContent::RebaseLayers(const Vec4& origin)
{
    for (InstanceLayer& layer : layers) {
        for (PlacedInstance& p : layer.records) {
            p.instance->world = p.matrix;
            p.instance->world.row[3] = {p.worldPosition.x - origin.x, p.matrix.row[3].y,
                                        p.worldPosition.z - origin.z, p.matrix.row[3].w};
            p.centre = {p.worldCentre.x - origin.x, p.worldCentre.y - origin.y, p.worldCentre.z - origin.z, 1.0f};
        }
        for (Material* clone : layer.clones)
            SetCloneOffset(clone, corner, origin);
    }
}

void SectorContent::FreeLayers()
{
    // Given back under one taking of the collections' lock, which the resource worker's
    // builds take too.
    std::vector<RenderInstance*> instances;
    for (InstanceLayer& layer : layers) {
        instances.clear();
        instances.reserve(layer.records.size());
        for (PlacedInstance& p : layer.records)
            instances.push_back(p.instance);
        placementCollection.FreeInstances(instances.data(), instances.size());
        // Cleared only after the instances are returned, since the records supply their pointers.
        layer.Clear();
    }
}
