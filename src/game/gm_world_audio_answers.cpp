// The ambiance asks for the world mode's player car: its id and whether a car display drives it.
#include "game/gm_world_audio_answers.h"

#include "audio/gs_ambiance.h"
#include "game/gm_world.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_base.h"

namespace {

bool WorldAmbiancePlayerCar(AmbiancePlayerCar& out)
{
    const CarState* car = gpGameModeWorld ? gpGameModeWorld->GetPlayerCar() : nullptr;
    if (!car)
        return false;
    out.carId = int32_t(car->carId);
    out.carDisplay = car->display && car->display->kind == VehicleBase::kKindCar;
    return true;
}

} // namespace

void InstallWorldAudioAnswers()
{
    SetAmbiancePlayerCarSource(&WorldAmbiancePlayerCar);
}

void RemoveWorldAudioAnswers()
{
    if (GetAmbiancePlayerCarSource() == &WorldAmbiancePlayerCar)
        SetAmbiancePlayerCarSource(nullptr);
}
