#pragma once
// What a resident sector's bank builds, as far as its placed instances reach: the terrain set
// (with its height map), the placement set (its render files and collection), the two
// instance layers, the "NETWORK" and "BLOCK" hierarchies and the shadow-receiving materials,
// with their origin handling and the scene operations other subsystems call. The actors and
// the rest of the sector's content come with the sector bank.

#include "core/vec4.h"
#include "world/area_geometry.h"
#include "world/instance_layer.h"
#include "world/sector_actor.h"
#include "world/sector_cells.h"

#include <cstdint>
#include <memory>
#include <vector>

class HierarchyNode;
class RenderScene;
struct Material;

class SectorContent {
public:
    static constexpr uint32_t kMaxShadowReceivers = 32;
    static constexpr uint32_t kNetworkRoots = 2; // "NETWORK", "BLOCK"
    static constexpr float kSectorExtent = 768.0f;

    SectorContent();
    ~SectorContent();
    SectorContent(const SectorContent&) = delete;
    SectorContent& operator=(const SectorContent&) = delete;

    // The placement set is ready once its scene and material file are bound and linked.
    void MarkPlacementSetReady();
    bool IsPlacementSetReady() const { return placementReady; }

    void InstantiateNetworks(float cornerX, float cornerZ, const Vec4& origin);
    void ShiftNetworks(const Vec4& origin);
    void FreeNetworks();
    void AddNetworkHierarchiesToScene(RenderScene* scene) const;
    // The network nodes near the scene's camera (within 3 radii, or 24 with dense reflections).
    void AddNetworkInstancesToScene(RenderScene* scene) const;

    // Gives the receiving materials (and layer 1's clones) the sector's shadow bitmap and its
    // corner relative to the origin.
    void BindShadowReceivers(const Vec4& corner, const Vec4& origin);
    void ShiftShadowReceivers(const Vec4& origin);

    // Origin handling of both layers: moved by the delta, or rebuilt from the saved matrices.
    void ShiftLayers(const Vec4& delta, const Vec4& origin);
    void RebaseLayers(const Vec4& origin);
    // Gives every placed instance back to the placement collection and clears both layers.
    void FreeLayers();

    // The actors spawned for the sector; their manager owns them. The scenario service makes
    // the manager with the sector; without one the sector spawns no actors.
    std::unique_ptr<SectorActors> actors;

    // The actor bucket grid: 16 x 16 cells of 64 units from the sector corner less 128.
    static constexpr uint32_t kBucketsPerSide = 16;
    static constexpr float kBucketSize = 64.0f;
    void BuildActorGrid(int32_t cornerX, int32_t cornerZ);
    void ClearActorGrid();
    bool IsActorGridBuilt() const { return bucketsBuilt; }
    // Adds an entity to the bucket of its placement's raw x and z words.
    void AddToBucket(SectorActor* entity, uint16_t rawX, uint16_t rawZ);
    // An entity that updates with the sector without a placement record: it joins the moving
    // list, which files it in the cell under it (the lists are made first when the sector
    // placed no actors). ForgetEntity takes it off every list before it is destroyed.
    void AddMovingEntity(SectorActor* entity, int32_t cornerX, int32_t cornerZ);
    void ForgetEntity(const SectorActor* entity);
    // The entities within `cellRadius` buckets of the point whose type code matches (any for
    // -1, 0 for an entity without record), at most `capacity`; their number.
    uint32_t FindActorsNear(const Vec4& point, int32_t cellRadius, int64_t typeCode, SectorActor** out,
                            uint32_t capacity) const;
    std::vector<SectorActor*> buckets[kBucketsPerSide * kBucketsPerSide];
    float bucketOriginX = 0.0f, bucketOriginZ = 0.0f;
    // The entities of each node of the cell tree, and those moving between cells.
    std::vector<SectorActor*> nodeEntities[kSectorCellNodes];
    bool nodeEntitiesBuilt = false;
    std::vector<SectorActor*> movingEntities;
    // Per node: bit 0 its proximity sounds are active, bit 1 they were in the last step.
    uint8_t soundNodes[kSectorCellNodes] = {};

    TerrainSet terrain;
    // The placement set.
    static constexpr uint32_t kPlacementBitmaps = 256;
    static constexpr uint32_t kPlacementUvAnimations = 128;
    Render3DD placementScene;
    Render3DG placementGeometry;
    Render2DM placementMaterials;
    Render2DB placementBitmaps[kPlacementBitmaps];
    UvAnimation placementUvAnimations[kPlacementUvAnimations];
    uint32_t placementBitmapCount = 0, placementUvCount = 0;
    FileCollection3D placementCollection;
    // The level's shared 3D collection (content group 14), searched first for placed objects.
    FileCollection3D* sharedScenes = nullptr;
    InstanceLayer layers[2];
    HierarchyNode* networkRoots[kNetworkRoots] = {};
    Vec4 networkPositions[kNetworkRoots];
    Vec4 corner; // (x, 0, z, 0)
    std::vector<Material*> shadowReceivers;
    RenderSection* shadowBitmap = nullptr;

private:
    bool placementReady = false;
    bool bucketsBuilt = false;
};
