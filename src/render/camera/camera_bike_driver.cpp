/*
 * Holds a viewpoint beside the road and keeps it trained on the followed car, choosing the spot
 * once per activation and after that only re-aiming and re-zooming.
 */
#include "render/camera/camera_bike_driver.h"

#include "ai/ai_road_lookup.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/gs_camera.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cmath>

bool CameraBikeDriver::Update(float, bool selected, bool)
{
    const CarState* car = gpCamera ? gpCamera->followedCar : nullptr;
    const PhysicsVehicle* vehicle = car ? car->physicsVehicle : nullptr;
    if (!vehicle || !(car->status & 1u))
        return selected;
    const Vec4& p = vehicle->transform.row[3];
    const Vec4 t{p.x, p.y + 0.5f, p.z, 1.0f};
    if (reposition) {
        const Vec4 origin = WorldOrigin();
        const Vec4& v = vehicle->GetLinearVelocity();
        // The origin is added for the road lookup and subtracted again from its result. At 30
        // units per second the probe lies 60 units ahead.
        const Vec4 probe{t.x + origin.x + 2.0f * v.x, t.y + origin.y, t.z + origin.z + 2.0f * v.z, 1.0f};
        AiRoadLocator locator;
        AiVec4 road = probe;
        if (AiFindNearestRoadPos(probe, nullptr, nullptr, false, &locator))
            road = locator.frame.row[3];
        cameraPoint = {road.x - origin.x, road.y - origin.y + 5.0f, road.z - origin.z, 1.0f};
        reposition = false;
    }
    cameraUp = {0, 1, 0, 0};
    up = cameraUp;
    SetRelativePosition(cameraPoint);
    SetRelativeTarget(t);
    const Vec4 d = t - cameraPoint;
    const float x = std::min(std::sqrt(Dot3(d, d)) / 150.0f, 1.0f);
    const float degree = 3.14159265358979f / 180.0f;
    // The lens narrows with distance: 22.5 degrees at zero, about 13.3 at 15 units and 1.9 from
    // 150 on, where x is capped.
    SetFieldOfView(std::max((3.14159265358979f / 2.0f - std::atan(7.5f * x)) / 4.0f, degree));
    LookAt(cameraPoint, cameraUp, t);
    return selected;
}
