/*
 * Exercises the car state record, the service that holds its slots and event listeners, and the
 * saved car description, on objects filled in by hand with no simulation step. The record tests
 * set fields, a vehicle or a fake display directly and read back what the record derives from
 * them. The description tests run under a fixture that installs a save key and a table of vehicle
 * rows, because a description enciphers its car id and resolves it to a row. They save into a
 * kaStore, move its cursor back to 0 and load a second description from the same bytes.
 */
#include "core/ka_store.h"
#include "game/vehicle/car_desc.h"
#include "game/vehicle/gs_car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/enciphered_block.h"
#include "support/fake_vehicle_display.h"
#include "support/log_capture.h"
#include "vehicle_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Three separate functions, because a collision listener is recognised by its function: adding a
// known one again changes its data and takes no new place.
void CarTestCollision(int32_t, CarState*, void*, void*) {}
void CarTestCollisionB(int32_t, CarState*, void*, void*) {}
void CarTestCollisionC(int32_t, CarState*, void*, void*) {}

// Does nothing when called; the service tests only compare the addresses of its instances.
class CarTestListener : public CarStateEventListener {
public:
    void OnCarStateUpdate(CarState*, float, void*) override {}
};

} // namespace

TEST(CarStateRecord, ResetGivesTheFreeSlotValuesAndTheBoxStandsOnTheGround)
{
    CarState car;
    EXPECT_EQ(car.kind, kCarKindAi); // the constructor's 3 is replaced by the reset
    car.kind = kCarKindPlayer;
    car.carId = 12;
    car.name = "Mine";
    car.wheelCount = 4;
    // Of these three bits only kNoWorldLighting is set after the reset; the motion and showroom
    // bits must be gone, so a reused slot doesn't pass for one with valid motion.
    car.carFlags = CarState::kMotionValid | CarState::kNoWorldLighting | CarState::kShowroom;
    car.Reset();
    EXPECT_EQ(car.kind, kCarKindAi);
    EXPECT_EQ(car.carId, -1);
    EXPECT_EQ(car.colourIndex, -1);
    EXPECT_EQ(car.rimIndex, -1);
    EXPECT_EQ(car.name, "UNKNOWN");
    EXPECT_EQ(car.wheelCount, 0u);
    EXPECT_EQ(car.carFlags, CarState::kNoWorldLighting);
    EXPECT_EQ(car.motion.engineSpeed, 10.0f);
    EXPECT_EQ(car.wheels[2].radius, 0.35f);
    EXPECT_EQ(car.GetKind(), 0);

    // The rows hold full extents, 2 wide, 1 high and 4 long, so a centre at y = 0.5 puts the
    // bottom of the box at 0.
    const AiFrame box = car.GetBox();
    EXPECT_EQ(box.row[0].x, 2.0f);
    EXPECT_EQ(box.row[1].y, 1.0f);
    EXPECT_EQ(box.row[2].z, 4.0f);
    EXPECT_EQ(box.row[3].x, 0.0f);
    EXPECT_EQ(box.row[3].y, 0.5f);
    EXPECT_EQ(box.row[3].z, 0.0f);
    AiVec4 centre;
    float radius = 0;
    car.motion.worldTransform.row[3] = {5, 6, 7, 1};
    car.GetBoundingSphere(&centre, &radius);
    EXPECT_EQ(centre.x, 5.0f);
    // Half the diagonal of the 2 x 1 x 4 box: 4 + 1 + 16 = 21, so about 2.29. The centre's x comes
    // from the world transform set above.
    EXPECT_FLOAT_EQ(radius, 0.5f * std::sqrt(21.0f));
}

TEST(CarStateRecord, ABikeKeepsTheDefaultAxlesAndTwoCollisionListenersAreKept)
{
    CarState car;
    PhysicsVehicle bike;
    bike.wheelCount = 2;
    // The mounts lie 0.7 - (-0.7) = 1.4 apart, yet the wheelbase read below stays at 3.0 and the
    // front track at 1.8: two wheels don't replace the axle defaults.
    bike.model.suspension[0].mountLocal[2] = 0.7f;
    bike.model.suspension[1].mountLocal[2] = -0.7f;
    bike.model.wheels[0].radius = 0.31f;
    car.AttachPhysicsVehicle(&bike);
    EXPECT_EQ(car.wheelCount, 2u);
    EXPECT_EQ(car.wheels[0].radius, 0.31f);
    EXPECT_EQ(car.wheels[0].mountPoint.z, 0.7f);
    EXPECT_TRUE(car.wheels[1].wheelFlags & CarWheelState::kValid);
    EXPECT_FALSE(car.wheels[2].wheelFlags & CarWheelState::kValid);
    EXPECT_EQ(car.motion.wheelbase, 3.0f);
    EXPECT_EQ(car.motion.frontTrack, 1.8f);
    EXPECT_EQ(car.motion.dimensions.w, 0.7f);

    int a = 0, b = 0, c = 0;
    car.AddCollisionListener(&CarTestCollision, &a);
    car.AddCollisionListener(&CarTestCollisionB, &b);
    car.AddCollisionListener(&CarTestCollisionC, &c); // a third function is dropped
    EXPECT_FALSE(car.HasCollisionListener(&CarTestCollisionC));
    car.AddCollisionListener(&CarTestCollisionB, &c); // a known one only takes the new data
    // With a data argument the query must match the data as well, which shows that the second add
    // replaced &b by &c.
    EXPECT_TRUE(car.HasCollisionListener(&CarTestCollisionB, &c));
    car.RemoveCollisionListener(&CarTestCollision);
    EXPECT_FALSE(car.HasCollisionListener(&CarTestCollision));
}

TEST(CarStateRecord, TheSurfaceColourFollowsContactRoadAndHeight)
{
    CarWheelState wheel;
    // Three different channels show which one the lookup picks: x off the road or with no bits
    // set, y for plain road, z for a surface category. At height 1.3 the result is halfway from y
    // to x: (0.6 + 0.2) / 2 = 0.4.
    wheel.lightingA = {0.2f, 0.6f, 0.9f, 1.0f};
    struct Case {
        uint8_t flags;
        uint8_t category;
        float height;
        float grey;
    } cases[] = {
        {CarWheelState::kInContact, 0, 0, 0.2f},                           // off the road
        {CarWheelState::kOnRoad, 1, 0, 0.9f},                              // a surface category
        {CarWheelState::kOnRoad | CarWheelState::kHighAboveMap, 0, 1.3f, 0.4f}, // blend halfway
        {CarWheelState::kOnRoad | CarWheelState::kBelowMap, 0, 0, 0.6f},
        {0, 0, 0, 0.2f},
    };
    // One wheel serves all cases, so each pass writes all three inputs and nothing carries over
    // from the case before.
    for (const Case& c : cases) {
        wheel.wheelFlags = c.flags;
        wheel.surfaceCategory = c.category;
        wheel.heightAboveGround = c.height;
        const Vec4 colour = wheel.GetSurfaceColour();
        EXPECT_FLOAT_EQ(colour.x, c.grey) << int(c.flags);
        EXPECT_EQ(colour.w, 1.0f);
    }
}

TEST(CarStateService, AFifthListenerIsIgnoredAndItsRemovalWarns)
{
    GSCarState cars;
    EXPECT_EQ(gpCarState, &cars);
    EXPECT_EQ(cars.slots[7].slotIndex, 7);
    CarTestListener listeners[5];
    for (CarTestListener& l : listeners)
        cars.AddEventListener(&cars.slots[3], &l, nullptr);
    // The fourth listener sits at index 3, the last one kept; the fifth has no entry, which is why
    // removing it below logs a warning.
    EXPECT_EQ(cars.GetListener(3, 3).listener, &listeners[3]);
    testsupport::StderrLog log;
    cars.RemoveEventListener(&cars.slots[3], &listeners[4]);
    cars.RemoveEventListener(&cars.slots[3], &listeners[1]);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("Could not find callback"), std::string::npos);
    // The first and last match are the same, so the message appears exactly once: for the listener
    // that was not stored, and not for listeners[1].
    EXPECT_EQ(text.find("Could not find callback"), text.rfind("Could not find callback"));
    // Removal leaves a hole and doesn't close up the list; otherwise listeners[2] would have moved
    // to index 1.
    EXPECT_EQ(cars.GetListener(3, 1).listener, nullptr);

    // The occupied slot of a vehicle; a null vehicle finds the first occupied slot without one.
    PhysicsVehicle vehicle;
    cars.slots[5].physicsVehicle = &vehicle;
    cars.SetOccupied(2, true);
    cars.SetOccupied(5, true);
    EXPECT_EQ(cars.FindByPhysicsVehicle(&vehicle), &cars.slots[5]);
    EXPECT_EQ(cars.FindByPhysicsVehicle(nullptr), &cars.slots[2]);
    // The slot still points at the vehicle, but the search only considers occupied slots, so
    // clearing the bit is enough to hide it.
    cars.SetOccupied(5, false);
    EXPECT_EQ(cars.FindByPhysicsVehicle(&vehicle), nullptr);
}

// ---- car descriptions -------------------------------------------------------------------

namespace {

// Gives each test a known save key and row table. 666 and 999 are the rows that unknown ids fall
// back to; 42 is an ordinary known id.
class CarDescTest : public testing::Test {
protected:
    CarDescTest()
    {
        setenv("RUVANE_SAVE_KEY", "00112233445566778899aabbccddeeff", 1);
        // Comes after the variable is set, and again after it is unset in the destructor, so that
        // the key in use follows the environment.
        RefreshSaveKey();
        SetVehicleRowSource(&rows);
        rows.Add(666, "Bike");
        rows.Add(999, "Car");
        rows.Add(42, "Roadster");
    }
    ~CarDescTest() override
    {
        // The row source is a bare pointer to the member below, so it is cleared here, before the
        // member is destroyed.
        SetVehicleRowSource(nullptr);
        unsetenv("RUVANE_SAVE_KEY");
        RefreshSaveKey();
    }
    testsupport::TestVehicleRows rows;
};

class CountingNotifier : public Notifier {
public:
    void OnNotify(uint32_t) override { ++count; }
    int count = 0;
};

} // namespace

TEST_F(CarDescTest, ARoundTripKeepsEveryFieldAndTheIdStaysEnciphered)
{
    CarDesc desc;
    EXPECT_FALSE(desc.IsValid());
    CountingNotifier notifier;
    desc.AddNotifier(&notifier);
    // The arguments are car id, colour, rim, interior and serial. Together they cause one
    // notification, not one per field.
    desc.Assign(42, 3, -1, 7, 1234);
    EXPECT_TRUE(desc.IsValid());
    EXPECT_EQ(notifier.count, 1);
    desc.Assign(999, 1, 1, 1, 1); // a valid description stays as it is
    EXPECT_EQ(desc.GetCarId(), 42u);
    EXPECT_EQ(desc.vehicleEntry, rows.FindVehicle(42));
    desc.SetColour(3); // the same colour without custom paint: no notification
    EXPECT_EQ(notifier.count, 1);
    const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
    desc.SetCustomPaint(2, red, blue);
    desc.SetValue(77);
    desc.afterMarketPack = 0x1122334455667788ull;
    desc.extraInt = -5;
    desc.extraFloat = 1.5f;
    desc.extraDouble = 2.25;

    kaStore store;
    desc.Save(store);
    const std::vector<uint8_t> bytes(store.get_buffer(), store.get_buffer() + store.get_size());
    uint32_t plainId = 42;
    // Looks for the four bytes of 42 at every offset of the record, not just where the id is
    // stored, so a plain copy anywhere would fail the test.
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), reinterpret_cast<uint8_t*>(&plainId),
                          reinterpret_cast<uint8_t*>(&plainId) + 4),
              bytes.end());
    // Saving leaves the cursor behind the written record; loading has to start from its first
    // byte.
    store.seek(0);
    CarDesc copy;
    copy.Load(store);
    EXPECT_EQ(copy.serial, 1234u);
    EXPECT_EQ(copy.GetCarId(), 42u);
    EXPECT_EQ(copy.GetValue(), 77u);
    EXPECT_EQ(copy.state, CarDesc::kStateAssigned);
    EXPECT_EQ(copy.colourIndex, 3);
    EXPECT_EQ(copy.rimIndex, -1);
    EXPECT_EQ(copy.interiorIndex, 7);
    EXPECT_EQ(copy.paintMode, 2);
    EXPECT_EQ(std::memcmp(copy.customColours, desc.customColours, 16), 0);
    EXPECT_EQ(copy.customColours[2][0], 0xFF); // a missing optional colour has all bits set
    EXPECT_EQ(copy.afterMarketPack, 0x1122334455667788ull);
    EXPECT_EQ(copy.extraInt, -5);
    EXPECT_EQ(copy.extraFloat, 1.5f);
    EXPECT_EQ(copy.extraDouble, 2.25);
    EXPECT_EQ(std::memcmp(copy.carIdBlock, desc.carIdBlock, 8), 0);
}

TEST_F(CarDescTest, ADescriptionCutInsideItsColoursKeepsTheBytesBeforeTheCut)
{
    CarDesc desc;
    const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
    desc.SetCustomPaint(2, red, blue);
    desc.extraInt = -5;
    kaStore whole;
    desc.Save(whole);
    // 36 bytes before the colours; the cut leaves five of their 16.
    constexpr uint32_t kColoursAt = 36, kCut = kColoursAt + 5;
    // Pins the layout the cut relies on: 36 bytes, four colours of 4 bytes, then 16 more, 68 in
    // all. If a field is added or moved, this stops the test before it cuts in the wrong place.
    ASSERT_EQ(whole.get_size(), kColoursAt + 16 + 16);
    std::vector<uint8_t> bytes(whole.get_buffer(), whole.get_buffer() + kCut);
    kaStore store;
    store.set_buffer(bytes.data(), kCut);
    store.seek(0);
    CarDesc copy;
    copy.Load(store);
    EXPECT_NE(store.has_error(), 0);
    EXPECT_EQ(store.get_cursor(), kCut);
    // The 41 bytes hold all of red and the first byte of blue. Blue's last two bytes were saved as
    // 255, so reading 0 there shows that the missing bytes are zero and not leftovers.
    EXPECT_EQ(std::memcmp(copy.customColours[0], red, 4), 0);
    EXPECT_EQ(copy.customColours[1][0], blue[0]);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(copy.customColours[1][i], 0) << i;
    // An omitted colour is saved as 0xFF bytes, so 0 here means that this one was never read.
    EXPECT_EQ(copy.customColours[3][3], 0);
    // This field lies after the colours, so the saved -5 is out of reach and the default stays.
    EXPECT_EQ(copy.extraInt, 0);
}

TEST_F(CarDescTest, UnknownIdsPointAtTheFallbackEntry)
{
    // 1600 resolves to row 666, while 1999 and 12 resolve to 999. Only the entry falls back; the
    // description keeps the id it was loaded with.
    for (auto [id, fallback] : {std::pair<uint32_t, uint32_t>{1600, 666}, {1999, 999}, {12, 999}}) {
        CarDesc source;
        source.SetCarIdValue(id);
        testsupport::CarDescRecordSpec spec;
        // The record needs the id in enciphered form, so a scratch description enciphers it and
        // its 8-byte block is copied over.
        std::memcpy(spec.carIdWords, source.carIdBlock, 8);
        spec.rim = 255;
        kaStore store;
        testsupport::PushCarDescRecord(store, spec);
        store.seek(0);
        CarDesc desc;
        desc.Load(store);
        EXPECT_EQ(desc.GetCarId(), id);
        EXPECT_EQ(desc.vehicleEntry, rows.FindVehicle(fallback)) << id;
        // The rim byte 255 is read as signed, giving -1, the value for no rim chosen.
        EXPECT_EQ(desc.rimIndex, -1);
    }
}

TEST(CarStateRecord, TheEnvironmentSampleLightsTheWheelsThatHaveAnElementAndSortsTheirSurface)
{
    // No world colour maps here: every handled wheel samples white, and a wheel in contact
    // off the road takes the surface category its base colour shows.
    RenderInstance element;
    testsupport::FakeVehicleDisplay display;
    CarState car;
    car.display = &display;
    car.wheelCount = 4;
    // Differs from the white of 1.0 that sampling yields, so a wheel still at 0.25 was skipped.
    const Vec4 unset{0.25f, 0.25f, 0.25f, 1.0f};
    for (CarWheelState& wheel : car.wheels)
        wheel.lightingA = wheel.lightingB = unset, wheel.wheelFlags = CarWheelState::kInContact;
    display.SetElementInstance(4, &element); // wheel 0
    display.SetElementInstance(6, &element); // wheel 2 of a car, wheel 1 of a bike
    car.wheels[2].wheelFlags |= CarWheelState::kOnRoad;
    car.SampleEnvironment(Vec4{});
    EXPECT_EQ(car.wheels[0].lightingA.x, 1.0f);
    EXPECT_EQ(car.wheels[0].lightingB.y, 1.0f);
    // White has green = red = 1.0, and 1.0 is not above 1.1, so the category becomes 1.
    EXPECT_EQ(car.wheels[0].surfaceCategory, 1); // green not above 1.1 x red
    EXPECT_EQ(car.wheels[1].lightingA.x, 0.25f); // no element: skipped
    EXPECT_EQ(car.wheels[1].surfaceCategory, 0);
    EXPECT_EQ(car.wheels[2].lightingA.x, 1.0f);
    EXPECT_EQ(car.wheels[2].surfaceCategory, 0); // on the road

    // A bike's two wheels are elements 4 and 6.
    display.kind = VehicleBase::kKindBike;
    // The car pass skipped this wheel because element 5 has no instance. As a bike the same wheel
    // maps to element 6, which has one. The display's kind decides this, as the car's wheel count
    // is still 4.
    car.wheels[1].lightingA = unset;
    car.SampleEnvironment(Vec4{});
    EXPECT_EQ(car.wheels[1].lightingA.x, 1.0f);
    EXPECT_EQ(car.wheels[3].lightingA.x, 0.25f);

    // Without a display nothing is sampled.
    car.display = nullptr;
    car.wheels[0].lightingA = unset;
    car.SampleEnvironment(Vec4{});
    EXPECT_EQ(car.wheels[0].lightingA.x, 0.25f);
}
