#pragma once
// The environment managers as the game modes and the render managers reach them: the sky
// dome and background, the ocean and the district-name display.

#include "core/logger.h"
#include "game_system.h"
#include "world/mng_background.h"
#include "world/mng_ocean.h"
#include "world/mng_sector_name.h"

#include <cstdint>
