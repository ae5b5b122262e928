#pragma once
// The model of a scenario entity: one scene file, one geometry file, one material file and
// bitmap files named by references of its serialised record, which the scenario banks
// resolve, and an optional level-of-detail proxy from the streamed world's own scene file.
// The model is instantiated as one render instance or as one hierarchy from a 3D file
// collection; each frame it chooses between itself and its world proxy, and it gives every
// object back on release. The render files belong to the scenario banks.

#include "world/world_lod.h"

#include <cstdint>

class FileCollection3D;
class HierarchyNode;
class RecordCursor;
class Render2DB;
class Render2DM;
class Render3DD;
class Render3DG;
class RenderInstance;
class RenderScene;
struct RenderSection;
struct ScenaricBank;

// The type code of entities that always draw their own model ("TRLI" as stored).
constexpr uint32_t kModelTypeCodeAlwaysModel = 0x54524C49;
// The render context flag under which models never show their proxy.
constexpr uint32_t kModelContextNoProxy = 0x2;

class ModelInstance {
public:
    static constexpr uint32_t kKindNone = 0;
    static constexpr uint32_t kKindFiles = 2;

    ModelInstance() = default;

    // Reads the record at the cursor (the bank version is the scenario service's). The
    // references stay in the record's memory, which must outlive the model and is written
    // when the files are resolved. False, with nothing kept, when the references or the
    // trailing entries the counts announce do not fit.
    bool Read(RecordCursor& cursor);
    // Resolves every reference through the bank, else through the scenario service.
    void ResolveFiles(const ScenaricBank* bank);
    static Render2DB* ResolveBitmapFile(const ScenaricBank* bank, uint64_t reference);
    static Render2DM* ResolveMaterialFile(const ScenaricBank* bank, uint64_t reference);
    // Links (without proxy) and instantiates the model; answers the last object made.
    void* Instantiate(FileCollection3D* collection, bool withProxy);
    // Chooses between the model and its proxy for this frame.
    void UpdateLodState(uint32_t contextFlags, uint32_t typeCode);
    void ApplyWorldLodDistance();
    // What AddToScene adds this frame: the proxy or single instance, or the hierarchy.
    void ChooseSceneObject(RenderInstance** instanceOut, HierarchyNode** hierarchyOut) const;
    void AddToScene(RenderScene* scene);
    void Release();

    Render2DB* GetBitmapFile(uint32_t index) const;
    uint32_t GetBitmapFileCount() const;

    uint32_t kind = kKindNone;
    uint32_t filesAfterGeometry = 0; // the material file and the bitmap files
    FileCollection3D* collection = nullptr;
    RenderInstance* instance = nullptr;
    HierarchyNode* hierarchy = nullptr;
    // The references in the record, and the files they resolve to.
    uint8_t* sceneFileRef = nullptr;
    uint8_t* geometryFileRef = nullptr;
    uint8_t* materialFileRef = nullptr;
    Render3DD* sceneFile = nullptr;
    Render3DG* geometryFile = nullptr;
    Render2DM* materialFile = nullptr;
    // The record's further references, resolved in place into Render2DB pointers.
    uint8_t* bitmapFiles = nullptr;
    bool bitmapFilesResolved = false;
    const uint8_t* trailingEntries = nullptr;
    uint32_t trailingCount = 0;
    uint16_t word1 = 1;
    uint8_t proxyShown = 0;
    uint8_t proxyUsable = 1;
    uint8_t modelShown = 0;
    RenderSection* proxyDescriptor = nullptr;
    WorldLodRecord worldLod;
    uint64_t proxyHashcode = 0;
    float lodDistance = 10000000.0f;
    uint8_t linkMaterialsWithWorld = 0;

private:
    // Calls fn for the model's own instances: each node's, or the single one.
    template <typename Fn>
    void ForEachModelInstance(Fn fn);
};
