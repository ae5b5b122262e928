/*
 * Collects the draws of a scene into per-bucket lists and replays them in bucket order when the
 * scene ends. Registering a material stores its bucket id; the two Add methods then file items
 * under bucket, light group, material group and geometry entry, and Flush walks the same tree to
 * bind and draw. Materials and draw records carry pointers into that tree so that the next item
 * finds its group or entry without a search. The tree's nodes come from one arena, so those
 * pointers have to be cleared before the arena is reset, which both Flush and Clear do. Init has
 * to run before anything is filed.
 */
#include "render/render_buckets.h"

#include "core/logger.h"
#include "render/draw_record.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/render_context.h"
#include "render/render_core_device.h"
#include "render/scene_renderer.h"
#include "render/setup_node.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Until Init runs, and again after Shutdown, the bucket array is null: the Add methods then answer
// null and Flush finds no buckets.
RenderBuckets gRenderBuckets;

// Ids equal positions, because Flush indexes the definitions and the buckets with the same number.
// Only ALPHA_SORTED asks for depth order here; the service table below has no sorting bucket.
const RenderBucketDefinition kEngineRenderBuckets[5] = {
    {0, "OPAQUE", 0, 0.0f},           {1, "OPAQUE_NO_ZWRITE", 0, 0.0f}, {2, "ALPHA_SORTED", kBucketSortBackToFront, 0.0f},
    {3, "ALPHA_NOT_SORTED", 0, 0.0f}, {4, "FULLALPHA", 0, 0.0f},
};

// The position is both the id a selector returns and the place in the drawing order, so moving a
// row changes what is drawn over what. Ids and positions must stay equal: FindRenderServiceBucket
// answers the id, while Flush goes by position.
RenderBucketDefinition gRenderServiceBuckets[kNumRenderServiceBuckets] = {
    {0, "CAR", 0, 0.0f},
    {1, "CAR_ALPHATEST", 0, 0.0f},
    {2, "AVATAR", 0, 0.0f},
    {3, "AVATAR_ALPHATEST", 0, 0.0f},
    {4, "BUILDING", 0, 0.0f},
    {5, "BUILDING_ALPHATEST", 0, 0.0f},
    {6, "VEGETATION", kBucketVegetation, 0.0f},
    {7, "VEGETATION_ALPHATEST", kBucketVegetation, 0.0f},
    {8, "OPAQUE", 0, 0.0f},
    {9, "ALPHATEST", 0, 0.0f},
    {10, "ROAD", 0, 0.0f},
    {11, "HEIGHTMAP", 0, 0.0f},
    {12, "HEIGHTMAP_ALPHATEST", 0, 0.0f},
    {13, "HEIGHTMAP_ALPHA", 0, 0.0f},
    {14, "WATER_SEA", 0, 0.0f},
    {15, "WATER", 0, 0.0f},
    {16, "WATER_FULLALPHA", 0, 0.0f},
    {17, "CLOUD", 0, 0.0f},
    {18, "CLOUD_FULLALPHA", 0, 0.0f},
    {19, "ROAD_PATCH", 0, 0.0f},
    {20, "SHADOW", 0, 0.0f},
    {21, "HARDINST", 0, 0.0f},
    {22, "FULLALPHA_FAR", 0, 0.0f},
    {23, "IMPOSTOR", 0, 0.0f},
    {24, "IMPOSTOR_FAR", 0, 0.0f},
    {25, "TALLGRASS", 0, 0.0f},
    {26, "ELECTRICAL", 0, 0.0f},
    {27, "AVATAR_ALPHA", 0, 0.0f},
    {28, "BUILDING_ALPHA", 0, 0.0f},
    {29, "BUILDING_FULLALPHA", 0, 0.0f},
    {30, "AVATAR_FULLALPHA_0", 0, 0.0f},
    {31, "AVATAR_FULLALPHA_1", 0, 0.0f},
    {32, "AVATAR_FULLALPHA_2", 0, 0.0f},
    {33, "AVATAR_FULLALPHA_3", 0, 0.0f},
    {34, "CAR_ALPHA", 0, 0.0f},
    {35, "VEGETATION_ALPHA", kBucketVegetation, 0.0f},
    {36, "VEGETATION_FULLALPHA", kBucketVegetation, 0.0f},
    {37, "SHADOW_PLANE", 0, 0.0f},
    {38, "ALPHA", 0, 0.0f},
    {39, "SHADOW_INT", 0, 0.0f},
    {40, "FULLALPHA", 0, 0.0f},
    {41, "SUN", 0, 0.0f},
    {42, "FRONTEND", kBucketNoGrouping, 0.0f},
    {43, "VIDEO", kBucketNoGrouping, 0.0f},
    {44, "PROFILE", kBucketNoGrouping, 0.0f},
};

// The comparison is exact, including case, and a null name matches nothing and gives -1.
int32_t FindRenderServiceBucket(const char* name)
{
    for (const RenderBucketDefinition& bucket : gRenderServiceBuckets)
        if (name && std::strcmp(bucket.name, name) == 0)
            return int32_t(bucket.id);
    return -1;
}

namespace {

// The material's current group lives in its link word until its bucket is flushed.
BucketMaterialGroup*& BucketCurrentGroup(Material* material)
{
    // The link is a reference so callers can set it as well as read it. It points into the arena,
    // so a value kept past a reset would name recycled memory.
    return reinterpret_cast<BucketMaterialGroup*&>(material->link16);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The arena

BucketArena::~BucketArena()
{
    Release();
}

// Hands out the next free bytes by moving an offset forward; nothing is freed singly. A request
// has to fit in one chunk, since a block never spans two.
void* BucketArena::Take(size_t bytes)
{
    // Rounds up to a multiple of 16, so 100 becomes 112 and 112 stays. As the chunks start on a
    // 16-byte boundary, each block does too.
    bytes = (bytes + 15) & ~size_t(15);
    // At offset 65520 a 32-byte request would pass 65536, so it starts the next chunk and the last
    // 16 bytes stay unused. Those skipped bytes are not counted in the used total.
    if (chunk < chunks.size() && offset + bytes > kChunkBytes) {
        ++chunk;
        offset = 0;
    }
    // Chunks kept from earlier scenes are filled again first; memory is allocated only when the
    // index moves past the last one.
    if (chunk == chunks.size())
        chunks.push_back(static_cast<unsigned char*>(::operator new(kChunkBytes, std::align_val_t(16))));
    void* block = chunks[chunk] + offset;
    offset += bytes;
    used += bytes;
    return block;
}

// Rewinds without freeing and without running destructors, so the record types must not own
// anything. Every pointer handed out before is invalid from here on.
void BucketArena::Reset()
{
    chunk = 0;
    offset = 0;
    used = 0;
}

void BucketArena::Release()
{
    // The delete has to name the same 16-byte alignment that the allocation used.
    for (unsigned char* block : chunks)
        ::operator delete(block, std::align_val_t(16));
    chunks.clear();
    // With no chunks left, index 0 equals the chunk count again, so the next request allocates and
    // the arena stays usable.
    Reset();
}

// ---------------------------------------------------------------------------------------------
// Set-up and materials

bool RenderBuckets::Init(const kaRenderConfig& config)
{
    if (config.NumBuckets == 0)
        return false;
    // The table is kept by pointer and read again on each flush, so a table from the configuration
    // has to stay alive until Shutdown.
    definitions = config.BucketTable ? config.BucketTable : kEngineRenderBuckets;
    // Without a table of its own the configuration has the engine's five buckets only.
    numBuckets = config.BucketTable ? config.NumBuckets : std::min<uint32_t>(config.NumBuckets, 5);
    static_assert(sizeof(RenderBucket) <= kBucketBytes);
    // The pool block is sized by the configured count even when fewer buckets are built: 8 buckets
    // without a table reserve room for 8 and construct 5.
    auto* block = static_cast<unsigned char*>(gKaRender.AllocatePool(RenderPoolBlockSize(config.NumBuckets, kBucketBytes)));
    buckets = reinterpret_cast<RenderBucket*>(block);
    for (uint32_t i = 0; i < numBuckets; ++i) {
        // Buckets are spaced by the size of the struct, not by the 80 reserved bytes, so that
        // plain array indexing finds them; the assertion above keeps them inside the block.
        RenderBucket* bucket = new (block + uint64_t(i) * sizeof(RenderBucket)) RenderBucket();
        bucket->id = uint16_t(definitions[i].id);
        bucket->flags = int32_t(definitions[i].flags);
        // Copies at most 31 characters; the last byte stays zero from the constructor, so a longer
        // name is cut but still terminated.
        std::strncpy(bucket->name, definitions[i].name ? definitions[i].name : "", sizeof(bucket->name) - 1);
    }
    // The reserved group blocks: the groups come from the arena.
    gKaRender.AllocatePool(RenderPoolBlockSize(config.MaxNumLightGroups, kLightGroupBytes));
    gKaRender.AllocatePool(RenderPoolBlockSize(config.MaxNumMaterialGroups, kMaterialGroupBytes));
    gKaRender.AllocatePool(RenderPoolBlockSize(config.MaxNumDrawItems, kDrawItemBytes));
    gKaRender.AllocatePool(RenderPoolBlockSize(config.MaxNumGeometryGroups, kGeometryGroupBytes));
    selector = config.BucketSelector;
    reportedMaterials.clear();
    arena.Reset();
    return true;
}

void RenderBuckets::Shutdown()
{
    // Has to come first: it walks arena nodes through the bucket array to unlink materials and
    // records, and both are gone after the next lines.
    Clear();
    arena.Release();
    buckets = nullptr;
    definitions = nullptr;
    numBuckets = 0;
    selector = nullptr;
    numRegistered = 0;
    reportedMaterials.clear();
}

uint16_t RenderBuckets::SelectBucket(Material* material)
{
    // The id is kept at 32 bits for the range test; narrowing it first would turn 65536 into a
    // valid-looking 0.
    const uint32_t id = selector ? selector(material) : 0;
    if (id < numBuckets || numBuckets == 0)
        return uint16_t(numBuckets ? id : 0);
    // The list holds materials already reported, compared by address only, so a bad selector does
    // not log again for the same material.
    if (std::find(reportedMaterials.begin(), reportedMaterials.end(), material) == reportedMaterials.end()) {
        reportedMaterials.push_back(material);
        LOG_ERROR("The bucket selector gave bucket %u to material %p, beyond the %u buckets; it is drawn in "
                  "bucket 0\n",
                  id, static_cast<void*>(material), numBuckets);
    }
    return 0;
}

void RenderBuckets::RegisterMaterial(Material* material)
{
    if (!material)
        return;
    // The bucket is chosen once here and stored. Filing reads the stored id, so a selector that
    // would later answer differently has no effect until the material is registered again.
    material->bucketId = SelectBucket(material);
    if (gpRenderContext)
        gpRenderContext->ResolveMaterialShaders(material, 0);
    if (MaterialLayer* layer = material->GetLayer(0); layer && layer->Byte(53))
        material->depthShaderFlags |= 1;
    ++numRegistered;
}

void RenderBuckets::UnregisterMaterial(Material* material)
{
    // Only the count changes, and it stops at zero; items already filed with the material stay in
    // their bucket.
    if (material && numRegistered)
        --numRegistered;
}

// ---------------------------------------------------------------------------------------------
// Filing

BucketLightGroup* RenderBuckets::FindLightGroup(RenderBucket& bucket)
{
    // The default light node is the only key used, so a bucket holds at most one light group and
    // this loop ends at its first element.
    for (BucketLightGroup* light = bucket.firstLight; light; light = light->next) {
        if (light->key == &gDefaultLightSetupNode)
            return light;
    }
    auto* light = arena.New<BucketLightGroup>();
    light->key = &gDefaultLightSetupNode;
    if (bucket.lastLight)
        bucket.lastLight->next = light;
    else
        bucket.firstLight = light;
    bucket.lastLight = light;
    return light;
}

// Adds a group at the end, keeping filing order, and makes it the material's current group,
// replacing any earlier one as the target of later items.
BucketMaterialGroup* RenderBuckets::AppendGroup(BucketLightGroup* light, Material* material)
{
    auto* group = arena.New<BucketMaterialGroup>();
    group->material = material;
    if (light->lastGroup)
        light->lastGroup->next = group;
    else
        light->firstGroup = group;
    light->lastGroup = group;
    BucketCurrentGroup(material) = group;
    return group;
}

// Keeps the groups in ascending depth with a linear walk from the front, so the cost of one
// insertion grows with the groups already filed.
BucketMaterialGroup* RenderBuckets::InsertSortedGroup(BucketLightGroup* light, Material* material, float depth)
{
    auto* group = arena.New<BucketMaterialGroup>();
    group->material = material;
    group->depth = depth;
    BucketMaterialGroup* before = nullptr;
    BucketMaterialGroup* after = light->firstGroup;
    // Stops at the first strictly greater depth, so equal depths keep their filing order: with -9,
    // -4 and 2 in the list, a new -4 lands between the old -4 and 2.
    while (after && !(after->depth > depth)) {
        before = after;
        after = after->next;
    }
    group->next = after;
    if (before)
        before->next = group;
    else
        light->firstGroup = group;
    if (!after)
        light->lastGroup = group;
    BucketCurrentGroup(material) = group;
    return group;
}

BucketDrawItem* RenderBuckets::AddDrawListItem(Material* material, void* drawList, const Matrix44& matrix,
                                               DrawRecord* data, const SetupNodeList* setupList, int32_t kind)
{
    if (!material || !buckets)
        return nullptr;
    // An id outside the table falls back to bucket 0, so the array is never indexed past its end.
    RenderBucket& bucket = buckets[material->bucketId < numBuckets ? material->bucketId : 0];
    BucketLightGroup* light = FindLightGroup(bucket);
    BucketMaterialGroup* group = BucketCurrentGroup(material);
    // A no-grouping bucket opens a new group for each item, which keeps strict filing order at the
    // price of setting the material again each time.
    if (!group || (bucket.flags & kBucketNoGrouping))
        group = AppendGroup(light, material);

    // The same primitive filed again right after itself (a list added many times) joins the
    // entry it has, which binds it once for the run. Only items without setup nodes of their own
    // join, in a material that is not drawn instanced: nothing between two of them binds other
    // streams, and an instanced material batches the items of an entry together.
    auto* item = arena.New<BucketDrawItem>();
    item->matrix = matrix;
    item->drawList = drawList;
    item->setupList = setupList;
    const bool plain = (!setupList || setupList->IsEmpty()) && !(material->flags & 0x04);
    BucketGeometryEntry* last = group->lastEntry;
    // Only the last entry is compared, so the order of draws is kept: filing A, A, B, A gives
    // three entries, A with two items, then B, then A with one.
    if (plain && last && last->geometry == data && last->kind == kind && !last->second && last->plainItems) {
        last->lastItem->next = item;
        last->lastItem = item;
        return item;
    }

    auto* entry = arena.New<BucketGeometryEntry>();
    entry->kind = kind;
    entry->geometry = data;
    entry->plainItems = plain;
    if (group->lastEntry)
        group->lastEntry->next = entry;
    else
        group->firstEntry = entry;
    group->lastEntry = entry;
    entry->firstItem = entry->lastItem = item;
    return item;
}

BucketDrawItem* RenderBuckets::AddInstanceItem(Material* material, DrawInstance* instance, DrawRecord* geometry,
                                               int32_t kind, const Vec4& centre, void* extra)
{
    // Unlike the draw list path, this one needs the geometry too, since the record itself stores
    // the entry being filled.
    if (!material || !instance || !geometry || !buckets)
        return nullptr;
    RenderBucket& bucket = buckets[material->bucketId < numBuckets ? material->bucketId : 0];
    BucketLightGroup* light = FindLightGroup(bucket);
    BucketMaterialGroup* group = nullptr;
    if (bucket.flags & kBucketNoGrouping) {
        group = AppendGroup(light, material);
    } else if (bucket.flags & (kBucketSortBackToFront | kBucketSortFrontToBack)) {
        // The centre is in the instance's own space; w is set to 1 so that the translation of the
        // world matrix applies to it.
        const Vec4 point{centre.x, centre.y, centre.z, 1.0f};
        const Vec4 world = MatrixTransform(point, instance->world);
        const Vec4 view = MatrixTransform(world, gpRenderContext->GetDepthMatrix());
        // Groups are drawn in ascending key. View depths -50 and -10 are drawn in that order back
        // to front; negated to 50 and 10 they swap. With both sorting flags set, front to back
        // wins.
        const float depth = (bucket.flags & kBucketSortFrontToBack) ? -view.z : view.z;
        group = InsertSortedGroup(light, material, depth);
    } else {
        group = BucketCurrentGroup(material);
        if (!group)
            group = AppendGroup(light, material);
    }

    auto* entry = static_cast<BucketGeometryEntry*>(geometry->bucketEntry);
    // The record remembers only its latest entry, valid for one group. Filed under materials M, N
    // and M again, the geometry gets three entries, the third in M's group beside the first. In
    // sorting and no-grouping buckets the group is new each time, so no entry is shared.
    if (!entry || geometry->bucketGroup != group) {
        entry = arena.New<BucketGeometryEntry>();
        entry->kind = kind;
        entry->geometry = geometry;
        entry->second = extra;
        if (group->lastEntry)
            group->lastEntry->next = entry;
        else
            group->firstEntry = entry;
        group->lastEntry = entry;
        geometry->bucketEntry = entry;
        geometry->bucketGroup = group;
    }

    auto* item = arena.New<BucketDrawItem>();
    item->matrix = instance->world;
    item->instance = instance;
    item->setupList = instance->setupNodes;
    if (entry->lastItem)
        entry->lastItem->next = item;
    else
        entry->firstItem = item;
    entry->lastItem = item;
    return item;
}

// ---------------------------------------------------------------------------------------------
// Drawing

void RenderBuckets::Flush()
{
    // Runs even without a render context: nothing is drawn then, but the lists and the links in
    // materials and records are still cleared.
    for (uint32_t id = 0; id < numBuckets; ++id) {
        RenderBucket& bucket = buckets[id];
        if (!bucket.firstLight)
            continue;
        if (gpRenderContext)
            gpRenderContext->SetCurrentBucket(id, &definitions[id]);
        for (BucketLightGroup* light = bucket.firstLight; light; light = light->next)
            DrawLightGroup(light);
        // The nodes are about to be recycled, so the bucket must drop them before the arena is
        // reset.
        bucket.firstLight = bucket.lastLight = nullptr;
    }
    arena.Reset();
    // Nothing draws with the last material once its bucket is gone; it may be unloaded.
    gSceneRenderer.ResetMaterial();
}

void RenderBuckets::DrawLightGroup(BucketLightGroup* light)
{
    if (light->key)
        const_cast<LightSetupNode*>(light->key)->Apply();
    for (BucketMaterialGroup* group = light->firstGroup; group; group = group->next) {
        gSceneRenderer.ResetMaterial();
        // When the material cannot be applied, its entries are still visited with draw false,
        // because the clean-up below has to happen for them as well.
        const bool draw = gpRenderContext && gpRenderContext->ApplyMaterial(group->material);
        gSceneRenderer.SetMaterial(group->material);
        for (BucketGeometryEntry* entry = group->firstEntry; entry; entry = entry->next) {
            DrawGeometryEntry(entry, draw, group->material ? group->material->flags : 0);
            if (entry->geometry) {
                // Drops the record's links into the arena; otherwise the next scene could add an
                // item to an entry that no longer exists.
                entry->geometry->bucketEntry = nullptr;
                entry->geometry->bucketGroup = nullptr;
            }
        }
        group->firstEntry = group->lastEntry = nullptr;
        if (group->material)
            BucketCurrentGroup(group->material) = nullptr;
    }
    light->firstGroup = light->lastGroup = nullptr;
}

void RenderBuckets::DrawGeometryEntry(BucketGeometryEntry* entry, bool draw, uint8_t materialFlags)
{
    if (draw && gpRenderContext) {
        RenderContext& context = *gpRenderContext;
        // Bound once for the whole entry; the loops below only change per-item state between
        // draws.
        if (entry->kind == kGeometryHeightmap)
            context.BindHeightmapPrimitive(entry->geometry);
        else
            context.BindPrimitive(entry->geometry, entry->second);
        if (entry->firstItem && (materialFlags & 0x04)) {
            // Instanced materials draw every item of the entry through the instance batch.
            gSceneRenderer.BeginInstancedItem(entry->geometry, entry->firstItem);
            if (gDrawHooks.addToBatch) {
                for (BucketDrawItem* item = entry->firstItem; item; item = item->next) {
                    // The last argument is true for the final item of the entry. An item the hook
                    // answers false for is drawn on its own at once.
                    if (!gDrawHooks.addToBatch(item->instance, item->matrix, item->next == nullptr))
                        context.DrawPrimitive(entry->geometry);
                }
                if (gDrawHooks.endBatch)
                    gDrawHooks.endBatch();
            }
            // Without the render service's draw adapters the instanced draw is left out.
            PopSetupLevel(1);
        } else {
            for (BucketDrawItem* item = entry->firstItem; item; item = item->next) {
                gSceneRenderer.SetCurrentItem(item->instance, item->drawList, item);
                // Pushed at level 1 and popped at the end of the same pass, so one item's setup
                // nodes do not carry over to the next.
                if (item->setupList)
                    item->setupList->Push(1);
                // Items start with a count of 1, so the matrix is set here unless the count was
                // raised to 2 or more.
                if (item->matrixCount < 2)
                    context.SetInstance(&item->matrix, item->instance);
                // Cleared first so that the test after ApplyScissor sees only a rectangle set by
                // this item, not one left by an earlier item.
                gCurrentSetup.scissor = nullptr;
                if (item->setupList && item->setupList->ApplyScissor() && gCurrentSetup.scissor) {
                    if (RenderCoreDevice* device = GetCoreDevice()) {
                        const ScissorSetupNode::Rect& r = *gCurrentSetup.scissor;
                        device->SetScissor(r.x, r.y, r.width, r.height);
                    }
                }
                if (gLampGlowDrawHooks.applyLampGlows)
                    gLampGlowDrawHooks.applyLampGlows(item->instance);
                if (entry->kind == kGeometryHeightmap)
                    context.DrawHeightmap(entry->geometry, entry->second);
                else
                    context.DrawPrimitive(entry->geometry);
                if (gLampGlowDrawHooks.resetLampGlow)
                    gLampGlowDrawHooks.resetLampGlow();
                PopSetupLevel(1);
            }
        }
    }
    // Done whether or not the entry was drawn, so it cannot be replayed.
    entry->firstItem = entry->lastItem = nullptr;
}

// Visits the same tree as Flush but only undoes the links: each record and material forgets its
// entry or group before the arena takes the memory back.
void RenderBuckets::Clear()
{
    for (uint32_t id = 0; buckets && id < numBuckets; ++id) {
        RenderBucket& bucket = buckets[id];
        for (BucketLightGroup* light = bucket.firstLight; light; light = light->next) {
            for (BucketMaterialGroup* group = light->firstGroup; group; group = group->next) {
                for (BucketGeometryEntry* entry = group->firstEntry; entry; entry = entry->next) {
                    if (entry->geometry)
                        entry->geometry->bucketEntry = entry->geometry->bucketGroup = nullptr;
                }
                if (group->material)
                    BucketCurrentGroup(group->material) = nullptr;
            }
        }
        bucket.firstLight = bucket.lastLight = nullptr;
    }
    arena.Reset();
}

// Unlinks the entries of the given records so that the flush does not read geometry that is gone.
// Groups stay in place even when emptied, because a material may still point to its group; the
// unlinked nodes are reclaimed at the next arena reset.
uint32_t RenderBuckets::ForgetGeometry(const DrawRecord* first, size_t count)
{
    uint32_t forgotten = 0;
    // Addresses are compared as integers because ordering pointers from different arrays is
    // unspecified. The range is half open: with 3 records, the address just past the third does
    // not match.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(first);
    const uintptr_t end = begin + count * sizeof(DrawRecord);
    for (uint32_t id = 0; first && buckets && id < numBuckets; ++id) {
        for (BucketLightGroup* light = buckets[id].firstLight; light; light = light->next) {
            for (BucketMaterialGroup* group = light->firstGroup; group; group = group->next) {
                BucketGeometryEntry* previous = nullptr;
                for (BucketGeometryEntry* entry = group->firstEntry; entry;) {
                    // Read before unlinking, so the walk goes on from the removed entry's
                    // successor.
                    BucketGeometryEntry* next = entry->next;
                    const uintptr_t at = reinterpret_cast<uintptr_t>(entry->geometry);
                    if (at >= begin && at < end) {
                        (previous ? previous->next : group->firstEntry) = next;
                        // The tail has to move back as well, or a later item would be appended
                        // behind an unlinked entry and lost. It becomes null when the group is
                        // left empty.
                        if (group->lastEntry == entry)
                            group->lastEntry = previous;
                        ++forgotten;
                    } else {
                        previous = entry;
                    }
                    entry = next;
                }
            }
        }
    }
    return forgotten;
}

// Looks for light groups, not items: a bucket whose entries were all forgotten still counts as
// filled until it is flushed or cleared.
bool RenderBuckets::IsEmpty() const
{
    for (uint32_t id = 0; buckets && id < numBuckets; ++id) {
        if (buckets[id].firstLight)
            return false;
    }
    return true;
}

// Angles are in radians. The first argument turns about y and the second about x, so the names do
// not match the axes.
Vec4 EulerToQuaternion(float x, float y, float z)
{
    // The Hamilton product, which is not commutative: swapping the operands gives another
    // rotation.
    auto product = [](const Vec4& a, const Vec4& b) {
        return Vec4{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                    a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
    };
    // Each factor uses the half angle. With x equal to pi and the others zero, this is about (0,
    // 1, 0, 0) and the other two are the identity, so the result is the same half turn about y.
    const Vec4 qy{0, std::sin(x * 0.5f), 0, std::cos(x * 0.5f)};
    const Vec4 qx{std::sin(y * 0.5f), 0, 0, std::cos(y * 0.5f)};
    const Vec4 qz{0, 0, std::sin(z * 0.5f), std::cos(z * 0.5f)};
    return product(product(qy, qx), qz);
}
