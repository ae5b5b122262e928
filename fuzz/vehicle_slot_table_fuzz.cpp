// A car's "CarVSTConfig.xmb": the slot table built from it against a small wave table, then
// a few frames of inputs, events and curve evaluation on a made-up car (no voices are made).
#include "audio/vehicle/vehicle_sound_bank.h"
#include "audio/vehicle/vehicle_sound_engine.h"
#include "core/logger.h"

#include <algorithm>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    GetLogSettings().silent = true;
    std::vector<uint8_t> image(data, data + size);
    // One 64-byte block, "RIFF" followed by zeros, stands for each wave of the bank and for the
    // three common ones.
    static const uint8_t wave[64] = {'R', 'I', 'F', 'F'};
    VehicleSoundBank bank;
    bank.name = "fuzz";
    bank.config = XmbNode::OpenRoot(image.data(), image.size());
    XmbNode files = bank.config.GetChild("SampleFiles");
    // The count is clipped while still unsigned, so a huge one from the input cannot turn negative
    // in the cast. Without a "SampleFiles" array it is 0 and the loop fills nothing.
    bank.waveCount = files.IsArray() ? int32_t(std::min<uint32_t>(files.GetArrayCount(), 43)) : 0;
    for (int32_t i = 0; i < bank.waveCount; ++i)
        bank.waves[i] = {wave, sizeof wave};
    CommonVehicleSounds common;
    common.waves.assign(3, VehicleWave{wave, sizeof wave});

    VehicleSoundEngine engine;
    if (!engine.Build(&bank, &common))
        return 0;
    VehicleSoundCarView car;
    car.kind = VehicleSoundCarView::kKindPlayer;
    car.hasPhysicsVehicle = car.hasDisplay = car.fullCarDisplay = true;
    car.wheelCount = 4;
    const float panels[4] = {1.0f, 0.5f, 1.0f, 1.0f};
    const float listener[3] = {0.0f, 0.0f, 0.0f};
    for (int frame = 0; frame < 4; ++frame) {
        car.engineRpm = 900.0f + 2000.0f * float(frame);
        car.gear = frame;
        // The doors take turns: door 1 gets 0.3 in frame 1, door 0 gets 0.6 in frame 2, door 1
        // gets 0.9 in frame 3.
        car.doorAngle[frame & 1] = 0.3f * float(frame);
        for (int w = 0; w < 4; ++w) {
            car.wheels[w].speedKmh = 30.0f * float(frame + w);
            // Each wheel flips between contact and no contact from frame to frame, opposite to its
            // neighbours.
            car.wheels[w].contact = (frame + w) & 1;
            car.wheels[w].surfaceKind = frame * 11 + w;
        }
        VehicleSoundCamera camera;
        // The camera is off in frames 0 and 1, then on with view 10 in frame 2 and view 22 in
        // frame 3.
        camera.active = frame > 1;
        camera.viewId = frame == 2 ? 10 : 22;
        engine.ReadInputs(car, camera, true);
        engine.DetectEvents();
        engine.UpdateVoices(panels, listener, nullptr);
    }
    return engine.CountValidSamples() > 43 ? 1 : 0;
}
