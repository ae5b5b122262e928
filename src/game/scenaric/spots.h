#pragma once
// The island's spots: the world spot table of 64-byte records sorted by key (the first
// ".SPT" entry of type 8, subtype 19 of the level bank) and the seven placement slots that
// hold the 240-byte placement records of the resident sectors, whose entry names name them.

#include <cstddef>
#include <cstdint>

class Bank;
class CarDesc;
class FlashPlayer;
class Sector;
struct Matrix44;
struct SpotFilterBlock;

// The fields of a world spot record.
struct SpotData {
    static constexpr uint32_t kSize = 64;
    // Kinds.
    static constexpr uint8_t kHouse = 0;
    static constexpr uint8_t kChallenge = 7;
    static constexpr uint8_t kService = 8;

    static uint64_t Key(const uint8_t* record);
    static float X(const uint8_t* record);
    static float Y(const uint8_t* record);
    static float Z(const uint8_t* record);
    static uint8_t Kind(const uint8_t* record) { return record[28]; }
    static uint8_t SubKind(const uint8_t* record) { return record[29]; }
    static uint8_t RequiredLevel(const uint8_t* record) { return record[30]; }
    // A challenge's class (high 4 bits: 0 time, 1 speed, 3 race) and variant (low 4 bits).
    static uint8_t ChallengeByte(const uint8_t* record) { return record[31]; }
    // The hashcode of the spot's name text in the database's string table 7 (0: none).
    static uint64_t NameHash(const uint8_t* record);
    // The spot's road on the road network (0: none) and its segment on that road.
    static uint16_t RoadId(const uint8_t* record);
    static uint8_t Segment(const uint8_t* record) { return record[34]; }
    // 0 cars and bikes, 1 cars, 2 bikes, other none.
    static uint8_t Vehicles(const uint8_t* record) { return record[35]; }
    static uint32_t CarId(const uint8_t* record);
    static uint64_t BrandKey(const uint8_t* record);
    // 0 none, 1 brand, 2 one car, 3 one vehicle group, 4 range of groups.
    static uint8_t Restriction(const uint8_t* record) { return record[48]; }
    static uint8_t GroupIndex(const uint8_t* record) { return record[49]; }
    static uint8_t HighestGroup(const uint8_t* record) { return record[50]; }
    static uint8_t LowestGroup(const uint8_t* record) { return record[51]; }
    // The spot's code: its key's eight bytes up to the first zero.
    static void Code(const uint8_t* record, char out[9]);
    // Multi-player challenges need an online account; in hardcore mode solo challenges and
    // service sub-kinds 5 to 8 are off.
    static bool IsEnabled(const uint8_t* record);
    // The filterable description of the spot (cleared first).
    static void FillFilterBlock(const uint8_t* record, SpotFilterBlock* out);
    // Whether the player's level is below the spot's and whether a car of the player meets
    // its vehicle restriction (both false without a spot or player data).
    static void CheckPlayerAccess(const uint8_t* record, bool* levelTooLow, bool* hasEligibleCar);
    // Switches the police off and requests the mode that serves the spot; when the request
    // changed the mode, the world starts behind the spot's road and the current mode exits.
    // False for a kind or sub-kind that is not entered (a car wash without allowCarWash).
    static bool Enter(const uint8_t* record, bool allowCarWash);
};

// The fields of a sector placement record.
struct SectorSpot {
    static constexpr uint32_t kSize = 240;
    // The identity turned about X, then Y, then Z by the record's angles (identity for null);
    // the translation stays zero.
    static Matrix44& MakeRotation(Matrix44& out, const uint8_t* placement);
    static void Position(const uint8_t* placement, float out[3]);
    static float MarkerHeading(const uint8_t* placement);
};

// A car row as the spots read it.
struct SpotCarRow {
    bool bike = false;
    uint64_t groupHash = 0; // the hashcode of the row's group text
    uint64_t brandKey = 0;  // the key of the row's brand row
};

// A test seam: the facts of the player's career and of the car database the spots ask for. An entry set
// answers instead of the services; a null one reads the player data (its level, online
// account, ranking, garage and current car; level 0, no account and no ranking without a
// career) and the database's car rows (without their groups).
struct SpotTestSeam {
    int32_t (*playerLevel)() = nullptr; // 0 to 5
    bool (*isOnlineAccount)() = nullptr;
    int32_t (*savedRanking)(uint64_t key) = nullptr;
    bool (*ownsHouse)(uint64_t key) = nullptr;
    // False when the database has no row of the car.
    bool (*findCarRow)(uint32_t carId, SpotCarRow* out) = nullptr;
    // The car ids of the player's current car (false: none) and of the garage's cars.
    bool (*currentCarId)(uint32_t* out) = nullptr;
    int32_t (*garageCarCount)() = nullptr;
    uint32_t (*garageCarId)(int32_t n) = nullptr;
    // Whether the car-shop row of a dealer's key offers a car (false without the row).
    bool (*shopOffersCars)(uint64_t key) = nullptr;
};
inline SpotTestSeam gSpotTestSeam;
bool SpotFindCarRow(uint32_t carId, SpotCarRow* out);
int32_t SpotPlayerLevel();
// The player's current car (false: none), the number of the garage's cars and the n-th of them.
bool SpotsCurrentCarId(uint32_t* out);
int32_t SpotsGarageCarCount();
uint32_t SpotsGarageCarId(int32_t n);
bool SpotPlayerOwnsHouse(uint64_t key);
bool SpotIsOnlineAccount();
// The career's ranking score of a spot (1 gold; -1 without an entry or a career).
int32_t SpotSavedRanking(uint64_t key);

// The bit of a car's group among the nine of the spot filter (0x1000 << group); 0 for a
// group hashcode that is none of the nine.
uint32_t GetVehicleGroupBit(uint64_t groupHash);
// The hashcodes of car groups 0 to 6 and bike groups 0 and 1.
extern const uint64_t kSpotCarGroupHash[7];
extern const uint64_t kSpotBikeGroupHash[2];

struct VehicleRestriction {
    // Whether the car (its database row) meets a challenge's vehicle restriction.
    static bool Matches(uint32_t carId, uint8_t vehicles, uint8_t restriction, uint64_t brandKey, uint32_t wantedCarId,
                        uint8_t groupIndex, uint8_t highest, uint8_t lowest);
    static bool Matches(const CarDesc* car, uint8_t vehicles, uint8_t restriction, uint64_t brandKey,
                        uint32_t wantedCarId, uint8_t groupIndex, uint8_t highest, uint8_t lowest);
    // The spot's restriction fields (true for a null spot).
    static bool MatchesSpot(uint32_t carId, const uint8_t* spot);
};

// A locked spot gets no marker, no map item and no entry from free ride.
bool IsSpotLocked(uint64_t key);
// Feature ids of spots: bike dealers and special paint shops.
constexpr uint32_t kFeatureBikeDealers = 6237472;
constexpr uint32_t kFeatureSpecialPaint = 6137472;
// False without a career; else whether its achievements still hold the feature back.
bool IsFeatureLocked(uint32_t featureId);
// The career's stored rank of a spot (1 gold, 2, 3, 0 no place; -1 without one).
int32_t GetSpotSavedRank(uint64_t key);
// The movie's "/:SpotLockedtext" from the achievements row of the feature.
void SetSpotLockedText(FlashPlayer* movie, uint32_t featureId);

// The header of a spot table entry: magic ".SPT", version 1, layout code 6 or 7 (the chunk
// tag "SPTA" is checked apart). The number of records of that size the chunk declares and
// the entry holds: none below a 16-byte chunk, never more than lie in the entry.
bool IsSpotTableHeader(const uint8_t* entry, uint32_t size);
uint32_t SpotTableRecordCount(const uint8_t* entry, uint32_t size, uint32_t recordSize);

class SpotTable {
public:
    // Remembers the entry; records and count only for a valid header with an "SPTA" chunk.
    void Attach(const uint8_t* entryData, uint32_t size);
    void Clear();
    // Bisection over the sorted keys; null / -1 when absent or the table is empty.
    const uint8_t* Find(uint64_t key) const;
    int32_t IndexOf(uint64_t key) const;
    const uint8_t* Record(uint32_t n) const { return n < count ? records + std::size_t(n) * SpotData::kSize : nullptr; }
    // Kinds 1 to 4 (any sub-kind) and 8 (sub 0, 1, 4, 9 exactly, 2 for 2 and 3); others none.
    int32_t CountOfKind(int32_t kind, int32_t sub) const;
    // The n-th match of CountOfKind's rule; the first record when fewer match; null when empty.
    const uint8_t* FindNthOfKind(int32_t n, int32_t kind, int32_t sub) const;
    // The n-th record of exactly that kind and sub-kind and its index (null, -1 when none).
    const uint8_t* FindNthOfKindAndSub(int32_t kind, int32_t sub, int32_t n, int32_t* index) const;

    const uint8_t* entry = nullptr;
    uint32_t count = 0;
    const uint8_t* records = nullptr;
};

class SectorSpotTable {
public:
    static constexpr uint32_t kSlots = 7;
    static constexpr uint32_t kRecordSize = 240;
    struct Slot {
        const uint8_t* entry = nullptr;
        uint32_t count = 0;
        const uint8_t* records = nullptr;
        Sector* sector = nullptr;
        bool installed = false;
        bool markersSpawned = false;
    };

    // Installs the level bank's placement table of the sector into the first free slot;
    // null when the sector has one, the bank none, the header is wrong or no slot is free.
    Slot* Install(Sector* sector, Bank& levelBank, const uint8_t* worldEntry = nullptr);
    // Clears the slot holding that entry.
    void Remove(const uint8_t* entryData);
    void Remove(Slot* slot);
    void Clear();
    // The first placement record of the key, slots and records in order; null when none.
    const uint8_t* Find(uint64_t key) const;

    // Spot markers of free ride: spawned per slot, shown by the marker filter.
    void SpawnMarkers(Slot& slot, bool worldHasRecords);
    void SpawnAllMarkers(bool worldHasRecords);
    // The same, asked of the world table the scenario service holds.
    void SpawnAllMarkers();
    // Destroys every marker of the slots' sectors and clears their spawned flags.
    void RemoveAllMarkers();
    // The filter shows only that spot's marker (null: all).
    void ShowOnly(const uint8_t* spot);
    void ShowMarkers(bool show);
    void RefreshMarkers();
    // Whether a marker of the spot passes the filter.
    bool PassesFilter(const uint8_t* spot) const;

    Slot slots[kSlots];
    bool filterActive = false;
    const uint8_t* filterSpots[8] = {};
};

// The filterable description of a spot, an instant challenge or a bookmark.
struct SpotFilterBlock {
    static constexpr uint8_t kCategoryChallenge = 1;
    static constexpr uint8_t kCategoryService = 2;
    static constexpr uint8_t kCategoryBookmark = 8;
    static constexpr uint32_t kSolo = 0x200;
    static constexpr uint32_t kMulti = 0x400;
    uint8_t categories = 0;
    uint32_t challengeBits = 0;
    uint32_t serviceBits = 0;
    uint32_t menu3Bits = 0;
    uint32_t bookmarkBits = 0;
};

// The filter of the map screens and the minimap: the open menu and a selection per menu.
struct SpotFilter {
    static constexpr uint8_t kMenuChallenges = 1;
    static constexpr uint8_t kMenuServices = 2;
    static constexpr uint8_t kMenu3 = 4;
    static constexpr uint8_t kMenuBookmarks = 8;
    static constexpr uint8_t kFreeCursor = 16;
    uint8_t menu = 1;
    uint8_t savedMenu = 1;
    uint32_t challengeSelection = 0xFFFFFFFFu;
    uint32_t serviceSelection = 0xFFFFFFFFu;
    uint32_t menu3Selection = 0xFFFFFFFFu;
    uint32_t bookmarkSelection = 0xFFFFFFFFu;

    // Whether the block passes the open menu's selection; with the free cursor only a strict
    // test passes, against the menu open before it. Non-solo challenges need an online
    // account, which no career has yet; solo ones are hidden in hardcore mode.
    bool Accepts(const SpotFilterBlock& block, bool strict) const;
};
inline SpotFilter gSpotFilter;

// The world table and the placement slots the scenario service keeps.
struct SpotTables {
    SpotTable world;
    SectorSpotTable sectors;
    void Clear()
    {
        world.Clear();
        sectors.Clear();
    }
};

// The four numbers of a placement table's entry name ("...\\Spt-7-8-7-4.spt"): after the last
// separator and the text up to the first '-', four fields split by '-' (the last ends at '.'
// or the end); a field of one character is that digit, any other length 10. False when a '-'
// is missing.
bool ParseSectorTableName(const char* name, int32_t out[4]);
