/*
 * Builds the drawable content of terrain areas from their banks and keeps it placed relative to a
 * movable world origin. AreaBank::instanciate has TerrainSet bind the bank's type 4 entries and
 * AreaNetwork its type 5 entries; each registers the files with its collection and then creates
 * instances or hierarchies from them. World positions are stored apart from the matrices, so an
 * origin shift recomputes placements instead of adding up differences. Room in the shared object
 * pools is checked before anything is created. On teardown the objects are freed while their
 * collection still exists, and the files are unbound last.
 */
#include "world/area_geometry.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "render/object_pool.h"
#include "render/render_context.h"
#include "render/render_instance.h"
#include "render/render_scene.h"
#include "render/vulkan/bitmap.h"
#include "world/gs_mng_resources.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The position in this array is the root index r used for roots, rootPositions and nodes.
constexpr const char* kNetworkRootNames[AreaNetwork::kRoots] = {"NETWORK", "BLOCK"};

// The render files of a terrain or network set.
struct SetFiles {
    Render3DD& scene;
    Render3DG& geometry;
    Render2DM& materials;
    Render2DB* bitmaps;
    // A reference, so that binding and unbinding change the owner's own count.
    uint32_t& bitmapCount;
    uint32_t bitmapCapacity;
};

// Subtype 0 binds the scene, 1 the geometry, 2 the material file, 3 the next bitmap while
// there is room (a bitmap that fails to bind takes no slot); false for other subtypes.
bool BindSetEntry(const BankEntry& entry, const SetFiles& files)
{
    switch (entry.subtype) {
    case 0:
        files.scene.Load(entry.data, entry.usableSize);
        return true;
    case 1:
        files.geometry.Load(entry.data, entry.usableSize);
        return true;
    case 2:
        files.materials.Load(entry.data, entry.usableSize);
        return true;
    case 3:
        // The count moves only after a successful load, so the slots below it are bound. A bitmap
        // that finds no room still returns true: the entry was recognised, and AreaNetwork::Load
        // must not try it as something else.
        if (files.bitmapCount < files.bitmapCapacity && files.bitmaps[files.bitmapCount].Load(entry.data, entry.usableSize))
            ++files.bitmapCount;
        return true;
    default:
        return false;
    }
}

// Unbinds every file of the set; no bitmap is left counted.
void UnbindSetFiles(const SetFiles& files)
{
    files.scene.Unload();
    files.geometry.Unload();
    files.materials.Unload();
    for (uint32_t i = 0; i < files.bitmapCount; ++i)
        files.bitmaps[i].Unload();
    files.bitmapCount = 0;
}

// Only the object of the first level decides. levelCount is tested first, so that levels[0] is not
// read from a descriptor without levels.
bool IsHeightMapDescriptor(const RenderSection* section)
{
    const auto* d = reinterpret_cast<const InstanceDescriptor*>(section->Body());
    return d->levelCount >= 1 && d->levels[0].object && d->levels[0].object->tag == kRenderTagHeightMapObject;
}

// x and z of the translation from a world position and the origin.
void PlaceRelative(Matrix44& m, const Vec4& world, const Vec4& origin)
{
    // Only x and z depend on the origin; y stays as it is. World x 5000 with origin x 4096 gives
    // 904.
    m.row[3].x = world.x - origin.x;
    m.row[3].z = world.z - origin.z;
}

uint8_t* MaterialBytes(Material* material)
{
    return reinterpret_cast<uint8_t*>(material);
}

} // namespace

WorldPools::WorldPools() : instancePool(FileCollection3D::GetInstancePool()), nodePool(FileCollection3D::GetNodePool())
{
}

bool WorldPools::HaveRoom(uint64_t instances, uint64_t nodes) const
{
    // Shared by all callers, so the warning appears once per run however many placements are
    // skipped; exchange lets a single thread report it.
    static std::atomic<bool> reported{false};
    // Compares only and reserves nothing: objects taken by others after this call can use up the
    // room it saw.
    const bool room = instancePool.Capacity() - instancePool.InUse() >= instances &&
                      nodePool.Capacity() - nodePool.InUse() >= nodes;
    if (!room && !reported.exchange(true))
        LOG_WARN("The render object pools are exhausted: world placements that do not fit are skipped\n");
    return room;
}

uint64_t WorldPools::InstanceRoom() const
{
    return instancePool.Capacity() - instancePool.InUse();
}

bool WorldPoolsHaveRoom(uint64_t instances, uint64_t nodes)
{
    return WorldPools().HaveRoom(instances, nodes);
}

// Replaces x and z of the root's local translation and leaves its height. The world matrices are
// rebuilt afterwards because they derive from the local ones.
void PlaceHierarchyRoot(HierarchyNode* root, const Vec4& world, const Vec4& origin)
{
    root->local.row[3].x = world.x - origin.x;
    root->local.row[3].z = world.z - origin.z;
    HierarchyNode::UpdateWorldMatrix(root, false);
}

// Asks for one instance and one node per record before creating anything, so that a hierarchy is
// not started when the pools cannot hold all of it. Returns null when the name is not found or
// there is no room.
HierarchyNode* InstantiateNamedHierarchy(FileCollection3D& collection, const char* name)
{
    const uint64_t key = ComputeNameKey(name);
    const uint64_t records = HierarchyRecordCount(collection, key);
    if (!records || !WorldPoolsHaveRoom(records, records))
        return nullptr;
    return collection.InstantiateHierarchy(key);
}

// The first scene file with a matching hierarchy record decides. subtreeCount leaves out the root
// itself, hence the 1 added: a root with 64 descendants counts 65. A result of 0 means not found.
uint64_t HierarchyRecordCount(FileCollection3D& collection, uint64_t hashcode)
{
    for (CollectionEntry* e = collection.GetSceneFiles().head; e; e = e->next) {
        auto* file = static_cast<Render3DD*>(e->object);
        RenderSection* root = file->FindHierarchy(hashcode);
        if (root && file->IsHierarchyRecord(root))
            return uint64_t(reinterpret_cast<const HierarchyRecord*>(root->Body())->subtreeCount) + 1;
    }
    return 0;
}

// ---- TerrainDesc

void TerrainDesc::Set(const char* text, int32_t cornerX, int32_t cornerZ, int32_t originXIn, int32_t originZIn,
                      float cell, int32_t lastValue)
{
    // strnlen reads at most kNameSize characters, so a text without a terminator is not read past
    // that. A name that leaves no room for its terminator becomes "NoName" instead of being cut
    // short.
    const size_t length = text ? strnlen(text, kNameSize) : 0;
    if (!text || length >= kNameSize)
        std::snprintf(name, sizeof name, "%s", "NoName");
    else
        std::memcpy(name, text, length + 1);
    areaCornerX = cornerX;
    areaCornerZ = cornerZ;
    heightMapOriginX = originXIn;
    heightMapOriginZ = originZIn;
    cellSize = cell;
    last = lastValue;
}

// Set does not compute these values, so this must run after it and before they are used;
// TerrainSet::Bind calls it ahead of placing the height map.
void TerrainDesc::UpdateExtents()
{
    originX = float(heightMapOriginX);
    originZ = float(heightMapOriginZ);
    extent = cellSize * float(kCells);
    // One sixteenth of the extent, so 16 patches lie along each side: an extent of 1600 gives
    // patches of 100 and halves of 50.
    patchSize = extent * 0.0625f;
    halfPatchSize = patchSize * 0.5f;
}

// ---- AreaNetwork

AreaNetwork::AreaNetwork() : files2D(std::make_unique<FileCollection2D>()), files3D(std::make_unique<FileCollection3D>())
{
}

AreaNetwork::~AreaNetwork()
{
    Reset();
}

// The hierarchies go first because they are freed through files3D, which is replaced below. The
// new collections drop their references to the member files before those files are unbound.
void AreaNetwork::Reset()
{
    for (HierarchyNode*& root : roots) {
        if (root)
            files3D->FreeHierarchy(root);
        root = nullptr;
    }
    // These pointers refer to instances of the hierarchies just freed.
    std::memset(nodes, 0, sizeof nodes);
    files2D = std::make_unique<FileCollection2D>();
    files3D = std::make_unique<FileCollection3D>();
    UnbindSetFiles({scene, geometry, materials, bitmaps, bitmapCount, kBitmaps});
    uvCount = 0;
    ready = false;
}

bool AreaNetwork::Load(Bank& bank)
{
    Reset();
    const SetFiles files{scene, geometry, materials, bitmaps, bitmapCount, kBitmaps};
    ForEachBankEntryOfType(bank, 5, [this, &files](BankEntry& entry) {
        // BindSetEntry runs first and claims subtypes 0 to 3, so only an entry it refuses is tried
        // as an animation. As with the bitmaps, a failed load takes no slot.
        if (!BindSetEntry(entry, files) && entry.subtype == 15 && uvCount < kUvAnimations &&
            uvAnimations[uvCount].Load(entry.data, entry.usableSize))
            ++uvCount;
    });
    for (uint32_t i = 0; i < bitmapCount; ++i)
        files2D->AddBitmapFile(&bitmaps[i]);
    for (uint32_t i = 0; i < uvCount; ++i)
        files2D->AddUvAnimation(&uvAnimations[i]);
    if (materials.IsBound())
        files2D->AddMaterialFile(&materials);
    if (geometry.IsBound())
        files3D->AddGeometryFile(&geometry);
    if (scene.IsBound())
        files3D->AddSceneFile(&scene);
    // Scene and materials are enough; missing geometry, bitmaps or animations do not make the load
    // fail.
    ready = scene.IsBound() && materials.IsBound();
    if (ready)
        scene.LinkMaterials(&materials);
    return ready;
}

void AreaNetwork::Instantiate(int32_t areaX, int32_t areaZ, int32_t cornerX, int32_t cornerZ, const Vec4& origin)
{
    if (!ready)
        return;
    for (uint32_t r = 0; r < kRoots; ++r) {
        // A root that exists is kept, so a repeated call creates only the missing ones, for
        // example after the pools had no room.
        if (roots[r])
            continue;
        HierarchyNode* root = InstantiateNamedHierarchy(*files3D, kNetworkRootNames[r]);
        if (!root)
            continue;
        for (int32_t j = 0; j < 8; ++j)
            for (int32_t k = 0; k < 8; ++k) {
                char name[48];
                // The name gives k before j, while the slot puts j first: "Sector-3-5-2-1" goes to
                // slot 1 * 8 + 2 = 10. A sector not found leaves a null slot.
                std::snprintf(name, sizeof name, "Sector-%d-%d-%d-%d", areaX, areaZ, k, j);
                HierarchyNode* node = HierarchyNode::FindByHashcode(root, ComputeNameKey(name));
                nodes[r][j * 8 + k] = node ? node->instance : nullptr;
            }
        const Vec4& local = root->local.row[3];
        // The loaded position is relative to the area's corner, so the corner is added: 12 with a
        // corner at 4000 is stored as 4012. This must happen before ShiftOrigin overwrites x and z
        // of the local matrix.
        rootPositions[r] = {local.x + float(cornerX), local.y, local.z + float(cornerZ), local.w};
        roots[r] = root;
    }
    ShiftOrigin(origin);
}

void AreaNetwork::ShiftOrigin(const Vec4& origin)
{
    for (uint32_t r = 0; r < kRoots; ++r)
        if (roots[r])
            PlaceHierarchyRoot(roots[r], rootPositions[r], origin);
}

// ---- TerrainSet

TerrainSet::TerrainSet(bool withNetwork)
{
    // Without a network the pointer stays null, which AddVisibleSectorNodes and Unload test for.
    if (withNetwork)
        network = std::make_unique<AreaNetwork>();
}

TerrainSet::~TerrainSet()
{
    Unload();
}

// Matches the bound bitmap's hashcode, not its slot, and returns null when this set does not hold
// it. The pointer refers to a member of the set, so it is of use only while the set stays loaded.
Render2DB* TerrainSet::FindBitmapFile(uint64_t hashcode) const
{
    for (uint32_t i = 0; i < bitmapCount; ++i) {
        if (!bitmaps[i].IsBound())
            continue;
        const Bitmap* bitmap = bitmaps[i].GetBitmap();
        if (bitmap && bitmap->hashcode == hashcode)
            return const_cast<Render2DB*>(&bitmaps[i]);
    }
    return nullptr;
}

void TerrainSet::SetupMaterial(Material* material, TerrainDesc& desc, int32_t mode, const TerrainSet& set)
{
    if (!material)
        return;
    uint8_t* bytes = MaterialBytes(material);
    // The material bytes are written before ComputeShaderKind, as in ResetMaterialMode, so that
    // the kind is worked out with the new values in place.
    bytes[31] = kTerrainMaterialFlag;
    bytes[29] = mode == kModeSector ? 1 : 0;
    bytes[32] = 0x02;
    bytes[33] = 0x01;
    bytes[34] = 6;
    material->ComputeShaderKind();

    MaterialLayer* layer = material->layerCount ? material->GetLayer(0) : nullptr;
    // With five or more texture sets, slot 1 stays and is noted in desc. With fewer, slot 1 is
    // emptied and the layer is cut down to its first set.
    if (layer && layer->setCount >= 5) {
        TextureSlotSet* slot1 = layer->GetTextureSlot(1);
        desc.bitmapFiles[1] = slot1 && slot1->GetSlotCount() ? set.FindBitmapFile(slot1->slots[0].hashcode) : nullptr;
        desc.slot1Bitmap = slot1 ? slot1->slots[0].bitmap : nullptr;
    } else if (layer) {
        if (TextureSlotSet* slot1 = layer->GetTextureSlot(1)) {
            slot1->slotCount = 0;
            slot1->slots[0].hashcode = 0;
            slot1->slots[0].bitmap = nullptr;
        }
        layer->setCount = 1;
        TextureSlotSet* slot0 = layer->GetTextureSlot(0);
        if (slot0 && slot0->slots[0].hashcode == ComputeNameKey("RIDED-C"))
            layer->Byte(56) = 1;
    }
    if (layer && layer->kind == kLayerTextureList) {
        TextureSlotSet* slot0 = layer->GetTextureSlot(0);
        TextureSlotSet* slot3 = layer->GetTextureSlot(3);
        // A missing or empty slot, or a bitmap outside this set, leaves null in desc, so readers
        // of bitmapFiles must expect it.
        desc.bitmapFiles[0] = slot0 && slot0->GetSlotCount() ? set.FindBitmapFile(slot0->slots[0].hashcode) : nullptr;
        desc.bitmapFiles[2] = slot3 && slot3->GetSlotCount() ? set.FindBitmapFile(slot3->slots[0].hashcode) : nullptr;
    }
    if (gpRenderContext)
        gpRenderContext->ResolveMaterialShaders(material, 0);
}

// Returns byte 29 to the value it has outside sector mode; the other bytes that SetupMaterial
// writes, apart from byte 31, are left alone.
void TerrainSet::ResetMaterialMode(Material* material)
{
    if (!material)
        return;
    MaterialBytes(material)[31] = kTerrainMaterialFlag;
    MaterialBytes(material)[29] = 0;
    material->ComputeShaderKind();
}

// Creates a further instance of the height map's own descriptor, with the same matrix and error
// threshold but its own table in slot 1. heightMap must already be set. Null means no room or a
// failed creation, which callers accept.
RenderInstance* TerrainSet::MakeMirror(const uint8_t* descriptor, uint64_t hashcode, uint8_t* table)
{
    if (!WorldPoolsHaveRoom(1))
        return nullptr;
    RenderInstance* mirror = collection.InstantiateInstance(descriptor, hashcode);
    if (!mirror)
        return nullptr;
    mirror->world = heightMap->world;
    mirror->UpdateScale();
    mirror->detailTables[0] = nullptr;
    mirror->detailTables[1] = table;
    mirror->detailFlags = 0;
    mirror->errorThreshold = heightMap->errorThreshold;
    mirror->flags &= ~(RenderInstance::kFlagCullObjects | RenderInstance::kFlagAutoLevel);
    return mirror;
}

// The mirrors go first: the second one may still use the table in mirrorTableStorage and, through
// it, the pooled material, so both are given up only afterwards.
void TerrainSet::FreeMirrors()
{
    for (RenderInstance*& mirror : mirrors) {
        if (mirror)
            collection.FreeInstance(mirror);
        mirror = nullptr;
    }
    if (mirrorMaterial && gpMngResources)
        gpMngResources->terrain.Release(mirrorMaterial);
    mirrorMaterial = nullptr;
    mirrorTableStorage.clear();
}

// Gives the mirror its own material table whose first entry leads to a pooled material, so that
// this material can differ from the height map's. The mirror is switched over at the very end;
// when something is missing before that, the storage is cleared and the mirror keeps the material
// it had.
void TerrainSet::CloneMirrorMaterial(RenderInstance* mirror)
{
    const uint32_t tableSize = mirror->GetMaterialTableSize();
    if (!gpMngResources || tableSize <= 16)
        return;
    // Kept in a member because the mirror goes on using the table after this call returns.
    mirrorTableStorage.assign(tableSize, 0);
    void* copy = mirror->CopyMaterialTable(mirrorTableStorage.data());
    Material* source = mirror->GetMaterial(0);
    MaterialLayer* sourceLayer = source && source->layerCount ? source->GetLayer(0) : nullptr;
    if (!copy || !sourceLayer || sourceLayer->kind != kLayerTextureList) {
        mirrorTableStorage.clear();
        return;
    }
    Material* pooled = gpMngResources->terrain.Acquire();
    MaterialLayer* layer = pooled && pooled->layerCount ? pooled->GetLayer(0) : nullptr;
    if (!layer || layer->kind != kLayerTextureList) {
        if (pooled)
            gpMngResources->terrain.Release(pooled);
        mirrorTableStorage.clear();
        return;
    }
    // The texture sets, as far as the pooled material has room for them.
    const uint32_t ownSets = std::min(layer->setCount, kMaxTextureSets);
    uint32_t copied = 0;
    // Five source sets and room for three copy three. A missing set ends the loop, so the copied
    // ones run from 0 without a gap and setCount covers no set that was not filled.
    for (uint32_t n = 0; n < std::min(sourceLayer->setCount, ownSets); ++n) {
        TextureSlotSet* from = sourceLayer->GetTextureSlot(n);
        RenderSection* to = layer->SetSection(n);
        if (!from || !to)
            break;
        std::memcpy(to->Body(), from, sizeof(TextureSlotSet));
        ++copied;
    }
    layer->setCount = copied;
    // The record up to its own last 32 bytes; its layers stay its own.
    const uint16_t ownLayerCount = pooled->layerCount;
    // This overwrites layerCount with the source's value, which need not match the layers the
    // pooled material owns, so its own count is saved before and put back after.
    std::memcpy(pooled, source, sizeof(Material) - 32);
    pooled->layerCount = ownLayerCount;
    pooled->link16 = nullptr;
    uint8_t* bytes = MaterialBytes(pooled);
    bytes[31] = 1;
    bytes[32] = 5;
    bytes[33] = 6;
    bytes[34] = 1;
    std::memcpy(layer->options, sourceLayer->options, sizeof layer->options);
    layer->Byte(57) = 1;
    if (gpRenderContext)
        gpRenderContext->ResolveMaterialShaders(pooled, 0);
    pooled->ComputeShaderKind();
    auto* table = static_cast<RenderSection*>(copy);
    // Entry 0 now leads to the pooled material. It is set before the mirror receives the table, so
    // the mirror never uses a half-prepared one.
    reinterpret_cast<SceneHashEntry*>(table->Body())[0].section = pooled->Section();
    mirror->materialBank = table;
    // Remembered so that FreeMirrors can return it to the pool.
    mirrorMaterial = pooled;
}

// Needs a desc already filled by Set. Objects are first placed at world positions, which are
// recorded, and only the two shifts at the end make them relative to the origin. Without a scene
// file the work ends early and no instance is made.
void TerrainSet::Bind(Bank& bank, TerrainDesc& desc, float offsetX, float offsetZ, int32_t mode)
{
    bitmapCount = 0;
    const SetFiles files{scene, geometry, materials, bitmaps, bitmapCount, kBitmaps};
    ForEachBankEntryOfType(bank, 4, [&files](BankEntry& entry) { BindSetEntry(entry, files); });
    if (geometry.IsBound())
        collection.AddGeometryFile(&geometry);
    if (!scene.IsBound())
        return;

    desc.UpdateExtents();
    collection.AddSceneFile(&scene);
    if (materials.IsBound()) {
        scene.LinkMaterials(&materials);
        for (uint32_t i = 0; i < bitmapCount; ++i)
            materials.LinkBitmap(&bitmaps[i]);
        if (sharedBitmaps)
            sharedBitmaps->LinkBitmapsToMaterial(&materials);
        // Only the first material gets the terrain setup, after the bitmaps have been linked,
        // since SetupMaterial reads the bitmap pointer of its slot.
        SetupMaterial(materials.GetMaterial(0), desc, mode, *this);
    }

    for (uint32_t i = 0;; ++i) {
        RenderSection* section = scene.GetInstance(i);
        if (!section)
            break;
        // With a full pool the loop ends, but the instances made so far are kept and still shifted
        // below.
        if (!WorldPoolsHaveRoom(1))
            break;
        const uint64_t hashcode = scene.GetInstanceHashcode(section);
        RenderInstance* instance = collection.InstantiateInstance(section->Body(), hashcode);
        if (!instance)
            continue;
        if (!IsHeightMapDescriptor(section)) {
            // Positions in the file are relative to the area, and the offset makes them world
            // positions: x 25 with an offset of 2000 is recorded as 2025.
            instance->world.row[3].x += offsetX;
            instance->world.row[3].z += offsetZ;
            const Vec4& t = instance->world.row[3];
            // Both lists grow together; ShiftInstances relies on the same index meaning the same
            // object.
            instances.push_back(instance);
            instancePositions.push_back({t.x, t.y, t.z, 1.0f});
            continue;
        }
        const float cell = desc.cellSize;
        // Scales x and z by the cell size and leaves heights alone. With a cell of 50, a vertex at
        // x 3 lands at originX + 150.
        instance->world.row[0] = {cell, 0.0f, 0.0f, 0.0f};
        instance->world.row[1] = {0.0f, 1.0f, 0.0f, 0.0f};
        instance->world.row[2] = {0.0f, 0.0f, cell, 0.0f};
        instance->world.row[3] = {desc.originX, 0.0f, desc.originZ, 1.0f};
        instance->UpdateScale();
        // A second height map takes the place of the first, which goes back to the pool.
        if (heightMap)
            collection.FreeInstance(heightMap);
        heightMap = instance;
        // Saved while the matrix still holds the world position, because ShiftHeightMap overwrites
        // x and z.
        heightMapPosition = instance->world.row[3];
        // The instance gets pointers to tables owned by this set, so it must be freed before the
        // set goes away.
        for (uint32_t t = 0; t < 3; ++t)
            instance->detailTables[t] = heightMapTables[t];
        instance->detailFlags = 0;
        // The coarse threshold needs both a mode other than sector and a cell above 100; a cell of
        // exactly 100 stays fine.
        instance->errorThreshold = mode != kModeSector && cell > 100.0f ? kCoarseThreshold : kFineThreshold;

        // Mirrors of an earlier height map are dropped here, after the new one is in place,
        // because MakeMirror copies its matrix and threshold.
        FreeMirrors();
        mirrors[0] = MakeMirror(section->Body(), hashcode, mirrorTables[0]);
        // A level has only the first mirror, so the material is cloned only in the other modes.
        if (mode != kModeLevel)
            mirrors[1] = MakeMirror(section->Body(), hashcode, mirrorTables[1]);
        if (mirrors[1])
            CloneMirrorMaterial(mirrors[1]);
    }

    const Vec4 origin = WorldOrigin();
    ShiftInstances(origin);
    ShiftHeightMap(origin);
}

void TerrainSet::ShiftHeightMap(const Vec4& origin)
{
    if (!heightMap)
        return;
    PlaceRelative(heightMap->world, heightMapPosition, origin);
    // The mirrors take the whole matrix, so they stay exactly on the height map after a shift.
    for (RenderInstance* mirror : mirrors)
        if (mirror)
            mirror->world = heightMap->world;
}

void TerrainSet::ShiftInstances(const Vec4& origin)
{
    for (size_t i = 0; i < instances.size(); ++i)
        PlaceRelative(instances[i]->world, instancePositions[i], origin);
}

// 0 selects the height map, 1 and 2 the mirrors. One that was not created is passed over.
void TerrainSet::AddToScene(RenderScene* scene, uint32_t which) const
{
    if (!scene || which > 2)
        return;
    RenderInstance* instance = which == 0 ? heightMap : mirrors[which - 1];
    if (instance)
        scene->AddInstance(instance);
}

void TerrainSet::AddVisibleSectorNodes(RenderScene* scene, int32_t columns, int32_t rows,
                                       const TerrainSet* rightNeighbour, uint32_t* counter) const
{
    if (!scene || columns <= 0 || rows <= 0 || !network || !heightMap || !counter)
        return;
    // A patch counts as shown only when tables 0 and 1 both hold at most 253 at its index; 254 or
    // 255 in either hides it. A null map or an index past the table counts as hidden.
    auto shown = [](const RenderInstance* map, uint32_t index) {
        return index < kTableBytes && map && map->detailTables[0] && map->detailTables[1] &&
               map->detailTables[0][index] <= 253 && map->detailTables[1][index] <= 253;
    };
    const RenderInstance* neighbourMap = rightNeighbour ? rightNeighbour->heightMap : nullptr;
    for (uint32_t r = 0; r < AreaNetwork::kRoots; ++r) {
        if (!network->roots[r])
            continue;
        for (int32_t a = 0; a < 8; ++a)
            for (int32_t k = 0; k < 8 && *counter < AreaNetwork::kMaxNodesPerFrame; ++k) {
                RenderInstance* node = network->nodes[r][a * 8 + k];
                if (!node)
                    continue;
                bool visible = false;
                // With two columns and two rows, a = 3 and k = 2 give d = 1 + 4 = 5, so the node
                // covers columns 5 and 6 of rows 6 and 7. Row 6, column 5 has index 6 * 18 + 5 =
                // 113.
                const int32_t d = (a & 1) + columns * k;
                for (int32_t l = 0; l < rows && !visible; ++l) {
                    const int32_t row = rows * a + l;
                    if (row >= 16)
                        continue;
                    for (int32_t m = 0; m < columns && !visible; ++m) {
                        const int32_t column = d + m;
                        const uint32_t index = uint32_t(row * 18 + column);
                        // Columns from 16 on are looked up in the right neighbour; without one
                        // they count as hidden. One shown patch is enough and ends both loops.
                        visible = column < 16 ? shown(heightMap, index) : shown(neighbourMap, index + 2);
                    }
                }
                if (visible) {
                    scene->AddInstance(node);
                    ++*counter;
                }
            }
    }
}

// Instances are freed before the scene and geometry they were made from are removed. This runs
// twice when an AreaBank is destroyed, from its destructor and from TerrainSet's; the emptied
// lists and null pointers leave the second run nothing to free.
void TerrainSet::Unload()
{
    for (RenderInstance* instance : instances)
        collection.FreeInstance(instance);
    instances.clear();
    instancePositions.clear();
    FreeMirrors();
    if (heightMap)
        collection.FreeInstance(heightMap);
    heightMap = nullptr;
    // The second table stays as the detail pass left it.
    std::memset(heightMapTables[0], 0, kTableBytes);
    std::memset(heightMapTables[2], 0, kTableBytes);
    // The network is emptied but kept, so that a later load can use it again.
    if (network)
        network->Reset();
    // The files go too, so that a reloaded terrain does not add them again.
    collection.RemoveSceneFile(&scene);
    collection.RemoveGeometryFile(&geometry);
    UnbindSetFiles({scene, geometry, materials, bitmaps, bitmapCount, kBitmaps});
}

// ---- AreaBank

void AreaBank::AlignedFree::operator()(uint8_t* p) const
{
    ::operator delete(p, std::align_val_t(16));
}

// The buffer is allocated once for the life of the object. Memory from the aligned operator new
// must be released with the same alignment, which AlignedFree does.
AreaBank::AreaBank() : buffer(static_cast<uint8_t*>(::operator new(kBufferSize, std::align_val_t(16))))
{
}

AreaBank::~AreaBank()
{
    // The terrain goes before the bank because its files were bound to the data of the bank's
    // entries.
    terrain.Unload();
    Bank::Unload();
}

void AreaBank::loadContent()
{
    // Area banks are read synchronously: the terrain is built at once on this thread.
    instanciate();
}

void AreaBank::instanciate()
{
    if (!owner)
        return;
    terrain.Bind(*this, desc, float(cornerX), float(cornerZ), TerrainSet::kModeArea);
    // A network that is not ready is left out, and the area still becomes resident with its
    // terrain alone.
    if (terrain.network->Load(*this))
        terrain.network->Instantiate(cellX, cellZ, cornerX, cornerZ, WorldOrigin());
    state = kResident;
    ClearPending();
}

void AreaBank::Unload()
{
    terrain.Unload();
    Bank::Unload();
    // Set after both unloads, with the cell at -1 so that the bank no longer names the area it
    // held.
    state = kEmpty;
    cellX = -1;
    cellZ = -1;
}
