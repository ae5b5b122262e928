#pragma once
// The world and environment managers of the scene and world modes: zones, panels, the world,
// the impostors, the power lines, the cloud plane, the sun flare and the tall grass in their
// own units.

#include "game_system.h"
#include "world/mng_clouds_plane.h"
#include "world/mng_electrical_network.h"
#include "world/mng_impostor.h"
#include "world/mng_panel.h"
#include "world/mng_sun_flare.h"
#include "world/mng_tall_grass.h"
#include "world/mng_world.h"
#include "world/mng_zone.h"

#include <cstdint>

