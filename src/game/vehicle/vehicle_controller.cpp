/*
 * Chooses how a drivable vehicle is drawn each frame and keeps its interior, needles, rims and
 * trims in step with what has been loaded. Set-up stores the bank slots and the car state; the
 * per-frame update then notices when the interior bank has loaded, builds it and has the
 * appearance applied again. Submission picks a scene from the camera and the fade, swaps the
 * glass, and adds the body, interior, reflection and shadow plane. Most steps rely on a ready
 * exterior render set and tolerate missing parts by skipping them. Teardown runs in the reverse
 * direction: attached parts and hierarchies go before the render sets that own them.
 */
#include "game/vehicle/vehicle_controller.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "game/vehicle/gs_car_colors.h"
#include "game/vehicle/bank_vehicle.h"
#include "database/car_physics_row.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_display.h"
#include "game/vehicle/vehicle_resources.h"
#include "game/vehicle/mng_car_alpha.h"
#include "game/vehicle/vehicle_appearance.h"
#include "render/gs_render.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "render/mng_reflection.h"
#include "render/render_2dm.h"
#include "render/render_3dd.h"
#include "render/render_file.h"
#include "render/render_instance.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <iterator>

float VehicleController::interiorGlassRamp = 1.0f;
bool VehicleController::postFxStackBit0 = false;

namespace {

char gNeedleNames[6][9];

void InitNeedleNames()
{
    static const char* const kNames[6] = {"ND_SPD_1", "ND_SPD_2", "ND_RPM_1", "ND_RPM_2", "ND_TRB_1", "ND_TRB_2"};
    // Nine bytes are the eight characters of a name plus its terminator, so a longer name would
    // need a wider array and a larger copy.
    for (int i = 0; i < 6; ++i)
        std::memcpy(gNeedleNames[i], kNames[i], 9);
}

float ControllerDistance(const Vec4& a, const Vec4& b)
{
    const Vec4 d = a - b;
    return std::sqrt(Dot3(d, d));
}

} // namespace

const char* const* GaugeNeedleNames()
{
    // The caller gets a pointer to static storage, so nothing is freed. Entries come in pairs:
    // index 2k is the moving needle of gauge k and 2k + 1 the node that marks its end position.
    static const char* names[6];
    InitNeedleNames();
    for (int i = 0; i < 6; ++i)
        names[i] = gNeedleNames[i];
    return names;
}

VehicleController::VehicleController()
{
    paintNode.flags = 259;
}

VehicleController::~VehicleController()
{
    // The listener is a member of this object, so the registry must drop its pointer before the
    // object's memory goes away.
    UnregisterEnvmapListener(&envMapListener);
}

bool VehicleController::EnvMapListener::OnEnvMapChanged(bool /*reloaded*/)
{
    return OnEnvMapEvent(1);
}

bool VehicleController::EnvMapListener::OnEnvMapEvent(int32_t code)
{
    // Other event codes are accepted without any work. Vehicles without the dynamic reflection
    // option keep the maps they already have bound.
    if (code == 1 && owner && (owner->optionFlags & kOptionDynamicReflection))
        owner->BindEnvironmentMaps(nullptr, true, nullptr);
    return true;
}

// ---- scenes

int32_t VehicleController::GetRenderScene()
{
    const VehicleViewCamera view = GetVehicleViewCamera();
    uint32_t flags = view.flags;
    bool inCar = false;
    // In mode 3 a zero distance switches to the substitute flags, and everything below reads the
    // chosen set. The second distance counts only while it is switched on, but inCar depends on
    // the first distance alone.
    if (view.mode == 3) {
        if (view.distances[0] == 0.0f || (view.secondDistanceOn && view.distances[1] == 0.0f))
            flags = view.substituteFlags;
        inCar = view.distances[0] == 0.0f && !(flags & 1u);
    }
    // A view is close when bit 18 or 19 is set or bit 0 is clear. For the targeted vehicle that
    // gives scene 60 as a first choice, which the distance test below may still change.
    const bool closeView = (flags & 0xC0000u) || !(flags & 1u);
    int32_t scene = 43;
    if (IsCameraTarget(view))
        scene = closeView ? 60 : (postFxStackBit0 ? 52 : 43);
    // The distance has the last word here. For example, a targeted car with distances[0] at 0 and
    // bit 0 clear starts at 60; with the camera 1.2 units from the body it ends at 76, while at 6
    // units it would end at 52. Without a body instance d stays 0, which counts as near.
    if ((controllerFlags & kCloseUpScenes) || scene == 60) {
        float d = 0.0f;
        if (RenderInstance* body = !IsDisplaySuppressed() ? FindDisplayRenderInstance(kElementBody) : nullptr)
            d = ControllerDistance(view.position, body->world.row[3]);
        scene = d < 5.0f ? (inCar ? 76 : 60) : 52;
    }
    return scene;
}

int32_t VehicleController::GetAlphaRenderScene()
{
    const int32_t scene = GetRenderScene();
    // A negative fadeComponent means no fade is running, so the plain scene is used. Otherwise the
    // alpha manager may answer with a different scene index, which callers must use instead of the
    // plain one.
    if (fadeComponent < 0 || !gpMngCarAlpha)
        return scene;
    return gpMngCarAlpha->SetAlphaScene(scene, fadeComponent);
}

void VehicleController::GetViewScale(float rect[4])
{
    const VehicleViewCamera view = GetVehicleViewCamera();
    // On this path rect is left untouched, so the caller must fill it with its defaults
    // beforehand.
    if (!IsCameraTarget(view) || !(view.flags & 0xD0000u))
        return;
    // The 1.1 scale needs bit 16 set with bits 18 and 19 both clear; either of those bits gives 0
    // in the first two entries instead.
    const bool scaled = (view.flags & 0xD0000u) == 0x10000u;
    rect[0] = scaled ? 1.1f : 0.0f;
    rect[1] = scaled ? 1.1f : 0.0f;
    rect[2] = 1.0f;
    rect[3] = 1.0f;
}

// ---- life

void VehicleController::Initialise()
{
    RegisterEnvmapListener(&envMapListener);
}

void VehicleController::Reset()
{
    controllerFlags = 0;
    cockpitRoot = nullptr;
    // Forgetting the tried bank lets the next use of this object attempt a build even if it is
    // handed the same bank pointer.
    interiorTried = nullptr;
    gaugeStyle = 0;
    trimMaterials[0] = trimMaterials[1] = nullptr;
    // The list holds plain pointers into the interior hierarchies, so it must not outlive them.
    interiorNodeList.clear();
    VehicleBase::Reset();
}

void VehicleController::DetachLights()
{
    UnregisterEnvmapListener(&envMapListener);
    VehicleBase::DetachLights();
}

void VehicleController::BeginInit(CarState* car, VehicleBankSlot* exterior, VehicleBankSlot* interior,
                                  VehicleBankSlot* rimA, VehicleBankSlot* rimB)
{
    displayFlags = uint8_t(displayFlags & ~(kDisplaySuppressed | kDisplayCopyImages));
    resourceSlots[kSetExterior] = exterior;
    resourceSlots[kSetInterior] = interior;
    resourceSlots[kSetRimA] = rimA;
    resourceSlots[kSetRimB] = rimB;
    carState = car;
    displayFlags |= kDisplayLampsDirty;
    displayFlags = uint8_t(displayFlags & ~kDisplayInUse);
}

void VehicleController::SubmitToScenes(std::initializer_list<HierarchyNode*> interiorRoots, bool glassWaitsForCockpit)
{
    // All three flags must be set together; any one missing keeps the vehicle out of every scene,
    // its shadow plane included.
    const uint8_t need = kDisplayActive | kDisplayShown | kDisplayVisible;
    HierarchyNode* root = HasElements() ? GetDisplayNode(kElementBody) : nullptr;
    if ((displayFlags & need) != need || IsDisplaySuppressed() || !root)
        return;
    const VehicleViewCamera view = GetVehicleViewCamera();
    // This tests the camera's raw flags, whereas GetRenderScene may use the substitute ones, so
    // the check for scene 76 below is still needed.
    if (IsCameraTarget(view) && !(view.flags & 1u))
        return;
    // ReplaceMaterial changes the exterior's own scene and so lasts beyond this frame. The
    // exterior glass is put back first, and the interior glass replaces it only if this frame
    // qualifies.
    SelectGlassMaterial(true);
    const int32_t sceneIndex = GetAlphaRenderScene();
    if (sceneIndex == 76)
        return;
    const bool cockpitReady = (displayFlags & kDisplayCockpitReady) != 0;
    if (sceneIndex == 60 && IsInteriorLoaded() && (cockpitReady || !glassWaitsForCockpit) && IsCameraTarget(view))
        SelectGlassMaterial(false);
    if (RenderScene* scene = GetManagerScene(uint32_t(sceneIndex))) {
        scene->AddHierarchy(root);
        if (cockpitReady)
            for (HierarchyNode* interior : interiorRoots)
                if (interior)
                    scene->AddHierarchy(interior);
    }
    // A fading vehicle is left out of the reflection. Once a cockpit is built, the full body and
    // interior roots are reflected at any distance; without one, SubmitReflection may use the
    // cheaper proxies.
    if ((stateFlags & kStateReflectionScene) && gpMngReflection && fadeComponent < 0)
        if (RenderScene* reflection = GetManagerScene(kSceneReflect)) {
            if (cockpitRoot) {
                reflection->AddHierarchy(root);
                for (HierarchyNode* interior : interiorRoots)
                    if (interior)
                        reflection->AddHierarchy(interior);
            } else {
                SubmitReflection(reflection);
            }
        }
    // The plane goes to the scene from GetRenderScene rather than the alpha scene, so it does not
    // move with the body when a fade redirects it.
    if (!ShadowFollowsBody())
        if (RenderScene* opaque = GetManagerScene(uint32_t(GetRenderScene())))
            if (HierarchyNode* plane = GetDisplayNode(kElementShadowPlane))
                opaque->AddHierarchy(plane);
}

bool VehicleController::PrepareRenderSets()
{
    return PrepareBankSets(kRenderSets);
}

void VehicleController::ReleaseDisplay()
{
    VehicleBase::ReleaseDisplay();
    VehicleRenderSet& exterior = renderSets[kSetExterior];
    if (exterior.IsReady()) {
        // Order matters from here on: the rims, the paint node and the body hierarchy are dealt
        // with while the render sets still exist, because the hierarchy is freed through the
        // exterior's own collection.
        ReleaseRims();
        if (HierarchyNode* root = displayInstances.empty() ? nullptr : displayInstances[kElementBody].node) {
            AttachToTree(root, &paintNode, false);
            exterior.collection3D->FreeHierarchy(root);
        }
        OnInteriorReleasing();
        for (VehicleRenderSet& set : renderSets)
            set.Release();
        StopListening();
        carState = nullptr;
        // The elements stay in the list with null pointers, so its size does not tell whether a
        // display is present.
        for (VehicleDisplayElement& e : displayInstances)
            e.node = nullptr, e.instance = nullptr;
    }
    // The needles point into hierarchies that are gone by now; with both pointers null IsActive is
    // false and UpdateGauges skips them.
    for (GaugeNeedle& gauge : gauges)
        gauge.needle = gauge.end = nullptr;
    bodyHierarchy = nullptr;
    Reset();
}

// ---- gauges

bool VehicleController::SetupGauges(uint32_t displayIndex)
{
    HierarchyNode* dashboard = displayIndex < displayInstances.size() ? GetDisplayNode(displayIndex) : nullptr;
    const char* const* names = GaugeNeedleNames();
    bool any = false;
    for (uint32_t k = 0; k < 3; ++k) {
        GaugeNeedle& gauge = gauges[k];
        // A missing dashboard or an index out of range stores null, which also clears needles left
        // from an earlier set-up.
        gauge.needle = dashboard ? HierarchyNode::FindByHashcode(dashboard, ComputeNameKey(names[2 * k])) : nullptr;
        gauge.end = dashboard ? HierarchyNode::FindByHashcode(dashboard, ComputeNameKey(names[2 * k + 1])) : nullptr;
        if (!gauge.IsActive())
            continue;
        Vec4 scale, unusedTranslation, unusedScale;
        // The needle's own pose is the zero position and the end node gives only a rotation. Both
        // are captured once here, because UpdateGauges overwrites the needle's local matrix and a
        // later decomposition would read a moved needle.
        DecomposeMatrix(gauge.needle->local, &gauge.startTranslation, &scale, &gauge.startRotation);
        DecomposeMatrix(gauge.end->local, &unusedTranslation, &unusedScale, &gauge.endRotation);
        any = true;
    }
    // The gauges of the car row (a table without the knee fields gives -1 and 1: linear).
    if (const CarPhysicsRow* row = carState ? GetVehicleRowSource().FindCar(uint32_t(carState->carId)) : nullptr) {
        // Without a car state or a matching row, these fields keep their earlier values.
        gaugeStyle = row->gaugeStyle;
        gaugeCount = int32_t(row->gaugeCount);
        speedKnee = row->speedometerKnee;
        speedKneeSlope = row->kneeSlope;
    }
    return any;
}

void VehicleController::UpdateGauges()
{
    if (!carState)
        return;
    constexpr float kSpeedScale = 0.010358401f;
    float f = 0.0f;
    // The order is part of the result. The third gauge computes no value of its own and uses the f
    // left by the last active gauge before it: normally gauge 0, else gauge 1, else 0.
    for (uint32_t k : {1u, 0u, 2u}) {
        GaugeNeedle& gauge = gauges[k];
        if (!gauge.IsActive())
            continue;
        if (k == 1) {
            // The factor 9.549296 is 60 / (2 * pi) and turns radians per second into revolutions
            // per minute. The needle reaches its end rotation at 4000 rpm, so 6000 rpm gives f =
            // 1.5.
            f = carState->motion.engineSpeed * 9.549296f * 0.00025f;
        } else if (k == 0) {
            const float v = carState->motion.speed * 3.6f;
            f = v * kSpeedScale;
            if (speedKnee >= 0.0f) {
                // The knee is at least 96.54 km/h, the speed at which f is 1. Beyond it the slope
                // changes without a jump: with a knee of 100, a slope of 0.5 and 50 m/s, v is 180
                // and f falls from about 1.865 to (1.865 - 1.036) * 0.5 + 1.036, about 1.45.
                const float knee = std::max(speedKnee, 96.54f);
                if (v > knee)
                    f = (f - knee * kSpeedScale) * speedKneeSlope + knee * kSpeedScale;
            }
        }
        // Negative values, such as a negative speed, hold the needle at its start. There is no
        // upper limit here, so f above 1 is passed on to the slerp.
        f = std::max(f, 0.0f);
        const Vec4 q = VehicleSlerp(gauge.startRotation, gauge.endRotation, f);
        // The matrix is rebuilt from rotation and start translation alone; a scale in the original
        // needle pose is not carried over.
        gauge.needle->local = QuaternionMatrix(q, gauge.startTranslation);
    }
}

// ---- glass, reflection, trims

void VehicleController::SelectGlassMaterial(bool exterior)
{
    // Both glasses must exist even though one is used, so a vehicle lacking either keeps whatever
    // material it has.
    if (!exteriorGlass || !interiorGlass || !renderSets[kSetExterior].IsReady())
        return;
    renderSets[kSetExterior].scene->ReplaceMaterial(glassKeys[0], exterior ? exteriorGlass : interiorGlass);
}

void VehicleController::SubmitReflection(RenderScene* scene)
{
    RenderInstance* body = FindDisplayRenderInstance(kElementBody);
    if (!scene || !body)
        return;
    const VehicleViewCamera view = GetVehicleViewCamera();
    const Vec4 d = body->world.row[3] - view.position;
    // The distance is compared squared, so the limit is 10 units: farther away the proxies stand
    // in, at exactly 10 or nearer the whole body hierarchy is added.
    if (Dot3(d, d) > 100.0f) {
        for (RenderInstance* proxy : reflectionProxies)
            if (proxy)
                scene->AddInstance(proxy);
        return;
    }
    scene->AddHierarchy(displayInstances[kElementBody].node);
}

void VehicleController::FindTrimMaterials()
{
    // The two slots match the two names SetInterior takes, so this must run on a ready exterior
    // before trims can be coloured.
    trimMaterials[0] = FindMaterial(renderSets[kSetExterior], "C1_LR");
    trimMaterials[1] = FindMaterial(renderSets[kSetExterior], "C2_LR");
}

void VehicleController::SetRims(const void* row)
{
    if (!row || row == rimRow)
        return;
    rimRow = row;
    // The rim instances are released before the loop frees the render sets and banks they were
    // made from.
    ReleaseRims();
    const bool copy = (displayFlags & kDisplayCopyImages) != 0;
    for (uint32_t set : {kSetRimA, kSetRimB}) {
        VehicleBankSlot* slot = resourceSlots[set];
        if (!slot || !slot->bank)
            continue;
        renderSets[set].Release();
        slot->bank->Unload();
        // The slot is cleared after it is given back, so the car no longer refers to a slot the
        // display service may hand out again.
        if (gpCarDisplay)
            gpCarDisplay->ReleaseBankSlot(*slot);
        *slot = VehicleBankSlot{};
    }
    // The new banks live in the car's own rim slots, given back with its resources.
    VehicleBankSlot* front = resourceSlots[kSetRimA];
    VehicleBankSlot* rear = resourceSlots[kSetRimB];
    if (!gpCarDisplay || !front || !rear || !gpCarDisplay->AcquireBankSlot(GSCarDisplay::kSlotRim, front))
        return;
    // The car ends up with both rim slots or neither: if the second cannot be had, the first is
    // returned and cleared.
    if (!gpCarDisplay->AcquireBankSlot(GSCarDisplay::kSlotRim, rear)) {
        gpCarDisplay->ReleaseBankSlot(*front);
        *front = VehicleBankSlot{};
        return;
    }
    LoadVehicleRimBanks(*front, *rear, *static_cast<const CarRimRow*>(row), kind == kKindBike, false);
    for (uint32_t set : {kSetRimA, kSetRimB}) {
        VehicleBankSlot* slot = resourceSlots[set];
        if (slot->bank->GetLoadState() == BankVehicle::kStateLoaded)
            renderSets[set].Prepare(slot->bank, copy);
    }
    if (renderSets[kSetRimA].IsReady()) {
        BuildRims();
        // The rebuilt rims are new instances, so the dynamic map has to be bound again to reach
        // them.
        if (optionFlags & kOptionDynamicReflection)
            BindEnvironmentMaps(nullptr, true, nullptr);
    }
}

void VehicleController::SetInterior(const char* nameA, const char* nameB)
{
    // The shader families whose trim keeps the entry's own colour.
    constexpr uint64_t kPlainTrimShaders[] = {0x69F07F72719BF862ull, 0xB39C35015789E65Cull, 0xCAB12190A00D5C4Eull};
    if (!gpCarColors || !gpCarColors->GetMaterialFile())
        return;
    const char* names[2] = {nameA, nameB};
    for (int i = 0; i < 2; ++i) {
        // A null or unknown name, or a trim the model lacks, skips that side only; the other is
        // still set.
        Material* entry = names[i] ? FindCommonCarMaterial(names[i]) : nullptr;
        Material* trim = trimMaterials[i];
        if (!entry || !trim)
            continue;
        const MaterialLayer* layer = entry->GetLayer(0);
        const bool plain = layer && std::find(std::begin(kPlainTrimShaders), std::end(kPlainTrimShaders),
                                              layer->parameterHashcode) != std::end(kPlainTrimShaders);
        const Vec4 colour = plain ? Vec4{1.0f, 1.0f, 1.0f, 1.0f} : gpCarColors->GetColour(ComputeNameKey(names[i]));
        const float factor[4] = {colour.x, colour.y, colour.z, colour.w};
        // The first colour is a product per channel: a table colour of 0.5 and an entry value of
        // 0.8 give 0.4. Plain shaders use a factor of 1 and so keep 0.8. The twelve floats that
        // follow are copied unchanged.
        for (int c = 0; c < 4; ++c)
            trim->colours[0][c] = factor[c] * entry->colours[0][c];
        std::memcpy(trim->colours[1], entry->colours[1], sizeof(float) * 12);
    }
}

void VehicleController::CollectFadeNodes()
{
    VehicleBase::CollectFadeNodes();
    if (IsDisplaySuppressed() || !HasElements())
        return;
    HierarchyNode* cockpit = GetCockpitNode();
    // The next links run on past the subtree, so the walk is bounded by count: a cockpit with 4
    // descendants takes 5 steps, itself included. Nodes without an instance are counted but not
    // collected.
    uint32_t left = cockpit ? uint32_t(cockpit->descendantCount) + 1 : 0;
    for (HierarchyNode* n = cockpit; n && left > 0; n = n->next, --left)
        if (n->instance)
            fadeList.push_back(n->instance);
}

void VehicleController::CollectInteriorNodes()
{
    interiorNodeList.clear();
    // Either root may be null and then adds nothing. Unlike the fade list, this one takes nodes
    // without an instance too.
    for (HierarchyNode* root : {castRoot, cockpitRoot}) {
        uint32_t left = root ? uint32_t(root->descendantCount) + 1 : 0;
        for (HierarchyNode* n = root; n && left > 0; n = n->next, --left)
            interiorNodeList.push_back(n);
    }
}

void VehicleController::UpdateLightsAndFade(float time, float delta)
{
    VehicleBase::UpdateLightsAndFade(time, delta);
    // The glass ramp grows with the accumulated game time, as the displays always did.
    if (kInteriorGlassTarget > interiorGlassRamp)
        interiorGlassRamp += (kInteriorGlassTarget - 0.1f) / 600.0f * time;
    if (gpRender)
        gpRender->constants[3] = {interiorGlassRamp, 0.0f, kInteriorGlassTarget, 0.0f};
    // The interior arrives once its bank has loaded: its render set is built and the cockpit
    // waits for the next visible frame.
    const VehicleBankSlot* slot = resourceSlots[kSetInterior];
    BankVehicle* interiorBank = slot ? slot->bank : nullptr;
    if (interiorBank && interiorBank != interiorTried && interiorBank->GetLoadState() == BankVehicle::kStateLoaded &&
        !renderSets[kSetInterior].IsReady() && HasElements() && !IsDisplaySuppressed()) {
        // The bank is marked before the attempt, so one whose render set cannot be prepared is not
        // tried again every frame.
        interiorTried = interiorBank;
        if (renderSets[kSetInterior].Prepare(interiorBank, false)) {
            // The new models have to exist before the appearance can be applied to them, and the
            // derived class is told last, once both are done.
            BuildInterior();
            ReapplyAppearance();
            OnInteriorChanged();
        }
        // Clearing the flag keeps the interior roots out of SubmitToScenes until it is set again,
        // whether or not the set could be prepared.
        displayFlags = uint8_t(displayFlags & ~kDisplayCockpitReady);
    }
    if (interiorGlass)
        if (MaterialLayer* layer = interiorGlass->GetLayer(0))
            if (layer->parameterHashcode == 0xDDDDDDDD1C6C7357ull) {
                const float values[2] = {0.0f, 3.0f};
                SetMaterialParameter(interiorGlass, 62, 2, values, 2);
            }
}
