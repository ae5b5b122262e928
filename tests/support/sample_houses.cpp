/*
 * Builds, as bytes in memory, the banks that the sample's garage, showroom, house and realtor
 * agency are made of. The garage fills a scenario bank specification itself, with records and
 * their keys in parallel lists, while the other banks hand record and key pairs to
 * SampleCinematicBank, which adds the named cinematics. Inside a bank the records refer to one
 * another by key: the shop data names a camera and the car places, and each place names its own
 * camera. A key changed in one spot must therefore change wherever it is used.
 */
#include "support/sample_houses.h"

#include "support/byte_writer.h"
#include "support/entity_record_writer.h"
#include "support/sample_game.h"
#include "support/scenario_bank_writer.h"
#include "support/world_bank_writer.h"

#include <array>
#include <string>

namespace testsupport {

namespace {

// A camera path record: its three words, then its position keys (time, x, y, z) and its
// rotation keys (time, quaternion x, y, z, w), each key 32 bytes.
std::vector<uint8_t> CameraPathRecord(const std::vector<std::array<float, 4>>& positions,
                                      const std::vector<std::array<float, 5>>& rotations)
{
    // Both counts come from the lists, so keys can be added freely. Two position and two rotation
    // keys give 12 + 4 + 64 + 4 + 64 = 148 bytes.
    ByteWriter w;
    w.U32LE(0).U32LE(0).U32LE(0).U32LE(uint32_t(positions.size()));
    for (const std::array<float, 4>& key : positions) {
        for (float v : key)
            w.F32LE(v);
        // Four floats take 16 bytes, so 16 zeros fill the key up to 32.
        w.Zeros(16);
    }
    w.U32LE(uint32_t(rotations.size()));
    for (const std::array<float, 5>& key : rotations) {
        for (float v : key)
            w.F32LE(v);
        // A rotation key has five floats, 20 bytes, and needs only 12 zeros for the same 32.
        w.Zeros(12);
    }
    return w.bytes;
}

} // namespace

std::vector<uint8_t> SampleGarageBank()
{
    constexpr uint32_t kVersion = 24;
    constexpr int32_t kPlaces = 3;
    ScenarioBankSpec spec;
    spec.version = kVersion;
    // Puts the record at height 0; the garage's entities differ only in x and z.
    auto record = [](const std::string& name, uint32_t code, float x, float z) {
        return EntityRecordAt(name.c_str(), code, x, 0.0f, z);
    };
    // The place keys are fixed first because the shop data lists them before their records exist.
    // Places start at 0xE30 and their cameras at 0xE50, so a 33rd place would take the first
    // camera's key.
    std::vector<uint64_t> places;
    for (int32_t i = 0; i < kPlaces; ++i)
        places.push_back(0xE30 + uint64_t(i));
    spec.entities.push_back(
        WriteEntityRecordWith(record("ShopData", EntityTypeCode("SHDA"), 0, 0), WriteShopDataPayload(0, 0xE20, places), kVersion));
    // A key is pushed right after its record, so that both lists keep the same order and length.
    spec.entityKeys.push_back(0xE10);
    spec.entities.push_back(
        WriteEntityRecordWith(record("CAM_Garage", EntityTypeCode("_CAM"), 0, 0), WriteCameraPayload(0.9f, 1.5f), kVersion));
    spec.entityKeys.push_back(0xE20);
    // For i = 0, 1, 2 the x is -4, 0 and 4, a row centred on the origin. The index is signed
    // because i - 1 is negative for the first place.
    for (int32_t i = 0; i < kPlaces; ++i) {
        // Four metres apart, six metres in front of the garage's origin.
        const float x = 4.0f * float(i - 1);
        const std::string name = "Place" + std::to_string(i);
        spec.entities.push_back(WriteEntityRecordWith(record(name, EntityTypeCode("POCA"), x, 6.0f),
                                                      WritePosCamPayload({0xE70 + uint64_t(i), 0xE50 + uint64_t(i)}, 1, kVersion),
                                                      kVersion));
        spec.entityKeys.push_back(places[size_t(i)]);
        spec.entities.push_back(WriteEntityRecordWith(record("CAM_" + name, EntityTypeCode("_CAM"), x, 1.0f),
                                                      WriteCameraPayload(0.7f, 1.25f), kVersion));
        spec.entityKeys.push_back(0xE50 + uint64_t(i));
        // Three seconds from beside the place to in front of it.
        spec.paths.push_back(CameraPathRecord({{0.0f, x - 3.0f, 1.5f, 1.0f}, {3.0f, x, 1.5f, 2.0f}},
                                              {{0.0f, 0.0f, 0.0f, 0.0f, 1.0f}, {3.0f, 0.0f, 0.0f, 0.0f, 1.0f}}));
        // This is the first key the place's payload names above, which ties the path to its place.
        spec.pathKeys.push_back(0xE70 + uint64_t(i));
    }
    return WriteScenarioBank(spec);
}

std::vector<uint8_t> SampleShowroomInteriorBank()
{
    // SampleCinematicBank writes a version 32 bank, so the records passed to it have to be written
    // for that version too.
    constexpr uint32_t kVersion = 32;
    constexpr int32_t kPlaces = 4;
    std::vector<std::pair<std::vector<uint8_t>, uint64_t>> entities;
    std::vector<uint64_t> places;
    for (int32_t i = 0; i < kPlaces; ++i)
        places.push_back(0xF30 + uint64_t(i));
    entities.push_back({WriteEntityRecordWith(EntityRecordAt("ShopData", EntityTypeCode("SHDA"), 0.0f, 0.0f, 0.0f),
                                              WriteShopDataPayload(0, 0xF20, places), kVersion),
                        0xF10});
    entities.push_back({WriteEntityRecordWith(EntityRecordAt("CAM_Showroom", EntityTypeCode("_CAM"), 0.0f, 1.5f, -6.0f),
                                              WriteCameraPayload(0.9f, 1.5f), kVersion),
                        0xF20});
    // Places 0 to 3 stand at (-2.5, 4), (2.5, 4), (-2.5, 9) and (2.5, 9) in x and z, each with its
    // camera 4 m nearer in z. A fifth place would land on the third, and a 17th camera key would
    // reach the weather's 0xF60.
    for (int32_t i = 0; i < kPlaces; ++i) {
        // Two rows of two, five metres apart.
        const float x = i % 2 ? 2.5f : -2.5f, z = i < 2 ? 4.0f : 9.0f;
        const std::string name = "Place" + std::to_string(i);
        // The path slot is 0 here: unlike the garage, this bank has no camera paths.
        entities.push_back({WriteEntityRecordWith(EntityRecordAt(name, EntityTypeCode("POCA"), x, 0.0f, z),
                                                  WritePosCamPayload({0, 0xF50 + uint64_t(i)}, 1, kVersion), kVersion),
                            places[size_t(i)]});
        entities.push_back({WriteEntityRecordWith(EntityRecordAt("CAM_" + name, EntityTypeCode("_CAM"), x, 1.2f, z - 4.0f),
                                                  WriteCameraPayload(0.7f, 1.25f), kVersion),
                            0xF50 + uint64_t(i)});
    }
    EntityRecordSpec weather;
    weather.name = "Weather";
    weather.typeCode = EntityTypeCode("WTHD");
    entities.push_back({WriteEntityRecordWith(weather, WriteWeatherPayload("IETRADE"), kVersion), 0xF60});
    return SampleCinematicBank({"C_INTRO", "C_INT_L", "C_CAR", "C_CAR_BACK"}, {}, entities);
}

std::vector<uint8_t> SampleHouseSpotBank()
{
    return SampleHouseSpotBank(kIslandStartX, kIslandStartZ);
}

// Heights are stored as differences too: ground at 12 with the house at 10 gives 2, which placing
// the bank at the house turns back into 12. The parking place gets another half metre above its
// ground.
std::vector<uint8_t> SampleHouseSpotBank(float parkingX, float parkingZ)
{
    // A spot's bank is placed at its spot: its entities stand relative to the house.
    const float houseX = kIslandHouseX, houseZ = kIslandHouseZ;
    const float houseY = IslandHeight(houseX, houseZ);
    EntityRecordSpec removal;
    removal.name = "PosCarRemoval";
    removal.typeCode = EntityTypeCode("CARP");
    removal.position[0] = kSampleRemovalOffset[0];
    removal.position[2] = kSampleRemovalOffset[1];
    removal.position[1] = IslandHeight(houseX + kSampleRemovalOffset[0], houseZ + kSampleRemovalOffset[1]) - houseY;
    // Leaving the house for free ride, the car stands at the parking place, facing -z as the
    // default start does.
    EntityRecordSpec parking;
    parking.name = "PosCarParking";
    parking.typeCode = EntityTypeCode("CARP");
    parking.position[0] = parkingX - houseX;
    parking.position[2] = parkingZ - houseZ;
    parking.position[1] = IslandHeight(parkingX, parkingZ) + 0.5f - houseY;
    // The quaternion (0, 1, 0, 0) is a half turn about the vertical axis, which turns +z to -z; w
    // has to be 0 for it to be exactly that.
    parking.rotation[1] = 1.0f;
    parking.rotation[3] = 0.0f;
    // The short intro after a boot lasts long enough for a picture of the window while it plays.
    return SampleCinematicBank({"C_INTRO_SHORT", "C_VTOUR_E", "C_REMOVAL"}, {},
                               {{WriteEntityRecordWith(removal, WriteCarPositionPayload(0, 0), 32), 0xCA10},
                                {WriteEntityRecordWith(parking, WriteCarPositionPayload(0, 0), 32), 0xCA11}},
                               {}, {}, {{"C_INTRO_SHORT", 4.0f}});
}

std::vector<uint8_t> SampleHouseLivingRoomBank()
{
    return SampleCinematicBank({"C_INTRO", "C_INT_L", "C_VTOUR_L"});
}

std::vector<uint8_t> SampleAgencyInteriorBank()
{
    return SampleCinematicBank({"C_BUY_HOUSE"});
}

} // namespace testsupport
