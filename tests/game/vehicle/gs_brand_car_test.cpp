/*
 * Drives the brand-car service through the life of a request, over fake services that count loads,
 * frees and builds and keep a map of the cars now standing. AddCar asks for the banks, Update
 * queues a request whose banks are loaded, the queued record's instanciate only marks it ready,
 * and a later Update builds the parked car on the calling thread. Without an engine the queue runs
 * when a test calls RunQueue; the last test attaches a real engine and dispatches its resources
 * between updates.
 */
#include "game/vehicle/gs_brand_car.h"

#include "core/logger.h"
#include "krv_instance.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Car rows 1 to 100 are enabled with an enabled brand; 200 is disabled. Resources are
// loaded at once unless `slowLoads`; cars are built while `buildable`.
struct FakeBrandCarServices : BrandCarServices {
    // Handed out cast to VehicleResources*, so it has to be read through Of() or the matching cast
    // and must never be used as a real VehicleResources.
    struct Resources {
        uint32_t carId = 0;
        bool loaded = true;
    };
    CarRow DescribeCar(uint32_t carId) override
    {
        CarRow row;
        row.database = this;
        // Id 300 gets no row pointer at all, while 200 gets one with its enabled bit clear, so the
        // two reasons for a refusal are tested apart.
        row.car = carId <= 100 || carId == 200 ? rowBytes : nullptr;
        row.bitField = carId == 200 ? 0u : 1u;
        // Only the address counts here: the bytes are all zero, and the offset makes the brand
        // pointer differ from the car pointer.
        row.brand = rowBytes + 8;
        row.brandFlags = 1;
        return row;
    }
    VehicleResources* LoadResources(uint32_t carId) override
    {
        if (refuseLoads)
            return nullptr;
        // Each record is an allocation of its own, so pointers already handed out survive the
        // growth of the vector. Whether it counts as loaded is fixed at this moment; changing
        // slowLoads later leaves it as it is.
        resources.push_back(std::make_unique<Resources>(Resources{carId, !slowLoads}));
        ++loads;
        return reinterpret_cast<VehicleResources*>(resources.back().get());
    }
    static Resources* Of(VehicleResources* r) { return reinterpret_cast<Resources*>(r); }
    bool IsLoaded(VehicleResources* r) override { return Of(r)->loaded; }
    int32_t CarIdOf(const VehicleResources* r) override
    {
        return int32_t(reinterpret_cast<const Resources*>(r)->carId);
    }
    void UnloadAndFree(VehicleResources* r) override
    {
        ++freed;
        // The vector keeps the memory, so a late read of a freed record yields this id instead of
        // touching released storage.
        Of(r)->carId = 0xDEAD;
    }
    void WaitForRequests() override
    {
        ++waits;
        // With an engine, waiting means flushing its resources. Without one only the counter
        // moves, and the records in queue stay unrun.
        if (engine)
            engine->FlushResources(false);
    }
    bool QueueResource(StreamedResource* resource) override
    {
        // With an engine the record bypasses the local queue, so RunQueue then has nothing to run.
        if (engine)
            return engine->QueueResource(resource);
        queue.push_back(resource);
        return true;
    }
    CarState* BuildParkedCar(VehicleResources*, const Matrix44& transform) override
    {
        // Noted before the buildable check, so a refused build leaves its thread id too.
        builtOn.push_back(std::this_thread::get_id());
        if (!buildable)
            return nullptr;
        cars.push_back(std::make_unique<int>(0));
        // The address of the int serves as the car's identity, and the translation row is kept for
        // position checks.
        built[reinterpret_cast<CarState*>(cars.back().get())] = transform.row[3];
        return reinterpret_cast<CarState*>(cars.back().get());
    }
    // The int itself stays in cars, so its address is not reused for a later car while the fake
    // lives.
    void Uninstantiate(CarState* car) override { built.erase(car); }
    bool HasPhysicsVehicle(const CarState*) override { return false; }
    void ApplyTransform(CarState*, const Matrix44&) override { ++placements; }
    bool GetPlayerPosition(Vec4& p) override
    {
        p = player;
        return hasPlayer;
    }
    // The worker's turn for every queued record.
    void RunQueue()
    {
        // instanciate must not queue another record during this loop, since growing the vector
        // would invalidate the iteration.
        for (StreamedResource* r : queue)
            r->instanciate();
        queue.clear();
    }

    uint8_t rowBytes[16] = {};
    bool refuseLoads = false, slowLoads = false, buildable = true, hasPlayer = false;
    Vec4 player;
    EngineInstance* engine = nullptr;
    std::vector<std::unique_ptr<Resources>> resources;
    std::vector<std::unique_ptr<int>> cars;
    std::map<CarState*, Vec4> built;
    std::vector<StreamedResource*> queue;
    std::vector<std::thread::id> builtOn;
    int loads = 0, freed = 0, waits = 0, placements = 0;
};

Matrix44 BrandCarAt(float x, float z)
{
    Matrix44 m;
    m.row[3] = {x, 0.0f, z, 1.0f};
    return m;
}

struct BrandCarFixture : ::testing::Test {
    BrandCarFixture() : service(&fake)
    {
        service.Init(nullptr);
        // The tests search the captured log for the service's messages. The setting is global, so
        // the destructor turns it off again.
        LogSetVerbose(true);
    }
    ~BrandCarFixture() override { LogSetVerbose(false); }
    // A request's whole way: banks loaded, queued, run on the worker, built.
    void Frame()
    {
        // The first update queues what is loaded and the second builds what RunQueue marked ready,
        // so one call is enough only when the banks are loaded already.
        service.Update(0.0f, 0.016f);
        fake.RunQueue();
        service.Update(0.0f, 0.016f);
    }
    // Declared before service, which is given its address: the fake is built first and destroyed
    // last.
    FakeBrandCarServices fake;
    GSBrandCar service;
    // Only the addresses are used, to tell requesters apart; 20 leaves some beyond the 16 records.
    int entities[20] = {};
};

TEST_F(BrandCarFixture, ARequestIsLoadedQueuedAndBuiltOnTheGameThread)
{
    service.AddCar(&entities[0], 5, BrandCarAt(10, 20));
    BrandCar& car = service.GetRecord(0);
    EXPECT_EQ(car.state, BrandCar::kBanksRequested);
    service.Update(0.0f, 0.016f);
    EXPECT_EQ(car.state, BrandCar::kQueued);
    ASSERT_EQ(fake.queue.size(), 1u);
    service.Update(0.0f, 0.016f); // not run yet: nothing built
    EXPECT_TRUE(fake.builtOn.empty());
    testsupport::StderrLog log;
    fake.RunQueue();
    EXPECT_TRUE(fake.builtOn.empty()); // the worker only marks it ready
    service.Update(0.0f, 0.016f);
    EXPECT_NE(log.Stop().find("Brand car 5 instanciated"), std::string::npos);
    EXPECT_EQ(car.state, BrandCar::kInstantiated);
    ASSERT_NE(car.carState, nullptr);
    EXPECT_EQ(fake.built[car.carState].x, 10.0f);
    // A second request of the same entity is ignored; removing it gives everything back.
    service.AddCar(&entities[0], 6, BrandCarAt(0, 0));
    EXPECT_EQ(fake.loads, 1);
    service.RemoveCar(&entities[0]);
    EXPECT_EQ(car.state, BrandCar::kFree);
    EXPECT_TRUE(fake.built.empty());
    EXPECT_EQ(fake.freed, 1);
}

TEST_F(BrandCarFixture, DisabledRowsMapModeAndAFullTableRefuseRequests)
{
    service.AddCar(&entities[0], 200, BrandCarAt(0, 0)); // disabled row
    service.AddCar(&entities[0], 300, BrandCarAt(0, 0)); // no row
    service.AddCar(nullptr, 5, BrandCarAt(0, 0));
    service.SetSuspended(true);
    service.AddCar(&entities[0], 5, BrandCarAt(0, 0));
    // None of the four requests (disabled row, no row, null requester, suspended service) got as
    // far as LoadResources.
    EXPECT_EQ(fake.loads, 0);
    service.SetSuspended(false);
    service.AddCar(&entities[0], 5, BrandCarAt(0, 0));
    EXPECT_EQ(fake.loads, 1);
    // Entities 1 to 15 join entity 0, which fills all 16 records, so the request for car 7 finds
    // none.
    for (int i = 1; i < 16; ++i)
        service.AddCar(&entities[i], 5, BrandCarAt(0, 0));
    testsupport::StderrLog log;
    service.AddCar(&entities[16], 7, BrandCarAt(0, 0));
    EXPECT_NE(log.Stop().find("No free brand car slot for car 7 (16 in flight)"), std::string::npos);
    EXPECT_EQ(fake.loads, 16);
}

TEST_F(BrandCarFixture, ARefusedLoadOrBuildLeavesTheRecordFree)
{
    fake.refuseLoads = true;
    service.AddCar(&entities[0], 5, BrandCarAt(0, 0));
    // The state alone does not tell that a record is taken: after the refused load it still reads
    // kBanksRequested, yet nothing counts as requested and the next AddCar takes record 0.
    EXPECT_EQ(service.GetRecord(0).state, BrandCar::kBanksRequested);
    EXPECT_EQ(service.CountRequested(), 0u);
    fake.refuseLoads = false;
    fake.buildable = false;
    service.AddCar(&entities[1], 5, BrandCarAt(0, 0)); // takes the same record
    EXPECT_EQ(service.GetRecord(1).state, BrandCar::kFree);
    testsupport::StderrLog log;
    Frame();
    EXPECT_NE(log.Stop().find("Brand car 5 FAILED to instanciate"), std::string::npos);
    EXPECT_EQ(service.GetRecord(0).state, BrandCar::kFree);
    EXPECT_EQ(service.GetRecord(0).requester, nullptr);
    // One free only: the refused load handed out nothing, and the failed build gave back its own
    // resources.
    EXPECT_EQ(fake.freed, 1);
}

TEST_F(BrandCarFixture, ReleaseFarthestKeepsNineRequestedCarsNearestThePlayer)
{
    // The cars stand at x = -55, -45 and so on up to 55. From a player at -50, records 0 to 8 are
    // at most 75 away and records 9 to 11 are 85, 95 and 105 away, so those three go.
    for (int i = 0; i < 12; ++i)
        service.AddCar(&entities[i], 5, BrandCarAt(float(i * 10 - 55), 0));
    Frame();
    fake.hasPlayer = true;
    fake.player = {-50, 0, 0, 1};
    service.ReleaseFarthest(1);
    EXPECT_EQ(service.CountRequested(), 9u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(service.GetRecord(uint32_t(i)).requester != nullptr, i < 9) << i;
    // Without a player car the first requested records go.
    fake.hasPlayer = false;
    // An argument of 1 left nine cars and 2 leaves eight, so exactly one more goes.
    service.ReleaseFarthest(2);
    EXPECT_EQ(service.CountRequested(), 8u);
    EXPECT_EQ(service.GetRecord(0).requester, nullptr);
    EXPECT_NE(service.GetRecord(1).requester, nullptr);
    // The stop releases them all.
    service.OnStop();
    EXPECT_EQ(service.CountRequested(), 0u);
    EXPECT_TRUE(fake.built.empty());
}

TEST(BrandCarWorker, TheCarsAppearCompleteOnTheGameThreadWhileTheWorkerRuns)
{
    // The engine's own resource worker runs the queued records while the game thread updates;
    // every car is built on the game thread, and a record is either free, waiting, or holds
    // its built car.
    EngineInstance engine(nullptr, 0);
    FakeBrandCarServices fake;
    fake.engine = &engine;
    GSBrandCar service(&fake);
    service.Init(nullptr);
    int entities[GSBrandCar::kMaxCars] = {};
    const std::thread::id game = std::this_thread::get_id();
    for (int round = 0; round < 20; ++round) {
        // From the second round on the odd entities still hold their records and are ignored, so
        // only the even ones removed below ask anew.
        for (uint32_t i = 0; i < GSBrandCar::kMaxCars; ++i)
            service.AddCar(&entities[i], 5, BrandCarAt(float(i), 0));
        for (int frame = 0; frame < 50 && fake.built.size() < GSBrandCar::kMaxCars; ++frame) {
            service.Update(0.0f, 0.016f);
            engine.DispatchResource();
            for (uint32_t i = 0; i < GSBrandCar::kMaxCars; ++i) {
                const BrandCar& car = service.GetRecord(i);
                EXPECT_EQ(car.state == BrandCar::kInstantiated, car.carState != nullptr);
            }
        }
        // Half of them go again, some while still queued.
        for (uint32_t i = 0; i < GSBrandCar::kMaxCars; i += 2)
            service.RemoveCar(&entities[i]);
    }
    service.OnStop();
    // The engine was declared first and outlives service and fake, so its resources are flushed
    // here while both still exist.
    engine.FlushResources(false);
    ASSERT_FALSE(fake.builtOn.empty());
    for (const std::thread::id& id : fake.builtOn)
        EXPECT_EQ(id, game);
    EXPECT_TRUE(fake.built.empty());
}

} // namespace
