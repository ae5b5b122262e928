#pragma once
// The world and environment managers of the scene and world modes that have no behaviour
// of their own yet: zones, panels, the world, the cloud plane, the sun flare, the impostors,
// the tall grass and the power lines. Their behaviour comes with the world environment.

#include "game_system.h"
#include "world/mng_electrical_network.h"
#include "world/mng_impostor.h"
#include "world/mng_panel.h"
#include "world/mng_world.h"
#include "world/mng_zone.h"

#include <cstdint>

class MngCloudsPlane : public Manager {
public:
    const char* GetName() const override { return "MngCloudsPlane"; }
};

class MngSunFlare : public Manager {
public:
    const char* GetName() const override { return "MngSunFlare"; }
};

class MngTallGrass : public Manager {
public:
    const char* GetName() const override { return "MngTallGrass"; }
};
