/*
 * Draws a limited set of casters into shadow maps and redraws nearby surfaces with receiver
 * materials that read those maps. During a frame casters are added; Update then fits the light
 * cameras, selects world sectors and gathers exterior receivers; Draw submits casters to the map
 * scenes and receivers to the visible ones, then empties the lists. The exterior and the cockpit
 * each have their own box, casters, receivers and map. Update and Draw do nothing until Init has
 * built the materials and set kFlagReady, and Release clears that flag again.
 */
#include "render/mng_shadow.h"

#include "core/logger.h"
#include "core/matrix44.h"
#include "core/name_hash.h"
#include "render/camera/camera.h"
#include "render/camera/camera_views.h"
#include "render/draw_list.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "render/render_3dd.h"
#include "render/render_game_source.h"
#include "render/render_instance.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "render/render_weather.h"
#include "render/render_world_source.h"
#include "game/vehicle/car_state.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

MngShadow* gpMngShadow = nullptr;

namespace {

constexpr uint32_t kShadowBucketShadow = 20;
constexpr uint32_t kShadowBucketShadowInterior = 39;
constexpr uint32_t kShadowListReceivers = 29; // display list of the body that casts
constexpr uint32_t kShadowListBody = 2;
constexpr uint32_t kShadowListCockpitA = 25;
constexpr uint32_t kShadowListCockpitB = 26;

// Gives zeroed storage aligned to 16 bytes, or null when memory runs out. It has to be freed
// through ShadowFreeBlock, whose aligned delete matches this aligned new.
uint8_t* ShadowAllocateBlock(size_t bytes)
{
    auto* block = static_cast<uint8_t*>(::operator new(bytes, std::align_val_t(16), std::nothrow));
    if (block)
        std::memset(block, 0, bytes);
    return block;
}

// Takes the pointer by reference and nulls it, so a second call on the same block does nothing.
void ShadowFreeBlock(uint8_t*& block)
{
    if (block)
        ::operator delete(block, std::align_val_t(16));
    block = nullptr;
}

// Overwrites 16 bytes of the parameter in layer 0, so the parameter must be at least four floats
// long. A missing material, layer or parameter is passed over silently.
void ShadowSetParameter(Material* material, uint32_t id, const float (&values)[4])
{
    if (!material)
        return;
    if (MaterialLayer* layer = material->GetLayer(0))
        if (uint8_t* data = layer->FindParameterData(id))
            std::memcpy(data, values, sizeof values);
}

// An instance with a matrix palette draws skinned geometry (an animated character).
bool ShadowHasMatrixPalette(const RenderInstance* instance)
{
    return instance && instance->bonePalette;
}

// The height-map grid of a resident sector, placed relative to the floating origin.
bool ShadowSectorGroundGrid(const RenderShadowSector& sector, ShadowGroundGrid* grid)
{
    if (!sector.hasGround)
        return false;
    const RenderHeightGrid& samples = sector.ground;
    const Vec4 origin = WorldOrigin();
    // Samples are placed in absolute coordinates, while drawing is relative to the origin: a grid
    // starting at x = 5000 with the origin at 4900 begins at 100.
    grid->origin = {samples.originX - origin.x, 0.0f, samples.originZ - origin.z, 1.0f};
    grid->cellSize = samples.spacing;
    // Cells lie between vertices: 65 vertices on a side give 64 columns and 64 rows.
    grid->columns = grid->rows = samples.verticesPerSide - 1;
    grid->heights = samples.heights;
    // The extra data counts as a pyramid only from 16 x 16 x 20 = 5120 bytes upwards; with less,
    // the grid carries a null pyramid.
    grid->pyramid = samples.extraSize >= 16 * 16 * 20 ? reinterpret_cast<const float*>(samples.extra) : nullptr;
    return true;
}

RenderSection* ShadowObjectOf(const RenderInstance* instance)
{
    return instance ? instance->GetCurrentObject() : nullptr;
}

bool ShadowHasSceneObject(const RenderInstance* instance)
{
    const RenderSection* object = ShadowObjectOf(instance);
    return object && object->tag == kRenderTagObject;
}

// The world-space bounding sphere of the instance's current object: centre and radius.
bool ShadowWorldSphere(const RenderInstance* instance, Vec4* centre, float* radius)
{
    const RenderSection* object = ShadowObjectOf(instance);
    // On failure the outputs stay unwritten, so callers have to test the result before using the
    // centre or radius.
    if (!object)
        return false;
    // The matrix places the centre, but the radius has to be scaled separately: a radius of 2 at
    // scale 1.5 becomes 3.
    const auto* body = reinterpret_cast<const SceneObject*>(object->Body());
    *centre = MatrixTransform(Vec4{body->sphere[0], body->sphere[1], body->sphere[2], 1.0f}, instance->world);
    *radius = body->sphere[3] * instance->scale;
    return true;
}

bool ShadowIsNoReceive(const RenderInstance* instance)
{
    static const uint64_t kNoReceiveKey = ComputeNameKey("NOREC");
    return instance && instance->hashcode == kNoReceiveKey;
}

// The three materials whose objects never receive when gathered through a sector's list.
bool ShadowHasFilteredMaterial(const RenderInstance* instance)
{
    static const uint64_t kFiltered[3] = {0x414C425F44529290ull, 0x0000004555474156ull, 0x000000454D554345ull};
    if (!instance->materialBank)
        return false;
    // The bank's body is read as a plain array of entries, one for each of the instance's
    // materials, so it must hold at least GetMaterialCount() of them.
    const auto* entries = reinterpret_cast<const SceneHashEntry*>(instance->materialBank->Body());
    for (uint32_t n = 0; n < instance->GetMaterialCount(); ++n)
        for (uint64_t key : kFiltered)
            if (entries[n].hashcode == key)
                return true;
    return false;
}

// The shadow sphere of the exterior map: (centre, radius).
bool ShadowSphereOverlaps(const Vec4& centre, float radius, const Vec4& sphereCentre, float sphereRadius)
{
    const Vec4 d = centre - sphereCentre;
    const float reach = radius + sphereRadius;
    // Comparing squares avoids a square root. The test is strict, so spheres that merely touch do
    // not overlap: radii 3 and 2 at distance 5 give 25 < 25, which is false.
    return Dot3(d, d) < reach * reach;
}

// A failed load is logged and nothing more; CreateMaterials carries on with the remaining
// materials.
void ShadowLoadReceiver(Render2DM& file, uint8_t* block)
{
    if (!file.LoadBuilt(block, MngShadow::kReceiverBlockBytes))
        LOG_ERROR("A shadow receiver material could not be loaded\n");
}

} // namespace

// Stretches the box on x, y and z to take in the point; the w components are left as they are.
void MngShadow::Box::Grow(const Vec4& p)
{
    min.x = std::min(min.x, p.x);
    min.y = std::min(min.y, p.y);
    min.z = std::min(min.z, p.z);
    max.x = std::max(max.x, p.x);
    max.y = std::max(max.y, p.y);
    max.z = std::max(max.z, p.z);
}

// One array holds the files of all three caster sets: entry n of a set is at set *
// kMaxExteriorCasters + n.
MngShadow::MngShadow() : casterFiles(new Render2DM[3 * kMaxExteriorCasters])
{
    ASSERT(gpMngShadow == nullptr);
    gpMngShadow = this;
}

MngShadow::~MngShadow()
{
    // Covers a manager that is destroyed without Release. After a Release the blocks and the list
    // are already null, and both steps pass over them.
    ReleaseMaterials();
    if (receiveList) {
        if (receiveList->IsCreated())
            receiveList->Destroy();
        delete receiveList;
        receiveList = nullptr;
    }
    if (gpMngShadow == this)
        gpMngShadow = nullptr;
}

// Builds every material inside a zeroed block owned by the manager, then has a file object load
// that block. It returns false at the first failed allocation, leaving the earlier blocks in
// place; ReleaseMaterials checks each block for null, so it can clean up from any point reached.
bool MngShadow::CreateMaterials()
{
    // Receivers: the light's matrices, the map size and factors, and the light direction.
    const bool cockpitOf[kNumReceivers] = {false, false, false, true, true};
    for (uint32_t n = 0; n < kNumReceivers; ++n) {
        receiverBlocks[n] = ShadowAllocateBlock(kReceiverBlockBytes);
        if (!receiverBlocks[n])
            return false;
        Material* m = Render2DM::BuildInMemory(receiverBlocks[n], kReceiverHashcode, 1, 4, 160, 0);
        m->depthShaderFlags |= 2;
        m->blendSrc = 1;
        m->blendDst = 3;
        m->blendOp = 1;
        m->depthWriteMode = 2;
        m->alphaTestMode = 1;
        m->alphaRef = 10;
        m->cullMode = 0;
        MaterialLayer* layer = m->GetLayer(0);
        layer->Byte(36) = 0;
        layer->Byte(38) = 0;
        layer->Byte(20) = 1;
        layer->Byte(21) = 0;
        const uint32_t ids[4] = {220, 221, 202, 82};
        // The sizes add up to 64 + 64 + 16 + 16 = 160, the byte count given to BuildInMemory
        // above. Changing an entry means changing that argument too.
        const uint32_t sizes[4] = {64, 64, 16, 16};
        for (uint32_t i = 0; i < 4; ++i)
            layer->GetParameterEntry(i)->Set(ids[i], sizes[i], 1);
        TextureSlot& slot = layer->GetTextureSlot(0)->slots[0];
        slot.hashcode = cockpitOf[n] ? kCockpitMapHashcode : kExteriorMapHashcode;
        if (cockpitOf[n])
            layer->Byte(56) = 1;
        slot.settings[2] = 1;
        slot.settings[3] = 1;
        slot.settings[4] = 2;
        slot.settings[5] = 2;
        if (n == kReceiverWorld)
            layer->Byte(39) = 1;
        // Byte 37 goes with matrix palettes: it is set for both palette receivers and for caster
        // set B, and left at zero elsewhere.
        if (n == kReceiverWorldPalette) {
            layer->Byte(37) = 1;
            layer->Byte(39) = 1;
        }
        if (n == kReceiverCockpitPalette)
            layer->Byte(37) = 1;
        receivers[n] = m;
        // The layer settings are in the block before it is loaded. The load works in place, so m
        // still points at the material and its bucket can be written afterwards.
        ShadowLoadReceiver(receiverFiles[n], receiverBlocks[n]);
        const bool exterior = n <= kReceiverGround;
        // Only the exterior receivers follow the interior lighting switch, which may have been set
        // before the materials existed; the cockpit ones stay in the ordinary shadow bucket.
        m->bucketId = uint16_t(exterior && (flags & kFlagInteriorLighting) ? kShadowBucketShadowInterior : kShadowBucketShadow);
        // Registering with the world is optional. What is added here is taken out again by
        // ReleaseMaterials before the block is freed.
        if (const RenderWorldSource& world = GetRenderWorldSource(); world.addMaterialFile)
            world.addMaterialFile(&receiverFiles[n]);
    }

    // Casters: sets A (rigid), B (matrix palette), C (vehicles), then the cockpit material.
    const size_t setBytes = kCasterBytes * kMaxExteriorCasters;
    // Each set is one block with its images back to back, image n starting at kCasterBytes * n.
    // Every caster slot thus has a material of its own, which lets the shade differ from caster to
    // caster within a frame.
    for (uint32_t set = 0; set < 3; ++set) {
        casterBlocks[set] = ShadowAllocateBlock(setBytes);
        if (!casterBlocks[set])
            return false;
        for (uint32_t n = 0; n < kMaxExteriorCasters; ++n) {
            uint8_t* image = casterBlocks[set] + kCasterBytes * n;
            const bool vehicle = set == 2;
            Material* m = Render2DM::BuildInMemory(image, kCasterHashcode, vehicle ? 1 : 0, 1, 16, 1);
            MaterialLayer* layer = m->GetLayer(0);
            layer->GetParameterEntry(0)->Set(202, 16, 1);
            m->alphaTestMode = 1;
            if (vehicle) {
                // AddVehicleCaster later points this slot's bitmap at the shadow texture of the
                // car that takes the entry.
                TextureSlot& slot = layer->GetTextureSlot(0)->slots[0];
                slot.hashcode = 0x100000000ull;
                slot.settings[4] = 2;
                slot.settings[5] = 2;
                m->depthMode = 2;
                m->depthWriteMode = 2;
                m->alphaRef = 10;
                layer->Byte(20) = 1;
                layer->Byte(36) = 1;
            } else {
                layer->Byte(20) = 0;
                layer->Byte(36) = 0;
                if (set == 1)
                    layer->Byte(37) = 1;
            }
            layer->Byte(56) = 0;
            Render2DM& file = casterFiles[set * kMaxExteriorCasters + n];
            if (!file.LoadBuilt(image, kCasterBytes))
                LOG_ERROR("A shadow caster material could not be loaded\n");
            m->colourWriteMask = vehicle ? 2 : 4;
            ShadowSetParameter(m, 202, {0.0f, 1.0f, 1.0f, 0.0f});
            casters[set][n] = m;
        }
    }
    cockpitCasterBlock = ShadowAllocateBlock(kCasterBytes);
    if (!cockpitCasterBlock)
        return false;
    // One material serves all cockpit casters, unlike the exterior sets, so a parameter written
    // for one of them applies to the rest as well.
    Material* m = Render2DM::BuildInMemory(cockpitCasterBlock, kCasterHashcode, 0, 1, 16, 1);
    MaterialLayer* layer = m->GetLayer(0);
    layer->GetParameterEntry(0)->Set(202, 16, 1);
    m->alphaTestMode = 1;
    layer->Byte(20) = 0;
    layer->Byte(36) = 0;
    layer->Byte(56) = 1;
    if (!cockpitCasterFile.LoadBuilt(cockpitCasterBlock, kCasterBytes))
        LOG_ERROR("The cockpit shadow caster material could not be loaded\n");
    m->colourWriteMask = 4;
    ShadowSetParameter(m, 202, {0.0f, 0.0f, 1.0f, 0.0f});
    cockpitCasterMaterial = m;

    // The receiver list is part of the materials: without it the receivers cannot draw.
    receiveList = new (std::nothrow) DrawList();
    // Failing here or in Create fails CreateMaterials as a whole, and through it Init, although
    // all materials have been built by then.
    if (!receiveList)
        return false;
    DrawListFormat format;
    format.normals = 0;
    format.colours = 0;
    format.texCoords = 0;
    return receiveList->Create(3, 1350, 1650, true, &format, "MngShadowReceive", true);
}

void MngShadow::ReleaseMaterials()
{
    for (uint32_t n = 0; n < kNumReceivers; ++n) {
        if (receiverBlocks[n]) {
            // The file leaves the world's registry and is unloaded before its block is freed,
            // since it was loaded from that very memory.
            if (const RenderWorldSource& world = GetRenderWorldSource(); world.removeMaterialFile)
                world.removeMaterialFile(&receiverFiles[n]);
            receiverFiles[n].Unload();
        }
        ShadowFreeBlock(receiverBlocks[n]);
        receivers[n] = nullptr;
    }
    for (uint32_t set = 0; set < 3; ++set) {
        if (casterBlocks[set])
            for (uint32_t n = 0; n < kMaxExteriorCasters; ++n)
                casterFiles[set * kMaxExteriorCasters + n].Unload();
        ShadowFreeBlock(casterBlocks[set]);
        for (Material*& material : casters[set])
            material = nullptr;
    }
    if (cockpitCasterBlock)
        cockpitCasterFile.Unload();
    ShadowFreeBlock(cockpitCasterBlock);
    cockpitCasterMaterial = nullptr;
}

bool MngShadow::Init(EngineInstance* /*engineInstance*/)
{
    if (!CreateMaterials()) {
        LOG_ERROR("createMaterials() failed\n");
        return false;
    }
    // Only the materials decide whether Init succeeds. If the world offers no maps, or one has a
    // zero size, the target, aspect and viewport of that map are left alone and the manager still
    // becomes ready.
    RenderShadowMaps found;
    const RenderWorldSource& world = GetRenderWorldSource();
    const RenderShadowMaps* maps = world.shadowMaps && world.shadowMaps(found) ? &found : nullptr;
    EnableManagerScene(kSceneShadowClear, true);
    EnableManagerScene(kSceneShadow, true);
    if (maps && maps->exteriorWidth && maps->exteriorHeight) {
        const float w = float(maps->exteriorWidth), h = float(maps->exteriorHeight);
        if (RenderTarget** targets = GetManagerSceneTargets(kSceneShadow))
            targets[0] = maps->exteriorMap;
        if (Camera* camera = GetManagerSceneCamera(kSceneShadow))
            camera->SetAspectFromSize(w, h);
        // A one-texel border stays clear around the exterior map.
        if (SceneViewport* viewport = GetManagerSceneViewport(kSceneShadow)) {
            // For a map 1024 texels wide, x becomes 1/1024 and the width 1022/1024, which leaves
            // one texel free on either side.
            viewport->x = 1.0f / w;
            viewport->y = 1.0f / h;
            viewport->width = 1.0f - 2.0f / w;
            viewport->height = 1.0f - 2.0f / h;
        }
    }
    EnableManagerScene(kSceneCockpitShadowClear, true);
    EnableManagerScene(kSceneCockpitShadow, true);
    if (maps && maps->cockpitWidth && maps->cockpitHeight) {
        if (RenderTarget** targets = GetManagerSceneTargets(kSceneCockpitShadow))
            targets[0] = maps->cockpitMap;
        if (Camera* camera = GetManagerSceneCamera(kSceneCockpitShadow))
            camera->SetAspectFromSize(float(maps->cockpitWidth), float(maps->cockpitHeight));
    }
    flags |= kFlagReady;
    return true;
}

void MngShadow::Start()
{
    flags &= uint8_t(~(kFlagUpdated | kFlagVehicleCaster | kFlagWideVehicleCaster));
    exteriorBox.Reset();
    cockpitBox.Reset();
}

void MngShadow::Release()
{
    if (RenderTarget** targets = GetManagerSceneTargets(kSceneShadow))
        for (uint32_t i = 0; i < 4; ++i)
            targets[i] = nullptr;
    // Walks the rows as a range, so every scene numbered between these two is switched off; the
    // shadow scenes have to stay consecutive.
    for (uint32_t row = kSceneShadowClear; row <= kSceneCockpitShadow; ++row)
        EnableManagerScene(row, false);
    ReleaseMaterials();
    if (receiveList) {
        if (receiveList->IsCreated())
            receiveList->Destroy();
        delete receiveList;
        receiveList = nullptr;
    }
    // Update, Draw and the vehicle and dynamic caster calls are refused from here until another
    // Init.
    flags &= uint8_t(~kFlagReady);
}

// Records the choice in any state: before Init, CreateMaterials picks it up from the flag;
// afterwards the exterior receivers change bucket at once. Returns the bucket that those receivers
// use under the new setting.
uint32_t MngShadow::SetInteriorLighting(bool on)
{
    SetFlag(kFlagInteriorLighting, on);
    const uint32_t bucket = on ? kShadowBucketShadowInterior : kShadowBucketShadow;
    if (flags & kFlagReady)
        for (uint32_t n = kReceiverWorld; n <= kReceiverGround; ++n)
            if (receivers[n])
                receivers[n]->bucketId = uint16_t(bucket);
    return bucket;
}

// The override wins over the camera views. With neither available a static default vector is
// answered, so the returned reference stays valid in every case.
const Vec4& MngShadow::GetFocus() const
{
    static const Vec4 kShadowNoFocus{};
    if (flags & kFlagFocusOverride)
        return focusOverride;
    return CurrentCameraViews() ? CurrentCameraViews()->GetShadowFocus() : kShadowNoFocus;
}

// Falls in a straight line from 1 at start to 0 at farthest: with start 40 and farthest 60, a
// distance of 45 gives 1 - 5 / 20 = 0.75. Beyond farthest the result is negative, which
// ComputeCasterShade clamps to 0.
float MngShadow::ComputeCasterFade(float distance, float start, float farthest)
{
    if (distance <= start)
        return 1.0f;
    return 1.0f - (distance - start) / (farthest - start);
}

// Multiplies the weather's remaining contrast, the strength and the distance fade: contrast 0.25,
// strength 0.8 and fade 0.5 give 0.75 x 0.8 x 0.5 = 0.3. Without a weather source the defaults of
// RenderWeatherNow apply.
float MngShadow::ComputeCasterShade(float distance) const
{
    RenderWeatherNow weather;
    if (const RenderWeather& answers = GetRenderWeather(); answers.now)
        answers.now(weather);
    const float dimming = weather.heightmapContrast;
    const float fade = ComputeCasterFade(distance, fadeStart, shadowDistance);
    return std::clamp((1.0f - dimming) * shadowStrength * fade, 0.0f, 1.0f);
}

// Takes the next exterior slot for one instance, or returns silently when the manager is not
// ready, exterior shadows are off, the slots are full, the instance has no current object or it is
// too far away. The count rises only after the slot is filled.
void MngShadow::AddDynamicCaster(RenderInstance* instance, float opacity)
{
    if (!(flags & kFlagReady) || !(flags & kFlagExteriorEnabled) || exteriorCasterCount >= kMaxExteriorCasters)
        return;
    if (!instance || !ShadowObjectOf(instance))
        return;
    // The instance's position is relative to the floating origin and the focus is not, so the
    // origin is added before measuring. The box below is kept in relative coordinates and takes
    // the position without it.
    const Vec4 position = instance->GetPosition() + WorldOrigin();
    const Vec4 d = position - GetFocus();
    const float distance = std::sqrt(Dot3(d, d));
    if (distance > shadowDistance)
        return;
    const uint32_t n = exteriorCasterCount;
    // The slot number also picks the material within the set, so no two casters of a frame share
    // one.
    Material* material = casters[ShadowHasMatrixPalette(instance) ? 1 : 0][n];
    exteriorCasters[n] = {nullptr, instance, material};
    // The second value is 1 for no shade and drops as the shadow deepens: shade 0.3 at opacity 0.5
    // writes 1 - 0.15 = 0.85.
    ShadowSetParameter(material, 202, {0.0f, 1.0f - ComputeCasterShade(distance) * opacity, 1.0f, 0.3f});
    exteriorBox.Grow(instance->GetPosition());
    ++exteriorCasterCount;
}

// Follows the next links and skips nodes without an instance. An instance counts towards the limit
// even if AddDynamicCaster turns it down, so the limit bounds the attempts and not the casters
// gained.
void MngShadow::AddHierarchyCasters(HierarchyNode* node)
{
    uint32_t taken = 0;
    for (; node && taken < kMaxHierarchyCasters; node = node->next) {
        if (!node->instance)
            continue;
        AddDynamicCaster(node->instance, 1.0f);
        ++taken;
    }
}

// Enters a car as an exterior caster after a chain of refusals. Past the first test, the display's
// shadow is told not to follow the body, and it is told to follow only once the car is accepted; a
// refused car therefore does not keep the setting of an earlier frame.
void MngShadow::AddVehicleCaster(CarState* car)
{
    if (!(flags & kFlagReady) || !(flags & kFlagExteriorEnabled) || !car)
        return;
    VehicleBase* display = car->display;
    if (display)
        display->SetShadowFollowsBody(false);
    if (exteriorCasterCount >= kMaxExteriorCasters)
        return;
    const uint32_t cameraFlags = CurrentCameraViews() ? CurrentCameraViews()->activeCameraFlags : 0;
    // A player car with simulated at 1 casts only while the active camera carries kFlagBit4.
    // Without camera views the flags read 0, so it is refused.
    if (car->kind == CarState::kKindPlayer && car->simulated == 1 && !(cameraFlags & CameraViews::kFlagBit4))
        return;
    if (!display || !display->IsVisible())
        return;
    if (car->kind == CarState::kKindTraffic && display->kind == VehicleBase::kKindTraffic && display->trafficObject)
        return;
    const Vec4 position = car->motion.worldTransform.row[3];
    const Vec4& focus = GetFocus();
    const Vec4 d = position - focus;
    const float distance = std::sqrt(Dot3(d, d));
    // The height test works one way: a car 4 or more above the focus is refused, while one below
    // it is limited by the total distance alone.
    if ((flags & kFlagVehiclesSuppressed) || distance > shadowDistance || position.y - focus.y >= 4.0f)
        return;

    const uint32_t n = exteriorCasterCount;
    // The material stays null because Draw finds the plane material by index, as casters[2][n],
    // and submits the body hierarchy without an override.
    exteriorCasters[n] = {car, nullptr, nullptr};
    const float shade = ComputeCasterShade(distance);
    // A translucent car casts a weaker shadow: shade 0.6 with alpha 0.5 gives 1 - 0.3 = 0.7.
    const float value = 1.0f - shade * display->alpha;
    stats.lastVehicleDistance = distance;
    stats.lastVehicleShade = value;
    if (!display->IsDisplaySuppressed())
        if (RenderInstance* body = display->FindDisplayRenderInstance(kShadowListReceivers))
            for (uint32_t m = 0; m < body->GetMaterialCount(); ++m) {
                Material* part = body->GetMaterial(m);
                MaterialLayer* layer = part ? part->GetLayer(0) : nullptr;
                // Only those materials of the casting body whose layer carries the caster's
                // parameter hash are touched, so its other materials keep their parameters.
                if (layer && layer->parameterHashcode == kCasterHashcode)
                    if (uint8_t* data = layer->FindParameterDataOrFirst(202)) {
                        const float values[4] = {0.0f, value, 1.0f, 0.7f};
                        std::memcpy(data, values, sizeof values);
                    }
            }
    display->SetShadowFollowsBody(true);
    Material* plane = casters[2][n];
    if (TextureSlotSet* set = plane->GetLayer(0)->GetTextureSlot(0))
        set->slots[0].bitmap = display->shadowTexture;
    ShadowSetParameter(plane, 202, {0.0f, display->alpha, 0.98f, vehicleCasterBias});

    // Each node's bounding sphere enters the box as two opposite corners: a centre at 10 with
    // radius 2 covers 8 to 12 on that axis. Nodes without a current object add nothing.
    if (HierarchyNode* root = display->bodyHierarchy)
        WalkHierarchy(root, root->descendantCount, [this](HierarchyNode* node) {
            Vec4 centre;
            float radius;
            if (ShadowWorldSphere(node->instance, &centre, &radius)) {
                exteriorBox.Grow(centre - Vec4{radius, radius, radius, 0});
                exteriorBox.Grow(centre + Vec4{radius, radius, radius, 0});
            }
        });
    // Puts at least one point of the car into the box, even when the display has no body
    // hierarchy.
    exteriorBox.Grow(car->motion.worldTransform.row[3]);
    // The flag is shared by the whole frame: a single such vehicle widens the area that
    // GetGroundArea answers for all casters.
    if (display->kind == VehicleBase::kKindBike || display->kind == 3)
        flags |= kFlagWideVehicleCaster;
    flags |= kFlagVehicleCaster;
    ++exteriorCasterCount;
}

// Accepts a null instance and answers false, so lookups can be passed in unchecked. Skinned
// instances are turned away; the one cockpit caster material is built without the palette byte.
bool MngShadow::AddCockpitCaster(RenderInstance* instance)
{
    if (cockpitCasterCount >= kMaxCockpitCasters || !ShadowObjectOf(instance) || ShadowHasMatrixPalette(instance))
        return false;
    cockpitCasters[cockpitCasterCount++] = {nullptr, instance, cockpitCasterMaterial};
    ShadowSetParameter(cockpitCasterMaterial, 202, {0.0f, 0.0f, 1.0f, 0.3f});
    Vec4 centre;
    float radius;
    if (ShadowWorldSphere(instance, &centre, &radius)) {
        cockpitBox.Grow(centre - Vec4{radius, radius, radius, 0});
        cockpitBox.Grow(centre + Vec4{radius, radius, radius, 0});
    }
    return true;
}

bool MngShadow::AddCockpitReceiver(RenderInstance* instance)
{
    if (cockpitReceiverCount >= kMaxCockpitReceivers || !ShadowHasSceneObject(instance))
        return false;
    // Both kinds sample the cockpit map; the palette kind is for skinned geometry, which can
    // receive here although it cannot cast.
    const uint32_t kind = ShadowHasMatrixPalette(instance) ? kReceiverCockpitPalette : kReceiverCockpit;
    cockpitReceivers[cockpitReceiverCount++] = {instance, receivers[kind]};
    return true;
}

// Sorts a car's cockpit into casters and receivers. The body and the first interior node named
// STEER_HR cast; the remaining interior nodes receive, apart from subtrees headed by a NOREC node,
// and two more display instances are added as receivers at the end. Displays other than cars are
// ignored.
void MngShadow::AddCockpit(CarState* car)
{
    if (!(flags & kFlagReady) || !(flags & kFlagExteriorEnabled) || cockpitCasterCount > 7 || !car || !car->display ||
        car->display->kind != VehicleBase::kKindCar)
        return;
    VehicleBase* display = car->display;
    if (!display->IsDisplaySuppressed())
        AddCockpitCaster(display->FindDisplayRenderInstance(kShadowListReceivers));
    const std::span<HierarchyNode* const> nodes = display->GetInteriorNodes();
    static const uint64_t kSteeringKey = ComputeNameKey("STEER_HR");
    size_t steering = nodes.size();
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i] && nodes[i]->instance && nodes[i]->instance->hashcode == kSteeringKey) {
            steering = i;
            AddCockpitCaster(nodes[i]->instance);
            break;
        }
    for (size_t i = 0; i < nodes.size(); ++i) {
        HierarchyNode* node = nodes[i];
        if (i == steering || !node)
            continue;
        // Relies on a node being followed directly by its descendants. At index 5 with three
        // descendants, i becomes 8 and the loop's own step moves on to 9.
        if (ShadowIsNoReceive(node->instance)) {
            // The subtree below it receives nothing; the skip ends at the end of the list.
            i += std::min<size_t>(node->descendantCount, nodes.size() - 1 - i);
            continue;
        }
        AddCockpitReceiver(node->instance);
    }
    if (!display->IsDisplaySuppressed()) {
        AddCockpitReceiver(display->FindDisplayRenderInstance(kShadowListCockpitA));
        AddCockpitReceiver(display->FindDisplayRenderInstance(kShadowListCockpitB));
    }
}

// Adds one instance if its bounding sphere meets the fitted shadow sphere. That sphere comes from
// fits[0], so FitLightCamera(false) has to run first in the frame; otherwise the test would use an
// earlier fit.
bool MngShadow::AddExteriorReceiver(RenderInstance* instance, bool waterFilter)
{
    if (exteriorReceiverCount >= kMaxExteriorReceivers || !instance)
        return false;
    if (waterFilter && ShadowHasFilteredMaterial(instance))
        return false;
    if (!ShadowHasSceneObject(instance))
        return false;
    Vec4 centre;
    float radius;
    if (!ShadowWorldSphere(instance, &centre, &radius) ||
        !ShadowSphereOverlaps(centre, radius, fits[0].centre, fits[0].radius))
        return false;
    const uint32_t kind = ShadowHasMatrixPalette(instance) ? kReceiverWorldPalette : kReceiverWorld;
    exteriorReceivers[exteriorReceiverCount++] = {instance, receivers[kind]};
    return true;
}

void MngShadow::AddReceivers(std::span<HierarchyNode* const> nodes, bool waterFilter)
{
    // Without its materials (before the start, after the release) the manager takes nothing.
    if (!(flags & kFlagReady))
        return;
    for (HierarchyNode* node : nodes) {
        if (exteriorReceiverCount >= kMaxExteriorReceivers)
            return;
        if (node && node->instance)
            AddExteriorReceiver(node->instance, waterFilter);
    }
}

// Resets counts, boxes and the vehicle flags. The slots keep their old pointers until overwritten,
// so no slot at or past its count may be read.
void MngShadow::ClearFrame()
{
    exteriorCasterCount = cockpitCasterCount = 0;
    exteriorReceiverCount = cockpitReceiverCount = 0;
    flags &= uint8_t(~(kFlagVehicleCaster | kFlagWideVehicleCaster));
    exteriorBox.Reset();
    cockpitBox.Reset();
}

// Asks the world which sectors lie around the fitted sphere and keeps the answer in streamed for
// the receiver steps. Without an answer the count stays 0 and valid is false, which turns off the
// height-map ground and the world receivers for this frame. The first selectedSectorCount sectors
// of the answer are the chosen ones, so later loops index them directly.
void MngShadow::SelectSectors()
{
    selectedSectorCount = 0;
    const RenderWorldSource& world = GetRenderWorldSource();
    streamed.valid = world.shadowWorld && world.shadowWorld(fits[0].centre, fits[0].radius, streamed.world);
    if (!streamed.valid)
        return;
    for (uint32_t s = 0; s < streamed.world.sectorCount && selectedSectorCount < kMaxSelectedSectors; ++s)
        selectedSectors[selectedSectorCount++] = streamed.world.sectors[s].slot;
}

// Widens the casters' box on x and z only. A box from 10 to 12 becomes 9 to 13, or 7.6 to 14 when
// a wide vehicle is among the casters.
void MngShadow::GetGroundArea(Vec4* areaMin, Vec4* areaMax) const
{
    const bool wide = (flags & kFlagWideVehicleCaster) != 0;
    const float below = wide ? 2.4f : 1.0f, above = wide ? 2.0f : 1.0f;
    *areaMin = exteriorBox.min - Vec4{below, 0, below, 0};
    *areaMax = exteriorBox.max + Vec4{above, 0, above, 0};
}

// Collects height-map cells and road triangles into fixed arrays on the stack and hands both over
// in one call, which is made even when both are empty. Each source has its own switch, so one can
// be off without affecting the other.
void MngShadow::BuildGroundAndRoadReceivers()
{
    const RenderManagerSwitches& switches = GetManagerSwitches();
    ShadowGroundQuad cells[kMaxGroundCells];
    uint32_t cellCount = 0;
    if (!switches.shadowGroundReceiverOff && streamed.valid) {
        Vec4 areaMin, areaMax;
        GetGroundArea(&areaMin, &areaMax);
        for (uint32_t s = 0; s < selectedSectorCount && cellCount < kMaxGroundCells; ++s) {
            ShadowGroundGrid grid;
            // Each sector writes behind the cells of the one before and is told how much room
            // remains, which keeps the total within the array.
            if (ShadowSectorGroundGrid(streamed.world.sectors[s], &grid))
                cellCount += BuildGroundCells(grid, areaMin, areaMax, groundLift, cells + cellCount,
                                              kMaxGroundCells - cellCount);
        }
    }
    Vec4 road[kMaxRoadVertices];
    uint32_t roadCount = 0;
    sunCulledCount = 0;
    const RenderWorldSource& world = GetRenderWorldSource();
    const Vec4 origin = WorldOrigin();
    uint32_t bodies = 0;
    // The query works in absolute coordinates, so the origin is added to the box here and
    // subtracted from the returned vertices below. A missing source or a switched-off receiver
    // gives -1, which skips the road altogether.
    const int32_t collected = world.groundTriangles && !switches.shadowRoadReceiverOff
                                  ? world.groundTriangles(exteriorBox.min + origin, exteriorBox.max + origin, road,
                                                          kMaxRoadVertices, &bodies)
                                  : -1;
    if (collected >= 0) {
        // Limits the count to the array and drops an incomplete last triangle: 100 vertices become
        // 100 / 3 * 3 = 99.
        roadCount = std::min(uint32_t(collected), kMaxRoadVertices) / 3 * 3;
        for (uint32_t i = 0; i < roadCount; ++i)
            road[i] = road[i] - Vec4{origin.x, origin.y, origin.z, 0.0f};
        sunCulledCount = PrepareRoadTriangles(road, roadCount, fits[0].direction, groundLift);
    }
    WriteGroundAndRoad(std::span<const ShadowGroundQuad>(cells, cellCount), road, roadCount);
}

void MngShadow::BuildWorldReceivers()
{
    if (!streamed.valid)
        return;
    for (uint32_t s = 0; s < selectedSectorCount && exteriorReceiverCount < kMaxExteriorReceivers; ++s) {
        const RenderShadowSector& sector = streamed.world.sectors[s];
        // Only the sector's own object list is filtered by material; the spots and the terrain
        // below pass false and skip that test.
        AddReceivers(sector.objects, true);
        for (const std::span<HierarchyNode* const> nodes : streamed.world.residentSpots) {
            for (size_t i = 0; i < nodes.size() && exteriorReceiverCount < kMaxExteriorReceivers; ++i) {
                HierarchyNode* node = nodes[i];
                if (!node)
                    continue;
                // A marked node takes its whole subtree out, by the same index jump as in
                // AddCockpit.
                if (ShadowIsNoReceive(node->instance)) {
                    i += std::min<size_t>(node->descendantCount, nodes.size() - 1 - i);
                    continue;
                }
                if (node->instance)
                    AddExteriorReceiver(node->instance, false);
            }
        }
        for (RenderInstance* instance : sector.terrainInstances) {
            if (exteriorReceiverCount >= kMaxExteriorReceivers)
                break;
            AddExteriorReceiver(instance, false);
        }
    }
}

void MngShadow::Update(float /*elapsed*/, float /*time*/)
{
    if (!(flags & kFlagReady))
        return;
    const RenderGameSource& game = GetRenderGameSource();
    const bool fixedLight = game.sceneHasFixedLight && game.sceneHasFixedLight();
    // Replaces bit 0 alone, so the other light flags survive the update.
    lightFlags = uint8_t((lightFlags & ~1) | (fixedLight ? 1 : 0));
    // Draw clears this flag together with the lists. If it is still set, no Draw followed the
    // previous Update, and the leftovers are dropped along with any casters added since.
    if (flags & kFlagUpdated)
        ClearFrame();
    if (flags & kFlagExteriorEnabled) {
        if (exteriorCasterCount > 0) {
            // The order is binding: the fit supplies the sphere for choosing sectors and testing
            // receivers and the light direction for the road triangles, and the chosen sectors
            // feed both receiver steps.
            FitLightCamera(false);
            SelectSectors();
            BuildGroundAndRoadReceivers();
            BuildWorldReceivers();
        }
        if (cockpitCasterCount > 0)
            FitLightCamera(true);
    }
    flags |= kFlagUpdated;
}

void MngShadow::Draw()
{
    if (!(flags & kFlagReady))
        return;
    if (flags & kFlagExteriorEnabled) {
        if (exteriorCasterCount > 0) {
            if (RenderScene* scene = GetManagerScene(kSceneShadow))
                for (uint32_t n = 0; n < exteriorCasterCount; ++n) {
                    const Caster& caster = exteriorCasters[n];
                    if (caster.car) {
                        VehicleBase* display = caster.car->display;
                        // The display is read from the car again at this point and may be gone
                        // since the car was added, in which case its slot is skipped.
                        if (!display)
                            continue;
                        if (!display->IsDisplaySuppressed() && display->bodyHierarchy)
                            scene->AddHierarchy(display->bodyHierarchy);
                        // Bikes cast through their body hierarchy alone; other kinds also submit a
                        // body instance with the plane material prepared in AddVehicleCaster.
                        if (display->kind != VehicleBase::kKindBike)
                            if (RenderInstance* body = display->FindDisplayRenderInstance(kShadowListBody))
                                scene->AddObject(body, casters[2][n]);
                    } else if (caster.instance) {
                        scene->AddObject(caster.instance, caster.material);
                    }
                }
            // Receivers have to go to the scene that shows the world this frame, which is a
            // different one while the fake depth of field is on.
            if (RenderScene* scene = GetManagerScene(IsManagerFakeDofEnabled() ? kSceneFakeDof : kSceneNear)) {
                if (receiveList && receiveList->IsCreated())
                    scene->AddDrawList(receiveList);
                for (uint32_t n = 0; n < exteriorReceiverCount; ++n)
                    scene->AddObject(exteriorReceivers[n].instance, exteriorReceivers[n].material);
            }
        }
        if (cockpitCasterCount > 0) {
            if (RenderScene* scene = GetManagerScene(kSceneCockpitShadow))
                for (uint32_t n = 0; n < cockpitCasterCount; ++n)
                    scene->AddObject(cockpitCasters[n].instance, cockpitCasterMaterial);
            if (RenderScene* scene = GetManagerScene(kSceneCockpit))
                for (uint32_t n = 0; n < cockpitReceiverCount; ++n)
                    scene->AddObject(cockpitReceivers[n].instance, cockpitReceivers[n].material);
        }
    }
    // The figures are copied before ClearFrame sets the counts to zero.
    stats.exteriorCasters = exteriorCasterCount;
    stats.cockpitCasters = cockpitCasterCount;
    stats.exteriorReceivers = exteriorReceiverCount;
    stats.cockpitReceivers = cockpitReceiverCount;
    stats.groundCells = groundCellCount;
    stats.roadVertices = roadVertexCount;
    stats.sunCulledTriangles = sunCulledCount;
    // Ends the frame: the lists are empty for the next round of casters, and with kFlagUpdated
    // gone the next Update keeps what is added from now on.
    ClearFrame();
    flags &= uint8_t(~kFlagUpdated);
}
