#include "physics/vehicle/physics_vehicle.h"

#include "core/logger.h"
#include "physics/physics_tuning.h"

PhysicsVehicle::PhysicsVehicle() : tuning(&gCarTuning) {}
PhysicsVehicle::~PhysicsVehicle() = default;

void PhysicsVehicle::Initialise()
{
    UNIMPLEMENTED_ONCE();
}

void PhysicsVehicle::SavePreviousState() {}

void PhysicsVehicle::PostStep(float)
{
    // The hold request is the step's to consume even before the vehicle model exists.
    holdRequest = 0;
}

void PhysicsVehicle::StepHandOver(bool)
{
    UNIMPLEMENTED_ONCE();
}

void PhysicsVehicle::FinalStep()
{
    UNIMPLEMENTED_ONCE();
}

void PhysicsVehicle::OnOriginShift(const Vec4&)
{
    UNIMPLEMENTED_ONCE();
}
