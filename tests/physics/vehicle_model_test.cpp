// The vehicle record around its model: crash damage from collision events, the event cap,
// the replay input record, the body-box overlap, and a set-up through the real physics
// service with a tyre bank (and a second set-up of the same slot).
#include "collision_world_fixture.h"
#include "ai/ai_vehicle.h"
#include "database/car_physics_row.h"
#include "ai/ai_physics_answers.h"
#include "game/vehicle/gs_car_state.h"
#include "physics/physics_lock.h"
#include "support/memory_bank_files.h"
#include "support/vehicle_data_writer.h"

#include <cstring>
#include <tuple>

namespace {

// Builds the crash events that the damage tests queue on a vehicle with AddContactEvent and
// collect with TakeCollisionEvents, after which they read the toe of each wheel. The impulse
// travels in the energy field, and the signs of x and z pick the struck corner. Without a named
// body the event is of kind kOther with body 0, which must do no damage however hard the hit.
VehicleCollisionEvent CrashEvent(float impulse, float x, float z, bool namesBody = true)
{
    VehicleCollisionEvent e;
    e.kind = namesBody ? VehicleCollisionEvent::kPart : VehicleCollisionEvent::kOther;
    e.other.body = namesBody ? 42u : 0u;
    e.energy = impulse;
    e.localPoint = Vec4{x, 0.0f, z, 1.0f};
    return e;
}

} // namespace

TEST(VehicleCrashDamage, ImpulsesAbove2MillionKnockTheStruckCorner)
{
    struct Case {
        int32_t wheelCount;
        float impulse, x, z;
        bool namesBody;
        int32_t wheel; // -1: none damaged
    };
    // The limit is exclusive: 2000000 does nothing, 2000001 does. On four wheels x above 0 picks
    // the even wheel and z above 0 the front pair, so a hit at exactly 0, 0 falls to wheel 3. On
    // two wheels z alone decides, and x = 1 with z = -1 gives wheel 1.
    const Case cases[] = {
        {4, 2000000.0f, -1.0f, -1.0f, true, -1}, {4, 2000001.0f, 0.0f, 0.0f, true, 3},
        {4, 3e6f, 1.0f, 1.0f, true, 0},           {4, 3e6f, -1.0f, 1.0f, true, 1},
        {4, 3e6f, 1.0f, -1.0f, true, 2},          {4, 3e6f, 1.0f, 1.0f, false, -1},
        {2, 3e6f, 1.0f, -1.0f, true, 1},          {2, 3e6f, -1.0f, 1.0f, true, 0},
    };
    for (const Case& c : cases) {
        PhysicsVehicle v;
        v.crashDamageEnabled = true;
        v.model.wheelCount = c.wheelCount;
        v.AddContactEvent(CrashEvent(c.impulse, c.x, c.z, c.namesBody));
        std::vector<VehicleCollisionEvent> taken;
        v.TakeCollisionEvents(taken);
        // The event reaches the caller whether or not it did damage, and taking it empties the
        // queue.
        EXPECT_EQ(taken.size(), 1u);
        EXPECT_EQ(v.GetCollisionEventCount(), 0);
        for (int32_t w = 0; w < c.wheelCount; ++w)
            EXPECT_EQ(v.model.wheels[w].toe, w == c.wheel ? 0.25f : 0.0f) << c.impulse << " wheel " << w;
    }
    // A car whose AI vehicle is of kind 0 is spared; another kind, or no AI vehicle, is not.
    GSCarState cars;
    // The global points at a local, so it has to be cleared again before this test returns.
    gpCarState = &cars;
    InstallAiPhysicsAnswers();
    AiVehicle ai;
    cars.SetOccupied(5, true);
    // Kind 0 appears twice, with and without the AI vehicle attached, to show that the kind counts
    // only while the slot holds one.
    for (auto [kind, withAi, damaged] : {std::tuple{0, true, false}, {2, true, true}, {0, false, true}}) {
        PhysicsVehicle v;
        v.crashDamageEnabled = true;
        cars.slots[5].physicsVehicle = &v;
        ai.kind = kind;
        cars.slots[5].aiVehicle = withAi ? &ai : nullptr;
        v.AddContactEvent(CrashEvent(3e6f, 1.0f, 1.0f));
        std::vector<VehicleCollisionEvent> events;
        v.TakeCollisionEvents(events);
        EXPECT_EQ(events.size(), 1u);
        EXPECT_EQ(v.model.wheels[0].toe, damaged ? 0.25f : 0.0f) << kind << " " << withAi;
        // The vehicle dies at the end of this pass while the slot lives on, so the pointer is
        // dropped here.
        cars.slots[5].physicsVehicle = nullptr;
    }
    RemoveAiPhysicsAnswers();
    gpCarState = nullptr;

    // Crash damage off: the events go out, no wheel is touched.
    PhysicsVehicle off;
    // The crash damage flag is not touched, so this also holds the default to off.
    off.AddContactEvent(CrashEvent(3e6f, 1.0f, 1.0f));
    std::vector<VehicleCollisionEvent> taken;
    off.TakeCollisionEvents(taken);
    EXPECT_EQ(taken.size(), 1u);
    EXPECT_EQ(off.model.wheels[0].toe, 0.0f);
}

TEST(VehicleEvents, The129thEventIsDropped)
{
    PhysicsVehicle v;
    for (int i = 0; i < 129; ++i) {
        VehicleCollisionEvent e;
        e.serial = uint32_t(i);
        v.AddContactEvent(e);
    }
    std::vector<VehicleCollisionEvent> taken;
    v.TakeCollisionEvents(taken);
    ASSERT_EQ(taken.size(), 128u);
    // Serials run from 0 to 128; ending on 127 means that the newest event is refused and no older
    // one is pushed out.
    EXPECT_EQ(taken.back().serial, 127u);
}

TEST(VehicleInputRecord, FillsThe41ByteTable)
{
    PhysicsVehicle v;
    VehicleControlInputs& in = v.inputs;
    // The floats all differ and most of the small fields do too, so a value written to the wrong
    // offset shows up.
    in.inputMode = 3;
    in.throttleInput = 0.5f;
    in.brakeInput = 0.25f;
    in.handbrakeInput = 1.0f;
    in.steerInput = -0.75f;
    in.extraInput = -1.0f;
    in.clutchInput = 0.125f;
    in.latchedShiftDown = true;
    in.headlightSwitch = 2;
    in.previousHeadlightSwitch = 1;
    in.partsCommand = -3;
    in.cameraInputs[0] = 7;
    in.cameraInputs[1] = 8;
    in.lightSwitch = 9;
    in.requestedGear = 4;
    v.model.drivetrain.engine.ignitionRequest = true;
    uint8_t record[kVehicleInputRecordBytes];
    // A non-zero fill exposes each byte that the call leaves unwritten, the padding included.
    std::memset(record, 0xEE, sizeof record);
    v.GetInputRecord(record);
    EXPECT_EQ(record[0], 3);
    // The OR is 0 only if all five bytes are 0: three after the input mode and two inside the
    // tail.
    EXPECT_EQ(record[1] | record[2] | record[3] | record[32] | record[33], 0);
    // Six floats from byte 4 fill the record up to byte 27; the 13 single bytes after them run
    // from 28 to 40, which makes 41.
    const float expected[6] = {0.5f, 0.25f, 1.0f, -0.75f, -1.0f, 0.125f};
    for (int i = 0; i < 6; ++i) {
        float f;
        // Copied out byte by byte, since a byte array gives no promise of float alignment.
        std::memcpy(&f, record + 4 + 4 * i, 4);
        EXPECT_EQ(f, expected[i]) << i;
    }
    // The signed parts command of -3 is stored as one byte, 253.
    const uint8_t tail[] = {1, 0, 0, 1, 0, 0, 2, 1, uint8_t(-3), 7, 8, 9, 4};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(record[28 + i], tail[i]) << 28 + i;
}

TEST(VehicleBoxes, OverlapUsesThreeQuartersOfWidthAndLengthAndTheCentre)
{
    PhysicsVehicle a, b;
    b.model.bodyWidth = 1.0f;
    b.model.bodyHeight = 0.5f;
    b.model.bodyLength = 2.0f;
    a.model.bodyWidth = a.model.bodyHeight = a.model.bodyLength = 0.1f;
    struct Case {
        float x, y, z;
        bool overlap;
    };
    // a's nearest corner lies 0.1 closer on each axis; b reaches 0.75, 0.5 and 1.5.
    const Case cases[] = {{0.84f, 0.0f, 0.0f, true},  {0.86f, 0.0f, 0.0f, false}, {0.0f, 0.59f, 0.0f, true},
                          {0.0f, 0.61f, 0.0f, false}, {0.0f, 0.0f, 1.59f, true},  {0.0f, 0.0f, 1.61f, false}};
    for (const Case& c : cases) {
        a.transform = Matrix44{};
        a.transform.row[3] = Vec4{c.x, c.y, c.z, 1.0f};
        EXPECT_EQ(PhysicsVehicle::BoxesOverlap(a, b), c.overlap) << c.x << " " << c.y << " " << c.z;
    }
    // A box much larger than b, centred on it: only the centre lies inside.
    a.transform = Matrix44{};
    a.model.bodyWidth = a.model.bodyHeight = a.model.bodyLength = 50.0f;
    // All corners of a lie far outside b here, so a test of corners alone would miss the overlap.
    EXPECT_TRUE(PhysicsVehicle::BoxesOverlap(a, b));
}

namespace {

// Adds nothing to the collision world fixture, which supplies the service, the physics system, the
// log and the stepping; the name groups the set-up test.
class VehicleServiceSetUpTest : public testsupport::CollisionWorldTest {};

} // namespace

TEST_F(VehicleServiceSetUpTest, TheServiceSetsUpFromTheTyreBankOnceASlot)
{
    testsupport::MemoryBankFiles files;
    files.files["Physics/tires.bnk"] = testsupport::WriteTyreBank(std::vector<testsupport::TyreProfileSpec>(7));
    service->LoadTyreModels(&files, nullptr, "Physics/tires.bnk", false);
    ASSERT_EQ(service->GetTyreModelCount(), 7);
    // Taken before the car exists, so that both set-ups can be measured against the same count.
    const int32_t listenersBefore = System().GetStepListenerCount();
    const CarPhysicsRow row;
    Matrix44 world;
    world.row[3] = Vec4{0, 1, 0, 1};
    PhysicsVehicle* car = service->CreateVehicle(nullptr, world, &row, nullptr, nullptr, 0, 0);
    ASSERT_NE(car, nullptr);
    EXPECT_NE(NewLog().find("Vehicle tire: 7 profiles, idx=1 curve=tires.bnk"), std::string::npos) << Log();
    EXPECT_EQ(System().GetStepListenerCount(), listenersBefore + 1);
    EXPECT_TRUE(car->isSetUp);

    // Counted with the first chassis in the world. The second body raises the number by one, and
    // the set-up must bring it back by removing the first.
    const uint32_t bodies = System().GetNumBodies();
    BodyCreationSettings s;
    s.shape = Shape::CreateBox(Vec4{0.9f, 0.5f, 2.0f, 0});
    s.position = Vec4{5, 1, 0, 0};
    const BodyID second = System().CreateAndAddBody(s, EActivation::Activate);
    {
        // The lock covers the set-up alone; the scope ends before the world is stepped again.
        PhysicsLock lock;
        ASSERT_TRUE(car->SetUp(&System(), second, &row, nullptr, false, nullptr, 0, 0));
    }
    // Still one more than at the start: setting up the same vehicle again must not register a
    // second listener, which would step it twice.
    EXPECT_EQ(System().GetStepListenerCount(), listenersBefore + 1);
    EXPECT_EQ(System().GetNumBodies(), bodies);
    EXPECT_EQ(car->chassis, second);
    // Runs the listener on the replaced chassis, where a leftover reference to the removed body
    // would show.
    Steps(2);
}
