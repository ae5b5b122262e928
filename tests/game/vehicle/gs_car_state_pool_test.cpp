/*
 * Tests the pool of car slots and resource records over banks and rows it registers itself, first
 * alone and then with a real physics service over flat ground. A spawn takes a resource record, a
 * slot, a display and, with physics running, a vehicle; a release returns them at once or at the
 * next update. Frames steps the physics before the pool, so the pool reads back the newest step.
 * Several tests replace globals such as gpScenaric, gpAI and the recovery hooks and must put them
 * back before they end, because later tests share them.
 */
#include "ai/gs_ai.h"
#include "ai/road_network_fixture.h"
#include "core/logger.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_recovery.h"
#include "game/vehicle/gs_brand_car.h"
#include "game/vehicle/mng_car_tire_skid.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/car_state_update.h"
#include "physics/fade_requests.h"
#include "physics/gs_physics.h"
#include "physics/gs_physicsfx.h"
#include "physics/physics_layers.h"
#include "physics/physics_lock.h"
#include "physics/physics_tuning.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera_vehicle.h"
#include "render/hierarchy_node.h"
#include "render/render_instance.h"
#include "support/camera_service_scope.h"
#include "support/log_capture.h"
#include "support/physics_ground.h"
#include "vehicle_fixture.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/mng_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// At namespace scope so that the lambda set as the showHud hook can count in it without a capture.
// The test that uses it sets it to zero first.
int32_t gCarRecoveryTestHudShown = 0;

// Banks and rows of a car (10), a disabled bike (1600), the fallback vehicles and the physics
// rows of the fallbacks, each car with a plain car-data entry.
class CarStatePoolTest : public testing::Test {
protected:
    CarStatePoolTest()
    {
        testsupport::VehicleBankSpec spec = testsupport::VehicleBankOf(1);
        spec.carData = std::vector<uint8_t>(64, 1);
        for (const char* name : {"Default", "Default_Bike", "Default_I", "Default_Bike_I", "Roadster", "Roadster_I",
                                 "Bike1", "Bike1_I", "rim/Default/Default_F_01"})
            world.files.AddBank(name, testsupport::WriteVehicleBank(spec));
        // 999 and, below, 666 are the rows an unusable car or bike request falls back to; 223 and
        // 1502 are the rows those two take their physics from. Each pair shares one bank name.
        for (uint32_t id : {999u, 223u})
            Row(world.rows.Add(id, "Default"));
        for (uint32_t id : {666u, 1502u})
            Row(world.rows.Add(id, "Default_Bike")).bike = true;
        Row(world.rows.Add(10, "Roadster"));
        testsupport::TestVehicleRows::Car& bike = Row(world.rows.Add(1600, "Bike1"));
        bike.bike = true;
        // Its banks exist, so a request for 1600 falls back because of the row and not because a
        // file is absent.
        bike.disabled = true;
    }
    // Returns the row for further settings, so that a caller can fill it in and mark it as a bike
    // in one statement.
    static testsupport::TestVehicleRows::Car& Row(testsupport::TestVehicleRows::Car& car)
    {
        return testsupport::DrivableCarRow(car);
    }
    // A slot of -1 leaves the choice to the pool, while 0 or more asks for that very slot. The
    // fixed UINT64_MAX stands where the pack test passes its key 7, so cars spawned through here
    // get no after-market pack.
    CarState* Spawn(uint32_t id, SpawnType type, int32_t slot = -1, const CarSpawnParams& params = {})
    {
        return cars.SpawnVehicle(id, 0, -1, UINT64_MAX, params, slot, 0, type);
    }

    // Declared before cars, so the banks, rows and display service are still there when the pool
    // is destroyed.
    testsupport::VehicleWorld world;
    GSCarState cars;
};

TEST_F(CarStatePoolTest, RecordsComeFromTheTopOfTheFreeStackUntilThePoolRunsOut)
{
    const VehicleResourcesPool& pool = cars.GetResourcesPool();
    VehicleResources* first = cars.AllocVehicleResources();
    // The 32 records are handed out from the last to the first, so the first allocation is record
    // 31 and the 32nd is record 0.
    EXPECT_EQ(first, &pool.records[31]);
    cars.FreeVehicleResources(first);
    EXPECT_EQ(cars.AllocVehicleResources(), first);
    VehicleResources outside;
    cars.FreeVehicleResources(&outside); // not a record of the pool
    // Only first is in use: freeing the foreign record neither lowered the count nor put that
    // record on the free stack.
    EXPECT_EQ(pool.count, 1u);
    for (int i = 1; i < 32; ++i)
        ASSERT_NE(cars.AllocVehicleResources(), nullptr) << i;
    EXPECT_EQ(pool.used[31], &pool.records[0]);
    testsupport::StderrLog log;
    EXPECT_EQ(cars.AllocVehicleResources(), nullptr);
    EXPECT_EQ(cars.RequestVehicleResources(10, 0, -1, UINT64_MAX, 0, 0, false), nullptr);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("[ERROR]"), std::string::npos);
    EXPECT_NE(text.find("Failed to get free car state (pool ran out of entries!)"), std::string::npos);
    // Freeing a record in the middle closes the gap in the allocation order.
    cars.FreeVehicleResources(&pool.records[20]);
    // used[i] holds record 31 - i, so record 20 stood at index 11. The entries behind it move down
    // by one, which puts record 19 there, and record 20 is now on top of the free stack.
    EXPECT_EQ(pool.count, 31u);
    EXPECT_EQ(pool.used[11], &pool.records[19]);
    EXPECT_EQ(cars.AllocVehicleResources(), &pool.records[20]);
}

TEST_F(CarStatePoolTest, SlotsFallbackCarsAndSpawnTypes)
{
    // Slots 0 to 4 are taken, so a spawn that leaves the slot open must land in 5, the lowest free
    // one.
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_NE(cars.ClaimSlot(i), nullptr);
    CarState* car = Spawn(10, kSpawnAiCar);
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(car->slotIndex, 5);
    EXPECT_EQ(car->kind, kCarKindAi);
    EXPECT_EQ(car->carId, 10);
    EXPECT_EQ(car->resources->refCount, 1);
    EXPECT_EQ(cars.GetResourcesPool().count, 1u);

    // carId is the row expected after any fallback, so it differs from the requested id in the
    // first two cases only.
    struct Case {
        uint32_t id;
        SpawnType type;
        int32_t carId;
        CarKind kind;
        int32_t simulated;
        bool showroom;
    } cases[] = {
        {77, kSpawnParked, 999, kCarKindParked, 1, false},      // unknown: the fallback car
        {1600, kSpawnParked, 666, kCarKindParked, 1, false},    // a disabled bike: the fallback bike
        {10, kSpawnPlayer, 10, kCarKindPlayer, 1, false},
        {10, kSpawnTrafficCar, 10, kCarKindTraffic, 1, false},
        {10, kSpawnNone, 10, kCarKindAi, 1, false},             // as the reset leaves it
        {10, kSpawnParkedShowroom, 10, kCarKindParked, 1, true},
    };
    for (const Case& c : cases) {
        CarState* spawned = Spawn(c.id, c.type);
        ASSERT_NE(spawned, nullptr) << c.id;
        EXPECT_EQ(spawned->carId, c.carId) << c.id << " " << c.type;
        EXPECT_EQ(spawned->kind, c.kind) << c.type;
        EXPECT_EQ(spawned->simulated, c.simulated);
        EXPECT_EQ((spawned->carFlags & CarState::kShowroom) != 0, c.showroom) << c.type;
        // With false as the second argument the release happens at once, so each case starts with
        // the same slots taken.
        cars.Release(spawned, false, false);
    }
    EXPECT_EQ(GSCarState::ChooseCarRow(1600), 666u);
    EXPECT_EQ(GSCarState::ChooseCarRow(12345), 999u);

    // An occupied slot, a slot out of range, and a full table refuse a car; the occupant stays.
    testsupport::StderrLog log;
    // Slot 5 still holds the first car, and 32 is one past the last slot; each request trips a
    // different assertion and returns null.
    EXPECT_EQ(Spawn(10, kSpawnAiCar, 5), nullptr);
    EXPECT_EQ(Spawn(10, kSpawnAiCar, 32), nullptr);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("Assertion failure: '!IsOccupied(slot)'"), std::string::npos) << text;
    EXPECT_NE(text.find("Assertion failure: 'slot < kMaxNumVehicles'"), std::string::npos) << text;
    EXPECT_EQ(car->carId, 10);
    EXPECT_EQ(car->resources->refCount, 1);
    for (uint32_t i = 6; i < 32; ++i)
        cars.ClaimSlot(i);
    // Resource records and slots run out separately: with all 32 slots taken a record can still be
    // had, and it is Instantiate that refuses.
    VehicleResources* spare = cars.RequestVehicleResources(10, 0, -1, UINT64_MAX, 0, 0, false);
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(cars.Instantiate(spare, {}, kSpawnAiCar, -1), nullptr);
    testsupport::StderrLog claim;
    EXPECT_EQ(cars.ClaimFreeSlot(), nullptr);
    EXPECT_NE(claim.Stop().find("Assertion failure: 'false'"), std::string::npos);
}

TEST_F(CarStatePoolTest, AReleaseGivesEverythingBackNowOrAtTheNextUpdateInQueueOrder)
{
    CarState* a = Spawn(10, kSpawnAiCar);
    CarState* b = Spawn(10, kSpawnAiCar);
    ASSERT_TRUE(a && b);
    VehicleResources* ra = a->resources;
    VehicleResources* rb = b->resources;
    // With true as the second argument the release is only queued: the slot and its resources stay
    // usable until the next Update.
    cars.Release(a, true, false);
    cars.Release(b, true, false);
    EXPECT_TRUE(cars.IsOccupied(0) && cars.IsOccupied(1)); // alive until the next update
    EXPECT_EQ(a->resources, ra);
    cars.Update(0.0f, 0.016f);
    EXPECT_FALSE(cars.IsOccupied(0) || cars.IsOccupied(1));
    // The car state belongs to the pool's slot array, so it may still be read after its release; a
    // carId of -1 marks it as empty.
    EXPECT_EQ(a->carId, -1);
    EXPECT_EQ(cars.GetResourcesPool().count, 0u);
    // b's record went back last: it is the next one handed out.
    EXPECT_EQ(cars.AllocVehicleResources(), rb);
    EXPECT_EQ(cars.AllocVehicleResources(), ra);
}

struct CountingListener : CarStateEventListener {
    void OnCarStateUpdate(CarState* car, float, void* data) override
    {
        seen.push_back(car->slotIndex);
        // The pointer given at registration must come back unchanged with each call.
        EXPECT_EQ(data, &seen);
    }
    std::vector<int32_t> seen;
};

struct CountingSlotUser : CarStateSlotUser {
    void OnPlayerCarUpdate(CarState* car, float delta) override
    {
        ++calls;
        EXPECT_EQ(car->slotIndex, 3);
        EXPECT_EQ(delta, 0.5f);
    }
    int calls = 0;
};

TEST_F(CarStatePoolTest, ListenersOfEverySlotAndThePlayersSlotUserAreToldEachUpdate)
{
    CountingListener listener;
    cars.AddEventListener(&cars.slots[7], &listener, &listener.seen); // a free slot
    cars.AddEventListener(&cars.slots[2], &listener, &listener.seen);
    CountingSlotUser user;
    CarState* player = cars.ClaimSlot(3);
    EXPECT_EQ(cars.SetSlotUserData(player, &user), 3);
    EXPECT_EQ(player->collisionListeners[0].data, player); // the police record's hand-over
    // Setting the same user twice must not register the hand-over twice, so the second listener
    // entry stays empty.
    cars.SetSlotUserData(player, &user);
    EXPECT_EQ(player->collisionListeners[1].function, nullptr);
    GSScenaric scenaric;
    GSScenaric* saved = gpScenaric;
    gpScenaric = &scenaric;
    // The slot user is called for the scenario's local player only, so the car has to be entered
    // there before the update.
    scenaric.localPlayer.carState = player;
    cars.Update(0.0f, 0.5f);
    // scenaric is a local object, so the global must stop pointing at it before the test ends.
    gpScenaric = saved;
    // Slot 7 was registered first, so 2 before 7 shows that listeners are called in slot order.
    EXPECT_EQ(listener.seen, (std::vector<int32_t>{2, 7}));
    EXPECT_EQ(user.calls, 1);
    // A null user takes back both the slot's user and the collision listener that came with it.
    cars.SetSlotUserData(player, nullptr);
    EXPECT_EQ(player->collisionListeners[0].function, nullptr);
    EXPECT_EQ(cars.GetSlotUserData(3), nullptr);
}

// The HUD's map variable.
struct MapVariable : CarStateMapVariable {
    int32_t Get() const override { return value; }
    void Set(int32_t v) override
    {
        value = v;
        // Counts each Set, even one that repeats the value, so needless writes show up.
        ++writes;
    }
    int32_t value = 1;
    int writes = 0;
};

TEST_F(CarStatePoolTest, TheMapIsUnavailableExactlyWhileTheAutopilotDrives)
{
    MapVariable map;
    cars.mapAvailability = &map;
    CarState* player = cars.ClaimSlot(0);
    GSScenaric scenaric;
    GSScenaric* saved = gpScenaric;
    gpScenaric = &scenaric;
    scenaric.localPlayer.carState = player;
    cars.Update(0.0f, 0.016f);
    EXPECT_EQ(map.writes, 0);
    player->infringement.autopilot = 1; // the AI takes the car over
    cars.Update(0.0f, 0.016f);
    EXPECT_EQ(map.value, 0);
    cars.Update(0.0f, 0.016f);
    // The variable is written on a change and not in each frame: the second update with the
    // autopilot on adds nothing, and the way from 1 to 0 and back to 1 takes two writes in all.
    EXPECT_EQ(map.writes, 1);
    player->infringement.autopilot = 0;
    cars.Update(0.0f, 0.016f);
    EXPECT_EQ(map.value, 1);
    EXPECT_EQ(map.writes, 2);
    gpScenaric = saved;
}

// A world service of the test's own that accepts stream positions (the origin at 0), and a
// scenario service, in place of the program's ones while the object lives.
struct StreamWorld {
    StreamWorld()
    {
        StaticWorldStreaming()->Release();
        gpWorld = nullptr;
        world = std::make_unique<GSWorld>();
        world->SetFlags(uint8_t(world->GetFlags() | 8u));
        gpScenaric = &scenaric;
    }
    ~StreamWorld()
    {
        gpScenaric = savedScenaric;
        // The test's world is destroyed before the old pointer goes back, so nothing its
        // destructor does to gpWorld can undo the restore.
        world.reset();
        gpWorld = savedWorld;
        StaticWorldStreaming()->Release();
    }
    // These initialisers run before the constructor's body and before the scenaric member is
    // built, so they catch the program's services. Declared after scenaric or filled at the end of
    // the body, they could hold the test's own.
    GSWorld* savedWorld = gpWorld;
    GSScenaric* savedScenaric = gpScenaric;
    std::unique_ptr<GSWorld> world;
    GSScenaric scenaric;
};

TEST_F(CarStatePoolTest, WithoutAPlayerCarOrWithTheUseCameraByteStreamingFollowsTheCamera)
{
    StreamWorld stream;
    GSWorld* worldService = stream.world.get();
    {
        MngWorld manager;
        testsupport::CameraServiceScope camera;
        // The stream takes the camera's absolute eye, whatever frame its matrix is kept in (here
        // relative to an origin that moved to the camera).
        CameraGame view;
        view.position = {300.0f, 10.0f, 400.0f, 1.0f};
        view.world.row[3] = {0.0f, 10.0f, 0.0f, 1.0f};
        camera->SetActiveCamera(&view);
        cars.Update(0.0f, 0.016f);
        ASSERT_NE(worldService->GetStreamPosition(), nullptr);
        // 300 and 400 come from the camera's position; its matrix, which is relative to the moved
        // origin, would have given 0 and 0.
        EXPECT_EQ(worldService->GetStreamPosition()->x, 300.0f);
        EXPECT_EQ(worldService->GetStreamPosition()->z, 400.0f);
        // The no-camera byte keeps the stream where it is.
        manager.noCamera = 1;
        view.position = {500.0f, 10.0f, 400.0f, 1.0f};
        cars.Update(0.0f, 0.016f);
        EXPECT_EQ(worldService->GetStreamPosition()->x, 300.0f);
        // view is destroyed before the camera service, so it has to be taken out while it still
        // exists.
        camera->SetActiveCamera(nullptr);
    }
}

// The real physics service over a flat ground, the car banks above, and the pool.
class CarStatePhysicsTest : public CarStatePoolTest {
protected:
    CarStatePhysicsTest()
    {
        physicsThreadMode = 0;
        physicsRate = 100;
        physics = std::make_unique<GSPhysics>();
        // GoogleTest's fatal assertions cannot be used in a constructor, so the result is kept and
        // each test of this fixture asserts ready first.
        ready = physics->Init(nullptr);
        if (!ready)
            return;
        testsupport::AddFlatPhysicsGround(*physics);
    }
    ~CarStatePhysicsTest() override
    {
        // The cars must go while the physics holding their vehicles still exists. The pool is a
        // member of the base class and would otherwise be destroyed only after the physics.
        cars.Release();
        physics->Release();
        physics.reset();
        ResetPhysicsTuning();
    }
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            // One frame is 0.01 s, matching the rate of 100 set in the constructor. The physics
            // steps first, so that the pool copies this frame's result and not the previous one.
            physics->Update(0.0f, 0.01f);
            cars.Update(0.0f, 0.01f);
        }
    }
    std::unique_ptr<GSPhysics> physics;
    bool ready = false;
};

TEST_F(CarStatePhysicsTest, ASpawnedPlayerCarFollowsItsPhysicsAndItsReleaseGivesEverythingBack)
{
    ASSERT_TRUE(ready);
    Matrix44 at;
    at.row[3] = {10.0f, 0.8f, 20.0f, 1.0f};
    CarState* car = Spawn(10, kSpawnPlayer, -1, CarSpawnParams::At(at));
    ASSERT_NE(car, nullptr);
    PhysicsVehicle* vehicle = car->physicsVehicle;
    ASSERT_NE(vehicle, nullptr);
    EXPECT_EQ(cars.lastSpawnRow, 10u);
    EXPECT_EQ(cars.FindByPhysicsVehicle(vehicle), car);
    EXPECT_EQ(vehicle->drivingControl, physics.get()); // the player's inputs
    // A hundred frames are one second, enough for the car to settle from its spawn height until
    // all four wheels touch.
    Frames(100);
    EXPECT_TRUE(car->carFlags & CarState::kMotionValid);
    EXPECT_EQ(car->motion.wheelsInContact, 4);
    EXPECT_NEAR(car->motion.worldTransform.row[3].x, 10.0f, 0.05f);
    EXPECT_NEAR(car->motion.worldTransform.row[3].z, 20.0f, 0.05f);
    EXPECT_EQ(car->wheelCount, 4u);
    // With a teleport event the previous transform is the new one.
    vehicle->teleportEvent = 1;
    Frames(1);
    EXPECT_EQ(car->motion.previousWorldTransform.row[3].y, car->motion.worldTransform.row[3].y);
    // The update reports the teleport in this bit and clears the vehicle's event, so one teleport
    // is reported by one update.
    EXPECT_TRUE(car->motion.signalBits & (1u << 2));
    EXPECT_EQ(vehicle->teleportEvent, 0);

    // The fallback cars drive with their own physics rows.
    CarState* unknown = Spawn(77, kSpawnParked, -1, CarSpawnParams::At(at));
    ASSERT_NE(unknown, nullptr);
    // The car shown is row 999, but its physics comes from row 223; for the bike it is 666 and
    // 1502.
    EXPECT_EQ(cars.lastSpawnRow, 223u);
    CarState* bike = Spawn(1600, kSpawnParked, -1, CarSpawnParams::At(at));
    ASSERT_NE(bike, nullptr);
    EXPECT_EQ(cars.lastSpawnRow, 1502u);
    cars.Release(unknown, false, false);
    cars.Release(bike, false, false);

    // The AI pool lets go of a car it holds when the car goes.
    GSAI* savedAi = gpAI;
    auto ai = std::make_unique<GSAI>();
    AiVehicle* held = ai->pool.AddCinematicVehicle(car);
    ASSERT_NE(held, nullptr);
    cars.Release(car, false, false);
    EXPECT_EQ(ai->pool.VehicleCount(), 0);
    // The AI vehicle belongs to the AI pool and can still be read here. The release has to cut the
    // link on both sides, or one would point at a car that is gone.
    EXPECT_EQ(held->Car(), nullptr);
    EXPECT_EQ(car->aiVehicle, nullptr);
    ai.reset();
    gpAI = savedAi;
    EXPECT_FALSE(cars.IsOccupied(0));
    EXPECT_FALSE(vehicle->HasChassis());
    EXPECT_EQ(cars.FindByPhysicsVehicle(vehicle), nullptr);
    EXPECT_EQ(cars.GetResourcesPool().count, 0u);
    uint32_t free = 0;
    for (uint8_t kind = 0; kind < 4; ++kind)
        free += world.display.CountFreeSlots(kind);
    // With no car displayed the four kinds of slot add up to 39 free ones; a smaller sum means a
    // release kept one.
    EXPECT_EQ(free, 39u);
}

TEST_F(CarStatePhysicsTest, ACarSpawnedWithAnAfterMarketPackDrivesWithItsFactorsAndAFallbackCarWithout)
{
    ASSERT_TRUE(ready);
    // The pack's percentages.
    VehiclePerfPack pack;
    pack.topSpeed = 10.0f;
    pack.power = 20.0f;
    pack.acceleration = 30.0f;
    pack.drag = -5.0f;
    pack.weight = 15.0f;
    pack.suspension = 25.0f;
    pack.brakes = 40.0f;
    world.rows.packs[7] = pack;
    Matrix44 at;
    at.row[3] = {10.0f, 0.8f, 20.0f, 1.0f};
    CarState* packed = cars.SpawnVehicle(10, 0, -1, 7, CarSpawnParams::At(at), -1, 0, kSpawnParked);
    ASSERT_NE(packed, nullptr);
    ASSERT_NE(packed->physicsVehicle, nullptr);
    const PerfPackMultipliers& m = packed->physicsVehicle->multipliers;
    EXPECT_TRUE(m.fromPack);
    // A percentage p turns into the factor 1 + p / 100: a top speed of 10 gives 1.1 and a drag of
    // -5 gives 0.95. Acceleration alone is p / 100, so 30 gives 0.3.
    EXPECT_FLOAT_EQ(m.topSpeed, 1.1f);
    EXPECT_FLOAT_EQ(m.power, 1.2f);
    EXPECT_FLOAT_EQ(m.acceleration, 0.3f);
    EXPECT_FLOAT_EQ(m.drag, 0.95f);
    EXPECT_FLOAT_EQ(m.weight, 1.15f);
    EXPECT_FLOAT_EQ(m.suspension, 1.25f);
    EXPECT_FLOAT_EQ(m.brake, 1.4f);
    // An unknown car drives the fallback row, which never takes the pack.
    CarState* fallback = cars.SpawnVehicle(77, 0, -1, 7, CarSpawnParams::At(at), -1, 0, kSpawnParked);
    ASSERT_NE(fallback, nullptr);
    ASSERT_NE(fallback->physicsVehicle, nullptr);
    EXPECT_FALSE(fallback->physicsVehicle->multipliers.fromPack);
    cars.Release(packed, false, false);
    cars.Release(fallback, false, false);
}

TEST_F(CarStatePhysicsTest, APlayersCarBelowTheGroundHitsItOnceFadesOutAndTurnsTheCameraBehindIt)
{
    ASSERT_TRUE(ready);
    testsupport::CameraServiceScope camera;
    CameraVehicle chase;
    chase.lookYaw = 0.4f;
    camera->SetActiveCamera(&chase);
    GSPhysicsFX effects;
    gCarRecoveryModeHooks.showHud = [] { ++gCarRecoveryTestHudShown; };
    gCarRecoveryTestHudShown = 0;
    Matrix44 at;
    // Ten units below the ground plane, so the very first check finds the car under it.
    at.row[3] = {10.0f, -10.0f, 20.0f, 1.0f};
    CarState* car = Spawn(10, kSpawnPlayer, -1, CarSpawnParams::At(at));
    ASSERT_NE(car, nullptr);
    ASSERT_NE(car->physicsVehicle, nullptr);
    ASSERT_TRUE(car->physicsVehicle->IsBelowGround());
    ASSERT_EQ(car->motion.recovery.recoveryState, 0);

    // The check is off while the physics carries the player between its transfer points.
    gPointTransfer.idle = 0;
    Frames(1);
    EXPECT_EQ(car->motion.recovery.recoveryState, 0);
    EXPECT_EQ(effects.GetPendingEventCount(), 0);
    gPointTransfer.idle = 1;

    Frames(1);
    // The recovery takes one step per update: the first goes to state 1 and raises the single
    // effect event, the second goes to state 2.
    EXPECT_EQ(car->motion.recovery.recoveryState, 1);
    ASSERT_EQ(effects.GetPendingEventCount(), 1);
    Frames(1);
    EXPECT_EQ(car->motion.recovery.recoveryState, 2); // below the ground: behind a fade
    EXPECT_EQ(gCarRecoveryTestHudShown, 1);
    // The chase camera's yaw of 0.4 is set back to 0, which puts the view straight behind the car.
    EXPECT_EQ(chase.lookYaw, 0.0f);
    EXPECT_EQ(PeekFadeRequest(), FadeRequest::kFadeOut);
    // The camera is a local object, and the hooks and the fade request are global, so all three
    // are cleared before the test ends.
    camera->SetActiveCamera(nullptr);
    gCarRecoveryModeHooks = CarRecoveryModeHooks{};
    ClearFadeRequests();
    cars.Release(car, false, false);
}

TEST_F(CarStatePhysicsTest, ThePlayersOwnCarOnAWideRoadSignalsIt)
{
    ASSERT_TRUE(ready);
    GSAI* savedAi = gpAI;
    std::unique_ptr<BoundRoadImages> images;
    auto ai = std::make_unique<GSAI>();
    ai->Install();
    // Road 1 along +x; lane offsets -4, 0, 4 (a span of 4) or 0.5 and 2 (a span of 1.5).
    auto bind = [&](std::vector<testsupport::RoadLaneEntrySpec> entries) {
        testsupport::RoadNetworkSpec spec;
        spec.junctions = {testsupport::JunctionAt(0, 0), testsupport::JunctionAt(100, 0)};
        spec.roads = {testsupport::StraightRoad(1, 2, {0, 0, 0}, {100, 0, 0}, 2)};
        testsupport::RoadLaneProfileSpec profile;
        profile.entries = std::move(entries);
        spec.profiles = {profile};
        auto next = std::make_unique<BoundRoadImages>(testsupport::WriteRoadNetwork(spec));
        // The AI keeps using the image memory it is bound to, so the new images are bound first
        // and the old ones freed only by the move below.
        ASSERT_TRUE(ai->BindRoadMap(next->roadMap.data(), next->roadMapSize, next->details.data(), next->detailsSize));
        images = std::move(next);
    };
    bind({{-4.0f, 0.0f, 1}, {0.0f, 0.0f, 2}, {4.0f, 0.0f, 1}});
    Matrix44 at;
    at.row[3] = {10.0f, 0.8f, 20.0f, 1.0f};
    CarState* player = Spawn(10, kSpawnPlayer, -1, CarSpawnParams::At(at));
    at.row[3].x = 40.0f;
    CarState* parked = Spawn(10, kSpawnParked, -1, CarSpawnParams::At(at));
    ASSERT_NE(player, nullptr);
    ASSERT_NE(parked, nullptr);
    // Both cars get the same place on the same road, so the signal can differ only through the
    // kind of car.
    for (CarState* car : {player, parked}) {
        car->location.SetKind(kGameLocationRoad);
        car->location.id = 1;
        car->location.extent[0] = 0.4f, car->location.extent[1] = 0.6f;
    }
    constexpr uint8_t kWide = 1u << 4;
    Frames(1);
    EXPECT_TRUE(player->motion.signalBits & kWide);
    EXPECT_FALSE(parked->motion.signalBits & kWide);
    // On a junction the bit goes out at the next update, so it is worked out anew each frame and
    // does not stick.
    player->location.SetKind(kGameLocationJunction);
    Frames(1);
    EXPECT_FALSE(player->motion.signalBits & kWide);
    player->location.SetKind(kGameLocationRoad);
    // Only the lanes at 0.5 and 2 count, a span of 1.5. Had the lane at -3 been included the span
    // would be 5, more than the 4 that set the bit before.
    bind({{-3.0f, 0.0f, 1}, {0.5f, 0.0f, 2}, {2.0f, 0.0f, 1}});
    Frames(1);
    EXPECT_FALSE(player->motion.signalBits & kWide);
    cars.Release(player, false, false);
    cars.Release(parked, false, false);
    // The AI goes before the images it is bound to, and gpAI is restored after both.
    ai.reset();
    images.reset();
    gpAI = savedAi;
}

TEST_F(CarStatePhysicsTest, TheFilteredSpeedsStayWhileFewerThanTwoWheelsTouch)
{
    ASSERT_TRUE(ready);
    Matrix44 at;
    at.row[3] = {0.0f, 0.8f, 0.0f, 1.0f};
    CarState* car = Spawn(10, kSpawnPlayer, -1, CarSpawnParams::At(at));
    ASSERT_NE(car, nullptr);
    Frames(80);
    // Values that a car standing still would not produce, so finding them again means that the
    // update left them alone.
    car->motion.speedMin60 = 7.0f;
    car->motion.speedMin16 = 3.0f;
    // Lifted well above the ground: no wheel touches, the values stay.
    {
        // Held while the vehicle is moved from outside a physics step, and given up at the end of
        // the block, before Frames steps again.
        PhysicsLock lock;
        Matrix44 high;
        high.row[3] = {0.0f, 30.0f, 0.0f, 1.0f};
        car->physicsVehicle->SetWorldTransform(high);
    }
    Frames(2);
    EXPECT_LT(car->motion.wheelsInContact, 2);
    EXPECT_EQ(car->motion.speedMin60, 7.0f);
    EXPECT_EQ(car->motion.speedMin16, 3.0f);
    // Another car's filtered speeds are its speed.
    car->kind = kCarKindAi;
    Frames(1);
    EXPECT_EQ(car->motion.speedMin60, car->motion.speed);
}

// The display's first element stands on a node of its own, followed by the nodes of the
// chassis and of three attached bodies (the last one's body has no node); the display's
// elements are restored when done.
struct AttachedNodeChain {
    static constexpr size_t kNodes = 4;
    AttachedNodeChain(VehicleBase& display, const uint64_t (&keys)[kNodes])
        : owner(display), saved(display.displayInstances), savedFlags(display.displayFlags)
    {
        // The test banks build no hierarchy, which leaves the display suppressed.
        display.displayFlags = uint8_t(display.displayFlags & ~VehicleBase::kDisplaySuppressed);
        // Chains the nodes behind root through next, in the order of the keys, which is the list
        // searched for each body's node.
        HierarchyNode* last = &root;
        for (size_t i = 0; i < kNodes; ++i) {
            instances[i].hashcode = keys[i];
            nodes[i].instance = &instances[i];
            // The 7s mark a matrix nothing has written yet; the held body's node is expected to
            // show them still.
            nodes[i].local.row[3] = Vec4{7.0f, 7.0f, 7.0f, 1.0f};
            last->next = &nodes[i];
            last = &nodes[i];
        }
        VehicleDisplayElement element;
        element.node = &root;
        display.displayInstances = {element};
    }
    ~AttachedNodeChain()
    {
        // The display points at nodes stored inside this object, so its own elements must be back
        // before the object goes.
        owner.displayInstances = saved;
        owner.displayFlags = savedFlags;
    }
    VehicleBase& owner;
    std::vector<VehicleDisplayElement> saved;
    uint8_t savedFlags;
    HierarchyNode root;
    RenderInstance instances[kNodes];
    HierarchyNode nodes[kNodes];
};

void ExpectPoolMatrixNear(const Matrix44& a, const Matrix44& b)
{
    // Compares all 16 values with a tolerance, since the expected matrices come out of float
    // products and an inverse.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(a.Data()[r * 4 + c], b.Data()[r * 4 + c], 1e-3f) << "row " << r << " column " << c;
}

TEST_F(CarStatePhysicsTest, TheDisplayNodesOfAttachedBodiesFollowThemAsTheirLinksAllow)
{
    ASSERT_TRUE(ready);
    Matrix44 at;
    at.row[3] = {0.0f, 0.8f, 0.0f, 1.0f};
    CarState* car = Spawn(10, kSpawnPlayer, -1, CarSpawnParams::At(at));
    ASSERT_NE(car, nullptr);
    ASSERT_NE(car->display, nullptr);
    PhysicsVehicle* vehicle = car->physicsVehicle;
    Frames(20);

    // Three still bodies well away from the car: one loose, one hanging by a plain link after
    // its breakable one broke, one held by its whole breakable link; a fourth without a node.
    constexpr uint64_t kChassisNode = MechaNameKey("BODY\0\0\0\0"), kLoose = 0x11, kHanging = 0x22, kHeld = 0x33;
    BodyID bodies[4];
    {
        PhysicsLock lock;
        for (int i = 0; i < 4; ++i) {
            BodyCreationSettings s;
            s.shape = Shape::CreateBox({0.3f, 0.3f, 0.3f, 0.0f});
            // Static bodies stay where they are put, at x = 100, 103, 106 and 109, so a node can
            // change only by being posed.
            s.motionType = EMotionType::Static;
            s.objectLayer = Layers::kStatic;
            s.position = Vec4{100.0f + 3.0f * float(i), 5.0f, -40.0f, 0.0f};
            bodies[i] = physics->GetPhysicsSystem()->CreateAndAddBody(s, EActivation::DontActivate);
            ASSERT_FALSE(bodies[i].IsInvalid());
        }
        vehicle->chassisName = kChassisNode;
        vehicle->parts = {{bodies[0], kLoose}, {bodies[1], kHanging}, {bodies[2], kHeld}, {bodies[3], 0x44}};
        std::vector<BreakableLink>& links = physics->GetBreakableLinks();
        // The second body has two links: the broken one, then a plain one that names the two
        // bodies in the opposite order. The search therefore has to go past the first and accept
        // the body on either side.
        links.push_back({nullptr, bodies[1], vehicle->chassis, 0.0f, 0, 0});
        links.push_back({nullptr, vehicle->chassis, bodies[1], 10.0f, 1, 1});
        links.push_back({nullptr, bodies[2], vehicle->chassis, 10.0f, 1, 0});
    }
    AttachedNodeChain chain(*car->display, {kChassisNode, kLoose, kHanging, kHeld});
    Frames(1);

    Matrix44 chassis, loose, hanging;
    bool active = false;
    {
        // The transforms are copied under the lock after the frame, so the expected values come
        // from the same state that the nodes were posed from.
        PhysicsLock lock;
        chassis = vehicle->GetWorldTransform();
        ASSERT_TRUE(physics->GetBodyTransform(bodies[0], loose, active));
        ASSERT_TRUE(physics->GetBodyTransform(bodies[1], hanging, active));
    }
    const Matrix44 w = AttachedChassisNodeMatrix(chassis, vehicle->bodyDisplay, car->motion.interpolatedTransform);
    EXPECT_TRUE(chain.nodes[0].dirty);
    ExpectPoolMatrixNear(chain.nodes[0].local, w);
    EXPECT_TRUE(chain.nodes[1].dirty);
    ExpectPoolMatrixNear(chain.nodes[1].local, loose);
    EXPECT_NEAR(chain.nodes[1].local.row[3].x, 100.0f, 1e-3f);
    EXPECT_TRUE(chain.nodes[2].dirty);
    // The hanging body keeps its place relative to the chassis: its world matrix times the inverse
    // of the chassis gives the offset, and w carries that offset onto the chassis as displayed.
    ExpectPoolMatrixNear(chain.nodes[2].local, MatrixMultiply(MatrixMultiply(hanging, MatrixInverted(chassis)), w));
    // The held body's node keeps its matrix.
    EXPECT_FALSE(chain.nodes[3].dirty);
    EXPECT_EQ(chain.nodes[3].local.row[3].x, 7.0f);

    // Without a chassis node nothing is posed.
    for (HierarchyNode& node : chain.nodes) {
        // Wiped so that the poses of the previous frame cannot pass for new ones.
        node.dirty = false;
        node.local = Matrix44{};
    }
    // No node carries this key, so the chassis node is not found; even the loose body, which needs
    // no chassis for its pose, is then left alone.
    vehicle->chassisName = 0x55;
    Frames(1);
    for (const HierarchyNode& node : chain.nodes) {
        EXPECT_FALSE(node.dirty);
        EXPECT_EQ(node.local.row[3].x, 0.0f);
    }
}

TEST_F(CarStatePhysicsTest, SkidMarksFollowThePlayersCarAndUnsimulatedCarsOnly)
{
    ASSERT_TRUE(ready);
    Matrix44 at;
    at.row[3] = {0.0f, 0.8f, 0.0f, 1.0f};
    CarState* parked = Spawn(10, kSpawnParked, -1, CarSpawnParams::At(at));
    at.row[3].x = 10.0f;
    CarState* player = Spawn(10, kSpawnPlayer, -1, CarSpawnParams::At(at));
    at.row[3].x = 20.0f;
    CarState* shown = Spawn(10, kSpawnParked, -1, CarSpawnParams::At(at));
    ASSERT_TRUE(parked && player && shown);
    // Changed after the spawn, so this car differs from the first parked one only in not being
    // simulated.
    shown->simulated = 0;
    Frames(20);
    MngCarTireSkid skid;
    skid.AllocateTrails();
    skid.LayCarMarks();
    // The first index counts the cars that lay marks and is not the slot, the second is the wheel.
    // The parked car in slot 0 is passed over, so the player gets row 0 and the unsimulated car
    // row 1.
    EXPECT_EQ(skid.GetTrail(0, 0)->car, player);
    EXPECT_EQ(skid.GetTrail(0, 3)->car, player);
    EXPECT_EQ(skid.GetTrail(1, 0)->car, shown);
    EXPECT_EQ(skid.GetTrail(2, 0)->car, nullptr);
    // A car asked out of the physics world lays nothing.
    player->physicsVehicle->collisionRequest = 1;
    // The rows still hold the cars of the last call, so they are emptied first; the unsimulated
    // car then moves up from row 1 to row 0.
    skid.ClearTrails();
    skid.LayCarMarks();
    EXPECT_EQ(skid.GetTrail(0, 0)->car, shown);
    player->physicsVehicle->collisionRequest = 0;
}

// The brand-car service on the running pool, with every car row enabled.
struct EnabledRowsServices : BrandCarServices {
    CarRow DescribeCar(uint32_t) override
    {
        // Static because the returned row holds pointers into it, which must outlive the call.
        static const uint8_t row[16] = {};
        CarRow r;
        r.database = row;
        r.car = row;
        r.bitField = 1;
        r.brand = row;
        r.brandFlags = 1;
        return r;
    }
    bool QueueResource(StreamedResource* resource) override
    {
        // This only marks the record ready; the car itself is still built by a later Update.
        resource->instanciate(); // the worker's part at once
        return true;
    }
};

TEST_F(CarStatePoolTest, ABrandCarIsBuiltFromThePoolOnTheGameThreadAndGivenBack)
{
    EnabledRowsServices services;
    GSBrandCar brand(&services);
    int entity = 0;
    brand.AddCar(&entity, 10, Matrix44{});
    // AddCar takes the resource record at once, before any update, while no slot is occupied until
    // the build.
    ASSERT_EQ(cars.GetResourcesPool().count, 1u);
    const VehicleResources* r = cars.GetResourcesPool().used[0];
    EXPECT_EQ(r->carId, 10u);
    EXPECT_EQ(r->colourIndex, 1);
    EXPECT_TRUE(brand.GetRecord(0).requester == &entity);
    brand.Update(0.0f, 0.016f); // loaded: queued and marked ready
    brand.Update(0.0f, 0.016f); // built on this thread
    // A reference and not a copy, so the check after RemoveCar reads the record's new state.
    const BrandCar& record = brand.GetRecord(0);
    ASSERT_EQ(record.state, BrandCar::kInstantiated);
    ASSERT_NE(record.carState, nullptr);
    EXPECT_EQ(record.carState->kind, kCarKindParked);
    EXPECT_NE(record.carState->display, nullptr);
    // One bit per slot: the car took slot 0, so the mask is 1.
    EXPECT_EQ(cars.occupiedMask, 1u);
    EXPECT_EQ(record.carState->resources->refCount, 1);
    brand.RemoveCar(&entity);
    EXPECT_EQ(record.state, BrandCar::kFree);
    EXPECT_EQ(cars.GetResourcesPool().count, 0u);
    EXPECT_EQ(cars.occupiedMask, 0u);
    // A car whose display cannot be had is given back at once.
    CarState* taken[32] = {};
    // With all 32 slots claimed the banks still load, and it is the build that fails. The record
    // must then return its resources itself, which brings the count back to 0.
    for (uint32_t i = 0; i < 32; ++i)
        taken[i] = cars.ClaimSlot(i);
    brand.AddCar(&entity, 10, Matrix44{});
    testsupport::StderrLog log;
    LogSetVerbose(true);
    brand.Update(0.0f, 0.016f);
    brand.Update(0.0f, 0.016f);
    LogSetVerbose(false);
    EXPECT_NE(log.Stop().find("Brand car 10 FAILED to instanciate"), std::string::npos);
    EXPECT_EQ(brand.GetRecord(0).state, BrandCar::kFree);
    EXPECT_EQ(cars.GetResourcesPool().count, 0u);
    (void)taken;
}

TEST_F(CarStatePhysicsTest, TheStreamFollowsThePlayersCarUnlessTheUseCameraByteIsSet)
{
    ASSERT_TRUE(ready);
    StreamWorld stream;
    GSWorld* worldService = stream.world.get();
    GSScenaric& scenaric = stream.scenaric;
    Matrix44 at;
    at.row[3] = {40.0f, 0.8f, 60.0f, 1.0f};
    scenaric.localPlayer.carState = Spawn(10, kSpawnPlayer, -1, CarSpawnParams::At(at));
    ASSERT_NE(scenaric.localPlayer.carState, nullptr);
    {
        MngWorld manager;
        testsupport::CameraServiceScope camera;
        CameraGame view;
        view.position = {300.0f, 10.0f, 400.0f, 1.0f};
        camera->SetActiveCamera(&view);
        Frames(1);
        ASSERT_NE(worldService->GetStreamPosition(), nullptr);
        // The car stands at x = 40 and the camera at 300, so the stream position tells which of
        // them it follows.
        EXPECT_NEAR(worldService->GetStreamPosition()->x, 40.0f, 0.1f);
        // Nothing else changes between the two frames, so the jump to 300 comes from this byte
        // alone.
        manager.follow = 1; // the use-camera byte
        Frames(1);
        EXPECT_EQ(worldService->GetStreamPosition()->x, 300.0f);
        // view is about to leave scope and must not stay the active camera.
        camera->SetActiveCamera(nullptr);
    }
}

} // namespace

// The read-back hands the driver's animation the car's steering and lean values and the pedals
// of the vehicle's last step, in that order: a full lock either way reads back as that side's
// full steering value (the driver's wheel turns to 1.15 rad at -1).
TEST_F(CarStatePhysicsTest, TheReadBackGivesTheDriverTheSteeringTheLeanAndThePedalsOfTheLastStep)
{
    ASSERT_TRUE(ready);
    Matrix44 at;
    at.row[3] = {10.0f, 0.8f, 20.0f, 1.0f};
    for (const float steering : {1.0f, -1.0f}) {
        SCOPED_TRACE(steering);
        CarState* car = Spawn(10, kSpawnPlayer, -1, CarSpawnParams::At(at));
        ASSERT_NE(car, nullptr);
        PhysicsVehicle* vehicle = car->physicsVehicle;
        ASSERT_NE(vehicle, nullptr);
        // The player's inputs (steering positive to the left) with part throttle.
        vehicle->driving.throttle = 0.5f;
        vehicle->driving.steering = steering;
        // 60 frames, 0.6 s, give the steering time to reach the full lock within 0.001.
        Frames(60);
        const CarMotion& m = car->motion;
        EXPECT_NEAR(m.steerState, steering, 1e-3f);
        // The order is the point of the test: indices 0 to 4 come from the car's motion, 5 and 6
        // are throttle and brake.
        const float expected[7] = {m.steerState, m.leanAngle, m.riderPitch, m.leanInput, m.steerLean,
                                   vehicle->driving.throttle, vehicle->driving.brake};
        for (int i = 0; i < 7; ++i)
            EXPECT_FLOAT_EQ(car->drivingInputs[i], expected[i]) << i;
        EXPECT_FLOAT_EQ(car->drivingInputs[4], m.steerState) << "a car leans nothing off its steering";
        EXPECT_FLOAT_EQ(car->drivingInputs[5], 0.5f);
        // Released inside the loop, so the run for the other lock starts with an empty pool and a
        // fresh vehicle.
        cars.Release(car, false, false);
    }
}
