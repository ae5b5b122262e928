#pragma once
// The vehicle managers of the world modes: tyre skid marks and car transparency.

#include "game/vehicle/mng_car_alpha.h"
#include "game/vehicle/mng_car_tire_skid.h"
#include "game_system.h"
