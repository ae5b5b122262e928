// The physics asks the AI to forget a destroyed vehicle's cars on its road lists, and whether a
// car's AI vehicle is spared crash damage.
#include "ai/ai_physics_answers.h"

#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "physics/vehicle_owner_hooks.h"

namespace {

void AiForgetOnRoads(const PhysicsVehicle* vehicle)
{
    if (gpCarState && gpAI)
        for (CarState& car : gpCarState->slots)
            if (car.physicsVehicle == vehicle)
                car.RemoveFromList(&gpAI->gameObjects);
}

bool AiSparedCrashDamage(const PhysicsVehicle* vehicle)
{
    const CarState* car = gpCarState && vehicle ? gpCarState->FindByPhysicsVehicle(vehicle) : nullptr;
    return car && car->aiVehicle && car->aiVehicle->kind == 0;
}

} // namespace

void InstallAiPhysicsAnswers()
{
    gVehicleAiHooks = VehicleAiHooks{&AiForgetOnRoads, &AiSparedCrashDamage};
}

void RemoveAiPhysicsAnswers()
{
    gVehicleAiHooks = VehicleAiHooks{};
}
