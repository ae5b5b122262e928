// Seeds of the vehicle fuzz targets: vehicle banks, the shared car banks and car description
// records, made with the vehicle bank writers.
#include "fuzz_seeds.h"

#include "core/ka_store.h"
#include "support/vehicle_bank_writer.h"

namespace testsupport {

namespace {

// Vehicle targets read selector bytes ahead of the image, and this helper puts two of them, mode
// and copy, before a vehicle bank. The car colours target uses one byte instead, 1 for the common
// bank and 0 for the colours bank. Car description records go out without a prefix, straight from
// the store they were pushed into.
std::vector<uint8_t> VehicleSeedMode(uint8_t mode, uint8_t copy, std::vector<uint8_t> bytes)
{
    bytes.insert(bytes.begin(), {mode, copy});
    return bytes;
}

} // namespace

RUVANE_FUZZ_SEEDS(vehicle_bank_fuzz)
{
    VehicleBankSpec spec;
    spec.bitmaps = 2;
    spec.uvAnimations = 1;
    spec.carData = std::vector<uint8_t>(64, 7);
    emit(VehicleSeedMode(0, 0, WriteVehicleBank(spec)));
    emit(VehicleSeedMode(3, 255, WriteVehicleBank(spec)));
    // Set after the first two emits, since the spec is shared and a bad bitmap would otherwise be
    // in them too.
    spec.badBitmaps = 1;
    emit(VehicleSeedMode(2, 1, WriteVehicleBank(spec)));
}

RUVANE_FUZZ_SEEDS(car_colours_fuzz)
{
    std::vector<uint8_t> common = WriteCommonCarBank(2, 1);
    common.insert(common.begin(), 1);
    emit(common);
    std::vector<uint8_t> colours = WriteColoursBank({{0x10, 0x111157B8BC6C7111ull, true,
                                                      {{122, {1, 0, 0}}, {123, {0, 1, 0}}, {216, {2.5f}}}},
                                                     {0x12, 0x183157B81C6C7357ull, true, {{122, {1.5f, 0.5f, 0}}}}});
    colours.insert(colours.begin(), 0);
    emit(colours);
}

RUVANE_FUZZ_SEEDS(car_desc_fuzz)
{
    kaStore store;
    CarDescRecordSpec spec;
    spec.serial = 7;
    spec.state = 0;
    spec.colour = 3;
    PushCarDescRecord(store, spec);
    // Copies the filled part of the store's buffer, get_size() bytes.
    emit(std::vector<uint8_t>(store.get_buffer(), store.get_buffer() + store.get_size()));
}

} // namespace testsupport
