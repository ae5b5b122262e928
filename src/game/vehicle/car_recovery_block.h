#pragma once
// The recovery part of a car state's motion record: where the car last drove on a road and
// how far a recovery has come. The recovery steps read and write it in place.

#include "core/matrix44.h"

#include <cstdint>

struct RecoveryBlock {
    Vec4 lastRoadPosition, previousRoadPosition;
    int32_t lastRoadId = 0;
    float lastRoadLanes[2] = {};
    int32_t recoveryState = 0; // 0 idle, 1 requested, 2 waiting for the fade, 3 waiting for the world
    float recoveryTimer = 5.0f;
    Matrix44 recoveryTransform;
    Vec4 recoveryVelocity;
    uint8_t resetRequested = 0;
};
