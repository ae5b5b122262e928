/*
 * Builds a bike's node tree from its render sets, then moves its parts as the car state changes.
 * Init loads and builds the outside model, the saddle model and the rims, and measures the fork
 * and arm at rest. OnCarStateUpdate then turns suspension, steering and spin into motions relative
 * to the stored rest matrices, while Update picks the detail level and switches nodes to match.
 * SetTransform places the finished tree in the world. The outside and saddle models are separate
 * trees, so each moving part is placed in both, and the saddle tree can be released on its own.
 */
#include "game/vehicle/vehicle_bike.h"

#include "core/name_hash.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "render/camera/camera.h"
#include "render/gs_render.h"
#include "render/file_collection_3d.h"
#include "render/hierarchy_node.h"
#include "render/mng_reflection.h"
#include "render/render_3dd.h"
#include "render/render_file.h"
#include "render/render_instance.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"

#include <algorithm>
#include <cmath>

HierarchyNode* VehicleBike::helmetNode = nullptr;

// Order matters: the index constants in the class point into this table. The PAD entries hold
// unused slots so that wheel groups keep the four-slot spacing of the car table, which puts the
// second low wheel two slots after the first. Entries from kInteriorRoot on are looked up in the
// saddle tree by BuildInterior.
const char* const VehicleBike::kElementNames[kElements] = {
    "D_BIKE", "D_SHADOW", "D_SPLANE", "BODY_LR", "WHR_F", "PAD", "WHR_R", "PAD", "WLR_F",
    "PAD",    "WLR_R",    "PAD",      "BARS",    "FORK",  "ARM", "TIRE_R", "TIRE_F", "D_RIM_R",
    "D_RIM_F", "D_BIKE_I", "WHR_F_I", "WHR_R_I", "BARS_I", "FORK_I", "ARM_I"};

namespace {

// Distances run from far to near. The first one matches the limit OnCarStateUpdate passes to
// UpdateVisibility, so change the two together.
constexpr float kBikeLod[5] = {500.0f, 21.0f, 20.0f, 12.0f, 0.0f};

// Clamps first because asin of a value beyond 1 is NaN, which would spread through the arm matrix.
// A hub height of 0.66 over an arm of 0.6 gives 1.1, treated as 1, so the arm stops at a quarter
// turn.
float BikeAsin(float x)
{
    return std::asin(std::clamp(x, -1.0f, 1.0f));
}

} // namespace

VehicleBike::VehicleBike()
{
    kind = kKindBike;
}

void VehicleBike::Initialise()
{
    VehicleController::Initialise();
    Reset();
    ApplyWeatherLighting();
    GaugeNeedleNames();
}

void VehicleBike::Reset()
{
    VehicleController::Reset();
    wheelMirrors[0] = wheelMirrors[1] = nullptr;
    rimInstances[0] = rimInstances[1] = nullptr;
    newRimInstances[0] = newRimInstances[1] = nullptr;
}

void VehicleBike::Init(CarState* car, VehicleBankSlot* exterior, VehicleBankSlot* interior, VehicleBankSlot* rimA,
                       VehicleBankSlot* rimB)
{
    BeginInit(car, exterior, interior, rimA, rimB);
    if (PrepareRenderSets()) {
        Build();
        displayFlags |= kDisplayInUse;
    }
}

void VehicleBike::Build()
{
    // Cleared before the early return below, so a failed build leaves no material pointers from a
    // former model.
    exteriorGlass = interiorGlass = nullptr;
    kind = kKindBike;
    VehicleRenderSet& exterior = renderSets[kSetExterior];
    HierarchyNode* root = BuildBody("D_BIKE", kElementNames, kElements, "game/vehicle/vehicle_bike", __LINE__, false);
    if (!root)
        return;
    AttachToTree(root, &paintNode, true);
    // The geometry at the identity placement. A zero arm length or fork axis would make the
    // arm angle or the fork travel infinite: the defaults stay then.
    ForkRestExtension() = 0.0f;
    ArmRestAngle() = 0.0f;
    ArmLength() = 0.6f;
    ForkAxisCos() = 1.0f;
    RenderInstance* rear = FindDisplayRenderInstance(kRearWheel);
    RenderInstance* arm = FindDisplayRenderInstance(kArm);
    if (rear && arm) {
        // The arm length is the straight distance between the arm and rear wheel origins, taken
        // from world matrices while the bike still stands at its rest pose.
        const Vec4 d = arm->world.row[3] - rear->world.row[3];
        const float length = std::sqrt(Dot3(d, d));
        if (length > 0.0f) {
            ArmLength() = length;
            ArmRestAngle() = 2.0f * BikeAsin(rear->world.row[3].y / (2.0f * length));
        }
    }
    if (RenderInstance* fork = FindDisplayRenderInstance(kFork)) {
        // The height part of the fork's own y axis, which is the cosine of its tilt for an axis of
        // unit length. Dividing a height by it gives the travel along the tilted fork: with 0.9, a
        // hub height of 0.45 means an extension of 0.5.
        const float c = fork->world.row[1].y;
        if (c != 0.0f)
            ForkAxisCos() = c;
        if (RenderInstance* front = FindDisplayRenderInstance(kFrontWheel))
            ForkRestExtension() = front->world.row[3].y / ForkAxisCos();
    }
    exteriorGlass = FindMaterial(exterior, "GLASS");
    BuildInterior();
    PropagateTransform(root, 0);
    BindDisplayNodes();
    BuildRims();
    wheelMirrors[0] = wheelMirrors[1] = nullptr;
    // The mirror nodes belong to the saddle model's handlebars, so this lookup has to follow
    // BuildInterior. SetTransform copies the outside wheels' matrices into them.
    if (HierarchyNode* bars = GetDisplayNode(kInteriorBars)) {
        wheelMirrors[0] = FindNode(bars, "S_WH_F");
        wheelMirrors[1] = FindNode(bars, "S_WH_R");
    }
}

void VehicleBike::BuildInterior()
{
    VehicleRenderSet& interior = renderSets[kSetInterior];
    if (!interior.IsReady() || IsDisplaySuppressed())
        return;
    interiorGlassRamp = 0.1f;
    interiorGlass = FindMaterial(interior, "GLASS_I");
    cockpitRoot = interior.collection3D->InstantiateHierarchy(ComputeNameKey("D_BIKE_I"));
    if (cockpitRoot) {
        AssignBodyLightSetups(cockpitRoot, true);
        AttachToTree(cockpitRoot, &paintNode, true);
        // Stores each saddle node with its local matrix as the rest pose that PlaceElement
        // multiplies by. A part missing from the model leaves a null node, which PlaceElement
        // skips.
        for (uint32_t e = kInteriorRoot; e < kElements; ++e) {
            HierarchyNode* node = FindNode(cockpitRoot, kElementNames[e]);
            displayInstances[e].node = node;
            displayInstances[e].instance = node ? node->instance : nullptr;
            if (node)
                displayInstances[e].matrix = node->local;
        }
    }
    // Gauges are looked for under the handlebars first, and under the whole saddle model when that
    // finds none.
    if (!SetupGauges(kInteriorBars))
        SetupGauges(kInteriorRoot);
    fadeListBuilt = false;
    // These are the two instances whose uvTime MoveBike drives with the rear wheel's spin angle.
    for (uint32_t e : {kInteriorArm, kArm})
        if (RenderInstance* instance = FindDisplayRenderInstance(e))
            instance->uvTimeMode = 2;
    CollectInteriorNodes();
}

// Drops the pointers into the saddle model and frees its tree. The light and paint setups come off
// before FreeHierarchy, while the nodes still exist. If the set is not ready, the pointers are
// cleared without a free.
void VehicleBike::OnInteriorReleasing()
{
    fadeListBuilt = false;
    for (auto& list : interiorMaterials)
        list.clear();
    for (GaugeNeedle& gauge : gauges)
        gauge.needle = gauge.end = nullptr;
    interiorGlass = nullptr;
    if (cockpitRoot && renderSets[kSetInterior].IsReady()) {
        AssignBodyLightSetups(cockpitRoot, false);
        AttachToTree(cockpitRoot, &paintNode, false);
        renderSets[kSetInterior].collection3D->FreeHierarchy(cockpitRoot);
    }
    cockpitRoot = nullptr;
    interiorNodeList.clear();
    // The size check covers a release before the element list has been filled.
    for (uint32_t e = kInteriorRoot; e < kElements && e < displayInstances.size(); ++e)
        displayInstances[e].node = nullptr, displayInstances[e].instance = nullptr;
}

// Swaps the instance on each rim node for one made from the rim set and keeps the original in
// rimInstances. ReleaseRims must run before a second call, or the replacement would be saved as
// the original. A rim that can't be made keeps its original instance.
void VehicleBike::BuildRims()
{
    VehicleRenderSet& front = renderSets[kSetRimA];
    if (!front.IsReady() || IsDisplaySuppressed())
        return;
    // Without a second rim set both wheels share the first. ReleaseRims repeats this choice so
    // that an instance returns to the collection that made it.
    VehicleRenderSet& rear = renderSets[kSetRimB].IsReady() ? renderSets[kSetRimB] : front;
    HierarchyNode* rims[2] = {FindNode(GetDisplayNode(kFrontWheel), "D_RIM_F"), FindNode(GetDisplayNode(kRearWheel), "D_RIM_R")};
    for (uint32_t i = 0; i < 2; ++i) {
        rimInstances[i] = rims[i] ? rims[i]->instance : nullptr;
        VehicleRenderSet& set = i == 0 ? front : rear;
        RenderSection* descriptor = set.scene->GetInstance(0);
        if (!rims[i] || !descriptor)
            continue;
        newRimInstances[i] = set.collection3D->InstantiateInstance(descriptor->Body(), ComputeNameKey(i == 0 ? "D_RIM_F" : "D_RIM_R"));
        if (!newRimInstances[i])
            continue;
        newRimInstances[i]->AddSetupNode(&lightSetups[0]);
        newRimInstances[i]->AddSetupNode(&paintNode);
        rims[i]->instance = newRimInstances[i];
        PropagateTransform(rims[i], 0);
    }
    spokeCount = 5.0f;
}

void VehicleBike::ReleaseRims()
{
    VehicleRenderSet& front = renderSets[kSetRimA];
    if (!front.IsReady())
        return;
    VehicleRenderSet& rear = renderSets[kSetRimB].IsReady() ? renderSets[kSetRimB] : front;
    HierarchyNode* rims[2] = {FindNode(GetDisplayNode(kFrontWheel), "D_RIM_F"), FindNode(GetDisplayNode(kRearWheel), "D_RIM_R")};
    for (uint32_t i = 0; i < 2; ++i) {
        // Setups are detached before the instance is freed, and the pointer is cleared so that a
        // second release does not free it again.
        if (RenderInstance* made = newRimInstances[i]) {
            made->RemoveSetupNode(&lightSetups[0]);
            made->RemoveSetupNode(&paintNode);
            (i == 0 ? front : rear).collection3D->FreeInstance(made);
            newRimInstances[i] = nullptr;
        }
        if (rims[i]) {
            rims[i]->instance = rimInstances[i];
            PropagateTransform(rims[i], 0);
        }
    }
}

// Starts from the stored rest matrix on each call, so motions replace one another instead of
// adding up. Missing nodes are ignored, which lets MoveBike place saddle parts with no saddle
// model loaded.
void VehicleBike::PlaceElement(uint32_t element, const Matrix44& motion)
{
    HierarchyNode* node = IsDisplaySuppressed() ? nullptr : GetDisplayNode(element);
    if (!node)
        return;
    node->local = MatrixMultiply(motion, displayInstances[element].matrix);
    PropagateTransform(node, 0);
}

void VehicleBike::MoveBike(CarState* car, float delta)
{
    const float h = 0.5f * car->motion.dimensions.y;
    const uint32_t count = std::min<uint32_t>(uint32_t(car->wheelCount), 4);
    // Picks one wheel per axle. With four wheels b is 1: odd wheels are skipped, wheel 0 is the
    // front (0 >> 1 = 0) and wheel 2 the rear (2 >> 1 = 1). With two wheels b is 0, so none is
    // skipped and the index itself tells front from rear.
    const uint32_t b = count / 2 > 0 ? count / 2 - 1 : 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (i & b)
            continue;
        CarWheelState& wheel = car->wheels[i];
        wheel.displaySpinAngle += delta * wheel.spinSpeed * 0.5f;
        // The hub height that both suspension formulas start from. Half a height of 1.2 with an
        // offset of -0.05 and a drop of -0.2 gives 0.35.
        const float hub = h + wheel.suspensionOffset + wheel.mountDrop;
        Matrix44 spin;
        RotateX(spin, wheel.displaySpinAngle);
        if ((i >> b) != 0) {
            Matrix44 arm;
            RotateX(arm, BikeAsin(hub / ArmLength()) - ArmRestAngle());
            PlaceElement(kArm, arm);
            PlaceElement(kInteriorArm, arm);
            PlaceElement(kRearWheel, spin);
            PlaceElement(kInteriorRearWheel, spin);
            // PlaceElement checks for suppression itself, but this loop reaches the instances
            // directly and needs its own test.
            if (!IsDisplaySuppressed())
                for (uint32_t e : {kArm, kInteriorArm})
                    if (RenderInstance* instance = FindDisplayRenderInstance(e))
                        instance->uvTime = wheel.displaySpinAngle;
        } else {
            Matrix44 bars;
            RotateY(bars, wheel.steerAngle);
            PlaceElement(kBars, bars);
            PlaceElement(kInteriorBars, bars);
            Matrix44 fork;
            // Travel along the fork relative to rest. The motion is applied before the rest
            // matrix, so a plain y shift here slides along the tilted fork axis. At the rest
            // height the difference is zero.
            fork.row[3].y = hub / ForkAxisCos() - ForkRestExtension();
            PlaceElement(kFork, fork);
            PlaceElement(kInteriorFork, fork);
            PlaceElement(kFrontWheel, spin);
            PlaceElement(kInteriorFrontWheel, spin);
        }
    }
    UpdateWheelDisplays(car);
}

void VehicleBike::OnCarStateUpdate(CarState* car, float delta, void* /*userData*/)
{
    if (!HasElements() || !GetDisplayNode(kElementBody) || IsDisplaySuppressed() || !car || !car->simulated)
        return;
    // Runs before the visibility test, so the wheel angles keep advancing while the bike is out of
    // view.
    MoveBike(car, delta);
    UpdateVisibility(500.0f);
    if (IsVisible())
        MarkVisibleFrame(paintValues);
}

void VehicleBike::Update(float time, float delta)
{
    if ((displayFlags & (kDisplayActive | kDisplayVisible)) == (kDisplayActive | kDisplayVisible)) {
        // The level has to be chosen before OnInteriorChanged, which shows and hides nodes by
        // displayLevel.
        SelectLod(kBikeLod);
        OnInteriorChanged();
        UpdateGauges();
        // helmetNode is shared by the bikes. PlaceHelmet uses nothing of the calling bike, so it
        // doesn't matter which one places it.
        if (GetVehicleViewCamera().flags & 0x40000u)
            PlaceHelmet(helmetNode);
    }
    UpdateLightsAndFade(time, delta);
}

// Level 0 hides the bike, 1 shows the low body, 2 the full body on low wheels, 3 the full body
// with full wheels, and 4 the saddle model. Both roots are hidden first, so each branch just
// reveals what it needs.
void VehicleBike::OnInteriorChanged()
{
    if ((optionFlags & kOptionOverrideVisibility) || IsDisplaySuppressed() || !HasElements())
        return;
    HierarchyNode* root = GetDisplayNode(kElementBody);
    HierarchyNode* interior = GetDisplayNode(kInteriorRoot);
    const int32_t level = displayLevel;
    Hide(root, true);
    Hide(interior, true);
    if (level == 0)
        return;
    // Level 4 without a saddle model counts as an outside view and falls back to the level 3
    // nodes.
    const bool seat = level == 4 && interior;
    if (level == 1) {
        Hide(GetDisplayNode(kElementLowBody), false);
    } else if (seat) {
        Hide(interior, false);
    } else {
        Hide(root, false);
        Hide(GetDisplayNode(kElementLowBody), true);
    }
    HierarchyNode* lowFront = GetDisplayNode(kElementLowWheels);
    if (level >= 3) {
        if (!seat) {
            Hide(GetDisplayNode(kFrontWheel), false);
            Hide(GetDisplayNode(kRearWheel), false);
            if (lowFront) {
                Hide(lowFront, true);
                Hide(GetDisplayNode(kElementLowWheels + 2), true);
            }
        } else {
            // The outside root stays hidden in the saddle view, so the tyres and rims are revealed
            // one by one.
            for (uint32_t e : {kRearTyre, kFrontTyre, kRearRim, kFrontRim})
                Hide(GetDisplayNode(e), false);
        }
    } else {
        Hide(GetDisplayNode(kFrontWheel), true);
        Hide(GetDisplayNode(kRearWheel), true);
        if (lowFront) {
            Hide(lowFront, false);
            Hide(GetDisplayNode(kElementLowWheels + 2), false);
        }
    }
}

void VehicleBike::SubmitFlares()
{
    SubmitToScenes({cockpitRoot}, true);
    // The helmet is drawn only for the local player's bike, in the first-person scene.
    const uint8_t need = kDisplayActive | kDisplayShown | kDisplayVisible;
    const bool localPlayer = carState && gpScenaric && gpScenaric->playerVehicle &&
                             carState->physicsVehicle == gpScenaric->playerVehicle;
    if ((displayFlags & need) == need && !IsDisplaySuppressed() && helmetNode && localPlayer &&
        (GetVehicleViewCamera().flags & 0x40000u))
        if (RenderScene* scene = GetManagerScene(64))
            scene->AddHierarchy(helmetNode);
}

void VehicleBike::PlaceHelmet(HierarchyNode* helmet)
{
    if (!helmet || !gpRender)
        return;
    const Camera* car = GetManagerSceneCamera(43);
    Camera& camera = gpRender->helmetCamera;
    camera.SetFieldOfView(0.9948377f);
    camera.SetAspectRatio(1.7777778f);
    // Without a car scene camera the helmet camera keeps its former matrices.
    if (car) {
        camera.view = car->view;
        camera.world = car->world;
    }
    Matrix44 local = camera.world;
    // Shifts back along the camera's third axis: an eye at z 10 looking along +z puts the helmet
    // at 9.92375.
    const Vec4 position = camera.world.row[3] + camera.world.row[2] * -0.07625f;
    local.row[3] = {position.x, position.y, position.z, 1.0f};
    helmet->local = local;
    PropagateTransform(helmet, 0);
}

void VehicleBike::SetTransform(const Matrix44& world)
{
    if (IsDisplaySuppressed() || !HasElements())
        return;
    SetDisplayTransform(kElementBody, world, 2);
    if (cockpitRoot)
        SetDisplayTransform(kInteriorRoot, world, 1);
    if (GetDisplayNode(kElementShadow))
        SetShadowTransform(world);
    for (uint32_t k = 0; k < 2; ++k)
        if (wheelMirrors[k])
            if (RenderInstance* wheel = FindDisplayRenderInstance(k == 0 ? kFrontWheel : kRearWheel)) {
                // Written to the instance as well as the node, because no PropagateTransform
                // follows to carry the local matrix over.
                wheelMirrors[k]->local = wheel->world;
                if (wheelMirrors[k]->instance)
                    wheelMirrors[k]->instance->world = wheel->world;
            }
    UpdateLowBodyTransforms(world);
    UpdateShadowPlane(world);
}
