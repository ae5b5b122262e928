#pragma once
// Cars driven by vehicles of the AI service's pool, for the tests of what the game modes and
// cinematics ask of the pool. Each car has a physics vehicle that is never set up: the pool
// only needs it to exist.

#include "ai/gs_ai.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "physics/vehicle/physics_vehicle.h"

#include <memory>
#include <set>
#include <vector>

namespace testsupport {

struct AiPoolCars {
    struct Car {
        PhysicsVehicle vehicle;
        CarState state;
        Car() { state.physicsVehicle = &vehicle; }
    };

    // A registered vehicle of the kind holding a new car.
    AiVehicle* Add(AiPool& pool, int32_t kind)
    {
        cars.push_back(std::make_unique<Car>());
        AiVehicle* v = pool.Allocate();
        v->Setup(kind, &cars.back()->state, AiRoadPos::Empty(), 0, AiVehicle::kBehaviourNone,
                 AiVehicle::kControllerNone, AiVehicle::kNavigationNone, AiVehicle::kLocomotionNone, false);
        pool.Register(v);
        return v;
    }
    // The AI kinds of the pool's registered vehicles.
    static std::multiset<int32_t> Kinds(const AiPool& pool)
    {
        std::multiset<int32_t> kinds;
        for (int32_t i = 0; i < pool.VehicleCount(); ++i)
            kinds.insert(pool.VehicleAt(i)->kind);
        return kinds;
    }

    // The local player's car in slot 0 of the car states (null when the slot is taken).
    static CarState* ClaimLocalPlayerCar(GSCarState& carStates)
    {
        CarState* player = carStates.ClaimSlot(0);
        if (player) {
            player->kind = kCarKindPlayer;
            player->simulated = 1;
        }
        return player;
    }

    std::vector<std::unique_ptr<Car>> cars;
};

} // namespace testsupport
