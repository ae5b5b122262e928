#include "support/sample_game.h"
#include "support/sample_clothes_shop.h"
#include "support/sample_spot_models.h"

#include "support/bnk_writer.h"
#include "support/flash_movies.h"
#include "support/gauge_bank_writer.h"
#include "support/camera_db_writer.h"
#include "support/cursor_writer.h"
#include "support/db_writer.h"
#include "support/detail_bank_writer.h"
#include "support/entity_record_writer.h"
#include "support/entity_record_writer_population.h"
#include "support/cinematic_writer.h"
#include "support/anim_writer.h"
#include "support/ai_config_writer.h"
#include "support/avatar_writer.h"
#include "support/ambiance_writer.h"
#include "support/front_end_sounds_writer.h"
#include "support/ige_writer.h"
#include "support/ikdb_writer.h"
#include "support/ini_writer.h"
#include "support/jpeg_writer.h"
#include "support/input_template_writer.h"
#include "support/map_writer.h"
#include "support/option_movie_fixture.h"
#include "support/prt_writer.h"
#include "support/render_file_writer.h"
#include "support/run_program.h"
#include "support/sample_houses.h"
#include "support/sample_hud.h"
#include "support/sample_screens.h"
#include "support/save_writer.h"
#include "support/scenario_bank_writer.h"
#include "support/shader_table_writer.h"
#include "support/world_bank_writer.h"
#include "support/world_resource_writer.h"
#include "support/station_writer.h"
#include "support/sfx_config_writer.h"
#include "support/sample_world_shapes.h"
#include "support/vehicle_bank_writer.h"
#include "support/vehicle_scene_writer.h"
#include "support/vehicle_sound_writer.h"
#include "support/wav_writer.h"

#include "core/name_hash.h"
#include "render/vulkan/pso_library.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

#include <unistd.h>

namespace testsupport {

namespace {

bool WriteBytes(const std::filesystem::path& file, const void* data, size_t size)
{
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    return bool(out);
}

bool WriteText(const std::filesystem::path& file, const std::string& text)
{
    return WriteBytes(file, text.data(), text.size());
}

bool WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes)
{
    return WriteBytes(file, bytes.data(), bytes.size());
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The sample station: one track in EURO/Radio/Sample/.
std::string SampleStationText()
{
    StationFileSpec station;
    station.tracks = {{u"sample.mp3", u"Sample Tone", u"Ruvane"}};
    const std::vector<uint8_t> bytes = WriteStationFile(station);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

std::vector<uint8_t> SampleHoldClip(float y)
{
    AnimTrackSpec track;
    track.boneKey = 0x10;
    track.translation = VectorKeys(1.0f, {}, {{0.0f, y, 0.0f}});
    return WriteAnimClip(1.0f, 1.0f, {track});
}

std::vector<uint8_t> SampleCinematicBank(const std::vector<std::string>& names, const std::vector<std::string>& actors,
                                         const std::vector<std::pair<std::vector<uint8_t>, uint64_t>>& entities,
                                         const std::vector<std::pair<std::vector<uint8_t>, uint64_t>>& clips,
                                         const std::vector<std::vector<uint8_t>>& bitmaps,
                                         const std::vector<std::pair<std::string, float>>& lengths)
{
    // The bank's lists of animation clips and of cinematic data blocks.
    constexpr size_t kSampleClipList = 5;
    constexpr size_t kSampleCinematicDataList = 9;
    CinSceneSpec scene;
    CinMediaSpec camera;
    camera.type = 0x2A043536;
    camera.id = 1;
    camera.name = "Camera01";
    camera.tracks.push_back(CinTrack(0xD7E2D8C4, 1, {0.0f, 1.0f}, {CinVec3Key(0, 2, -10), CinVec3Key(4, 2, -10)}));
    camera.tracks.push_back(CinTrack(0x64C8D3B1, 0, {0.0f}, {CinQuatKey(0, 0, 0, 1)}));
    scene.media = {camera};
    for (const std::string& name : actors) {
        CinMediaSpec actor;
        actor.id = uint32_t(scene.media.size() + 1);
        actor.name = name;
        actor.tracks.push_back(CinTrack(0xD7E2D8C4, 1, {0.0f, 1.0f}, {CinVec3Key(0, 0, 0), CinVec3Key(8, 0, 0)}));
        actor.tracks.push_back(CinTrack(0x64C8D3B1, 0, {0.0f}, {CinQuatKey(0, 0, 0, 1)}));
        scene.media.push_back(actor);
    }
    CinBlockSpec block;
    block.duration = 1.0f;
    block.scenes = {{1, 0}};
    CinShotSpec shot;
    shot.length = 1.0f;
    shot.camera = 1;
    block.shotTracks.push_back(CinTrack(0, 1, {0.0f}, {CinShotKey(shot)}));
    block.refs = {{0, false, 0, true, "scene01"}};
    block.sceneSpecs = {&scene};
    ScenarioBankSpec spec;
    spec.version = 32;
    spec.raw.push_back({"scene01", 0, 0, WriteCinScene(scene)});
    spec.keyLists.resize(10);
    for (size_t i = 0; i < names.size(); ++i) {
        const uint64_t dataKey = 0x1A7A + i;
        std::string lower = names[i];
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        CinBlockSpec own = block;
        for (const auto& [name, seconds] : lengths)
            if (name == names[i]) {
                own.duration = seconds;
                CinShotSpec longShot = shot;
                longShot.length = seconds;
                own.shotTracks = {CinTrack(0, 1, {0.0f}, {CinShotKey(longShot)})};
            }
        spec.raw.push_back({"cine\\" + lower + ".cin", 0, 0, WriteCinematic(own)});
        CinematicRecordSpec record;
        record.dataReferences = {dataKey};
        EntityRecordSpec header;
        header.name = names[i];
        header.typeCode = EntityTypeCode("CINE");
        spec.entities.push_back(WriteEntityRecordWith(header, WriteCinematicPayload(record, 32), 32));
        spec.entityKeys.push_back(0xC1 + i);
        // The data list names each cinematic by its entry in the bank (the scene comes first).
        spec.keyLists[kSampleCinematicDataList].push_back({uint32_t(spec.raw.size() - 1), dataKey});
    }
    for (const auto& [record, key] : entities) {
        spec.entities.push_back(record);
        spec.entityKeys.push_back(key);
    }
    for (const auto& [clip, key] : clips) {
        spec.raw.push_back({"anims\\clip" + std::to_string(key) + ".clip", 9, 9, WriteClipEntry({{kClipChunkData, clip}})});
        spec.keyLists[kSampleClipList].push_back({uint32_t(spec.raw.size() - 1), key});
    }
    // The bitmaps list (list 0): the bank finds a bitmap by its own hashcode.
    for (size_t i = 0; i < bitmaps.size(); ++i) {
        spec.raw.push_back({"tex\\bitmap" + std::to_string(i) + ".2db", 1, 3, bitmaps[i]});
        spec.keyLists[0].push_back({uint32_t(spec.raw.size() - 1), 0xB17A + i});
    }
    return WriteScenarioBank(spec);
}

namespace {

// The dressing room: its intro cinematic "C_INTRO" with the catalogue's cameras, place and poses.
std::vector<uint8_t> SampleDressingRoomBank()
{
    return SampleAvatarRoomBank({"C_INTRO"}, 0xA9E00, 0xD7E0);
}

// The shop's fixed interior: its shop data lists one car place, a positional camera whose
// camera child frames the car, so that the first car of a dealer without a spot stands there.
std::vector<uint8_t> SampleShowroomBank()
{
    constexpr uint32_t kVersion = 24;
    ScenarioBankSpec spec;
    spec.version = kVersion;
    auto record = [](const char* name, uint32_t code, float x, float z) { return EntityRecordAt(name, code, x, 0.0f, z); };
    spec.entities.push_back(
        WriteEntityRecordWith(record("ShopData", EntityTypeCode("SHDA"), 0, 0), WriteShopDataPayload(0, 0xD20, {0xD30}), kVersion));
    spec.entityKeys.push_back(0xD10);
    spec.entities.push_back(
        WriteEntityRecordWith(record("CAM_Shop", EntityTypeCode("_CAM"), 0, 0), WriteCameraPayload(0.9f, 1.5f), kVersion));
    spec.entityKeys.push_back(0xD20);
    spec.entities.push_back(
        WriteEntityRecordWith(record("Place0", EntityTypeCode("POCA"), 0.0f, 6.0f), WritePosCamPayload({0, 0xD50}, 1, kVersion), kVersion));
    spec.entityKeys.push_back(0xD30);
    spec.entities.push_back(
        WriteEntityRecordWith(record("CAM_Place0", EntityTypeCode("_CAM"), 0.0f, 0.0f), WriteCameraPayload(0.7f, 1.25f), kVersion));
    spec.entityKeys.push_back(0xD50);
    return WriteScenarioBank(spec);
}

// The challenge editor's point templates: a check point of each kind (start, finish, check
// point, radar), each with its trigger box (16 m across, 8 m high, in the bank's second entity
// table) that a car passing the point crosses, and the car start.
std::vector<uint8_t> SampleCheckPointTemplateBank()
{
    constexpr uint32_t kVersion = 32;
    ScenarioBankSpec spec;
    spec.version = kVersion;
    const char* names[] = {"CP_START", "CP_FINISH", "CP_CHECK", "CP_RADAR"};
    for (int32_t i = 0; i < 4; ++i) {
        EntityRecordSpec record;
        record.name = names[i];
        record.typeCode = EntityTypeCode("CHPT");
        CheckPointSpec point;
        point.index = i + 1;
        point.kind = i + 1;
        point.volumeKey = 0xC950 + uint64_t(i);
        spec.entities.push_back(WriteActorRecordWith(record, {}, WriteCheckPointPayload(point, kVersion), kVersion));
        spec.entityKeys.push_back(0xC900 + uint64_t(i));
        EntityRecordSpec trigger;
        trigger.name = std::string(names[i]) + "_TRIGGER";
        trigger.typeCode = EntityTypeCode("VELU");
        const std::array<float, 16> toLocal = {1.0f / 16, 0, 0, 0, 0, 1.0f / 8, 0, 0, 0, 0, 1.0f / 16, 0, 0, 0, 0, 1};
        spec.volumes.push_back(WriteEntityRecordWith(trigger, WriteVolumePayload(toLocal, 2), kVersion));
        spec.volumeKeys.push_back(point.volumeKey);
    }
    EntityRecordSpec carStart;
    carStart.name = "CP_CARSTART";
    carStart.typeCode = EntityTypeCode("CARP");
    spec.entities.push_back(WriteEntityRecordWith(carStart, WriteCarPositionPayload(1030, 0), kVersion));
    spec.entityKeys.push_back(0xC904);
    return WriteScenarioBank(spec);
}

// The island's roadside characters: a hitch-hiker (any car) beside the road east of the start,
// away from the dealer's line, with its trigger box (16 m across, 8 m high) in the bank's
// second entity table and its start and target on the island's roads.
std::vector<uint8_t> SampleRoadsideBank()
{
    constexpr uint32_t kVersion = 24;
    ScenarioBankSpec spec;
    spec.version = kVersion;
    const float x = kSampleHikerX, z = kSampleHikerZ, y = IslandHeight(x, z);
    EntityRecordSpec hiker;
    hiker.name = "HIHI_SAMPLE";
    hiker.typeCode = EntityTypeCode("HIHI");
    hiker.position[0] = x, hiker.position[1] = y, hiker.position[2] = z;
    // The first block is where the hitch-hiker is taken (the route's far end, 300 m on along
    // the road towards -z), the second where it is met.
    ExtraChallengeSpec challenge;
    challenge.startPosition[0] = x - 6.0f, challenge.startPosition[2] = z - 300.0f;
    challenge.startPosition[1] = IslandHeight(x - 6.0f, z - 300.0f);
    challenge.targetPosition[0] = x - 6.0f, challenge.targetPosition[1] = y, challenge.targetPosition[2] = z;
    challenge.triggerKey = 0x6E02;
    spec.entities.push_back(
        WriteEntityRecordWith(hiker, WriteHitchHikerPayload(challenge, 0, "Harbour", VehicleConditionSpec{}, 0), kVersion));
    spec.entityKeys.push_back(0x6E01);
    EntityRecordSpec trigger;
    trigger.name = "HIHI_SAMPLE_TRIGGER";
    trigger.typeCode = EntityTypeCode("VELU");
    trigger.position[0] = x, trigger.position[1] = y, trigger.position[2] = z;
    const std::array<float, 16> toLocal = {1.0f / 16, 0, 0, 0, 0, 1.0f / 8, 0, 0, 0, 0, 1.0f / 16, 0,
                                           -x / 16, -y / 8, -z / 16, 1};
    spec.volumes.push_back(WriteEntityRecordWith(trigger, WriteVolumePayload(toLocal, 2), kVersion));
    spec.volumeKeys.push_back(0x6E02);
    return WriteScenarioBank(spec);
}

// The system's own boat tour bank: four tours of value 0 (the mode rides the fourth) over one
// path by the start, each with the ferry and a camera anchor behind and above it.
std::vector<uint8_t> SampleBoatTourBank()
{
    constexpr uint32_t kVersion = 33;
    auto record = [](const char* name, const char (&code)[5], float y, float z) {
        return EntityRecordAt(name, EntityTypeCode(code), 0.0f, y, z);
    };
    ScenarioBankSpec spec;
    spec.version = kVersion;
    spec.entities.push_back(
        WriteActorRecordWith(record("SAMPLE_FERRY", "BOAT", 0, 0), {}, WriteBoatPayload(0, {}, 1, 0, kVersion), kVersion));
    spec.entityKeys.push_back(0xB701);
    spec.entities.push_back(WriteEntityRecord(record("SAMPLE_TOUR_CAMERA", "_ENT", 6.0f, -25.0f), kVersion));
    spec.entityKeys.push_back(0xB702);
    for (uint64_t tour = 0; tour < 4; ++tour) {
        spec.entities.push_back(WriteEntityRecordWith(record("SAMPLE_TOUR", "BOTO", 0, 0),
                                                      WriteBoatTourPayload(0xB801, 0xB701, 0xB702, 0), kVersion));
        spec.entityKeys.push_back(0xB710 + tour);
    }
    spec.paths = {WriteTourPathRecord({{0.0f, 48700.0f, 35.0f, 52600.0f},
                                       {200.0f, 48900.0f, 35.0f, 52600.0f},
                                       {400.0f, 48900.0f, 35.0f, 52800.0f}})};
    spec.pathKeys = {0xB801};
    return WriteScenarioBank(spec);
}

// The mission of "LOADIGE": a time attack of two check points, start and finish, with a
// time limit of 3 s.
std::vector<uint8_t> SampleTimeAttackFile()
{
    IgePayload p;
    p.records = {{0, 0, IgeI32(535)},
                 {IgeCode("gmth"), 514, IgeI32(0)},
                 {IgeCode("gmpm"), 514, IgeI32(0xC0C0)},
                 {IgeCode("ChCD"), 514, IgeI32(1)},
                 {IgeCode("CtDw"), 514, IgeI32(3000)},
                 {IgeCode("mnme"), 514, IgeText64("Sample time attack")}};
    const float start[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 48783.555f, 32.1176f, 52630.99f, 1};
    const float finish[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 48783.555f, 32.1176f, 52690.99f, 1};
    p.entities = {{"CHPT", 1, {{0, 0, IgeMatrix(start)}, {1, 0, IgeI32(1)}}},
                  {"CHPT", 2, {{0, 0, IgeMatrix(finish)}, {1, 0, IgeI32(2)}}}};
    return WriteIgePayload(p);
}

// "IGE/SHOPING.IGE", the editor file every extra challenge's mission loads: a start and a
// finish check point and the car's placement, which the challenge moves onto its route.
std::vector<uint8_t> SampleExtraChallengeFile()
{
    IgePayload p;
    p.records = {{0, 0, IgeI32(535)},
                 {IgeCode("gmth"), 514, IgeI32(6)},
                 {IgeCode("gmpm"), 514, IgeI32(0xC0C0)},
                 {IgeCode("mnme"), 514, IgeText64("Sample extra challenge")}};
    const float x = kSampleHikerX, z = kSampleHikerZ;
    const float start[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, IslandHeight(x, z), z, 1};
    const float finish[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, IslandHeight(x, z - 300.0f), z - 300.0f, 1};
    p.entities = {{"CHPT", 1, {{0, 0, IgeMatrix(start)}, {1, 0, IgeI32(1)}}},
                  {"CHPT", 2, {{0, 0, IgeMatrix(finish)}, {1, 0, IgeI32(2)}}},
                  {"CARP", 0, {{0, 0, IgeMatrix(start)}}}};
    return WriteIgePayload(p);
}

// The "Career" profile: its common data and its career file, both under the sample save key.
bool WriteSampleCareerProfile(const std::filesystem::path& root, const uint32_t saveKey[4])
{
    CommonDataSpec common;
    common.language = "us";
    common.width = 1280;
    common.height = 720;
    common.refresh = 60;
    // The automatic gearbox: the sample's devices file binds no gear keys, and a manual car
    // would stand in neutral.
    common.gearbox = 1;
    common.pad = 0.30f;
    common.mouse = 0.80f;
    common.mouseInvert = 1;
    common.headTracking = 1;
    common.drivingAid = 2;
    common.gpsRotation = 0;
    common.cameraView = kSampleCareerCameraView;
    common.seatHeight = 0.5f;
    common.seatPosition = -0.25f;
    // The accelerator moves from the arrow key to "W" on the first keyboard.
    SavedBindingSpec accel;
    accel.action = "CAR_ACCEL";
    accel.control = "W";
    accel.display = "W";
    accel.id = {0x61, 0x2B, 0x1D, 0x6F, 0xA0, 0xD5, 0xCF, 0x11, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00};
    common.bindings = {accel};
    std::vector<uint8_t> image = CommonDataImage(common);
    EncipherSaveImage(image, saveKey);
    bool ok = WriteBytes(root / kSampleCareerCommonData, image);

    CareerFileSpec career;
    career.driver.name = kSampleCareerDriver;
    career.driver.money = kSampleCareerMoney;
    career.driver.house = ComputeNameKey("EPH_TEST_01");
    // Three cars in the home's three places, the first the current one.
    career.garage = {{.carId = kSampleFreeRideCar, .uniqueId = 1, .house = ComputeNameKey("EPH_TEST_01")},
                     {.carId = kSampleFreeRideCar, .uniqueId = 2, .house = ComputeNameKey("EPH_TEST_01")},
                     {.carId = kSampleFreeRideCar, .uniqueId = 3, .house = ComputeNameKey("EPH_TEST_01")}};
    career.avatarStyle = 1;
    career.avatarBlock = SampleCareerOwnedClothes();
    // The sample database's one achievement check (a car owned), locked.
    career.achievements.withChecks = true;
    career.achievements.checkStates = {1};
    career.statistics.counters[16] = 3;
    // The tutorial service's part: no hint seen, no help shown.
    career.tutorial = std::vector<uint8_t>(64 * 12 + 64, 0);
    // The driver has driven the island's roads: every segment of them is discovered (bots
    // come in on discovered roads only).
    std::map<uint32_t, uint64_t> discovered;
    const RoadNetworkSpec network = IslandRoadNetwork();
    for (size_t r = 0; r < network.roads.size(); ++r) {
        const uint32_t id = network.roads[r].id ? network.roads[r].id : uint32_t(r + 1);
        for (size_t s = 0; s < network.roads[r].segments.size(); ++s)
            discovered[id + uint32_t(s / 64)] |= uint64_t(1) << (s % 64);
    }
    career.roadWords.assign(discovered.begin(), discovered.end());
    std::vector<uint8_t> file = CareerFileImage(career, saveKey);
    EncipherSaveImage(file, saveKey);
    return WriteBytes(root / kSampleCareerFile, file) && ok;
}

// The scenario's avatar bank: one driver template ("AVPL"), which the player's driver and the
// AI's drivers (kind 3: bots and race opponents) are copied from.
std::vector<uint8_t> SampleDriverAvatarBank()
{
    constexpr uint32_t kVersion = 32;
    ScenarioBankSpec spec;
    spec.version = kVersion;
    EntityRecordSpec driver;
    driver.name = "Driver_Template";
    driver.typeCode = EntityTypeCode("AVPL");
    spec.entities.push_back(WriteDriverRecord(driver, {}, {}, kVersion));
    spec.entityKeys.push_back(0xD7001);
    return WriteScenarioBank(spec);
}

// "IGE/SAMPLERA.IGE": a solo race of three check points against two AI opponents with a
// limit of `limitMs`, 45 s for the folder (both opponents finish some 29 s after the go; the race
// test plays it on fixed steps with a limit of its own; the player, who waits at the grid, runs
// out of time, and the race test waits for that end);
// the island's challenge spot runs the same race with 20 s (the career walk's player waits at
// the grid for its end too, and needs only the opponents' first check point), along the sample road
// that runs along z 75 m west of the default start: the start 10 m on towards -z from the
// default start (the grid stands behind the player's spawn, which the file leaves at the
// default start, so the start line lies ahead of it), one check point 40 m on and the finish
// 100 m further, past the junction between them.
std::vector<uint8_t> SampleRaceFile(int32_t limitMs)
{
    IgePayload p;
    p.records = {{0, 0, IgeI32(535)},
                 {IgeCode("gmth"), 514, IgeI32(3)},
                 {IgeCode("gmpm"), 514, IgeI32(0xC0C0)},
                 {IgeCode("NbIA"), 514, IgeI32(2)},
                 {IgeCode("ChCD"), 514, IgeI32(1)},
                 {IgeCode("CtDw"), 514, IgeI32(limitMs)},
                 {IgeCode("mnme"), 514, IgeText64("Sample race")}};
    const float x = kIslandStartX - 75.0f;
    const float z[3] = {kIslandStartZ - 10.0f, kIslandStartZ - 50.0f, kIslandStartZ - 150.0f};
    for (int32_t i = 0; i < 3; ++i) {
        // Facing the way the race runs (-z).
        const float at[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, x, IslandHeight(x, z[i]), z[i], 1};
        p.entities.push_back({"CHPT", i + 1, {{0, 0, IgeMatrix(at)}, {1, 0, IgeI32(i + 1)}}});
    }
    return WriteIgePayload(p);
}

} // namespace

namespace {

// Replaces the first `from` in the text file at `file` with `to`; false when it has none.
bool ReplaceInSampleFile(const std::filesystem::path& file, const std::string& from, const std::string& to)
{
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const size_t at = text.find(from);
    if (at == std::string::npos)
        return false;
    text.replace(at, from.size(), to);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out);
}

} // namespace

bool UseSampleRace(const std::string& path)
{
    const std::filesystem::path file = std::filesystem::path(path) / "ZeruDU.ini";
    std::ifstream in(file, std::ios::binary);
    std::string commands((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::string timeAttack = "LOADIGE SAMPLETA";
    const size_t at = commands.find(timeAttack);
    if (at == std::string::npos)
        return false;
    commands.replace(at, timeAttack.size(), "LOADIGE SAMPLERA");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << commands;
    return bool(out);
}

bool UseSamplePhysicsInFrames(const std::string& path, int32_t rate)
{
    return ReplaceInSampleFile(std::filesystem::path(path) / "Physics.ini", "PHYSICSTHREAD NORMAL 100",
                               "PHYSICSTHREAD OFF " + std::to_string(rate));
}

bool UseSampleRaceOnFixedSteps(const std::string& path, int32_t limitMs)
{
    const std::filesystem::path root(path);
    return UseSampleRace(path) && WriteBytes(root / "EURO/BNK/IGE/SAMPLERA.IGE", SampleRaceFile(limitMs)) &&
           UseSamplePhysicsInFrames(path, 60) &&
           ReplaceInSampleFile(root / "SystemPC.ini", "SETTIMER REAL_TIME", "SETTIMER FIXED_TIME\nSETNBVBL 5");
}

bool WriteSampleCommandFiles(const std::string& path)
{
    const std::filesystem::path root(path);
    const std::filesystem::path res = root / "EURO" / "BNK";
    const std::pair<std::filesystem::path, std::string> files[] = {
        // A small 16:9 window (still above the 640 pixels of the low-resolution front end):
        // the software driver's cost grows with the pixels, and the process tests run many
        // starts of the folder side by side.
        {root / "SystemPC.ini",
         IniText({"// Sample system settings", "SETVIDEO PAL60", "SETWINWIDTH 768", "SETWINHEIGHT 432",
                  "SETTIMER REAL_TIME", "NBMAXPLAYERS 1", "NBMAXACTIONSPERPLAYER 16", "NMAXCHANNELPERACTIONS 2"})},
        {root / "Audio.ini", IniText({"SETOUTPUTNBSPEAKERS 2", "ADDMIXER \"Master\" \"Output\" 1 1 0",
                                      "ADDCLIENT \"Engine\" \"Master\" 1 0 1 0 \"Spatial\"",
                                      "ADDCLIENT \"ClientRadio\" \"Master\" 1 0 1 0 \"Output\"",
                                      "ADDCLIENT \"ClientVoiceTutorial\" \"Master\" 1 0 1 0 \"Output\"",
                                      "ADDCLIENT \"ClientVoiceCop\" \"Master\" 1 0 1 0 \"Output\"",
                                      "ADDCLIENT \"ClientCinematicMusic\" \"Master\" 1 0 1 0 \"Output\"",
                                      "ADDCLIENT \"ClientCinematicVoice\" \"Master\" 1 0 1 0 \"Output\"",
                                      "ADDCLIENT \"ClientMenuSFX\" \"Master\" 1 0 1 0 \"Output\"",
                                      "ADDCLIENT \"ClientGPS\" \"Master\" 1 0 1 0 \"Output\"",
                                      "ADDCLIENT \"ClientOffroadWarning\" \"Master\" 1 0 1 0 \"Output\"",
                                      "ADDCLIENT \"ClientPhysicSFX\" \"Master\" 1 0 1 0 \"Spatial\"",
                                      "ADDCLIENT \"ClientVehicle\" \"Master\" 1 0 1 0 \"Spatial\"",
                                      "ADDCLIENT \"ClientEnvironment\" \"Master\" 1 0 1 0 \"Spatial\"",
                                      "ADDCLIENT \"ClientWoosh\" \"Master\" 1 0 1 0 \"Spatial\"",
                                      "ADDCLIENT \"ClientMenuMusic\" \"Master\" 1 0 1 0 \"Output\"",
                                      "ADDCLIENT \"ClientVoicePassenger\" \"Master\" 1 0 1 0 \"Output\"",
                                      "ADDREVERB \"Hall\" \"Output\"", "SETAMBIANCEREVERBMODULE \"Hall\"",
                                      "ADDREVERB \"Cabin\" \"Output\"", "SETVEHICLEREVERBMODULE \"Cabin\""})},
        {root / "ZeruDU.ini", IniText({"SETRESPATH \"EURO/BNK/\"", "ADDLEVEL \"Level_0\"", "BOOTMENU FALSE",
                                       "VEHICLEMAXCOUNT 8", "WOOSHENABLED 1",
                                       // Free ride's bookmark autosave, a little over its least length.
                                       "SETAUTOSAVEBOOKMARKLENGTH 51",
                                       // The mission mode's challenge: a time attack.
                                       "LOADIGE SAMPLETA",
                                       // The user-interface movies: fonts and movies under Frontend.
                                       "SETFLASHCOMMONPATH \"Frontend\\Common\"", "SETFLASHROOTPATH \"Frontend\"",
                                       "ADDFLASHMOVIE \"GENERAL\" -1 256 200 2000",
                                       "ADDFLASHMOVIE \"CONFIGPC\" -1 256 200 2000",
                                       "ADDFLASHMOVIE \"CAR_SHOW\" 7 256 200 2000",
                                       "ADDFLASHMOVIE \"SHOPS\" 17 256 200 2000",
                                       "ADDFLASHMOVIE \"INTRO\" 26 256 200 2000",
                                       "ADDFLASHMOVIE \"HOME\" 16 256 200 2000",
                                       "ADDFLASHMOVIE \"SHOPS\" 13 256 200 2000",
                                       "ADDFLASHMOVIE \"AVATAR\" 14 256 200 2000",
                                       "ADDFLASHMOVIE \"HOME\" 11 256 200 2000",
                                       "ADDFLASHMOVIE \"HOME\" 10 256 200 2000",
                                       "ADDFLASHMOVIE \"SHOPS\" 21 256 200 2000",
                                       "ADDFLASHMOVIE \"SHOPS\" 4 256 200 2000",
                                       "ADDFLASHMOVIE \"CHALLENG\" 23 256 200 2000",
                                       // The login's title and the demo screens.
                                       "ADDFLASHMOVIE \"LOG_IN\" 24 256 200 2000",
                                       "ADDFLASHMOVIE \"DEMO_END\" 27 256 200 2000",
                                       "ADDFLASHMOVIE \"DEMO_END\" 30 256 200 2000",
                                       // The driving HUD (free ride and the missions) and the
                                       // world viewer's own movie (its HUD stays off).
                                       "ADDFLASHMOVIE \"HUD\" 1 256 200 2000",
                                       "ADDFLASHMOVIE \"GAUGES\" 1 256 200 2000",
                                       "ADDFLASHMOVIE \"HUD_CHA\" 5 256 200 2000",
                                       "ADDFLASHMOVIE \"GAUGES\" 5 256 200 2000",
                                       "ADDFLASHMOVIE \"SANDBOX\" 12 256 200 2000",
                                       // The world map's movie.
                                       "ADDFLASHMOVIE \"MAP\" 2 256 200 2000",
                                       // The challenge editor's and the instant-challenge set-up's.
                                       "ADDFLASHMOVIE \"GMEditor\" 6 256 200 2000",
                                       "ADDFLASHMOVIE \"ICE\" 8 256 200 2000"})},
        {root / "Physics.ini", IniText({"GRAVITYCOEF 1", "MASSCOEF 1", "PHYSICSTHREAD NORMAL 100", "[Bike]",
                                        "MASSCOEF 0.8"})},
        {root / "DevicesPC.ini",
         IniText({"ADDACTION \"CAR_ACCEL\" \"ALL\" 1 \"A\" \"Keyboard\" \"ALL\" \"UP\"",
                  "ADDACTION \"CAR_BRAKE\" \"ALL\" 1 \"A\" \"Keyboard\" \"ALL\" \"DOWN\"",
                  "ADDACTION \"CAR_LEFT\" \"ALL\" 1 \"B\" \"Keyboard\" \"ALL\" \"LEFT\"",
                  "ADDACTION \"CAR_RIGHT\" \"ALL\" 1 \"B\" \"Keyboard\" \"ALL\" \"RIGHT\"",
                  "ADDACTION \"CAR_ACCEL\" \"ALL\" 1 \"A\" \"Pad\" \"0\" \"WHEEL_DOWN\"",
                  "ADDACTION \"MENU_QUIT\" \"ALL\" 1 \"A\" \"Keyboard\" \"ALL\" \"ESC\"",
                  "ADDACTION \"MENU_VALIDATE\" \"ALL\" 1 \"A\" \"Keyboard\" \"ALL\" \"ENTER\"",
                  "ADDACTION \"MENU_OPTION_1\" \"ALL\" 1 \"A\" \"Keyboard\" \"ALL\" \"N\"",
                  "ADDACTION \"MENU_OPTION_2\" \"ALL\" 1 \"A\" \"Keyboard\" \"ALL\" \"P\"",
                  // The menus' way back (the shops' way out, where ESC asks for no pause menu).
                  "ADDACTION \"MENU_BACK\" \"ALL\" 1 \"A\" \"Keyboard\" \"ALL\" \"BACKSPACE\"",
                  // The arrows step menus' and the map's cursor from spot to spot.
                  "ADDACTION \"MENU_UP\" \"ALL\" 1 \"A\" \"Keyboard\" \"ALL\" \"UP\"",
                  "ADDACTION \"MENU_DOWN\" \"ALL\" 1 \"A\" \"Keyboard\" \"ALL\" \"DOWN\"",
                  "ADDACTION \"MENU_LEFT\" \"ALL\" 1 \"A\" \"Keyboard\" \"ALL\" \"LEFT\"",
                  "ADDACTION \"MENU_RIGHT\" \"ALL\" 1 \"A\" \"Keyboard\" \"ALL\" \"RIGHT\"",
                  // Free ride's world map on the key that shows M: the keys are named after
                  // their places on a French keyboard, where "M" stands right of L; on a
                  // QWERTY keyboard M is at the French comma's place.
                  "ADDACTION \"MAP\" \"ALL\" 1 \"A\" \"Keyboard\" \"ALL\" \"M\"",
                  "ADDACTION \"MAP\" \"ALL\" 1 \"A\" \"Keyboard\" \"ALL\" \"COMMA\"",
                  "STEERINGDEADZONE 0.1"})},
        {root / "ruvane_data" / "controllers" / "xbox360.ini",
         InputTemplateText({"Xbox 360 pad",
                            {"VidPid 045e:028e", "Name xbox"},
                            {{"CAR_ACCEL", "WHEEL_DOWN"},
                             {"CAR_BRAKE", "WHEEL_UP"},
                             {"CAR_LEFT", "LEFT"},
                             {"CAR_RIGHT", "RIGHT"},
                             {"MENU_VALIDATE", "BUTTON_0"}}})},
        {root / "Replay.ini", IniText({"RPL_CONFIG 1048576 4 8 16 50", "RPL_FREQUENCY 3 5"})},
        {res / "FX" / "HDRIConf.ini", IniText({"HDRCONF_NAME \"Default\"", "HDRCONF_GLOW_MOD 2"})},
        {res / "FX" / "Weather.ini", IniText({"WEATHERCONFIGNAME \"DAY\"", "FOGEND 9000"})},
        {res / "FX" / "Weather_HDRI.ini", IniText({"WEATHERCONFIGNAME \"DAY\"", "FOGEND 8000"})},
        // The living room's weather (of the LIVING mode) and the market showroom's.
        {res / "FX" / "WeatherDesc.ini",
         IniText({"NAME \"DEFAULT_CYCLE\"", "STATICCFG \"DAY\" \"\"", "NAME \"LIVING\"", "STATICCFG \"DAY\" \"\"",
                  "NAME \"IETRADE\"", "STATICCFG \"DAY\" \"\"", "SETWEATHERDESC 11 \"LIVING\""})},
        {res / "FX" / "FX.ini", IniText({"FXO_SPECULARPOWER 32", "NBELTNEAR 800"})},
        {res / "Sound" / "Radio" / "Radio.ini", IniText({"ADDSTATION \"Sample\""})},
        {res / "Sound" / "Radio" / "Sample.station", SampleStationText()},
        {res / "DataBase" / "Leaderboards.ini", IniText({"CHALL_TIME Sample 60000", "CHALL_SPEED Sample 200"})},
    };
    for (const auto& [file, text] : files)
        if (!WriteText(file, text))
            return false;
    return true;
}

bool WriteSampleSeedLibrary(const std::string& file)
{
    // Vertices of the sample layout: position, colour and one texture coordinate (the sample
    // vertex shader reads the position alone),
    // drawn into a one-sample colour target of the backbuffer's format.
    PsoRecord opaque;
    opaque.vertexHash = kSampleVertexShader;
    opaque.pixelHash = kSamplePixelShader;
    opaque.primitiveType = 3; // triangle list
    opaque.bindings = {{0, 24, 0}};
    opaque.elements = {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0, 0},
                       {0, 12, VK_FORMAT_B8G8R8A8_UNORM, 10, 0},
                       {0, 16, VK_FORMAT_R32G32_SFLOAT, 5, 0}};
    opaque.rasterization.lineWidth = 1.0f;
    opaque.rasterization.cullMode = VK_CULL_MODE_NONE;
    VkPipelineColorBlendAttachmentState attachment = {};
    attachment.colorWriteMask = 0xF;
    opaque.blendAttachments = {attachment};
    VkAttachmentDescription& target = opaque.renderPass.attachments[0];
    target.format = VK_FORMAT_B8G8R8A8_UNORM;
    target.samples = VK_SAMPLE_COUNT_1_BIT;
    target.initialLayout = target.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    opaque.renderPass.colourCount = 1;
    opaque.renderPass.references[0] = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    opaque.key = 0x5A3B1E0F00000101ull;

    // The same, alpha-blended, as a strip.
    PsoRecord blended = opaque;
    blended.key = 0x5A3B1E0F00000102ull;
    blended.primitiveType = 4;
    attachment.blendEnable = VK_TRUE;
    attachment.srcColorBlendFactor = attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
    attachment.dstColorBlendFactor = attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blended.blendAttachments = {attachment};

    PsoLibrary library;
    library.Append(opaque);
    library.Append(blended);
    static_assert(kSampleSeedPipelineCount == 2);
    return library.Save(file);
}

bool EnterSampleGameFolder(const std::string& folder)
{
    if (chdir(folder.c_str()) != 0)
        return false;
    setenv("HOME", folder.c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (folder + "/Documents").c_str(), 1);
    FILE* keyFile = std::fopen(kSampleKeyFile, "r");
    char key[64] = {};
    const bool read = keyFile && std::fgets(key, sizeof key, keyFile);
    if (keyFile)
        std::fclose(keyFile);
    if (!read)
        return false;
    key[std::string(key).find_last_not_of("\n") + 1] = '\0';
    setenv("RUVANE_DATA_BANK_KEY", key, 1);
    setenv("RUVANE_SAVE_KEY", kSampleSaveKeyHex, 1);
    return true;
}

bool WriteSampleGameFolder(const std::string& path)
{
    const std::filesystem::path root(path);
    std::error_code ec;
    std::filesystem::create_directories(root / "ruvane_data", ec);
    if (ec)
        return false;
    // Every subsystem adds the files it reads here as it arrives.
    bool ok = WriteText(root / "README.txt",
                        "Sample game folder generated for Ruvane's ./run; it holds synthetic data only.\n");

    // The command files: the six the asset extraction writes and those below the resource root.
    ok = WriteSampleCommandFiles(path) && ok;

    // The shader table: the one the project's shader packer builds from the test shaders,
    // else one minimal module (the seed pipelines are then skipped as unsupported).
#ifdef RUVANE_SAMPLE_SHADER_CACHE
    std::filesystem::copy_file(RUVANE_SAMPLE_SHADER_CACHE, root / "ruvane_data/shader_cache.bin",
                               std::filesystem::copy_options::overwrite_existing, ec);
    ok = !ec && ok;
#else
    ok = WriteBytes(root / "ruvane_data/shader_cache.bin",
                    WriteShaderTable({{kSampleShaderHashcode, MinimalSpirvModule()}})) &&
         ok;
#endif

    // The seed pipeline library (its shaders are in the packed sample shader table).
    ok = WriteSampleSeedLibrary((root / kSampleSeedLibrary).string()) && ok;

    // The boot data bank below the resource root.
    BnkEntrySpec boot;
    boot.path = kSampleBootFile;
    boot.type = 1;
    boot.subtype = 1;
    boot.data = Bytes(kSampleBootText);
    ok = WriteBytes(root / "EURO/BNK/Boot/Datas.bnk", WriteBnk({boot})) && ok;

    // The particle bank: one dust system and its material, which takes the shaders of the
    // sample table's default pair (the table has none of its own family).
    ParticleBankSpec particles;
    particles.materials = {WriteParticleMaterials({kSampleParticleMaterial})};
    particles.systems = {{"FX\\Particles\\PRT_DUST.prt",
                          WritePrt(SimplePrtSpec(64, 10, 5, kSampleParticleMaterial))}};
    ok = WriteBytes(root / "EURO/BNK/FX/particles.bnk", WriteParticleBank(particles)) && ok;
    // The world details' banks: the birds' five kinds, the road patches' base material and the
    // papers' eight sheets.
    ok = WriteBytes(root / "EURO/BNK/Details/Birds.bnk",
                    WriteDetailBank({"FAUCON", "PIGEON", "MOUETTE", "MOINEAU", "NOIR"}, 5)) && ok;
    ok = WriteBytes(root / "EURO/BNK/Details/RoadPatch.bnk", WriteRoadPatchBank()) && ok;
    // The pedestrian bank: a two-bone skeleton per group after its 32-byte head, the shared
    // material file and one male model with its material file.
    std::vector<uint8_t> pedestrianSkeleton(32, 0);
    const std::vector<uint8_t> bones = WriteSkeleton({SkeletonBoneSpec{}, SkeletonBoneSpec{0, 0}});
    pedestrianSkeleton.insert(pedestrianSkeleton.end(), bones.begin(), bones.end());
    ok = WriteBytes(root / "EURO/BNK/CHARACTERS/PEDESTRIANS.bnk",
                    WriteBnk({{"male.skl", 1, 3, pedestrianSkeleton}, {"female.skl", 1, 7, pedestrianSkeleton},
                              {"shared.2dm", 1, 9, WriteDetailMaterials({"PEDESTRIAN"})},
                              {"male.3dd", 1, 0, WritePedestrianScene(kSamplePedestrianModel)},
                              {"male.2dm", 1, 2, WritePedestrianMaterials({{"PEDESTRIAN", 0.5f}})}})) && ok;
    // The avatar banks: bodies, the default clothes and the configuration banks.
    for (const auto& [path, bytes] : WriteSampleAvatarBanks())
        ok = WriteBytes(root / "EURO/BNK" / path, bytes) && ok;
    ok = WriteBytes(root / "EURO/BNK/Details/Papers.bnk",
                    WriteDetailBank({"J_01", "J_02", "J_04", "J_05", "J_06", "J_07", "J_08", "J_09"}, 8)) && ok;

    // The island's scenario banks (empty but whole) and the roadside whoosh.
    // The island's cinematics: the police arrest's two.
    ok = WriteBytes(root / "EURO/BNK/scenarics/Missions/packs/pack_cinematiks.bnk",
                    SampleCinematicBank({"C_POLICE_DEFEAT", "C_POLICE_DEFEAT_L"})) && ok;
    ok = WriteBytes(root / "EURO/BNK/scenarics/Missions/extrachallenges.bnk", SampleRoadsideBank()) && ok;
    ok = WriteBytes(root / "ruvane_data/boattour.bnk", SampleBoatTourBank()) && ok;
    for (const char* bank : {"Missions/scworld",
                             "pedestrian/scenaric_pedestrian", "Packs/aircrafts", "Packs/boats", "world_aircrafts",
                             "world_boats", "Missions/packs/worldactors", "Packs/worldlifeset"})
        ok = WriteBytes(root / "EURO/BNK/scenarics" / (std::string(bank) + ".bnk"), WriteScenarioBank({})) && ok;
    ok = WriteBytes(root / "EURO/BNK/scenarics/Packs/pack_spots.bnk", SampleSpotMarkerModelBank()) && ok;
    ok = WriteBytes(root / "EURO/BNK/scenarics/woosh.wav", FrontEndToneWav()) && ok;
    // The showroom cars' option cinematics (none in the sample).
    ok = WriteBytes(root / "EURO/BNK/scenarics/Cinematics/car_dealer.bnk", WriteScenarioBank({})) && ok;
    // The intro's first bank, with its first cinematic (under the one spelling of the scenario folder:
    // the data is looked up without regard to case, and a second spelling would hide the first).
    // It drives one of the intro's own cars: the free-ride car in the intro's first car slot.
    ok = WriteBytes(root / "EURO/BNK/scenarics/Cinematics/intro/start.bnk",
                    SampleCinematicBank({"C_INTRO_SC_01"}, {"Car0_" + std::to_string(kSampleFreeRideCar) + "_D_CAR"})) && ok;
    // The scenario tutorial's first cinematic, which free ride plays after the intro.
    ok = WriteBytes(root / "EURO/BNK/scenarics/Cinematics/tutorial_intro.bnk", SampleCinematicBank({"C_INTRO"})) && ok;
    // The avatar screens' animation banks (the catalogue's heel layer and the showcase's set)
    // and the scenario's bank of driver and passenger avatars.
    ok = WriteBytes(root / "EURO/BNK/scenarics/Avatars/animset.bnk", WriteScenarioBank({})) && ok;
    ok = WriteSampleClothesShop(root) && ok;
    ok = WriteBytes(root / "EURO/BNK/scenarics/Avatars/avatarsdriver.bnk", SampleDriverAvatarBank()) && ok;

    // The level around the default start: level banks, areas and sectors with heights.
    for (const auto& [path, bytes] : IslandLevelBanks(kIslandStartX, kIslandStartZ))
        ok = WriteBytes(root / "EURO/BNK" / path, bytes) && ok;
    for (const auto& [path, bytes] : ZeroPointBanks())
        ok = WriteBytes(root / "EURO/BNK" / path, bytes) && ok;

    // The map's spot screens bank with its fallback picture "undf".
    ok = WriteBytes(root / "EURO/BNK/FrontEnd/AllRes/SpotsScr.bnk", WriteSpotScreensBank()) && ok;
    // The realtor's pictures of the island house: outside, garage and living room.
    {
        Bitmap2DBSpec picture;
        picture.name = "IMG_EXT";
        ok = WriteBytes(root / "EURO/BNK/FrontEnd/AllRes/RealtorScr" / (std::string(kIslandHouseName) + ".bnk"),
                        WriteBnk({{"house.2dm", 1, 2,
                                   WriteParticleMaterials({ComputeNameKey("IMG_EXT"), ComputeNameKey("IMG_GAR"),
                                                           ComputeNameKey("IMG_LVG")})},
                                  {"house.2db", 1, 3, Write2DB(picture)}})) &&
             ok;
    }
    // The map pictures of the agency and of the dealer (which the tutorial's map selects):
    // each spot's picture name and streaming cell.
    for (const auto& [code, ax, az] : {std::tuple{kIslandAgencyCode, kIslandStartX - kIslandAgencyWest, kIslandStartZ},
                                       std::tuple{kIslandDealerCode, kIslandStartX, kIslandStartZ - kIslandDealerAhead}}) {
        const int32_t row = int32_t(az / 768.0f);
        const int32_t column = (row & 1) ? int32_t((ax - 384.0f) / 768.0f) : int32_t(ax / 768.0f);
        const std::string name = std::string(code) + "_" + std::to_string(column / 8) + std::to_string(row / 8) +
                                 std::to_string(column % 8) + std::to_string(row % 8);
        Bitmap2DBSpec picture;
        picture.name = name;
        ok = WriteBytes(root / "EURO/BNK/FrontEnd/AllRes/MapScreens/Spots" / (name + ".bnk"),
                        WriteBnk({{"spot.2dm", 1, 2, WriteParticleMaterials({ComputeNameKey(name.c_str())})},
                                  {"spot.2db", 1, 3, Write2DB(picture)}})) &&
             ok;
    }
    // The island challenge's map picture, which the lobby shows.
    {
        Bitmap2DBSpec picture;
        picture.name = kIslandChallengeCode;
        ok = WriteBytes(root / "EURO/BNK/FrontEnd/AllRes/MapScreens/IGE" / (std::string(kIslandChallengeCode) + ".bnk"),
                        WriteBnk({{std::string(kIslandChallengeCode) + ".2dm", 1, 2, WriteParticleMaterials({ComputeNameKey(kIslandChallengeCode)})},
                                  {std::string(kIslandChallengeCode) + ".2db", 1, 3, Write2DB(picture)}})) &&
             ok;
    }

    // The radio logos: the sample station's and the one of the player's own stations.
    Bitmap2DBSpec sampleLogo, userLogo;
    sampleLogo.name = "radio_logo_sample";
    userLogo.name = "radio_logo_user";
    ok = WriteBytes(root / "EURO/BNK/Frontend/AllRes/RadioLogo.bnk",
                    WriteBnk({{"RadioLogo.2dm", 1, 2,
                               WriteParticleMaterials({ComputeNameKey("Sample"), ComputeNameKey("User radio")})},
                              {"Sample.2db", 1, 3, Write2DB(sampleLogo)},
                              {"User.2db", 1, 3, Write2DB(userLogo)}})) &&
         ok;

    // A small mod pack: its map, its archive and the list of its files.
    const Pack pack = WritePack({{kSamplePackFile, Bytes(kSamplePackText), 0}});
    const std::filesystem::path packFolder = root / kSamplePackFolder;
    ok = WriteBytes(packFolder / "CarPack.map", pack.map) && ok;
    ok = WriteBytes(packFolder / "CarPack.big", pack.big) && ok;
    ok = WriteText(packFolder / "files.txt", std::string(kSamplePackFile) + "\n") && ok;

    // The pack is turned on in the mod manager's state; the built-in pack holds only its
    // content descriptor, which adds a string to the Menus table.
    ok = WriteText(root / "ruvane_data/mods/mods.ini", "[SamplePack]\nEnabled = 1\n") && ok;
    ok = WriteText(root / "ruvane_data/localization/contentdesc.xml",
                   "<CONTENTDESC>\r\n  <ACTION name=\"DESC\"><us>Texts of the sample game</us></ACTION>\r\n"
                   "  <ACTION name=\"ADDDBSTRING\" table=\"KRV_Menus\" id=\"900000001\">"
                   "<us>Ruvane</us><fr>Ruvane (fr)</fr></ACTION>\r\n"
                   "</CONTENTDESC>\r\n") &&
         ok;
    // The AI's two files below the database folder, enciphered with the sample key: a
    // configuration of two traffic zones (the sample roads lie in zone 0, which weights both
    // traffic cars) and the driving coefficients of the traffic and police cars, and the 36
    // bot personality patterns in their file order.
    {
        using testsupport::AiXmlElement;
        const std::string zones =
            AiXmlElement("VEHICLE_REPARTITION", {{"nb_zones", "2"}},
                         AiXmlElement("ZONE", {{"nb_traffic_per_lane_kilometer", "8"}},
                                      AiXmlElement("VEHICLE", {{"database_id", "1006"}, {"frequency", "1"}}) +
                                          AiXmlElement("VEHICLE", {{"database_id", "1007"}, {"frequency", "0.5"}})) +
                             AiXmlElement("ZONE", {{"nb_traffic_per_lane_kilometer", "4"}},
                                          AiXmlElement("VEHICLE", {{"database_id", "1007"}, {"frequency", "1"}})));
        std::string physics;
        for (const char* car : {"1006", "1007", "2032"})
            physics += AiXmlElement("VEHICLE", {{"database_id", car}, {"friction_lat", "1.0"},
                                                {"turning_speed_c1", "5"}, {"log_max_speed", "40"}});
        // The drivers' personal speed and caution factors: without them every traffic driver's
        // speed factor is 0 and the cars never leave their insertion points.
        const auto distribution = [](const char* name, std::initializer_list<std::pair<const char*, const char*>> points) {
            std::string body;
            for (const auto& [val, freq] : points)
                body += AiXmlElement("POINT", {{"val", val}, {"freq", freq}});
            return AiXmlElement(name, {}, body);
        };
        const std::string drivers = distribution("SPEED_DISTRIB", {{"0.8", "0.2"}, {"1.0", "1"}, {"1.2", "0.2"}}) +
                                    distribution("SECDIST_DISTRIB", {{"0.2", "0.2"}, {"0.5", "1"}, {"0.8", "0.2"}});
        const std::string config =
            testsupport::AiConfigDocument(zones + AiXmlElement("VEHICLE_PHYSICS", {}, physics) + drivers);
        ok = WriteBytes(root / "EURO/BNK/DataBase/AIConfig.xml",
                        testsupport::EncipherAiDocument(config, kSampleDataBankKey)) && ok;
        std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> patterns;
        for (int d = 0; d < 3; ++d)
            for (int b = 0; b < 4; ++b)
                for (int p = 0; p < 3; ++p)
                    patterns.push_back({"BotPers_" + std::to_string(d) + "_" + std::to_string(b) + "_" + std::to_string(p),
                                        {{"bet_level", std::to_string(d + 1)}, {"max_accel", "1"}}});
        ok = WriteBytes(root / "EURO/BNK/DataBase/AIBotPers.xml",
                        testsupport::EncipherAiDocument(testsupport::AiBotPersDocument(patterns), kSampleDataBankKey)) &&
             ok;
    }
    // The camera database: the built-in group 9997 and the vehicle views of group 9998.
    ok = WriteBytes(root / "EURO/BNK/DataBase/Cameras.bin", WriteCameraDb(SampleCameraDbSpec())) && ok;
    // The game database: a few cars, brands, shops and packs, strings in English and French.
    ok = WriteMiniDatabase((root / "EURO" / "BNK").string(), kSampleDataBankKey, true, true) && ok;
    // The driver IK offsets of its vehicles (every sample row has the IK id 0): one car and
    // one bike record of the newest layout.
    {
        IkdbFile ik;
        ik.cars = {IkdbPatternCar(0)};
        ik.bikes = {IkdbPatternBike(0)};
        ok = WriteBytes(root / "EURO/BNK/DataBase/IKOffsetDB.bin", WriteIkdb(ik)) && ok;
    }
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", unsigned((kSampleDataBankKey[i / 4] >> (8 * (i % 4))) & 0xFF));
    ok = WriteText(root / kSampleKeyFile, std::string(hex) + "\n") && ok;
    ok = WriteText(root / kSampleSaveKeyFile, std::string(kSampleSaveKeyHex) + "\n") && ok;

    // The global user-interface movie GENERAL and the retail options bank, from which the first
    // start makes the system's own option movie RUVANE (a "ruvane_data/flash/" the folder
    // already holds stays as it is), in both resolutions, and the font bank of the languages
    // written in Latin letters. The options bank holds the sample its movie's sound is bound to,
    // which RUVANE keeps, so that RUVANE loads.
    for (const char* resolution : {"HiRes", "LowRes"}) {
        ok = WriteBytes(root / "EURO/BNK/Frontend" / resolution / "GENERAL.bnk",
                        SampleScreenBank("GENERAL", FlashGeneralMovie("", true))) &&
             ok;
        ok = WriteBytes(root / "EURO/BNK/FrontEnd" / resolution / "ConfigPC.bnk",
                        OptionMovieBank(OptionMovieGap::kNone, true)) &&
             ok;
        // The same movie, without the sound the movie player does not load, as the pause menu's
        // global movie by the name the flash service opens; as the login's main menu, its first
        // option key (N) starts a new career and its second (P) plays the one the profile holds.
        ok = WriteBytes(root / "EURO/BNK/Frontend" / resolution / "CONFIGPC.bnk",
                        SampleScreenBank("CONFIGPC", OptionMovie(OptionMovieGap::kNoSound, true, "ngam", "reco"))) &&
             ok;
    }
    // The intro's movie, whose avatar choice confirms itself.
    for (const char* resolution : {"HiRes", "LowRes"})
        ok = WriteBytes(root / "EURO/BNK/Frontend" / resolution / "INTRO.bnk", SampleScreenBank("INTRO", FlashIntroMovie())) &&
             ok;
    // The living room's movie (registered by the starts that run the LIVING mode's screens).
    for (const char* resolution : {"HiRes", "LowRes"})
        ok = WriteBytes(root / "EURO/BNK/Frontend" / resolution / "HOME.bnk", SampleScreenBank("HOME", FlashHomeMovie())) &&
             ok;
    // The world map's movie.
    for (const char* resolution : {"HiRes", "LowRes"})
        ok = WriteBytes(root / "EURO/BNK/Frontend" / resolution / "MAP.bnk", SampleScreenBank("MAP", FlashMapMovie())) && ok;
    ok = WriteBytes(root / "EURO/BNK/scenarics/Packs/pack_cp_virtual.bnk", SampleCheckPointTemplateBank()) && ok;
    ok = WriteBytes(root / "EURO/BNK/scenarics/Packs/pack_cp_extra.bnk", SampleCheckPointTemplateBank()) && ok;
    ok = WriteBytes(root / "EURO/BNK/IGE/SAMPLETA.IGE", SampleTimeAttackFile()) && ok;
    ok = WriteBytes(root / "EURO/BNK/IGE/SAMPLERA.IGE", SampleRaceFile(45000)) && ok;
    // The island's challenge spot runs the same race, for 16 s: the opponents pass their first
    // check point about 8 s after the go, also on a busy machine, and a career's tutorial
    // waits at the grid for the race's end.
    ok = WriteBytes(root / "EURO/BNK/IGE" / (std::string(kIslandChallengeCode) + ".IGE"), SampleRaceFile(16000)) && ok;
    ok = WriteBytes(root / "EURO/BNK/IGE/SHOPING.IGE", SampleExtraChallengeFile()) && ok;
    // The challenge editor's and the instant-challenge set-up's movies.
    for (const char* resolution : {"HiRes", "LowRes"})
        for (const char* name : {"GMEditor", "ICE"})
            ok = WriteBytes(root / "EURO/BNK/Frontend" / resolution / (std::string(name) + ".bnk"),
                            FlashMovieBank(name, FlashEditorMovie(std::string(name) == "ICE"))) &&
                 ok;
    // The lobby's challenge movie.
    for (const char* resolution : {"HiRes", "LowRes"})
        ok = WriteBytes(root / "EURO/BNK/Frontend" / resolution / "CHALLENG.bnk",
                        FlashMovieBank("CHALLENG", FlashChallengeMovie())) &&
             ok;
    // The login's title movie and the demo screens' movie.
    for (const char* resolution : {"HiRes", "LowRes"}) {
        ok = WriteBytes(root / "EURO/BNK/Frontend" / resolution / "LOG_IN.bnk", SampleScreenBank("LOG_IN", FlashLoginMovie())) &&
             ok;
        ok = WriteBytes(root / "EURO/BNK/Frontend" / resolution / "DEMO_END.bnk",
                        FlashMovieBank("DEMO_END", FlashDemoEndMovie())) &&
             ok;
    }
    // The demo screens' first pages.
    ok = WriteBytes(root / "EURO/BNK/FrontEnd/AllRes/DemoBump/intr01.jpg", FlatJpeg(64, 32, kSampleDemoPictureColours[0])) &&
         ok;
    for (int page = 1; page <= 3; ++page)
        ok = WriteBytes(root / "EURO/BNK/FrontEnd/AllRes/DemoBump" / ("outr0" + std::to_string(page) + ".jpg"),
                        FlatJpeg(64, 32, kSampleDemoPictureColours[page])) &&
             ok;
    // The save location's one profile and its common data, under the sample save key.
    {
        ok = WriteBytes(root / kSampleProfileList,
                        ProfileListFile({kSampleProfile, kSampleCareerProfile}, ProfileKey(kSampleProfile))) &&
             ok;
        uint32_t saveKey[4] = {};
        for (int i = 0; i < 16; ++i) {
            const unsigned byte = unsigned(std::stoul(std::string(kSampleSaveKeyHex + 2 * i, 2), nullptr, 16));
            saveKey[i / 4] |= uint32_t(byte) << (8 * (i % 4));
        }
        CommonDataSpec common;
        common.language = "us";
        common.width = 1280;
        common.height = 720;
        common.refresh = 60;
        std::vector<uint8_t> image = CommonDataImage(common);
        EncipherSaveImage(image, saveKey);
        ok = WriteBytes(root / kSampleCommonData, image) && ok;
        ok = WriteSampleCareerProfile(root, saveKey) && ok;
    }
    // The island house's spot bank and its living room.
    ok = WriteBytes(root / "EURO/BNK/Level/Level_0/Spots" / (std::string(kIslandHouseCode) + ".bnk"), SampleHouseSpotBank()) && ok;
    ok = WriteBytes(root / "EURO/BNK/Interior" / ("L" + std::string(kIslandHouseCode + 1) + ".bnk"), SampleHouseLivingRoomBank()) &&
         ok;
    // The island's realtor agency: its spot bank (nothing the modes look for) and its interior.
    ok = WriteBytes(root / "EURO/BNK/Level/Level_0/Spots" / (std::string(kIslandAgencyCode) + ".bnk"), SampleCinematicBank({})) &&
         ok;
    ok = WriteBytes(root / "EURO/BNK/Interior" / ("I" + std::string(kIslandAgencyCode + 1) + ".bnk"), SampleAgencyInteriorBank()) &&
         ok;
    // The market's showroom interior: four car places and its cinematics.
    ok = WriteBytes(root / "EURO/BNK/Interior/IEtrade.bnk", SampleShowroomInteriorBank()) && ok;
    // The car showcase's list movie and the shops' movie of the after-market, each shown in
    // its mode, and the after-market's default interior (an empty bank).
    for (const char* resolution : {"HiRes", "LowRes"}) {
        ok = WriteBytes(root / "EURO/BNK/Frontend" / resolution / "CAR_SHOW.bnk",
                        FlashMovieBank("CAR_SHOW", FlashCarShowMovie())) && ok;
        ok = WriteBytes(root / "EURO/BNK/Frontend" / resolution / "SHOPS.bnk", SampleScreenBank("SHOPS", FlashShopsMovie())) &&
             ok;
    }
    ok = WriteBytes(root / "EURO/BNK/Interior/IAM_E.bnk", WriteBnk({})) && ok;
    // The shop's interior without a spot: one car place.
    ok = WriteBytes(root / "EURO/BNK/Interior/ICD_15B.bnk", SampleShowroomBank()) && ok;
    // The island dealer's showroom ("I" and the spot code after its first letter), where the
    // drive into its spot leads.
    ok = WriteBytes(root / "EURO/BNK/Interior" / ("I" + std::string(kIslandDealerCode + 1) + ".bnk"), SampleShowroomBank()) &&
         ok;
    // The island rental's spot bank (the rental is placed, so the streaming loads it when it is
    // among the three nearest; nothing the modes look for: the rent's "C_RENT_A_CAR" is not in
    // it, and free ride goes on without it) and its interior, the showroom of the island
    // dealer's.
    ok = WriteBytes(root / "EURO/BNK/Level/Level_0/Spots" / (std::string(kIslandRentalCode) + ".bnk"), SampleCinematicBank({})) &&
         ok;
    ok = WriteBytes(root / "EURO/BNK/Interior" / ("I" + std::string(kIslandRentalCode + 1) + ".bnk"), SampleShowroomBank()) &&
         ok;
    // The avatar showcase's movie, and the interiors of the dressing room and of a clothes
    // shop without a spot (empty banks).
    for (const char* resolution : {"HiRes", "LowRes"})
        ok = WriteBytes(root / "EURO/BNK/Frontend" / resolution / "AVATAR.bnk",
                        FlashMovieBank("AVATAR", FlashAvatarMovie())) &&
             ok;
    // The driving HUD's movies, the world viewer's movie and the gauge artwork every car
    // without its own falls back to.
    for (const char* resolution : {"HiRes", "LowRes"}) {
        const std::pair<const char*, VmfMovie> hudMovies[] = {{"HUD", SampleHudMovie()},
                                                              {"HUD_CHA", FlashHudChallengeMovie()},
                                                              {"GAUGES", FlashGaugesMovie()},
                                                              {"SANDBOX", FlashSandboxMovie()}};
        for (const auto& [name, movie] : hudMovies) {
            // The gauges' needle is a picture: the bank holds it, so that the movie loads.
            const std::vector<uint16_t> bitmaps =
                std::string(name) == "GAUGES" ? std::vector<uint16_t>{kGaugesNeedleBitmap} : std::vector<uint16_t>{};
            ok = WriteBytes(root / "EURO/BNK/Frontend" / resolution / (std::string(name) + ".bnk"),
                            SampleScreenBank(name, movie, bitmaps)) &&
                 ok;
        }
        GaugeBankSpec gauges;
        gauges.tokens = "[HUD]\nstyle = sport\n";
        ok = WriteBytes(root / "EURO/BNK/FrontEnd" / resolution / "Gauges/Hud01.bnk", WriteGaugeBank(gauges)) && ok;
    }
    ok = WriteBytes(root / "EURO/BNK/Interior/IDR_A.bnk", SampleDressingRoomBank()) && ok;
    ok = WriteBytes(root / "EURO/BNK/Interior/IAS_A.bnk", WriteBnk({})) && ok;
    // The living room's default interior (an empty bank), for an island without a house of
    // sub-kind 2 to resolve.
    ok = WriteBytes(root / "EURO/BNK/Interior/LPH_L3A.bnk", WriteBnk({})) && ok;
    // The default garage and realtor agency interiors the house modes open without a house
    // spot (the garage's three car places, an empty agency).
    ok = WriteBytes(root / "EURO/BNK/Interior/GPH_L3A.bnk", SampleGarageBank()) && ok;
    ok = WriteBytes(root / "EURO/BNK/Interior/ire_a.bnk", WriteBnk({})) && ok;
    ok = WriteBytes(root / "EURO/BNK/Frontend/Common/font_jap.bnk", FlashMovieBank("font_jap", FlashEmptyMovie())) &&
         ok;
    // The post effects: the two radial-blur masks, and the debug font the build generates.
    ok = WriteBytes(root / "EURO/BNK/FX/radialblur.bnk", WriteRadialBlurBank()) && ok;
    // The shared world resources: a small bank or file for every holder that can fail.
    for (const auto& [path, bytes] : WorldResourceFiles())
        ok = WriteBytes(root / "EURO/BNK" / path, bytes) && ok;
    // The tyre model bank: two type-11/2 entries the physics service lists for the vehicles.
    std::vector<BnkEntrySpec> tyres(2);
    for (size_t i = 0; i < tyres.size(); ++i) {
        tyres[i].path = "Physics\\Tires\\Tyre" + std::to_string(i) + ".tir";
        tyres[i].type = 11;
        tyres[i].subtype = 2;
        tyres[i].data = Bytes("sample tyre model " + std::to_string(i));
    }
    ok = WriteBytes(root / "EURO/BNK/Physics/tires.bnk", WriteBnk(tyres)) && ok;
    // The shared car banks and the default vehicle banks the car loading falls back to.
    ok = WriteBytes(root / "EURO/BNK/Vehicules/Common_car.bnk", WriteCommonCarBank(2, 1)) && ok;
    ok = WriteBytes(root / "EURO/BNK/Vehicules/colors.bnk",
                    WriteColoursBank({{ComputeNameKey("PAINT_RED"), 0x183157B81C6C7357ull, true,
                                       {{122, {0.8f, 0.1f, 0.1f}}}}})) &&
         ok;
    VehicleBankSpec defaultBank;
    defaultBank.bitmaps = 1;
    defaultBank.uvAnimations = 1;
    for (const char* name : {"Default_Bike", "Default_Bike_I", "rim/Default/Default_F_01",
                             "rim/Mv-Agusta/Brutal_F_01", "rim/Mv-Agusta/Brutal_R_01"})
        ok = WriteBytes(root / "EURO/BNK/Vehicules" / (std::string(name) + ".bnk"), WriteVehicleBank(defaultBank)) && ok;
    // The fallback car and the free-ride car (whose row names the same bank) drive: their
    // banks carry car data, a car scene and its materials.
    // The body is the car's shape in its own frame (SampleCarMesh: body, cabin, windows, four
    // wheels and rear lights in their vertex colours), so that the window shows the car from
    // behind.
    VehicleBankSpec drivableBank = defaultBank;
    drivableBank.carData = std::vector<uint8_t>(64, 1);
    drivableBank.materials =
        WriteVehicleMaterials({{"GLASS", 0x1234, {}, {}, {}}, {"BODY_PAINT", 0x1234, {}, {}, {}}}, {1, true});
    VehicleSceneSpec drivableScene = CarDisplayScene();
    drivableScene.banks.push_back({"BODY_PAINT"});
    drivableScene.objects = {kSampleCarBodyGeometry};
    VehicleSceneNode* body = FindVehicleSceneNode(drivableScene, "BODY_HR");
    body->object = 0;
    body->bank = int(drivableScene.banks.size()) - 1;
    static_assert(kSampleCarPaintColour == kSampleWorldGrey, "the car's rear shows in the world grey");
    body->position = {0, 0, 0};
    drivableBank.scene = WriteVehicleScene(drivableScene);
    drivableBank.geometryFile = WriteSampleCarGeometry(kSampleCarBodyGeometry);
    // So do the traffic cars and the police car, each bank named after its model and version,
    // the sample bot's car (not of the traffic brand: named after its bank) and the car the
    // sample dealer offers.
    for (const char* name :
         {"Default", "Default_I", "Traffic/SUV1", "Traffic/SUV2", "Traffic/Police1", "traffic_suv_2", "alpha_rs"})
        ok = WriteBytes(root / "EURO/BNK/Vehicules" / (std::string(name) + ".bnk"), WriteVehicleBank(drivableBank)) && ok;
    // The front-end sounds: "ig_move" plays a tone.
    ok = WriteBytes(root / "EURO/BNK/FrontEnd/Sounds/FE_SND.bnk",
                    WriteFrontEndSoundBank("AddFESound ig_move ig_move.wav\n", {{"ig_move.wav", {}}})) &&
         ok;
    // The collision effects: an impact between two surfaces and its sample.
    {
        SfxConfigSpec sfx;
        sfx.samples = {"impact.wav"};
        SfxRange range;
        range.sample = 0;
        SfxVariant variant;
        variant.layers = {{{range}}};
        sfx.pairs = {{5, 5, 0, {variant}}};
        WavSpec wav;
        wav.samples = ToneSamples(4800, 1, 8000.0f, 48);
        ok = WriteBytes(root / "EURO/BNK/Sound/Physics/SFXConfig.bin", WriteSfxConfig(sfx)) && ok;
        ok = WriteBytes(root / "EURO/BNK/Sound/Physics/Samples.bnk",
                        WriteBnk({{"Sound\\Physics\\impact.wav", 0, 0, WriteWav(wav)}})) &&
             ok;
    }
    // The vehicles' common sounds and the ambiance environments (a town and a tunnel).
    {
        CommonVehicleSoundsSpec common;
        common.waves = {{"Sound\\Vehicules\\horn.wav", VehicleToneWav()}};
        ok = WriteBytes(root / "EURO/BNK/Sound/Vehicules/Common.bnk", WriteCommonVehicleSounds(common)) && ok;
        // The first car of the database, which the car showcase shows, has its own sounds.
        ok = WriteBytes(root / "EURO/BNK/Sound/Vehicules/alpha_rs_audio.bnk", WriteVehicleSoundBank({})) && ok;
        // The traffic and police cars' sounds, named after their model and version, and the
        // free-ride car's and the sample bot's car's, named after their banks.
        for (const char* traffic : {"SUV1", "SUV2", "Police1", "Default", "traffic_suv_2"})
            ok = WriteBytes(root / "EURO/BNK/Sound/Vehicules" / (std::string(traffic) + "_audio.bnk"),
                            WriteVehicleSoundBank({})) &&
                 ok;
        AmbianceCommonSpec ambiance;
        ambiance.presets = {AmbianceReverbSpec{}};
        AmbianceEnvironmentSpec town;
        town.typeName = "Town";
        town.channels = 2;
        AmbianceEnvironmentSpec tunnel;
        tunnel.typeName = "Tunnel";
        tunnel.tunnel = true;
        tunnel.rank = 1;
        ambiance.environments = {town, tunnel};
        ok = WriteBytes(root / "EURO/BNK/Sound/Ambiance/common.xmb", WriteAmbianceCommon(ambiance).bytes) && ok;
    }
    // The GPS prompts of both languages of the sample.
    for (const char* language : {"us", "fr"})
        ok = WriteBytes(root / "EURO/BNK/Sound/Voices" / language / "GPS.bnk", WriteGpsPromptBank(GpsPromptNames())) &&
             ok;
    // The first-person walk's cursor.
    ok = WriteBytes(root / "ruvane_data/first_person_pointer.2db", WriteRingCursor2DB()) && ok;
#ifdef RUVANE_BUILD_DATA_FOLDER
    // The debug font, as ./run installs it from the build.
    std::filesystem::copy_file(std::filesystem::path(RUVANE_BUILD_DATA_FOLDER) / "dbg_font_courier.2db",
                               root / "ruvane_data/dbg_font_courier.2db",
                               std::filesystem::copy_options::overwrite_existing, ec);
    ok = !ec && ok;
#endif
    return ok;
}

bool CopySampleStartFiles(const std::string& from, const std::string& to)
{
    bool copied = false;
    for (const char* written : {"Documents/Varossa/cache", "ruvane_data/flash"}) {
        std::error_code ec;
        const std::filesystem::path source = std::filesystem::path(from) / written;
        if (!std::filesystem::is_directory(source, ec))
            continue;
        const std::filesystem::path target = std::filesystem::path(to) / written;
        std::filesystem::create_directories(target, ec);
        std::filesystem::copy(source, target,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                              ec);
        if (ec)
            return false;
        copied = true;
    }
    return copied;
}

bool WriteSampleBootMovies(const std::string& path, std::string* why, const std::string& ffmpeg, int seconds,
                           int laterSeconds, int introSeconds)
{
    const std::filesystem::path root(path);
    std::error_code ec;
    if (!std::filesystem::exists(ffmpeg, ec)) {
        if (why)
            *why = ffmpeg + " is not installed (scripts/install-deps installs it)";
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        const std::filesystem::path file = root / (i < 2 ? kSampleBootMovies[i] : kSampleIntroMovie);
        std::filesystem::create_directories(file.parent_path(), ec);
        int length = i > 0 && laterSeconds > 0 ? laterSeconds : seconds;
        if (i == 2 && introSeconds > 0)
            length = introSeconds;
        char colour[64];
        std::snprintf(colour, sizeof colour, "color=c=0x%06X:s=320x180:r=25:d=%d",
                      unsigned(i < 2 ? kSampleBootMovieColours[i] : kSampleIntroMovieColour), length);
        const std::string tone = "sine=frequency=" + std::to_string(440 + 220 * i) +
                                 ":sample_rate=22050:duration=" + std::to_string(length);
        const ProgramResult result =
            RunProgram(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", colour, "-f", "lavfi", "-i", tone, "-c:v",
                                "mpeg4", "-pix_fmt", "yuv420p", "-q:v", "5", "-c:a", "pcm_s16le", "-f", "nut",
                                file.string()});
        if (result.exitCode != 0) {
            if (why)
                *why = "ffmpeg could not write " + file.string() + ": " + result.output;
            return false;
        }
    }
    // A later line of a command file wins over an earlier one.
    std::ofstream game(root / "ZeruDU.ini", std::ios::app);
    game << "BOOTMENU TRUE\n";
    if (!game && why)
        *why = "could not turn the boot movies on in " + (root / "ZeruDU.ini").string();
    return bool(game);
}

bool StartSampleInTheBlockWestOfTheStart(const std::string& path)
{
    // A later line of a command file wins over an earlier one.
    std::ofstream game(std::filesystem::path(path) / "ZeruDU.ini", std::ios::app);
    const float x = kIslandStartX - 150.0f, z = kIslandStartZ;
    game << "DEFAULTSTARTPOSITION " << x << " " << IslandHeight(x, z) + 1.0f << " " << z << "\n";
    return bool(game);
}

bool StartSampleOnTheRoadWestOfTheStart(const std::string& path)
{
    // A later line of a command file wins over an earlier one. 2 m east of the road's centre
    // line and 20 m short of the knot between its pieces (a car right on a knot belongs to
    // neither piece).
    std::ofstream game(std::filesystem::path(path) / "ZeruDU.ini", std::ios::app);
    const float x = kIslandStartX + kSampleRoadWestPlace[0], z = kIslandStartZ + kSampleRoadWestPlace[1];
    game << "DEFAULTSTARTPOSITION " << x << " " << IslandHeight(x, z) + 1.0f << " " << z << "\n";
    return bool(game);
}

bool StartSampleWhereTheBotOvertakes(const std::string& path)
{
    // A later line of a command file wins over an earlier one. Far enough along the road that
    // the bot coming in behind the car meets no junction before it passes.
    std::ofstream game(std::filesystem::path(path) / "ZeruDU.ini", std::ios::app);
    const float x = kIslandStartX + kSampleBotOvertakesPlace[0], z = kIslandStartZ + kSampleBotOvertakesPlace[1];
    game << "DEFAULTSTARTPOSITION " << x << " " << IslandHeight(x, z) + 1.0f << " " << z << "\n";
    return bool(game);
}

bool GiveSampleHitchHikerItsIntro(const std::string& path)
{
    return WriteBytes(std::filesystem::path(path) / "EURO/BNK/scenarics/Missions/scworld.bnk",
                      SampleCinematicBank({"C_INTRO_HH"}));
}

bool GiveTheSampleProfileACareer(const std::string& path)
{
    return GiveTheSampleProfileACareer(path, kSampleFreeRideCar);
}

bool GiveTheSampleProfileACareer(const std::string& path, uint32_t car)
{
    uint32_t saveKey[4] = {};
    for (int i = 0; i < 16; ++i) {
        const unsigned byte = unsigned(std::stoul(std::string(kSampleSaveKeyHex + 2 * i, 2), nullptr, 16));
        saveKey[i / 4] |= uint32_t(byte) << (8 * (i % 4));
    }
    CareerFileSpec career;
    career.driver.name = kSampleCareerDriver;
    career.driver.money = kSampleCareerMoney;
    const uint64_t home = ComputeNameKey("EPH_TEST_01");
    career.driver.house = home;
    career.garage = {{.carId = car, .uniqueId = 1, .house = home}, {.house = home}, {.house = home}};
    career.tutorial = std::vector<uint8_t>(64 * 12 + 64, 0);
    std::vector<uint8_t> file = CareerFileImage(career, saveKey);
    EncipherSaveImage(file, saveKey);
    return WriteBytes(std::filesystem::path(path) / kSampleProfileCareerFile, file);
}

bool StartSampleBeforeTheHitchHiker(const std::string& path)
{
    // A later line of a command file wins over an earlier one.
    std::ofstream game(std::filesystem::path(path) / "ZeruDU.ini", std::ios::app);
    const float z = kSampleHikerZ + 40.0f;
    game << "DEFAULTSTARTPOSITION " << kSampleHikerX << " " << IslandHeight(kSampleHikerX, z) << " " << z << "\n";
    return bool(game);
}

std::vector<uint8_t> WriteRadialBlurBank(uint32_t maskCount)
{
    static const char* const kMaskNames[3] = {"rblurmask", "rblurmaskmap", "rblurmaskextra"};
    std::vector<BnkEntrySpec> entries;
    for (uint32_t i = 0; i < maskCount && i < 3; ++i) {
        Bitmap2DBSpec mask;
        mask.name = kMaskNames[i];
        mask.width = mask.height = 4;
        mask.loadFlags = 1;
        mask.pixels.assign(4 * 4 * 4, 0xFF);
        BnkEntrySpec entry;
        entry.path = std::string("FX/") + kMaskNames[i] + ".2db";
        entry.type = 15;
        entry.subtype = 3;
        entry.data = Write2DB(mask);
        entries.push_back(std::move(entry));
    }
    return WriteBnk(entries);
}

} // namespace testsupport
