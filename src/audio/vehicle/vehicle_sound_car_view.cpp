// The reader over the game's car states. Everything the vehicle sound reads of a car state,
// a physics vehicle or a display is read here, so the engines follow those records in one
// place as they grow. Values the car state does not carry yet (the sound parameters that
// the car-state update computes, the wheel read-back, the flag byte, the door and window
// positions of the car display) keep the view's defaults.

#include "audio/vehicle/vehicle_sound_car_view.h"

#include "database/gs_database.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera_views.h"

#include <algorithm>

namespace {

constexpr float kSoundViewRpmPerRadian = 9.549296f;

int32_t SoundViewShiftDirection(ShiftStage stage)
{
    if (stage == ShiftStage::BeginUpshift || stage == ShiftStage::Upshifting)
        return 1;
    if (stage == ShiftStage::BeginDownshift || stage == ShiftStage::Downshifting)
        return -1;
    return 0;
}

} // namespace

void CarStateSoundReader::ReadCar(const CarState* car, VehicleSoundCarView& out)
{
    out = VehicleSoundCarView{};
    if (!car)
        return;
    out.carId = car->carId;
    out.kind = car->kind;
    out.simulated = car->simulated;
    out.lightBits = car->motion.lightBits;
    out.speedKmh = car->motion.speed * 3.6f;
    out.world = car->motion.worldTransform;
    out.wheelCount = int32_t(std::min<uint32_t>(car->wheelCount, uint32_t(VehicleSoundCarView::kMaxWheels)));
    for (int32_t i = 0; i < VehicleSoundCarView::kMaxWheels; ++i)
        out.wheels[i].contact = (car->wheels[i].wheelFlags & CarWheelState::kInContact) != 0;
    out.hasDisplay = car->display != nullptr;
    out.fullCarDisplay = car->display && car->display->kind == VehicleBase::kKindCar;

    const PhysicsVehicle* vehicle = car->physicsVehicle;
    if (!vehicle)
        return;
    out.hasPhysicsVehicle = true;
    out.hasBody = vehicle->HasChassis();
    out.engineRpm = vehicle->GetEngineSpeed() * kSoundViewRpmPerRadian;
    out.gear = vehicle->model.drivetrain.gear - 1;
    out.shiftDirection = SoundViewShiftDirection(vehicle->model.gearbox.shiftStage);
    out.cranking = vehicle->model.drivetrain.engine.stage == EngineStage::Cranking;
    out.mass = vehicle->model.mass;
    out.velocity[0] = vehicle->linearVelocity.x;
    out.velocity[1] = vehicle->linearVelocity.y;
    out.velocity[2] = vehicle->linearVelocity.z;
}

void CarStateSoundReader::ReadCamera(VehicleSoundCamera& out)
{
    out = VehicleSoundCamera{};
    if (!CurrentCameraViews() || !CurrentCameraViews()->activeCamera)
        return;
    out.active = true;
    out.viewId = CurrentCameraViews()->activeCameraId;
    out.showFlags = CurrentCameraViews()->activeCameraFlags;
}

bool CarStateSoundReader::HasDatabase()
{
    return gpDatabase != nullptr;
}

bool CarStateSoundReader::FindCarRow(int32_t carId, VehicleSoundCarRow& out)
{
    out = VehicleSoundCarRow{};
    if (!gpDatabase || carId < 0)
        return false;
    const uint8_t* car = gpDatabase->FindCar(uint32_t(carId));
    if (!car)
        return false;
    out.reservedBrand = gpDatabase->IsBrandPlaceholder(car);
    // The vehicle list keeps the row's texts for the whole run.
    if (const VehicleEntry* entry = gpDatabase->FindVehicle(uint32_t(carId))) {
        out.modelName = entry->modelName.c_str();
        out.versionName = entry->versionName.c_str();
        out.bankName = entry->bankName.c_str();
    }
    return true;
}
