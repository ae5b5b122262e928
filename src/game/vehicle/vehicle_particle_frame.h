#pragma once
// The frame record a vehicle's particle effects read, filled from its car state and physics
// vehicle.

#include "render/particles/vehicle_particle_effects.h"

class CarState;

void FillVehicleParticleFrame(const CarState& car, VehicleParticleFrame& out);
