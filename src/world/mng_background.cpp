/*
 * Runs the sky: it instantiates the dome and the cloud hierarchies, chooses their content by day
 * period, tints and turns them, and hands them to the render scenes. Init loads the dome and the
 * fixed object and registers for weather and origin callbacks; ApplyDayPeriod then swaps the two
 * period sets and renames the dome's textures. Update writes the blend weight, colours and world
 * matrices, and Draw submits the nodes. Positions, angles and speeds are arrays indexed by node
 * slot, and one shared walk defines that numbering. Release undoes Init and returns the nodes to
 * the sky resources' collection.
 */
#include "world/mng_background.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "core/rand15.h"
#include "render/camera/camera_views.h"
#include "render/file_collection_3d.h"
#include "render/gs_render.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_3dd.h"
#include "render/render_3dg.h"
#include "render/render_context.h"
#include "render/render_instance.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "world/environment_settings.h"
#include "world/gs_mng_resources.h"
#include "world/weather/gs_weather.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr float kBackgroundTwoPi = 6.2831855f;
// Number of elevation bands in WeldVertices. The code there writes the last band index as the
// literal 47, so the two have to change together.
constexpr uint32_t kBackgroundBins = 48;
// Degrees above the horizon from which WeldVertices replaces the dome's texture coordinates;
// vertices below it keep their welded ones.
constexpr float kDomeFlattenElevation = 13.0f;

// Adding 0.5 rounds to the nearest byte, and the clamp keeps values outside 0 to 1 from wrapping:
// 0.5 gives 128, 1.0 gives 255, -1 gives 0.
uint8_t BackgroundTintByte(float value)
{
    return uint8_t(std::clamp(value * 255.0f + 0.5f, 0.0f, 255.0f));
}

// Null while there is no resource manager, so callers check the result before they touch a
// collection.
SkyDomeResources* BackgroundSky()
{
    return gpMngResources ? &gpMngResources->skyDome : nullptr;
}

// The node slots an object's nodes occupy, walked by `visit(slot, node)`.
template <class F>
void BackgroundForEachSlot(const BackgroundObject& object, F&& visit)
{
    // These three slots are visited even when their node is null, so each visitor has to check the
    // pointer itself.
    visit(0u, object.root);
    visit(1u, object.nearNode);
    visit(2u, object.farNode);
    HierarchyNode* parents[2] = {object.nearNode, object.farNode};
    for (uint32_t side = 0; side < 2; ++side) {
        HierarchyNode* parent = parents[side];
        if (!parent)
            continue;
        // Nodes are numbered in the order of the next chain, near side first: the far node's third
        // one lands in slot 3 + 16 + 2 = 21. Nodes past the sixteenth get no slot, so Advance,
        // Place and ApplyOrigin leave them alone.
        const uint32_t children = std::min<uint32_t>(parent->descendantCount, BackgroundObject::kChildren);
        HierarchyNode* child = parent->next;
        for (uint32_t i = 0; i < children && child; ++i, child = child->next)
            visit(3 + side * BackgroundObject::kChildren + i, child);
    }
}

HierarchyNode* BackgroundSlotNode(const BackgroundObject& object, uint32_t slot)
{
    HierarchyNode* found = nullptr;
    BackgroundForEachSlot(object, [&](uint32_t s, HierarchyNode* node) {
        if (s == slot)
            found = node;
    });
    return found;
}

// Only the root is freed, because LoadObject found the near and far nodes inside the root's
// hierarchy. The layer switches go back on since the same array entry is reused by the next load.
void BackgroundFreeObject(BackgroundObject& object)
{
    SkyDomeResources* sky = BackgroundSky();
    if (object.root && sky)
        sky->collection3D.FreeHierarchy(object.root);
    object.root = object.nearNode = object.farNode = nullptr;
    object.nearLayerOn = object.farLayerOn = 1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Objects and sets

RenderInstance* BackgroundObject::SlotInstance(uint32_t slot) const
{
    HierarchyNode* node = BackgroundSlotNode(*this, slot);
    return node ? node->instance : nullptr;
}

// Moves the stored angles only; the instances keep their old matrices until Place runs. A slot
// with speed 0 does not turn.
void BackgroundObject::Advance(float amount)
{
    BackgroundForEachSlot(*this, [&](uint32_t slot, HierarchyNode* node) {
        if (!node || !node->instance)
            return;
        angles[slot] += amount * speeds[slot];
        if (angles[slot] >= kBackgroundTwoPi)
            angles[slot] -= kBackgroundTwoPi;
    });
}

// Rebuilds each instance's world matrix from its slot's angle and position, so a node turns about
// its own position and not about its parent's. The whole matrix is overwritten, including any
// scale it had.
void BackgroundObject::Place()
{
    BackgroundForEachSlot(*this, [&](uint32_t slot, HierarchyNode* node) {
        if (!node || !node->instance)
            return;
        const float c = std::cos(angles[slot]);
        const float s = std::sin(angles[slot]);
        Matrix44& m = node->instance->world;
        m.row[0] = {c, 0, -s, 0};
        m.row[1] = {0, 1, 0, 0};
        m.row[2] = {s, 0, c, 0};
        m.row[3] = currentPositions[slot];
    });
}

// Works from the base positions each time instead of adding up shifts, so repeated calls with the
// same origin give the same result and no rounding error builds up. The instances follow at the
// next Place.
void BackgroundObjectSet::ApplyOrigin(const Vec4& origin)
{
    for (uint32_t i = 0; i < count; ++i) {
        BackgroundObject& object = objects[i];
        BackgroundForEachSlot(object, [&](uint32_t slot, HierarchyNode* node) {
            if (node && node->instance)
                object.currentPositions[slot] = object.basePositions[slot] - origin;
        });
    }
}

// The description is dropped along with the objects, so the set no longer counts as loaded for any
// period and SwapPeriodSets can fill it again.
void BackgroundObjectSet::Clear()
{
    for (uint32_t i = 0; i < count; ++i)
        BackgroundFreeObject(objects[i]);
    count = 0;
    description = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The manager

MngBackground::MngBackground()
{
    gpMngBackground = this;
    // The plane distances come from the members' default initialisers, which have already run
    // here. Later changes to those members do not reach the scene through this code.
    if (RenderScene* back = GetManagerScene(kSceneBack))
        back->view.SetDepthRange(backNearPlane, backFarPlane);
    if (SceneViewport* clear = GetManagerSceneViewport(kSceneBack))
        clear->clearColour = 0xFF0000FFu; // bytes 255, 0, 0, 255
}

MngBackground::~MngBackground()
{
    // The global is cleared only while it still points here, so a manager created later keeps its
    // registration.
    if (gpMngBackground == this)
        gpMngBackground = nullptr;
    // Needed when Release has not run; Release resets the flag, so the listener is not removed
    // twice.
    if (listening && gpWeather)
        gpWeather->RemoveListener(this);
}

// Reads the key's bytes from the highest non-zero one downwards and stops at the first that is no
// digit. The highest byte is the ones digit, the next the tens: key 0x323141 holds '2', '1', 'A'
// from the top and gives 2 + 10 = 12. A key whose top byte is no digit gives 0, an object that
// stands still.
float MngBackground::SpeedFromKey(uint64_t key)
{
    if (!key)
        return 0.0f;
    int32_t top = 7;
    while (top >= 0 && uint8_t(key >> (8 * top)) == 0)
        --top;
    float speed = 0.0f;
    float unit = 1.0f;
    for (int32_t i = top; i >= 0; --i) {
        const uint8_t c = uint8_t(key >> (8 * i));
        if (c < '0' || c > '9')
            break;
        speed += float(c - '0') * unit;
        unit *= 10.0f;
    }
    return speed;
}

// Instantiates a named hierarchy into the given entry and prepares its materials, speeds and base
// positions. On false the entry is unchanged, and callers raise the set's count only on true, so a
// failed load leaves no gap.
bool MngBackground::LoadObject(BackgroundObject& object, const char* name, const float colour[4])
{
    SkyDomeResources* sky = BackgroundSky();
    if (!sky || !name)
        return false;
    // Names are cut to 61 characters; the zeroed array guarantees the terminator, and the 66-byte
    // buffer below has room for the two-character suffix.
    char copy[62] = {};
    std::strncpy(copy, name, 61);
    HierarchyNode* root = sky->collection3D.InstantiateHierarchy(ComputeNameKey(copy));
    if (!root)
        return false;
    // The world matrices have to be current before the base positions are read from their
    // translation rows further down.
    HierarchyNode::UpdateWorldMatrix(root, true);
    object.root = root;
    char suffixed[66];
    std::snprintf(suffixed, sizeof suffixed, "%s_N", copy);
    // Either layer node may be missing from the hierarchy. The pointer is then null, and the slot
    // walk and the draw code skip that layer.
    object.nearNode = HierarchyNode::FindByHashcode(root, ComputeNameKey(suffixed));
    std::snprintf(suffixed, sizeof suffixed, "%s_F", copy);
    object.farNode = HierarchyNode::FindByHashcode(root, ComputeNameKey(suffixed));
    std::copy(colour, colour + 4, object.colour);

    HierarchyNode* node = root;
    // The bound is inclusive because descendantCount leaves out the root itself: a root with 4
    // descendants takes 5 steps.
    for (uint32_t i = 0; node && i <= root->descendantCount; ++i, node = node->next) {
        RenderInstance* instance = node->instance;
        if (!instance)
            continue;
        instance->flags |= 0x40;
        Material* m = instance->GetMaterial(0);
        if (!m)
            continue;
        m->bucketId = 18;
        m->depthMode = 1;
        m->depthWriteMode = 2;
        m->byte26 = 0;
        m->alphaTestMode = 1;
        m->blendSrc = 5;
        m->blendDst = 6;
        m->blendOp = 1;
        if (MaterialLayer* layer = m->GetLayer(0)) {
            layer->Byte(36) = 0;
            layer->Byte(38) = 0;
        }
        // Comes after the state fields and layer bytes are set, so the shaders are resolved for
        // the finished material.
        if (gpRenderContext)
            gpRenderContext->ResolveMaterialShaders(m, 0);
    }

    // Entries are reused after Clear, which leaves these arrays as they were; without the reset, a
    // slot lacking an instance would keep the previous object's values.
    std::fill(std::begin(object.angles), std::end(object.angles), 0.0f);
    std::fill(std::begin(object.speeds), std::end(object.speeds), 0.0f);
    BackgroundForEachSlot(object, [&](uint32_t slot, HierarchyNode* n) {
        if (!n || !n->instance)
            return;
        object.speeds[slot] = SpeedFromKey(n->instance->hashcode);
        object.basePositions[slot] = n->instance->world.row[3];
    });
    // No origin is subtracted yet. The caller does that, through ApplyOrigin in FillSet or
    // directly in Init.
    std::copy(std::begin(object.basePositions), std::end(object.basePositions), object.currentPositions);
    return true;
}

// Appends the description's cloud objects to the set; the description must not be null. Names
// beyond the eighth loaded object are ignored, and names that fail to load are passed over.
void MngBackground::FillSet(BackgroundObjectSet& set, const WeatherState* description)
{
    const std::vector<std::string>& names = description->cloudNames;
    const std::vector<Color4>& colours = description->cloudColors;
    for (size_t i = 0; i < names.size() && set.count < BackgroundObjectSet::kMaxObjects; ++i) {
        float colour[4] = {1, 1, 1, 1};
        // Colours are matched by the name's index, not by the object count, so a name that fails
        // to load does not shift the colours of those after it. Names without a colour stay white.
        if (i < colours.size()) {
            const Color4& c = colours[i];
            colour[0] = c.r, colour[1] = c.g, colour[2] = c.b, colour[3] = c.a;
        }
        if (LoadObject(set.objects[set.count], names[i].c_str(), colour))
            ++set.count;
    }
    set.description = description;
    set.ApplyOrigin(WorldOrigin());
    const int32_t r = Rand15::ForThisThread().Next();
    // Maps the random number to 0 to one full turn, the factor being 1/32767. All objects of the
    // set share the amount, but Advance scales it by each slot's speed: for 16384 a node of speed
    // 1 starts about half a turn round, one of speed 0 stays at 0.
    const float amount = float(r % 32768) * 3.0518509e-5f * kBackgroundTwoPi;
    for (uint32_t i = 0; i < set.count; ++i)
        set.objects[i].Advance(amount);
}

// Only the pointers are exchanged, so the set preloaded as next becomes current without a reload.
// Going from periods (A, B) to (B, C), the current set already holds B and is kept, while the
// other still holds A and is cleared and filled with C.
void MngBackground::SwapPeriodSets(const WeatherState* current, const WeatherState* next)
{
    std::swap(currentSet, nextSet);
    auto refill = [this](BackgroundObjectSet& set, const WeatherState* description) {
        // Sets are compared by description address, so the same description at the same address
        // counts as already loaded. A null description leaves the set empty.
        if (set.count && set.description != description)
            set.Clear();
        if (!set.count && description)
            FillSet(set, description);
    };
    refill(*currentSet, current);
    refill(*nextSet, next);
}

// Switches the dome textures and the cloud sets to a period and its successor. Without weather or
// descriptions for the period nothing changes, so the previous sky stays up.
void MngBackground::ApplyDayPeriod(int32_t period)
{
    const WeatherState* current = nullptr;
    const WeatherState* next = nullptr;
    if (!gpWeather || !gpWeather->GetPeriodDescriptions(period, &current, &next))
        return;
    if (domeMaterial) {
        uint64_t a = ComputeNameKey(current->domeName.c_str());
        uint64_t b = ComputeNameKey(next->domeName.c_str());
        // Both slots get the same texture, so the period blend has no visible effect while the
        // override is on.
        if (domeOverride)
            a = b = overrideHashcode;
        MaterialLayer* layer = domeMaterial->GetLayer(0);
        TextureSlotSet* slots = layer ? layer->GetTextureSlot(0) : nullptr;
        // A dome material without the two slots (a damaged or modded bank) keeps what it has.
        if (slots && slots->GetSlotCount() >= 2) {
            // Slot 0 takes the current period and slot 1 the next. The names must be written
            // before LinkBitmapsToMaterial, which looks the bitmaps up for them.
            slots->slots[0].hashcode = a;
            slots->slots[1].hashcode = b;
            for (uint32_t s = 0; s < 2; ++s)
                std::fill(slots->slots[s].settings + 2, slots->slots[s].settings + 6, uint8_t(2));
            if (SkyDomeResources* sky = BackgroundSky(); sky && sky->dome.material)
                sky->collection.LinkBitmapsToMaterial(sky->dome.material.get());
        }
    }
    SwapPeriodSets(current, next);
}

// Reapplies the current period so that the change shows at once. Without weather the values are
// only stored and take effect with the next ApplyDayPeriod.
void MngBackground::SetDomeOverride(bool on, uint64_t hashcode)
{
    domeOverride = on ? 1 : 0;
    overrideHashcode = hashcode;
    if (gpWeather)
        ApplyDayPeriod(gpWeather->GetCurrentPeriod());
}

// Succeeds even when the sky resources are absent; the dome pointers then stay null, which the
// other methods check for. Period sets are not filled here but in Start or on a period change.
bool MngBackground::Init(EngineInstance* /*engineInstance*/)
{
    SkyDomeResources* sky = BackgroundSky();
    if (sky && sky->IsLoaded()) {
        if (HierarchyNode* dome = sky->collection3D.InstantiateHierarchy(ComputeNameKey("DOME"))) {
            domeNode = dome;
            if (RenderInstance* instance = dome->instance) {
                instance->flags &= ~(RenderInstance::kFlagCullObjects | RenderInstance::kFlagAutoLevel);
                domeMaterial = instance->GetMaterial(0);
                if (domeMaterial) {
                    domeMaterial->depthWriteMode = 2;
                    // Remembered so that Draw can restore the material's own fill mode when the
                    // wireframe switch goes off.
                    domeFillMode = domeMaterial->fillMode;
                }
                if (gEnvironmentSwitches.domeSkyFixes)
                    WeldDomeUVs(instance);
            }
        }
        if (fixedSet.count < BackgroundObjectSet::kMaxObjects) {
            // Stored but not shown: Update calls TintAndTurn without tint for the fixed set, so
            // these instances keep the colour they were loaded with.
            const float white[4] = {1, 1, 1, 1};
            BackgroundObject& object = fixedSet.objects[fixedSet.count];
            if (LoadObject(object, "RANDOM", white)) {
                ++fixedSet.count;
                BackgroundForEachSlot(object, [&](uint32_t slot, HierarchyNode* node) {
                    if (node && node->instance)
                        object.currentPositions[slot] = object.basePositions[slot] - WorldOrigin();
                });
            }
        }
    }
    // The flag keeps a repeated Init from adding the listener twice; the unregister before the
    // register below does the same for the streaming callback.
    if (gpWeather && !listening) {
        gpWeather->AddListener(this);
        listening = true;
    }
    GSWorldStreaming* streaming = StaticWorldStreaming();
    streaming->UnregisterCallback(this);
    streaming->RegisterCallback(this);
    return true;
}

// Has to follow Init, which sets the dome material; otherwise only the cloud sets would be filled
// and the dome would keep its own textures.
void MngBackground::Start()
{
    if (gpWeather)
        ApplyDayPeriod(gpWeather->GetCurrentPeriod());
}

// The delta is not needed because ApplyOrigin recomputes from the base positions. The dome is left
// out, as Update places it at the camera each frame.
void MngBackground::OnOriginShift(const Vec4* /*delta*/, const Vec4* /*oldOrigin*/, const Vec4* newOrigin)
{
    for (BackgroundObjectSet* set : {&setA, &setB, &fixedSet})
        set->ApplyOrigin(*newOrigin);
}

// Tints a set if asked, then turns it. Advance comes before Place so that the matrices carry this
// frame's angles.
void MngBackground::TintAndTurn(BackgroundObjectSet& set, float alpha, float amount, bool tint)
{
    for (uint32_t i = 0; i < set.count; ++i) {
        BackgroundObject& object = set.objects[i];
        if (tint) {
            // Replaces the alpha that came with the description's colour, so a period object's
            // opacity depends on the blend and fade alone.
            object.colour[3] = alpha;
            // Red goes in the lowest byte and alpha in the highest: colour (1, 0.5, 0) with alpha
            // 0.5 packs to 0x800080FF.
            const uint32_t colour = uint32_t(BackgroundTintByte(object.colour[0])) |
                                    uint32_t(BackgroundTintByte(object.colour[1])) << 8 |
                                    uint32_t(BackgroundTintByte(object.colour[2])) << 16 |
                                    uint32_t(BackgroundTintByte(alpha)) << 24;
            HierarchyNode* node = object.root;
            for (uint32_t n = 0; node && object.root && n <= object.root->descendantCount; ++n, node = node->next)
                if (node->instance)
                    node->instance->colour = colour;
        }
        object.Advance(amount);
        object.Place();
    }
}

void MngBackground::Update(float delta, float /*time*/)
{
    // Comes first so that the working state and the blend factor read below belong to this frame.
    if (gpWeather)
        gpWeather->Refresh();
    SkyDomeResources* sky = BackgroundSky();
    if (gpWeather && sky) {
        const WeatherState& state = gpWeather->GetWorkingState();
        const Color4& e = state.domeEmissive;
        if (sky->dome.material)
            for (uint32_t i = 0; i < sky->dome.material->GetMaterialCount(); ++i)
                if (Material* m = sky->dome.material->GetMaterial(i)) {
                    const float c[4] = {e.r, e.g, e.b, e.a};
                    std::memcpy(m->colours[3], c, sizeof c);
                }
        if (sky->clouds.material)
            for (uint32_t i = 0; i < sky->clouds.material->GetMaterialCount(); ++i)
                if (Material* m = sky->clouds.material->GetMaterial(i)) {
                    const float v = state.cloudsEmissive;
                    const float c[4] = {v, v, v, 1.0f};
                    std::memcpy(m->colours[3], c, sizeof c);
                }
    }
    if (domeNode) {
        // Centring the dome on the camera each frame keeps its wall at the same distance wherever
        // the camera goes; without camera views it sits at zero.
        Vec4 eye = CurrentCameraViews() ? CurrentCameraViews()->mainCamera.relPosition : Vec4{0, 0, 0, 1};
        Matrix44& m = domeNode->local;
        m = Matrix44{};
        m.row[0] = {30, 0, 0, 0};
        m.row[1] = {0, 10, 0, 0};
        m.row[2] = {0, 0, 30, 0};
        m.row[3] = {eye.x, eye.y, eye.z, 1};
        HierarchyNode::UpdateWorldMatrix(domeNode, true);
    }
    const float t = gpWeather ? gpWeather->GetBlendFactor() : 0.0f;
    if (domeMaterial)
        if (MaterialLayer* layer = domeMaterial->GetLayer(0)) {
            const uint32_t count = layer->GetParameterCount();
            uint8_t* data = count ? layer->GetParameterData(count - 1) : nullptr;
            // The blend goes into the last parameter only when it holds a float.
            if (data && layer->GetParameterEntry(count - 1)->dataSize >= 4) {
                // Falls from 1 to 0 as the blend moves to the next period, in step with the
                // current cloud set's alpha. A blend of 0.25 writes 0.75.
                const float weight = 1.0f - t;
                std::memcpy(data, &weight, sizeof weight);
            }
        }
    // With the default scale of 0.005 a node of speed 12 turns 0.06 radians per unit of delta, a
    // full turn in about 105 units.
    const float amount = delta * rotationTimeScale;
    // The two alphas add up to the fade: blend 0.25 and fade 1 give 0.75 and 0.25, and fade 0
    // makes both sets fully transparent.
    TintAndTurn(*currentSet, (1.0f - t) * fade, amount, true);
    TintAndTurn(*nextSet, t * fade, amount, true);
    TintAndTurn(fixedSet, 0.0f, amount, false);
}

// Submits near layers to the no-fog near scene and far layers and dome to the back scene. Both
// period sets are added whatever their alpha, and nodes outside the near and far branches are not
// drawn.
void MngBackground::Draw()
{
    if (gBackgroundSwitches.drawClouds) {
        RenderScene* nearNoFog = GetManagerScene(kSceneNearNoFog);
        RenderScene* back = GetManagerScene(kSceneBack);
        for (BackgroundObjectSet* set : {&setA, &setB, &fixedSet})
            for (uint32_t i = 0; i < set->count; ++i) {
                const BackgroundObject& object = set->objects[i];
                if (object.nearLayerOn && object.nearNode && nearNoFog)
                    nearNoFog->AddHierarchy(object.nearNode);
                if (object.farLayerOn && object.farNode && back)
                    back->AddHierarchy(object.farNode);
            }
    }
    // Written on each call, so switching the wireframe off restores the saved mode without further
    // bookkeeping.
    if (domeMaterial)
        domeMaterial->fillMode = gBackgroundSwitches.skyDomeWireframe ? 2 : domeFillMode;
    if (gBackgroundSwitches.drawSkyDome && domeNode)
        if (RenderScene* back = GetManagerScene(kSceneBack))
            back->AddHierarchy(domeNode);
}

// Does not look at the scene's or the dome's state: a dome hidden by SetDomeHidden is still added,
// with the hidden flag set on its instance.
void MngBackground::AddFarLayers(RenderScene* scene) const
{
    if (!scene)
        return;
    if (domeNode)
        scene->AddHierarchy(domeNode);
    for (const BackgroundObjectSet* set : {&setA, &setB, &fixedSet})
        for (uint32_t i = 0; i < set->count; ++i)
            if (set->objects[i].farLayerOn && set->objects[i].farNode)
                scene->AddHierarchy(set->objects[i].farNode);
}

void MngBackground::SetDomeHidden(bool hidden)
{
    if (!domeNode || !domeNode->instance)
        return;
    uint32_t& flags = domeNode->instance->flags;
    flags = hidden ? flags | kFlagHidden : flags & ~kFlagHidden;
}

bool MngBackground::IsDomeHidden() const
{
    return domeNode && domeNode->instance && (domeNode->instance->flags & kFlagHidden) != 0;
}

// Callbacks are removed before the nodes are freed, so none arrives for a half-released sky. With
// the listening flag and pointers reset, Init can run again.
void MngBackground::Release()
{
    if (gpWorldStreaming)
        gpWorldStreaming->UnregisterCallback(this);
    if (listening && gpWeather)
        gpWeather->RemoveListener(this);
    listening = false;
    if (domeNode)
        if (SkyDomeResources* sky = BackgroundSky())
            sky->collection3D.FreeHierarchy(domeNode);
    domeNode = nullptr;
    // Taken from the dome's instance, so the pointer is dropped together with the hierarchy.
    domeMaterial = nullptr;
    for (BackgroundObjectSet* set : {&setA, &setB, &fixedSet})
        set->Clear();
}

// ---------------------------------------------------------------------------------------------
// The dome UV weld

void MngBackground::WeldDomeUVs(RenderInstance* instance)
{
    // The tag is checked before the body is cast to a scene object; a missing or different section
    // ends the weld with the geometry unchanged.
    RenderSection* objectSection = instance ? instance->levels[0].object : nullptr;
    if (!objectSection || objectSection->tag != kRenderTagObject)
        return;
    auto* object = reinterpret_cast<SceneObject*>(objectSection->Body());
    RenderSection* geometry = object->geometry;
    if (!geometry || !object->firstPrimitive || object->primitiveCount > 64)
        return;
    const uint8_t* end = geometry->End();
    RenderSection* section = object->firstPrimitive;
    for (uint32_t index = 0; section && index < object->primitiveCount; ++index) {
        // A primitive outside its geometry ends the walk.
        if (reinterpret_cast<uint8_t*>(section) < reinterpret_cast<uint8_t*>(geometry) ||
            end - reinterpret_cast<uint8_t*>(section) < ptrdiff_t(kSectionHeaderSize) ||
            section->size > uint64_t(end - reinterpret_cast<uint8_t*>(section)) || section->tag != kRenderTagPrimitive)
            break;
        auto* primitive = reinterpret_cast<Primitive*>(section->Body());
        if (!primitive->HasCompleteHead())
            break;
        const PrimitiveStreamDescriptor& pos = primitive->streams[0];
        const PrimitiveStreamDescriptor& uv = primitive->streams[4];
        // Offsets are stored one per stream element, in stream order, so the first UV offset
        // follows all elements of streams 0 to 3. Counts of 1, 1, 0 and 1 put it at entry 3.
        uint32_t uvEntry = 0;
        for (uint32_t k = 0; k < 4; ++k)
            uvEntry += primitive->streams[k].count;
        uint32_t blockSize = 0;
        uint8_t* block = const_cast<uint8_t*>(primitive->GetVertexData(&blockSize));
        const uint64_t n = primitive->vertexCount;
        bool inRange = false;
        const bool offsets = uvEntry < 14 && uvEntry < primitive->GetStreamOffsetCount();
        if (block && offsets) {
            // Positions take 12 bytes and UVs 8 bytes per vertex, tightly packed. The 64-bit
            // vertex count keeps the products from overflowing: 100 vertices with a UV offset of
            // 1200 need a block of at least 2000 bytes.
            const uint64_t posEnd = n * 12 + primitive->StreamOffsets()[0];
            const uint64_t uvEnd = n * 8 + primitive->StreamOffsets()[uvEntry];
            inRange = posEnd <= blockSize && uvEnd <= blockSize;
        }
        // Format 0 is read as three floats and format 12 as two. Any other layout is logged and
        // left as it is, and the walk goes on with the next primitive.
        if (!pos.count || pos.format != 0 || !uv.count || uv.format != 12 || !n || !offsets || !block || !inRange) {
            LOG_WARN("Dome UV weld skipped for primitive %u (posFmt=%u uvFmt=%u inRange=%d)\n", index,
                        unsigned(pos.format), unsigned(uv.format), inRange ? 1 : 0);
        } else {
            // The weld works on copies, which avoids any alignment demand on the raw block; only
            // the UVs are written back, so positions never change.
            std::vector<float> positions(size_t(n) * 3);
            std::vector<float> uvs(size_t(n) * 2);
            std::memcpy(positions.data(), block + primitive->StreamOffsets()[0], positions.size() * 4);
            std::memcpy(uvs.data(), block + primitive->StreamOffsets()[uvEntry], uvs.size() * 4);
            WeldVertices(index, positions.data(), uvs.data(), uint32_t(n));
            std::memcpy(block + primitive->StreamOffsets()[uvEntry], uvs.data(), uvs.size() * 4);
        }
        section = section->Next(end);
    }
}

// Works in two passes over one primitive: first, vertices in the same direction get a common UV,
// then the upper part is replaced by a profile over elevation. The second pass averages the UVs
// left by the first, so the order matters.
void MngBackground::WeldVertices(uint32_t primitiveIndex, const float* positions, float* uvs, uint32_t count)
{
    std::vector<Vec4> directions(count);
    for (uint32_t i = 0; i < count; ++i) {
        const float x = positions[3 * i], y = positions[3 * i + 1], z = positions[3 * i + 2];
        const float length = std::sqrt(x * x + y * y + z * z);
        // A vertex at the centre has no direction; its zero vector gives a dot product of 0 with
        // everything, so it stays alone.
        directions[i] = length > 1e-4f ? Vec4{x / length, y / length, z / length, 0} : Vec4{};
    }
    std::vector<int32_t> cluster(count, -1);
    std::vector<uint32_t> members;
    int32_t welded = 0, wraps = 0;
    float largest = 0.0f;
    for (uint32_t j = 0; j < count; ++j) {
        if (cluster[j] >= 0)
            continue;
        cluster[j] = int32_t(j);
        members.assign(1, j);
        for (uint32_t k = j + 1; k < count; ++k) {
            if (cluster[k] >= 0)
                continue;
            const Vec4& a = directions[j];
            const Vec4& b = directions[k];
            // Matches directions within about 0.05 degrees of the cluster's first vertex. Distance
            // from the centre plays no part.
            if (a.x * b.x + a.y * b.y + a.z * b.z >= 0.99999964f) {
                cluster[k] = int32_t(j);
                members.push_back(k);
            }
        }
        if (members.size() < 2)
            continue;
        bool wrap = false;
        float step = 0.0f;
        for (size_t p = 0; p < members.size(); ++p)
            for (size_t q = p + 1; q < members.size(); ++q) {
                const float du = std::fabs(uvs[2 * members[p]] - uvs[2 * members[q]]);
                const float dv = std::fabs(uvs[2 * members[p] + 1] - uvs[2 * members[q] + 1]);
                // A jump of a whole texture width in one coordinate with the other equal is where
                // the texture repeats. Averaging 0 and 1 would give 0.5, the middle of the
                // texture, so such clusters are skipped.
                if ((du > 0.999f && dv < 0.001f) || (dv > 0.999f && du < 0.001f))
                    wrap = true;
                step = std::max(step, std::sqrt(du * du + dv * dv));
            }
        if (wrap) {
            ++wraps;
            continue;
        }
        if (step <= 1e-4f)
            continue;
        double su = 0, sv = 0, au = 0, av = 0;
        uint32_t interior = 0;
        for (uint32_t m : members) {
            const float u = uvs[2 * m], v = uvs[2 * m + 1];
            au += u;
            av += v;
            // Members on the texture border are left out of the mean while any interior one
            // exists. With u values of 0.40, 0.44 and 0 the result is 0.42; counting the border
            // would pull it to 0.28. If all lie on the border, all are averaged.
            if (u > 1e-6f && u < 0.999999f && v > 1e-6f && v < 0.999999f) {
                su += u;
                sv += v;
                ++interior;
            }
        }
        const float mu = interior ? float(su / interior) : float(au / double(members.size()));
        const float mv = interior ? float(sv / interior) : float(av / double(members.size()));
        for (uint32_t m : members) {
            uvs[2 * m] = mu;
            uvs[2 * m + 1] = mv;
        }
        ++welded;
        largest = std::max(largest, step);
    }
    LOG_DEBUG("Dome UV weld: primitive %u, %u verts -> %d seam cluster(s) welded (%d wrap cluster(s) left alone), "
              "largest UV step removed %.5f\n",
              primitiveIndex, count, welded, wraps, double(largest));

    // The upper part: texture coordinates by elevation alone.
    std::vector<float> elevation(count);
    // The limits start reversed so that the first vertex in range sets both. With none in range
    // the bins stay empty and no UV is changed below.
    float lo = 90.0f, hi = kDomeFlattenElevation;
    for (uint32_t i = 0; i < count; ++i) {
        const float x = positions[3 * i], y = positions[3 * i + 1], z = positions[3 * i + 2];
        const float h = std::sqrt(x * x + z * z);
        // The angle between the vertex and the horizontal plane: x 3, y 5, z 4 has a horizontal
        // length of 5 and gives 45 degrees. Vertices on the vertical axis are set to 90.
        elevation[i] = h <= 1e-4f ? 90.0f : std::atan2(y, h) * 57.29578f;
        if (elevation[i] >= kDomeFlattenElevation) {
            lo = std::min(lo, elevation[i]);
            hi = std::max(hi, elevation[i]);
        }
    }
    // The minimum avoids a division by zero when all upper vertices share one elevation.
    const float span = std::max(hi - lo, 0.001f);
    double binU[kBackgroundBins] = {}, binV[kBackgroundBins] = {};
    uint32_t binCount[kBackgroundBins] = {};
    // Spreads lo to hi over bins 0 to 47. For a range of 13 to 90 degrees, 45 gives 32 / 77 * 47 =
    // 19.5, so bin 19.
    auto binOf = [&](float e) { return std::clamp(int32_t((e - lo) / span * 47.0f), 0, 47); };
    for (uint32_t i = 0; i < count; ++i)
        if (elevation[i] >= kDomeFlattenElevation) {
            const int32_t b = binOf(elevation[i]);
            binU[b] += uvs[2 * i];
            binV[b] += uvs[2 * i + 1];
            ++binCount[b];
        }
    // Fills empty bins from the nearest filled one, the lower first. The lowest vertex always
    // fills bin 0 and filled-in bins serve as sources themselves, so a gap takes the value below
    // it: with 4 and 10 filled, 5 to 9 all copy bin 4.
    for (int32_t b = 0; b < int32_t(kBackgroundBins); ++b) {
        if (binCount[b])
            continue;
        for (int32_t d = 1; d < int32_t(kBackgroundBins); ++d) {
            int32_t from = -1;
            if (b - d >= 0 && binCount[b - d])
                from = b - d;
            else if (b + d < int32_t(kBackgroundBins) && binCount[b + d])
                from = b + d;
            if (from >= 0) {
                // Dividing by the source's count gives its mean whether it still holds a sum or,
                // with count 1, already a mean.
                binU[b] = binU[from] / binCount[from];
                binV[b] = binV[from] / binCount[from];
                binCount[b] = 1;
                break;
            }
        }
    }
    // Bins with a single entry already equal their mean; the rest still hold sums and are averaged
    // here, which has to wait until the gaps are filled.
    for (uint32_t b = 0; b < kBackgroundBins; ++b)
        if (binCount[b] > 1) {
            binU[b] /= binCount[b];
            binV[b] /= binCount[b];
            binCount[b] = 1;
        }
    int32_t changed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (elevation[i] < kDomeFlattenElevation)
            continue;
        // Same mapping as binOf but keeping the fraction, which blends two neighbouring bins: 19.5
        // takes half of bin 19 and half of bin 20. The highest vertex gives 47 and uses the last
        // bin alone.
        const float f = (elevation[i] - lo) / span * 47.0f;
        const int32_t t = int32_t(f);
        const int32_t a = std::clamp(t, 0, 47);
        const int32_t b = t < 47 ? a + 1 : 47;
        const float w = std::clamp(f - float(a), 0.0f, 1.0f);
        uvs[2 * i] = float((1.0 - w) * binU[a] + w * binU[std::min(b, 47)]);
        uvs[2 * i + 1] = float((1.0 - w) * binV[a] + w * binV[std::min(b, 47)]);
        ++changed;
    }
    LOG_DEBUG("Dome upper-UV flattened: %d vertices above %.1f deg (elev %.2f..%.2f)\n", changed,
              double(kDomeFlattenElevation), double(lo), double(hi));
}
