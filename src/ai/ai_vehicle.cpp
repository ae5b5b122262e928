#include "ai/ai_vehicle.h"

#include "core/logger.h"
#include "game/vehicle/car_state.h"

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
    return car_ && car_->held != 0;
}

bool AiVehicle::CarStateSecondFlag() const
{
    return car_ && car_->heldConfirmed != 0;
}

void AiVehicle::Setup(int32_t aiKind, CarState* car)
{
    if (!car || !car->physicsVehicle)
        return;
    car_ = car;
    carState = car;
    car->aiVehicle = this;
    const Vec4& body = car->GetDimensions();
    width = body.x;
    height = body.y;
    length = body.z;
    kind = aiKind;
    removable = true;
    speed = 0.0f;
}

void AiVehicle::Detach()
{
    speed = 0.0f;
    routeState = 0;
}

void AiVehicle::ClearCarLink()
{
    if (car_ && car_->aiVehicle == this)
        car_->aiVehicle = nullptr;
    car_ = nullptr;
    carState = nullptr;
}
