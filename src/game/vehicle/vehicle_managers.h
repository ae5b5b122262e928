#pragma once
// The vehicle managers of the world modes: tyre skid marks and car transparency. Their
// behaviour comes with the vehicles.

#include "game/vehicle/mng_car_tire_skid.h"
#include "game_system.h"

class MngCarAlpha : public Manager {
public:
    const char* GetName() const override { return "MngCarAlpha"; }
};
