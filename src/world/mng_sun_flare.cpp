/*
 * Places the sun at a fixed distance from the near camera, projects it to the screen and rebuilds
 * one quad for each of seven passes. Init builds the materials in memory owned here and registers
 * for weather and render configuration events. Those callbacks store sizes, colours and textures,
 * which the next Update turns into quads and shader parameters before Draw hands the lists to
 * their scenes. The ready flag gates this path: it is set once all resources exist and cleared
 * when they are released.
 */
#include "world/mng_sun_flare.h"

#include "core/matrix44.h"
#include "core/name_hash.h"
#include "gs_timer.h"
#include "render/camera/camera.h"
#include "render/draw_list.h"
#include "render/gs_render.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "world/environment_settings.h"
#include "world/gs_mng_resources.h"
#include "world/gs_world.h"
#include "world/weather/gs_weather.h"

#include <algorithm>
#include <new>

namespace {

// One row per material. BuildMaterial indexes the table by MaterialKind, so the rows and that enum
// must keep the same order. The slot names end at the first null, which is how the slot count is
// found.
struct SunMaterialSpec {
    uint64_t hashcode;
    uint32_t bytes;
    uint32_t parameters; // 0 or 1 (id 62, 16 bytes)
    const char* slots[3];
    uint8_t depthMode;
    bool alphaTest;
    uint8_t alphaRef;
    bool additive;
    uint8_t textureCount;
    uint8_t firstOption;
    uint8_t secondOption;
};

// In build order: extract, marker, dazzle, core, halo, eye, apply.
constexpr SunMaterialSpec kSunMaterials[MngSunFlare::kMaterials] = {
    {0x73078865CA37336Dull, 896, 0, {nullptr, nullptr, nullptr}, 3, false, 0, false, 1, 1, 0},
    {0x73078865CA37336Dull, 896, 0, {nullptr, nullptr, nullptr}, 1, false, 0, false, 0, 0, 0},
    {0xABBBBBBBBBBBBBBCull, 928, 1, {"SUN_EYE_LUM", "SUN_EYE_LUM_BK", "SUN_DAZZLE_COEFF_BK"}, 3, false, 0, false, 3, 0, 0},
    {0xFACAA96BDEBDBAAFull, 928, 1, {"NOHASH", "NOHASH", "SUN_EYE_LUM"}, 1, true, 1, true, 3, 1, 1},
    {0xFACAA96BABCBDBAAull, 928, 1, {"NOHASH", "NOHASH", "SUN_EYE_LUM"}, 2, true, 1, true, 3, 1, 1},
    {0xABCBABCBABCBABCAull, 928, 1, {"SUN_REAL_LUM", "SUN_EYE_LUM_BK", nullptr}, 3, false, 0, false, 2, 0, 0},
    {0xDA221ED1511A7000ull, 896, 0, {"SUN_DAZZLE_COEFF", nullptr, nullptr}, 3, true, 0, true, 1, 0, 0},
};

// Indexed by Pass, so it follows the enum's order and not the order in which Draw submits the
// passes.
constexpr const char* kSunListNames[MngSunFlare::kPasses] = {"SunHalo",        "SunCore",       "SunMarker",
                                                             "ExtractMarker",  "ComputeEyeLum", "ComputeDazzle",
                                                             "ApplyDazzle"};

// Packs the first component into the lowest byte, rounding to nearest: {1, 0.5, 0, 1} becomes
// 0xFF0080FF. The clamp keeps values outside 0 .. 1 from spilling into a neighbouring byte.
uint32_t SunColourBytes(const float c[4])
{
    auto b = [](float v) { return uint32_t(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f)); };
    return b(c[0]) | b(c[1]) << 8 | b(c[2]) << 16 | b(c[3]) << 24;
}

void SunCopy(float out[4], const Vec4& v)
{
    out[0] = v.x, out[1] = v.y, out[2] = v.z, out[3] = v.w;
}

} // namespace

MngSunFlare::MngSunFlare()
{
    // The list and file objects live as long as the manager, so other methods use them without
    // null checks. Their contents are created in Init and can be released earlier.
    for (DrawList*& list : lists)
        list = new DrawList();
    for (std::unique_ptr<Render2DM>& file : files)
        file = std::make_unique<Render2DM>();
    gpMngSunFlare = this;
}

MngSunFlare::~MngSunFlare()
{
    if (gpMngSunFlare == this)
        gpMngSunFlare = nullptr;
    if (listening) {
        if (gpWeather)
            gpWeather->RemoveListener(this);
        if (gpRender)
            gpRender->RemoveConfigurationChangeListener(this);
    }
    // Must come before the deletes below, since it still asks the lists whether they are created.
    ReleaseResources();
    for (DrawList* list : lists)
        delete list;
}

bool MngSunFlare::BuildMaterial(MaterialKind kind)
{
    const SunMaterialSpec& spec = kSunMaterials[kind];
    uint32_t slots = 0;
    while (slots < 3 && spec.slots[slots])
        ++slots;
    // The extract row names no texture but still needs one slot, because its source is a scene
    // bitmap set directly below.
    if (kind == kMatExtract)
        slots = 1;
    // Stored in the member at once, so ReleaseResources can free the block even when a later step
    // fails.
    memory[kind] = static_cast<uint8_t*>(::operator new(spec.bytes, std::align_val_t(16), std::nothrow));
    if (!memory[kind])
        return false;
    Material* m = Render2DM::BuildInMemory(memory[kind], spec.hashcode, slots, spec.parameters, 16 * spec.parameters, 0);
    m->depthMode = spec.depthMode;
    m->depthWriteMode = 2;
    m->alphaTestMode = spec.alphaTest ? 0 : 1;
    m->alphaRef = spec.alphaRef;
    if (spec.additive) {
        m->blendSrc = 5;
        m->blendDst = 2;
        m->blendOp = 1;
    } else {
        m->blendOp = 6;
    }
    MaterialLayer* layer = m->GetLayer(0);
    layer->Byte(20) = spec.textureCount;
    layer->Byte(36) = spec.firstOption;
    layer->Byte(38) = spec.secondOption;
    if (spec.parameters)
        layer->GetParameterEntry(0)->Set(62, 16, 0);
    TextureSlotSet* set = layer->GetTextureSlot(0);
    for (uint32_t i = 0; set && i < slots; ++i) {
        TextureSlot& slot = set->slots[i];
        if (kind == kMatExtract) {
            slot.hashcode = 1;
            slot.settings[2] = 1;
            slot.settings[3] = 1;
            slot.bitmap = GetManagerSceneBitmap(kSceneSunMarker);
        } else {
            // The first two slots of the core and halo get only a provisional key here;
            // ApplyDayPeriod replaces it with the sun textures of the day periods.
            slot.hashcode = ComputeNameKey(spec.slots[i]);
        }
        slot.settings[4] = 2;
        slot.settings[5] = 2;
    }
    if (!files[kind]->LoadBuilt(memory[kind], spec.bytes))
        return false;
    if (gpWorld)
        gpWorld->AddMaterialFile(files[kind].get());
    // Set only after loading succeeded, so a null entry means the material is not usable, and the
    // callbacks test for that. The parameter pointers kept below last only until ReleaseResources
    // clears them.
    materials[kind] = m;
    float* parameter = spec.parameters ? reinterpret_cast<float*>(layer->GetParameterData(0)) : nullptr;
    if (kind == kMatCore)
        coreParameter = parameter;
    else if (kind == kMatHalo)
        haloParameter = parameter;
    else if (kind == kMatEye)
        eyeParameter = parameter;
    else if (kind == kMatDazzle)
        dazzleParameter = parameter;
    return true;
}

bool MngSunFlare::CreateResources()
{
    // Without the loaded sun resources nothing is created, and Init leaves ready at 0.
    if (!gpMngResources || !gpMngResources->sun.IsLoaded())
        return false;
    const DrawListFormat format = DrawListFormat::PositionsWith(1, 1);
    for (uint32_t i = 0; i < kPasses; ++i)
        if (!lists[i]->Create(1, 4, 0, true, &format, kSunListNames[i], false))
            return false;
    for (uint32_t kind = 0; kind < kMaterials; ++kind)
        if (!BuildMaterial(MaterialKind(kind)))
            return false;
    return true;
}

bool MngSunFlare::Init(EngineInstance* /*engineInstance*/)
{
    if (!gEnvironmentSwitches.sunFlare)
        return true;
    coreSize = 1.0f;
    // A failure here is not reported to the caller, as Init returns true either way. Only ready
    // records it, and the listeners are registered only when it is set.
    ready = CreateResources() ? 1 : 0;
    if (ready && !listening) {
        if (gpWeather)
            gpWeather->AddListener(this);
        if (gpRender)
            gpRender->AddConfigurationChangeListener(this);
        listening = true;
    }
    return true;
}

void MngSunFlare::Start()
{
    if (!gEnvironmentSwitches.sunFlare || !ready || !gpWeather)
        return;
    gpWeather->Refresh();
    sunDirection = gpWeather->GetWorkingState().GetSunDirection();
    sunDirection.w = 0.0f;
    // The sun textures are chosen here for the period already running; later periods arrive
    // through OnDayPeriodChanged.
    ApplyDayPeriod(gpWeather->GetCurrentPeriod());
}

void MngSunFlare::OnLightingChanged(const WeatherState& state)
{
    if (!ready)
        return;
    markerSize = state.GetSunMarkerSize();
    dazzleThreshold = state.GetSunDazzleThreshold();
    haloSize = state.GetSunCoeffHalo();
    coreSize = state.GetSunCoeff();
    SunCopy(coreColour, state.GetSunCoreColor());
    SunCopy(haloColour, state.GetSunHaloColor());
    sunDirection = state.GetSunDirection();
    sunDirection.w = 0.0f;
    const float e = state.GetSunEmissive();
    // The emissive strength is written as a grey with alpha 1 into both sprite materials: e = 2
    // gives {2, 2, 2, 1}.
    for (MaterialKind kind : {kMatCore, kMatHalo})
        if (Material* m = materials[kind]) {
            m->colours[3][0] = m->colours[3][1] = m->colours[3][2] = e;
            m->colours[3][3] = 1.0f;
        }
}

void MngSunFlare::ApplyDayPeriod(int32_t period)
{
    const WeatherState* current = nullptr;
    const WeatherState* next = nullptr;
    if (!ready || !gpWeather || !gpWeather->GetPeriodDescriptions(period, &current, &next))
        return;
    // A weather state without a halo texture of its own uses its sun texture for the halo too.
    auto halo = [](const WeatherState* d) { return d->sunHaloName.empty() ? d->sunName : d->sunHaloName; };
    const uint64_t keys[2][2] = {{ComputeNameKey(current->sunName.c_str()), ComputeNameKey(next->sunName.c_str())},
                                 {ComputeNameKey(halo(current).c_str()), ComputeNameKey(halo(next).c_str())}};
    const MaterialKind kinds[2] = {kMatCore, kMatHalo};
    for (int i = 0; i < 2; ++i) {
        TextureSlotSet* set = materials[kinds[i]] ? materials[kinds[i]]->GetLayer(0)->GetTextureSlot(0) : nullptr;
        if (!set)
            continue;
        // Slot 0 takes the current period's texture and slot 1 the next one's, while Update passes
        // the weather's blend factor between them as a parameter. The third slot keeps the key it
        // got in BuildMaterial.
        set->slots[0].hashcode = keys[i][0];
        set->slots[1].hashcode = keys[i][1];
        // The old bitmaps belong to the previous keys, so they are dropped before the material is
        // linked again.
        set->slots[0].bitmap = set->slots[1].bitmap = nullptr;
        if (gpWorld)
            gpWorld->LinkMaterial(files[kinds[i]].get());
    }
}

bool MngSunFlare::OnRenderConfigurationChange(int32_t /*eventCode*/)
{
    // The extract material holds the marker scene's bitmap by pointer, so it is fetched again
    // after a configuration change.
    if (Material* m = materials[kMatExtract])
        m->GetLayer(0)->GetTextureSlot(0)->slots[0].bitmap = GetManagerSceneBitmap(kSceneSunMarker);
    return true;
}

void MngSunFlare::ComputeScreenPosition(float* sx, float* sy) const
{
    // This start value stays when there is no camera or view, or when the sun is behind the camera
    // (w not above 0). It ends up near -50000 and 50000 on the 0 .. 1 screen, so the sprites fall
    // far outside. Otherwise y is flipped: a projected (0.5, 0.5) becomes (0.75, 0.25).
    float x = -100000.0f, y = -100000.0f;
    const Camera* camera = GetManagerSceneCamera(kSceneNear);
    const RenderScene* scene = GetManagerMainView();
    if (camera && scene) {
        const Vec4 p = MatrixTransform(MatrixTransform(Vec4{sunPosition.x, sunPosition.y, sunPosition.z, 1.0f},
                                                       camera->view),
                                       scene->view.projection);
        if (p.w > 0.0f) {
            x = p.x / p.w;
            y = p.y / p.w;
        }
    }
    *sx = (x + 1.0f) * 0.5f;
    *sy = (1.0f - y) * 0.5f;
}

void MngSunFlare::BuildDrawLists(float sx, float sy)
{
    const float width = float(std::max(1u, GetManagerRenderWidth()));
    const float height = float(std::max(1u, GetManagerRenderHeight()));
    // Sizes are half heights as a fraction of the screen height, and this factor keeps the sprites
    // square in pixels. At 1280 x 720 a size of 0.1 gives a half width of 0.05625, which is 72
    // pixels both ways.
    const float aspect = height / width;
    auto begin = [this](Pass pass, MaterialKind kind) {
        DrawList* list = lists[pass];
        // The list is emptied before Begin, so a pass whose Begin fails does not keep last frame's
        // quad.
        list->Reset();
        list->ResetMatrix();
        list->SetMaterial(materials[kind]);
        return list->Begin(4, 4);
    };
    auto sprite = [&](Pass pass, MaterialKind kind, float h, const float* colour) {
        if (!begin(pass, kind))
            return;
        DrawList* list = lists[pass];
        if (colour)
            list->SetColor(0, SunColourBytes(colour));
        const float w = h * aspect;
        const float corners[4][4] = {{sx - w, sy - h, 0, 0}, {sx - w, sy + h, 0, 1}, {sx + w, sy - h, 1, 0},
                                     {sx + w, sy + h, 1, 1}};
        for (const auto& c : corners) {
            list->SetTexCoord(0, c[2], c[3]);
            list->Vertex(c[0], c[1], 96.0f);
        }
        list->End();
    };
    sprite(kCore, kMatCore, coreSize, coreColour);
    sprite(kHalo, kMatHalo, haloSize, haloColour);
    sprite(kMarker, kMatMarker, markerSize, nullptr);

    // The on-screen part of the marker, where it lies within the marker rectangle.
    if (begin(kExtract, kMatExtract)) {
        DrawList* list = lists[kExtract];
        const float h = markerSize;
        const float w = h * aspect;
        // The p values are the quad's position in the target, the c values the screen area it
        // samples.
        float pl = 0, pr = 0, pt = 0, pb = 0, cl = 0, cr = 0, ct = 0, cb = 0;
        // A marker without size has no area: the quad stays empty.
        if (h > 0.0f && w > 0.0f) {
            // The rectangle is drawn in by two pixels on each side, so the marker's outermost edge
            // is not sampled.
            const float left = sx - w + 2.0f / width, right = sx + w - 2.0f / width;
            const float top = sy - h + 2.0f / height, bottom = sy + h - 2.0f / height;
            cl = std::clamp(left, 0.0f, 1.0f);
            cr = std::clamp(right, 0.0f, 1.0f);
            ct = std::clamp(top, 0.0f, 1.0f);
            cb = std::clamp(bottom, 0.0f, 1.0f);
            // The quad shrinks by the share of the marker that is cut off. At 1280 wide with h =
            // 0.1 and sx = 0, left is -0.0547, so cl is 0 and pl is 0.0547 / 0.1125 = 0.486: only
            // the right half or so of the target is covered. A marker wholly off screen collapses
            // to zero width or height.
            pl = std::clamp((cl - left) / (2 * w), 0.0f, 1.0f);
            pr = std::clamp(1.0f - (right - cr) / (2 * w), 0.0f, 1.0f);
            pt = std::clamp((ct - top) / (2 * h), 0.0f, 1.0f);
            pb = std::clamp(1.0f - (bottom - cb) / (2 * h), 0.0f, 1.0f);
        }
        const float v[4][4] = {{pl, pt, cl, ct}, {pl, pb, cl, cb}, {pr, pt, cr, ct}, {pr, pb, cr, cb}};
        for (const auto& c : v) {
            list->SetTexCoord(0, c[2], c[3]);
            list->Vertex(c[0], c[1], 0.0f);
        }
        list->End();
    }
    const std::pair<Pass, MaterialKind> full[3] = {
        {kEyeLum, kMatEye}, {kComputeDazzle, kMatDazzle}, {kApplyDazzle, kMatApply}};
    // These passes do not depend on the sun's position: each covers the full 0 .. 1 square and
    // sets no colour or texture coordinates.
    for (const auto& [pass, kind] : full) {
        if (!begin(pass, kind))
            continue;
        DrawList* list = lists[pass];
        const float corners[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
        for (const auto& c : corners)
            list->Vertex(c[0], c[1], 96.0f);
        list->End();
    }
}

void MngSunFlare::Update(float delta, float /*time*/)
{
    if (!gEnvironmentSwitches.sunFlare || !ready || !active)
        return;
    const Camera* camera = GetManagerSceneCamera(kSceneNear);
    const Vec4 eye = camera ? camera->world.row[3] : Vec4{};
    // The direction runs from the sun towards the scene, hence the minus: (0, -1, 0) puts the sun
    // 1500 above the eye. Because the point moves with the camera, walking does not shift it on
    // screen; only turning the view or a new direction does.
    sunPosition = {eye.x - 1500.0f * sunDirection.x, eye.y - 1500.0f * sunDirection.y,
                   eye.z - 1500.0f * sunDirection.z, 0.0f};
    float sx = 0, sy = 0;
    ComputeScreenPosition(&sx, &sy);
    BuildDrawLists(sx, sy);
    const float t = gpWeather ? gpWeather->GetBlendFactor() : 0.0f;
    for (float* p : {coreParameter, haloParameter})
        if (p) {
            p[0] = 0.0f;
            // Only the third value changes from frame to frame: it is the blend between the
            // textures that ApplyDayPeriod put in slots 0 and 1.
            p[1] = 1.0f;
            p[2] = t;
            p[3] = 0.0f;
        }
    // Both rates are scaled by the timer's system delta, not by the delta passed in, which goes to
    // the dazzle material separately. For a frame of 1/60 s the default eye rate of 10.5 gives
    // 0.175. Without a timer both steps are 0.
    const float real = gpTimer ? gpTimer->GetSystemDelta() : 0.0f;
    if (dazzleParameter) {
        dazzleParameter[0] = dazzleRate * real;
        dazzleParameter[1] = delta;
        dazzleParameter[2] = dazzleThreshold;
        dazzleParameter[3] = 2.0f;
    }
    if (eyeParameter) {
        eyeParameter[0] = eyeAdaptationRate * real;
        eyeParameter[1] = eyeParameter[2] = eyeParameter[3] = 0.0f;
    }
}

void MngSunFlare::Draw()
{
    if (!gEnvironmentSwitches.sunFlare || !ready || !active)
        return;
    // Pairs each pass with the scene that receives it, from measuring the marker to applying the
    // dazzle. The lists stay owned by this manager and hold what Update built, so Update has to
    // run first.
    const std::pair<Pass, uint32_t> order[kPasses] = {{kExtract, kSceneSunRealLum}, {kEyeLum, kSceneSunEyeLum},
                                                      {kComputeDazzle, kSceneSunDazzleCoeff}, {kCore, kSceneSun},
                                                      {kHalo, kSceneSunHalo},               {kMarker, kSceneSunMarker},
                                                      {kApplyDazzle, kSceneSunDazzle}};
    for (const auto& [pass, row] : order)
        if (RenderScene* scene = GetManagerScene(row))
            scene->AddDrawList(lists[pass]);
}

void MngSunFlare::ReleaseResources()
{
    for (uint32_t kind = 0; kind < kMaterials; ++kind) {
        // The file was loaded over the block in memory, so it leaves the world and is unloaded
        // before that block is freed. The tests and the nulling below let this run again, as it
        // does when the destructor follows Release.
        if (files[kind]->IsBound()) {
            if (gpWorld)
                gpWorld->RemoveMaterialFile(files[kind].get());
            files[kind]->Unload();
        }
        // The block came from the aligned operator new, so it needs the matching aligned delete.
        if (memory[kind])
            ::operator delete(memory[kind], std::align_val_t(16));
        memory[kind] = nullptr;
        materials[kind] = nullptr;
    }
    coreParameter = haloParameter = eyeParameter = dazzleParameter = nullptr;
    for (DrawList* list : lists)
        if (list->IsCreated())
            list->Destroy();
    ready = 0;
}

void MngSunFlare::Release()
{
    if (!gEnvironmentSwitches.sunFlare)
        return;
    // Listeners are removed before the resources go, so no callback reaches a freed material.
    // Clearing the flag keeps the destructor from removing them a second time.
    if (listening) {
        if (gpWeather)
            gpWeather->RemoveListener(this);
        if (gpRender)
            gpRender->RemoveConfigurationChangeListener(this);
        listening = false;
    }
    ReleaseResources();
}
