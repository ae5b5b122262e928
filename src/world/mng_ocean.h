#pragma once
// The sea: one water surface built every frame as a grid projected onto the water plane from
// a second camera, so that it covers exactly the sea the camera sees; a reflection of the sky,
// the world and the boats drawn through cameras mirrored at the water; a normal map from the
// noise service's height noise; and the streamed sectors' water materials, replaced or
// restricted so that they agree with the surface.
//
// The switch below is the render service's debug-panel switch under "Ocean", beside the
// process-wide OCEANENABLED switch.

#include "core/matrix44.h"
#include "game_system.h"
#include "world/environment_settings.h"
#include "world/ocean_resource_user.h"

#include <cstdint>
#include <memory>

struct OceanDebugSwitches {
    // "Reflect opaque heightmap (slot 0)": the near reflection takes the areas' and sectors'
    // geometry in variant 0 instead of variant 2.
    bool reflectOpaqueHeightmap = false;
};
inline OceanDebugSwitches gOceanDebugSwitches;

class CameraGame;
class DrawList;
class Render2DM;
class RenderInstance;
class RenderScene;
struct Material;

// A plane of the water volume: points p with dot(normal, p) = distance.
struct OceanPlane {
    Vec4 normal{0, 1, 0, 0};
    float distance = 0.0f;
    float SignedDistance(const Vec4& p) const { return normal.x * p.x + normal.y * p.y + normal.z * p.z - distance; }
};

class MngOcean : public Manager, public OceanResourceUser {
public:
    static constexpr uint32_t kGridSide = 32;
    static constexpr uint32_t kGridVertices = kGridSide * kGridSide;
    static constexpr uint32_t kGridIndices = 2046;
    static constexpr uint64_t kNormalMapHashcode = 0x0CEA000000FE0001ull;
    static constexpr uint64_t kSurfaceHashcode = 0x0CEA000000000002ull;
    static constexpr uint64_t kFoamHashcode = 0x414C425F44529290ull;

    MngOcean();
    ~MngOcean() override;

    const char* GetName() const override { return "MngOcean"; }
    void Update(float delta, float time) override;
    bool Init(EngineInstance* engineInstance) override;
    // The post-update of the frame: the reflections and the surface.
    void Draw() override;
    void Release() override;
    // The water resources rebuilt their reflection target (code 2).
    bool RebindResources(int32_t what) override { return OnReflectionTargetChanged(what); }
    bool OnReflectionTargetChanged(int32_t eventCode);

    bool CreateResources();
    // Replaces VAGUE and LAC by the sea and lake materials and restricts ECUME (and the second
    // foam code) to where the surface has not drawn; other entries stay. Callers relink.
    void PatchWaterMaterials(Render2DM* file, bool restrict);

    // The grid of this frame, from the camera service's current camera (false: no sea in view).
    bool UpdateSurface();
    bool ComputeProjectedGrid();
    void BuildGridVertices();
    void UpdateReflection();
    void UpdateWaveParameters(float t);
    // Where the projector goes: P raised over the lower plane so that it stays at least the
    // minimum height above the water (a negative height counts double).
    Vec4 RaiseProjector(const Vec4& p) const;
    // The fixed index strip of the grid.
    static void BuildStripIndices(uint16_t* out);
    // The point where a segment crosses the plane, false when it does not.
    static bool IntersectSegmentPlane(const Vec4& a, const Vec4& b, const OceanPlane& plane, Vec4* out);
    static bool IntersectRayPlane(const Vec4& origin, const Vec4& direction, const OceanPlane& plane, Vec4* out);
    // The reflection of a camera at the water: aspect 1, the source's field of view, mirrored eye,
    // forward and the source's up axis.
    void MirrorCamera(const CameraGame& source, CameraGame* out) const;

    bool IsReady() const { return ready != 0; }
    bool IsVisible() const { return visible != 0; }
    int32_t GetStencilBit() const { return stencilBit; }
    uint32_t StencilMask() const { return 1u << (uint32_t(stencilBit) & 31u); }
    const float* GetGridPositions() const { return gridPositions; }
    const Matrix44& GetGridMatrix() const { return gridMatrix; }
    DrawList* GetSurfaceList() const { return surfaceList; }
    DrawList* GetNormalMapList() const { return normalMapList; }
    Material* GetSurfaceMaterial() const { return surfaceMaterial; }
    Material* GetNormalMapMaterial() const { return normalMapMaterial; }
    Material* GetSeaMaterial() const { return seaMaterial; }
    Material* GetLakeMaterial() const { return lakeMaterial; }
    RenderScene* GetFarScene() const;
    RenderScene* GetNearScene() const;
    // "SEAREF_2D": the GPS map look adds its fade quad here.
    RenderScene* GetOverlayScene() const;
    const CameraGame& GetProjector() const;

    // The record the wave and reflection parameters read (the GPS map look points it at its
    // blended copy; null is read as the process-wide record).
    const OceanEffectSettings* settings = &gOceanEffectSettings;
    float waterLevel = -1.8f;
    float waveAmplitude = 0.0f;
    // Cleared by the GPS map look while the map is zoomed out.
    uint8_t draw = 1;
    float minimumProjectorHeight = 10.0f;
    float aimDistance = 80.0f;
    OceanPlane meanPlane, upperPlane, lowerPlane;
    Matrix44 cameraViewProjection, cameraInverse;
    Matrix44 projectorViewProjection, projectorInverse;

private:
    struct Parts;
    void SetPlanes();
    void AdjustWaterMaterial(Material* material, bool sea);
    const OceanEffectSettings& Settings() const { return settings ? *settings : gOceanEffectSettings; }

    std::unique_ptr<Parts> parts;
    uint8_t ready = 0;
    uint8_t visible = 0;
    bool listed = false;
    int32_t stencilBit = -1;
    float gridPositions[kGridVertices * 3] = {};
    Matrix44 gridMatrix;
    DrawList* normalMapList = nullptr;
    DrawList* surfaceList = nullptr;
    Material* normalMapMaterial = nullptr;
    Material* surfaceMaterial = nullptr;
    Material* seaMaterial = nullptr;
    Material* lakeMaterial = nullptr;
    float* seaReflection = nullptr;  // parameter 189
    float* seaWaves[2] = {};          // parameter 187, two entries
    float* seaLayers = nullptr;       // parameter 188
    float* lakeReflection = nullptr;
    float* lakeWaves[2] = {};
    float* lakeLayers = nullptr;
    float* surfaceReflection = nullptr; // surface parameter 0 (189)
    float* surfaceShading = nullptr;    // surface parameter 1
    float* surfaceWaves = nullptr;      // surface parameter 2
    float* normalMapParameters[2] = {};
};

inline MngOcean* gpMngOcean = nullptr;
