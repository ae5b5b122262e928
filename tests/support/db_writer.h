#pragma once
// Writers of the game database's files for tests: `.db` text tables, string files (8-bit
// or UTF-16 little-endian with its byte order mark), the enciphered table bank
// ("DataBase/DB.bnk") and the per-language string banks ("DataBase/DB_xx.bnk").

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct DbFieldSpec {
    std::string name;
    char type = 'i';
    uint64_t refTable = 0; // for 'r' and 'l'
};

// A table text. Cells of a row are given by field name; a missing cell is written as "0".
struct DbTableSpec {
    std::string name;        // KRV_Brands
    int64_t tableId = 0;
    int32_t categories = 1;  // 0: the table has no strings
    std::vector<DbFieldSpec> fields;
    std::vector<std::map<std::string, std::string>> rows;
    std::string lineEnd = "\r\n";
    // The cell of a field a row does not give (none here: "0", "-" for 's').
    std::map<std::string, std::string> defaultCells = {};
};

std::string WriteDbTable(const DbTableSpec& table);

struct DbStringSpec {
    uint64_t hashcode = 0;
    std::string text; // UTF-8
};

// "// name.txt" then one "{text} hashcode" per line; UTF-16 files start with FF FE.
std::vector<uint8_t> WriteDbStrings(const std::string& tableName, const std::vector<DbStringSpec>& strings,
                                    bool utf16);
// UTF-8 to UTF-16 little-endian units as bytes (no byte order mark).
std::vector<uint8_t> Utf8ToUtf16Bytes(const std::string& text);

// Table bank: one type-6 entry per (subtype, table text), each enciphered with the key.
std::vector<uint8_t> WriteDbTableBank(const std::vector<std::pair<int16_t, std::string>>& tables,
                                      const uint32_t key[4]);
// String bank: one plain type-7 entry per (subtype, string file).
std::vector<uint8_t> WriteDbStringBank(const std::vector<std::pair<int16_t, std::vector<uint8_t>>>& files);

// A small complete database: brands, cars, rims, interiors, colours, shops, tuning packs
// and menus, with the English strings in an 8-bit file and the French ones in UTF-16.
struct MiniDatabase {
    std::vector<uint8_t> tableBank;                        // DB.bnk
    std::map<std::string, std::vector<uint8_t>> stringBanks; // "us", "fr" -> DB_xx.bnk
    std::vector<std::pair<int16_t, std::string>> tables;   // plain table texts by subtype
};
// withCharacters adds the non-player character table: "Hostess_Ann", "Seller_Bob" and
// "Seller_Eve", whose configuration files are "hostess_ann", "seller_bob" and "seller_eve".
// withHouses adds the house table: "EPH_TEST_01" (3 garage places, price 50000) and
// "EPH_TEST_02" (1 place, price 12000). withTraffic adds the traffic brand's cars 1006 ("SUV"
// "1"), 1007 ("SUV" "2") and the police car 2032 ("Police" "1"). withSample adds what the
// sample game's start reads: the free-ride car 117 (`kSampleFreeRideCar`), the clothes brand
// "TORVEL" with its clothes shop and five clothes (the characters wear them), three bots and
// three achievements.
// Headers a modder might have written differently: the bots without their spawn weights, the
// car table's top speed as a hashcode cell ('x', in the room of the top speed and the 4 spare
// bytes after it), the shops' third column as a text of their strings (the clothes shop's
// "TORVEL", a dealer's "SHOP_<identity>") and another flags word of the clothes shop.
struct MiniDatabaseEdits {
    bool botsWithoutSpawnWeight = false;
    bool topSpeedAsHashcode = false;
    bool shopIdentityAsText = false;
    uint32_t clothesShopFlags = 2;
    // The agency of the second house ("EPH_TEST_02"): the sample island's, or the bonus
    // house's mark "ERE_BONUS".
    const char* cabinAgency = "ERE_A_6627";
};
MiniDatabase BuildMiniDatabase(const uint32_t key[4], bool withCharacters = false, bool withHouses = false,
                               bool withTraffic = false, bool withSample = false, const MiniDatabaseEdits& edits = {});

// The free-ride car of the sample database and its figures.
inline constexpr uint32_t kSampleFreeRideCar = 117;
inline constexpr int32_t kSampleFreeRidePower = 321;
inline constexpr uint64_t kSampleFreeRideGroup = 75900264;
inline constexpr int32_t kSampleFreeRideCameraGroup = 501;
// Its six forward gears: without ratios every gear is as long as the top one, and the launch
// clutch slips up to some 75 km/h, so that the car crawls off like a lorry.
inline constexpr int32_t kSampleFreeRideGearCount = 6;
inline constexpr float kSampleFreeRideGearRatios[kSampleFreeRideGearCount] = {3.62f, 2.19f, 1.54f, 1.21f, 1.0f, 0.83f};

// The roadster the first-play tutorial rents and the dealer sells (and the AI's first car),
// with the figures of a real one: its row's power, 0-100 time and top speed, and the weight,
// torque and six forward gears that make it pull as they say, and its length and wheelbase:
// the set-up places the axles from those two as stored, so a row without them has its front
// axle under the centre of mass and its rear one behind the body, and the rear wheels it
// drives spin on next to no load.
inline constexpr uint32_t kSampleRoadsterCar = 1001;
inline constexpr int32_t kSampleRoadsterPower = 280;
inline constexpr int32_t kSampleRoadsterTopSpeed = 248;
inline constexpr int32_t kSampleRoadsterWeight = 1390;
inline constexpr int32_t kSampleRoadsterTorque = 360;
inline constexpr int32_t kSampleRoadsterDisplacement = 2979;
inline constexpr int32_t kSampleRoadsterLength = 4150; // mm
inline constexpr int32_t kSampleRoadsterWheelbase = 2450; // mm
inline constexpr int32_t kSampleRoadsterGearCount = 6;
inline constexpr float kSampleRoadsterGearRatios[kSampleRoadsterGearCount] = {3.82f, 2.20f, 1.52f, 1.22f, 1.02f, 0.84f};

// Writes the mini database below root ("DataBase/DB.bnk", "DataBase/DB_us.bnk" ...); the
// sample game's has the characters, the houses and the sample rows too.
bool WriteMiniDatabase(const std::string& root, const uint32_t key[4], bool withTraffic = false,
                       bool sampleGame = false, const MiniDatabaseEdits& edits = {});

} // namespace testsupport
