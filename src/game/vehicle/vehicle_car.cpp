/*
 * Builds a car's display from its body, interior and rim sets and animates windows, doors, belts
 * and pop-up headlights on top of the shared wheel code. Init copies the rim sizes before Build,
 * because BuildRims scales the rims by them. Setters mostly record state: window changes raise a
 * dirty flag, and Update turns it into node matrices while the car is visible. Update then chooses
 * a detail level, and OnInteriorChanged shows the matching body, wheels and cockpit. Interior and
 * rims can be released apart from the body, so their release methods undo what their build methods
 * attached.
 */
#include "game/vehicle/vehicle_car.h"

#include "core/name_hash.h"
#include "core/rand15.h"
#include "database/car_physics_row.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_resources.h"
#include "render/file_collection_3d.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "render/mng_reflection.h"
#include "render/mng_shadow.h"
#include "render/render_2dm.h"
#include "render/render_3dd.h"
#include "render/render_file.h"
#include "render/render_instance.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Indexed by the element constants, so the order is fixed. Wheel groups run front left, front
// right, rear left, rear right: in loops over them, i < 2 means front and an even i means left.
const char* const VehicleCar::kElementNames[kElements] = {
    "D_CAR",   "D_SHADOW", "D_SPLANE", "BODY_LR",  "DISC_FL",    "DISC_FR",    "DISC_RL",  "DISC_RR",
    "WLR_FL",  "WLR_FR",   "WLR_RL",   "WLR_RR",   "FORK_FL",    "FORK_FR",    "FORK_RL",  "FORK_RR",
    "SPRG_FL", "SPRG_FR",  "SPRG_RL",  "SPRG_RR",  "DOOR_L",     "DOOR_R",     "COCK_LR",  "BODY_HR",
    "COCK_HR", "Int_HR_L", "Int_HR_R", "D_Int_HR_L", "D_Int_HR_R", "D_CAST_I"};

namespace {

// Distances from far to near. The first one equals the limit given to UpdateVisibility in
// OnCarStateUpdate, so change both together.
constexpr float kCarLod[5] = {250.0f, 21.0f, 20.0f, 12.0f, 0.0f};


} // namespace

// ---- poses, tyres and wheel steps

NodePose NodePose::FromMatrix(const Matrix44& m)
{
    NodePose pose;
    DecomposeMatrix(m, &pose.translation, &pose.scale, &pose.rotation);
    return pose;
}

// Scale and position are mixed linearly and the rotation by slerp, since mixing matrices directly
// would shear the part on its way. t is not clamped here; callers pass 0 to 1. With t at 0.25, a
// part that drops 0.4 between the poses has dropped 0.1.
Matrix44 NodePose::Blend(const NodePose& a, const NodePose& b, float t)
{
    const Vec4 s = a.scale + (b.scale - a.scale) * t;
    const Vec4 p = a.translation + (b.translation - a.translation) * t;
    Matrix44 m = QuaternionMatrix(VehicleSlerp(a.rotation, b.rotation, t), p);
    // Scaling the three axis rows applies the scale before the rotation, in the part's own axes.
    m.row[0] = m.row[0] * s.x;
    m.row[1] = m.row[1] * s.y;
    m.row[2] = m.row[2] * s.z;
    m.row[3] = {p.x, p.y, p.z, 1};
    return m;
}

// Writes a tyre model name into out. With a rim row the axle's size is used directly: a rear size
// of 18 with a nonzero flag gives T_18P_F. Without one the size is estimated from yScale, and
// front has no effect.
void ChooseTyreModel(const VehicleRimSizes* rimRow, bool front, float yScale, char out[16])
{
    if (rimRow) {
        const int32_t size = front ? rimRow->frontSize : rimRow->rearSize;
        std::snprintf(out, 16, rimRow->flag != 0 ? "T_%dP_F" : "T_%dP", size);
        return;
    }
    // Upper bounds are exclusive: a scale of 1.0 gives 15, exactly 1.03 already gives 16, and 1.27
    // or more keeps the starting value of 20.
    int32_t inches = 20;
    if (yScale < 0.9f)
        inches = 13;
    else if (yScale < 0.97f)
        inches = 14;
    else if (yScale < 1.03f)
        inches = 15;
    else if (yScale < 1.09f)
        inches = 16;
    else if (yScale < 1.15f)
        inches = 17;
    else if (yScale < 1.21f)
        inches = 18;
    else if (yScale < 1.27f)
        inches = 19;
    std::snprintf(out, 16, "T_%dP", inches);
}

// ---- set-up

VehicleCar::VehicleCar()
{
    kind = kKindCar;
}

void VehicleCar::Initialise()
{
    VehicleController::Initialise();
    Reset();
    ApplyWeatherLighting();
    GaugeNeedleNames();
}

void VehicleCar::Reset()
{
    windowOpen[0] = windowOpen[1] = 0.0f;
    windowNodes[0] = windowNodes[1] = nullptr;
    headlightNodes[0] = headlightNodes[1] = nullptr;
    headlightOpen = 0.0f;
    for (HierarchyNode*& n : interiorSideRoots)
        n = nullptr;
    for (HierarchyNode*& n : interiorNodes)
        n = nullptr;
    lowCockpitSides[0] = lowCockpitSides[1] = nullptr;
    for (uint32_t i = 0; i < 4; ++i)
        rimInstances[i] = tyreInstances[i] = newRimInstances[i] = newTyreInstances[i] = nullptr;
    carFlags = 0;
    beltShown[0] = beltShown[1] = true;
    // These point into rowRimSizes of this object, so clearing them marks the copied sizes as
    // unset and BuildRims then leaves the rims unscaled.
    rimSizes = defaultRimSizes = nullptr;
    VehicleController::Reset();
}

void VehicleCar::Init(CarState* car, VehicleBankSlot* exterior, VehicleBankSlot* interior, VehicleBankSlot* rimA,
                      VehicleBankSlot* rimB)
{
    BeginInit(car, exterior, interior, rimA, rimB);
    lightingScalars[1] = 1.0f;
    // The rim row of the car state's rim and the row's default rim.
    if (car) {
        VehicleRowSource& rows = GetVehicleRowSource();
        const CarPhysicsRow* row = rows.FindCar(uint32_t(car->carId));
        if (HasOpenBodyParts(row))
            lightingScalars[1] = 0.1f;
        // A negative index means no chosen rim. rimRow then stays null, although the sizes below
        // still come from the default rim.
        const CarRimRow* rim = car->rimIndex >= 0 ? rows.GetCarRim(uint32_t(car->carId), car->rimIndex) : nullptr;
        const CarRimRow* fallback = row ? row->defaultRim : nullptr;
        rimRow = rim;
        // Slot 0 is the rim in use and slot 1 the default it is measured against. When the car has
        // no rim of its own both are the default, which gives a size ratio of 1.
        const CarRimRow* found[2] = {rim ? rim : fallback, fallback};
        for (int k = 0; k < 2; ++k)
            if (found[k]) {
                rowRimSizes[k] = {found[k]->frontSize, found[k]->rearSize, int32_t(found[k]->flags), found[k]->spokeCount};
                (k == 0 ? rimSizes : defaultRimSizes) = &rowRimSizes[k];
            }
    }
    if (PrepareRenderSets()) {
        Build();
        displayFlags |= kDisplayInUse;
    }
}

void VehicleCar::Build()
{
    kind = kKindCar;
    VehicleRenderSet& exterior = renderSets[kSetExterior];
    HierarchyNode* root = BuildBody("D_CAR", kElementNames, kElements, "game/vehicle/vehicle_car", __LINE__, true);
    if (!root)
        return;
    AttachToTree(root, &paintNode, true);
    auxiliaryNodes.clear();
    // Kits are numbered from 1 and the search stops at the first gap: with KIT_1, KIT_2 and KIT_4
    // the list holds two. Position k in the list is KIT_(k + 1), and selectedKit is compared with
    // k.
    for (int32_t n = 1;; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "KIT_%d", n);
        HierarchyNode* kit = FindNode(root, name);
        if (!kit)
            break;
        auxiliaryNodes.push_back(kit);
    }
    if (!carState || carState->carId != 999) {
        HierarchyNode* doors[2] = {GetDisplayNode(kDoorLeft), GetDisplayNode(kDoorRight)};
        static const char* const kWindows[4] = {"WND_L1", "WND_L2", "WND_R1", "WND_R2"};
        // The first node of each pair is the window that moves and the second marks its end pose.
        // SetWindow's 0 therefore matches the first node's own pose and 1 the second's.
        for (uint32_t k = 0; k < 4; ++k)
            if (HierarchyNode* node = FindNode(doors[k / 2], kWindows[k])) {
                windowPoses[k] = NodePose::FromMatrix(node->local);
                if (k % 2 == 0)
                    windowNodes[k / 2] = node;
            }
    }
    exteriorGlass = FindMaterial(exterior, "GLASS");
    BuildInterior();
    PropagateTransform(root, 0);
    BindDisplayNodes();
    BuildRims();
    HierarchyNode* lamps[4] = {FindNode(root, "LGT_FL"), FindNode(root, "LGT_FR"), FindNode(root, "LGT_FL_O"),
                               FindNode(root, "LGT_FR_O")};
    // Needs the full set, as the first two nodes are the moving lamps and the last two give their
    // raised poses. With one missing the flag stays off and Update leaves the lamps alone.
    if (lamps[0] && lamps[1] && lamps[2] && lamps[3]) {
        carFlags |= kPopUpHeadlights;
        headlightNodes[0] = lamps[0];
        headlightNodes[1] = lamps[1];
        for (uint32_t k = 0; k < 4; ++k)
            headlightPoses[k] = NodePose::FromMatrix(lamps[k]->local);
    }
    for (uint32_t side = 0; side < 2; ++side) {
        // The mirror is looked for under its door first, then anywhere in the body for models that
        // keep it outside the door.
        HierarchyNode* mirror = FindNode(GetDisplayNode(side ? kDoorRight : kDoorLeft), side ? "RV_R" : "RV_L");
        if (!mirror)
            mirror = FindNode(root, side ? "RV_R" : "RV_L");
        if (mirror && mirror->instance && mirror->instance->levelCount == 2)
            mirror->instance->levels[1].threshold = 10000.0f;
    }
    FindTrimMaterials();
}

void VehicleCar::BuildInterior()
{
    VehicleRenderSet& interior = renderSets[kSetInterior];
    if (!interior.IsReady() || IsDisplaySuppressed())
        return;
    interiorGlassRamp = 0.1f;
    interiorGlass = FindMaterial(interior, "GLASS_I");
    FileCollection3D& collection = *interior.collection3D;
    // Fills an element slot by hand, because the interior comes from separate trees outside the
    // body. The node's local matrix is kept as its rest pose.
    auto place = [this](uint32_t element, HierarchyNode* root, const char* name) {
        HierarchyNode* node = FindNode(root, name);
        VehicleDisplayElement& e = displayInstances[element];
        e.node = node;
        e.instance = node ? node->instance : nullptr;
        if (node)
            e.matrix = node->local;
    };
    castRoot = collection.InstantiateHierarchy(ComputeNameKey("D_CAST_I"));
    place(kCast, castRoot, "D_CAST_I");
    cockpitRoot = collection.InstantiateHierarchy(ComputeNameKey("COCK_HR"));
    place(kCockpit, cockpitRoot, "COCK_HR");
    interiorSideRoots[0] = collection.InstantiateHierarchy(ComputeNameKey("INT_HR_L"));
    place(kInteriorLeft, interiorSideRoots[0], "INT_HR_L");
    interiorSideRoots[1] = collection.InstantiateHierarchy(ComputeNameKey("INT_HR_R"));
    if (interiorSideRoots[1])
        place(kInteriorRight, interiorSideRoots[1], "INT_HR_R");
    else {
        // Without a right-hand model a second copy of the left one is made. It is a tree of its
        // own, so it can be placed and freed independently of the left side.
        interiorSideRoots[1] = collection.InstantiateHierarchy(ComputeNameKey("INT_HR_L"));
        place(kInteriorRight, interiorSideRoots[1], "INT_HR_L");
    }
    // castRoot gets no light setups, and OnInteriorReleasing leaves it out in the same way.
    for (HierarchyNode* root : {cockpitRoot, interiorSideRoots[0], interiorSideRoots[1]})
        AssignBodyLightSetups(root, true);
    // Emptied first so that a rebuild does not list materials twice.
    for (auto& list : interiorMaterials)
        list.clear();
    Render2DM& file = *interior.materials;
    for (uint32_t i = 0; i < file.GetMaterialCount(); ++i) {
        const uint64_t key = file.GetMaterialHashcode(i);
        Material* m = file.GetMaterial(i);
        // Sorts materials by name prefix without the names. This relies on a name key keeping its
        // first four characters in the low 32 bits and the first three in the low 24.
        const uint32_t low4 = uint32_t(key), low3 = low4 & 0xFFFFFFu;
        std::vector<Material*>* list = nullptr;
        if (low4 == uint32_t(ComputeNameKey("MAT_")))
            list = &interiorMaterials[2];
        else if (low3 == (uint32_t(ComputeNameKey("C1_")) & 0xFFFFFFu))
            list = &interiorMaterials[0];
        else if (low3 == (uint32_t(ComputeNameKey("C2_")) & 0xFFFFFFu))
            list = &interiorMaterials[1];
        // A list takes at most 16 materials; later matches are ignored.
        if (list && m && list->size() < 16)
            list->push_back(m);
    }
    SetupGauges(kCockpit);
    HierarchyNode* cockpit = GetDisplayNode(kCockpit);
    interiorNodes[0] = interiorSideRoots[0];
    interiorNodes[1] = interiorSideRoots[1];
    interiorNodes[2] = FindNode(cockpit, "BELT_L");
    interiorNodes[3] = FindNode(cockpit, "BELT_R");
    // These two belong to the body's doors, not to the interior trees, and stand in for the
    // detailed sides at lower levels.
    lowCockpitSides[0] = FindNode(GetDisplayNode(kDoorLeft), "INT_LR_L");
    lowCockpitSides[1] = FindNode(GetDisplayNode(kDoorRight), "INT_LR_R");
    CollectInteriorNodes();
    fadeListBuilt = false;
}

void VehicleCar::OnInteriorReleasing()
{
    fadeListBuilt = false;
    for (auto& list : interiorMaterials)
        list.clear();
    interiorNodes[2] = interiorNodes[3] = nullptr;
    beltShown[0] = beltShown[1] = true;
    for (GaugeNeedle& gauge : gauges)
        gauge.needle = gauge.end = nullptr;
    lowCockpitSides[0] = lowCockpitSides[1] = nullptr;
    interiorGlass = nullptr;
    VehicleRenderSet& interior = renderSets[kSetInterior];
    if (interior.IsReady()) {
        FileCollection3D& collection = *interior.collection3D;
        // Light setups come off while the trees still exist; freeing first would leave this loop
        // walking freed nodes.
        for (HierarchyNode* root : {cockpitRoot, interiorSideRoots[0], interiorSideRoots[1]})
            AssignBodyLightSetups(root, false);
        HierarchyNode** roots[4] = {&castRoot, &interiorSideRoots[0], &interiorSideRoots[1], &cockpitRoot};
        for (HierarchyNode** root : roots)
            if (*root) {
                collection.FreeHierarchy(*root);
                *root = nullptr;
            }
    }
    // Repeated outside the branch so the pointers are dropped even when the interior set is not
    // ready and nothing was freed.
    castRoot = cockpitRoot = nullptr;
    interiorSideRoots[0] = interiorSideRoots[1] = nullptr;
    interiorNodes[0] = interiorNodes[1] = nullptr;
    interiorNodeList.clear();
    for (uint32_t e : {kCockpit, kInteriorLeft, kInteriorRight, kCast})
        if (e < displayInstances.size())
            displayInstances[e].node = nullptr, displayInstances[e].instance = nullptr;
}

void VehicleCar::SetRims(const void* row)
{
    // Sizes are copied before the base call, so that a rim rebuild it starts scales with the new
    // row. The default in slot 1 is left alone, since it belongs to the car and not to the rim.
    if (row && row != rimRow) {
        const auto* rim = static_cast<const CarRimRow*>(row);
        rowRimSizes[0] = {rim->frontSize, rim->rearSize, int32_t(rim->flags), rim->spokeCount};
        rimSizes = &rowRimSizes[0];
    }
    VehicleController::SetRims(row);
}

// Puts new rim instances on the nodes under the discs, keeping the originals and their rest scale
// for ReleaseRims. ReleaseRims must come before a second call, otherwise replaced instances and
// scaled values would be saved as the originals.
void VehicleCar::BuildRims()
{
    VehicleRenderSet& front = renderSets[kSetRimA];
    if (!front.IsReady() || IsDisplaySuppressed())
        return;
    // One rim set can serve both axles. ReleaseRims makes the same choice, so instances go back to
    // their own collection.
    VehicleRenderSet& rear = renderSets[kSetRimB].IsReady() ? renderSets[kSetRimB] : front;
    static const char* const kRims[4] = {"D_RIM_FL", "D_RIM_FR", "D_RIM_RL", "D_RIM_RR"};
    static const char* const kTyres[4] = {"D_TIRE_FL", "D_TIRE_FR", "D_TIRE_RL", "D_TIRE_RR"};
    HierarchyNode* rims[4] = {};
    for (uint32_t i = 0; i < 4; ++i) {
        HierarchyNode* disc = GetDisplayNode(kElementDiscs + i);
        rims[i] = FindNode(disc, kRims[i]);
        rimInstances[i] = rims[i] ? rims[i]->instance : nullptr;
        if (rims[i]) {
            rimRestScale[i][0] = rims[i]->local.row[1].y;
            rimRestScale[i][1] = rims[i]->local.row[2].z;
        }
        HierarchyNode* tyre = FindNode(disc, kTyres[i]);
        tyreInstances[i] = tyre ? tyre->instance : nullptr;
    }
    for (uint32_t i = 0; i < 4; ++i) {
        VehicleRenderSet& set = i < 2 ? front : rear;
        RenderSection* descriptor = set.scene->GetInstance(0);
        if (!descriptor || !rims[i])
            continue;
        newRimInstances[i] = set.collection3D->InstantiateInstance(descriptor->Body(), ComputeNameKey(kRims[i]));
        if (!newRimInstances[i])
            continue;
        // The left wheels use light setup 1 and the right wheels setup 2; the release has to
        // remove the same one.
        newRimInstances[i]->AddSetupNode(&lightSetups[(i % 2) == 0 ? 1 : 2]);
        newRimInstances[i]->AddSetupNode(&paintNode);
        rims[i]->instance = newRimInstances[i];
    }
    if (rimSizes && defaultRimSizes) {
        // The ratio of the fitted size to the default: 19 on a car with 17 gives about 1.12. A
        // default of 0 counts as 1 to avoid a division by zero.
        const float frontRatio = defaultRimSizes->frontSize ? float(rimSizes->frontSize) / float(defaultRimSizes->frontSize) : 1.0f;
        const float rearRatio = defaultRimSizes->rearSize ? float(rimSizes->rearSize) / float(defaultRimSizes->rearSize) : 1.0f;
        for (uint32_t i = 0; i < 4; ++i)
            if (rims[i]) {
                const float ratio = i < 2 ? frontRatio : rearRatio;
                // Multiplies the saved rest scale, not the current value, and changes height and
                // length while the width stays as modelled.
                rims[i]->local.row[1].y = rimRestScale[i][0] * ratio;
                rims[i]->local.row[2].z = rimRestScale[i][1] * ratio;
            }
    }
    for (HierarchyNode* rim : rims)
        PropagateTransform(rim, 0);
    spokeCount = rimSizes ? float(rimSizes->spokeCount) : 5.0f;
}

void VehicleCar::ReleaseRims()
{
    VehicleRenderSet& front = renderSets[kSetRimA];
    if (!front.IsReady())
        return;
    VehicleRenderSet& rear = renderSets[kSetRimB].IsReady() ? renderSets[kSetRimB] : front;
    static const char* const kRims[4] = {"D_RIM_FL", "D_RIM_FR", "D_RIM_RL", "D_RIM_RR"};
    for (uint32_t i = 0; i < 4; ++i) {
        // When the display is suppressed the nodes are left untouched, but the instances made by
        // BuildRims are still freed below.
        HierarchyNode* rim = IsDisplaySuppressed() ? nullptr : FindNode(GetDisplayNode(kElementDiscs + i), kRims[i]);
        if (rim) {
            rim->local.row[1].y = rimRestScale[i][0];
            rim->local.row[2].z = rimRestScale[i][1];
            rim->instance = rimInstances[i];
            PropagateTransform(rim, 0);
        }
        if (RenderInstance* made = newRimInstances[i]) {
            made->RemoveSetupNode(&lightSetups[(i % 2) == 0 ? 1 : 2]);
            made->RemoveSetupNode(&paintNode);
            (i < 2 ? front : rear).collection3D->FreeInstance(made);
            newRimInstances[i] = nullptr;
        }
    }
}

// ---- windows, doors, discs

bool HasOpenBodyParts(const CarPhysicsRow* row)
{
    // A null row counts as no, so callers can pass the result of a failed lookup.
    return row && (row->bodyTypeHash == 5666317u || row->bodyTypeHash == 5766317u);
}

// Kept with the car display it opens: the car state only asks.
void CarState::OpenBodyParts()
{
    const CarPhysicsRow* row = GetVehicleRowSource().FindCar(uint32_t(carId));
    if (!row)
        return;
    // The kind is tested before the cast because display may be another sort of vehicle.
    if (display && display->kind == VehicleBase::kKindCar && HasOpenBodyParts(row)) {
        auto* car = static_cast<VehicleCar*>(display);
        car->SetWindow(0, 1.0f);
        car->SetWindow(1, 1.0f);
    }
    // Drops a pending parts command; otherwise OnCarStateUpdate would go on moving the windows
    // just opened.
    if (physicsVehicle)
        motion.partsCommand = 0;
}

// Only records the value and raises the dirty flag. The node moves in Update, so a change made
// while the car is hidden shows once it is visible again.
void VehicleCar::SetWindow(uint32_t side, float value)
{
    if (kind != kKindCar || side > 1)
        return;
    windowOpen[side] = std::clamp(value, 0.0f, 1.0f);
    carFlags |= kWindowsDirty;
}

// Moves a window by a relative step, unlike SetWindow, and clamps so that repeated steps stop at
// either end.
void VehicleCar::MoveWindows(int32_t index, float amount)
{
    if (!(index >= 0 && index < 2)) {
        ::LogAssertFailure("game/vehicle/vehicle_car", unsigned(__LINE__), "index >= 0 && index < 2");
        return;
    }
    if (kind != kKindCar)
        return;
    windowOpen[index] = std::clamp(windowOpen[index] + amount, 0.0f, 1.0f);
    carFlags |= kWindowsDirty;
}

// With apply false the angle is just stored. Otherwise the door is turned from its rest matrix, so
// calls do not add up. The world matrices are not recomputed here.
void VehicleCar::SetDoorAngle(uint32_t side, float angle, bool apply)
{
    if (side > 1)
        return;
    if (carState && kind == kKindCar && apply)
        if (HierarchyNode* door = GetDisplayNode(side ? kDoorRight : kDoorLeft)) {
            Matrix44 rotation;
            RotateY(rotation, angle);
            door->local = MatrixMultiply(rotation, displayInstances[side ? kDoorRight : kDoorLeft].matrix);
        }
    doorAngle[side] = angle;
}

// Also starts from the rest matrix, so it replaces a rotation set by SetDoorAngle. The angle has
// the opposite sign here, and doorAngle is not updated.
void VehicleCar::SetDoorPose(uint32_t side, float height, float angle)
{
    if (side > 1)
        return;
    if (HierarchyNode* door = GetDisplayNode(kDoorLeft + side)) {
        Matrix44 m;
        RotateY(m, -angle);
        m.row[3].y += height;
        door->local = MatrixMultiply(m, displayInstances[kDoorLeft + side].matrix);
    }
}

// Takes effect when OnInteriorChanged next runs at level 4, where the belt nodes are shown or
// hidden.
void VehicleCar::SetBeltShown(uint32_t side, bool shown)
{
    if (side < 2)
        beltShown[side] = shown;
}

void VehicleCar::SetDiscMatrix(uint32_t wheel, const Matrix44& matrix)
{
    if (kind > 3 || IsDisplaySuppressed() || wheel > 3)
        return;
    // Replaces the disc's motion from its rest matrix. The rims are nodes below the disc, so the
    // size scaling BuildRims put on them survives.
    if (HierarchyNode* disc = GetDisplayNode(kElementDiscs + wheel))
        disc->local = MatrixMultiply(matrix, displayInstances[kElementDiscs + wheel].matrix);
}

// ---- per frame

void VehicleCar::OnCarStateUpdate(CarState* car, float delta, void* /*userData*/)
{
    if (!HasElements() || !GetDisplayNode(kElementBody) || IsDisplaySuppressed() || !car || !car->simulated)
        return;
    MoveCarWheels(car, delta);
    if (car->motion.partsCommand != 0) {
        // A negative command opens and a positive one closes, at half the full travel per unit of
        // time. With a delta of 0.02 the step is 0.01, so a full move takes about 100 updates.
        const float amount = car->motion.partsCommand < 0 ? delta * 0.5f : -delta * 0.5f;
        MoveWindows(0, amount);
        MoveWindows(1, amount);
    }
    UpdateVisibility(250.0f);
    if (IsVisible())
        MarkVisibleFrame(paintValues);
}

void VehicleCar::Update(float time, float delta)
{
    if ((displayFlags & (kDisplayActive | kDisplayVisible)) == (kDisplayActive | kDisplayVisible)) {
        // The flag is cleared only here, in the visible branch, so movement during hidden frames
        // is caught up in one step.
        if (carFlags & kWindowsDirty) {
            for (uint32_t side = 0; side < 2; ++side)
                if (windowNodes[side])
                    windowNodes[side]->local = NodePose::Blend(windowPoses[2 * side], windowPoses[2 * side + 1], windowOpen[side]);
            carFlags = uint8_t(carFlags & ~kWindowsDirty);
        }
        UpdateGauges();
        if ((carFlags & kPopUpHeadlights) && carState) {
            const float before = headlightOpen;
            // Raises or lowers the lamps at five times delta, so a delta of 0.02 takes about ten
            // updates. headlightState is 1 while rising, 0 once fully up, 2 while lowering and 3
            // once fully down. Turning the lights off halfway reverses from the current position.
            if (carState->motion.lightBits & CarMotion::kLightHeadlights) {
                if (headlightOpen < 1.0f) {
                    headlightOpen += delta * 5.0f;
                    headlightState = 1;
                    if (headlightOpen >= 1.0f)
                        headlightOpen = 1.0f, headlightState = 0;
                }
            } else if (headlightOpen > 0.0f) {
                headlightOpen -= delta * 5.0f;
                headlightState = 2;
                if (headlightOpen <= 0.0f)
                    headlightOpen = 0.0f, headlightState = 3;
            }
            // The matrices are rebuilt just when the value moved, so resting lamps cost nothing.
            if (headlightOpen != before)
                for (uint32_t side = 0; side < 2; ++side)
                    if (headlightNodes[side])
                        headlightNodes[side]->local = NodePose::Blend(headlightPoses[side], headlightPoses[side + 2], headlightOpen);
        }
        SelectLod(kCarLod);
        OnInteriorChanged();
        const VehicleViewCamera view = GetVehicleViewCamera();
        // The cockpit is handed to the shadow manager when the interior is loaded and the view has
        // both flag bits. For a car whose kind is not the player's, the lowest bit is not
        // required.
        if ((displayFlags & (kDisplayShown | kDisplayVisible)) == (kDisplayShown | kDisplayVisible) && !IsDisplaySuppressed() &&
            gpMngShadow && (view.flags & 0x40000u) && IsInteriorLoaded() && carState &&
            ((view.flags & 1u) || carState->kind != CarState::kKindPlayer))
            gpMngShadow->AddCockpit(carState);
    }
    // Outside the visibility test, so lights and fades also advance for a hidden car.
    UpdateLightsAndFade(time, delta);
}

void VehicleCar::OnInteriorChanged()
{
    if ((optionFlags & kOptionOverrideVisibility) || IsDisplaySuppressed() || !HasElements())
        return;
    HierarchyNode* root = GetDisplayNode(kElementBody);
    HierarchyNode* cockpit = GetDisplayNode(kCockpit);
    const int32_t level = displayLevel;
    // Level 0 hides the car, 1 shows the low body, 2 the full body on low wheels, 3 adds the full
    // discs, and 4 swaps the low cockpit for the detailed one.
    if (level == 0) {
        Hide(root, true);
        Hide(cockpit, true);
        return;
    }
    Hide(root, level == 1);
    Hide(GetDisplayNode(kElementLowBody), level != 1);
    const bool near = level >= 3;
    for (uint32_t i = 0; i < 4; ++i)
        Hide(GetDisplayNode(kElementDiscs + i), !near);
    if (GetDisplayNode(kElementLowWheels))
        for (uint32_t i = 0; i < 4; ++i)
            Hide(GetDisplayNode(kElementLowWheels + i), near);
    // The cockpit variants are hidden first and one set is revealed below, so two levels of detail
    // do not overlap after a change.
    Hide(cockpit, true);
    Hide(GetDisplayNode(kLowCockpit), true);
    for (uint32_t side = 0; side < 2; ++side) {
        Hide(lowCockpitSides[side], true);
        Hide(interiorSideRoots[side], true);
    }
    // The missing cockpit test lets level 4 fall back to the low cockpit while no interior is
    // loaded.
    if (level == 2 || level == 3 || !cockpit) {
        Hide(GetDisplayNode(kLowCockpit), false);
        Hide(lowCockpitSides[0], false);
        Hide(lowCockpitSides[1], false);
    } else if (level == 4) {
        Hide(cockpit, false);
        Hide(interiorSideRoots[0], false);
        Hide(interiorSideRoots[1], false);
        // Belts are set after their parent cockpit is shown, so a hidden belt stays hidden.
        Hide(interiorNodes[2], !beltShown[0]);
        Hide(interiorNodes[3], !beltShown[1]);
    }
    if (level >= 2)
        for (size_t k = 0; k < auxiliaryNodes.size(); ++k)
            Hide(auxiliaryNodes[k], int32_t(k) != selectedKit);
}

void VehicleCar::SubmitFlares()
{
    SubmitToScenes({cockpitRoot, interiorSideRoots[0], interiorSideRoots[1]}, false);
}

void VehicleCar::SetTransform(const Matrix44& world)
{
    if (IsDisplaySuppressed() || !HasElements())
        return;
    SetDisplayTransform(kElementBody, world, 2);
    if (castRoot)
        SetDisplayTransform(kCast, world, 1);
    if (cockpitRoot)
        SetDisplayTransform(kCockpit, world, 1);
    // The interior sides are trees of their own, so their place comes from locator instances in
    // the body. This must follow the body's placement, or the sides would trail behind the car by
    // one call.
    for (uint32_t side = 0; side < 2; ++side) {
        RenderInstance* locator = FindDisplayRenderInstance(side ? kLocatorRight : kLocatorLeft);
        if (interiorSideRoots[side] && locator) {
            interiorSideRoots[side]->local = locator->world;
            PropagateTransform(interiorSideRoots[side], 0);
        }
    }
    if (GetDisplayNode(kElementShadow))
        SetShadowTransform(world);
    UpdateLowBodyTransforms(world);
    UpdateShadowPlane(world);
}

// Adds the instances of both interior side trees to what the base class collects.
void VehicleCar::CollectFadeNodes()
{
    VehicleController::CollectFadeNodes();
    if (IsDisplaySuppressed())
        return;
    for (HierarchyNode* side : interiorSideRoots) {
        // Nodes are chained through next, so the count marks where the subtree ends: three
        // descendants mean four nodes, the root included. Without it the walk could run on into
        // nodes of another tree.
        uint32_t left = side ? uint32_t(side->descendantCount) + 1 : 0;
        for (HierarchyNode* n = side; n && left > 0; n = n->next, --left)
            if (n->instance)
                fadeList.push_back(n->instance);
    }
}
