#pragma once
// The world and environment managers of the scene and world modes: zones, panels, the world,
// the impostors, the power lines, the cloud plane and the sun flare in their own units; the
// tall grass, which has no behaviour of its own yet, here.

#include "game_system.h"
#include "world/mng_clouds_plane.h"
#include "world/mng_electrical_network.h"
#include "world/mng_impostor.h"
#include "world/mng_panel.h"
#include "world/mng_sun_flare.h"
#include "world/mng_world.h"
#include "world/mng_zone.h"

#include <cstdint>

class MngTallGrass : public Manager {
public:
    const char* GetName() const override { return "MngTallGrass"; }
};
