#include "world/gs_boat.h"

#include "world/boat_path.h"

#include <cassert>

GSBoat::GSBoat()
{
    assert(gpBoat == nullptr && "gpBoat == nullptr");
    gpBoat = this;
}

GSBoat::~GSBoat()
{
    if (gpBoat == this)
        gpBoat = nullptr;
}

bool GSBoat::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    routes.clear();
    return true;
}

void GSBoat::Update(float /*time*/, float delta)
{
    for (auto& route : routes)
        route->Advance(delta);
}

void GSBoat::Release()
{
    routes.clear();
    boats.clear();
}
