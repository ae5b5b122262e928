/*
 * Gives the drive target and ground height of a car steered by set points instead of roads. The
 * pose comes from the car's physics state, or from the AI vehicle's own matrix when it has no car,
 * and the offsets to the points are flattened to the ground plane. The drive target call also
 * writes the owner's halted flag, so whichever of it and the per-frame update ran last decides.
 */
#include "ai/ai_veh_nav_cinematic.h"

#include "ai/ai_vehicle.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"

#include <algorithm>
#include <cmath>

void AiVehNavCinematic::Reset(bool)
{
    anchor = AiVec4{0.0f, 0.0f, 0.0f, 1.0f};
    aimPoint = AiVec4{0.0f, 0.0f, 1.0f, 1.0f};
    holdMarker = -1.0f;
}

void AiVehNavCinematic::Update(float, float)
{
    if (owner)
        owner->halted = holdMarker < 0.0f;
}

bool AiVehNavCinematic::GetDriveTarget(AiVec4& direction, float& speed)
{
    const float tiny = 0.00001f;
    if (std::fabs(anchor.x) <= tiny && std::fabs(anchor.y) <= tiny && std::fabs(anchor.z) <= tiny &&
        std::fabs(anchor.w) <= tiny) {
        direction = AiDirection(1.0f, 0.0f, 0.0f);
        speed = 0.0f;
        return false;
    }
    CarState* car = owner ? owner->Car() : nullptr;
    const AiFrame frame = car ? AiFrameOf(car->motion.worldTransform) : (owner ? owner->matrix : AiFrame{});
    const AiVec4 f = AiDirection(frame.row[2].x, frame.row[2].y, frame.row[2].z);
    const AiVec4 p = frame.row[3];
    direction = AiDirection(aimPoint.x - p.x, 0.0f, aimPoint.z - p.z);
    speed = aimSpeed;
    const AiVec4 e = AiDirection(p.x - anchor.x, 0.0f, p.z - anchor.z);
    const float pe = p.x * e.x + p.z * e.z;
    if (AiLength3(e) > 0.1f && pe > 0.1f) {
        // The boost grows from 1 at pe 0.1 to its limit at pe 1: pe 0.55 gives factor 0.5 and so
        // 1.25 times the aim speed.
        const float factor = (pe - 0.1f) * 1.1111112f;
        speed = std::min(1.5f, 1.0f + 0.5f * factor) * aimSpeed;
    }
    // An aim point within about 3 cm gives no usable direction, and one behind the car is not
    // turned back for: both mean straight ahead.
    if (AiLengthSq3(direction) < 0.001f || AiDot3(f, direction) < 0.0f)
        direction = f;
    else
        direction = AiNormalise3(direction);
    if (owner)
        owner->halted = !(speed > 0.0f);
    if (!(speed > 0.0f))
        speed = 0.0f;
    return true;
}

void AiVehNavCinematic::GetGroundHeight(float& height, float& bank)
{
    bank = 0.0f;
    CarState* car = owner ? owner->Car() : nullptr;
    if (car && car->physicsVehicle) {
        const PhysicsVehicle& v = *car->physicsVehicle;
        const Matrix44 m = v.GetWorldMatrix();
        height = m.row[3].y - v.GetMeanWheelGroundOffset() * m.row[1].y;
        return;
    }
    height = owner ? owner->matrix.row[3].y : 0.0f;
}
