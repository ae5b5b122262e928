#pragma once
// The render service: owns rendering for the whole game. It configures and starts the render
// module, owns the 76 fixed render scenes of a frame with their cameras, viewport records,
// target sets, light setups (the scene table), the screen-sized and effect render targets,
// the video mode and the level of detail; it turns the weather's lighting into the lights and
// shader constants of the frame, advances the wind phase of the vegetation buckets and
// computes the render module's level-of-detail factor. Everything else draws by adding
// content to the service's scenes by row number.
//
// One static instance exists from program start; it is registered as an existing object.
// The scene table is built in render_scene_table.cpp; the targets, the video mode, the level
// of detail and the listener chains live in render_service_targets.cpp.

#include "game_system.h"
#include "render/camera/camera.h"
#include "render/render_scene.h"
#include "render/render_settings.h"
#include "render/setup_node.h"
#include "render/render_weather.h"

#include <cstdint>
#include <vector>

class PostFXNode;
class RenderTarget;
class RuntimeRender2DB;

// One row of the scene table: what a scene looks through, where it draws and how.
struct SceneTableRow {
    static constexpr uint8_t kPerspective = 1u << 0;
    static constexpr uint8_t kEnabledAtStart = 1u << 1;

    RenderScene* scene = nullptr;
    Camera* camera = nullptr;
    SceneViewport* viewport = nullptr;
    RenderTarget** targets = nullptr;
    LightSetupNode* setup = nullptr;
    uint32_t passMask = 0;
    uint32_t shaderSlot = 0;
    const char* name = "";
    RenderScene* shareFrom = nullptr;
    uint8_t bits = 0;
};

// The post-effect nodes of the sun and down-sampling chains (entries 300 to 309 of the
// target table), as the service wires them.
enum class ServicePostFXKind : uint8_t { kTexSample, kBlit, kDownscale };
struct ServicePostFXWiring {
    ServicePostFXKind kind = ServicePostFXKind::kTexSample;
    int32_t input = -1;              // the node (0 to 9) this one reads, -1: none
    RenderTarget* texture = nullptr; // a sampling node's texture
    RenderTarget* output = nullptr;  // the target a node writes, null: none
    uint8_t modeByte = 0;            // 6 for the two blits
    uint8_t nodeFlags = 0;           // bit 0 on the screen down-sample node
    const char* name = nullptr;      // the four nodes the frame graph orders
};

class GSRender : public GameSystem, public RenderLightingListener {
public:
    static constexpr uint32_t kNumScenes = 76;
    static constexpr uint32_t kNumViewports = 24;
    static constexpr uint32_t kNumTargetSets = 36;
    static constexpr uint32_t kNumEffectTargets = 12;
    static constexpr uint32_t kNumPostFXNodes = 10;
    static constexpr uint32_t kMainViewRow = 43;
    static constexpr uint32_t kMinRenderSize = 256;

    // flags
    static constexpr uint8_t kFlagHdrRequested = 1u << 0;
    static constexpr uint8_t kFlagHdrWasRequested = 1u << 1;
    static constexpr uint8_t kFlagLodFollowsFov = 1u << 2;
    static constexpr uint8_t kFlagInstalled = 1u << 3;
    static constexpr uint8_t kFlagHdrActive = 1u << 4;

    // The format of the screen targets without and with HDR output, and of the effect targets.
    static constexpr uint32_t kFormatSdr = 2;  // VF_X8R8G8B8
    static constexpr uint32_t kFormatHdr = 19; // VF_A16B16G16R16F


    GSRender();
    ~GSRender() override;

    const char* GetName() const override { return "Service : Render"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Draw(float delta) override;
    void Release() override;
    void OnStop() override {}
    // The debug panel: the widgets the debug tools install (the render library does not
    // depend on them); without them the service has no panel.
    void DrawDebug(float delta) override;
    using DebugPanelFunction = void (*)(float delta);
    static void SetDebugPanel(DebugPanelFunction panel);
    static DebugPanelFunction GetDebugPanel();

    // Weather listener: the lighting of each change.
    void OnLightingChanged(const RenderLighting& lighting) override;

    bool IsInstalled() const { return (flags & kFlagInstalled) != 0; }

    // The scene table (built by Init).
    RenderScene* GetMainView() { return &scenes[kMainViewRow]; }
    RenderScene* GetScene(uint32_t row) { return row < kNumScenes ? &scenes[row] : nullptr; }
    const std::vector<SceneTableRow>& GetSceneTable() const { return sceneTable; }
    SceneViewport* GetViewport(uint32_t record) { return record < kNumViewports ? &viewports[record] : nullptr; }
    RenderTarget** GetTargetSet(uint32_t set) { return set < kNumTargetSets ? targetSets[set] : nullptr; }
    RenderTarget* GetEffectTarget(uint32_t entry) const
    {
        return entry < kNumEffectTargets ? effectTargets[entry] : nullptr;
    }
    PostFXNode* GetPostFXNode(uint32_t index) const { return index < kNumPostFXNodes ? postFXNodes[index] : nullptr; }
    const ServicePostFXWiring& GetPostFXWiring(uint32_t index) const { return postFXWiring[index]; }
    RenderTarget* GetSceneTarget() const { return sceneTarget; }
    RenderTarget* GetSceneAlias(uint32_t n) const { return n < 3 ? sceneAliases[n] : nullptr; }
    RenderTarget* GetQuarterTarget() const { return quarterTarget; }

    // Camera-service calls, every frame.
    void SetMainNearFar(float nearDistance, float farDistance);
    void SetCockpitNearFar(float nearDistance, float farDistance);
    void UpdateLodFactor(float fieldOfView);
    // Viewport rectangles of the instant-challenge mode and of the lobby.
    void SetMainViewports(float x, float y, float w, float h);
    void SetSceneViewports(float x, float y, float w, float h);
    // The device's gamma ramp from a brightness of 0 to 10 (outside values count as the
    // nearest end).
    void SetGammaFromBrightness(float brightness);
    // The exponent of a brightness's ramp.
    static float GammaExponent(float brightness);
    // The lowest free slot bit (0 to 7), which it takes, or -1; FreeSlots clears bits n to n + 4.
    int32_t AllocateSlot();
    void FreeSlots(uint32_t n);
    // The wind phase step (the speed counts up to maxWindSpeed), written into the vegetation
    // buckets.
    void AdvanceWindPhase(float windSpeed, float delta);
    static float GetWindPhase();
    void UpdateWindConstant();

    // Video mode and level of detail.
    bool ApplyVideoMode(uint32_t newWidth, uint32_t newHeight, uint32_t refreshRate, int32_t newAntialiasing,
                        bool hdr);
    bool OnWindowResized(uint32_t newWidth, uint32_t newHeight);
    void SetDetailLevel(uint32_t level);
    // The values of a detail level (the level, its scale, the far plane and the player
    // setting) without telling the detail listeners; false for a level above 2, which
    // changes nothing.
    bool ApplyDetailLevel(uint32_t level);

    // Listener chains (a listener is in at most one place of a chain).
    void AddConfigurationChangeListener(RenderConfigurationChangeListener* listener);
    void RemoveConfigurationChangeListener(RenderConfigurationChangeListener* listener);
    void AddDetailListener(RenderConfigurationChangeListener* listener);
    void RemoveDetailListener(RenderConfigurationChangeListener* listener);
    void AddClothesListener(RenderConfigurationChangeListener* listener);
    void RemoveClothesListener(RenderConfigurationChangeListener* listener);
    // Calls a chain's listeners in order until one answers false; false then.
    static bool NotifyChain(RenderConfigurationChangeListener* head, int32_t eventCode);
    RenderConfigurationChangeListener* GetResolutionListeners() const { return resolutionListeners; }
    RenderConfigurationChangeListener* GetDetailListeners() const { return detailListeners; }
    RenderConfigurationChangeListener* GetClothesListeners() const { return clothesListeners; }
    void AddDeviceResetListener(RenderDeviceResetListener* listener);
    void RemoveDeviceResetListener(RenderDeviceResetListener* listener);
    bool NotifyDeviceResetListeners(int32_t eventCode);
    const std::vector<RenderDeviceResetListener*>& GetDeviceResetListeners() const { return deviceResetListeners; }

    // Steps of the start and of a video-mode change (tests run them one by one).
    void BuildSceneTable();
    bool InstallScenes();
    bool CreateScreenTargets();
    bool CreateEffectTargets();
    bool WirePostEffects();
    void ReleaseScreenTargets();
    void ReleaseTargets();

    // Read by others.
    int32_t antialiasing = 0;
    int32_t vsyncInterval = 1;
    int32_t detailLevel = 2;
    uint32_t slotMask = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // The window mode the game came up in (kept when the mode changes later).
    uint32_t startupWidth = 0;
    uint32_t startupHeight = 0;
    uint32_t startupRefreshRate = 0;
    float aspect = 1.0f;
    float invAspect = 1.0f;
    uint8_t flags = kFlagLodFollowsFov;

    Camera camera2D;
    Camera mainCamera;
    CameraGame avatarFrontCamera;
    CameraGame avatarBackCamera;
    CameraGame shadowCamera;
    CameraGame cockpitShadowCamera;
    Camera envMapBackCamera;
    Camera envMapCamera;
    Camera reflectionCamera;
    Camera helmetCamera;

    // The default scene-constant vectors: 0 wind, 1 light colour, 3 the vehicle controller's,
    // 4 a fixed vector, 5 fog (x the GPS fade, y and z the fog ramp, w 1).
    Vec4 constants[8];
    RenderLight ambientLight;
    RenderLight sunLight;
    LightSetupNode mainSetup;
    LightSetupNode backgroundSetup;
    LightSetupNode setup2D;
    LightSetupNode avatarFrontSetup;
    LightSetupNode avatarBackSetup;
    LightSetupNode envMapSetup;
    RenderLight backgroundLights[2];
    RenderLight lights2D[2];
    RenderLight avatarFrontLight;
    RenderLight avatarBackLight;
    Vec4 avatarColours[2] = {{0.5f, 0.5f, 0.5f, 1.0f}, {0.484375f, 0.4921875f, 0.51953125f, 1.0f}};
    Vec4 avatarDirections[2] = {{0, 0, -1, 0}, {0, 0, 1, 0}};

    float detailLevelScale = 1.0f;
    float lodQuality = 1.0f;
    float lodFovMax = 0.4f;
    float lodFovMin = 0.1f;
    float windPhaseScale = 0.1f;
    float windVectorScale = 0.015f;
    float windQueryTime = 0.001f;
    float maxWindGust = 200.5f;
    float maxWindSpeed = 100.0f;
    float fogStart = 100.0f;
    float fogRange = 3000.0f;
    float nearPlane = 0.8f;
    float baseFarPlane = 40000.0f;
    float farPlane = 40000.0f;
    float cockpitNear = 0.1f;
    float cockpitFar = 40.0f;
    Vec4 lightDirection;

    // The level-of-detail factor the debug panel edits (0.01 to 1).
    static float baseLodFactor;
    // The debug panel's "Enable debug overlay" (off); the overlay that reads it is still to come.
    static inline bool debugOverlay = false;

private:
    void SetupCamerasAndLights();
    void SetupViewports();
    void InstallSceneRows();
    void CreatePostFXNodes();
    void InsertPostFXNodes();
    void DeletePostFXNodes();
    // What Init started, undone after a failure past the render module's start.
    void UndoFailedInit();
    void FreePool();
    static void AddToChain(RenderConfigurationChangeListener*& head, RenderConfigurationChangeListener* listener);
    static void RemoveFromChain(RenderConfigurationChangeListener*& head, RenderConfigurationChangeListener* listener);

    std::vector<SceneTableRow> sceneTable;
    SceneViewport viewports[kNumViewports];

    // Screen targets and their snapshot bitmaps.
    RuntimeRender2DB* screenFiles[3] = {}; // "MainRTwM", "ScnDown4", "MainRT"
    RenderTarget* sceneTarget = nullptr;
    RenderTarget* sceneAliases[3] = {};
    RenderTarget* quarterTarget = nullptr;
    // The target table: the sun, noise and ocean targets, the 36 target sets, the nodes.
    RuntimeRender2DB* effectFiles[kNumEffectTargets] = {};
    RenderTarget* effectTargets[kNumEffectTargets] = {};
    RenderTarget* targetSets[kNumTargetSets][8] = {};
    PostFXNode* postFXNodes[kNumPostFXNodes] = {};
    ServicePostFXWiring postFXWiring[kNumPostFXNodes];

    RenderScene scenes[kNumScenes];

    RenderConfigurationChangeListener* resolutionListeners = nullptr;
    RenderConfigurationChangeListener* detailListeners = nullptr;
    RenderConfigurationChangeListener* clothesListeners = nullptr;
    int32_t clothesEventCode = 0;
    std::vector<RenderDeviceResetListener*> deviceResetListeners;

    void* poolBlock = nullptr;
    bool scenesInstalled = false;
};

// The one factory of the service's post-effect nodes (a sampling node has no input; a blit
// and a down-sample read one).
PostFXNode* CreateServicePostFXNode(ServicePostFXKind kind);

extern GSRender* gpRender;
extern GSRender gRender; // the static instance
