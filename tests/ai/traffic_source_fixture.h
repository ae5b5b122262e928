/*
 * Plays the traffic source for a test, which decides when and how model loads and spawns succeed.
 * BeginLoad creates a record and enters it in a table of load states. FinishLoads, called by the
 * test or from PumpFileService, settles the loads in flight. SpawnCar then takes a reference on
 * the record and ReleaseCar gives it back. Records and cars stay owned by the source until it is
 * destroyed, so pointers handed out remain valid after an unload or release.
 */
#pragma once
// A traffic source of the test's own: a list of traffic models with their dimensions and
// colour rows, records whose loads the test finishes (or fails, or loses), and cars built as
// car states with a physics vehicle that is never set up and a display object.

#include "ai/ai_config.h"
#include "ai/ai_pool_traffic.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_resources.h"
#include "physics/vehicle/physics_vehicle.h"
#include "support/fake_vehicle_display.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

class FakeTrafficSource : public AiTrafficSource {
public:
    // The state points at its sibling members, so a car must not be moved; `cars` holds each one
    // through its own heap allocation.
    struct Car {
        PhysicsVehicle physics;
        CarState state;
        testsupport::FakeVehicleDisplay display;
        Car()
        {
            state.physicsVehicle = &physics;
            state.display = &display;
        }
    };

    FakeTrafficSource() { SetAiTrafficSource(this); }
    // Clears the registered source instead of restoring an earlier one, so two of these must not
    // overlap in lifetime.
    ~FakeTrafficSource() override { SetAiTrafficSource(nullptr); }

    std::vector<int32_t> TrafficCarIds() override { return ids; }
    // An entry in `dims` wins; other cars get one default size, or fail when `everyCarInDatabase`
    // is off.
    bool CarDimensions(int32_t carId, float out[3]) override
    {
        auto it = dims.find(carId);
        if (it == dims.end()) {
            if (!everyCarInDatabase)
                return false;
            out[0] = 1800.0f, out[1] = 4500.0f, out[2] = 1500.0f;
            return true;
        }
        for (int i = 0; i < 3; ++i)
            out[i] = it->second[size_t(i)];
        return true;
    }
    const std::vector<std::string>* ForcedModels() override { return &forced; }
    int64_t FindForcedModel(const std::string&) override { return -1; }
    bool FileServiceBusy() override { return busy; }
    VehicleResources* BeginLoad(int32_t carId, int32_t, bool async) override
    {
        // A refused load leaves no trace in `loadsStarted`.
        if (refuseLoads)
            return nullptr;
        auto record = std::make_unique<VehicleResources>();
        record->carId = uint32_t(carId);
        VehicleResources* r = record.get();
        records.push_back(std::move(record));
        // A synchronous load is finished on return; an asynchronous one stays at 0 until
        // FinishLoads, unless `loadAtOnce` is set.
        states[r] = (!async || loadAtOnce) ? 1 : 0;
        loadsStarted.push_back(carId);
        return r;
    }
    int32_t LoadState(VehicleResources* r) override
    {
        auto it = states.find(r);
        // An unloaded record reads as -1, the same as a failed load.
        return it == states.end() ? -1 : it->second;
    }
    int32_t UseCount(VehicleResources* r) override { return r ? r->refCount : 0; }
    void Unload(VehicleResources* r) override
    {
        if (r)
            unloaded.push_back(int32_t(r->carId));
        states.erase(r);
    }
    bool PumpFileService() override
    {
        ++pumps;
        if (finishOnPump)
            FinishLoads();
        return holdingReads;
    }
    CarState* SpawnCar(VehicleResources* r, int32_t slot, const Matrix44& transform) override
    {
        // Load states are not checked here: a record still loading can spawn a car.
        if (refuseCars || !r)
            return nullptr;
        cars.push_back(std::make_unique<Car>());
        CarState& car = cars.back()->state;
        car.carId = int32_t(r->carId);
        car.slotIndex = slot;
        car.motion.worldTransform = transform;
        car.display->displayFlags |= VehicleBase::kDisplayShown;
        car.resources = r;
        ++r->refCount;
        return &car;
    }
    void ReleaseCar(CarState* car) override
    {
        if (car && car->resources)
            --car->resources->refCount;
        // The car stays in `cars`, and a null pointer is noted as well.
        released.push_back(car);
    }
    bool Overlaps(CarState*) override { return overlap; }
    bool RoadOccupiedNear(const AiRoad*, const Vec4&, float radius) override
    {
        occupiedChecks.push_back(radius);
        return occupied;
    }
    int32_t CountCarColors(int32_t carId) override { return int32_t(colours[carId].size()); }
    // `n` must be below CountCarColors for this car, as the index is unchecked.
    std::string CarColourName(int32_t carId, int32_t n) override { return colours[carId][size_t(n)]; }
    VehicleTraffic* TrafficDisplay(CarState*) override { return nullptr; }

    // Every load in flight finishes now (failed with fail).
    void FinishLoads(bool fail = false)
    {
        // Loads already settled keep their result, so a later failing call affects only those
        // still at 0.
        for (auto& [r, state] : states)
            if (state == 0)
                state = fail ? -1 : 1;
    }

    std::vector<int32_t> ids;
    std::map<int32_t, std::array<float, 3>> dims;
    bool everyCarInDatabase = true;
    std::vector<std::string> forced;
    bool busy = false;
    bool refuseLoads = false;
    bool loadAtOnce = false;
    bool finishOnPump = false;
    bool holdingReads = true;
    bool refuseCars = false;
    bool overlap = false;
    bool occupied = false;
    int32_t pumps = 0;
    std::vector<std::unique_ptr<VehicleResources>> records;
    // 0 is loading, 1 loaded and -1 failed.
    std::map<VehicleResources*, int32_t> states;
    std::vector<int32_t> loadsStarted;
    std::vector<int32_t> unloaded;
    std::vector<std::unique_ptr<Car>> cars;
    std::vector<CarState*> released;
    std::vector<float> occupiedChecks;
    std::map<int32_t, std::vector<std::string>> colours;
};

// Zone 0 weighting the models by the frequencies.
inline void WeightZone(AiTrafficZone& zone, const std::vector<std::pair<int32_t, float>>& weights)
{
    zone = AiTrafficZone{};
    // Weights beyond the zone's entry count are dropped.
    for (size_t i = 0; i < weights.size() && i < size_t(AiTrafficZone::kEntryCount); ++i) {
        zone.entries[i].database_id = weights[i].first;
        zone.entries[i].frequency = weights[i].second;
    }
}
