/*
 * Seats a character in a car or on a motorbike and keeps its seat, hands and animation state in
 * step with that vehicle. The record supplies animation references that are resolved later against
 * the bank. SetCarState is the hub: it puts the previous vehicle's moved nodes back, picks the
 * database row, looks up the dummies and IK offsets, and refills the expression list of the
 * vehicle family. Driving, held and ikActive are shared state that cinematic messages and the
 * seating methods switch, raising restartAnimations and often seatDirty for later use. Drawing,
 * lighting and the alpha box then depend on the view camera and the seated vehicle.
 */
#include "game/scenaric/entity/entity_driver.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "core/record_cursor.h"
#include "database/car_physics_row.h"
#include "game/avatar/gs_avatar.h"
#include "game/cinematic/cin_res_collection.h"
#include "game/scenaric/entity/avatar_light_factors.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/ik_offset_db.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/mng_car_alpha.h"
#include "game/vehicle/vehicle_resources.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "physics/vehicle/vehicle_gearbox.h"
#include "render/animation/anim_set.h"
#include "render/hierarchy_node.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Each row gives the interior node's name, then the body node's name used as fallback. The row
// index is also the index into the IK record's points, so rows cannot be reordered alone: row 0
// gives the seat point and row 7 the gear knob.
const char* const EntityDriver::kCarDummyNames[kCarDummies][2] = {
    {"DvrSeat_HR", "DvrSeat_LR"},     {"Hand_HR_R", "Hand_LR_R"},       {"Hand_HR_L", "Hand_LR_L"},
    {"Foot_HR_R", "Foot_LR_R"},       {"Foot_HR_L", "Foot_LR_L"},       {"Radio_HR", "Radio_LR"},
    {"Back_HR_L", "Back_LR_L"},       {"Gear_HR", "Gear_LR"},           {"HBK_HR", "HBK_LR"},
    {"Wcd_HR", "Wcd_LR"},             {"PsgSeat_HR", "PsgSeat_LR"},     {"Back_HR_R", "Back_LR_R"},
    {"PsgFoot_HR_R", "PsgFoot_LR_R"}, {"PsgFoot_HR_L", "PsgFoot_LR_L"}, {"PsgSeat_HR", "PsgSeat_LR"},
    {"Seat_HR_L", "Seat_LR_L"},       {"Seat_HR_L", "Seat_LR_L"},       {"Seat_HR_L", "Seat_LR_L"},
    {"Seat_HR_L", "Seat_LR_L"},       {"Seat_HR_L", "Seat_LR_L"},       {"Seat_HR_L", "Seat_LR_L"},
    {"Seat_HR_R", "Seat_LR_R"},       {"Seat_HR_R", "Seat_LR_R"},       {"Seat_HR_R", "Seat_LR_R"},
    {"Seat_HR_R", "Seat_LR_R"},       {"Seat_HR_R", "Seat_LR_R"},       {"Seat_HR_R", "Seat_LR_R"},
};
// Bike dummies have one name each, looked up in the body hierarchy. The index pairs with the
// points of the bike IK record, and entry 0 gives the seat point.
const char* const EntityDriver::kBikeDummyNames[kBikeDummies] = {"DvrSeat_HR", "Hand_R", "Hand_L", "Foot_R",
                                                                  "Foot_L"};

namespace {

// The dummy never looked up (the windscreen).
constexpr int32_t kDummyNeverLooked = 9;
// The position of a key in this table is the gearbox kind that ReadGearboxKind stores, so the
// order matters.
constexpr uint64_t kGearboxKeys[4] = {543531u, 553531u, 563531u, 573531u};

// Without a physics vehicle it returns false and leaves the output untouched, so the caller must
// check the result before reading it.
bool DriverDefaultGearbox(const CarState& car, DriverGearbox* out)
{
    const PhysicsVehicle* vehicle = car.physicsVehicle;
    if (!vehicle)
        return false;
    VehicleGearboxState state;
    vehicle->GetGearboxState(state);
    out->gear = state.gear;
    out->phase = int32_t(vehicle->model.gearbox.shiftStage);
    out->indicator = vehicle->model.gearbox.shiftAnticipation;
    return true;
}

// The vehicle's player-control flag: set while the player's input drives it, cleared while an
// AI vehicle does.
bool DriverDefaultPlayerDriven(const CarState& car)
{
    return car.physicsVehicle && car.physicsVehicle->playerControl != 0;
}

void WriteChain(AnimIK3NParams& chain, uint32_t root, uint32_t middle, uint32_t end)
{
    chain.rootKey = root;
    chain.middleKey = middle;
    chain.endKey = end;
}

// The gearbox kind of a car row (unchanged for another text).
void ReadGearboxKind(const CarPhysicsRow* row, uint32_t* kind)
{
    if (!row || !row->gearboxType)
        return;
    VehicleRowSource& rows = GetVehicleRowSource();
    for (uint32_t i = 0; i < 4; ++i) {
        const char* text = rows.GetCarString(kGearboxKeys[i]);
        // Equal pointers settle the match without reading the text; strcmp covers equal texts
        // stored at different addresses. A key without text is passed over.
        if (text && (text == row->gearboxType || std::strcmp(text, row->gearboxType) == 0)) {
            *kind = i;
            return;
        }
    }
}

// A missing row counts as not convertible, which gives the ordinary in-car light preset in
// SetDriving.
bool IsConvertibleRow(const CarPhysicsRow* row)
{
    return row && (row->bodyTypeHash == 5666317u || row->bodyTypeHash == 5766317u);
}

} // namespace

// Returned by reference to a single static object, so a caller can replace either function for all
// drivers; the defaults read the physics vehicle.
DriverVehicleHooks& GetDriverVehicleHooks()
{
    static DriverVehicleHooks hooks{&DriverDefaultGearbox, &DriverDefaultPlayerDriven};
    return hooks;
}

// The interior search ignores display suppression, while the body search finds nothing on a
// suppressed vehicle. Null means a missing vehicle, root or node alike, and callers use that to
// try a fallback name.
HierarchyNode* DriverFindVehicleNode(VehicleBase* vehicle, const char* name, bool interior)
{
    if (!vehicle || !name)
        return nullptr;
    HierarchyNode* root = interior ? vehicle->GetInteriorRoot()
                                   : (vehicle->IsDisplaySuppressed() ? nullptr : vehicle->bodyHierarchy);
    return root ? HierarchyNode::FindByHashcode(root, ComputeNameKey(name)) : nullptr;
}

EntityDriver::EntityDriver()
{
    // Chains, head target and seat links of the car list in their storage order.
    SetDriving(true);
    // Gives the player the address of an expression list held in this object, which is why the
    // destructor has to take it back.
    SetupExpressions(7);
}

EntityDriver::~EntityDriver()
{
    // A driver torn down in its seat leaves the car first: the camera reads the car's driver
    // inside the physics step.
    if (carState && carState->driver == this) {
        PhysicsLock lock;
        carState->driver = nullptr;
    }
    // The lists are members and are about to be destroyed, so the player must not keep pointing at
    // them. A root set by someone else is left alone.
    if (animPlayer.ExpressionRoot() == &carList || animPlayer.ExpressionRoot() == &bikeList)
        animPlayer.SetExpressionRoot(nullptr, -1);
}

// ---- record

void EntityDriver::ReadList(RecordCursor& cursor, DriverAnimation* list, int32_t* count, uint32_t newVersion)
{
    const uint32_t version = ScenaricFormatVersion();
    // A list older than its own layout version leaves both the table and the count as they were.
    if (version < newVersion) {
        // Two references of the old layout, read and dropped.
        for (int i = 0; i < 2 && !cursor.Failed(); ++i) {
            // The references still have to be read, because that is what moves the cursor to the
            // next field of the record.
            AnimStateRef dropped;
            dropped.Read(cursor);
        }
        return;
    }
    const uint32_t n = cursor.ReadU32();
    if (cursor.Failed())
        return;
    if (n > uint32_t(kMaxAnims))
        ::LogAssertFailure(__FILE__, unsigned(__LINE__), "pOutAnims == nullptr || count <= maxAnims");
    int32_t kept = 0;
    for (uint32_t i = 0; i < n && !cursor.Failed(); ++i) {
        AnimStateRef ref;
        ref.Read(cursor);
        if (cursor.Failed())
            break;
        // Entries beyond the table are read but not stored, so the cursor still ends after the
        // whole list. With kMaxAnims + 2 entries in the record, the last two are dropped and the
        // count becomes kMaxAnims.
        if (kept < kMaxAnims)
            list[kept++].ref = std::move(ref);
    }
    if (count)
        *count = kept;
}

// The fields have no tags, so the reading order and the version limits define the layout. Version
// 24, for example, reads two old references for the bike list, a counted list for the car, skips 4
// bytes and has no stances; version 31 has two counted lists and then the stances.
void EntityDriver::ReadSerialized(RecordCursor& cursor)
{
    EntityAvatar::ReadSerialized(cursor);
    if (cursor.Failed())
        return;
    ReadList(cursor, bikeAnims, &bikeAnimCount, 27);
    if (cursor.Failed())
        return;
    ReadList(cursor, carAnims, &carAnimCount, 23);
    if (cursor.Failed())
        return;
    const uint32_t version = ScenaricFormatVersion();
    if (version < 25)
        cursor.Skip(4);
    if (version >= 31)
        for (DriverAnimation& stance : stanceAnims) {
            if (cursor.Failed())
                break;
            stance.ref.Read(cursor);
        }
}

void EntityDriver::ResolveReferences(ScenaricBank* bank, uint32_t count)
{
    EntityAvatar::ResolveReferences(bank, count);
    if (!gpScenaric)
        return;
    // Takes the first key of the reference and tries it as an animation state, then as a clip if
    // that fails. A reference without keys leaves its animation unresolved. The resolvers want the
    // low half first: key 0x0000000200000001 is passed as {1, 2}.
    auto resolve = [&](DriverAnimation& a) {
        if (a.ref.keys.empty())
            return;
        const uint64_t k = a.ref.keys.front();
        const uint32_t key[2] = {uint32_t(k), uint32_t(k >> 32)};
        a.set = gpScenaric->ResolveAnimState(bank, key);
        if (!a.set)
            a.clip = reinterpret_cast<const AnimClip*>(gpScenaric->ResolveClip(bank, key));
    };
    for (int32_t i = 0; i < std::min(bikeAnimCount, kMaxAnims); ++i)
        resolve(bikeAnims[i]);
    for (int32_t i = 0; i < std::min(carAnimCount, kMaxAnims); ++i)
        resolve(carAnims[i]);
    for (DriverAnimation& a : stanceAnims)
        resolve(a);
}

// The base part is copied even when the target is not a driver. Animations are copied with their
// resolved pointers, so the copy needs no resolving of its own for them; the car and the seat
// state are not copied here.
void EntityDriver::CopyTo(Entity& copy) const
{
    EntityAvatar::CopyTo(copy);
    auto* driver = dynamic_cast<EntityDriver*>(&copy);
    if (!driver)
        return;
    driver->bikeAnimCount = std::min(bikeAnimCount, kMaxAnims);
    // Slots of the target beyond the count keep their old content, so readers must respect the
    // count.
    for (int32_t i = 0; i < driver->bikeAnimCount; ++i)
        driver->bikeAnims[i] = bikeAnims[i];
    driver->carAnimCount = std::min(carAnimCount, kMaxAnims);
    for (int32_t i = 0; i < driver->carAnimCount; ++i)
        driver->carAnims[i] = carAnims[i];
    for (int32_t i = 0; i < kMaxAnims; ++i)
        driver->stanceAnims[i] = stanceAnims[i];
}

// ---- expressions

void EntityDriver::SetupExpressions(int32_t expressionLayer)
{
    WriteChain(chains[0], 0x74D3D78Du, 0xD94546D3u, 0x0F4112F6u);
    // Has the same bones as chains[0] because the bike list solves that limb twice, once before
    // and once after its align expression. The two must keep identical keys; the same holds for
    // chains[1] and bikeChain1b.
    WriteChain(bikeChain0b, 0x74D3D78Du, 0xD94546D3u, 0x0F4112F6u);
    WriteChain(chains[1], 0xD5D9AAC6u, 0x4748F02Bu, 0x3428FA75u);
    WriteChain(bikeChain1b, 0xD5D9AAC6u, 0x4748F02Bu, 0x3428FA75u);
    WriteChain(chains[2], 0xD9B2D508u, 0x74CDCA98u, 0x1F4220F4u);
    WriteChain(chains[3], 0xB4D7252Bu, 0xCFCCB5C6u, 0x3536F885u);
    headTarget.boneKey = 0x6E6970B8u;
    headTarget.childKey = 0x42CAAEAAu;
    static constexpr uint32_t kLinkKeys[6] = {0xD4FDDB3Au, 0xD4FEDB3Au, 0xE8D2FBBEu,
                                              0xE8D2FCBEu, 0xD9D0CE95u, 0xD93741E5u};
    for (int i = 0; i < 6; ++i)
        seatLinks[i].boneKey = kLinkKeys[i];
    for (AnimAlign1NParams* align : {&bikeAlign0, &bikeAlign1}) {
        align->reference[0] = 0.0f;
        align->reference[1] = 1.0f;
        align->weight = align->targetWeight = 1.0f;
    }
    bikeAlign0.boneKey = 0xD8D4C694u;
    bikeAlign1.boneKey = 0xD6C8B12Au;
    // The player gets one list, chosen by the family at the time of this call.
    if (IsBike()) {
        animPlayer.SetExpressionRoot(&bikeList, expressionLayer);
    } else {
        animPlayer.SetExpressionRoot(&carList, expressionLayer);
    }
}

void EntityDriver::UpdateSeat()
{
    // Seat offsets are dropped in one case only: the driver is held and IK is off, the state
    // PostureTail and ResetForCinematic leave behind.
    const bool offsets = ikActive || !held;
    if (seatNode) {
        float height = offsets && carSeatHeight ? *carSeatHeight : 0.0f;
        float depth = offsets && carSeatDepth ? *carSeatDepth : 0.0f;
        // In the intro these two cars get a fixed depth that replaces the record's value, even
        // when offsets are off.
        const auto& hooks = GetAvatarModeHooks();
        if (hooks.inIntro && hooks.inIntro() && carState && (carState->carId == 117 || carState->carId == 245))
            depth = 0.08f;
        // Starts from the saved matrix each time so that offsets do not add up: a height of 0.05
        // applied twice still gives 0.05, not 0.10.
        seatNode->local = seatSaved;
        seatNode->local.row[3].y += height;
        seatNode->local.row[3].z += depth;
        seatNode->dirty = true;
        HierarchyNode::UpdateChildren(seatNode);
    }
    // Done after the seat node has moved, so a seat dummy attached below it is read at its new
    // place.
    if (modelKind == kModelBike || modelKind == kModelCar) {
        // A copy of the dummy, so that clearing its offset below affects this call and not the
        // table.
        DriverDummy dummy = modelKind == kModelBike ? bikeDummies[0] : carDummies[0];
        if (!offsets)
            dummy.offset = nullptr;
        Vec4 point;
        // When the dummy has no node the previous seat point stays in force.
        if (DummyPoint(dummy, &point))
            seatPoint = point;
    }
    seatDirty = false;
}

// Adds the record offset and the extra offset in the dummy's own axes, then transforms the sum by
// the dummy's matrix accumulated up to the root. A record x of 0.02 and an extra x of 0.10 move
// the point 0.12 along the dummy's x axis. Without a node it returns false and does not write the
// output.
bool EntityDriver::DummyPoint(const DriverDummy& dummy, Vec4* out, const Vec4& extra)
{
    if (!dummy.node)
        return false;
    Matrix44 model = dummy.node->local;
    HierarchyNode::AccumulateToRoot(dummy.node, model);
    Vec4 offset{extra.x, extra.y, extra.z, 1.0f};
    if (dummy.offset) {
        offset.x += dummy.offset->point[0];
        offset.y += dummy.offset->point[1];
        offset.z += dummy.offset->point[2];
    }
    *out = MatrixTransform(offset, model);
    out->w = 1.0f;
    return true;
}

void EntityDriver::SetSteeringWheelNode(HierarchyNode* node)
{
    steeringNode = node;
    // The rest pose, which SetCarState writes back when the driver changes vehicle.
    steeringSaved = node ? node->local : Matrix44{};
}

// Reads car dummy 7, so FindCarDummies must have filled the table for the same car first.
void EntityDriver::SetGearLeverNode(HierarchyNode* node)
{
    leverNode = node;
    leverSaved = node ? node->local : Matrix44{};
    leverAngles[0] = 0.0f;
    leverAngles[1] = 0.0f;
    Vec4 knob;
    if (node && DummyPoint(carDummies[7], &knob)) {
        Matrix44 pivot = leverSaved;
        HierarchyNode::AccumulateToRoot(node, pivot);
        const Vec4 d = knob - pivot.row[3];
        const float distance = std::sqrt(Dot3(d, d));
        // The angle shrinks as the knob gets farther from the pivot, and is limited to -0.3
        // radians. At distance 0.5 it is -atan(0.2), about -0.197; at 0.2 it would be about -0.464
        // and becomes -0.3. A zero distance keeps the angle at 0 and avoids the division.
        if (distance > 0.0f)
            leverAngles[1] = std::max(-std::atan(0.1f / distance), -0.3f);
    }
}

void EntityDriver::SetSeatNode(HierarchyNode* node)
{
    seatNode = node;
    // Must be saved before UpdateSeat, which rebuilds the node's matrix from this copy.
    seatSaved = node ? node->local : Matrix44{};
    UpdateSeat();
}

// Clears the table first, so nothing of an earlier car survives when the car, its IK record or its
// display is missing. Offsets are filled even without a display; nodes need a display of the car
// kind.
void EntityDriver::FindCarDummies(DriverDummy* table, CarState* car)
{
    for (int32_t i = 0; i < kCarDummies; ++i)
        table[i] = DriverDummy{};
    if (!car)
        return;
    // The table keeps pointers into this record, not copies, so the record must stay in place
    // while the table is used.
    const IKCarRecord* record = gpScenaric ? gpScenaric->ikOffsets.FindVehicle(car->carId, true) : nullptr;
    if (record)
        for (int32_t i = 0; i < kCarDummies; ++i)
            table[i].offset = &record->points[i];
    VehicleBase* vehicle = car->display;
    if (!vehicle || vehicle->kind != VehicleBase::kKindCar)
        return;
    for (int32_t i = 0; i < kCarDummies; ++i) {
        if (i == kDummyNeverLooked)
            continue;
        // The interior node wins over the body node. If neither exists the node stays null and
        // DummyPoint reports failure for it.
        HierarchyNode* node = DriverFindVehicleNode(vehicle, kCarDummyNames[i][0], true);
        if (!node)
            node = DriverFindVehicleNode(vehicle, kCarDummyNames[i][1], false);
        table[i].node = node;
    }
}

// ---- seating

void EntityDriver::SetCarState(CarState* car)
{
    // The old vehicle gets its seat, wheel and lever back in their rest pose before the pointers
    // are overwritten; otherwise it would keep the pose this driver gave it. A null car simply
    // leaves the vehicle.
    if (carState) {
        for (auto [node, saved] : {std::pair{seatNode, &seatSaved}, std::pair{steeringNode, &steeringSaved},
                                   std::pair{leverNode, &leverSaved}})
            if (node) {
                node->local = *saved;
                node->dirty = true;
                HierarchyNode::UpdateChildren(node);
            }
        if (carState->display)
            carState->display->SetSeatEmpty(0, true);
    }
    carState = car;
    // These point into the IK record of the previous vehicle. Null stands for no value, as
    // UpdateSeat tests for the seat height and depth.
    carLayer2Weight = carSeatHeight = carSeatDepth = nullptr;
    bikeLayer4Weight = bikePitch = bikeLeanFull = bikeLeanNone = nullptr;
    steeringNode = leverNode = seatNode = nullptr;
    steeringSaved = leverSaved = seatSaved = Matrix44{};
    carRow = nullptr;
    carRowIsBike = false;
    VehicleRowSource& rows = GetVehicleRowSource();
    if (car && rows.HasRows()) {
        uint32_t rowId = uint32_t(car->carId);
        const CarPhysicsRow* row = rows.FindCar(rowId);
        // A vehicle showing fallback resources takes the row of the substitute: 666 when its own
        // id passes the bike test, 999 otherwise. The test has to run on the original id, before
        // rowId is replaced.
        if (row && car->resources && (car->resources->flags & VehicleResources::kFallback)) {
            rowId = rows.IsCarNamePlaceholder(rowId) ? 666u : 999u;
            row = rows.FindCar(rowId);
        }
        const bool bike = row && rows.IsCarNamePlaceholder(rowId);
        carRowIsBike = bike;
        // Without a row the model kind keeps its previous value, while the family below falls back
        // to car.
        if (row)
            modelKind = bike ? kModelBike : kModelCar;
        family = bike ? kFamilyBike : kFamilyCar;
        ReadGearboxKind(row, &gearboxKind);
        carRow = row;
        VehicleBase* vehicle = car->display;
        if (!bike) {
            // Uses the car's own id for the IK record, even when the row came from a substitute.
            // It runs before the seat and lever nodes are set because both read the dummies.
            FindCarDummies(carDummies, car);
            if (const IKCarRecord* record = gpScenaric ? gpScenaric->ikOffsets.FindVehicle(car->carId, true) : nullptr) {
                // Set before SetSeatNode, whose UpdateSeat call applies the height and depth at
                // once.
                carLayer2Weight = &record->seatValues[0];
                carSeatHeight = &record->seatValues[1];
                carSeatDepth = &record->seatValues[2];
            }
            if (vehicle && vehicle->kind == VehicleBase::kKindCar) {
                interiorShown = vehicle->HasInteriorModels();
                HierarchyNode* seat = DriverFindVehicleNode(vehicle, "Seat_HR_L", true);
                if (!seat)
                    seat = DriverFindVehicleNode(vehicle, "Seat_LR_L", false);
                SetSeatNode(seat);
                // An interior steering wheel decides for the interior nodes. Without one the
                // body's wheel is used, and the lever is looked up only if an interior hierarchy
                // exists.
                if (HierarchyNode* wheel = DriverFindVehicleNode(vehicle, "STEER_HR", true)) {
                    SetSteeringWheelNode(wheel);
                    SetGearLeverNode(DriverFindVehicleNode(vehicle, "GEAR", true));
                } else {
                    SetSteeringWheelNode(DriverFindVehicleNode(vehicle, "Steer_LR", false));
                    if (vehicle->GetInteriorRoot())
                        SetGearLeverNode(DriverFindVehicleNode(vehicle, "GEAR", true));
                }
                vehicle->SetSeatEmpty(0, !driving);
            }
        } else {
            for (DriverDummy& dummy : bikeDummies)
                dummy = DriverDummy{};
            const IKBikeRecord* record = gpScenaric ? gpScenaric->ikOffsets.FindBike(car->carId, true) : nullptr;
            if (record)
                for (int32_t i = 0; i < kBikeDummies; ++i)
                    bikeDummies[i].offset = &record->points[i];
            const bool bikeVehicle = vehicle && vehicle->kind == VehicleBase::kKindBike;
            if (bikeVehicle && !vehicle->IsDisplaySuppressed())
                for (int32_t i = 0; i < kBikeDummies; ++i)
                    bikeDummies[i].node = DriverFindVehicleNode(vehicle, kBikeDummyNames[i], false);
            if (record) {
                bikeLayer4Weight = &record->bikeValues[0];
                bikePitch = &record->bikeValues[1];
                bikeLeanFull = &record->bikeValues[2];
                bikeLeanNone = &record->bikeValues[3];
            }
            // No seat node is set for a bike, so this call only refreshes the seat point from
            // dummy 0, and it has to follow the dummy lookup.
            UpdateSeat();
            if (bikeVehicle)
                interiorShown = vehicle->HasInteriorModels();
        }
    }
    // The expression lists of the vehicle family.
    carList.Clear();
    // Both lists are emptied and one is refilled, so the list of the other family stays empty.
    bikeList.Clear();
    if (!IsBike()) {
        for (AnimExpression* e : std::initializer_list<AnimExpression*>{&headTarget, &chains[1], &chains[0], &chains[3],
                                                                        &chains[2], &seatLinks[0], &seatLinks[1],
                                                                        &seatLinks[2], &seatLinks[3], &seatLinks[4],
                                                                        &seatLinks[5]})
            carList.Append(e);
    } else {
        // The order is part of the result: for each of the first two limbs the chain comes first,
        // then the align, then the second chain on the same bones.
        for (AnimExpression* e : std::initializer_list<AnimExpression*>{&chains[1], &bikeAlign1, &bikeChain1b,
                                                                        &chains[0], &bikeAlign0, &bikeChain0b,
                                                                        &chains[3], &chains[2]})
            bikeList.Append(e);
    }
    layer1Switch = true;
    restartAnimations = true;
}

void EntityDriver::SetDriving(bool on)
{
    driving = on;
    // A motorbike rider does not count as seated in a car and keeps the outdoor light preset.
    const bool carSeated = on && carState && carRow && !carRowIsBike;
    if (carSeated) {
        lightPreset = IsConvertibleRow(carRow) ? gAvatarLightFactors.convertible : gAvatarLightFactors.inCar;
    } else {
        lightPreset = gAvatarLightFactors.outCar;
        if (!on)
            ResetAnimLayers();
    }
    // Seat 0 of a car is shown empty exactly when the driver is not driving; bikes are left out.
    if (carState && carState->display && carState->display->kind == VehicleBase::kKindCar)
        carState->display->SetSeatEmpty(0, !on);
    restartAnimations = true;
}

bool EntityDriver::SeatInPlayerCar()
{
    CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    if (!car)
        return false;
    if (car->driver) {
        // Already in the seat: succeeds without seating again, so the running animations are not
        // disturbed.
        if (car->driver == this)
            return true;
        car->DetachDriver();
        ResetAnimLayers();
    }
    // Checked again after the detach, so a car that still has a driver is refused and not taken
    // over.
    if (!car->driver && gpScenaric)
        return gpScenaric->SeatDriver(car, this);
    return false;
}

void EntityDriver::ResetAnimLayers()
{
    for (int32_t i = 0; i < int32_t(animPlayer.Layers().size()); ++i)
        animPlayer.ResetLayer(i);
}

// Takes the driver out of the driving pose but keeps carState, so ResumeDriving can bring it back
// without a new SetCarState. Held with IK off also makes UpdateSeat drop the seat offsets.
void EntityDriver::ResetForCinematic()
{
    driving = false;
    lightPreset = gAvatarLightFactors.outCar;
    ResetAnimLayers();
    if (carState && carState->display)
        carState->display->SetSeatEmpty(0, true);
    held = true;
    ikActive = false;
    restartAnimations = true;
    seatDirty = true;
}

// Undoes ResetForCinematic. SetDriving restores the light preset and marks a car's seat as taken;
// a rider also gets the helmet back, which a cinematic may have hidden.
void EntityDriver::ResumeDriving()
{
    SetDriving(true);
    held = false;
    ikActive = true;
    restartAnimations = true;
    seatDirty = true;
    if (IsBike() && renderObject)
        renderObject->clothes[kPartHelmet].SetVisible(true);
}

// Returns false when there is no player car. The message handler ignores the result, so the
// posture change goes ahead either way.
bool EntityDriver::SeatForPosture()
{
    if (gpScenaric && gpScenaric->localPlayer.carState)
        return SeatInPlayerCar();
    return false;
}

// The common end of the held postures: no IK, seat offsets dropped, animations restarted from
// cleared layers.
void EntityDriver::PostureTail()
{
    held = true;
    ResetAnimLayers();
    ikActive = false;
    restartAnimations = true;
    seatDirty = true;
    ResetAnimLayers();
}

// The base avatar sees the message first and can consume it. The codes here then choose a posture:
// avm1 out of the seat, avm2 seated but held without IK, avm3 seated with IK, avm4 normal driving.
// True means the message was consumed; an empty or unknown code returns false.
bool EntityDriver::OnCinematicMessage(const CinematicMessage& message)
{
    if (EntityAvatar::OnCinematicMessage(message))
        return true;
    const uint32_t code = CinematicCode(message.text);
    if (!code)
        return false;
    if (code == CinematicCode("avm1")) {
        driving = false;
        lightPreset = gAvatarLightFactors.outCar;
        ResetAnimLayers();
        if (carState && carState->display)
            carState->display->SetSeatEmpty(0, true);
        held = true;
        ikActive = false;
        avatarMode = 1;
        PostureTail();
        return true;
    }
    if (code == CinematicCode("avm2")) {
        SeatForPosture();
        SetDriving(true);
        held = true;
        ikActive = false;
        avatarMode = 2;
        PostureTail();
        return true;
    }
    if (code == CinematicCode("avm3")) {
        SeatForPosture();
        SetDriving(true);
        ikActive = true;
        // A rider goes straight to the driving mode 4. In a car the driver is held, but with IK
        // on, so UpdateSeat still applies the seat offsets.
        if (IsBike()) {
            held = false;
            avatarMode = 4;
        } else {
            held = true;
            ResetAnimLayers();
            avatarMode = 3;
        }
        restartAnimations = true;
        seatDirty = true;
        return true;
    }
    if (code == CinematicCode("avm4")) {
        SeatForPosture();
        // A repeated message in mode 4 skips this block, so the animations are not restarted.
        if (avatarMode != 4) {
            SetDriving(true);
            held = false;
            ikActive = true;
            restartAnimations = true;
            seatDirty = true;
        }
        avatarMode = 4;
        return true;
    }
    if (code == CinematicCode("heof") || code == CinematicCode("heon")) {
        if (IsBike() && renderObject)
            renderObject->clothes[kPartHelmet].SetVisible(code == CinematicCode("heon"));
        // Consumed even when there is no bike or no render object to change.
        return true;
    }
    return false;
}

// ---- drawing

bool EntityDriver::Draw(RenderScene* scene)
{
    const AvatarViewCamera camera = GetAvatarViewCamera();
    if (camera.valid) {
        const auto& hooks = GetAvatarModeHooks();
        const bool garage = hooks.gameModeId && hooks.gameModeId() == 10;
        const bool player = kind == kKindPlayerDriver;
        // The player's head is hidden in views with either of the 0xC0000 bits, unless the foot is
        // down or the mode is the garage. The next test also hides it when the view has neither
        // 0x20000 nor 4.
        bool show = !((camera.viewFlags & 0xC0000u) && player && !garage && !footDown);
        if (player && !garage && !(camera.viewFlags & 0x20000u) && !(camera.viewFlags & 4u))
            show = false;
        SetHeadVisible(show);
        // Skips the player's whole body when bit 0x10000 is set without 0x40000: flags 0x10000
        // skip it, 0x50000 draw it. Camera kind 6 still draws. The result is true, as nothing
        // failed.
        if (player && (camera.viewFlags & 0x50000u) == 0x10000u && camera.kind != 6)
            return true;
    }
    return EntityAvatar::Draw(scene);
}

void EntityDriver::SetHeadVisible(bool visible)
{
    EntityAvatar::SetHeadVisible(visible);
    // When hiding, what the base class did stands; showing hair or helmet here would bring part of
    // the head back.
    if (!visible || !renderObject)
        return;
    // Hair and helmet exclude each other: a rider who is driving wears the helmet, everyone else
    // shows hair.
    const bool helmet = IsBike() && driving;
    renderObject->clothes[kPartHair].SetVisible(!helmet);
    renderObject->clothes[kPartHelmet].SetVisible(helmet);
}

int32_t EntityDriver::GetDrawListId()
{
    const AvatarViewCamera camera = GetAvatarViewCamera();
    if (!camera.valid)
        return EntityAvatar::GetDrawListId();
    const auto& hooks = GetAvatarModeHooks();
    const bool player = kind == kKindPlayerDriver;
    int32_t a = 40;
    if (player || (hooks.scenePass && hooks.scenePass()))
        a = 76;
    const bool garage = hooks.gameModeId && hooks.gameModeId() == 10;
    int32_t list;
    // The intro close-up's own list is not taken (README, "What it does not do yet").
    if (player && (camera.viewFlags & 0xC0000u) && !garage)
        list = kListIntroCloseUp;
    else
        list = a;
    // List 76 means the base class decides, and its choice does not go through the alpha step
    // below.
    if (list == 76)
        return EntityAvatar::GetDrawListId();
    // With an alpha slot the driver is drawn in the list the alpha manager returns for that slot.
    if (carAlphaSlot >= 0 && gpMngCarAlpha)
        list = gpMngCarAlpha->SetAlphaScene(list, carAlphaSlot);
    return list;
}

void EntityDriver::GetCarAlphaParams(float out[4])
{
    if (!carState || !carState->display) {
        EntityAvatar::GetCarAlphaParams(out);
        return;
    }
    if (!IsBike()) {
        carState->display->ComputeScreenRect(out);
        return;
    }
    // A rider sits above the motorbike: the box of the car state's width, twice its height
    // and its length, raised by its height, seen by the camera of the rider's own draw list.
    const Vec4 dim = carState->motion.dimensions;
    // The rows are the box axes in world space. With a height of 0.6 the up axis is scaled by 1.2
    // and the origin rises by 0.6 along the vehicle's own up axis, so the box leans with the bike.
    const Matrix44& frame = carState->motion.worldTransform;
    Matrix44 box;
    box.row[0] = frame.row[0] * dim.x;
    box.row[1] = frame.row[1] * (2.0f * dim.y);
    box.row[2] = frame.row[2] * dim.z;
    box.row[3] = frame.row[3] + frame.row[1] * dim.y;
    box.row[3].w = 1.0f;
    carState->display->ComputeBoxScreenRect(box, GetDrawListId(), out);
}

void EntityDriver::ComputeLighting()
{
    // A driver at the wheel takes the light of the vehicle's interior; outside it, the avatar's
    // own lighting applies. Driving a car that has no display leaves the lighting as it was.
    if (!driving || !carState) {
        EntityAvatar::ComputeLighting();
        return;
    }
    if (carState->display)
        TakeInteriorLight(*carState->display);
}

void EntityDriver::SetHeadMatrix(const Matrix44& matrix)
{
    EntityAvatar::SetHeadMatrix(matrix);
    // With row vectors, multiplying by the inverse of the car's world matrix gives the head
    // relative to the car. Without a car the last value is kept.
    if (carState)
        headInCar = MatrixMultiply(matrix, MatrixInverted(carState->motion.worldTransform));
}
