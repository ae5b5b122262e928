// "DataBase/Cameras.bin": the parse into the camera service's groups, then every search the
// service makes of them, for the views of the cycle and the built-in types, with and without
// a car, stays inside the image copy whatever its counts, offsets and versions say.
#include "game/vehicle/car_state.h"
#include "render/camera/gs_camera.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

GSCamera& CameraFuzzService()
{
    static GSCamera* service = [] {
        GSCamera* made = StaticCamera();
        made->Init(nullptr);
        made->SetCarGroupLookup([](const CarState* car) { return car->carId; });
        return made;
    }();
    return *service;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    GSCamera& service = CameraFuzzService();
    // A copy of exactly the given size, so that the sanitizer sees every read past it.
    const std::vector<uint8_t> image(data, data + size);
    service.UseDatabase(image.data(), image.size());
    CarState car;
    car.carId = size > 0 ? int32_t(data[0]) : 0;
    const CameraDatabase& db = service.GetDatabase();
    for (uint32_t i = 0; i < db.viewCount && i < 256; ++i) {
        service.FindCamera(db.viewCycle[i], nullptr);
        service.FindCamera(db.viewCycle[i], &car);
    }
    for (int32_t type = 0; type <= 12; ++type) {
        service.FindCamera(type, nullptr);
        service.FindCamera(type, &car);
    }
    service.FindFirstCockpitCamera(&car);
    service.FindFirstExteriorView();
    service.NextView(0, 1.0f);
    return 0;
}
