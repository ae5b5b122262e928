// The physics asks the car slots about the car that owns one of its vehicles.
#include "game/vehicle/car_state_physics_answers.h"

#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "physics/vehicle_owner_hooks.h"

namespace {

// Null when the car-state service is absent or the vehicle is null, so both answers below test a
// single pointer.
const CarState* OwnerOf(const PhysicsVehicle* vehicle)
{
    return gpCarState && vehicle ? gpCarState->FindByPhysicsVehicle(vehicle) : nullptr;
}

bool CarOwnerWheelCounter(const PhysicsVehicle* vehicle, int32_t* counter)
{
    const CarState* car = OwnerOf(vehicle);
    // The counter stays unwritten here, so it holds a value only when the answer is true.
    if (!car)
        return false;
    *counter = car->wheelCounter;
    return true;
}

bool CarDrivesInReplay(const PhysicsVehicle* vehicle)
{
    const CarState* car = OwnerOf(vehicle);
    // The AI state matters only while an AI vehicle is attached: state 2 with no AI vehicle still
    // answers true.
    return car && car->kind != CarState::kKindParked && !(car->aiVehicle && car->aiVehicleState == 2);
}

} // namespace

void InstallCarStatePhysicsAnswers()
{
    gVehicleOwnerHooks = VehicleOwnerHooks{&CarOwnerWheelCounter, &CarDrivesInReplay};
}

void RemoveCarStatePhysicsAnswers()
{
    gVehicleOwnerHooks = VehicleOwnerHooks{};
}
