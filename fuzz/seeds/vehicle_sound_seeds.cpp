// Seeds of the ambiance zone resource and of the vehicle slot table: writer-made zones and
// car configurations.
#include "fuzz_seeds.h"
#include "support/ambiance_writer.h"
#include "support/vehicle_sound_writer.h"

// Emits ambiance zones, first one square and then a triangle, a square and a default-made zone
// together. The slot table target emits a full car configuration, then a small one whose two slots
// and links are set by hand.
RUVANE_FUZZ_SEEDS(ambiance_zone_fuzz)
{
    emit(testsupport::WriteAmbianceZones({testsupport::AmbianceSquare(0, 0.0f, 0.0f, 10.0f)}));
    testsupport::AmbianceZoneSpec triangle;
    triangle.environment = 2;
    triangle.x = 20.0f;
    triangle.points = {{0.0f, 0.0f}, {15.0f, 0.0f}, {0.0f, 15.0f}};
    emit(testsupport::WriteAmbianceZones({triangle, testsupport::AmbianceSquare(1, -40.0f, 5.0f, 3.0f),
                                          testsupport::AmbianceZoneSpec{}}));
}

RUVANE_FUZZ_SEEDS(vehicle_slot_table_fuzz)
{
    emit(testsupport::WriteCarVstConfig(testsupport::FullVehicleSoundBankSpec()).bytes);
    testsupport::VehicleSoundBankSpec small;
    small.sampleFiles = {"a.wav", "No sample file"};
    testsupport::VehicleSoundSlotSpec slot = testsupport::VehicleSoundSlot(34, 0, true);
    slot.stateVolumes = std::vector<float>{0.5f};
    // The link names -1, 43 and 44. The slots here are made with 34 and 43, so 43 has a
    // counterpart in this configuration and 44 has none.
    slot.links = {{{-1, 43, 44}, 0, {0.0f, 1.0f, 10.0f}}};
    testsupport::VehicleSoundSlotSpec common = testsupport::VehicleSoundSlot(43, 2);
    common.bank = 1;
    small.slots = {slot, common};
    emit(testsupport::WriteCarVstConfig(small).bytes);
}
