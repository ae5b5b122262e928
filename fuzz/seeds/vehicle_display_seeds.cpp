// Seeds of the vehicle display target: the material and scene images of the car, bike and
// traffic display fixtures.
#include "fuzz_seeds.h"

#include "support/vehicle_scene_writer.h"

#include <cstring>

namespace {

std::vector<uint8_t> DisplaySeed(const testsupport::VehicleSceneSpec& scene,
                                 const std::vector<testsupport::VehicleMaterialSpec>& materials)
{
    const std::vector<uint8_t> m = testsupport::WriteVehicleMaterials(materials);
    const std::vector<uint8_t> s = testsupport::WriteVehicleScene(scene);
    std::vector<uint8_t> out(4);
    const uint32_t n = uint32_t(m.size());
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
    emit(DisplaySeed(testsupport::CarDisplayScene(), materials));
    emit(DisplaySeed(testsupport::BikeDisplayScene(), materials));
    emit(DisplaySeed(testsupport::TrafficDisplayScene(), materials));
}
