/*
 * Copies what the particle effects need from a car state and its physics vehicle into one frame
 * record, after deciding whether the effects run at all.
 */
#include "game/vehicle/vehicle_particle_frame.h"

#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"

void FillVehicleParticleFrame(const CarState& car, VehicleParticleFrame& out)
{
    const PhysicsVehicle* physics = car.physicsVehicle;
    // With replayFlag set, only playbackMode 2 passes; without it, every mode but 1 passes.
    const bool modeAllows = physics && (physics->replayFlag ? physics->playbackMode == 2 : physics->playbackMode != 1);
    out.running = physics && physics->HasChassis() && modeAllows && !physics->secondCreationFlag;
    // The other fields keep their earlier contents on this path, so a reader must test running
    // first. Past this point physics is known to be non-null.
    if (!out.running)
        return;
    out.traffic = car.kind == CarState::kKindTraffic;
    out.engineSmoke = physics->driveState == 1;
    out.speed = car.motion.speed;
    out.wheelCount = car.wheelCount;
    out.worldTransform = car.motion.worldTransform;
    out.interpolatedTransform = car.motion.interpolatedTransform;
    // Only the loop is capped at kMaxWheels; out.wheelCount above keeps the car's full count, so
    // it must not be used unchecked to index out.wheels.
    const int32_t n = car.wheelCount < VehicleParticleFrame::kMaxWheels ? car.wheelCount : VehicleParticleFrame::kMaxWheels;
    static_assert(VehicleParticleFrame::kMaxWheels <= CarState::kMaxWheels, "every frame wheel is a car wheel");
    for (int32_t i = 0; i < n; ++i) {
        const CarWheelState& wheel = car.wheels[i];
        VehicleParticleFrame::Wheel& to = out.wheels[i];
        to.mountPoint = wheel.mountPoint;
        to.contact = (wheel.wheelFlags & CarWheelState::kInContact) != 0;
        to.onRoad = (wheel.wheelFlags & CarWheelState::kOnRoad) != 0;
        to.surfaceCategory = wheel.surfaceCategory;
        to.spinSpeed = wheel.spinSpeed;
        to.spinFactor = wheel.spinFactor;
        for (int32_t k = 0; k < 3; ++k)
            to.motion[k] = wheel.motion[k];
        to.spinIntensity = physics->GetSpinIntensity(i);
        to.dustColour = car.GetWheelDustColour(i);
    }
}
