/*
 * Gives the physics service a callback that looks up the scenario's player vehicle at each call,
 * and null without a scenario service.
 */
#include "game/scenaric/scenaric_physics_answers.h"

#include "game/scenaric/gs_scenaric.h"
#include "physics/gs_physics.h"

namespace {

PhysicsVehicle* ScenaricPlayerVehicle()
{
    return gpScenaric ? gpScenaric->playerVehicle : nullptr;
}

} // namespace

void InstallScenaricPhysicsAnswers()
{
    gPhysicsScenarioHooks.playerVehicle = &ScenaricPlayerVehicle;
}

void RemoveScenaricPhysicsAnswers()
{
    gPhysicsScenarioHooks = PhysicsScenarioHooks{};
}
