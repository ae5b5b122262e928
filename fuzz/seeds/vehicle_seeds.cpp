// Seeds of the vehicle set-up target: a placeholder tyre profile with torque blobs of a few
// sizes, and a short profile with a blob whose count outgrows it.
#include "fuzz_seeds.h"

#include "support/vehicle_data_writer.h"

#include <cstring>

namespace {

std::vector<uint8_t> VehicleSeed(const std::vector<uint8_t>& profile, const std::vector<uint8_t>& blob)
{
    std::vector<uint8_t> out(4);
    const uint32_t n = uint32_t(profile.size());
    std::memcpy(out.data(), &n, 4);
    out.insert(out.end(), profile.begin(), profile.end());
    out.insert(out.end(), blob.begin(), blob.end());
    return out;
}

} // namespace

RUVANE_FUZZ_SEEDS(vehicle_setup_fuzz)
{
    testsupport::TyreProfileSpec spec;
    const std::vector<uint8_t> profile = testsupport::WriteTyreProfile(spec);
    emit(VehicleSeed(profile, testsupport::WriteTorqueBlob({{100, 200}, {400, 350}, {700, 300}})));
    emit(VehicleSeed(profile, testsupport::WriteTorqueBlob({{100, 200}, {733, 250}})));
    spec.loadCurveCount = 4;
    spec.loadCurveMaxLoad = 0.0f;
    emit(VehicleSeed(testsupport::WriteTyreProfile(spec), {}));
    std::vector<uint8_t> shortProfile = profile;
    shortProfile.resize(200);
    emit(VehicleSeed(shortProfile, testsupport::WriteTorqueBlob({{100, 200}, {400, 350}}, 40)));
}
