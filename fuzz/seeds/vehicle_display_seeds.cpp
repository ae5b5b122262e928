// Seeds of the vehicle display target: the material and scene images of the car, bike and
// traffic display fixtures, each built into each display kind.
#include "fuzz_seeds.h"

#include "support/vehicle_scene_writer.h"

#include <cstring>

namespace {

// The kind (0 car, 1 bike, 2 traffic) goes to the top byte of the first image's size.
std::vector<uint8_t> DisplaySeed(const testsupport::VehicleSceneSpec& scene,
                                 const std::vector<testsupport::VehicleMaterialSpec>& materials, uint32_t kind)
{
    const std::vector<uint8_t> m = testsupport::WriteVehicleMaterials(materials);
    const std::vector<uint8_t> s = testsupport::WriteVehicleScene(scene);
    std::vector<uint8_t> out(4);
    const uint32_t n = uint32_t(m.size()) | (kind << 24);
    std::memcpy(out.data(), &n, 4);
    out.insert(out.end(), m.begin(), m.end());
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

} // namespace

RUVANE_FUZZ_SEEDS(vehicle_display_fuzz)
{
    const std::pair<uint32_t, std::array<float, 4>> p78{78, {0, 0, 0, 0}}, p62{62, {0.5f, 0.5f, 0.5f, 1}};
    const std::vector<testsupport::VehicleMaterialSpec> materials = {
        {"LGT_FL", 0x1234, {}, {p78, p62}, {"DIFFUSE"}},
        {"FL", 0x6638348331D66466ull, {}, {p62}, {"DIFFUSE"}},
        {"GLASS_F", 0x1234, {{20, 2}, {39, 1}}, {}, {"CRACKS", "DIFFUSE"}},
        {"GYRO", 0x1234, {}, {p78}, {}},
        {"PAINT", 0x183157B81C6C7357ull, {}, {{122, {}}, {123, {}}, p62}, {"DIFFUSE"}},
    };
    for (uint32_t kind = 0; kind < 3; ++kind) {
        emit(DisplaySeed(testsupport::CarDisplayScene(), materials, kind));
        emit(DisplaySeed(testsupport::BikeDisplayScene(), materials, kind));
        emit(DisplaySeed(testsupport::TrafficDisplayScene(), materials, kind));
    }
}
