#pragma once
// A physics service without its thread and one car whose physics vehicle has a box chassis,
// for the game code that keyframes, teleports and releases cars (grids, teleports and
// cinematics). The car state and its vehicle are wired to each other.

#include "game/vehicle/car_state.h"
#include "physics/gs_physics.h"
#include "physics/physics_tuning.h"
#include "physics/vehicle/physics_vehicle.h"

#include <memory>

namespace testsupport {

struct KeyframeCar {
    KeyframeCar()
    {
        physicsThreadMode = 0;
        physicsRate = 100;
        service = std::make_unique<GSPhysics>();
        ready = service->Init(nullptr);
        if (!ready)
            return;
        BodyCreationSettings s;
        s.shape = Shape::CreateBox(Vec4{1, 0.5f, 2, 0});
        s.position = Vec4{0, 5, 0, 0};
        const BodyID body = System().CreateAndAddBody(s, EActivation::Activate);
        ready = vehicle.SetUp(&System(), body, nullptr, nullptr, false, nullptr, 0, 0);
        car.physicsVehicle = &vehicle;
        car.wheelCount = 4;
    }
    ~KeyframeCar()
    {
        vehicle.Release();
        if (service)
            service->Release();
        ResetPhysicsTuning();
    }
    PhysicsSystem& System() { return *service->GetPhysicsSystem(); }
    EMotionType Motion() { return System().GetMotionType(vehicle.chassis); }
    Vec4 Position() { return vehicle.GetWorldMatrix().row[3]; }

    std::unique_ptr<GSPhysics> service;
    PhysicsVehicle vehicle;
    CarState car;
    bool ready = false;
};

// A transform at a position with the identity axes.
inline Matrix44 TranslationAt(float x, float y, float z)
{
    Matrix44 m;
    m.row[3] = Vec4{x, y, z, 1.0f};
    return m;
}

} // namespace testsupport
