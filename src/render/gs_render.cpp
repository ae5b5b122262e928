/*
 * Brings up the render module with its memory pool, window mode, device and scene table, then
 * feeds it the values that change from frame to frame. Init runs its steps in order and undoes
 * partial work when one fails after the pool exists. Weather lighting arrives through
 * OnLightingChanged and goes into the lights, the fog of a fixed set of scenes and the shader
 * constants; Update adds the wind, and Draw copies the constants to the module. Camera and
 * viewport calls address scenes and viewport records by fixed numbers, which must match the scene
 * table.
 */
#include "render/gs_render.h"

#include "config/gs_config.h"
#include "core/logger.h"
#include "gs_timer.h"
#include "render/frame_graph.h"
#include "render/hierarchy_node.h"
#include "render/ka_render.h"
#include "render/object_pool.h"
#include "render/render_buckets.h"
#include "render/render_car_source.h"
#include "render/render_game_source.h"
#include "render/render_instance.h"
#include "render/render_player_settings.h"
#include "render/render_world_source.h"
#include "render/vulkan/render_device.h"
#include "system/ka_sys.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

GSRender* gpRender = nullptr;

// A local static is built on first use, so code running in another file's static initialisers can
// already reach the record; the four getters below work the same way.
RenderWeather& GetRenderWeather()
{
    static RenderWeather weather;
    return weather;
}

RenderPlayerSettings& GetRenderPlayerSettings()
{
    static RenderPlayerSettings settings;
    return settings;
}

RenderWorldSource& GetRenderWorldSource()
{
    static RenderWorldSource source;
    return source;
}

RenderCarSource& GetRenderCarSource()
{
    static RenderCarSource source;
    return source;
}

RenderGameSource& GetRenderGameSource()
{
    static RenderGameSource source;
    return source;
}

// Its constructor sets gpRender while the program loads. gpRender itself is constant-initialised,
// so no later initialiser overwrites the pointer.
GSRender gRender;

float GSRender::baseLodFactor = 1.0f;

namespace {

// The wind phase of the vegetation buckets, in the shaders' units.
float gRenderWindPhase = 0.0f;

// The record the wind step hands to the weather's wind queries: 125 pairs from its 48th byte
// on, set once when the program loads.
struct RenderWindQueryState {
    uint8_t head[48] = {};
    struct Pair {
        uint32_t first = 0xFFFF0000u;
        uint32_t second = 0;
    } pairs[125];
};
RenderWindQueryState gRenderWindQueryState;

// The vegetation buckets whose parameter is the wind phase.
constexpr uint32_t kRenderWindBuckets[4] = {6, 7, 35, 36};

// The panel's widgets, installed by the debug tools.
GSRender::DebugPanelFunction gRenderDebugPanel = nullptr;

} // namespace

GSRender::GSRender()
{
    ASSERT(gpRender == nullptr);
    gpRender = this;
    constants[4] = {0.1456f, -0.49f, -0.49f, -1.5f};
    constants[5] = {1.0f, 1.0f, 1.0f, 1.0f};
    ambientLight.kind = 1;
    sunLight.kind = 2;
    const float length = std::sqrt(0.4f * 0.4f + 1.0f);
    lightDirection = {0.0f, -0.4f / length, -1.0f / length, 0.0f};
}

GSRender::~GSRender()
{
    if (gpRender == this)
        gpRender = nullptr;
}

// Has to follow the module's Shutdown, since the pool is the module's memory. The delete names the
// same 16-byte alignment as the allocation in Init, and clearing the pointer makes a repeated call
// harmless.
void GSRender::FreePool()
{
    gKaRender.config.PoolMemory = nullptr;
    gKaRender.config.PoolSize = 0;
    if (poolBlock)
        ::operator delete(poolBlock, std::align_val_t(16));
    poolBlock = nullptr;
}

void GSRender::UndoFailedInit()
{
    // A service whose start fails is never released: whatever the start made, the device
    // and its submission thread above all, goes here.
    ReleaseTargets();
    gKaRender.resizeCallback = nullptr;
    gKaRender.Shutdown();
    FreePool();
}

bool GSRender::Init(EngineInstance* engineInstance)
{
    SetDisabled(false);
    instance = engineInstance;

    // 2. The module's configuration and its pool.
    kaRenderConfig& config = gKaRender.config;
    const int32_t maxInstances = gpConfig ? gpConfig->maxInstances : 5000;
    const int32_t maxNodes = gpConfig ? gpConfig->maxHierarchyNodes : 5000;
    // Negative counts from the configuration become 0 before the cast, which would otherwise turn
    // -1 into 4294967295.
    const uint32_t instanceCount = uint32_t(std::max(maxInstances, 0));
    const uint32_t nodeCount = uint32_t(std::max(maxNodes, 0));
    config.SetRenderServiceValues(instanceCount, nodeCount);
    const uint64_t poolSize = gKaRender.ComputePoolSize64() + 10240;
    // The instances and hierarchy nodes have pools of their own, but count against the
    // render pool's 32 bits all the same.
    const uint64_t pooledBytes = uint64_t(instanceCount) * ObjectPool<RenderInstance>::kStride +
                                 uint64_t(nodeCount) * ObjectPool<HierarchyNode>::kStride;
    // The sum is taken in 64 bits and checked before anything is allocated, so the cast to the
    // 32-bit PoolSize below cannot cut it off. Nothing needs undoing yet, hence the plain return.
    if (poolSize + pooledBytes > UINT32_MAX) {
        LOG_ERROR("A render pool for %u instances and %u hierarchy nodes needs %llu bytes, more than a pool can "
                  "hold!\n",
                  instanceCount, nodeCount, static_cast<unsigned long long>(poolSize + pooledBytes));
        return false;
    }
    poolBlock = ::operator new(size_t(poolSize), std::align_val_t(16));
    config.PoolMemory = poolBlock;
    config.PoolSize = uint32_t(poolSize);

    // 3. The module.
    if (gKaRender.Init() != 0) {
        UndoFailedInit();
        return false;
    }

    // 4. The vsync interval.
    const bool vsync = gpConfig && (gpConfig->timerFlags & kTimerSyncToVbl) != 0;
    if (vsync)
        vsyncInterval = std::clamp(gpConfig->numVbl, 1, 4);

    // 5. The render size and the window's video mode.
    uint32_t w = 1280, h = 720;
    int32_t windowMode = 0;
    bool fullscreen = false;
    if (gpConfig) {
        fullscreen = !gpConfig->GetDisplayFlag(kDisplayWindowed);
        windowMode = gpConfig->fullscreenMode;
        const bool fullscreenSize = fullscreen || windowMode == 2;
        w = fullscreenSize ? gpConfig->width : gpConfig->winWidth;
        h = fullscreenSize ? gpConfig->height : gpConfig->winHeight;
    }
    gKaSys.SetVideoMode(int32_t(w), int32_t(h), windowMode, !fullscreen);
    // The window gets the configured size, but the render size has a floor of 256: a 200 x 150
    // window renders at 256 x 256, and the aspect below follows the render size.
    width = std::max(w, kMinRenderSize);
    height = std::max(h, kMinRenderSize);
    config.Flags |= 4;

    // 6. The device.
    if (!gKaRender.StartDevice()) {
        UndoFailedInit();
        return false;
    }
    if (vsync)
        gKaRender.GetDevice()->SetVSync(true);

    // 7. The aspect; the configuration learns whether it is nearer 16:9 than 4:3.
    aspect = float(width) / float(height);
    invAspect = float(height) / float(width);
    // The dividing line is about 1.556, and a tie counts as wide: 16:10 (1.6) is wide, 5:4 (1.25)
    // is not.
    if (gpConfig)
        gpConfig->SetWideScreen(std::fabs(aspect - 1.777778f) <= std::fabs(aspect - 1.333333f));

    // 8. The player's antialiasing and HDR request (one sample and no HDR output without
    // player data).
    const RenderPlayerSettings& player = GetRenderPlayerSettings();
    antialiasing = player.antiAliasing ? int32_t(player.antiAliasing()) : 0;
    flags = uint8_t(flags & ~(kFlagHdrRequested | kFlagHdrWasRequested));
    if (player.hdrOutput && player.hdrOutput())
        flags |= kFlagHdrRequested;
    gSysRefreshRate = gKaSys.GetCurrentRefreshRate();
    startupWidth = width;
    startupHeight = height;
    startupRefreshRate = uint32_t(gSysRefreshRate);

    // 9. The scene table, the targets and the frame order.
    BuildSceneTable();
    if (!InstallScenes()) {
        UndoFailedInit();
        return false;
    }

    // 10. The weather's lighting.
    if (const RenderWeather& weather = GetRenderWeather(); weather.addLightingListener)
        weather.addLightingListener(this);

    // 11. The module keeps the walk over the clothes listeners for the avatar clothes.
    gKaRender.resizeCallback = [this] { NotifyChain(clothesListeners, clothesEventCode); };

    // Set last, when no later step can fail, so the failure paths above have no weather listener
    // to take back.
    flags |= kFlagInstalled;
    return true;
}

void GSRender::Update(float time, float delta)
{
    gKaRender.renderTime = time;
    RenderDevice* device = gKaRender.GetDevice();

    // A change of the display's HDR state applies the video mode again.
    if ((flags & kFlagInstalled) && (flags & kFlagHdrRequested) && device) {
        // The mode is applied again whenever the backbuffer's format and the active flag disagree,
        // whether the HDR format was gained or lost.
        const bool active = device->GetBackbuffer().format == kFormatHdr;
        if (active != ((flags & kFlagHdrActive) != 0))
            ApplyVideoMode(uint32_t(gSysWindowWidth), uint32_t(gSysWindowHeight), uint32_t(gSysRefreshRate),
                           antialiasing, true);
    }

    float windSpeed = 0.0f;
    if (const RenderWeather& weather = GetRenderWeather(); weather.wind) {
        RenderWind wind;
        if (weather.wind(windQueryTime, Vec4{}, wind))
            windSpeed = wind.strength;
    }
    // Without a wind service the speed stays 0, so the phase holds its value instead of resetting.
    AdvanceWindPhase(windSpeed, delta);
    UpdateWindConstant();
}

void GSRender::AdvanceWindPhase(float windSpeed, float delta)
{
    // Adding up steps, instead of multiplying speed by total time, keeps the phase from jumping
    // when the wind changes. A speed of 150 counts as 100, so 0.016 seconds add 100 x 0.1 x 0.016
    // = 0.16.
    gRenderWindPhase += std::min(windSpeed, maxWindSpeed) * windPhaseScale * delta;
    for (uint32_t bucket : kRenderWindBuckets)
        gRenderServiceBuckets[bucket].parameter = gRenderWindPhase;
}

float GSRender::GetWindPhase()
{
    return gRenderWindPhase;
}

void GSRender::UpdateWindConstant()
{
    // The gust, the two wind directions and the wind value are the weather's queries at the
    // query time, placed at the wind query state; without the service the wind is still.
    float gust = 0.0f, windValue = 0.0f;
    Vec4 a{}, b{};
    if (const RenderWeather& weather = GetRenderWeather(); weather.wind) {
        Vec4 place;
        std::memcpy(&place, gRenderWindQueryState.head, sizeof place);
        RenderWind wind;
        if (weather.wind(windQueryTime, place, wind)) {
            // The gust scales just the two sway components; the grass value goes through as it is.
            // A gust of 300 is cut to 200.5, so a sway of 1 ends up as 200.5 x 0.015 = 3.0075.
            gust = std::min(maxWindGust, wind.gust);
            a = b = wind.sway;
            windValue = wind.grass;
        }
    }
    const float clock = gpTimer ? gpTimer->GetGameTime() : 0.0f;
    constants[0] = {a.x * gust * windVectorScale, b.z * gust * windVectorScale, clock, windValue};
}

void GSRender::Draw(float)
{
    // Read as distance * y + z, the pair is a linear ramp: a start of 100 and a range of 3000 make
    // y -1/3000 and z 1.0333, giving 1 at distance 100 and 0 at 3100. fogRange must not be 0.
    constants[5].y = -1.0f / fogRange;
    constants[5].z = (fogStart + fogRange) * (1.0f / fogRange);
    for (uint32_t i = 0; i < 8; ++i)
        gKaRender.defaultSceneVectors[i] = constants[i];
}

void GSRender::OnLightingChanged(const RenderLighting& lighting)
{
    ambientLight.colour0 = lighting.ambient;
    sunLight.colour0 = lighting.sun[0];
    sunLight.colour1 = lighting.sun[1];
    sunLight.colour2 = lighting.sun[2];
    sunLight.vector = lighting.sun[3];

    const RenderFog& fog = lighting.fog;
    // These rows are all among the main rows of SetMainNearFar, which also lists 41, 45, 49 and
    // 50.
    static constexpr uint32_t kWeatherFogRows[11] = {43, 36, 40, 51, 42, 59, 52, 44, 54, 47, 53};
    for (uint32_t row : kWeatherFogRows) {
        RenderScene& scene = scenes[row];
        scene.fogEnabled = fog.mode;
        std::copy(fog.colour, fog.colour + 3, scene.fogColour);
        scene.fogStart = fog.start;
        scene.fogEnd = fog.end;
        scene.fogAmount = fog.maximum;
    }

    // Refreshes the wind constant at once, so it belongs to the same weather as the new lighting.
    UpdateWindConstant();
    constants[1] = lighting.heightmapColour;
    gKaRender.lightsVectors[0] = lighting.night[0];
    gKaRender.lampVector = lighting.night[1];
    const Vec4 direction = lighting.sunDirection;
    gKaRender.lightsVectors[1] = {-direction.x, -direction.y, -direction.z, 0.0f};
}

void GSRender::Release()
{
    // Leaving the weather's list first keeps a lighting change from arriving while the scenes are
    // being torn down.
    if (const RenderWeather& weather = GetRenderWeather(); weather.removeLightingListener)
        weather.removeLightingListener(this);
    ReleaseTargets();
    flags = uint8_t(flags & ~kFlagInstalled);
    gKaRender.resizeCallback = nullptr;
    gKaRender.config.PoolMemory = nullptr;
    gKaRender.config.PoolSize = 0;
    gKaRender.Shutdown();
    FreePool();
}

void GSRender::DrawDebug(float delta)
{
    if (!gRenderDebugPanel) {
        debugPanel = false;
        return;
    }
    gRenderDebugPanel(delta);
}

void GSRender::SetDebugPanel(DebugPanelFunction panel)
{
    gRenderDebugPanel = panel;
}

GSRender::DebugPanelFunction GSRender::GetDebugPanel()
{
    return gRenderDebugPanel;
}

// ---------------------------------------------------------------------------------------------
// Operations of the camera service and the game

void GSRender::SetMainNearFar(float nearDistance, float farDistance)
{
    static constexpr uint32_t kMainRows[15] = {36, 40, 43, 41, 49, 50, 42, 59, 51, 52, 44, 45, 47, 53, 54};
    for (uint32_t row : kMainRows)
        scenes[row].view.SetDepthRange(nearDistance, farDistance);
}

void GSRender::SetCockpitNearFar(float nearDistance, float farDistance)
{
    static constexpr uint32_t kCockpitRows[7] = {60, 61, 62, 63, 65, 66, 67};
    for (uint32_t row : kCockpitRows)
        scenes[row].view.SetDepthRange(nearDistance, farDistance);
}

void GSRender::UpdateLodFactor(float fieldOfView)
{
    gKaRender.detailScale = baseLodFactor;
    if (!(flags & kFlagLodFollowsFov))
        return;
    const float f = std::clamp(fieldOfView, lodFovMin, lodFovMax);
    const float t = (lodFovMax - f) / (lodFovMax - lodFovMin);
    lodQuality = std::clamp(lodQuality, 0.00001f, 1.0f);
    const float factor = (1.0f + (2.5f - 1.0f) * t) / (lodQuality * detailLevelScale);
    gKaRender.detailScale = std::max(factor, 1.0f);
}

void GSRender::SetMainViewports(float x, float y, float w, float h)
{
    static constexpr uint32_t kMainRecords[9] = {0, 1, 2, 3, 4, 5, 6, 13, 14};
    // Writes the records themselves, so scenes that point at one of them follow without being
    // touched.
    for (uint32_t record : kMainRecords) {
        SceneViewport& viewport = viewports[record];
        viewport.x = x;
        viewport.y = y;
        viewport.width = w;
        viewport.height = h;
    }
}

void GSRender::SetSceneViewports(float x, float y, float w, float h)
{
    // Goes through the table, so before BuildSceneTable has run it does nothing. Where rows share
    // a record, the same values are simply written again.
    for (uint32_t row = 33; row <= 71 && row < sceneTable.size(); ++row) {
        SceneViewport* viewport = sceneTable[row].viewport;
        viewport->x = x;
        viewport->y = y;
        viewport->width = w;
        viewport->height = h;
    }
}

// Brightness 0 gives 1 / 0.6, about 1.67, which darkens the mid-tones; 5 gives about 0.77 and 10
// gives 0.5, which lift them.
float GSRender::GammaExponent(float brightness)
{
    // Below 0 the exponent's divisor would reach 0 at -4.29 and turn negative beyond.
    const float b = std::clamp(brightness, 0.0f, 10.0f);
    return 1.0f / (b * 0.1f * 1.4f + 0.6f);
}

void GSRender::SetGammaFromBrightness(float brightness)
{
    const float exponent = GammaExponent(brightness);
    uint16_t ramp[3 * 256];
    for (uint32_t i = 0; i < 256; ++i) {
        const float value = std::pow(float(i) * 0.003921569f, exponent) * 65535.0f;
        // The cap comes before the cast, because a value rounded past 65535 would not fit 16 bits.
        // At exponent 0.5 entry 64 becomes about 32831.
        const uint16_t entry = uint16_t(std::min(value, 65535.0f));
        ramp[i] = ramp[256 + i] = ramp[512 + i] = entry;
    }
    if (RenderDevice* device = gKaRender.GetDevice())
        device->SetGammaRamp(ramp);
}

// With bits 0, 1 and 3 taken it hands out 2. Callers have to handle -1, the answer once all eight
// are taken.
int32_t GSRender::AllocateSlot()
{
    for (int32_t bit = 0; bit < 8; ++bit) {
        if (!(slotMask & (1u << bit))) {
            slotMask |= 1u << bit;
            return bit;
        }
    }
    return -1;
}

void GSRender::FreeSlots(uint32_t n)
{
    // The remainder keeps the shift below 32, where it is defined; from n = 30 the bits are 30,
    // 31, 0, 1 and 2.
    for (uint32_t i = 0; i < 5; ++i)
        slotMask &= ~(1u << ((n + i) % 32));
}
