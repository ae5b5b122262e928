// The driver: its record lists, how it is seated on a car state (rows, gearboxes, dummies, the
// lever throw), its posture messages, and the driving animation on the real animation player:
// the steering filter and wheel, the gear state machine, the motorbike's stopped rule and
// stance, and a seated driver steered end to end.
#include "core/key_curve.h"
#include "game/avatar/avatar_clothes.h"
#include "core/name_hash.h"
#include "core/record_cursor.h"
#include "database/car_physics_row.h"
#include "game/scenaric/entity/entity_avatar_passenger.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/ik_offset_db.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_resources.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/animation/anim_skeleton.h"
#include "render/hierarchy_node.h"
#include "render/render_instance.h"

#include <gtest/gtest.h>
#include "support/anim_writer.h"
#include "support/entity_record_writer.h"
#include "support/fake_vehicle_display.h"
#include "support/log_capture.h"
#include "support/scenario_bank_writer.h"

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Keys and texts run in parallel, and the shared index is the gearbox kind the tests expect: index
// 3, "MANUAL", must give kGearboxManual.
constexpr uint64_t kDriverGearboxKeys[4] = {543531u, 553531u, 563531u, 573531u};
const char* const kDriverGearboxTexts[4] = {"AUTO", "SEMI", "SEQUENTIAL", "MANUAL"};

// Car rows by id: the motorbike rows name the reserved car name; gearbox texts by key.
class DriverRows : public VehicleRowSource {
public:
    // Registers itself as the global row source, and the destructor sets that source to null
    // instead of restoring an earlier one. Two instances therefore must not overlap, and one must
    // exist before a driver is seated on a car.
    DriverRows() { SetVehicleRowSource(this); }
    ~DriverRows() override { SetVehicleRowSource(nullptr); }
    // The default of -1 stores "OTHER", which matches none of the four gearbox texts. The returned
    // reference stays valid when more rows are added, because std::map does not move its elements.
    CarPhysicsRow& Add(uint32_t id, bool bike, int32_t gearbox = -1)
    {
        CarPhysicsRow& row = rows[id];
        row.gearboxType = gearbox >= 0 ? kDriverGearboxTexts[gearbox] : "OTHER";
        if (bike)
            bikes.insert(id);
        return row;
    }
    const CarPhysicsRow* FindCar(uint32_t id) override
    {
        auto it = rows.find(id);
        return it == rows.end() ? nullptr : &it->second;
    }
    bool HasRows() override { return true; }
    // A motorbike is recognised by its reserved name, so membership in the set is all that marks a
    // row as one.
    bool IsCarNamePlaceholder(uint32_t id) override { return bikes.count(id) != 0; }
    const char* GetCarString(uint64_t key) override
    {
        for (int i = 0; i < 4; ++i)
            if (key == kDriverGearboxKeys[i])
                return kDriverGearboxTexts[i];
        return nullptr;
    }
    std::map<uint32_t, CarPhysicsRow> rows;
    std::set<uint32_t> bikes;
};

// A car display whose interior and exterior are small hierarchies of named nodes.
class DriverTestVehicle : public testsupport::FakeVehicleDisplay {
public:
    // Root and HasInteriorModels change together through interiorShown, so clearing the flag makes
    // the vehicle lose its interior while the nodes themselves stay alive.
    HierarchyNode* GetInteriorRoot() const override { return interiorShown ? interior : nullptr; }
    bool HasInteriorModels() const override { return interiorShown; }
    HierarchyNode* interior = nullptr;
    bool interiorShown = true;
};

// Named nodes under one root, each at a translation in the root's space.
class DriverNodeTree {
public:
    // The root goes in while the list is empty, so it gets no parent; every later Add hangs its
    // node directly under it.
    explicit DriverNodeTree(const char* rootName) { Add(rootName, {0, 0, 0}); }
    // Builds a flat tree in list form: each new node is a child of the root and is chained through
    // next from the node added before it, the first child from the root itself. Three calls after
    // the root leave a chain of four nodes and a descendantCount of 3.
    HierarchyNode* Add(const char* name, const Vec4& at)
    {
        auto instance = std::make_unique<RenderInstance>();
        // The node is found by the key of its name, so the spelling passed to Add must match what
        // the driver looks up.
        instance->hashcode = ComputeNameKey(name);
        auto node = std::make_unique<HierarchyNode>();
        node->instance = instance.get();
        node->local.row[3] = {at.x, at.y, at.z, 1.0f};
        if (!nodes.empty()) {
            node->parent = nodes.front().get();
            // The new node is not in the vector yet, so back() is still the previous one. Pushing
            // first would link the node to itself.
            nodes.back()->next = node.get();
            ++nodes.front()->descendantCount;
        }
        instances.push_back(std::move(instance));
        nodes.push_back(std::move(node));
        return nodes.back().get();
    }
    HierarchyNode* Root() { return nodes.front().get(); }
    // The vectors own the objects through unique_ptr, so raw pointers handed out by Add survive
    // when a vector grows, but not the end of the tree.
    std::vector<std::unique_ptr<RenderInstance>> instances;
    std::vector<std::unique_ptr<HierarchyNode>> nodes;
};

// The hooks are plain function pointers with no context argument, so the values they report have
// to live in globals that a test writes before each call.
DriverGearbox gDriverTestGearbox;
bool gDriverTestPlayerDriven = false;
bool DriverTestGearbox(const CarState&, DriverGearbox* out)
{
    *out = gDriverTestGearbox;
    return true;
}
bool DriverTestPlayerDriven(const CarState&) { return gDriverTestPlayerDriven; }

// The test gearbox and player flag in place of the physics vehicle's.
struct DriverHooksScope {
    // Keeps the installed hooks, swaps in the test's and resets both globals, so no value leaks in
    // from an earlier test. The tests declare it first, which makes it the last object destroyed,
    // after the driver that calls the hooks.
    DriverHooksScope()
    {
        saved = GetDriverVehicleHooks();
        GetDriverVehicleHooks() = DriverVehicleHooks{&DriverTestGearbox, &DriverTestPlayerDriven};
        gDriverTestGearbox = DriverGearbox{};
        gDriverTestPlayerDriven = false;
    }
    ~DriverHooksScope() { GetDriverVehicleHooks() = saved; }
    DriverVehicleHooks saved;
};

AvatarViewCamera gDriverTestCamera;
// Returns the camera's own valid flag, so a default camera and a usable one can both be reported
// through the same function.
bool DriverTestCamera(AvatarViewCamera* out)
{
    *out = gDriverTestCamera;
    return out->valid;
}

// A car (id 10) with its interior dummies, steering wheel, lever and seat.
struct DriverCar {
    // Lays out the interior nodes and two exterior ones. "Radio_LR" has no interior counterpart,
    // which is what forces a look-up to fall back to the exterior, while the steering wheel exists
    // in both so a test can tell which one was picked.
    DriverCar()
    {
        interior.Add("Seat_HR_L", {0.4f, 0.3f, -0.1f});
        steering = interior.Add("STEER_HR", {0.4f, 0.9f, 0.5f});
        lever = interior.Add("GEAR", {0.0f, 0.5f, 0.3f});
        interior.Add("Gear_HR", {0.0f, 0.6f, 0.3f}); // the knob 0.1 above the lever's pivot
        interior.Add("DvrSeat_HR", {0.4f, 0.35f, -0.1f});
        handLeft = interior.Add("Hand_HR_L", {0.6f, 0.9f, 0.45f});
        interior.Add("Hand_HR_R", {0.2f, 0.9f, 0.45f});
        interior.Add("Foot_HR_R", {0.3f, 0.1f, 0.8f});
        interior.Add("Foot_HR_L", {0.5f, 0.1f, 0.8f});
        interior.Add("Back_HR_L", {0.4f, 1.0f, -0.3f});
        interior.Add("Wcd_HR", {0.4f, 1.2f, 0.9f});
        exterior.Add("Steer_LR", {0.4f, 0.9f, 0.5f});
        exterior.Add("Radio_LR", {0.1f, 0.7f, 0.6f});
        display.interior = interior.Root();
        display.bodyHierarchy = exterior.Root();
        display.kind = VehicleBase::kKindCar;
        // The test's DriverRows needs a row with this id before SetCarState, or the gearbox kind
        // stays as it was.
        car.carId = 10;
        // Car and display refer to each other. A test that uses another CarState has to set both
        // links again.
        car.display = &display;
        display.carState = &car;
    }
    DriverNodeTree interior{"Cockpit"};
    DriverNodeTree exterior{"Body"};
    HierarchyNode* steering = nullptr;
    HierarchyNode* lever = nullptr;
    HierarchyNode* handLeft = nullptr;
    DriverTestVehicle display;
    CarState car;
};

// Recovers the signed angle of a rotation about z: row 0 starts with the cosine and row 1 with
// minus the sine, so atan2 gets both and keeps the sign. The wheel turns at most 1.15 radians,
// well within the range of atan2.
float DriverWheelAngle(const HierarchyNode& node)
{
    return std::atan2(-node.local.row[1].x, node.local.row[0].x);
}

} // namespace

TEST(EntityDriver, RowsGiveTheModelKindAndTheGearboxAndTheDefaultVehicleStandsInForFallbacks)
{
    DriverRows rows;
    rows.Add(10, false, 3);
    rows.Add(20, true, 2);
    rows.Add(999, false, 1);
    rows.Add(666, true, 0);
    rows.Add(30, false);
    const struct {
        uint32_t carId;
        bool fallback;
        uint32_t model;
        int32_t family;
        uint32_t gearbox;
    } cases[] = {
        {10, false, EntityDriver::kModelCar, EntityDriver::kFamilyCar, 3},
        {20, false, EntityDriver::kModelBike, EntityDriver::kFamilyBike, 2},
        {10, true, EntityDriver::kModelCar, EntityDriver::kFamilyCar, 1},   // row 999
        {20, true, EntityDriver::kModelBike, EntityDriver::kFamilyBike, 0}, // row 666
        {30, false, EntityDriver::kModelCar, EntityDriver::kFamilyCar, 2},  // another text: unchanged
        {77, false, EntityDriver::kModelCar, EntityDriver::kFamilyCar, 2},  // no row: unchanged
    };
    VehicleResources resources;
    resources.flags = VehicleResources::kFallback;
    // One driver serves all the cases, so each seating has to replace what the previous car left
    // behind.
    EntityDriver driver;
    driver.gearboxKind = 2;
    for (const auto& c : cases) {
        CarState car;
        car.carId = int32_t(c.carId);
        car.resources = c.fallback ? &resources : nullptr;
        // Puts back a known kind, because these two cases expect no change and the case before
        // them left 0.
        if (c.carId == 30 || c.carId == 77)
            driver.gearboxKind = 2;
        driver.SetCarState(&car);
        EXPECT_EQ(driver.modelKind, c.model) << c.carId << " " << c.fallback;
        EXPECT_EQ(driver.family, c.family) << c.carId << " " << c.fallback;
        EXPECT_EQ(driver.gearboxKind, c.gearbox) << c.carId << " " << c.fallback;
        EXPECT_TRUE(driver.restartAnimations && driver.layer1Switch);
        // Unseats before the loop's car goes out of scope, since the driver outlives it.
        driver.SetCarState(nullptr);
    }
}

TEST(EntityDriver, SeatingFindsTheDummiesButNeverNineAndALeverKnobCloseToItsPivotThrowsAtMostPointThree)
{
    DriverRows rows;
    rows.Add(10, false, 3);
    DriverCar fixture;
    // Filled by a static call, so the look-up is checked without any driver being seated.
    DriverDummy table[EntityDriver::kCarDummies];
    EntityDriver::FindCarDummies(table, &fixture.car);
    EXPECT_EQ(table[2].node, fixture.handLeft) << "the interior's node";
    EXPECT_NE(table[5].node, nullptr) << "the exterior's when the interior lacks it";
    EXPECT_EQ(table[9].node, nullptr) << "dummy 9 is never looked up";
    EXPECT_EQ(table[2].offset, nullptr) << "no IK record";

    EntityDriver driver;
    driver.SetCarState(&fixture.car);
    EXPECT_EQ(driver.steeringNode, fixture.steering);
    EXPECT_EQ(driver.leverNode, fixture.lever);
    EXPECT_TRUE(driver.interiorShown);
    EXPECT_FLOAT_EQ(driver.leverAngles[0], 0.0f);
    // The knob sits 0.1 above the pivot, so the unclamped angle is pi/4, far over the limit.
    // leverAngles[0] is the even-gear angle and stays 0; this one serves the odd gears.
    EXPECT_FLOAT_EQ(driver.leverAngles[1], -0.3f) << "atan(0.1 / 0.1) = 0.785, clamped";
    // The seat reference point is the seat dummy's own position without an IK record.
    EXPECT_FLOAT_EQ(driver.seatPoint.y, 0.35f);
    EXPECT_EQ(fixture.display.seatEmpty[0], 0) << "the driver sits and drives";

    // The vehicle leaves its interior: seated again, the layer-1 switch kept, a restart asked.
    driver.layer1Switch = false;
    // Seating on a car state sets both flags. With both cleared first, the checks can tell a
    // re-seat, which sets the restart flag alone, from a fresh SetCarState.
    driver.restartAnimations = false;
    fixture.display.interiorShown = false;
    // No message announces the change: Update has to notice by itself that the vehicle's interior
    // is gone and look its nodes up again.
    driver.Update(nullptr, 0.02f, 0.0);
    EXPECT_FALSE(driver.interiorShown);
    EXPECT_FALSE(driver.layer1Switch);
    EXPECT_TRUE(driver.restartAnimations);
    EXPECT_NE(driver.steeringNode, fixture.steering) << "the exterior's wheel now";
    driver.SetCarState(nullptr);
    // Leaving the car gives the seat back: the flag was 0 while the driver sat there.
    EXPECT_EQ(fixture.display.seatEmpty[0], 1);
}

TEST(EntityDriver, PostureMessagesSeatHoldAndReleaseAndTheHelmetIsTheMotorbikesOnly)
{
    EntityDriver driver;
    CinematicMessage message;
    message.text = "avm4";
    // The result says whether the text was recognised, not whether anything changed; "heon" on a
    // car driver below also returns true.
    EXPECT_TRUE(driver.OnCinematicMessage(message));
    EXPECT_EQ(driver.avatarMode, 4u);
    EXPECT_TRUE(driver.IsDriving() && driver.ikActive && !driver.held);
    // Already in mode 4: no second SetDriving (which would drive again and ask a restart).
    driver.SetDriving(false);
    driver.restartAnimations = false;
    EXPECT_TRUE(driver.OnCinematicMessage(message));
    EXPECT_FALSE(driver.IsDriving());
    EXPECT_FALSE(driver.restartAnimations);

    message.text = "avm1";
    // Gives "avm1" something to undo, because the previous step left the driver not driving.
    driver.SetDriving(true);
    EXPECT_TRUE(driver.OnCinematicMessage(message));
    EXPECT_EQ(driver.avatarMode, 1u);
    EXPECT_TRUE(!driver.IsDriving() && driver.held && !driver.ikActive && driver.restartAnimations);

    // "heon" on a car driver is taken and changes nothing.
    PooledAvatarEntry entry;
    // Lends a local entry to the driver. It is declared after the driver and so destroyed first,
    // which is why the pointer is cleared before the end.
    driver.renderObject = &entry;
    message.text = "heon";
    EXPECT_TRUE(driver.OnCinematicMessage(message));
    EXPECT_FALSE(entry.clothes[EntityAvatar::kPartHelmet].visible);
    EXPECT_EQ(driver.avatarMode, 1u);
    // Changed directly, without a car or a row, so the model kind is the sole difference between
    // the two "heon" messages.
    driver.modelKind = EntityDriver::kModelBike;
    EXPECT_TRUE(driver.OnCinematicMessage(message));
    EXPECT_TRUE(entry.clothes[EntityAvatar::kPartHelmet].visible);
    message.text = "heof";
    EXPECT_TRUE(driver.OnCinematicMessage(message));
    EXPECT_FALSE(entry.clothes[EntityAvatar::kPartHelmet].visible);
    driver.renderObject = nullptr;
    message.text = "zzzz";
    EXPECT_FALSE(driver.OnCinematicMessage(message));
}

TEST(EntityDriver, TheRecordListsKeepSevenAndReportMore)
{
    GSScenaric service;
    // The three versions show which lists a layout brings: 22 yields none of them, 27 yields the
    // bike and car lists, and 31 adds the stance list. The car list is expected from 23 on.
    for (uint32_t version : {22u, 27u, 31u}) {
        service.formatVersion = version;
        testsupport::EntityRecordSpec spec;
        spec.typeCode = testsupport::EntityTypeCode("AVPL");
        testsupport::DriverRecordSpec lists;
        // Eight keys are one more than the list holds. The first seven are kept, so the last entry
        // is 0x107, and 0x108 is dropped with the assertion text.
        for (uint64_t k = 1; k <= 8; ++k)
            lists.bikeKeys.push_back(0x100 + k);
        lists.carKeys = {0x201, 0x202};
        // Exactly seven, so the last stance entry, index 6, must be present without going over the
        // capacity.
        for (uint64_t k = 1; k <= 7; ++k)
            lists.stanceKeys.push_back(0x300 + k);
        const std::vector<uint8_t> record = testsupport::WriteDriverRecord(spec, {}, lists, version);
        EntityDriver driver;
        RecordCursor cursor(record.data(), record.size());
        // ReadSerialized starts behind the common header. Writing the same header again gives its
        // length for this version.
        cursor.Skip(testsupport::WriteEntityHeader(spec, version).size());
        // Capturing starts right before the read, and Stop must come before the checks on the
        // text.
        testsupport::StderrLog log;
        driver.ReadSerialized(cursor);
        const std::string text = log.Stop();
        EXPECT_FALSE(cursor.Failed()) << version;
        // Nothing left over means that the eighth key is consumed even though it is not stored;
        // otherwise whatever follows the list would be read from the wrong place.
        EXPECT_EQ(cursor.Remaining(), 0u) << version;
        if (version >= 27) {
            EXPECT_NE(text.find("Assertion failure: 'pOutAnims == nullptr || count <= maxAnims'"), std::string::npos);
            EXPECT_EQ(driver.bikeAnimCount, 7);
            EXPECT_EQ(driver.bikeAnims[6].ref.keys.front(), 0x107u);
        } else {
            EXPECT_EQ(driver.bikeAnimCount, 0) << "two references of the old layout, dropped";
        }
        EXPECT_EQ(driver.carAnimCount, version >= 23 ? 2 : 0) << version;
        EXPECT_EQ(driver.stanceAnims[6].Present(), version >= 31) << version;
    }
}

TEST(DriverAnimation, TheSteeringFilterTurnsTheWheelAndSmoothsOnlyShortPlayerFrames)
{
    DriverHooksScope hooks;
    DriverRows rows;
    rows.Add(10, false, 0);
    DriverCar fixture;
    EntityDriver driver;
    driver.SetCarState(&fixture.car);
    // The wheel position is (steering + 1) * 0.4999975 and the angle is 1.15 - 2.3 * position.
    // Full right gives 0.999995, hence 1.15 - 2.2999885 = -1.1499885; centred steering gives
    // 0.4999975 and an angle just above zero.
    const struct {
        float steering, w, angle;
    } cases[] = {{-1.0f, 0.0f, 1.15f}, {1.0f, 0.999995f, -1.1499885f}, {0.0f, 0.4999975f, -(0.4999975f * 2.3f - 1.15f)}};
    for (const auto& c : cases) {
        fixture.car.drivingInputs[4] = c.steering;
        const float filtered = driver.FilterSteering(0.02f);
        EXPECT_FLOAT_EQ(filtered, c.steering) << "not player-driven: as given";
        driver.UpdateSteeringWheel(filtered, 0.02f);
        EXPECT_NEAR(driver.carLayer0[1].position, c.w, 1e-6f) << c.steering;
        EXPECT_NEAR(DriverWheelAngle(*fixture.steering), c.angle, 2e-6f) << c.steering;
        // Turning the wheel rewrites the rotation but must leave the node at its place in the car,
        // z = 0.5.
        EXPECT_FLOAT_EQ(fixture.steering->local.row[3].z, 0.5f) << "the saved translation";
    }
    // A player-driven car smooths frames below 1/6 s; a 0.2 s frame leaves the value as it was.
    gDriverTestPlayerDriven = true;
    fixture.car.drivingInputs[4] = 1.0f;
    // Starts smoothing from a known value, so that the two results below can be worked out by
    // hand.
    driver.smoothedSteering = 0.0f;
    // 0.2 s is longer than 1/6 s, so the smoothed value stays 0 despite a full input of 1.
    EXPECT_FLOAT_EQ(driver.FilterSteering(0.2f), 0.0f);
    // A step of 0.1 s moves from 0 towards 1 by 0.1 * 0.3 * 19.999998, about 0.6.
    EXPECT_NEAR(driver.FilterSteering(0.1f), 0.1f * 0.3f * 19.999998f, 1e-6f);
    // An AI-driven car: the mean of the last four samples (0, 1, 1 and this 0).
    AiVehicle* anyAi = reinterpret_cast<AiVehicle*>(&driver);
    fixture.car.aiVehicle = anyAi;
    fixture.car.drivingInputs[4] = 0.0f;
    // The history holds raw inputs from every earlier call, also those made while the car was not
    // AI-driven: the smoothed calls count as 1 and 1, not 0 and 0.6. The mean is 0.5. The player
    // flag is still true here, so the AI branch has to take precedence.
    EXPECT_FLOAT_EQ(driver.FilterSteering(0.02f), (0.0f + 1.0f + 1.0f + 0.0f) * 0.25f);
    fixture.car.aiVehicle = nullptr;
}

// Without a test's table the driver asks the physics vehicle: the player drives it while its
// player-control flag is set (an AI vehicle clears it), and a car without one is not driven.
TEST(DriverAnimation, ThePlayerDrivesTheCarWhileItsVehicleHasPlayerControl)
{
    // No DriverHooksScope here: the point is what the default hooks answer from the physics
    // vehicle.
    DriverRows rows;
    rows.Add(10, false, 0);
    DriverCar fixture;
    EntityDriver driver;
    driver.SetCarState(&fixture.car);
    PhysicsVehicle vehicle;
    // An input of 1 comes back unchanged when the player does not drive and as about 0.6 when he
    // does. The first case sets the control flag without attaching the vehicle, so the flag alone
    // must not count.
    const struct {
        PhysicsVehicle* vehicle;
        uint8_t playerControl;
        bool smoothed;
    } cases[] = {{nullptr, 1, false}, {&vehicle, 0, false}, {&vehicle, 1, true}};
    for (const auto& c : cases) {
        vehicle.playerControl = c.playerControl;
        fixture.car.physicsVehicle = c.vehicle;
        fixture.car.drivingInputs[4] = 1.0f;
        // Each case has to begin at 0, or a value smoothed by an earlier one would shift the
        // result.
        driver.smoothedSteering = 0.0f;
        EXPECT_FLOAT_EQ(driver.FilterSteering(0.1f), c.smoothed ? 0.1f * 0.3f * 19.999998f : 1.0f)
            << (c.vehicle ? "vehicle" : "none") << " control " << int(c.playerControl);
    }
    // The vehicle is a local declared after the fixture and is destroyed before it, so the link is
    // removed first.
    fixture.car.physicsVehicle = nullptr;
}

TEST(DriverAnimation, TheGearStateMachineReachesShiftsAndSetsTheLever)
{
    DriverHooksScope hooks;
    DriverRows rows;
    rows.Add(10, false, 3);
    DriverCar fixture;
    EntityDriver driver;
    driver.SetCarState(&fixture.car);
    ASSERT_EQ(driver.gearboxKind, EntityDriver::kGearboxManual);
    // Kept from the driver instead of repeated as a number, so this test does not depend on how
    // the throw is clamped.
    const float odd = driver.leverAngles[1];
    // On the wheel, a manual lever sits at the even angle in fourth, the odd one in first and
    // in neutral (the indicator at 5 starts no reach).
    for (const auto& [gear, angle] : {std::pair{4, 0.0f}, std::pair{1, odd}, std::pair{0, odd}}) {
        // The first value is the gear and the third the indicator that the thresholds 5 and 7 are
        // compared with. Neutral shares the odd angle although 0 is an even number.
        gDriverTestGearbox = {gear, 1, 5.0f};
        driver.UpdateGearState(0.02f);
        EXPECT_EQ(driver.gearState, EntityDriver::kGearOnWheel) << gear;
        EXPECT_FLOAT_EQ(driver.leverAngle, angle) << gear;
    }
    // Below 5 with a gear engaged: the hand reaches for the lever.
    driver.storedGear = 2;
    gDriverTestGearbox = {2, 1, 4.9f};
    driver.UpdateGearState(0.02f);
    EXPECT_EQ(driver.gearState, EntityDriver::kGearReach);
    EXPECT_EQ(driver.handState, 2);
    // Moving the lever: 7 does not end it, above 7 does.
    driver.gearState = EntityDriver::kGearMoveEven;
    gDriverTestGearbox = {2, 1, 7.0f};
    driver.UpdateGearState(0.02f);
    EXPECT_EQ(driver.gearState, EntityDriver::kGearMoveEven);
    gDriverTestGearbox = {2, 1, 7.1f};
    driver.UpdateGearState(0.02f);
    EXPECT_EQ(driver.gearState, EntityDriver::kGearOnWheel);
    // A new gear while the lever moves: the stored gear follows, the state by the old parity.
    driver.gearState = EntityDriver::kGearMoveEven;
    // The stored gear 3 is odd and the new gear 4 even. Expecting kGearMoveOdd shows that the
    // state is chosen before the stored gear is replaced.
    driver.storedGear = 3;
    gDriverTestGearbox = {4, 3, 0.0f};
    driver.UpdateGearState(0.02f);
    EXPECT_EQ(driver.storedGear, 4);
    EXPECT_EQ(driver.gearState, EntityDriver::kGearMoveOdd);

    // A sequential box pulses up and down from the reach.
    driver.gearboxKind = EntityDriver::kGearboxSequential;
    driver.gearState = EntityDriver::kGearReach;
    gDriverTestGearbox = {3, 3, 0.0f};
    driver.UpdateGearState(0.02f);
    EXPECT_EQ(driver.gearState, EntityDriver::kGearMoveEven);
    EXPECT_TRUE(driver.upshiftPulse);
    // 0.2 s raises the value by 0.5, a rate of 2.5 per second, while the layer weight is already
    // full. The second call reaches 1, which ends the pulse and sets the value back to 0 in the
    // same call.
    driver.UpdateShiftHand(0.2f);
    EXPECT_FLOAT_EQ(driver.upValue, 0.5f);
    EXPECT_FLOAT_EQ(driver.carLayer5[1].weight, 1.0f);
    driver.UpdateShiftHand(0.2f);
    EXPECT_FALSE(driver.upshiftPulse) << "cleared on reaching 1";
    EXPECT_FLOAT_EQ(driver.upValue, 0.0f);
    // Unseats the driver while the fixture and the hooks still exist.
    driver.SetCarState(nullptr);
}

TEST(DriverAnimation, KeyCurvesIgnoreADuplicateXAndKeysBeyondTheirCapacity)
{
    KeyCurve<3> curve;
    // A curve without keys evaluates to 0 instead of reading an empty table.
    EXPECT_EQ(curve.Evaluate(1.0f), 0.0f);
    EXPECT_TRUE(curve.AddKey(1.0f, 10.0f));
    // Added after the key at 1 although its x is smaller, so the evaluations below also show that
    // insertion order does not matter.
    EXPECT_TRUE(curve.AddKey(0.0f, 0.0f));
    // A refused duplicate leaves the old key alone: with 99 at x = 1 the result at 0.5 would be
    // 49.5, not 5.
    EXPECT_FALSE(curve.AddKey(1.0f, 99.0f)) << "a duplicate x";
    EXPECT_TRUE(curve.AddKey(2.0f, 30.0f));
    EXPECT_FALSE(curve.AddKey(3.0f, 40.0f)) << "full";
    EXPECT_EQ(curve.GetKeyCount(), 3u);
    // Outside the keys the curve holds its end values, 0 on the left and 30 on the right. Between
    // them it is linear: 1.5 lies halfway from 10 to 30 and gives 20.
    EXPECT_FLOAT_EQ(curve.Evaluate(-1.0f), 0.0f);
    EXPECT_FLOAT_EQ(curve.Evaluate(0.5f), 5.0f);
    EXPECT_FLOAT_EQ(curve.Evaluate(1.5f), 20.0f);
    EXPECT_FLOAT_EQ(curve.Evaluate(9.0f), 30.0f);
    // The driver's gear reach curve peaks at 0.2.
    EntityDriver driver;
    EXPECT_FLOAT_EQ(driver.gearReachCurve.Evaluate(0.2f), 0.99999f);
    // Half of the peak value, on the falling side of the curve.
    EXPECT_FLOAT_EQ(driver.gearReachCurve.Evaluate(0.6f), 0.499995f);
}

namespace {

// The avatar skeleton of the driver's bone keys: a pelvis and spine, two arms, two legs, the
// neck and head, the seat links and the hand aligns.
std::vector<uint8_t> DriverSkeleton()
{
    using testsupport::SkeletonBoneSpec;
    // Each row gives a key, the parent's index, an identity rotation and an offset from the
    // parent. Parents come before their children, and the indices are row numbers, so inserting a
    // row means renumbering the ones behind it. Adding the offsets up puts the head 0.75 above the
    // root and the end of each leg 0.8 below it.
    const std::vector<SkeletonBoneSpec> bones = {
        {0xD4FDDB3Au, -1, {0, 0, 0, 1}, {0, 0, 0}},     {0xD4FEDB3Au, 0, {0, 0, 0, 1}, {0, 0.2f, 0}},
        {0xE8D2FBBEu, 1, {0, 0, 0, 1}, {0, 0.2f, 0}},   {0x6E6970B8u, 2, {0, 0, 0, 1}, {0, 0.2f, 0}},
        {0x42CAAEAAu, 3, {0, 0, 0, 1}, {0, 0.1f, 0}},   {EntityAvatar::kHeadKey, 4, {0, 0, 0, 1}, {0, 0.05f, 0}},
        {0x74D3D78Du, 2, {0, 0, 0, 1}, {0.2f, 0.1f, 0}}, {0xD94546D3u, 6, {0, 0, 0, 1}, {0.25f, 0, 0}},
        {0x0F4112F6u, 7, {0, 0, 0, 1}, {0.25f, 0, 0}},  {0xD5D9AAC6u, 2, {0, 0, 0, 1}, {-0.2f, 0.1f, 0}},
        {0x4748F02Bu, 9, {0, 0, 0, 1}, {-0.25f, 0, 0}}, {0x3428FA75u, 10, {0, 0, 0, 1}, {-0.25f, 0, 0}},
        {0xD9B2D508u, 0, {0, 0, 0, 1}, {0.1f, 0, 0}},   {0x74CDCA98u, 12, {0, 0, 0, 1}, {0, -0.4f, 0.05f}},
        {0x1F4220F4u, 13, {0, 0, 0, 1}, {0, -0.4f, -0.05f}}, {0xB4D7252Bu, 0, {0, 0, 0, 1}, {-0.1f, 0, 0}},
        {0xCFCCB5C6u, 15, {0, 0, 0, 1}, {0, -0.4f, 0.05f}}, {0x3536F885u, 16, {0, 0, 0, 1}, {0, -0.4f, -0.05f}},
        {0xE8D2FCBEu, 2, {0, 0, 0, 1}, {0, 0.1f, 0.1f}}, {0xD9D0CE95u, 0, {0, 0, 0, 1}, {0, 0, 0.1f}},
        {0xD93741E5u, 0, {0, 0, 0, 1}, {0, 0, -0.1f}},  {0xD8D4C694u, 8, {0, 0, 0, 1}, {0.05f, 0, 0}},
        {0xD6C8B12Au, 11, {0, 0, 0, 1}, {-0.05f, 0, 0}},
    };
    return testsupport::WriteSkeleton(bones);
}

} // namespace

TEST(DriverAnimation, AMotorbikeKeepsItsStoppedStateAtPointSixAndAMissingStanceEntryPlaysNothing)
{
    DriverHooksScope hooks;
    DriverRows rows;
    rows.Add(20, true, 0);
    const std::vector<uint8_t> skeleton = DriverSkeleton();
    // Running from both starting states is what shows the hysteresis: a single threshold would
    // give the same answer both times, and one of the two runs would fail.
    for (const bool wasStopped : {true, false}) {
        CarState car;
        car.carId = 20;
        EntityDriver driver;
        ASSERT_GE(driver.BindSkeleton(skeleton.data(), skeleton.size()), 0);
        driver.SetCarState(&car);
        ASSERT_TRUE(driver.IsBike());
        driver.stopped = wasStopped;
        car.motion.speed = 0.6f;
        driver.UpdateBikeLayers(0.02f);
        EXPECT_EQ(driver.stopped, wasStopped) << "0.6 m/s lies between the two thresholds";
    }
    // The foot goes down with no stance clips: the states change, nothing plays.
    CarState car;
    car.carId = 20;
    EntityDriver driver;
    driver.BindSkeleton(skeleton.data(), skeleton.size());
    driver.SetCarState(&car);
    // Notes how many clips each layer holds, so the comparison at the end can show that neither
    // call started one.
    std::vector<size_t> before;
    for (const AnimLayer& layer : driver.animPlayer.Layers())
        before.push_back(layer.listA.size());
    Matrix44 m;
    // stanceBits is still 0 here, so bit 2 is clear and the state becomes 4 + 1 = 5, although
    // there is no clip to play.
    driver.UpdateFootDown(m, true, 0.02f);
    EXPECT_EQ(driver.stanceState, 4 + 1) << "bit 2 clear: state 4 + side";
    EXPECT_FALSE(driver.ikActive);
    // With bit 2 set, the same function takes the other path, from state 1 to 2 + 1 = 3.
    car.stanceBits = 1u | 2u | 4u;
    driver.stanceState = 1;
    driver.UpdateFootDown(m, false, 0.02f);
    EXPECT_EQ(driver.stanceState, 2 + 1);
    // The layer count is compared first, because the loop indexes the current layers with the old
    // count.
    ASSERT_EQ(driver.animPlayer.Layers().size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(driver.animPlayer.Layers()[i].listA.size(), before[i]) << "no clip for a missing entry";
    driver.SetCarState(nullptr);
}

TEST(DriverAnimation, ASeatedDriverSteeredEndToEndTurnsTheWheelAndReachesItsDummies)
{
    DriverHooksScope hooks;
    DriverRows rows;
    rows.Add(10, false, 0);
    GSScenaric service;
    ASSERT_TRUE(service.ikOffsets.InitRecords({IKVehicleRow{10, false}}));
    // FindVehicle returns a const record; the cast lets the test write its own offsets into the
    // service's table.
    auto* record = const_cast<IKCarRecord*>(service.ikOffsets.FindVehicle(10, false));
    ASSERT_NE(record, nullptr);
    // Clears all the points, so the single offset set below is the one that can move a target.
    std::memset(record->points, 0, sizeof record->points);
    record->points[2].point[1] = 0.05f; // the first hand a little above its dummy
    record->seatValues[0] = 0.5f;
    record->seatValues[1] = 0.0f;
    record->seatValues[2] = 0.0f;
    gDriverTestCamera = AvatarViewCamera{};
    gDriverTestCamera.valid = true;
    gDriverTestCamera.position = {0.0f, 1.0f, -5.0f, 1.0f};
    gDriverTestCamera.relativePosition = gDriverTestCamera.position;
    // Installs a global camera source, which the end of the test sets back to null.
    SetAvatarViewCameraSource(&DriverTestCamera);

    GSCarState cars;
    // The car comes from the pool instead of the fixture, because GSCarState::Update, called
    // later, has to work on it.
    CarState* car = cars.ClaimFreeSlot();
    ASSERT_NE(car, nullptr);
    DriverCar fixture;
    car->carId = 10;
    car->display = &fixture.display;
    // The fixture linked its display to its own car, so the display is pointed at the pooled one
    // before the driver is seated.
    fixture.display.carState = car;
    const std::vector<uint8_t> skeleton = DriverSkeleton();
    EntityDriver driver;
    ASSERT_GE(driver.BindSkeleton(skeleton.data(), skeleton.size()), 0);
    driver.SetCarState(car);
    // The tests set this direction of the link by hand next to SetCarState. The pose copy and
    // DetachDriver further down start from the car and need it.
    car->driver = &driver;
    driver.ResumeDriving();
    ASSERT_TRUE(driver.ikActive && driver.IsDriving() && !driver.held);

    for (int i = 0; i < 60; ++i) {
        // Sweeps the steering from -1 at i = 0 to exactly 1 at i = 59. The player flag is false,
        // so no smoothing applies and the wheel follows each input within its own frame.
        car->drivingInputs[4] = -1.0f + 2.0f * float(i) / 59.0f;
        driver.Update(nullptr, 1.0f / 60.0f, double(i) / 60.0);
        if (i == 0) {
            EXPECT_NEAR(DriverWheelAngle(*fixture.steering), 1.15f, 2e-6f);
        }
    }
    EXPECT_NEAR(DriverWheelAngle(*fixture.steering), -1.1499885f, 2e-6f);
    EXPECT_EQ(driver.lod, EntityAvatar::kLodFull);
    // Chain 0 aims at the first hand's dummy point (with its offset), relative to the seat.
    const Vec4 seat = driver.seatPoint;
    EXPECT_FLOAT_EQ(driver.chains[0].target.target[0], 0.6f - seat.x);
    // The dummy's height 0.9 plus the record's 0.05, taken relative to the seat.
    EXPECT_FLOAT_EQ(driver.chains[0].target.target[1], 0.9f + 0.05f - seat.y);
    EXPECT_FLOAT_EQ(driver.chains[0].target.target[2], 0.45f - seat.z);
    EXPECT_FLOAT_EQ(driver.chains[0].weight, 1.0f);
    EXPECT_EQ(driver.animPlayer.ExpressionRoot(), &driver.carList);
    const AnimMatrix* skin = driver.animPlayer.SkinMatrices();
    // Without this check a skeleton with no bones would skip the loop and pass unnoticed.
    ASSERT_GT(driver.animPlayer.BoneCount(), 0);
    for (int32_t b = 0; b < driver.animPlayer.BoneCount(); ++b)
        for (float v : skin[b].m)
            ASSERT_TRUE(std::isfinite(v)) << b;
    // The car-state update copies the driver's pose into the car.
    cars.Update(0.0f, 1.0f / 60.0f);
    for (int r = 0; r < 4; ++r) {
        EXPECT_FLOAT_EQ(car->motion.secondaryTransforms[0].row[r].x, driver.avatarInCar.row[r].x);
        EXPECT_FLOAT_EQ(car->motion.secondaryTransforms[0].row[r].y, driver.avatarInCar.row[r].y);
        EXPECT_FLOAT_EQ(car->motion.secondaryTransforms[0].row[r].z, driver.avatarInCar.row[r].z);
    }
    EXPECT_FLOAT_EQ(car->motion.secondaryTransforms[0].row[3].y, seat.y) << "the seat in the car";
    // Starts at the car and must clear the driver's side too, so the driver keeps no pointer into
    // the pool.
    car->DetachDriver();
    EXPECT_EQ(driver.carState, nullptr);
    SetAvatarViewCameraSource(nullptr);
}

TEST(EntityDriver, AReleasedCarStateUnseatsItsDriverLowersItsShowCountAndGivesItBack)
{
    DriverRows rows;
    rows.Add(10, false, 0);
    GSScenaric service;
    ScenaricAvatarBank bank;
    service.avatarBank = &bank;
    // A minimal record for the template, zero except for the type code that is copied into its
    // first four bytes.
    uint8_t templateRecord[52] = {};
    const uint32_t code = EntityCodeOf("AVPL");
    std::memcpy(templateRecord, &code, 4);
    EntityDriver driverTemplate;
    driverTemplate.record = templateRecord;
    // Puts the template in the bank's entity list, which has to happen before AcquireAvatar is
    // asked for a driver.
    testsupport::SetArrayElements(bank.entities, {{1, &driverTemplate}});
    auto* driver = bank.AcquireAvatar(5, EntityAvatar::kKindPlayerDriver)->AsDriver();
    ASSERT_NE(driver, nullptr);
    // A reference of the test's own, so the driver can still be inspected after the car has given
    // back its share.
    bank.AddReference(driver);
    // Raised by hand, so that the release has a show count to lower from 1 to 0.
    driver->showCount = 1;

    GSCarState cars;
    CarState* car = cars.ClaimFreeSlot();
    car->carId = 10;
    driver->SetCarState(car);
    car->driver = driver;
    cars.Uninstantiate(car, true);
    EXPECT_EQ(car->driver, nullptr);
    EXPECT_EQ(driver->carState, nullptr);
    EXPECT_EQ(driver->showCount, 0);
    EXPECT_EQ(bank.GetReferenceCount(driver), 1u);
    // Releases what is left while the bank still exists. The service was declared first and
    // outlives the bank, so its pointer is cleared afterwards.
    bank.ReleaseAll();
    service.avatarBank = nullptr;
}

// A driver at the wheel and a seated passenger are lit by their car's interior light record,
// scaled by the preset's overall factor; out of the car (not driving, not seated) both go
// back to the weather's light, which without a weather service is the neutral one.
TEST(EntityDriver, DrivingDriversAndSeatedPassengersTakeTheirCarsInteriorLight)
{
    DriverCar fixture;
    // The weather's fill gives the record and the two lighting scalars (1.0 and 0.1); the
    // record's own colours differ from the main light's.
    fixture.display.ApplyWeatherLighting();
    RenderLight& light = fixture.display.lights[VehicleBase::kLightInterior];
    // The w parts are 0 here but 1 is expected in the rows, so w is set separately and not scaled
    // with the colour.
    light.colour0 = {0.2f, 0.4f, 0.6f, 0.0f};
    light.colour1 = {0.1f, 0.1f, 0.1f, 0.0f};
    light.colour2 = {1.0f, 0.5f, 0.25f, 0.0f};
    light.vector = {0.0f, 0.0f, -1.0f, 0.0f};
    const Vec4 colours[3] = {light.colour0, light.colour1, light.colour2};
    // The first entry is the overall factor. The others are 0, so a result that used one of them
    // as a multiplier would stand out.
    const float preset[6] = {2.0f, 0, 0, 0, 0, 0};

    EntityDriver driver;
    // The links are set directly, without SetCarState, so no row source is needed.
    driver.carState = &fixture.car;
    driver.driving = true;
    EntityAvatarPassenger passenger;
    passenger.carState = &fixture.car;
    passenger.seatMode = EntityAvatarPassenger::kSeatStill;
    EntityAvatar* const seated[2] = {&driver, &passenger};
    for (EntityAvatar* avatar : seated) {
        SCOPED_TRACE(avatar->GetTypeName());
        avatar->lightPreset = preset;
        avatar->ComputeLighting();
        for (int i = 0; i < 3; ++i) {
            // Row 0 is not checked; the three colours go to rows 1 to 3. The blue of the first
            // becomes 0.6 * 2 = 1.2, so the result is not limited to 1.
            EXPECT_FLOAT_EQ(avatar->lightRows[i + 1].x, colours[i].x * 2.0f);
            EXPECT_FLOAT_EQ(avatar->lightRows[i + 1].z, colours[i].z * 2.0f);
            EXPECT_FLOAT_EQ(avatar->lightRows[i + 1].w, 1.0f);
        }
        // The direction is copied from the record without the factor: scaled, it would be -2.
        EXPECT_FLOAT_EQ(avatar->sunDirection.z, -1.0f);
        EXPECT_FLOAT_EQ(avatar->lightIntensity, 1.0f);
        EXPECT_FLOAT_EQ(avatar->lightIntensity2, 0.1f);
    }

    // Both avatars keep their carState, so the driving flag and the seat mode decide the light
    // source, not the link to the car.
    driver.driving = false;
    passenger.seatMode = EntityAvatarPassenger::kSeatNone;
    for (EntityAvatar* avatar : seated) {
        SCOPED_TRACE(avatar->GetTypeName());
        avatar->ComputeLighting();
        // The second intensity tells the two sources apart, 0.1 in the car and 1.0 outside; the
        // first is 1.0 in the car already and would prove little.
        EXPECT_FLOAT_EQ(avatar->lightIntensity2, 1.0f) << "the weather's light";
        EXPECT_FLOAT_EQ(avatar->sunDirection.z, 0.0f);
    }
}
