#pragma once
// An AI vehicle over a car whose physics vehicle is never set up (no body, identity pose),
// for the tests of the driving logic that need no physics world.

#include "ai/ai_vehicle.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"

#include <gtest/gtest.h>

// A navigation that always answers the same drive target.
class FixedTargetNavigation : public AiVehNavigation {
public:
    bool GetDriveTarget(AiVec4& d, float& s) override
    {
        d = direction;
        s = speed;
        return true;
    }
    AiVec4 direction{0.0f, 0.0f, 1.0f, 0.0f};
    float speed = 0.0f;
};

class AiVehicleTest : public testing::Test {
protected:
    AiVehicleTest() { car.physicsVehicle = &physics; }

    // The vehicle bound to the car with the four driving object types.
    void SetupTypes(int32_t kind, int32_t behaviour, int32_t controller, int32_t navigation, int32_t locomotion)
    {
        vehicle.Setup(kind, &car, AiRoadPos::Empty(), 0, behaviour, controller, navigation, locomotion, false);
    }
    // A traffic car with the traffic locomotion, steered by the fixed navigation.
    void SetupTrafficWithTarget(const AiVec4& direction, float speed)
    {
        SetupTypes(AiVehicle::kKindCinematic, AiVehicle::kBehaviourNone, AiVehicle::kControllerNone,
                   AiVehicle::kNavigationNone, AiVehicle::kLocomotionTraffic);
        target.direction = direction;
        target.speed = speed;
        vehicle.navigation = &target;
    }

    PhysicsVehicle physics;
    CarState car;
    AiVehicle vehicle;
    FixedTargetNavigation target;
};
