#include "ai/ai_pool.h"
#include "ai/gs_ai.h"

#include "core/logger.h"
#include "game/vehicle/car_state.h"

#include <algorithm>

AiVehicle* AiPool::Allocate()
{
    if (freeCount_ < 0) {
        // Vehicle 15 on top: the first allocations give 15, 14, 13 ...
        for (int32_t i = 0; i < kVehicles; ++i)
            freeStack_[i] = &vehicles_[i];
        freeCount_ = kVehicles;
    }
    if (freeCount_ == 0)
        return nullptr;
    AiVehicle* vehicle = freeStack_[--freeCount_];
    out_[vehicle - vehicles_] = true;
    return vehicle;
}

void AiPool::Free(AiVehicle* vehicle)
{
    if (!vehicle || vehicle < vehicles_ || vehicle >= vehicles_ + kVehicles || !out_[vehicle - vehicles_])
        return;
    Unregister(vehicle);
    out_[vehicle - vehicles_] = false;
    freeStack_[freeCount_++] = vehicle;
}

void AiPool::Register(AiVehicle* vehicle)
{
    if (!vehicle || vehicleCount_ >= kVehicles || std::find(registered_, registered_ + vehicleCount_, vehicle) !=
                                                      registered_ + vehicleCount_)
        return;
    registered_[vehicleCount_++] = vehicle;
}

void AiPool::Unregister(AiVehicle* vehicle)
{
    AiVehicle** end = registered_ + vehicleCount_;
    AiVehicle** it = std::find(registered_, end, vehicle);
    if (it == end)
        return;
    std::copy(it + 1, end, it);
    registered_[--vehicleCount_] = nullptr;
}

AiVehicle* AiPool::AddCinematicVehicle(CarState* car)
{
    // A car has one AI vehicle at most: one the AI drives already (the autopilot's) keeps it.
    if (!car || !car->physicsVehicle || car->aiVehicle)
        return nullptr;
    AiVehicle* vehicle = Allocate();
    if (!vehicle)
        return nullptr;
    vehicle->SetupCinematic(car);
    Register(vehicle);
    return vehicle;
}

void AiPool::RemoveVehicle(AiVehicle* vehicle, const char* reason, bool releaseCar)
{
    if (!vehicle)
        return;
    LOG_DEBUG("AI vehicle removed: %s\n", reason ? reason : "");
    CarState* car = vehicle->Car();
    if (car)
        // A reserved step of the removal (after the debug overlay's removal history).
        UNIMPLEMENTED_ONCE();
    // Only vehicles spawned from a traffic template and bots own their cars; both come with
    // the traffic population, so no car of this pool goes back to the car states here.
    (void)releaseCar;
    Dismiss(vehicle);
}

void AiPool::Dismiss(AiVehicle* vehicle)
{
    Unregister(vehicle);
    vehicle->Detach();
    vehicle->ClearCarLink();
    Free(vehicle);
}

void AiPool::RemoveKind(int32_t kind, const char* reason)
{
    for (int32_t i = 0; i < vehicleCount_;) {
        AiVehicle* vehicle = registered_[i];
        if (vehicle->kind != kind) {
            ++i;
            continue;
        }
        vehicle->removable = true;
        RemoveVehicle(vehicle, reason, true);
    }
}

void AiPool::DisableCops()
{
    RemoveKind(AiVehicle::kKindCop, "cops disabled");
    RemoveKind(AiVehicle::kKindRoadBlock, "cop dams disabled");
}

void AiPool::RemoveAll()
{
    while (vehicleCount_ > 0)
        RemoveVehicle(registered_[0], "all AI removed", true);
}

bool AiPool::ToggleAutopilot(CarState* car, bool freeRoam)
{
    if (!car || !car->IsLocalPlayerCar())
        return false;
    if (AiVehicle* vehicle = car->aiVehicle) {
        Dismiss(vehicle);
        car->aiVehicle = nullptr;
        car->aiHold &= ~1u;
        car->infringement.autopilot = 0;
        return false;
    }
    AiVehicle* vehicle = Allocate();
    if (!vehicle)
        return false;
    // Until the pool's own autopilot set-up, the vehicle only holds the car: no driving object.
    vehicle->Setup(freeRoam ? AiVehicle::kKindOpponent : AiVehicle::kKindAutopilot, car, AiRoadPos::Empty(), 0,
                   AiVehicle::kBehaviourNone, AiVehicle::kControllerNone, AiVehicle::kNavigationNone,
                   AiVehicle::kLocomotionNone, false);
    if (vehicle->Car() != car) {
        Free(vehicle);
        return false;
    }
    Register(vehicle);
    vehicle->removable = false;
    car->aiHold |= 1u;
    car->infringement.autopilot = 1;
    return true;
}

void AiPool::Update(float step, float time)
{
    (void)time;
    lastStep = step;
    // A reserved step of the pool's update (before the cull).
    UNIMPLEMENTED_ONCE();
}
