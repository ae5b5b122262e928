/*
 * Works out single car values from plain arguments: wheel ground bits, surface kinds, the brake
 * light, the map switch and the placement of attached bodies. No function keeps state or reaches a
 * running service, so they can be called in any order. ChooseAttachedNodePose picks how a body's
 * node follows the car, and the two matrix functions compute poses for nodes that follow the
 * chassis.
 */
#include "game/vehicle/car_state_update.h"

#include "core/matrix44.h"

uint8_t WheelGroundBits(uint8_t flags, float contactHeight, float groundHeight, float& heightAboveGround)
{
    constexpr uint8_t kAbove = 1u << 3, kBelow = 1u << 4;
    flags = uint8_t(flags & ~(kAbove | kBelow));
    // With no ground only the below bit is set, yet the height is still computed: a contact at 5
    // over -100000 gives 100005.
    if (groundHeight <= kNoGroundHeight) {
        flags |= kBelow;
    } else {
        if (contactHeight > groundHeight + 1.0f)
            flags |= kAbove;
        if (contactHeight < groundHeight - 1.0f)
            flags |= kBelow;
    }
    heightAboveGround = contactHeight - groundHeight;
    return flags;
}

bool IsRoadSurface(int32_t surfaceType, bool vehicleVis)
{
    return vehicleVis || surfaceType == 1 || surfaceType == 2 || surfaceType == 3 || surfaceType == 7;
}

int32_t WheelSurfaceKind(int32_t materialIndex, int32_t surfaceType, bool vehicleVis)
{
    if (materialIndex != 47)
        return materialIndex;
    if (surfaceType == 1 || surfaceType == 3)
        return 0;
    if (surfaceType == 2 || surfaceType == 7)
        return 8;
    return vehicleVis ? 0 : 2;
}

bool IsBrakeLightOn(float brake, bool automatic, int32_t autoReverseState, uint8_t inputMode)
{
    // Written as a negation so that a NaN brake also leaves the light off.
    if (!(brake > 0.1f))
        return false;
    return !automatic || (autoReverseState != 0 && inputMode == 0);
}

int32_t MapAvailabilityWrite(int32_t current, bool autopilot)
{
    // A current value of 1 with the autopilot off returns -1, while 1 with the autopilot on falls
    // through to 0.
    if ((current != 0) != autopilot)
        return -1;
    return autopilot ? 0 : 1;
}

AttachedNodePose ChooseAttachedNodePose(uint32_t plain, uint32_t breakable, uint32_t broken)
{
    // Without plain links one broken link is enough: counts 0, 2, 1 give Free, while 1, 2, 1 give
    // Relative.
    if (breakable == 0 || (plain == 0 && broken > 0))
        return AttachedNodePose::Free;
    if (plain > 0 && broken > 0)
        return AttachedNodePose::Relative;
    return AttachedNodePose::Kept;
}

Matrix44 AttachedChassisNodeMatrix(const Matrix44& chassis, const Matrix44& bodyDisplay, const Matrix44& drawn)
{
    return MatrixMultiply(MatrixMultiply(chassis, MatrixRigidInverse(bodyDisplay)), drawn);
}

Matrix44 AttachedRelativeNodeMatrix(const Matrix44& body, const Vec4& origin, const Matrix44& chassis,
                                    const Matrix44& chassisNode)
{
    // Only the body is shifted by the origin; the chassis matrix is used as passed.
    Matrix44 local = body;
    local.row[3] = Vec4{local.row[3].x - origin.x, local.row[3].y - origin.y, local.row[3].z - origin.z, local.row[3].w};
    return MatrixMultiply(MatrixMultiply(local, MatrixInverted(chassis)), chassisNode);
}
