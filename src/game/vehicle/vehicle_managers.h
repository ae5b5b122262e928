#pragma once
// The vehicle managers of the world modes: tyre skid marks and car transparency. The skid
// marks' behaviour comes with the vehicles.

#include "game/vehicle/mng_car_alpha.h"
#include "game_system.h"

class MngCarTireSkid : public Manager {
public:
    const char* GetName() const override { return "MngCarTireSkid"; }
};
