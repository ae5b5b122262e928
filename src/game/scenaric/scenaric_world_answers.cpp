#include "game/scenaric/scenaric_world_answers.h"

#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "world/world_scenario_hooks.h"

namespace {

PhysicsVehicle* ScenaricStartVehicle()
{
    if (!gpScenaric || !gpScenaric->playerVehicle || gpScenaric->keepStartMatrix)
        return nullptr;
    return gpScenaric->playerVehicle;
}

void ScenaricLevelLoaded()
{
    if (!gpScenaric)
        return;
    gpScenaric->LoadWorldActors();
    gpScenaric->AttachWorldSpotTable();
}

void ScenaricLevelUnloading()
{
    if (!gpScenaric)
        return;
    gpScenaric->GetSpotTables().Clear();
    gpScenaric->UnloadWorldActors();
}

uint32_t* ScenaricRandomState()
{
    return gpScenaric ? &gpScenaric->randomState : nullptr;
}

} // namespace

void InstallScenaricWorldAnswers()
{
    gWorldScenarioHooks.startVehicle = &ScenaricStartVehicle;
    gWorldScenarioHooks.levelLoaded = &ScenaricLevelLoaded;
    gWorldScenarioHooks.levelUnloading = &ScenaricLevelUnloading;
    gWorldScenarioHooks.randomState = &ScenaricRandomState;
}
