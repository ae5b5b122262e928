#pragma once
// What a resident sector's bank builds, as far as its placed instances reach: the terrain set
// (with its height map), the placement set (its render files and collection), the two
// instance layers, the "NETWORK" and "BLOCK" hierarchies and the shadow-receiving materials,
// with their origin handling and the scene operations other subsystems call. The actors and
// the rest of the sector's content come with the sector bank.

#include "core/vec4.h"
#include "world/area_geometry.h"
#include "world/instance_layer.h"

#include <cstdint>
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
};
