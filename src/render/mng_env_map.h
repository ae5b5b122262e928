#pragma once
// The live environment map of the player's car. While the active camera asks for it, a
// capture camera at the car renders the three nearest streamed sectors and up to three other
// cars into the "ENVMAP" scene, a post-effect chain turns the capture into a sphere map, and
// a one-quad copy goes into "ENVMAP MINI". The capture follows one of three views: from the
// cockpit looking back, over the hood, or from outside the car toward the game camera.

#include "core/vec4.h"
#include "game_system.h"
#include "render/render_2dm.h"
#include "render/setup_node.h"

#include <cstdint>

class PostFXNodeCubemapToSphere;
class PostFXNodeEnvMapScene;
class PostFXNodeTexSample;
class Render2DB;
class RenderScene;
class RenderTarget;

class Camera;
class DrawList;
struct Material;

// Told when the environment map's resources were bound again (car controllers, avatars).
class EnvmapUnknown {
public:
    virtual ~EnvmapUnknown() = default;
    virtual bool OnEnvMapChanged(bool reloaded) = 0;

    EnvmapUnknown* nextListener = nullptr;
};

// Appends the listener unless it is already listed; unlinks it.
void RegisterEnvmapListener(EnvmapUnknown* listener);
void UnregisterEnvmapListener(EnvmapUnknown* listener);

class MngEnvMap : public Manager {
public:
    static constexpr uint8_t kFlagCapture = 1u << 0;
    static constexpr uint8_t kFlagReady = 1u << 1;
    static constexpr uint64_t kMaterialHashcode = 0x230588678A67836Dull;
    static constexpr size_t kMaterialBytes = 896;
    static constexpr uint32_t kChosenSectors = 3;
    // Room for every resident sector the world streams.
    static constexpr uint32_t kMaxResidentSectors = 16;
    static constexpr uint32_t kMaxOtherCars = 3;
    static constexpr float kOtherCarReach = 50.0f;

    enum ViewMode : int32_t { kViewCockpit = 0, kViewHood = 1, kViewExterior = 2 };

    // What the last capture was made with, for the preview window.
    struct CaptureRecord {
        int32_t viewMode = kViewExterior;
        Vec4 eye, target;
        Vec4 gameEye, viewDirection;
        Vec4 carForward;
        float fieldOfView = 0.0f; // degrees
        float farPlane = 0.0f;
    };

    MngEnvMap();
    ~MngEnvMap() override;

    const char* GetName() const override { return "EnvMap"; }
    void Update(float elapsed, float time) override;
    bool Init(EngineInstance* engineInstance) override;
    void Start() override;
    void Draw() override;
    void Stop() override;
    void Release() override;

    void BindResources();
    // Binds again and tells the listeners; false at the first that answers false.
    bool OnResourcesReloaded();
    void UpdateCaptureCamera();
    // The three resident sectors whose centres lie nearest (in x and z) to the position.
    uint32_t ChooseSectors(const Vec4& position);
    void SubmitChosenSectors(RenderScene* scene);

    static const char* GetViewModeName(int32_t mode);

    bool IsReady() const { return (flags & kFlagReady) != 0; }
    bool IsCapturing() const { return (flags & (kFlagReady | kFlagCapture)) == (kFlagReady | kFlagCapture); }
    int32_t GetViewMode() const { return viewMode; }
    const CaptureRecord& GetCaptureRecord() const { return capture; }
    // The camera of the "ENVMAP" scene (the capture camera).
    Camera* GetCaptureCamera() const;
    float GetLastCullScale() const { return lastCullScale; }
    uint32_t GetChosenSectorCount() const { return chosenCount; }
    uint32_t GetChosenSector(uint32_t n) const { return chosenSectors[n]; }
    const RenderLight& GetLightA() const { return lightA; }
    const RenderLight& GetLightB() const { return lightB; }
    const Vec4& GetViewVector() const { return viewVector; }
    Material* GetCubemapMaterial() const { return cubemapMaterial; }
    Material* GetStaticCubemapMaterial() const { return staticCubemapMaterial; }
    DrawList* GetMiniList() const { return miniList; }
    uint8_t GetFlags() const { return flags; }
    // The projection of the capture into the sphere map: a sample of the capture target, the
    // cube-to-sphere node writing the resources' sphere map, and the "MngEnvMap" scene node
    // after scene 29 in the frame order. Null without the post-effect service.
    PostFXNodeTexSample* GetCaptureSampleNode() const { return captureSample; }
    PostFXNodeCubemapToSphere* GetCubeToSphereNode() const { return cubeToSphere; }
    PostFXNodeEnvMapScene* GetEnvMapSceneNode() const { return envMapScene; }

    // Tunable values.
    float sectorCullScale = 0.3f;
    float exteriorEyeLift = 0.64f;
    float exteriorTargetScale = 1.0f;
    float hoodTargetLift = 1.1f;
    float captureFieldOfView = 140.0f;
    float sphereParameter = 1.35f;
    float sphereWeightExterior = 0.35f;
    float sphereWeightCockpit = 0.8f;
    float lightFactorsExterior[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    float lightFactorsCockpit[4] = {1.0f, 1.0f, 1.0f, 0.5f};

private:
    bool CreateMaterials();
    void ReleaseMaterials();
    bool CreatePostFXNodes();
    void DestroyPostFXNodes();
    void BindSphereTarget(Render2DB* sphereMap);

    RenderLight lightA;
    RenderLight lightB;
    Vec4 viewVector{0.5f, 0.5f, 0.5f, 0.02f};
    uint8_t* materialBlocks[2] = {};
    Render2DM materialFiles[2];
    Material* cubemapMaterial = nullptr;
    Material* staticCubemapMaterial = nullptr;
    DrawList* miniList = nullptr;
    uint32_t chosenSectors[kChosenSectors] = {};
    uint32_t chosenCount = 0;
    uint8_t flags = 0;
    int32_t viewMode = kViewExterior;
    float lastCullScale = 0.0f;
    bool lightsAdded = false;
    CaptureRecord capture;
    PostFXNodeTexSample* captureSample = nullptr;
    PostFXNodeCubemapToSphere* cubeToSphere = nullptr;
    PostFXNodeEnvMapScene* envMapScene = nullptr;
    // The target over the resources' sphere map that the projection writes, and its file.
    RenderTarget* sphereTarget = nullptr;
    const Render2DB* sphereTargetFile = nullptr;
};

extern MngEnvMap* gpMngEnvMap;
