#pragma once
// Writers of the island's data for tests: ".PMI" placement files from decoded values, "PST"
// object bounds tables, and the bank entries of terrain sets (a scene with an "HMAP"
// height-map instance and plain instances, its geometry, a texture-list material and
// bitmaps), area networks ("NETWORK" and "BLOCK" hierarchies of "Sector-%d-%d-%d-%d" nodes)
// and content groups of the common world bank.

#include "support/bnk_writer.h"
#include "support/render_file_writer.h"
#include "support/road_network_writer.h"
#include "support/shaded_mesh.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// ---- .PMI

struct PmiRecordSpec {
    float x = 0.0f, height = 0.0f, z = 0.0f; // local x, z in -128..896; height in min..max
    float scale[3] = {1.0f, 1.0f, 1.0f};      // x, y, z
    float angles[3] = {0.0f, 0.0f, 0.0f};     // about X, Y (heading), Z, radians
    uint16_t node = 0xFFFF;
    uint8_t grey = 128;
    std::vector<uint8_t> extra; // from record byte 32 (at most the group's data size)
    // Raw words 0 to 9 (x, height, z, scales, angles, node) instead of the values above.
    std::optional<std::vector<uint16_t>> words;
};

struct PmiGroupSpec {
    uint64_t key = 0;
    uint8_t kind = 1;
    uint16_t dataSize = 0;
    std::vector<PmiRecordSpec> records;
    std::optional<uint16_t> countOverride;
};

struct PmiSpec {
    float minHeight = 0.0f, maxHeight = 65536.0f;
    std::vector<PmiGroupSpec> groups;
    std::optional<uint32_t> groupCountOverride;
    uint16_t word0 = 0, word2 = 6;
    std::string magic = ".PMI";
};

// The quantised words of decoded values.
uint16_t PmiLocalWord(float local);
uint16_t PmiScaleWord(float scale);
uint16_t PmiAngleWord(float radians);
std::vector<uint8_t> WritePmi(const PmiSpec& spec);
// Byte offset of record r of group g in the file WritePmi writes for that description.
size_t PmiRecordOffset(const PmiSpec& spec, size_t group, size_t record);

// ---- PST

struct PstRecordSpec {
    uint64_t hashcode = 0;
    uint32_t value = 0;
    float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
};
std::vector<uint8_t> WritePst(const std::vector<PstRecordSpec>& records, uint32_t version = 100,
                              std::optional<uint32_t> countOverride = {});

// ---- terrain sets, networks and content groups

struct TerrainInstanceSpec {
    uint64_t hashcode = 0;
    float translation[3] = {0.0f, 0.0f, 0.0f};
};

// The height field of a terrain's "HMAP" object: tiles x samples + 1 heights per side, row
// by row (empty: all zero), and hole tiles (column, row), which the error pyramid marks.
struct HeightFieldSpec {
    uint32_t tiles = 16, samplesX = 16, samplesZ = 16;
    float spacing = 3.0f;
    std::vector<float> heights;
    std::vector<std::pair<uint32_t, uint32_t>> holes;
    std::optional<uint32_t> heightCountOverride; // damaged files
    uint32_t VerticesPerSide() const { return samplesX * tiles + 1; }
};

// A shape standing on a terrain set's ground: an object of its own and an instance of it at
// `translation` (a sector's instances are placed from its corner), drawn with the default
// material pair; `texture` 0 names none (the mesh is written without texture coordinates), n
// the set's model texture n - 1.
struct TerrainModelSpec {
    uint64_t hashcode = 0;
    ShadedMesh mesh;
    uint32_t texture = 0;
    float translation[3] = {0.0f, 0.0f, 0.0f};
};

struct TerrainSetSpec {
    int16_t type = 4;
    bool heightMap = true;
    std::optional<HeightFieldSpec> heightField; // with heights (a type-7 primitive)
    uint64_t heightMapHashcode = 0x484D4150; // "HMAP"
    std::vector<TerrainInstanceSpec> instances; // plain (non-height-map) instances
    uint64_t materialHashcode = 0x7E44A1;
    uint32_t materialSets = 5; // texture-list sets of the terrain material (1 to 8)
    // One 2DB per hashcode (a pattern, or the model texture of that hashcode); set n's first
    // texture names bitmaps[n] when there is one.
    std::vector<uint64_t> bitmaps;
    bool withMaterials = true; // false: no material file (nor bitmaps), the scene's materials unbound
    // The shapes on the ground and their textures; their materials follow the terrain's in the
    // material file (one untextured, then one a texture), their bitmaps the terrain's.
    std::vector<TerrainModelSpec> models;
    std::vector<Bitmap2DBSpec> modelTextures;
};
std::vector<BnkEntrySpec> TerrainSetEntries(const TerrainSetSpec& spec);

struct AreaNetworkSpec {
    int32_t areaX = 0, areaZ = 0;
    std::vector<std::pair<int32_t, int32_t>> sectors; // (column k, row j) with a child node
    float rootTranslation[3] = {0.0f, 0.0f, 0.0f};
};
// Type 5: a scene with both hierarchies, a geometry and a material file.
std::vector<BnkEntrySpec> AreaNetworkEntries(const AreaNetworkSpec& spec);

struct ContentGroupSpec {
    int16_t group = 14;
    uint32_t bitmaps = 1, materials = 1, geometries = 1, scenes = 1;
    // Instances of the first scene: hashcode, and whether it has two levels whose last names
    // bank material 1.
    std::vector<uint64_t> instances;
    std::vector<PstRecordSpec> bounds; // empty: no bounds entry
};
// Material n of the group is hashcode 0xA000 + n; with two levels an instance's last level's
// geometry names material index 1 (0x83078865CACA336D, the low-detail layer hashcode).
std::vector<BnkEntrySpec> ContentGroupEntries(const ContentGroupSpec& spec);

struct PlacementMaterialSpec {
    uint64_t hashcode = 0;
    uint64_t layerHashcode = 0;
    uint32_t slots = 3;           // of its single-texture layer
    float parameter[4] = {1.0f, 2.0f, 3.0f, 4.0f}; // parameter 0
};

struct PlacementSetSpec {
    std::vector<uint64_t> objects;             // an instance descriptor per key, two levels
    std::vector<PlacementMaterialSpec> materials; // the descriptors' material bank, in order
};
// Type 5: the placement set's scene, geometry and material file.
std::vector<BnkEntrySpec> PlacementSetEntries(const PlacementSetSpec& spec);

// ---- a generated island

// The ground of the generated island: a gentle slope (planar, so that sampled heights are
// exact at every position).
float IslandHeight(float x, float z);
// A sector's height field sampled from IslandHeight at its corner, with hole tiles.
HeightFieldSpec IslandHeightField(int32_t cornerX, int32_t cornerZ,
                                  const std::vector<std::pair<uint32_t, uint32_t>>& holes = {});
// The sample island's default start, where free ride puts its car.
constexpr float kIslandStartX = 48783.5546875f, kIslandStartZ = 52610.98828125f;
// How far east of the default start the centre of the road under it runs (along z).
constexpr float kIslandStartRoadEast = 3.0f;
// The hashcode of the island map's picture, the level terrain's one bitmap.
constexpr uint64_t kIslandMapBitmap = 0x15A1A4D0ull;
// The sample island's car dealer: its code (also its bank's name) and how far it lies ahead
// of the start, on the default start heading (-z). Its name (the database's shop row) has the
// key of the first dealer the first-play tutorial shows on the map.
inline constexpr const char* kIslandDealerCode = "CD_SAMPL";
inline constexpr const char* kIslandDealerName = "CDG_12E_9627";
constexpr uint64_t kIslandDealerKey = 0x5f45323196797a7cull;
constexpr float kIslandDealerAhead = 40.0f;
// The island's challenge: its code (the editor file's and the map picture's name), which is the
// one the first-play tutorial knows its challenge by, and how far it lies ahead of the start on
// the start's road, beyond the dealer (the tutorial sends the player from the dealer to it): its
// marker's 25 m reach takes in the place 10 m beyond the dealer where the tutorial puts the
// player, and stays clear of the dealer's footprint.
inline constexpr const char* kIslandChallengeCode = "RSFE0028";
constexpr float kIslandChallengeAhead = 72.0f;
// The island's hitch-hiker: beside the north-south road 75 m east of the start.
constexpr float kSampleHikerX = kIslandStartX + 81.0f, kSampleHikerZ = kIslandStartZ - 60.0f;
// The sample island's house: the database's second house ("EPH_TEST_02", no one's home), in
// the start's sector on the line of the start's road, 110 m ahead of the start (-z), beyond the
// junction the challenge stands in: the first-play tutorial's drive home starts 10 m behind
// the challenge, turned round, and faces the house's marker a few metres away. Its spot code,
// which names its spot bank and, with "L" for its first letter, its living room.
inline constexpr const char* kIslandHouseCode = "EPH_TE02";
inline constexpr const char* kIslandHouseName = "EPH_TEST_02";
constexpr float kIslandHouseX = kIslandStartX + kIslandStartRoadEast, kIslandHouseZ = kIslandStartZ - 110.0f;
// The island's realtor agency (kind 8, sub-kind 4) of that house, 30 m west of the start; its
// name, whose key is the one the first-play tutorial knows its agency by, and its spot code,
// which with "I" for its first letter names its interior.
inline constexpr const char* kIslandAgencyName = "ERE_A_6627";
inline constexpr const char* kIslandAgencyCode = "ERE_BONU";
constexpr float kIslandAgencyWest = 30.0f;
// The island's car rental (kind 8, sub-kind 2), where the first-play tutorial sends a new
// career: its name (the database's shop row, under the key the tutorial knows its rental by),
// its spot code, which with "I" for its first letter names its interior,
// and how far behind the start it stands on the start's road (+z).
inline constexpr const char* kIslandRentalName = "CAR_A_6725";
inline constexpr const char* kIslandRentalCode = "RNT_SAMP";
constexpr float kIslandRentalBehind = 15.0f;
// The dealer's spot bank: a "Spot_Detection" box and the "PosCarParking" marker.
std::vector<uint8_t> IslandDealerSpotBank();
// The road network of the generated island: a grid of 4 x 4 junctions 150 m apart on the
// island's ground around a position, which lies in the middle of the centre block (75 m from
// the middles of its four roads); each junction has a square area 24 m across, and every road
// is two straight pieces between the edges of its junctions' areas. A road along z runs under
// the position, kIslandStartRoadEast east of it, between two T junctions on the block's roads
// along x (the one on the +z side 52 m across); it is the network's last road.
RoadNetworkSpec IslandRoadNetwork(float x = kIslandStartX, float z = kIslandStartZ);
// The road ground of that network: one SR20 strip 8 m wide along each piece of each road.
std::vector<uint8_t> IslandRoadStrips(const RoadNetworkSpec& network);
// The banks of a level around a position: the three level banks (the island bank with the
// road network of IslandRoadNetwork as its two retail streams), the area block and the seven
// sectors that the streaming builds there, each sector with the island's heights and grass;
// the position's own sector carries the network's road strips and the island's shapes round
// the position (SampleIslandShapes: roads, buildings, trees, lamps, signposts). Paths are
// relative to the resource root ("Level/Level_0/...").
std::vector<std::pair<std::string, std::vector<uint8_t>>> IslandLevelBanks(float x, float z,
                                                                            const std::string& level = "Level_0");
// The area and the sectors at the world's zero point, with the island's ground: where a mode
// without a car streams while its camera has not moved yet, as the intro does before and
// between its cinematics.
std::vector<std::pair<std::string, std::vector<uint8_t>>> ZeroPointBanks(const std::string& level = "Level_0");

} // namespace testsupport
