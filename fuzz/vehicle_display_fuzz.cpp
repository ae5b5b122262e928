// Vehicle displays: a material image and a scene image bound as a display's exterior render
// set, built into one display kind (car, bike or traffic), placed and updated for 10 frames
// with its lamps, levels and damage, then released. Every pooled object goes back.
//
// The input is the image pair with the kind in the top byte of the first image's size (0 car,
// 1 bike, 2 traffic, modulo 3; the size is the low 24 bits). An input drives one kind: the
// bind, the same for every kind, was the larger part of building all three from each input.
#include "core/logger.h"
#include "fuzz_image_pair.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_display.h"
#include "game/vehicle/vehicle_bike.h"
#include "game/vehicle/vehicle_car.h"
#include "game/vehicle/vehicle_traffic.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/file_collection_3d.h"
#include "render/object_pool.h"
#include "support/fake_geometry_device.h"
#include "support/fake_texture_device.h"
#include "support/shader_table_fixture.h"

namespace {

template <class Display, class Init>
void FuzzDisplay(FuzzImagePair& images, CarState& car, Init init)
{
    Display display;
    if (!display.renderSets[VehicleBase::kSetExterior].Bind(images.first.get(), images.firstSize, images.second.get(),
                                                             images.secondSize))
        return;
    display.Initialise();
    init(display);
    display.displayFlags |= VehicleBase::kDisplayActive | VehicleBase::kDisplayShown;
    for (int frame = 0; frame < 10; ++frame) {
        car.motion.lightBits = uint8_t(frame * 37);
        car.motion.signalBits = uint8_t(frame & 3);
        car.motion.worldTransform.row[3] = {float(frame), 0.5f, 0, 1};
        car.wheels[frame % 4].spinSpeed = 80.0f * float(frame);
        display.OnCarStateUpdate(&car, 1.0f / 60.0f);
        display.displayLevel = frame % 5;
        display.Update(float(frame) / 60.0f, 1.0f / 60.0f);
        display.SubmitFlares();
    }
    display.ReleaseDisplay();
    display.DetachLights();
    display.renderSets[VehicleBase::kSetExterior].Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The pools hold 5000 objects each: bigger hierarchies end the program by design.
    FuzzImagePair images;
    if (size > (1u << 16) || !SplitFuzzImagePair(data, size, images, 0x00FFFFFFu))
        return 0;
    const uint8_t kind = data[3] % 3;
    GetLogSettings().silent = true;
    // The devices, the shader table and the display service (whose block pools are 1.6 MB)
    // are built once; every input gives back what it takes, which the checks below prove.
    static testsupport::FakeTextureDevice* textures = new testsupport::FakeTextureDevice;
    static testsupport::FakeGeometryDevice* geometry = new testsupport::FakeGeometryDevice;
    static testsupport::ShaderTableFixture* shaders = new testsupport::ShaderTableFixture;
    static GSCarDisplay* service = [] {
        auto* made = new GSCarDisplay;
        made->AllocateDisplayMemory();
        return made;
    }();
    (void)geometry;
    (void)shaders;
    gpCarDisplay = service;
    const uint64_t instancesBefore = FileCollection3D::GetInstancePool().InUse();
    const uint64_t nodesBefore = FileCollection3D::GetNodePool().InUse();
    {
        PhysicsVehicle physics;
        CarState car;
        car.physicsVehicle = &physics;
        car.wheelCount = 4;
        if (kind == 0) {
            FuzzDisplay<VehicleCar>(images, car, [&](VehicleCar& d) { d.Init(&car, nullptr, nullptr, nullptr, nullptr); });
        } else if (kind == 1) {
            car.wheelCount = 2;
            FuzzDisplay<VehicleBike>(images, car, [&](VehicleBike& d) { d.Init(&car, nullptr, nullptr, nullptr, nullptr); });
        } else {
            car.kind = CarState::kKindTraffic;
            FuzzDisplay<VehicleTraffic>(images, car, [&](VehicleTraffic& d) {
                d.Init(&car, nullptr);
                const VehicleTraffic::Collision hits[] = {{600.0f, 21}, {900.0f, 16}, {500.0f, 39}};
                d.ApplyDamage(hits, 3);
            });
        }
    }
    gpCarDisplay = nullptr;
    textures->calls.clear(); // the record of the calls would grow with every input
    if (FileCollection3D::GetInstancePool().InUse() != instancesBefore || FileCollection3D::GetNodePool().InUse() != nodesBefore)
        __builtin_trap();
    // Every display block went back: both pools hand out all their blocks again.
    uint8_t* taken[2][GSCarDisplay::kBlocksPerPool] = {};
    for (uint32_t i = 0; i < GSCarDisplay::kBlocksPerPool; ++i) {
        taken[0][i] = service->AcquireBlockA();
        taken[1][i] = service->AcquireBlockB();
        if (!taken[0][i] || !taken[1][i])
            __builtin_trap();
    }
    for (uint32_t i = 0; i < GSCarDisplay::kBlocksPerPool; ++i) {
        service->ReleaseBlockA(taken[0][i]);
        service->ReleaseBlockB(taken[1][i]);
    }
    return 0;
}
