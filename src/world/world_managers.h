#pragma once
// The world and environment managers of the scene and world modes: zones, panels, the world,
// the impostors and the power lines in their own units; the cloud plane, the sun flare and the
// tall grass, which have no behaviour of their own yet, here.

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
