#pragma once
// Terrain geometry at the island's three scales: one coarse terrain for the whole level, a
// medium one per area (8 x 8 sectors) and a fine one per sector. Each is a set of render files
// (a scene, a geometry, a material file and its bitmaps) whose scene holds one height-map
// instance, placed and scaled from a TerrainDesc, and possibly other instances; two mirror
// instances of the height map serve the reflection and environment passes. An area bank also
// carries its "NETWORK" and "BLOCK" hierarchies, whose per-sector child nodes stand in for the
// sectors seen from afar.

#include "core/vec4.h"
#include "filesystem/bank.h"
#include "render/file_collection_2d.h"
#include "render/file_collection_3d.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_3dd.h"
#include "render/render_3dg.h"
#include "render/uva.h"
#include "streamed_resource.h"

#include <cstdint>
#include <memory>
#include <vector>

class HierarchyNode;
class RenderInstance;
class RenderScene;
struct Material;

// Where a terrain's height map lies and how fine it is.
struct TerrainDesc {
    static constexpr uint32_t kNameSize = 64;
    static constexpr uint32_t kCells = 256; // along each side of a height map

    // A name of 64 characters or more is stored as "NoName".
    void Set(const char* name, int32_t cornerX, int32_t cornerZ, int32_t originX, int32_t originZ, float cellSize,
             int32_t last);
    // The float origin, the extent (256 cells), the patch (a sixteenth) and half of it.
    void UpdateExtents();

    // Bitmaps of the terrain material's first layer: texture slots 0, 1 and 3, and slot 1's
    // linked bitmap.
    Render2DB* bitmapFiles[3] = {};
    RenderSection* slot1Bitmap = nullptr;
    float originX = 0.0f, originZ = 0.0f;
    float extent = 0.0f, patchSize = 0.0f, halfPatchSize = 0.0f;
    char name[kNameSize] = "NoName";
    int32_t areaCornerX = 0, areaCornerZ = 0;
    int32_t heightMapOriginX = 0, heightMapOriginZ = 0;
    float cellSize = 0.0f;
    int32_t last = 0;
};

// The network part of an area's terrain: its own render files and collections, the two
// hierarchies and, per hierarchy, the instances of its 8 x 8 sector child nodes.
struct AreaNetwork {
    static constexpr uint32_t kBitmaps = 16;
    static constexpr uint32_t kUvAnimations = 4;
    static constexpr uint32_t kRoots = 2; // "NETWORK", "BLOCK"
    static constexpr uint32_t kNodesPerRoot = 64;
    static constexpr uint32_t kMaxNodesPerFrame = 256;

    AreaNetwork();
    ~AreaNetwork();

    // Binds the type-5 entries of the bank; answers whether the hierarchies can be made.
    bool Load(Bank& bank);
    // Makes the hierarchies once (with the area's corner) and places them for the origin.
    void Instantiate(int32_t areaX, int32_t areaZ, int32_t cornerX, int32_t cornerZ, const Vec4& origin);
    void ShiftOrigin(const Vec4& origin);
    // Frees the hierarchies, forgets the files and replaces both collections.
    void Reset();

    Render3DD scene;
    Render3DG geometry;
    Render2DM materials;
    Render2DB bitmaps[kBitmaps];
    UvAnimation uvAnimations[kUvAnimations];
    uint32_t bitmapCount = 0, uvCount = 0;
    std::unique_ptr<FileCollection2D> files2D;
    std::unique_ptr<FileCollection3D> files3D;
    HierarchyNode* roots[kRoots] = {};
    Vec4 rootPositions[kRoots];
    RenderInstance* nodes[kRoots][kNodesPerRoot] = {};
    bool ready = false;
};

// A terrain's render files and what is instantiated from them.
class TerrainSet {
public:
    static constexpr uint32_t kBitmaps = 256;
    static constexpr uint32_t kTableBytes = 18 * 18;
    // Binding modes.
    static constexpr int32_t kModeSector = 1;
    static constexpr int32_t kModeArea = 2;
    static constexpr int32_t kModeLevel = 4;
    // Material byte 31 of a terrain material.
    static constexpr uint8_t kTerrainMaterialFlag = 0x80;
    // Error thresholds of the height maps: coarse cells (above 100 units) and fine ones.
    static constexpr float kCoarseThreshold = 1e-6f;
    static constexpr float kFineThreshold = 6e-6f;

    explicit TerrainSet(bool withNetwork = false);
    ~TerrainSet();
    TerrainSet(const TerrainSet&) = delete;
    TerrainSet& operator=(const TerrainSet&) = delete;

    // Binds the type-4 entries of the bank (mode 4 level, 2 area, 1 sector): the height map
    // placed from the descriptor, the other instances offset by (offsetX, offsetZ), mirrors,
    // and everything moved to the current origin.
    void Bind(Bank& bank, TerrainDesc& desc, float offsetX, float offsetZ, int32_t mode);
    // Returns what was instantiated and unbinds the files (the collection forgets them).
    void Unload();
    // Places the height map and its mirrors, or the other instances, for the origin.
    void ShiftHeightMap(const Vec4& origin);
    void ShiftInstances(const Vec4& origin);
    // Which 0 the height map, 1 and 2 the mirrors; nothing for a null scene or instance.
    void AddToScene(RenderScene* scene, uint32_t which) const;
    // Adds the network's sector nodes whose patch cells (columns x rows of them per sector) the
    // height map shows (both of its first two detail tables at most 253), at most 256 over all
    // callers through the shared counter; columns past the area are read from the right
    // neighbour (null when it is not resident).
    void AddVisibleSectorNodes(RenderScene* scene, int32_t columns, int32_t rows, const TerrainSet* rightNeighbour,
                               uint32_t* counter) const;

    // Prepares the terrain material for the mode; the lookup finds a bound 2DB by bitmap hashcode.
    static void SetupMaterial(Material* material, TerrainDesc& desc, int32_t mode, const TerrainSet& set);
    static void ResetMaterialMode(Material* material);
    // The bound 2DB whose bitmap has that hashcode, null when none.
    Render2DB* FindBitmapFile(uint64_t hashcode) const;

    Render3DD scene;
    Render3DG geometry;
    Render2DM materials;
    Render2DB bitmaps[kBitmaps];
    uint32_t bitmapCount = 0;
    std::unique_ptr<AreaNetwork> network; // areas only
    FileCollection3D collection;
    std::vector<RenderInstance*> instances;
    std::vector<Vec4> instancePositions;
    RenderInstance* heightMap = nullptr;
    Vec4 heightMapPosition;
    RenderInstance* mirrors[2] = {};
    uint8_t mirrorTables[2][kTableBytes] = {};
    // Mirror 2's copy of the material table and the pooled material it draws with.
    std::vector<uint8_t> mirrorTableStorage;
    Material* mirrorMaterial = nullptr;
    uint8_t heightMapTables[3][kTableBytes] = {};
    // The level's shared files: the 3D collection of group 14 and the bitmaps of group 13,
    // which are linked into the terrain material; either may be null.
    FileCollection3D* sharedScenes = nullptr;
    FileCollection2D* sharedBitmaps = nullptr;

private:
    void FreeMirrors();
    void CloneMirrorMaterial(RenderInstance* mirror);
    RenderInstance* MakeMirror(const uint8_t* descriptor, uint64_t hashcode, uint8_t* table);
};

// The bank's entries of one type in index order, up to the first that cannot be read.
template <class Visit>
void ForEachBankEntryOfType(Bank& bank, int32_t type, Visit visit)
{
    BankEntry entry;
    entry.resolveNames = false;
    const uint32_t count = bank.View().GetEntryCount();
    for (uint32_t i = 0; i < count; ++i) {
        if (bank.View().GetEntry(int32_t(i), entry) != BankData::kOk)
            return;
        if (entry.type == type)
            visit(entry);
    }
}

// Whether the instance and node pools can still hand out that many objects; when they
// cannot, the exhaustion is reported once and the caller skips what does not fit.
bool WorldPoolsHaveRoom(uint64_t instances, uint64_t nodes = 0);
// The same test for a loop of many placements: the pools are looked up once (each lookup
// takes the collections' lock, which the main thread's unloads contend for).
class WorldPools {
public:
    WorldPools();
    bool HaveRoom(uint64_t instances, uint64_t nodes = 0) const;
    // The instances the pool has room for (nothing reported).
    uint64_t InstanceRoom() const;

private:
    ObjectPool<RenderInstance>& instancePool;
    ObjectPool<HierarchyNode>& nodePool;
};
// The objects a hierarchy of that hashcode needs (its records), 0 when no file has it.
uint64_t HierarchyRecordCount(FileCollection3D& collection, uint64_t hashcode);
// The hierarchy of a name's key, when the collection has it and the pools have room for it.
HierarchyNode* InstantiateNamedHierarchy(FileCollection3D& collection, const char* name);
// A hierarchy root placed for the origin (x and z of its world position), its tree recomputed.
void PlaceHierarchyRoot(HierarchyNode* root, const Vec4& world, const Vec4& origin);

// One of the four area slots of the streaming manager: the area's bank, read synchronously
// into a buffer of its own, and the terrain built from it.
class AreaBank : public Bank, public StreamedResource {
public:
    static constexpr uint32_t kBufferSize = 0x180000;
    // States.
    static constexpr int32_t kEmpty = 0;
    static constexpr int32_t kResident = 1;
    static constexpr int32_t kLoading = 2;

    AreaBank();
    ~AreaBank() override;

    void loadContent() override;
    void instanciate() override;
    void Unload();

    uint8_t* Buffer() const { return buffer.get(); }

    AreaBank* owner = this;
    TerrainDesc desc;
    TerrainSet terrain{true};
    int32_t cornerX = 0, cornerZ = 0;
    int32_t state = kEmpty;
    int32_t cellX = -1, cellZ = -1;

private:
    struct AlignedFree {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, AlignedFree> buffer;
};
