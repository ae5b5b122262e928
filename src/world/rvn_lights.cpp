#include "world/rvn_lights.h"

#include "core/logger.h"
#include "render/draw_record.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/render_instance.h"
#include "render/render_manager_access.h"
#include "render/render_context.h"
#include "render/render_core_device.h"
#include "render/render_scene.h"
#include "render/camera/camera.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/instance_layer.h"
#include "world/lamp_scan.h"
#include "world/mng_panel.h"
#include "world/sector.h"
#include "world/spot_stream.h"
#include "world/streaming_manager.h"
#include "world/world_car_hooks.h"
#include "world/world_scenario_hooks.h"
#include "world/world_spot_records.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

LampGlowTables gLampGlow;

namespace {

// |a - b|² <= t x min(|a|², |b|²), t the single-precision 0x358637BE.
bool SameLightOffset(const float a[3], const float b[3])
{
    constexpr uint32_t kToleranceBits = 0x358637BEu;
    float tolerance;
    std::memcpy(&tolerance, &kToleranceBits, sizeof tolerance);
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    const float d2 = dx * dx + dy * dy + dz * dz;
    const float la = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
    const float lb = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
    return d2 <= tolerance * (la < lb ? la : lb);
}

// Unique over the run and never 0 (what a fresh instance holds).
uint32_t NextNonZero(uint32_t& counter)
{
    counter = counter == UINT32_MAX ? 1 : counter + 1;
    return counter;
}

// Unique over all tables, so that an instance never takes another table's answer; 0 is left
// for "not looked up".
uint32_t NextWindowProfileGeneration()
{
    static uint32_t last = 0;
    return NextNonZero(last);
}

bool IsHexName(const std::string& n)
{
    return n.size() >= 2 && n[0] == '0' && n[1] == 'x';
}

float ClampedLampIntensity()
{
    return std::min(gKaRender.lampVector.x, 1.0f);
}

// Hook state: zeros already written to the window registers.
bool gWindowConstantsZero = false;

// Spots without lit windows, in cells of 256 units. Every build (and every reset) gets a new
// generation, so that an instance's remembered spot answer goes with the grid it came from.
struct WindowSpotGrid {
    std::unordered_map<uint64_t, std::vector<std::pair<float, float>>> cells;
    size_t builtCount = 0;
    const uint8_t* builtRecords = nullptr;
};
WindowSpotGrid gWindowSpots;
uint32_t gWindowSpotGeneration = 1;
// The radius of the spot answers instances remember: a change gives a new generation too.
float gWindowSpotRadius = 0.0f;

uint32_t FloatBits(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

uint64_t WindowSpotCell(int32_t cx, int32_t cz)
{
    return uint64_t(uint32_t(cx)) << 32 | uint32_t(cz);
}

// floor(v) for the range of world coordinates, without a library call.
int32_t FloorToInt(float v)
{
    const int32_t i = int32_t(v);
    return float(i) > v ? i - 1 : i;
}

int32_t WindowSpotCoordinate(float v)
{
    return FloorToInt(v * 0.00390625f);
}

bool ListHas(const std::vector<uint64_t>& list, uint64_t key)
{
    return std::find(list.begin(), list.end(), key) != list.end();
}

// The bitmap hashcode of texture n of the material's first layer (0 when it has fewer), and
// the number of its textures.
uint64_t FirstLayerTexture(Material* material, uint32_t n, uint32_t* count)
{
    MaterialLayer* layer = material ? material->GetLayer(0) : nullptr;
    TextureSlotSet* set = layer ? layer->GetTextureSlot(0) : nullptr;
    *count = set ? set->GetSlotCount() : 0;
    return n < *count ? set->slots[n].hashcode : 0;
}

Material* CurrentDrawMaterial()
{
    return gpRenderContext ? gpRenderContext->GetCurrentMaterial() : nullptr;
}

void WriteWindowRegisters(const float* v)
{
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetShaderConstants(false, v, 125, 3);
}

[[gnu::noinline]] void WriteWindowZeros()
{
    static constexpr float kZeros[12] = {};
    WriteWindowRegisters(kZeros);
    gWindowConstantsZero = true;
}

void WriteEmissiveRegister(float e, float g)
{
    const float v[4] = {e, g, 0.0f, 0.0f};
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetShaderConstants(true, v, 250, 1);
}

void ApplyLampGlowHook(DrawInstance* view)
{
    ApplyLampGlows(view ? view->owner : nullptr, CurrentDrawMaterial());
}

} // namespace

LampGlowTables::LampGlowTables() : profileGeneration(NextWindowProfileGeneration()) {}

void LampGlowTables::AddLightModel(const LightModel& model)
{
    for (LightModel& m : lampModels)
        if (m.key == model.key && SameLightOffset(m.position, model.position)) {
            m = model;
            return;
        }
    lampModels.push_back(model);
}

void LampGlowTables::SetHeadlights(const float values[10])
{
    std::memcpy(headlights.h, values, sizeof headlights.h);
    headlights.configured = true;
}

void LampGlowTables::AddWindowProfile(const std::string& name, const float values[9])
{
    profileCache.clear();
    recentProfiles.clear();
    profileGeneration = NextWindowProfileGeneration();
    for (WindowProfile& p : windowProfiles)
        if (p.name == name) {
            std::memcpy(p.values, values, sizeof p.values);
            return;
        }
    WindowProfile p;
    p.name = name;
    std::memcpy(p.values, values, sizeof p.values);
    windowProfiles.push_back(p);
}

int32_t LampGlowTables::FindWindowProfileIndex(uint64_t key)
{
    if (recentProfiles.empty())
        recentProfiles.resize(kRecentProfiles);
    // Two ways per set: two keys of one set drawn in turn both stay.
    const size_t set = size_t((key ^ key >> 31) * 0x9E3779B97F4A7C15ull >> 53) * 2;
    RecentProfile* way = &recentProfiles[set];
    if (way[0].key == key && way[0].index != -2)
        return way[0].index;
    if (way[1].key == key && way[1].index != -2)
        return way[1].index;
    // The newcomer goes first; the one it meets there moves to the second way.
    way[1] = way[0];
    way[0] = {key, LookUpWindowProfile(key)};
    return way[0].index;
}

int32_t LampGlowTables::FindWindowProfileIndex(RenderInstance& instance)
{
    if (instance.windowProfileGeneration != profileGeneration || instance.windowProfileKey != instance.hashcode) {
        instance.windowProfile = FindWindowProfileIndex(instance.hashcode);
        instance.windowProfileKey = instance.hashcode;
        instance.windowProfileGeneration = profileGeneration;
        instance.windowValuesLamps = 0; // the window constants are made again
    }
    return instance.windowProfile;
}

int32_t LampGlowTables::LookUpWindowProfile(uint64_t key)
{
    auto cached = profileCache.find(key);
    if (cached != profileCache.end())
        return cached->second;
    int32_t best = -1;
    for (size_t i = 0; i < windowProfiles.size() && best < 0; ++i) {
        const std::string& n = windowProfiles[i].name;
        if (IsHexName(n) && std::strtoull(n.c_str() + 2, nullptr, 16) == key)
            best = int32_t(i);
    }
    if (best < 0) {
        // The key's bytes, first byte first and ended by a zero, read as text: an object
        // name of up to 8 characters, upper-cased.
        char text[9] = {};
        std::memcpy(text, &key, 8);
        const size_t textLength = std::strlen(text);
        size_t bestLength = 0;
        for (size_t i = 0; i < windowProfiles.size(); ++i) {
            const std::string& n = windowProfiles[i].name;
            if (IsHexName(n) || n.size() > textLength || std::memcmp(n.data(), text, n.size()) != 0)
                continue;
            if (best < 0 || n.size() > bestLength) {
                best = int32_t(i);
                bestLength = n.size();
            }
        }
    }
    profileCache[key] = best;
    return best;
}

const LightModel* LampGlowTables::FindLightModel(uint64_t hashcode, int32_t* index) const
{
    for (size_t i = 0; i < lampModels.size(); ++i)
        if (lampModels[i].key == hashcode) {
            if (index)
                *index = int32_t(i);
            return &lampModels[i];
        }
    return nullptr;
}

void LampGlowTables::PlaceSectorLamps(InstanceLayer& layer, int32_t model, const Matrix44& matrix,
                                      const Vec4& originOffset) const
{
    PlaceLamps(lampModels, layer.lamps, model, matrix, originOffset);
}

void PlaceLamps(const std::vector<LightModel>& models, std::vector<Lamp>& lamps, int32_t first,
                const Matrix44& m, const Vec4& originOffset)
{
    if (first < 0 || size_t(first) >= models.size())
        return;
    const uint64_t key = models[size_t(first)].key;
    for (size_t i = size_t(first); i < models.size(); ++i) {
        if (models[i].key != key)
            continue;
        const float* o = models[i].position;
        Lamp lamp;
        lamp.x = o[0] * m.row[0].x + o[1] * m.row[1].x + o[2] * m.row[2].x + m.row[3].x + originOffset.x;
        lamp.y = o[0] * m.row[0].y + o[1] * m.row[1].y + o[2] * m.row[2].y + m.row[3].y + originOffset.y;
        lamp.z = o[0] * m.row[0].z + o[1] * m.row[1].z + o[2] * m.row[2].z + m.row[3].z + originOffset.z;
        lamp.model = float(i);
        lamps.push_back(lamp);
    }
}

void FillLampLights(const std::vector<const std::vector<Lamp>*>& lists, const Vec4& origin, const Vec4& camera,
                    LampLightRecord* out)
{
    constexpr uint32_t kKept = 33;
    struct Nearest {
        float d2;
        Vec4 r;
        int32_t model;
    };
    Nearest nearest[kKept];
    uint32_t n = 0;
    for (const std::vector<Lamp>* list : lists)
        for (const Lamp& lamp : *list) {
            const Vec4 r{lamp.x - origin.x, lamp.y - origin.y, lamp.z - origin.z, 0.0f};
            const float dx = r.x - camera.x, dy = r.y - camera.y, dz = r.z - camera.z;
            const float d2 = dx * dx + dy * dy + dz * dz;
            if (d2 > 22500.0f)
                continue;
            // Equal distances stay in front of the newcomer.
            uint32_t at = n;
            while (at > 0 && nearest[at - 1].d2 > d2)
                --at;
            if (at >= kKept)
                continue;
            const uint32_t last = std::min(n, kKept - 1);
            for (uint32_t k = last; k > at; --k)
                nearest[k] = nearest[k - 1];
            nearest[at] = {d2, r, int32_t(lamp.model)};
            n = std::min(n + 1, kKept);
        }
    const uint32_t k = std::min(n, 32u);
    const float limit = n <= 32 ? 150.0f : std::sqrt(nearest[32].d2);
    for (uint32_t i = 0; i < k; ++i) {
        const Nearest& e = nearest[i];
        const LightModel* model = e.model >= 0 && size_t(e.model) < gLampGlow.lampModels.size()
                                      ? &gLampGlow.lampModels[size_t(e.model)]
                                      : nullptr;
        LampLightRecord::Lamp& light = out->lamps[i];
        light.position = {e.r.x, e.r.y, e.r.z, model ? model->radius : 0.0f};
        const float fade = std::clamp((limit - std::sqrt(e.d2)) / 20.0f, 0.0f, 1.0f);
        light.colour = {model ? model->color[0] : 0.0f, model ? model->color[1] : 0.0f,
                        model ? model->color[2] : 0.0f, fade};
    }
    out->numLamps = k;
}

uint32_t GlowLevelHalos(int32_t level)
{
    static constexpr uint32_t kHalos[4] = {256, 1024, 2048, 4096};
    return kHalos[std::clamp(level, 0, 3)];
}

float GlowLevelDistance(int32_t level)
{
    static constexpr float kDistance[4] = {1000.0f, 2000.0f, 4000.0f, 8000.0f};
    return kDistance[std::clamp(level, 0, 3)];
}

void GatherGlowCandidates(const std::vector<const std::vector<Lamp>*>& lists, const Vec4& origin, const Vec4& camera,
                          int32_t level, std::vector<GlowCandidate>& out)
{
    out.clear();
    const float limit = GlowLevelDistance(level);
    for (const std::vector<Lamp>* list : lists)
        for (const Lamp& lamp : *list) {
            const float x = lamp.x - origin.x, y = lamp.y - origin.y, z = lamp.z - origin.z;
            const float dx = x - camera.x, dy = y - camera.y, dz = z - camera.z;
            const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (distance <= limit)
                out.push_back({distance, x, y, z, int32_t(lamp.model)});
        }
    const size_t most = GlowLevelHalos(level);
    if (out.size() > most) {
        std::nth_element(out.begin(), out.begin() + std::ptrdiff_t(most), out.end(),
                         [](const GlowCandidate& a, const GlowCandidate& b) { return a.distance < b.distance; });
        out.resize(most);
    }
}

int32_t GlowShaftStrength(const GlowCandidate& lamp, const Vec4& camera)
{
    if (!(lamp.distance < 150.0f))
        return 0;
    const float dx = camera.x - lamp.x, dz = camera.z - lamp.z;
    const float horizontal = std::sqrt(dx * dx + dz * dz);
    const float s = (1.0f - std::max(lamp.distance - 100.0f, 0.0f) / 50.0f) *
                    std::clamp((horizontal - 1.5f) / 3.5f, 0.0f, 1.0f) * 16.0f;
    return std::max(int32_t(std::round(s)), 0);
}

Matrix44 BuildGlowBillboard(const Vec4& p, const Vec4& c)
{
    Vec4 f{p.x - c.x, p.y - c.y, p.z - c.z, 0.0f};
    const float length = std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
    if (length > 0.0f)
        f = {f.x / length, f.y / length, f.z / length, 0.0f};
    Vec4 r{f.z, 0.0f, -f.x, 0.0f};
    const float r2 = r.x * r.x + r.z * r.z;
    if (r2 > 1e-6f) {
        const float rl = std::sqrt(r2);
        r = {r.x / rl, 0.0f, r.z / rl, 0.0f};
    } else {
        r = {1.0f, 0.0f, 0.0f, 0.0f};
    }
    const float s = std::max((std::fabs(f.y) - 0.9f) * 10.0f, 0.0f);
    Matrix44 m;
    m.row[0] = r;
    m.row[1] = {-r.z * s, 1.0f, r.x * s, 0.0f};
    m.row[2] = f;
    m.row[3] = {p.x, p.y, p.z, 1.0f};
    return m;
}

Vec4 GetMainViewCameraPosition()
{
    RenderScene* view = GetManagerMainView();
    if (!view && gpRender)
        view = gpRender->GetMainView();
    return view && view->camera ? view->camera->world.row[3] : Vec4{0, 0, 0, 1};
}

namespace {

// The lamp lists of the resident sector slots' two instance groups.
void ResidentLampLists(StreamingManager& manager, std::vector<const std::vector<Lamp>*>& lists)
{
    for (uint32_t slot = 0; slot < StreamingManager::kSectorSlots; ++slot) {
        Sector& sector = manager.GetSector(slot);
        if (sector.state != Sector::kResident)
            continue;
        for (const InstanceLayer& layer : sector.content.layers)
            lists.push_back(&layer.lamps);
    }
}

} // namespace

void UpdateLampLights()
{
    LampLightRecord& record = gKaRender.lampLights;
    record.numLamps = 0;
    record.lampIntensity = ClampedLampIntensity();
    StreamingManager* manager = gpWorld ? gpWorld->GetStreamingManager() : nullptr;
    if (gLampGlow.lampModels.empty() || !manager)
        return;
    UpdateLampScan();
    std::vector<const std::vector<Lamp>*> lists;
    ResidentLampLists(*manager, lists);
    FillLampLights(lists, WorldOrigin(), GetMainViewCameraPosition(), &record);
}

bool AreHeadlightsOn()
{
    return gLampGlow.headlights.configured && gKaRender.lampVector.x > 0.0f;
}

float GetHeadlightNightGlow()
{
    return gLampGlow.headlights.h[9];
}

namespace {

bool gHighBeamHeld = false;

Vec4 NormalisedOrSame(const Vec4& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.0f ? Vec4{v.x / length, v.y / length, v.z / length, 0.0f} : v;
}

} // namespace

void SetHighBeamHeld(bool held)
{
    gHighBeamHeld = held;
}

void UpdateHeadlights()
{
    LampLightRecord& record = gKaRender.lampLights;
    record.numVehicleLights = 0;
    const float* h = gLampGlow.headlights.h;
    const float l = gKaRender.lampVector.x;
    if (!gLampGlow.headlights.configured || !(l > 0.0f) || !gWorldCarHooks.headlightCars)
        return;
    const Vec4 camera = GetMainViewCameraPosition();
    struct Car {
        float key;
        const WorldHeadlightCar* state;
        Vec4 sides[2];
    };
    WorldHeadlightCar lit[kWorldCarCapacity];
    const uint32_t litCount = gWorldCarHooks.headlightCars(lit, kWorldCarCapacity);
    Car cars[kWorldCarCapacity];
    uint32_t count = 0;
    for (uint32_t i = 0; i < litCount; ++i) {
        const WorldHeadlightCar& state = lit[i];
        Car car{0.0f, &state, {state.sides[0], state.sides[1]}};
        if (state.player) {
            car.key = -1.0f;
        } else {
            const float mx = (car.sides[0].x + car.sides[1].x) * 0.5f - camera.x;
            const float my = (car.sides[0].y + car.sides[1].y) * 0.5f - camera.y;
            const float mz = (car.sides[0].z + car.sides[1].z) * 0.5f - camera.z;
            car.key = mx * mx + my * my + mz * mz;
        }
        cars[count++] = car;
    }
    const uint32_t kept = std::min(count, 4u);
    std::partial_sort(cars, cars + kept, cars + count, [](const Car& a, const Car& b) { return a.key < b.key; });

    constexpr float kRadians = 0.017453292f;
    const float cosInner = std::cos(h[5] * kRadians), cosOuter = std::cos(h[6] * kRadians);
    const float pitch = h[7] * kRadians;
    const Vec4 origin = WorldOrigin();
    uint32_t n = 0;
    for (uint32_t c = 0; c < kept; ++c) {
        const Car& car = cars[c];
        const Matrix44& world = car.state->worldTransform;
        const Vec4 p{world.row[3].x - origin.x, world.row[3].y - origin.y, world.row[3].z - origin.z, 0.0f};
        Vec4 f = NormalisedOrSame(world.row[2]);
        const Vec4 u = NormalisedOrSame(world.row[1]);
        const Vec4 q{(car.sides[0].x + car.sides[1].x) * 0.5f, (car.sides[0].y + car.sides[1].y) * 0.5f,
                     (car.sides[0].z + car.sides[1].z) * 0.5f, 0.0f};
        if (f.x * (q.x - p.x) + f.y * (q.y - p.y) + f.z * (q.z - p.z) < 0.0f)
            f = {-f.x, -f.y, -f.z, 0.0f};
        const float cp = std::cos(pitch), sp = std::sin(pitch);
        const Vec4 d = NormalisedOrSame({f.x * cp - u.x * sp, f.y * cp - u.y * sp, f.z * cp - u.z * sp, 0.0f});
        const float range = car.state->player && gHighBeamHeld ? h[4] : h[3];
        for (const Vec4& side : car.sides) {
            LampLightRecord::VehicleLight& light = record.vehicleLights[n++];
            light.position = {side.x, side.y, side.z, range};
            light.direction = {d.x, d.y, d.z, cosInner};
            light.colour = {h[0], h[1], h[2], cosOuter};
        }
    }
    record.numVehicleLights = n;
    record.vehicleLightValue = std::min(l, 1.0f) * h[8];
}

namespace {

// Builds the grid again when the scenario service's world spot table is not the one of the
// last build (its records or their count); false without a scenario service.
bool UpdateWindowSpotGrid()
{
    WorldSpotRecords spots;
    if (!gWorldScenarioHooks.worldSpots || !gWorldScenarioHooks.worldSpots(&spots))
        return false;
    if (spots.count == gWindowSpots.builtCount && spots.records == gWindowSpots.builtRecords)
        return true;
    gWindowSpots.cells.clear();
    gWindowSpots.builtCount = spots.count;
    gWindowSpots.builtRecords = spots.records;
    for (uint32_t n = 0; n < spots.count; ++n) {
        const uint8_t* spot = spots.Record(n);
        const float x = WorldSpotRecords::X(spot), z = WorldSpotRecords::Z(spot);
        if (WorldSpotRecords::Kind(spot) != WorldSpotRecords::kChallenge)
            gWindowSpots.cells[WindowSpotCell(WindowSpotCoordinate(x), WindowSpotCoordinate(z))].emplace_back(x, z);
    }
    NextNonZero(gWindowSpotGeneration);
    return true;
}

bool IsNearSpotInGrid(float x, float z, float radius)
{
    const int32_t cx = WindowSpotCoordinate(x), cz = WindowSpotCoordinate(z);
    const int32_t r = int32_t(std::ceil(radius * 0.00390625f));
    const float r2 = radius * radius;
    for (int32_t i = -r; i <= r; ++i)
        for (int32_t j = -r; j <= r; ++j) {
            auto cell = gWindowSpots.cells.find(WindowSpotCell(cx + i, cz + j));
            if (cell == gWindowSpots.cells.end())
                continue;
            for (const auto& p : cell->second) {
                const float dx = p.first - x, dz = p.second - z;
                if (dx * dx + dz * dz <= r2)
                    return true;
            }
        }
    return false;
}

// The spot banks' answers for the materials drawn lately: an answer holds for its manager
// while no spot bank comes or goes. Instances draw several materials in turn, so an answer
// kept by material is found where the instance's own one would be asked again.
struct SpotBankAnswer {
    const StreamingManager* manager = nullptr;
    const Material* material = nullptr;
    uint32_t generation = 0;
    bool inBank = false;
};
constexpr size_t kSpotBankAnswers = 256;
SpotBankAnswer gSpotBankAnswers[kSpotBankAnswers];

size_t SpotBankAnswerSlot(const Material* material)
{
    const uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(material));
    return size_t((key >> 4) * 0x9E3779B97F4A7C15ull >> 56);
}

SpotBankAnswer& SpotBankAnswerOf(const Material* material)
{
    return gSpotBankAnswers[SpotBankAnswerSlot(material)];
}

// The same answers' materials outside every bank, for the one manager and bank generation of
// the answers written last: a slot holds its answer's material only while that answer is for
// them and says "not in a bank", so that a draw tests one pointer of the slot.
struct ClearMaterials {
    const StreamingManager* manager = nullptr;
    uint32_t generation = 0;
    const Material* materials[kSpotBankAnswers] = {};
};
ClearMaterials gClearMaterials;

void RememberSpotBankAnswer(const Material* material, const SpotBankAnswer& answer)
{
    if (answer.manager != gClearMaterials.manager || answer.generation != gClearMaterials.generation) {
        gClearMaterials = ClearMaterials{};
        gClearMaterials.manager = answer.manager;
        gClearMaterials.generation = answer.generation;
    }
    gClearMaterials.materials[SpotBankAnswerSlot(material)] = answer.inBank ? nullptr : material;
}

// Asked again only when neither the material's answer nor the instance's holds (the instance
// drew another material or a spot bank came or went).
bool IsInLoadedSpotBank(RenderInstance& instance, StreamingManager& manager, Material* material)
{
    const uint32_t generation = SpotStreamer::BankGeneration();
    SpotBankAnswer& answer = SpotBankAnswerOf(material);
    if (answer.material == material && answer.manager == &manager && answer.generation == generation)
        return answer.inBank;
    if (instance.windowSpotBankMaterial != material || instance.windowSpotBankGeneration != generation) {
        instance.windowInSpotBank = manager.Spots().ContainsAddress(material);
        instance.windowSpotBankMaterial = material;
        instance.windowSpotBankGeneration = generation;
        answer = {&manager, material, generation, instance.windowInSpotBank};
        RememberSpotBankAnswer(material, answer);
    }
    return instance.windowInSpotBank;
}

[[gnu::noinline]] bool HasExcludedWindowTexture(Material* material)
{
    uint32_t textures = 0;
    const uint64_t third = FirstLayerTexture(material, 2, &textures);
    return textures >= 3 && ListHas(gLampGlow.windowExclusions, third);
}

// The material keeps the windows dark: it lies in a loaded spot bank, or its third texture
// is excluded.
bool IsWindowMaterialDark(RenderInstance& instance, Material* material)
{
    if (!material)
        return false;
    StreamingManager* manager = gpWorld ? gpWorld->GetStreamingManager() : nullptr;
    if (manager && IsInLoadedSpotBank(instance, *manager, material))
        return true;
    return !gLampGlow.windowExclusions.empty() && HasExcludedWindowTexture(material);
}

uint64_t PositionBits(float x, float z)
{
    return uint64_t(FloatBits(z)) << 32 | FloatBits(x);
}

// Makes the instance's window constants at lamp intensity L and absolute position (x, z): its
// profile, whether that lights at all, and the three vectors with the seed of the position.
[[gnu::noinline]] void MakeWindowValues(RenderInstance& instance, float lamps, float x, float z)
{
    const int32_t index = gLampGlow.FindWindowProfileIndex(instance);
    instance.windowValuesLamps = FloatBits(lamps);
    instance.windowValuesPosition = PositionBits(x, z);
    instance.windowSpotGeneration = 0;
    const WindowProfile* profile = index >= 0 ? &gLampGlow.windowProfiles[size_t(index)] : nullptr;
    instance.windowLit = profile && !(profile->values[8] <= 0.0f);
    if (!instance.windowLit)
        return;
    const int32_t seed = ((FloorToInt(x) * 1117) ^ (FloorToInt(z) * 159)) & 0xFFF;
    std::memcpy(instance.windowValues, profile->values, 8 * sizeof(float));
    instance.windowValues[8] = lamps * profile->values[8];
    instance.windowValues[9] = float(seed);
    instance.windowValues[10] = 0.0f;
    instance.windowValues[11] = 0.0f;
}

// Whether the instance at (x, z) is near a spot without lit windows, the grid brought up to date
// first (as the spot test does).
[[gnu::noinline]] bool IsInstanceNearWindowSpot(RenderInstance& instance, float radius, float x, float z)
{
    if (!UpdateWindowSpotGrid())
        return false;
    if (radius != gWindowSpotRadius) {
        gWindowSpotRadius = radius;
        NextNonZero(gWindowSpotGeneration);
    }
    if (instance.windowSpotGeneration != gWindowSpotGeneration) {
        instance.windowNearSpot = IsNearSpotInGrid(x, z, radius);
        instance.windowSpotGeneration = gWindowSpotGeneration;
    }
    return instance.windowNearSpot;
}

// The window constants of a drawn instance at night, or null when its windows stay dark.
const float* LitWindowValues(RenderInstance& instance, float lamps, Material* material)
{
    // The absolute position: row 3 plus the floating origin.
    const Vec4 origin = WorldOrigin();
    const float x = instance.world.row[3].x + origin.x, z = instance.world.row[3].z + origin.z;
    if (instance.windowProfileKey != instance.hashcode ||
        instance.windowProfileGeneration != gLampGlow.GetProfileGeneration() ||
        instance.windowValuesLamps != FloatBits(lamps) || instance.windowValuesPosition != PositionBits(x, z))
        MakeWindowValues(instance, lamps, x, z);
    if (!instance.windowLit || IsWindowMaterialDark(instance, material))
        return nullptr;
    const float radius = gLampGlow.windowSpotRadius;
    if (radius > 0.0f && IsInstanceNearWindowSpot(instance, radius, x, z))
        return nullptr;
    return instance.windowValues;
}

// Whether a draw keeps the window constants it wrote last time with nothing to ask: a lit
// instance whose constants hold for this lamp intensity, position and profile table, its
// material's spot bank answer kept and not in a bank, no texture exclusions, no spot radius
// and a device to write to. The conditions are read without side effects, each a branch that
// the draws keeping their constants (nearly all) never take; any other draw takes the full
// path, which would decide the same for these.
inline bool KeepsWindowValues(const RenderInstance& instance, Material* material, float lamps)
{
    const Vec4 origin = WorldOrigin();
    const float x = instance.world.row[3].x + origin.x, z = instance.world.row[3].z + origin.z;
    if (__builtin_expect(instance.windowProfileKey != instance.hashcode, 0) ||
        __builtin_expect(instance.windowProfileGeneration != gLampGlow.GetProfileGeneration(), 0) ||
        __builtin_expect(instance.windowValuesLamps != FloatBits(lamps), 0) ||
        __builtin_expect(instance.windowValuesPosition != PositionBits(x, z), 0) ||
        __builtin_expect(!instance.windowLit, 0) || __builtin_expect(material == nullptr, 0) ||
        __builtin_expect(!gLampGlow.windowExclusions.empty(), 0) ||
        __builtin_expect(gLampGlow.windowSpotRadius > 0.0f, 0) || __builtin_expect(GetCoreDevice() == nullptr, 0) ||
        __builtin_expect(gpWorld == nullptr, 0))
        return false;
    const StreamingManager* manager = gpWorld->GetStreamingManager();
    if (!manager)
        return true;
    return __builtin_expect(gClearMaterials.manager == manager, 1) &&
           __builtin_expect(gClearMaterials.generation == SpotStreamer::BankGeneration(), 1) &&
           __builtin_expect(gClearMaterials.materials[SpotBankAnswerSlot(material)] == material, 1);
}

// The window constants of a draw: the instance's, or zeros once.
[[gnu::noinline]] void WriteWindowConstantsFully(RenderInstance* instance, Material* material)
{
    const float l = ClampedLampIntensity();
    if (instance && l > 0.0f)
        if (const float* values = LitWindowValues(*instance, l, material)) {
            gWindowConstantsZero = false;
            return WriteWindowRegisters(values);
        }
    if (!gWindowConstantsZero)
        WriteWindowZeros();
}

// The same, the draws that keep their constants written without a call of their own.
inline void WriteWindowConstants(RenderInstance* instance, Material* material)
{
    const float l = ClampedLampIntensity();
    if (__builtin_expect(instance != nullptr, 1) && __builtin_expect(l > 0.0f, 1) &&
        __builtin_expect(KeepsWindowValues(*instance, material, l), 1)) {
        gWindowConstantsZero = false;
        return GetCoreDevice()->SetShaderConstants(false, instance->windowValues, 125, 3);
    }
    WriteWindowConstantsFully(instance, material);
}

} // namespace

bool IsNearWindowSpot(float x, float z)
{
    const float radius = gLampGlow.windowSpotRadius;
    if (radius <= 0.0f || !UpdateWindowSpotGrid())
        return false;
    return IsNearSpotInGrid(x, z, radius);
}

void SetWindowConstants(RenderInstance* instance)
{
    SetWindowConstants(instance, CurrentDrawMaterial());
}

void SetWindowConstants(RenderInstance* instance, Material* material)
{
    WriteWindowConstants(instance, material);
}

void SetEmissiveConstant()
{
    SetEmissiveConstant(CurrentDrawMaterial());
}

namespace {

[[gnu::noinline]] bool HasEmissiveTexture(Material* material)
{
    uint32_t textures = 0;
    const uint64_t first = FirstLayerTexture(material, 0, &textures);
    return textures >= 1 && ListHas(gLampGlow.emissiveTextures, first);
}

[[gnu::noinline]] void SetEmissiveRegister(float e, float g)
{
    WriteEmissiveRegister(e, g);
    gEmissiveConstantSet = true;
}

// Neither the self-lit value nor the panel glow goes without a material.
inline void WriteEmissiveConstant(Material* material)
{
    if (!material)
        return;
    const float emissive = gKaRender.lampVector.z;
    const float* c = material->colours[3];
    const bool glows = emissive > 0.0f && (std::max({c[0], c[1], c[2]}) > 0.0f ||
                                           (!gLampGlow.emissiveTextures.empty() && HasEmissiveTexture(material)));
    const bool panel = gpMngPanel && gpMngPanel->GetMaterial() == material &&
                       (gKaRender.lampVector.x > 0.0f || gKaRender.lampLights.numVehicleLights > 0);
    if (glows || panel)
        SetEmissiveRegister(glows ? emissive : 0.0f, panel ? 1.0f : 0.0f);
}

} // namespace

void SetEmissiveConstant(Material* material)
{
    WriteEmissiveConstant(material);
}

// Both hooks in one body, without a call between them.
void ApplyLampGlows(RenderInstance* instance, Material* material)
{
    WriteWindowConstants(instance, material);
    WriteEmissiveConstant(material);
}

bool gEmissiveConstantSet = false;

void WriteEmissiveClear()
{
    WriteEmissiveRegister(0.0f, 0.0f);
    gEmissiveConstantSet = false;
}

void InstallLampGlowHooks()
{
    gLampGlowDrawHooks.applyLampGlows = ApplyLampGlowHook;
    gLampGlowDrawHooks.resetLampGlow = ClearEmissiveConstant;
}

void ResetLampGlowHookState()
{
    gWindowConstantsZero = false;
    gEmissiveConstantSet = false;
    gWindowSpots = WindowSpotGrid{};
    NextNonZero(gWindowSpotGeneration);
    for (SpotBankAnswer& answer : gSpotBankAnswers)
        answer = SpotBankAnswer{};
    gClearMaterials = ClearMaterials{};
}
