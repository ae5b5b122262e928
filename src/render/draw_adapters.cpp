#include "render/draw_adapters.h"

#include "render/camera/camera.h"
#include "render/draw_record.h"
#include "render/frame_graph.h"
#include "render/instance_batch.h"
#include "render/ka_render.h"
#include "render/render_3dd.h"
#include "render/render_3dg.h"
#include "render/render_buckets.h"
#include "render/render_context.h"
#include "render/render_instance.h"
#include "render/render_scene.h"
#include "render/stream_buffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

struct AdapterObjectEntry {
    DrawObject object;
    RenderSection* geometry = nullptr; // what the object was built from
    uint32_t primitiveCount = 0;
    uint64_t generation = 0;
    std::vector<DrawRecord*> primitives;
    std::vector<uint16_t> materialIndices;
};

// The view comes first: the draw code hands it back, and its owner is found from it.
struct AdapterInstanceEntry {
    DrawInstance view;
    RenderInstance* owner = nullptr;
    std::vector<Material*> materials;
};
static_assert(offsetof(AdapterInstanceEntry, view) == 0, "the draw view opens its entry");

// Records live in node-stable maps: the buckets keep their addresses until they flush.
std::unordered_map<const Primitive*, std::unique_ptr<DrawRecord>> gAdapterRecords;
std::unordered_map<const RenderSection*, std::unique_ptr<AdapterObjectEntry>> gAdapterObjects;

// Instance -> its entry, looked up for every drawn instance every frame: open addressing on a
// multiplicative hash of the address, where a node map's bucket division and chain walk cost
// more than the view's filling. Entries keep their addresses (the table holds them by pointer)
// while the table grows; nothing is taken out but by clear().
class AdapterInstanceTable {
public:
    std::unique_ptr<AdapterInstanceEntry>& operator[](const RenderInstance* key)
    {
        if (2 * (count_ + 1) > slots_.size())
            Grow();
        Slot& slot = slots_[Find(key)];
        if (!slot.key) {
            slot.key = key;
            ++count_;
        }
        return slot.entry;
    }
    void clear()
    {
        slots_.clear();
        count_ = 0;
        shift_ = 64;
    }

private:
    struct Slot {
        const RenderInstance* key = nullptr;
        std::unique_ptr<AdapterInstanceEntry> entry;
    };
    // The slot of `key`, or the empty one where it goes.
    size_t Find(const RenderInstance* key) const
    {
        const size_t mask = slots_.size() - 1;
        size_t at = size_t((uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull) >> shift_);
        while (slots_[at].key && slots_[at].key != key)
            at = (at + 1) & mask;
        return at;
    }
    void Grow()
    {
        std::vector<Slot> old = std::move(slots_);
        const size_t size = std::max<size_t>(256, 2 * old.size());
        slots_ = std::vector<Slot>(size);
        shift_ = 64;
        for (size_t n = size; n > 1; n /= 2)
            --shift_;
        for (Slot& slot : old)
            if (slot.key)
                slots_[Find(slot.key)] = std::move(slot);
    }

    std::vector<Slot> slots_;
    size_t count_ = 0;
    uint32_t shift_ = 64;
};
AdapterInstanceTable gAdapterInstances;
// Bumped whenever a primitive record goes: objects built before must be built again.
uint64_t gAdapterGeneration = 1;

StreamBuffer* AdapterStream(RenderSection* section)
{
    if (!section || section->tag != kRenderTagStream || section->BodySize() < kStreamRecordSize)
        return nullptr;
    return reinterpret_cast<StreamBuffer*>(section->Body());
}

// Copies what the draw reads from the primitive as it stands (before or after its upload).
void AdapterRefreshRecord(DrawRecord* record, Primitive* primitive)
{
    record->numVertices = primitive->vertexCount;
    record->uploaded = primitive->uploaded != 0;
    record->type = primitive->type;
    record->firstVertex = primitive->firstVertex;
    record->vertexCount = primitive->vertexCount;
    record->firstIndex = primitive->firstIndex;
    record->indexCount = primitive->indexCount;
    for (uint32_t k = 0; k < kNumStreamDescriptors; ++k)
        record->descriptors[k] = {k, primitive->streams[k].count, primitive->streams[k].format};
    const uint32_t offsets = primitive->GetStreamOffsetCount();
    std::memset(record->streamOffsets, 0, sizeof(record->streamOffsets));
    std::memcpy(record->streamOffsets, primitive->StreamOffsets(),
                4 * size_t(offsets < kMaxVertexStreams ? offsets : kMaxVertexStreams));
    record->layout = primitive->layout;
    StreamBuffer* vertices = AdapterStream(primitive->vertexStream);
    StreamBuffer* indices = AdapterStream(primitive->indexStream);
    record->vertexStream = record->uploaded ? vertices : nullptr;
    record->indexStream = record->uploaded ? indices : nullptr;
    record->vertexBuffer = record->uploaded && vertices ? vertices->deviceBuffer : nullptr;
    record->indexBuffer = record->uploaded && indices ? indices->deviceBuffer : nullptr;
    record->heightStream = nullptr;
    if (primitive->type == kPrimitiveTypeHeightMap && record->uploaded)
        std::memcpy(&record->heightStream, primitive->GetBufferSlot(), sizeof(record->heightStream));
}

bool AdapterUpload(DrawRecord* record, void*)
{
    auto* primitive = static_cast<Primitive*>(record->owner);
    const bool uploaded = primitive && primitive->Upload();
    if (primitive)
        AdapterRefreshRecord(record, primitive);
    return uploaded;
}

VertexLayout* AdapterCreateLayout(DrawRecord* record)
{
    auto* primitive = static_cast<Primitive*>(record->owner);
    if (!primitive)
        return nullptr;
    primitive->CreateVertexLayout();
    return primitive->layout;
}

bool AdapterCreateHeightStream(DrawRecord* record)
{
    auto* primitive = static_cast<Primitive*>(record->owner);
    const bool created = primitive && (primitive->uploaded || primitive->UploadHeightMap());
    if (created)
        AdapterRefreshRecord(record, primitive);
    return created;
}

// The material index of a primitive: the low half of its first word (0xFFFF: none).
uint16_t AdapterMaterialIndex(const Primitive* primitive)
{
    return uint16_t(primitive->word0 & 0xFFFF);
}

void AdapterBuildObject(AdapterObjectEntry* entry, RenderSection* section)
{
    const auto* head = reinterpret_cast<const SceneObject*>(section->Body());
    DrawObject& object = entry->object;
    object = DrawObject();
    entry->primitives.clear();
    entry->materialIndices.clear();
    entry->geometry = head->geometry;
    entry->primitiveCount = head->primitiveCount;
    entry->generation = gAdapterGeneration;
    object.tag = section->tag == kRenderTagHeightMapObject ? kDrawHeightmapTag : kDrawObjectTag;
    object.sphere = {head->sphere[0], head->sphere[1], head->sphere[2], head->sphere[3]};
    object.radius = head->sphere[3];
    object.centre = {head->sphere[0], head->sphere[1], head->sphere[2], 1.0f};
    // The primitives follow one another inside the geometry section; the walk never leaves
    // it, whatever the object's count claims.
    RenderSection* geometry = head->geometry;
    if (geometry) {
        const uint8_t* end = geometry->End();
        for (RenderSection* at = geometry->FirstChild(); at && entry->primitives.size() < head->primitiveCount;
             at = at->Next(end)) {
            if (at->tag != kRenderTagPrimitive || at->BodySize() < kPrimitiveHeadSize)
                continue;
            auto* primitive = reinterpret_cast<Primitive*>(at->Body());
            DrawRecord* record = GetPrimitiveDrawRecord(primitive);
            if (!record)
                continue;
            entry->primitives.push_back(record);
            entry->materialIndices.push_back(AdapterMaterialIndex(primitive));
        }
    }
    if (object.tag == kDrawHeightmapTag) {
        object.heightmapSection = section;
        if (!entry->primitives.empty()) {
            object.heightmap = entry->primitives[0];
            object.heightmapMaterialIndex = entry->materialIndices[0];
        }
        return;
    }
    object.primitives = entry->primitives.data();
    object.materialIndices = entry->materialIndices.data();
    object.numPrimitives = uint32_t(entry->primitives.size());
}

AdapterInstanceEntry* AdapterEntryOf(DrawInstance* view)
{
    return reinterpret_cast<AdapterInstanceEntry*>(view);
}

void AdapterSelectLevel(DrawInstance* view, const RenderView* renderView)
{
    AdapterInstanceEntry* entry = AdapterEntryOf(view);
    if (!entry->owner || !renderView || !renderView->camera)
        return;
    entry->owner->SelectLevel(*renderView->camera);
    view->level = entry->owner->currentLevel;
}

DrawInstance* AdapterInstanceView(RenderInstance* instance)
{
    return GetInstanceDrawView(instance);
}

// An object of an instance with the caller's material: the level the instance draws now,
// when it is an "OBJ." object.
void AdapterSubmitObjectPair(RenderInstance* instance, void* data)
{
    DrawInstance* view = GetInstanceDrawView(instance);
    if (!view || !gpRenderContext || (view->flags & DrawInstance::kFlagHidden) || view->objectCount == 0)
        return;
    if ((view->flags & DrawInstance::kFlagSelectLevel) && gpRenderContext->GetCurrentScene()) {
        if (Camera* camera = gpRenderContext->GetCurrentScene()->camera) {
            instance->SelectLevel(*camera);
            view->level = instance->currentLevel;
        }
    }
    if (view->level >= DrawInstance::kNumLevels)
        return;
    const DrawObject* object = view->levels[view->level];
    if (object && object->tag == kDrawObjectTag)
        gpRenderContext->SubmitObject(object, view, static_cast<Material*>(data));
}

void AdapterSelectBatchLayout(DrawRecord* geometry)
{
    if (geometry && geometry->owner)
        gInstanceBatch.SelectLayout(*static_cast<const Primitive*>(geometry->owner));
}

bool AdapterAddToBatch(DrawInstance* instance, const Matrix44& matrix, bool flush)
{
    return gInstanceBatch.Add(instance, matrix, flush);
}

void AdapterEndBatch()
{
    gInstanceBatch.End();
}

} // namespace

void InstallDrawAdapters()
{
    gDrawHooks.instanceView = AdapterInstanceView;
    gDrawHooks.submitObjectPair = AdapterSubmitObjectPair;
    gDrawHooks.selectBatchLayout = AdapterSelectBatchLayout;
    gDrawHooks.addToBatch = AdapterAddToBatch;
    gDrawHooks.endBatch = AdapterEndBatch;
}

void ResetDrawAdapters()
{
    gDrawHooks = DrawHooks();
    gAdapterInstances.clear();
    gAdapterObjects.clear();
    gAdapterRecords.clear();
    ++gAdapterGeneration;
}

DrawRecord* GetPrimitiveDrawRecord(Primitive* primitive)
{
    if (!primitive || !primitive->HasCompleteHead())
        return nullptr;
    std::unique_ptr<DrawRecord>& slot = gAdapterRecords[primitive];
    if (!slot) {
        slot = std::make_unique<DrawRecord>();
        slot->owner = primitive;
        slot->upload = AdapterUpload;
        slot->createLayout = AdapterCreateLayout;
        slot->createHeightStream = AdapterCreateHeightStream;
    }
    // The buckets may hold the record while it is filed: refresh only what the primitive says.
    AdapterRefreshRecord(slot.get(), primitive);
    return slot.get();
}

void ForgetPrimitiveDrawRecord(const Primitive* primitive)
{
    auto it = gAdapterRecords.find(primitive);
    if (it == gAdapterRecords.end())
        return;
    // A primitive filed in the buckets this frame must not be drawn from freed memory.
    if (it->second && it->second->bucketEntry)
        gRenderBuckets.ForgetGeometry(it->second.get());
    gAdapterRecords.erase(it);
    ++gAdapterGeneration;
}

size_t ForgetSceneDrawObjects(const void* begin, const void* end)
{
    size_t forgotten = 0;
    for (auto it = gAdapterObjects.begin(); it != gAdapterObjects.end();) {
        const auto* at = reinterpret_cast<const uint8_t*>(it->first);
        if (at >= static_cast<const uint8_t*>(begin) && at < static_cast<const uint8_t*>(end)) {
            it = gAdapterObjects.erase(it);
            ++forgotten;
        } else {
            ++it;
        }
    }
    return forgotten;
}

const DrawObject* GetSceneDrawObject(RenderSection* section)
{
    if (!section || (section->tag != kRenderTagObject && section->tag != kRenderTagHeightMapObject) ||
        section->BodySize() < kSceneObjectBodySize)
        return nullptr;
    std::unique_ptr<AdapterObjectEntry>& slot = gAdapterObjects[section];
    if (!slot)
        slot = std::make_unique<AdapterObjectEntry>();
    const auto* head = reinterpret_cast<const SceneObject*>(section->Body());
    if (slot->generation != gAdapterGeneration || slot->geometry != head->geometry ||
        slot->primitiveCount != head->primitiveCount)
        AdapterBuildObject(slot.get(), section);
    else
        for (DrawRecord* record : slot->primitives)
            AdapterRefreshRecord(record, static_cast<Primitive*>(record->owner));
    return &slot->object;
}

DrawInstance* GetInstanceDrawView(RenderInstance* instance)
{
    if (!instance || instance->IsFreed())
        return nullptr;
    std::unique_ptr<AdapterInstanceEntry>& slot = gAdapterInstances[instance];
    if (!slot)
        slot = std::make_unique<AdapterInstanceEntry>();
    AdapterInstanceEntry& entry = *slot;
    entry.owner = instance;
    DrawInstance& view = entry.view;
    view.owner = instance;
    view.world = instance->world;
    // The flag bits of both mean the same.
    view.flags = instance->flags & 0xFF;
    view.colour = instance->colour;
    view.scale = instance->scale;
    view.bonePalette = instance->bonePalette;
    view.numPaletteBones = instance->numPaletteBones;
    view.uvTime = instance->uvTime;
    view.uvTimeMode = instance->uvTimeMode;
    view.setupNodes = &instance->setupList;
    view.objectCount = instance->levelCount;
    view.level = instance->currentLevel;
    for (uint32_t i = 0; i < DrawInstance::kNumLevels; ++i)
        view.levels[i] = i < instance->levelCount ? GetSceneDrawObject(instance->levels[i].object) : nullptr;
    view.levelEntries = instance->levels;
    entry.materials.resize(instance->GetMaterialCount());
    for (uint32_t i = 0; i < entry.materials.size(); ++i)
        entry.materials[i] = instance->GetMaterial(i);
    view.materials = entry.materials.data();
    view.numMaterials = uint32_t(entry.materials.size());
    view.selectLevel = AdapterSelectLevel;
    // A height map draws with its own grids: the detail levels it keeps (filled by its draw
    // each frame, read by the streaming's seams), the edge markers laid over them and its
    // error threshold.
    view.tileDetail = instance->detailTables[1];
    view.tileDetailValid = false;
    view.stitchMask = instance->detailTables[0];
    view.tileDetailThreshold = instance->errorThreshold;
    return &view;
}
