/*
 * Turns a serialised model record into render objects and decides, frame by frame, whether the
 * model or its world proxy is drawn. Read keeps pointers into the record, ResolveFiles turns the
 * references there into file pointers, and Instantiate builds objects from those files, so the
 * three run in that order. Each frame UpdateLodState sets the two shown flags before AddToScene
 * reads them through ChooseSceneObject. Release returns the objects to the collections they came
 * from. File lookups and the bank version come from the process-wide gModelBankHooks.
 */
#include "render/model_instance.h"

#include "core/logger.h"
#include "core/record_cursor.h"
#include "render/file_collection_3d.h"
#include "render/hierarchy_node.h"
#include "render/model_bank_hooks.h"
#include "render/render_3dd.h"
#include "render/render_instance.h"
#include "render/render_scene.h"
#include "render/render_world_source.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Bank versions from which records carry the proxy hashcode and the trailing entries.
constexpr uint32_t kModelProxyVersion = 19;
constexpr uint32_t kModelEntriesVersion = 3;

// The streamed sectors' files; null without a world or while it streams nothing.
FileCollection3D* ModelSectorFiles()
{
    const RenderWorldSource& world = GetRenderWorldSource();
    return world.sectorFiles ? world.sectorFiles() : nullptr;
}

// The field is a plain byte position inside the record, so the copy avoids relying on 8-byte
// alignment.
uint64_t ModelReadReference(const uint8_t* field)
{
    uint64_t reference;
    std::memcpy(&reference, field, 8);
    return reference;
}

// A file of the reference from the bank, else from the first of the scenario service's
// banks that has it; null for a null reference or when none has it.
template <typename File>
File* ModelLookup(const ScenaricBank* bank, uint64_t reference, File* (*find)(const ScenaricBank*, uint64_t))
{
    if (!reference || !find)
        return nullptr;
    // The model's own bank wins over the registered ones, so a reference present in both resolves
    // to the file of the own bank.
    if (bank)
        if (File* file = find(bank, reference))
            return file;
    const std::vector<ScenaricBank*>* registered =
        gModelBankHooks.registeredBanks ? gModelBankHooks.registeredBanks() : nullptr;
    if (registered)
        for (const ScenaricBank* loaded : *registered)
            if (File* file = loaded ? find(loaded, reference) : nullptr)
                return file;
    return nullptr;
}

template <typename File>
File* ModelResolve(const ScenaricBank* bank, const uint8_t* field, File* (*find)(const ScenaricBank*, uint64_t))
{
    return field ? ModelLookup<File>(bank, ModelReadReference(field), find) : nullptr;
}

} // namespace

template <typename Fn>
void ModelInstance::ForEachModelInstance(Fn fn)
{
    // A hierarchy takes precedence over a single instance, and nodes without an instance are
    // passed over, so fn gets no null pointer.
    if (hierarchy) {
        for (HierarchyNode* n = hierarchy; n; n = n->next)
            if (n->instance)
                fn(n->instance);
    } else if (instance) {
        fn(instance);
    }
}

bool ModelInstance::Read(RecordCursor& cursor)
{
    const uint32_t version = ModelBankFormatVersion();
    // The comparison is strict: a version 19 record starts directly with its reference count, a
    // version 20 record has eight bytes of hashcode before it.
    const uint64_t proxy = version > kModelProxyVersion ? cursor.ReadU64() : 0;
    const uint32_t references = cursor.ReadU32();
    uint8_t* referenceFields = nullptr;
    // One or two references still occupy three fields: a count of 1 takes 24 bytes, a count of 5
    // takes 40, and a count of 0 takes none.
    const uint32_t fields = references ? std::max<uint32_t>(references, 3) : 0;
    // The 64-bit factor keeps the size from wrapping; a count of 0x20000000 would come out as 0
    // bytes in 32-bit arithmetic and pass the check.
    if (fields && cursor.Fits(8ull * fields)) {
        referenceFields = const_cast<uint8_t*>(cursor.Current());
        cursor.Skip(8ull * fields);
    } else if (fields) {
        cursor.Fail();
    }
    const uint8_t* entries = nullptr;
    uint32_t entryCount = 0;
    if (version > kModelEntriesVersion && !cursor.Failed()) {
        entryCount = cursor.ReadU32();
        if (cursor.Fits(8ull * entryCount)) {
            entries = cursor.Current();
            cursor.Skip(8ull * entryCount);
        } else {
            cursor.Fail();
        }
    }
    // No member is written before this check, so a record that does not fit leaves the model as it
    // was.
    if (cursor.Failed()) {
        LOG_ERROR("Model record of %u references does not fit its %zu bytes\n", references,
                  cursor.Position() + cursor.Remaining());
        return false;
    }
    proxyHashcode = proxy;
    kind = references ? kKindFiles : kKindNone;
    // Five references give 3 here, the material and two bitmaps, while one or two give 0.
    // Instantiate relies on that 0 to ignore the material field that is present only as filling.
    filesAfterGeometry = references >= 2 ? references - 2 : 0;
    sceneFileRef = referenceFields;
    geometryFileRef = referenceFields ? referenceFields + 8 : nullptr;
    materialFileRef = referenceFields ? referenceFields + 16 : nullptr;
    bitmapFiles = referenceFields ? referenceFields + 24 : nullptr;
    bitmapFilesResolved = false;
    trailingEntries = entries;
    trailingCount = entryCount;
    // The descriptor is looked up once, here, and only when the sectors hold exactly one scene
    // file. A fresh model read before that file is there has no descriptor, and Instantiate then
    // makes no proxy for it.
    if (proxyHashcode) {
        FileCollection3D* sectors = ModelSectorFiles();
        if (sectors && sectors->GetSceneFiles().count == 1)
            proxyDescriptor = static_cast<Render3DD*>(sectors->GetSceneFiles().head->object)->FindInstance(proxyHashcode);
    }
    return true;
}

Render2DB* ModelInstance::ResolveBitmapFile(const ScenaricBank* bank, uint64_t reference)
{
    return ModelLookup<Render2DB>(bank, reference, gModelBankHooks.findBitmap);
}

Render2DM* ModelInstance::ResolveMaterialFile(const ScenaricBank* bank, uint64_t reference)
{
    return ModelLookup<Render2DM>(bank, reference, gModelBankHooks.findMaterial);
}

void ModelInstance::ResolveFiles(const ScenaricBank* bank)
{
    if (!sceneFileRef)
        return;
    sceneFile = ModelResolve<Render3DD>(bank, sceneFileRef, gModelBankHooks.findScene);
    geometryFile = ModelResolve<Render3DG>(bank, geometryFileRef, gModelBankHooks.findGeometry);
    materialFile = ModelResolve<Render2DM>(bank, materialFileRef, gModelBankHooks.findMaterial);
    // The first pass overwrites the bitmap references with pointers. Without the flag a second
    // call would read those pointers as references. The scene, geometry and material fields stay
    // untouched and are looked up again on each call.
    if (!bitmapFilesResolved) {
        for (uint32_t i = 0; i < GetBitmapFileCount(); ++i) {
            Render2DB* file = ResolveBitmapFile(bank, ModelReadReference(bitmapFiles + 8 * i));
            std::memcpy(bitmapFiles + 8 * i, &file, sizeof(file));
        }
        bitmapFilesResolved = true;
    }
}

uint32_t ModelInstance::GetBitmapFileCount() const
{
    // One is taken off for the material file. Testing for 0 first keeps the unsigned subtraction
    // from wrapping when the record has fewer than three references.
    return bitmapFiles && filesAfterGeometry ? filesAfterGeometry - 1 : 0;
}

Render2DB* ModelInstance::GetBitmapFile(uint32_t index) const
{
    // Until ResolveFiles has run the fields still hold references, which must not be handed out as
    // pointers. A reference that no bank had reads back as null.
    if (!bitmapFilesResolved || index >= GetBitmapFileCount())
        return nullptr;
    Render2DB* file;
    std::memcpy(&file, bitmapFiles + 8 * index, sizeof(file));
    return file;
}

void* ModelInstance::Instantiate(FileCollection3D* from, bool withProxy)
{
    if (kind == kKindNone)
        return nullptr;
    collection = from;
    Render2DM* material = filesAfterGeometry ? materialFile : nullptr;
    Render3DD* scene = kind == kKindFiles ? sceneFile : nullptr;
    void* last = nullptr;
    if (!withProxy) {
        if (scene && geometryFile)
            scene->LinkGeometry(geometryFile);
        if (scene && material)
            scene->LinkMaterials(material);
        if (const RenderWorldSource& world = GetRenderWorldSource(); linkMaterialsWithWorld && world.linkMaterial && material)
            world.linkMaterial(material);
    }
    // With fewer than two hierarchies the scene must hold exactly one instance; otherwise no model
    // object is made. With two or more, the first hierarchy record without a parent is
    // instantiated and the rest are left alone.
    if (scene && scene->GetHierarchyCount() < 2) {
        if (scene->GetInstanceCount() == 1 && collection) {
            instance = collection->InstantiateInstanceByHashcode(scene->GetInstanceHashcode(scene->GetInstance(0)));
            if (instance && instance->levelCount) {
                const float d = instance->GetLastLevelThreshold();
                // The distance is only ever lowered: from the default 10000000 a last threshold of
                // 150 gives 150, while 0 or a larger value changes nothing.
                if (d > 0.0f && d < lodDistance)
                    lodDistance = d;
            }
            last = instance;
        }
    } else if (scene && collection) {
        for (uint32_t i = 0; i < scene->GetHierarchyCount(); ++i) {
            RenderSection* root = scene->GetHierarchy(i);
            if (!scene->IsHierarchyRecord(root) || reinterpret_cast<HierarchyRecord*>(root->Body())->parent)
                continue;
            hierarchy = collection->InstantiateHierarchyTree(scene, root);
            last = hierarchy;
            break;
        }
    }
    // Only a world that streams sectors has the proxies' files.
    if (FileCollection3D* sectors = proxyDescriptor && withProxy ? ModelSectorFiles() : nullptr) {
        RenderInstance* proxy = sectors->InstantiateInstance(proxyDescriptor->Body(), proxyHashcode);
        worldLod.instance = proxy;
        // The proxy replaces the model's object as the return value; the model itself stays
        // reachable through instance or hierarchy.
        if (proxy)
            last = proxy;
        if (proxy && worldLod.BindLowLodMaterial()) {
            worldLod.UpdateBounds(worldLod.scale);
            worldLod.ApplyObjectBounds();
            proxyUsable = 1;
            const float d = proxy->levelCount ? proxy->GetLastLevelThreshold() : 0.0f;
            if (proxy->levelCount && d > 0.0f && d < lodDistance)
                lodDistance = d;
            // The model's first level takes over the proxy's last threshold, and automatic level
            // choice is switched off so that the distance metric set from here decides.
            ForEachModelInstance([d](RenderInstance* own) {
                own->flags &= ~RenderInstance::kFlagAutoLevel;
                if (own->levelCount)
                    own->levels[0].threshold = d;
            });
            proxy->distanceMetric = 0.0f;
            ForEachModelInstance([d](RenderInstance* own) {
                // A positive threshold such as 150 gives 0, the same metric the proxy has just
                // received; only a negative one is passed on.
                if (own->levelCount)
                    own->distanceMetric = std::min(d, 0.0f);
            });
        } else {
            proxyUsable = 0;
        }
    }
    return last;
}

void ModelInstance::UpdateLodState(uint32_t contextFlags, uint32_t typeCode)
{
    if ((contextFlags & kModelContextNoProxy) || !worldLod.instance || typeCode == kModelTypeCodeAlwaysModel) {
        proxyShown = 0;
        modelShown = 1;
    } else {
        // The model starts hidden and is shown only if the manager declines the proxy. Without a
        // manager proxyShown keeps its previous value, and an unusable proxy is shown without
        // asking.
        modelShown = 0;
        if (!proxyUsable) {
            proxyShown = 1;
        } else if (gpWorldLodManager) {
            proxyShown = gpWorldLodManager->IsProxyShown(worldLod) ? 1 : 0;
            modelShown = proxyShown ? 0 : 1;
        }
    }
    if (modelShown && proxyUsable)
        ApplyWorldLodDistance();
}

void ModelInstance::ApplyWorldLodDistance()
{
    RenderInstance* proxy = worldLod.instance;
    if (!proxy || !proxy->levelCount)
        return;
    // The proxy's metric is capped at its last threshold: with a threshold of 150, a metric of 90
    // stays 90 and one of 200 becomes 150. The model then uses the same value.
    const float m = std::min(proxy->GetLastLevelThreshold(), proxy->distanceMetric);
    if (hierarchy) {
        for (HierarchyNode* n = hierarchy; n; n = n->next)
            if (n->instance && n->instance->levelCount)
                n->instance->distanceMetric = m;
    } else if (instance) {
        instance->distanceMetric = m;
        instance->flags &= ~RenderInstance::kFlagAutoLevel;
    }
}

void ModelInstance::ChooseSceneObject(RenderInstance** instanceOut, HierarchyNode** hierarchyOut) const
{
    *instanceOut = nullptr;
    *hierarchyOut = nullptr;
    if (!instance && !hierarchy && !worldLod.instance)
        return;
    // At most one of the two outputs is set, and the proxy comes first. AddToScene depends on this
    // when it treats a missing instance as a hierarchy.
    if (proxyShown)
        *instanceOut = worldLod.instance;
    else if (modelShown && instance)
        *instanceOut = instance;
    else if (modelShown)
        *hierarchyOut = hierarchy;
}

void ModelInstance::AddToScene(RenderScene* scene)
{
    RenderInstance* chosen = nullptr;
    HierarchyNode* tree = nullptr;
    ChooseSceneObject(&chosen, &tree);
    if (!scene || (!chosen && !tree))
        return;
    if (chosen)
        scene->AddInstance(chosen);
    else
        scene->AddHierarchy(tree);
}

void ModelInstance::Release()
{
    // A null collection means that nothing was instantiated or that everything was already given
    // back, so a repeated call does nothing.
    if (!collection)
        return;
    if (instance)
        collection->FreeInstance(instance);
    else if (hierarchy)
        collection->FreeHierarchy(hierarchy);
    instance = nullptr;
    hierarchy = nullptr;
    // The proxy was made by the sectors' collection, not by the model's own, and has to go back to
    // that one.
    if (FileCollection3D* sectors = worldLod.instance ? ModelSectorFiles() : nullptr) {
        sectors->FreeInstance(worldLod.instance);
        worldLod.instance = nullptr;
    }
    collection = nullptr;
}
