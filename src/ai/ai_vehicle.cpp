#include "ai/ai_vehicle.h"

#include "core/logger.h"

float AiVehicle::GetTurningSpeed(float radius) const
{
    if (radius < 0.0f)
        return -1.0f;
    UNIMPLEMENTED_ONCE(); // the driving model's turning limit
    return topSpeed;
}

float AiVehicle::GetBrakingDistance(float fromSpeed, float toSpeed, float) const
{
    if (fromSpeed < toSpeed)
        return -1.0f;
    UNIMPLEMENTED_ONCE(); // the driving model's braking distance
    return 0.0f;
}

bool AiVehicle::CarStateFlag() const
{
    UNIMPLEMENTED_ONCE(); // read from the vehicle's car state
    return false;
}

bool AiVehicle::CarStateSecondFlag() const
{
    UNIMPLEMENTED_ONCE(); // read from the vehicle's car state
    return false;
}
