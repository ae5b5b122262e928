// The vehicle model's set-up from a tyre profile and an engine torque blob, then 200
// drivetrain sub-steps at full throttle with the gearbox and the wheels. The input is a
// 32-bit profile size, the profile bytes, then the torque blob.
#include "core/logger.h"
#include "physics/physics_tuning.h"
#include "physics/vehicle/vehicle_setup.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1u << 16))
        return 0;
    GetLogSettings().silent = true;
    uint32_t profileSize;
    std::memcpy(&profileSize, data, 4);
    if (profileSize > size - 4)
        return 0;
    // Exact copies, so that reads past either part are caught.
    std::vector<uint8_t> profile(data + 4, data + 4 + profileSize);
    std::vector<uint8_t> blob(data + 4 + profileSize, data + size);
    const TyreProfileBytes profiles[2] = {{profile.data(), uint32_t(profile.size())},
                                          {profile.data(), uint32_t(profile.size())}};
    const EngineTorqueCurve torque{blob.data(), uint32_t(blob.size())};
    VehicleSetUpSources src;
    src.profiles = profiles;
    src.profileCount = 2;
    src.torque = &torque;
    static VehicleModel model;
    SetUpVehicleModel(model, src);

    GearboxHookContext hook;
    hook.gearbox = &model.gearbox;
    hook.vehicle = VehicleGearbox::Context{&model.drivetrain, model.wheels, model.wheelCount, model.mass};
    model.drivetrain.shiftLogic = &VehicleGearbox::StepHook;
    model.drivetrain.shiftContext = &hook;
    model.drivetrain.engine.ignitionRequest = true;
    for (int32_t i = 0; i < model.wheelCount; ++i) {
        model.wheels[i].contact = true;
        model.wheels[i].suspensionLoad = 3000.0f;
        UpdateTyreLoad(model.wheels[i]);
    }
    WheelStepAids aids;
    WheelStepInputs inputs;
    inputs.throttle = 1.0f;
    inputs.stabilityEnabled = true;
    float sum = 0.0f;
    for (int32_t i = 0; i < 200; ++i) {
        model.aids.FillWheelAids(aids);
        model.drivetrain.Step(gCarTuning, model.wheels, model.wheelCount, &aids, inputs, 1, 0.001f, true);
        for (int32_t w = 0; w < model.wheelCount; ++w) {
            model.wheels[w].longitudinalSpeed = model.wheels[w].spinSpeed * model.wheels[w].radius * 0.9f;
            UpdateSpinIntensity(model.wheels[w], 0.001f);
        }
        sum += model.drivetrain.engine.speed;
    }
    return std::isnan(sum) && size == 3 ? 1 : 0;
}
