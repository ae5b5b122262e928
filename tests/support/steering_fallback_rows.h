#pragma once
// The database's rows as the vehicles read them, but for the fallback car's physics row,
// which the sample database lacks (an all-default row: a car that does not steer), a
// steering ratio as the vehicle tests give their cars. The AI drives the sample folder's
// fallback cars through their junctions with it.

#include "database/car_physics_row.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_resources.h"

namespace testsupport {

class SteeringFallbackRows : public VehicleRowSource {
public:
    const CarPhysicsRow* FindCar(uint32_t carId) override
    {
        if (carId != GSCarState::kFallbackCarPhysicsRow)
            return VehicleRowSource::FindCar(carId);
        fallback_.vehicleKind = "CAR";
        fallback_.steeringRatio = 50;
        return &fallback_;
    }

private:
    CarPhysicsRow fallback_;
};

} // namespace testsupport
