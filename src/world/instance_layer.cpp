/*
 * Fills a sector layer from a placement file. Build empties the layer, reserves its records and
 * walks the file's groups, finding each group's descriptor, placing its lamps and taking render
 * instances in batches. Each instance made goes through AddPlacement, which positions it, gives it
 * a static body when physics exists and stores its record, listed by node. Layers other than 0
 * also pass through CloneShadowMaterials and CloneMaterial. The copied tables and clones live in
 * blocks the layer owns while instances point into them, so the instances must be given back
 * before Clear or a new Build.
 */
#include "world/instance_layer.h"

#include "physics/gs_physics.h"
#include "render/material.h"
#include "render/render_3dd.h"
#include "render/render_instance.h"
#include "world/area_geometry.h"
#include "world/placement_file.h"
#include "world/sector_content.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr float kPanelLevelRadius = 25.0f;
// Placements taken from the pool under one taking of the collections' lock.
constexpr size_t kInstanceBatch = 64;

// Null when there is no material, no layer or no parameter data, so callers test the result before
// writing floats through it.
float* LayerParameter0(Material* material)
{
    MaterialLayer* layer = material && material->layerCount ? material->GetLayer(0) : nullptr;
    return layer ? reinterpret_cast<float*>(layer->GetParameterData(0)) : nullptr;
}

} // namespace

// Memory from an aligned operator new must be freed with the same alignment, so the 16 here and in
// NewBlock change together.
void InstanceLayer::AlignedFree::operator()(uint8_t* p) const
{
    ::operator delete(p, std::align_val_t(16));
}

InstanceLayer::Block InstanceLayer::NewBlock(size_t size)
{
    auto* p = static_cast<uint8_t*>(::operator new(size, std::align_val_t(16)));
    std::memset(p, 0, size);
    return Block(p);
}

InstanceLayer::InstanceLayer() = default;
InstanceLayer::~InstanceLayer() = default;

void InstanceLayer::Clear()
{
    // The node lists hold addresses of records, and the clone lists hold addresses inside
    // cloneBlocks, so all of them are emptied together.
    records.clear();
    for (std::vector<PlacedInstance*>& list : nodes)
        list.clear();
    tableCopies.clear();
    cloneBlocks.clear();
    clonedFrom.clear();
    clones.clear();
    lamps.clear();
    built = false;
}

Material* InstanceLayer::CloneMaterial(Material* source, float offsetX, float offsetZ)
{
    // A source cloned before returns the same clone, and the offsets of that first request stand.
    // This holds as long as one build serves one sector.
    for (const auto& [from, clone] : clonedFrom)
        if (from == source)
            return clone;
    if (clones.size() >= kMaxClones)
        return nullptr;
    const uint32_t size = source->GetCloneSize(2);
    if (!size)
        return nullptr;
    Block block = NewBlock(size_t(size) + 16);
    Material* clone = source->Clone(block.get(), 2);
    // On failure the block frees itself and nothing is noted, so a later request for the same
    // source tries again.
    if (!clone)
        return nullptr;
    // Elements 0, 2 and 3 take the sector's x offset, z offset and extent; element 1 keeps what
    // the clone brought.
    if (float* p = LayerParameter0(clone)) {
        p[0] = offsetX;
        p[2] = offsetZ;
        p[3] = SectorContent::kSectorExtent;
    }
    // Moving the block hands over ownership but not the memory, so the clone pointer stays valid.
    cloneBlocks.push_back(std::move(block));
    clonedFrom.emplace_back(source, clone);
    clones.push_back(clone);
    return clone;
}

// Works lazily: the table is copied when the first shadow receiver turns up, so an instance
// without one keeps the table it came with.
void InstanceLayer::CloneShadowMaterials(RenderInstance* instance, float offsetX, float offsetZ)
{
    const uint32_t tableSize = instance->GetMaterialTableSize();
    if (tableSize <= 16)
        return;
    RenderSection* copy = nullptr;
    const uint32_t count = instance->GetMaterialCount();
    for (uint32_t i = 0; i < count; ++i) {
        Material* material = instance->GetMaterial(i);
        MaterialLayer* layer = material && material->layerCount ? material->GetLayer(0) : nullptr;
        if (!layer || layer->parameterHashcode != kShadowReceiverLayer)
            continue;
        if (!copy) {
            Block block = NewBlock(tableSize);
            if (!instance->CopyMaterialTable(block.get()))
                return;
            // The address is taken before the block moves into tableCopies, which keeps the memory
            // alive for the instance.
            copy = reinterpret_cast<RenderSection*>(block.get());
            instance->materialBank = copy;
            tableCopies.push_back(std::move(block));
        }
        // With no clone to be had, as when all 64 are used, the copied entry goes on naming the
        // source material.
        if (Material* clone = CloneMaterial(material, offsetX, offsetZ))
            reinterpret_cast<SceneHashEntry*>(copy->Body())[i].section = clone->Section();
    }
}

void InstanceLayer::AddPlacement(SectorContent& content, const PlacementFile::Group& group, const uint8_t* record,
                                 const PlacementFile::Instance& placed, RenderInstance* instance,
                                 const float* descriptorMatrix, uint32_t index, const Vec4& offset, const Vec4& origin)
{
    // This points at the record's own bytes and is not copied, so they must stay in place while
    // the instance or the stored record refers to them.
    const void* extra = record + PlacementFile::kExtraDataOffset;
    if (group.kind == PlacementFile::kKindExtraData) {
        instance->extraData = extra;
        for (uint32_t l = 0; l < instance->levelCount && l < RenderInstance::kNoLevel; ++l)
            if (RenderSection* object = instance->levels[l].object)
                reinterpret_cast<SceneObject*>(object->Body())->sphere[3] = kPanelLevelRadius;
    }
    instance->colour = placed.colour;
    // The matrix goes in before UpdateScale, and both come before UpdateBounds below, which reads
    // the instance's scale.
    instance->world = placed.matrix;
    instance->flags &= ~(RenderInstance::kFlagCullObjects | RenderInstance::kFlagAutoLevel);
    instance->flags |= 0x30; // the colour modulates the lighting
    instance->UpdateScale();

    // The placed matrix is relative to the origin; adding the origin gives the absolute position.
    // A relative x of 150 with an origin x of 2000 becomes 2150.
    const Vec4& t = placed.matrix.row[3];
    const Vec4 world = {t.x + origin.x, t.y + origin.y, t.z + origin.z, 1.0f};
    if (gpPhysics) {
        Matrix44 rotation;
        Vec4 axes;
        DecomposePlacement(placed.matrix, placed.heading, &rotation, &axes);
        rotation.row[3] = world;
        gpPhysics->AddStaticProp(&content, group.key, rotation,
                                 {descriptorMatrix[12], descriptorMatrix[13], descriptorMatrix[14], 0.0f}, axes);
    }

    PlacedInstance p;
    p.instance = instance;
    p.node = placed.node;
    p.flags = 0xFFFF;
    p.scale = placed.scale;
    p.heading = placed.heading;
    p.worldPosition = world;
    p.matrix = placed.matrix;
    p.centre = instance->world.row[3];
    // Layer 0 takes its object bounds and low-detail material here, other layers their shadow
    // clones. UpdateBounds and worldCentre follow, so that they use whatever these steps leave in
    // the record.
    if (index == 0) {
        p.ApplyObjectBounds();
        p.BindLowLodMaterial();
    } else {
        CloneShadowMaterials(instance, offset.x, offset.z);
    }
    p.UpdateBounds(instance->scale);
    p.worldCentre = {p.centre.x + origin.x, p.centre.y + origin.y, p.centre.z + origin.z, 1.0f};
    if (group.kind == PlacementFile::kKindPanelText)
        p.extraData = extra;
    // The list keeps the address of the element just added, which stays valid because Build
    // reserved room for every record. A node of 409 or more is stored in records but listed
    // nowhere.
    records.push_back(p);
    if (p.node < kNodes)
        nodes[p.node].push_back(&records.back());
}

void InstanceLayer::Build(SectorContent& content, uint32_t index, const uint8_t* file, size_t size,
                          const Vec4& offset, const Vec4& origin)
{
    // Clearing comes before the header is read, so a bad file leaves an empty, unbuilt layer and
    // not the previous one.
    Clear();
    PlacementFile::Header header;
    if (!PlacementFile::ReadHeader(file, size, &header))
        return;
    // Skipped groups count too, so the total is an upper bound: 5000 placements reserve 4000
    // records, the most the loops below will add.
    size_t total = 0;
    PlacementFile::ForEachGroup(file, size, header, [&total](const PlacementFile::Group& g) { total += g.count; });
    // Reserved once: the node lists keep the addresses of the records.
    records.reserve(std::min(total, kMaxRecords));

    const WorldPools pools;
    PlacementFile::ForEachGroup(file, size, header, [&](const PlacementFile::Group& group) {
        if (group.IsSkipped())
            return;
        RenderSection* descriptor = nullptr;
        // The shared scenes are asked first and the sector's own placement scene second. A group
        // found in neither is dropped with its lamps.
        if (content.sharedScenes) {
            Render3DD* owner = nullptr;
            descriptor = content.sharedScenes->FindInstance(group.key, &owner);
        }
        if (!descriptor && content.placementScene.IsBound())
            descriptor = content.placementScene.FindInstance(group.key);
        if (!descriptor)
            return;
        int32_t lampModel = -1;
        const bool lamp = gLampGlow.FindLightModel(group.key, &lampModel) != nullptr;
        const auto* descriptorMatrix = reinterpret_cast<const InstanceDescriptor*>(descriptor->Body())->world;

        // The records go in batches: the lamps of every record are placed, and the instances of
        // those the pools have room for are taken under one taking of the collections' lock.
        // A record that gets neither is not decoded.
        const uint8_t* batchRecords[kInstanceBatch];
        PlacementFile::Instance batchPlaced[kInstanceBatch];
        RenderInstance* batchInstances[kInstanceBatch];
        uint64_t room = 0;
        bool fits = true;
        // Only the inner loop advances n, so each batch resumes where the last stopped: 150
        // records with room for all go as 64, 64 and 22.
        for (uint32_t n = 0; fits && n < group.count && records.size() < kMaxRecords;) {
            size_t wanted = 0;
            for (; n < group.count && wanted < kInstanceBatch && records.size() + wanted < kMaxRecords; ++n) {
                // The first record outside the file ends the group, but those already gathered in
                // this batch are still instantiated.
                if (!PlacementFile::RecordFits(file, size, group, n)) {
                    fits = false;
                    break;
                }
                // The room is asked for again only when the last figure is used up, and each
                // record taken lowers it by one.
                if (!room)
                    room = pools.InstanceRoom();
                // HaveRoom reports the exhaustion (once).
                const bool take = room > 0 || pools.HaveRoom(1);
                if (!take && !lamp)
                    continue;
                const uint8_t* record = group.Record(n);
                PlacementFile::Instance placed;
                PlacementFile::DecodeInstance(record, index, header.minHeight, header.HeightStep(), offset, &placed);
                // Lamps are placed before the room is considered, so a lamp model still lights the
                // sector when its instance cannot be made.
                if (lamp)
                    gLampGlow.PlaceSectorLamps(*this, lampModel, placed.matrix, origin);
                if (!take)
                    continue;
                if (room)
                    --room;
                batchRecords[wanted] = record;
                batchPlaced[wanted++] = placed;
            }
            // May make fewer than wanted. Only the first made records are added, each paired with
            // the instance of the same index.
            const size_t made =
                content.placementCollection.InstantiateInstances(descriptor->Body(), group.key, wanted, batchInstances);
            for (size_t b = 0; b < made; ++b)
                AddPlacement(content, group, batchRecords[b], batchPlaced[b], batchInstances[b], descriptorMatrix,
                             index, offset, origin);
        }
    });
    // Also set when no group gave a record: built means the header was read and the walk finished.
    built = true;
}
