/*
 * Stands in for the service that loads and creates race cars, and lets a test decide how each step
 * turns out. A load request fills a record that stays pending until FinishLoads, unless loadAtOnce
 * is set; Instantiate then makes a car that points back at the record's resources. The refuse
 * flags make single steps fail. Unloading, freeing and releasing only set flags, so a test can
 * still inspect records and cars afterwards.
 */
#pragma once
// Race cars of the test's own in place of the car-state service's: records whose loads the
// test finishes (or refuses), cars with a physics vehicle that is never set up and a display,
// and a log of what was done with them.

#include "ai/ai_race_descriptor.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_resources.h"
#include "physics/vehicle/physics_vehicle.h"
#include "support/fake_vehicle_display.h"

#include <algorithm>
#include <memory>
#include <vector>

class FakeRaceCars : public AiRaceCars {
public:
    struct Car {
        PhysicsVehicle physics;
        CarState state;
        testsupport::FakeVehicleDisplay display;
        CarSpawnParams params;
        Matrix44 teleportedTo;
        bool teleported = false, snapped = false, released = false, uninstantiated = false;
        // The state points at its sibling members, so a Car must not be copied or moved once
        // built.
        Car()
        {
            state.physicsVehicle = &physics;
            state.display = &display;
        }
    };
    struct Record {
        VehicleResources resources;
        uint32_t carId = 0;
        int32_t rim = 0, stored = 0, flags = 0;
        uint64_t pack = 0;
        bool async = false, loaded = false, unloaded = false, freed = false;
    };

    // Registers itself for as long as it lives; the destructor clears the pointer, so only one
    // should exist at a time.
    FakeRaceCars() { SetAiRaceCars(this); }
    ~FakeRaceCars() override { SetAiRaceCars(nullptr); }

    VehicleResources* AllocResources() override
    {
        if (refuseRecords)
            return nullptr;
        records.push_back(std::make_unique<Record>());
        return &records.back()->resources;
    }
    bool Load(VehicleResources* r, uint32_t carId, int32_t rim, int32_t stored, int32_t flags, uint64_t pack,
              bool async, bool) override
    {
        Record* record = Of(r);
        record->carId = carId, record->rim = rim, record->stored = stored, record->flags = flags;
        record->pack = pack, record->async = async;
        record->loaded = loadAtOnce;
        // Instantiate copies the car id from here. The request is recorded even when the load is
        // refused.
        r->carId = carId;
        return !refuseLoads;
    }
    bool IsLoaded(VehicleResources* r) override { return Of(r)->loaded; }
    void Unload(VehicleResources* r) override { Of(r)->unloaded = true; }
    void FreeResources(VehicleResources* r) override { Of(r)->freed = true; }
    CarState* Instantiate(VehicleResources* r, const CarSpawnParams& params) override
    {
        if (refuseCars)
            return nullptr;
        cars.push_back(std::make_unique<Car>());
        cars.back()->params = params;
        cars.back()->state.carId = int32_t(r->carId);
        cars.back()->state.resources = r;
        return &cars.back()->state;
    }
    void Release(CarState* car) override { Of(car)->released = true; }
    void Uninstantiate(CarState* car) override { Of(car)->uninstantiated = true; }
    void Teleport(CarState* car, const Matrix44& transform, bool snap) override
    {
        // Does nothing for a car this fixture did not make.
        if (Car* c = Of(car)) {
            c->teleported = true, c->snapped = snap;
            c->teleportedTo = transform;
        }
    }
    // Turning bodies off makes every car report no body, although its physics pointer stays set.
    bool HasBody(CarState* car) override { return bodies && car && car->physicsVehicle; }

    Record* Of(const VehicleResources* r)
    {
        for (auto& record : records)
            if (&record->resources == r)
                return record.get();
        return nullptr;
    }
    Car* Of(const CarState* car)
    {
        for (auto& c : cars)
            if (&c->state == car)
                return c.get();
        return nullptr;
    }
    void FinishLoads()
    {
        for (auto& record : records)
            record->loaded = true;
    }

    // Held by pointer because callers keep addresses inside the elements, and Of finds an element
    // by that address. Growing the vector must not move them.
    std::vector<std::unique_ptr<Record>> records;
    std::vector<std::unique_ptr<Car>> cars;
    bool loadAtOnce = false, refuseRecords = false, refuseLoads = false, refuseCars = false, bodies = true;
};
