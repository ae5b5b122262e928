/*
 * Passes the race code's car requests on to the car-state service and to the cars' physics
 * vehicles. Callers go through GetAiRaceCars, which returns the game's object unless another has
 * been set. Requests made without a service or a car do nothing, or answer null or false.
 */
#include "ai/ai_race_descriptor.h"

#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_resources.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"

namespace {
AiRaceCars gAiGameRaceCars;
// Never null, since the setter swaps null for the game's object; the getter relies on this.
AiRaceCars* gAiRaceCars = &gAiGameRaceCars;
} // namespace

AiRaceCars& GetAiRaceCars() { return *gAiRaceCars; }
void SetAiRaceCars(AiRaceCars* cars) { gAiRaceCars = cars ? cars : &gAiGameRaceCars; }

VehicleResources* AiRaceCars::AllocResources() { return gpCarState ? gpCarState->AllocVehicleResources() : nullptr; }

bool AiRaceCars::Load(VehicleResources* resources, uint32_t carId, int32_t rimIndex, int32_t storedValue,
                      int32_t optionFlags, uint64_t storedPack, bool async, bool withInterior)
{
    return resources && resources->Load(carId, rimIndex, storedValue, optionFlags, storedPack, async ? 1 : 0,
                                        withInterior);
}

bool AiRaceCars::IsLoaded(VehicleResources* resources) { return resources && resources->IsLoaded(); }

void AiRaceCars::Unload(VehicleResources* resources)
{
    if (resources)
        resources->Unload();
}

void AiRaceCars::FreeResources(VehicleResources* resources)
{
    if (gpCarState && resources)
        gpCarState->FreeVehicleResources(resources);
}

CarState* AiRaceCars::Instantiate(VehicleResources* resources, const CarSpawnParams& params)
{
    // Slot -1 leaves the choice of slot to the service.
    return gpCarState ? gpCarState->Instantiate(resources, params, kSpawnAiCar, -1) : nullptr;
}

void AiRaceCars::Release(CarState* car)
{
    if (gpCarState && car)
        gpCarState->Release(car, false, true);
}

void AiRaceCars::Uninstantiate(CarState* car)
{
    if (gpCarState && car)
        gpCarState->Uninstantiate(car, true);
}

void AiRaceCars::Teleport(CarState* car, const Matrix44& transform, bool snapToGround)
{
    if (!car || !car->physicsVehicle)
        return;
    // Held until the function returns, so the whole teleport runs under it; the null checks above
    // need no lock.
    PhysicsLock lock;
    car->physicsVehicle->Teleport(transform, snapToGround);
}

bool AiRaceCars::HasBody(CarState* car) { return car && car->physicsVehicle && car->physicsVehicle->HasChassis(); }
