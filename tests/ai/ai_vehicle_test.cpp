/*
 * Exercises one AI vehicle at a time, mostly on the bare fixture car, by setting it up, moving its
 * clock with Update and reading back the vehicle, the car state and the physics vehicle. The time
 * passed to Update is the clock that removals, blinking, the horn and the fades are measured
 * against, so tests that check absolute times update once before they schedule anything. Several
 * tests put their own behaviour, controller, navigation, display, car list or bot rows behind raw
 * pointers or globals, and these have to be unhooked before the next test uses them. The last test
 * runs on a bound grid of roads, and the collision test builds two cars and two vehicles of its
 * own.
 */
#include "ai_vehicle_fixture.h"
#include "road_network_fixture.h"

#include "ai/ai_config.h"
#include "ai/ai_game_event.h"
#include "ai/ai_road_path.h"
#include "game/vehicle/car_recovery.h"
#include "game/vehicle/gs_car_state.h"
#include "support/fake_game_object.h"
#include "support/fake_vehicle_display.h"

#include <cmath>

#include <cstring>
#include <memory>
#include <string>

namespace {

class OneRowCarList : public AiCarList {
public:
    // Count, CarId and Usable describe one usable row whatever index is asked for, so a lookup
    // succeeds or fails on carId alone.
    int32_t Count() const override { return 1; }
    int32_t CarId(int32_t) const override { return carId; }
    bool Usable(int32_t) const override { return true; }
    float TopSpeed(int32_t) const override { return topSpeedKmh; }
    float ZeroToHundredTime(int32_t) const override { return 8.0f; }
    int32_t carId = 0;
    // In km/h, while the vehicle's topSpeed is in m/s. Zero stands for a row that has no top
    // speed.
    float topSpeedKmh = 0.0f;
};

// The global configuration and car list, restored after each test.
class AiVehicleSetupTest : public AiVehicleTest {
protected:
    // The copy is taken before the test body can change the configuration. Putting it back in the
    // destructor makes the restore happen even when a fatal assertion leaves the body early.
    AiVehicleSetupTest() : savedConfig_(std::make_unique<AiConfig>(gAiConfig)) {}
    ~AiVehicleSetupTest() override
    {
        gAiConfig = *savedConfig_;
        // The list a test installs is a local of its body, so the global pointer must not outlive
        // the fixture.
        gpAiCarList = nullptr;
    }

private:
    std::unique_ptr<AiConfig> savedConfig_;
};

TEST_F(AiVehicleTest, BrakingDistanceBetweenTwoSpeeds)
{
    SetupTypes(AiVehicle::kKindTraffic, 5, 9, 4, 3);
    // With the default coefficients 0.3 and 0.033 the distance is 0.3 (30 - 10) + 0.033 (900 -
    // 100) = 6 + 26.4 = 32.4. Swapping the speeds keeps the size and turns the sign, so a negative
    // result means speeding up.
    EXPECT_NEAR(vehicle.GetBrakingDistance(30.0f, 10.0f, 0.0f), 32.4f, 1e-3f);
    EXPECT_NEAR(vehicle.GetBrakingDistance(10.0f, 30.0f, 0.0f), -32.4f, 1e-3f);
    // The driver's factor scales the whole distance: 2 x 32.4 = 64.8.
    vehicle.driverProfile.brakingDistanceFactor = 2.0f;
    EXPECT_NEAR(vehicle.GetBrakingDistance(30.0f, 10.0f, 0.0f), 64.8f, 1e-3f);
    // Uphill shortens it: 1 / (2 g 0.1 / 800 + 1 / 32.4).
    EXPECT_NEAR(AiBrakingDistance(0.3f, 0.033f, 30.0f, 10.0f, 0.1f), 1.0f / (2.0f * 9.81f * 0.1f / 800.0f + 1.0f / 32.4f),
                1e-3f);
    // Two negative speeds give exactly 0. The plain formula would give 0.3 x 3 + 0.033 (25 - 64) =
    // -0.387, so this case is handled apart from the negative result for speeding up above.
    EXPECT_EQ(AiBrakingDistance(0.3f, 0.033f, -5.0f, -8.0f, 0.0f), 0.0f);
}

TEST_F(AiVehicleTest, TurningSpeedOfTrafficAndOthers)
{
    SetupTypes(AiVehicle::kKindTraffic, 5, 9, 4, AiVehicle::kLocomotionTraffic);
    // The traffic locomotion takes the bend of radius 100 at 0.8 of the 28 expected without a
    // locomotion below.
    EXPECT_NEAR(vehicle.GetTurningSpeed(100.0f), 22.4f, 1e-4f);
    vehicle.topSpeed = 20.0f;
    // The vehicle's top speed caps the result: 22.4 becomes 20.
    EXPECT_NEAR(vehicle.GetTurningSpeed(100.0f), 20.0f, 1e-4f);
    // A negative radius yields -1 instead of a speed, so callers have to tell it apart from a real
    // limit.
    EXPECT_EQ(vehicle.GetTurningSpeed(-1.0f), -1.0f);
    vehicle.SetLocomotion(AiVehicle::kLocomotionNone, false, false);
    // The cap is raised to 45 to keep it out of the way: an unclamped factor of 1.5 would give 28
    // x 1.5 = 42, which is below 45 and would show up in the check.
    vehicle.topSpeed = 45.0f;
    vehicle.driverProfile.curveSpeedFactor = 1.5f; // clamped to 1 off physics
    EXPECT_NEAR(vehicle.GetTurningSpeed(100.0f), 28.0f, 1e-4f);
}

// The top speed is taken from the physics entry when its log_max_speed is set, else from the car
// list, else it is 45. Each stage changes the data and sets the vehicle up again, because the
// values are picked up during setup.
TEST_F(AiVehicleSetupTest, TopSpeedFromTheDatabaseAndThePhysicsEntries)
{
    car.carId = 77;
    SetupTypes(AiVehicle::kKindTraffic, 5, 9, 4, 3);
    EXPECT_FLOAT_EQ(vehicle.topSpeed, 45.0f); // no car list

    OneRowCarList list;
    list.carId = 77;
    list.topSpeedKmh = 180.0f;
    gpAiCarList = &list;
    gAiConfig.vehiclePhysicsCount = 1;
    AiVehiclePhysics& entry = gAiConfig.vehiclePhysics[0];
    entry = AiVehiclePhysics{};
    entry.database_id = 77;
    entry.braking_dist_c1 = 0.5f;
    entry.turning_speed_c1 = 3.0f;
    entry.handling_mark = 80.0f;
    // Zero leaves the entry without a top speed of its own, so the list's 180 km/h is used: 180 /
    // 3.6 = 50 m/s. The entry's other coefficients still apply.
    entry.log_max_speed = 0.0f;
    SetupTypes(AiVehicle::kKindTraffic, 5, 9, 4, 3);
    EXPECT_NEAR(vehicle.topSpeed, 50.0f, 1e-3f);
    EXPECT_FLOAT_EQ(vehicle.brakingC1, 0.5f);
    EXPECT_FLOAT_EQ(vehicle.turningC1, 3.0f);
    EXPECT_FLOAT_EQ(vehicle.handlingMark, 80.0f);

    // Now both sources have a value, and the entry's 60 wins over the list's 50.
    entry.log_max_speed = 60.0f;
    SetupTypes(AiVehicle::kKindTraffic, 5, 9, 4, 3);
    EXPECT_FLOAT_EQ(vehicle.topSpeed, 60.0f);

    list.topSpeedKmh = 0.0f; // a row without its top speed
    // The entry no longer matches car 77. The braking coefficient must fall back to 0.3 and not
    // keep the 0.5 of the earlier setup.
    entry.database_id = 5;
    SetupTypes(AiVehicle::kKindTraffic, 5, 9, 4, 3);
    EXPECT_FLOAT_EQ(vehicle.topSpeed, 45.0f);
    EXPECT_FLOAT_EQ(vehicle.brakingC1, 0.3f);
}

TEST_F(AiVehicleTest, SetupBindsTheKindAndRefusesCarsWithoutPhysics)
{
    CarState bare;
    // Neither a car without a physics vehicle nor a null car may bind: the vehicle keeps no car
    // and no kind, and the refused car gets no link back.
    vehicle.Setup(AiVehicle::kKindParked, &bare, AiRoadPos::Empty(), 0, 5, 9, 4, 2, false);
    vehicle.Setup(AiVehicle::kKindParked, nullptr, AiRoadPos::Empty(), 0, 5, 9, 4, 2, false);
    EXPECT_EQ(vehicle.Car(), nullptr);
    EXPECT_EQ(vehicle.kind, AiVehicle::kKindNone);
    EXPECT_EQ(bare.aiVehicle, nullptr);

    for (int32_t kind : {2, 7, 8}) {
        SetupTypes(kind, 5, 9, 4, 3);
        EXPECT_EQ(car.aiVehicleState, kind);
        EXPECT_EQ(car.aiVehicle, &vehicle);
        // Setup takes player control off the physics vehicle, except for the player tracker, which
        // leaves the player driving.
        EXPECT_EQ(physics.playerControl, kind == AiVehicle::kKindPlayerTracker ? 1 : 0) << kind;
        // Letting go takes two steps: Detach hands control back to the player, and ClearCarLink
        // then wipes the kind and the back pointer from the car state.
        vehicle.Detach();
        EXPECT_EQ(physics.playerControl, 1);
        vehicle.ClearCarLink();
        EXPECT_EQ(car.aiVehicleState, 0);
        EXPECT_EQ(car.aiVehicle, nullptr);
    }
}

TEST_F(AiVehicleTest, AnEarlierRemovalIsKeptAndANotVisibleOneReplaced)
{
    SetupTypes(AiVehicle::kKindTraffic, 5, 9, 4, 3);
    // Sets the vehicle's clock to 10, since the delays below count from the last update: 10 + 5 =
    // 15.
    vehicle.Update(0.0f, 10.0f);
    vehicle.ScheduleRemoval(5.0f, "first");
    // 10 + 8 = 18 is later than 15, so both the time and the reason of the first request stay.
    vehicle.ScheduleRemoval(8.0f, "later");
    EXPECT_FLOAT_EQ(vehicle.removalTime, 15.0f);
    EXPECT_STREQ(vehicle.removalReason, "first");
    // 10 + 2 = 12 is sooner than 15 and replaces it.
    vehicle.ScheduleRemoval(2.0f, "sooner");
    EXPECT_FLOAT_EQ(vehicle.removalTime, 12.0f);

    // A new setup drops the pending removal, so the next part starts with none.
    SetupTypes(AiVehicle::kKindTraffic, 5, 9, 4, 3);
    vehicle.Update(0.0f, 10.0f);
    // A negative delay asks for removal once the vehicle is not visible. The -1 is stored as it
    // is, without adding the clock, so removalTime is no point in time here.
    vehicle.ScheduleRemoval(-1.0f, "unseen");
    EXPECT_TRUE(vehicle.removalPending);
    EXPECT_FLOAT_EQ(vehicle.removalTime, -1.0f);
    vehicle.ScheduleRemoval(-3.0f, "unseen again");
    EXPECT_STREQ(vehicle.removalReason, "unseen again");
    // A timed request replaces the unseen one although 14 is greater than -1; comparing the two
    // numbers alone would have kept the old one.
    vehicle.ScheduleRemoval(4.0f, "timed");
    EXPECT_FLOAT_EQ(vehicle.removalTime, 14.0f);

    vehicle.removable = false;
    // 10 + 1 = 11 would be sooner than 14, so it is the removable flag that turns this request
    // down.
    vehicle.ScheduleRemoval(1.0f, "refused");
    EXPECT_FLOAT_EQ(vehicle.removalTime, 14.0f);
}

TEST_F(AiVehicleTest, ASecondStopKeepsTheFirst)
{
    SetupTypes(AiVehicle::kKindTraffic, 5, 9, AiVehicle::kNavigationCinematic, AiVehicle::kLocomotionTraffic);
    vehicle.Update(0.0f, 3.0f);
    // Stopping takes the car from the AI, sets the manual brake fully on, drops the navigation and
    // starts both indicators, with the first toggle half a second after the clock: 3 + 0.5 = 3.5.
    vehicle.Stop();
    AiVehLocomotion& loco = *vehicle.locomotion;
    EXPECT_TRUE(vehicle.stopped);
    EXPECT_EQ(loco.aiControlled, 0);
    EXPECT_FLOAT_EQ(loco.manualBrake, 1.0f);
    EXPECT_EQ(vehicle.navigation, nullptr);
    EXPECT_TRUE(vehicle.signals.leftIndicator && vehicle.signals.rightIndicator && vehicle.signals.blinking);
    EXPECT_FLOAT_EQ(vehicle.signals.nextToggle, 3.5f);
    // Changes the manual inputs after the stop, so that a second Stop doing its work again would
    // be seen: it would set the brake back to 1 and move the next toggle on from 3.5.
    loco.SetManualInputs(0.4f, 0.0f, 0.0f, 0.2f, 0.0f);
    vehicle.Update(0.0f, 4.0f);
    vehicle.Stop();
    EXPECT_FLOAT_EQ(loco.manualThrottle, 0.4f);
    EXPECT_FLOAT_EQ(loco.manualBrake, 0.0f);
    EXPECT_FLOAT_EQ(vehicle.signals.nextToggle, 3.5f);
}

TEST_F(AiVehicleTest, TheHornPatternTogglesTheHornFlag)
{
    SetupTypes(AiVehicle::kKindTraffic, 5, 9, 4, 3);
    vehicle.signals.StartHorn(0.1f, 0.0f);
    struct Step {
        float time;
        bool horn;
    };
    // Samples of a short blast, a gap and a longer blast. The times lie on both sides of each
    // change, and the pattern has to be over by 0.9.
    const Step steps[] = {{0.1f, true},  {0.2f, false}, {0.25f, false}, {0.3f, true},
                          {0.5f, true},  {0.6f, false}, {0.9f, false}};
    // The horn sounds from StartHorn itself, before any update has run.
    EXPECT_NE(car.motion.lightBits & 0x40, 0);
    for (const Step& s : steps) {
        vehicle.Update(0.05f, s.time);
        EXPECT_EQ((car.motion.lightBits & 0x40) != 0, s.horn) << s.time;
    }
    EXPECT_FALSE(vehicle.signals.hornRunning);

    // Two blasts of 2 and 3 s; a police car keeps its siren to itself.
    vehicle.signals.StartHorn(0.7f, 1.0f);
    EXPECT_FLOAT_EQ(vehicle.signals.hornMarks[0], 2.0f);
    EXPECT_EQ(vehicle.signals.hornMarks[1], 0.0f);
    // Setting up again as a police car must also leave the horn from the lines above silent, as
    // the flag is checked to be clear at the end.
    SetupTypes(AiVehicle::kKindCop, AiVehicle::kBehaviourPolice, 9, 4, 3);
    vehicle.signals.StartHorn(0.9f, 1.0f);
    EXPECT_FALSE(vehicle.signals.hornRunning);
    EXPECT_EQ(car.motion.lightBits & 0x40, 0);
}

TEST_F(AiVehicleTest, IndicatorsAndHeadlightsReachTheLightFlags)
{
    SetupTypes(AiVehicle::kKindTraffic, 5, 9, 4, 3);
    EXPECT_NE(car.motion.lightBits & 0x08, 0); // headlights on after a reset
    vehicle.signals.SetIndicator(true, 0.0f);
    // The indicator shows on the car at once, without waiting for an update.
    EXPECT_TRUE(car.IsIndicatingRight());
    EXPECT_FALSE(car.IsIndicatingLeft());
    vehicle.Update(0.1f, 0.5f);
    EXPECT_FALSE(car.IsIndicatingRight()); // blinked off
    vehicle.signals.ClearIndicators();
    vehicle.signals.policeLights = true;
    // policeLights is a plain field, so Push is what carries it to the car's signal bits.
    vehicle.signals.Push();
    EXPECT_NE(car.motion.signalBits & 0x02, 0);
}

class RecordingBotRows : public AiBotRows {
public:
    // Knows bot 4 alone. The name and hash are left untouched for other ids, so the caller has to
    // look at the result first.
    bool Find(int32_t botId, const char*& name, uint32_t& hash) const override
    {
        if (botId != 4)
            return false;
        name = "Marta";
        hash = category;
        return true;
    }
    uint32_t category = 0;
};

TEST_F(AiVehicleTest, BotCategoriesPickThePersonalityIndices)
{
    struct Case {
        uint32_t hash;
        int32_t difficulty, behaviour;
    };
    // Three known category hashes and one unknown, 12345, which falls back to difficulty 1 and
    // behaviour 2.
    const Case cases[] = {{57373256u, 2, 3}, {53473256u, 2, 1}, {62373256u, 0, 0}, {12345u, 1, 2}};
    RecordingBotRows rows;
    gpAiBotRows = &rows;
    for (const Case& c : cases) {
        rows.category = c.hash;
        // -7 is no expected index, so a value left over from the case before cannot pass for a
        // fresh one.
        vehicle.driverProfile.difficulty = vehicle.driverProfile.behaviour = -7;
        vehicle.SetBotIdentity(4);
        EXPECT_EQ(vehicle.driverProfile.difficulty, c.difficulty) << c.hash;
        EXPECT_EQ(vehicle.driverProfile.behaviour, c.behaviour) << c.hash;
        EXPECT_STREQ(vehicle.driverProfile.name, "Marta");
    }
    // An id without a row clears the id, category and name but leaves the personality indices
    // alone.
    vehicle.SetBotIdentity(9);
    EXPECT_EQ(vehicle.driverProfile.botId, -1);
    EXPECT_EQ(vehicle.driverProfile.category, -1);
    EXPECT_EQ(vehicle.driverProfile.name[0], '\0');
    EXPECT_EQ(vehicle.driverProfile.difficulty, 1); // kept from the last row
    // rows is a local, so the global must let go of it before the body ends.
    gpAiBotRows = nullptr;
}

// The rear pair of n wheels is wheels 2^(n/2 - 1) and n/4 + 2^(n/2 - 1): from 8 wheels on
// (and for any index past the model's wheels) that is no wheel, not a read past the wheels.
TEST_F(AiVehicleTest, AxleSlipsCountWheelsBeyondTheVehicleAsAbsent)
{
    SetupTypes(AiVehicle::kKindTraffic, 5, 9, 4, 3);
    // Wheel i gets a lateral speed of 0.5 (i + 1), that is 0.5, 1, 1.5, 2, so each sum below shows
    // which wheels were read.
    for (int32_t i = 0; i < PhysicsVehicle::kMaxWheels; ++i) {
        physics.model.wheels[i].longitudinalSpeed = 10.0f;
        physics.model.wheels[i].lateralSpeed = 0.5f * float(i + 1);
    }
    struct Case {
        int32_t wheels;
        float front, rear, largest;
    };
    // The front pair is wheels 0 and n/4, and an axle's slip is 5 times its summed lateral speeds
    // over the longitudinal 10. Four wheels give 0.75 in front and 1.75 at the rear. With two
    // wheels n/4 is 0, so each axle counts its one wheel twice. With 16 the front partner is wheel
    // 4, which is absent, and just the 0.5 of wheel 0 is left.
    const Case cases[] = {
        {4, 5.0f * (0.5f + 1.0f) / 10.0f, 5.0f * (1.5f + 2.0f) / 10.0f, 2.0f},
        {2, 5.0f * 1.0f / 10.0f, 5.0f * 2.0f / 10.0f, 1.0f},
        {8, 5.0f * (0.5f + 1.5f) / 10.0f, 0.0f, 1.5f},
        {16, 5.0f * 0.5f / 10.0f, 0.0f, 0.5f},
        {0, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        physics.wheelCount = c.wheels;
        float front = -1.0f, rear = -1.0f, largest = -1.0f;
        vehicle.GetAxleSlips(front, rear, largest);
        EXPECT_NEAR(front, c.front, 1e-5f) << c.wheels;
        EXPECT_NEAR(rear, c.rear, 1e-5f) << c.wheels;
        EXPECT_NEAR(largest, c.largest, 1e-5f) << c.wheels;
    }
    physics.wheelCount = 4;
    // Raises the rear slip to 5 x 8 / 10 = 4 against 0.75 in front, which must read as oversteer
    // and not as understeer.
    physics.model.wheels[2].lateralSpeed = physics.model.wheels[3].lateralSpeed = 4.0f;
    EXPECT_TRUE(vehicle.IsOversteering());
    EXPECT_FALSE(vehicle.IsUndersteering());
}

TEST_F(AiVehicleTest, TimeToContactOfTwoMovingSpheres)
{
    testsupport::FakeGameObject own(0.0f, 0.0f, 0.0f);
    own.width = 2.0f;
    own.length = 4.0f;
    // Set directly, without Setup: the calculation needs just the own car's position and size and
    // the vehicle's velocity.
    vehicle.carState = &own;
    const float reach = std::sqrt(20.0f); // two spheres of radius sqrt(20) / 2
    struct Case {
        float otherZ, ownSpeed, otherSpeed, expected;
    };
    // Contact comes when the gap between the centres has shrunk to reach, about 4.47. In the first
    // case that is (20 - 4.47) / 10 = 1.55 s; in the second the other car drives ahead at 5, which
    // halves the closing speed and doubles the time. -1 means no contact is expected, while
    // spheres that already overlap give 0 even at rest.
    const Case cases[] = {
        {20.0f, 10.0f, 0.0f, (20.0f - reach) / 10.0f},
        {20.0f, 10.0f, 5.0f, (20.0f - reach) / 5.0f},
        {20.0f, -10.0f, 0.0f, -1.0f},    // moving apart
        {2000.0f, 10.0f, 0.0f, -1.0f},   // beyond 50 s of the closing speed
        {1.0f, 0.0f, 0.0f, 0.0f},        // touching already
        {20.0f, 0.001f, 0.0f, -1.0f},    // hardly moving, apart
    };
    for (const Case& c : cases) {
        testsupport::FakeGameObject other(0.0f, 0.0f, c.otherZ);
        other.width = 2.0f;
        other.length = 4.0f;
        vehicle.velocity = AiDirection(0.0f, 0.0f, c.ownSpeed);
        EXPECT_NEAR(vehicle.TimeToContact(other, AiDirection(0.0f, 0.0f, c.otherSpeed)), c.expected, 1e-4f)
            << c.otherZ << " " << c.ownSpeed;
    }
}

// Both cars of a car-to-car contact are AI-driven: the car states' contact hand-over gives
// the same (car, other car, contact) to both behaviours.
class RecordingBehaviour : public AiVehBehaviour {
public:
    void OnCollision(CarState& self, CarState& other, const BlameEvent& e) override
    {
        ++calls;
        lastSelf = &self;
        lastOther = &other;
        lastImpulse = e.impulse;
    }
    int32_t calls = 0;
    CarState* lastSelf = nullptr;
    CarState* lastOther = nullptr;
    float lastImpulse = 0.0f;
};

TEST(AiVehicleCollisionTest, ABlameHostContactReachesBothBehaviours)
{
    GSCarState cars;
    PhysicsVehicle physics[2];
    AiVehicle vehicles[2];
    RecordingBehaviour recorders[2];
    for (int32_t i = 0; i < 2; ++i) {
        cars.SetOccupied(uint32_t(i), true);
        cars.slots[i].physicsVehicle = &physics[i];
        cars.slots[i].kind = CarState::kKindAi;
        vehicles[i].Setup(AiVehicle::kKindTraffic, &cars.slots[i], AiRoadPos::Empty(), 0, AiVehicle::kBehaviourTraffic,
                          9, 4, 3, false);
        // Replaces the behaviour made by Setup, so this has to come after it.
        vehicles[i].behaviour = &recorders[i];
    }
    // The event names the other car by its physics vehicle, and the car state has to find the slot
    // that belongs to it. It is queued on slot 0 alone, yet both behaviours must be called.
    VehicleCollisionEvent e;
    e.kind = VehicleCollisionEvent::kVehicle;
    e.other.vehicle = &physics[1];
    e.energy = 1234.0f;
    CarCollisionEvent raw;
    std::memcpy(raw.bytes, &e, sizeof e);
    cars.slots[0].motion.collisionEvents.push_back(raw);
    cars.slots[0].ProcessCollisionEvents();
    for (RecordingBehaviour& r : recorders) {
        EXPECT_EQ(r.calls, 1);
        // self is slot 0 for the second vehicle's behaviour too, so a behaviour cannot take self
        // to be its own car and has to compare.
        EXPECT_EQ(r.lastSelf, &cars.slots[0]);
        EXPECT_EQ(r.lastOther, &cars.slots[1]);
        EXPECT_FLOAT_EQ(r.lastImpulse, 1234.0f);
    }
    for (AiVehicle& v : vehicles) {
        v.Detach();
        v.ClearCarLink();
    }
    // cars is declared first and so destroyed last, after the physics vehicles. Its slots must not
    // point at them by then.
    for (CarState& c : cars.slots)
        c.physicsVehicle = nullptr;
    cars.occupiedMask = 0;
}

} // namespace

namespace {

// The frame's order: behaviour, controller, navigation, locomotion; a family left empty is
// skipped and the others still run.
struct FrameOrderLog {
    std::string calls;
};
class OrderBehaviour : public AiVehBehaviour {
public:
    void Update(float, float) override { log->calls += "b"; }
    FrameOrderLog* log = nullptr;
};
class OrderController : public AiVehController {
public:
    void Update(float, float) override { log->calls += "c"; }
    FrameOrderLog* log = nullptr;
};
class OrderNavigation : public AiVehNavigation {
public:
    void Update(float, float) override { log->calls += "n"; }
    FrameOrderLog* log = nullptr;
};

TEST_F(AiVehicleTest, TheFrameRunsTheFamiliesInOrderSkippingEmptyOnes)
{
    SetupTypes(AiVehicle::kKindTraffic, 5, 9, 4, 3);
    FrameOrderLog log;
    OrderBehaviour b;
    OrderController c;
    OrderNavigation n;
    b.log = c.log = n.log = &log;
    // Setup links the navigation it makes to the vehicle; one put in by hand needs its owner set
    // here.
    n.owner = &vehicle;
    vehicle.behaviour = &b;
    vehicle.controller = &c;
    vehicle.navigation = &n;
    vehicle.Update(0.1f, 1.0f);
    EXPECT_EQ(log.calls, "bcn");
    // With the controller gone the second frame adds "bn" to the log.
    vehicle.controller = nullptr;
    vehicle.Update(0.1f, 2.0f);
    EXPECT_EQ(log.calls, "bcnbn");
    // A removal that is due stops the frame.
    vehicle.ScheduleRemoval(0.5f, "gone");
    vehicle.Update(0.1f, 3.0f);
    EXPECT_EQ(log.calls, "bcnbn");
    // b and n are locals that die with the body, while the fixture's vehicle lives on until after
    // it.
    vehicle.behaviour = nullptr;
    vehicle.navigation = nullptr;
}

} // namespace

namespace {

TEST_F(AiVehicleTest, FadesInByTimeOrNearTheBubbleAndPullsBackALateRemoval)
{
    // No AI service: the bubble's centre is the origin, the set-up at time 0.
    car.motion.worldTransform.row[3] = AiPoint(300.0f, 0.0f, 0.0f);
    // The car is placed before the setup, 300 from the centre, too far for the distance rule. The
    // fade therefore has to run its full time.
    SetupTypes(AiVehicle::kKindTraffic, 5, 9, 4, 3);
    EXPECT_TRUE(vehicle.fadeRunning && vehicle.fadeByDistance);
    EXPECT_FLOAT_EQ(vehicle.fadeInEnd, gAiConfig.FadeInDuration);
    vehicle.Update(0.1f, 0.5f * gAiConfig.FadeInDuration);
    EXPECT_TRUE(vehicle.fadeRunning);
    vehicle.Update(0.1f, gAiConfig.FadeInDuration);
    EXPECT_FALSE(vehicle.fadeRunning);

    car.motion.worldTransform.row[3] = AiPoint(50.0f, 0.0f, 0.0f);
    SetupTypes(AiVehicle::kKindTraffic, 5, 9, 4, 3);
    vehicle.Update(0.1f, 0.1f);
    EXPECT_FALSE(vehicle.fadeRunning); // near the bubble's centre at once

    // A removal far beyond the fade-out is pulled back to it.
    vehicle.BeginFadeIn(false);
    // The clock stands at 0.1, so this asks for 100.1, well past the end of a fade-out started
    // now.
    vehicle.ScheduleRemoval(100.0f, "later");
    vehicle.UpdateFade(0.1f);
    EXPECT_FLOAT_EQ(vehicle.removalTime, 0.1f + gAiConfig.FadeOutDuration);
}

TEST_F(AiVehicleTest, CarEventsReachOnlyVehiclesDrivenAsPhysicsBodiesOrWithoutLocomotion)
{
    SetupTypes(AiVehicle::kKindTraffic, 5, 9, 4, AiVehicle::kLocomotionTraffic);
    car.motion.speed = 12.0f;
    vehicle.OnCarStateUpdate(&car, 0.01f, nullptr);
    EXPECT_FLOAT_EQ(vehicle.speed, 0.0f); // placed kinematically: its own speed
    // With the body driven by the physics, the car's measured speed becomes the vehicle's own.
    vehicle.locomotion->SetPhysicsActive(true, false);
    vehicle.OnCarStateUpdate(&car, 0.01f, nullptr);
    EXPECT_FLOAT_EQ(vehicle.speed, 12.0f);
    EXPECT_TRUE(vehicle.moving);
    SetupTypes(AiVehicle::kKindTraffic, 5, 9, 4, AiVehicle::kLocomotionNone);
    vehicle.OnCarStateUpdate(&car, 0.01f, nullptr);
    EXPECT_FLOAT_EQ(vehicle.speed, 12.0f);
}

bool gVehicleTestNight = false;
// The hook takes no arguments, so its answer comes from a flag at namespace scope.
bool VehicleTestNightLights() { return gVehicleTestNight; }

TEST_F(AiVehicleTest, HeadlightsFollowTheWorldsNightLights)
{
    vehicle.SetupParked(&car); // headlights off by default
    vehicle.Update(0.1f, 0.1f);
    EXPECT_FALSE(car.AreHeadlightsOn());
    // Up to here no hook was set, which counts as day. A hook that answers false must give the
    // same result.
    gAiWorldHooks.nightLightsOn = &VehicleTestNightLights;
    vehicle.Update(0.1f, 0.2f);
    EXPECT_FALSE(car.AreHeadlightsOn());
    gVehicleTestNight = true;
    vehicle.Update(0.1f, 0.3f);
    EXPECT_TRUE(car.AreHeadlightsOn());
    // Removes the hook, so later tests do not see it, and the lights must go out again with the
    // next update.
    gAiWorldHooks = AiWorldHooks{};
    gVehicleTestNight = false;
    vehicle.Update(0.1f, 0.4f);
    EXPECT_FALSE(car.AreHeadlightsOn());
}

TEST_F(AiVehicleTest, APersonalityDrawsWithTheServicesGeneratorAndSetsTheSteeringAssistance)
{
    GSAI ai;
    // Creating the service registers it in gpAI, which the personality draw below depends on.
    ASSERT_EQ(gpAI, &ai);
    SetupTypes(AiVehicle::kKindBot, 5, 9, 4, 3);
    AiBotPersonality& record = *gAiBotPersonalities.Get(1, 2, 0);
    // The record belongs to a global table that other tests share, so it is copied here and put
    // back at the end.
    const AiBotPersonality saved = record;
    record.rpm_to_change_gear_index = 7;
    record.braking_distance_factor_min = 0.5f;
    record.braking_distance_factor_max = 1.5f;
    // The draw between 0.5 and 1.5 must use the service's generator. The vehicle's own state is
    // noted to show that it does not move.
    const uint32_t ownState = vehicle.randomState;
    vehicle.ApplyPersonality(1, 2, 0);
    // The gear change index sets the steering assistance: 7 gives 0.7.
    EXPECT_FLOAT_EQ(physics.steeringAssistance, 0.7f);
    EXPECT_NE(ai.randomState, 12345u);
    EXPECT_EQ(vehicle.randomState, ownState);
    EXPECT_NE(vehicle.driverProfile.brakingDistanceFactor, 1.0f);
    record = saved;
}

TEST_F(AiVehicleTest, TheReplacementFadeWaitsForNormalCollisions)
{
    testsupport::FakeVehicleDisplay display;
    car.display = &display;
    SetupTypes(AiVehicle::kKindCinematic, 5, 9, 4, 3);
    display.alpha = 0.5f;
    vehicle.replacementFade = true;
    physics.collisionMode = 2; // still a ghost
    // Two updates in ghost mode must neither start the fade nor touch the alpha.
    vehicle.Update(0.1f, 1.0f);
    vehicle.Update(0.1f, 1.5f);
    EXPECT_FALSE(vehicle.replacementFadeStarted);
    EXPECT_FLOAT_EQ(display.alpha, 0.5f);
    physics.collisionMode = 1;
    // The fade starts at 2.0, the first update with normal collisions, and not at the earlier
    // updates. From 0.5 the alpha reaches 0.75 after half a second and 1 after a whole one, which
    // ends the fade.
    vehicle.Update(0.1f, 2.0f);
    EXPECT_TRUE(vehicle.replacementFadeStarted);
    vehicle.Update(0.1f, 2.5f);
    EXPECT_FLOAT_EQ(display.alpha, 0.75f);
    vehicle.Update(0.1f, 3.0f);
    EXPECT_FLOAT_EQ(display.alpha, 1.0f);
    EXPECT_FALSE(vehicle.replacementFade);
    // The display is a local, and the car outlives it.
    car.display = nullptr;
}

class AiVehicleOnRoadsTest : public RoadNetworkTest {
protected:
    AiVehicleOnRoadsTest()
    {
        Bind(testsupport::GridNetwork(3, 3));
        car.physicsVehicle = &physics;
    }
    PhysicsVehicle physics;
    CarState car;
    AiVehicle vehicle;
};

TEST_F(AiVehicleOnRoadsTest, AnOpponentStartsOnTheNearestRoadUnlessTheGivenPositionNamesAnother)
{
    // Beside road 1 ((100, 100) to (200, 100)), facing +x.
    AiFrame transform = AiFrame::IdentityAt(AiPoint(150.0f, 0.0f, 102.0f));
    // Rows 0 and 2 are turned together so that the frame stays a rotation: with y up and the front
    // along +x, the side axis is -z.
    transform.row[0] = AiDirection(0.0f, 0.0f, -1.0f);
    transform.row[2] = AiDirection(1.0f, 0.0f, 0.0f);
    vehicle.SetupOpponent(&car, transform, AiVehicle::kControllerRoute, AiRoadPos::Empty());
    // The car stands 2 beside the road at x = 150, halfway from 100 to 200, hence the fraction
    // 0.5. It faces the way the road runs, so forward is 1.
    EXPECT_EQ(vehicle.startPosition.road, Road(1));
    EXPECT_EQ(vehicle.startPosition.forward, 1);
    EXPECT_NEAR(AiGetRoadPath(Road(1))->FractionFromPos(vehicle.startPosition), 0.5f, 0.01f);

    AiRoadPos given;
    // The transform still lies beside road 1, so a start on road 2 shows that a given position
    // goes before the search for the nearest road.
    given.SetAtRoadStart(Road(2), true);
    vehicle.SetupOpponent(&car, transform, AiVehicle::kControllerRoute, given);
    EXPECT_EQ(vehicle.startPosition.road, Road(2));
    EXPECT_FLOAT_EQ(vehicle.startPosition.t, given.t);
}

} // namespace
