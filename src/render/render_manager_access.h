#pragma once
// What the render managers (shadows, reflections, environment map, GPS map look, labels,
// numbers) reach of the render service, in one place: the rows of its scene table by number
// (scene, camera, viewport and clear record, target set), switching a scene on and off, the
// main view, the sun light, the map fade value of the fog vector, the debug-panel switches
// the managers read, and the post-effect steps they look at. The render service installs its
// table here when it builds it; until then every row is empty and the managers skip what
// needs one.

#include <cstdint>

class Camera;
class RenderScene;
class RenderTarget;
class SetupNode;
struct RenderLight;
struct RenderSection;
struct SceneViewport;

constexpr uint32_t kRenderSceneCount = 76;

// Scene numbers the managers use (rows of the scene table).
enum RenderSceneNumber : uint32_t {
    kSceneShadowClear = 24,        // "RT SHADOW CLR"
    kSceneShadow = 25,             // "RT SHADOW"
    kSceneCockpitShadowClear = 26, // "RT SHADOW COCKPIT CLR"
    kSceneCockpitShadow = 27,      // "RT SHADOW COCKPIT"
    kSceneEnvMapBack = 28,         // "ENVMAP BACK"
    kSceneEnvMap = 29,             // "ENVMAP"
    kSceneEnvMapMini = 30,         // "ENVMAP MINI"
    kSceneOcclusion = 33,          // "OCCLUSION"
    kSceneBack = 34,               // "BACK"
    kSceneBack2D = 35,             // "BACK2D"
    kScenePreNear = 36,            // "PRE_NEAR"
    kSceneReflectPrePass = 38,     // "REFLECT PRE PASS"
    kSceneReflect = 39,            // "REFLECT"
    kSceneNearOpaque = 40,         // "NEAR_OPAQUE"
    kSceneNear = 43,               // "NEAR", the main view
    kSceneFakeDof = 50,            // "FAKEDOF"
    kSceneCockpit = 60,            // "COCKPIT"
    kScene2D = 74,                 // "2D"
    // The sky, sun and ocean managers' rows.
    kSceneNoiseAssembleS = 1,      // "NOISE_ASS_S"
    kSceneNoiseAssembleF = 3,      // "NOISE_ASS_F"
    kSceneOceanNMap = 4,           // "OCEAN_NMAP"
    kSceneSunEyeLum = 31,          // "SUN_COMPUTE_EYE_LUM"
    kSceneSunDazzleCoeff = 32,     // "SUN_COMPUTE_DAZZLE_COEFF"
    kSceneNearNoFog = 41,          // "NEAR_NO_FOG"
    kSceneSun = 48,                // "SUN"
    kSceneSunMarker = 57,          // "SUNMARKER"
    kSceneSunRealLum = 58,         // "SUN_COMPUTE_REAL_LUM"
    kSceneSunHalo = 70,            // "SUN_HALO"
    kSceneSunDazzle = 71,          // "SUN_DAZZLE"
};

struct RenderSceneRow {
    RenderScene* scene = nullptr;
    Camera* camera = nullptr;
    SceneViewport* viewport = nullptr;
    RenderTarget** targets = nullptr; // eight pointers
    SetupNode* setup = nullptr;       // the row's setup node (its lights)
};

// The render service's debug-panel switches that the managers read.
struct RenderManagerSwitches {
    bool shadowGroundReceiverOff = false;
    bool shadowRoadReceiverOff = false;
    bool denseReflection = false;   // "Dense reflection"
    float farPlaneScale = 1.0f;     // "Far plane scale"
    float objectCullScale = 0.3f;   // "Object cull scale"
};

struct RenderManagerAccess {
    RenderSceneRow rows[kRenderSceneCount];
    RenderLight* sunLight = nullptr;
    // The first component of the render service's fog vector (1 normal).
    float* mapFade = nullptr;
    RenderManagerSwitches switches;
};

// The installed table; null until the render service (or a test) installs one.
extern RenderManagerAccess* gpRenderManagerAccess;

class GSRender;
// The render service's own table: its 76 rows, its sun light and the fade of its fog vector
// (installed when it installs its scenes, taken back when it releases them; a table a test
// installed is left alone).
void InstallRenderServiceManagerAccess(GSRender* service);
void UninstallRenderServiceManagerAccess(GSRender* service);

// Null when no table is installed or the row is out of range.
const RenderSceneRow* GetManagerSceneRow(uint32_t row);
RenderScene* GetManagerScene(uint32_t row);
Camera* GetManagerSceneCamera(uint32_t row);
SceneViewport* GetManagerSceneViewport(uint32_t row);
RenderTarget** GetManagerSceneTargets(uint32_t row);
SetupNode* GetManagerSceneSetup(uint32_t row);
// The bitmap section the row's first colour target draws into (put into texture slots), null
// without a target or bitmap.
RenderSection* GetManagerSceneBitmap(uint32_t row);
// Switches a scene's enabled bit; nothing without the scene.
void EnableManagerScene(uint32_t row, bool enabled);
bool IsManagerSceneEnabled(uint32_t row);
// Row 43 "NEAR".
RenderScene* GetManagerMainView();
RenderLight* GetManagerSunLight();
// Writes the map fade value when the render service has one.
void SetManagerMapFade(float value);
// The switches of the debug panel (their defaults without a table).
const RenderManagerSwitches& GetManagerSwitches();
// The render size (the render service's width and height).
uint32_t GetManagerRenderWidth();
uint32_t GetManagerRenderHeight();
// The widescreen flag of the configuration (false without one).
bool IsManagerWideScreen();

// The post-effect service as the managers see it: whether it exists, and whether the output
// node of its fake depth-of-field step ("PFX_FAKEDOF") is enabled (no without the service or
// the step).
bool ManagerPostFXExists();
bool IsManagerFakeDofEnabled();
// The radial-blur step's ("PFX_RADIALBLUR") parameters: the mask of the GPS variant or the
// normal one (none while the service is not ready), the centre in screen fractions and the
// strength. Nothing happens without the service or the step, or while the service's
// radial-blur hold is set.
void SetManagerRadialBlur(bool gpsVariant, float centreX, float centreY, float strength);
