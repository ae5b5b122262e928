#pragma once
// The render buckets: while a scene is submitted, every primitive of its draw lists and
// instances is filed as a draw item under the bucket of its material, grouped by light setup,
// material and geometry; when the scene ends the render context flushes the buckets in id
// order, so that a bucket sets each material once and binds each geometry once per group.
// Sorting buckets order their material groups by view depth instead. The groups, entries and
// items of a scene come from one arena that the flush resets: no allocation per draw.

#include "core/matrix44.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

struct kaRenderConfig;
struct Material;
struct DrawInstance;
struct DrawRecord;
class LightSetupNode;
class SetupNodeList;

struct RenderBucketDefinition {
    uint32_t id; // the low 16 bits are used
    const char* name;
    uint32_t flags; // see the bucket flags below
    float parameter; // the wind phase of the vegetation buckets
};

// Bucket flags: bit 0 sort back to front, bit 1 front to back, bit 2 one material group per
// item (wins over sorting), bit 3 wind-animated vegetation.
constexpr uint32_t kBucketSortBackToFront = 0x1;
constexpr uint32_t kBucketSortFrontToBack = 0x2;
constexpr uint32_t kBucketNoGrouping = 0x4;
constexpr uint32_t kBucketVegetation = 0x8;

// The engine's five buckets (0 "OPAQUE" to 4 "FULLALPHA") and the render service's 45
// (0 "CAR" to 44 "PROFILE"; the service writes the vegetation buckets' parameter).
extern const RenderBucketDefinition kEngineRenderBuckets[5];
constexpr uint32_t kNumRenderServiceBuckets = 45;
extern RenderBucketDefinition gRenderServiceBuckets[kNumRenderServiceBuckets];
// The render service's bucket of that name, -1 when none.
int32_t FindRenderServiceBucket(const char* name);

// Geometry kinds of an entry.
constexpr int32_t kGeometryPrimitive = 0;
constexpr int32_t kGeometryHeightmap = 1;

struct BucketDrawItem {
    Matrix44 matrix;
    uint32_t matrixCount = 1;
    void* drawList = nullptr;
    DrawInstance* instance = nullptr;
    const SetupNodeList* setupList = nullptr;
    BucketDrawItem* next = nullptr;
};

struct BucketGeometryEntry {
    int32_t kind = kGeometryPrimitive;
    DrawRecord* geometry = nullptr;
    void* second = nullptr; // a height map's level list
    BucketDrawItem* firstItem = nullptr;
    BucketDrawItem* lastItem = nullptr;
    BucketGeometryEntry* next = nullptr;
    // Filed by a draw list with items that have no setup nodes, in a material not drawn
    // instanced: the same primitive filed next joins it.
    bool plainItems = false;
};

struct BucketMaterialGroup {
    float depth = 0;
    Material* material = nullptr;
    BucketGeometryEntry* firstEntry = nullptr;
    BucketGeometryEntry* lastEntry = nullptr;
    BucketMaterialGroup* next = nullptr;
};

struct BucketLightGroup {
    const LightSetupNode* key = nullptr;
    BucketMaterialGroup* firstGroup = nullptr;
    BucketMaterialGroup* lastGroup = nullptr;
    BucketLightGroup* next = nullptr;
};

struct RenderBucket {
    uint16_t id = 0;
    int32_t flags = 0;
    char name[32] = {};
    BucketLightGroup* firstLight = nullptr;
    BucketLightGroup* lastLight = nullptr;
};

// Fixed-size records handed out in order from chunks that the reset keeps for the next scene.
class BucketArena {
public:
    static constexpr size_t kChunkBytes = 64 * 1024;
    BucketArena() = default;
    ~BucketArena();
    BucketArena(const BucketArena&) = delete;
    BucketArena& operator=(const BucketArena&) = delete;

    template <class T>
    T* New()
    {
        return new (Take(sizeof(T))) T();
    }
    void Reset();
    void Release();
    size_t GetChunkCount() const { return chunks.size(); }
    size_t GetBytesUsed() const { return used; }

private:
    void* Take(size_t bytes);

    std::vector<unsigned char*> chunks;
    size_t chunk = 0;  // the chunk being filled
    size_t offset = 0; // its next free byte
    size_t used = 0;
};

class RenderBuckets {
public:
    static constexpr uint32_t kBucketBytes = 80;
    static constexpr uint32_t kLightGroupBytes = 64;
    static constexpr uint32_t kMaterialGroupBytes = 64;
    static constexpr uint32_t kGeometryGroupBytes = 64;
    static constexpr uint32_t kDrawItemBytes = 112;

    // Carves the buckets and the reserved group blocks from the render pool, copies the
    // definitions and keeps the selector; false when the configuration names no bucket.
    bool Init(const kaRenderConfig& config);
    void Shutdown();
    uint32_t GetNumBuckets() const { return numBuckets; }
    const RenderBucketDefinition* GetDefinitions() const { return definitions; }
    RenderBucket* GetBucket(uint32_t id) { return id < numBuckets ? &buckets[id] : nullptr; }

    // The selector's bucket (0 without one); a result past the last bucket is reported once
    // per material and gives 0.
    uint16_t SelectBucket(Material* material);
    // Bucket id, shader selection for slot 0, draw flags and the count.
    void RegisterMaterial(Material* material);
    void UnregisterMaterial(Material* material);
    uint32_t GetNumRegisteredMaterials() const { return numRegistered; }

    BucketDrawItem* AddDrawListItem(Material* material, void* drawList, const Matrix44& matrix, DrawRecord* data,
                                    const SetupNodeList* setupList, int32_t kind);
    BucketDrawItem* AddInstanceItem(Material* material, DrawInstance* instance, DrawRecord* geometry, int32_t kind,
                                    const Vec4& centre, void* extra);

    // Draws and empties every bucket in id order (the end of a scene).
    void Flush();
    void DrawLightGroup(BucketLightGroup* group);
    void DrawGeometryEntry(BucketGeometryEntry* entry, bool draw, uint8_t materialFlags);
    // Empties every bucket without drawing (shader resets and shutdown).
    void Clear();
    // Unfiles every entry of a geometry that goes away before the buckets flush (its file
    // unloads, its draw list is destroyed); answers how many entries went.
    uint32_t ForgetGeometry(const DrawRecord* geometry) { return ForgetGeometry(geometry, 1); }
    // The same for the `count` records from `first` (the primitives of a draw list).
    uint32_t ForgetGeometry(const DrawRecord* first, size_t count);
    bool IsEmpty() const;
    BucketArena& GetArena() { return arena; }

private:
    BucketLightGroup* FindLightGroup(RenderBucket& bucket);
    BucketMaterialGroup* AppendGroup(BucketLightGroup* light, Material* material);
    BucketMaterialGroup* InsertSortedGroup(BucketLightGroup* light, Material* material, float depth);

    RenderBucket* buckets = nullptr;
    const RenderBucketDefinition* definitions = nullptr;
    uint32_t numBuckets = 0;
    uint32_t (*selector)(const Material* material) = nullptr;
    uint32_t numRegistered = 0;
    std::vector<const Material*> reportedMaterials;
    BucketArena arena;
};

// The rotation Qy(x) * Qx(y) * Qz(z) as a quaternion (x, y, z, w).
Vec4 EulerToQuaternion(float x, float y, float z);

extern RenderBuckets gRenderBuckets;
