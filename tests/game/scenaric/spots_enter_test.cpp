// Spots and the player: the vehicle restriction of a challenge, the player's access, the locks,
// the filter block of a spot, the placement's rotation, and entering a spot into its mode.
#include "core/matrix44.h"
#include "game/gm_base.h"
#include "game/gm_world.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenario_settings.h"
#include "game/scenaric/spots.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "player_data/gs_player_data.h"
#include "player_data/saved_garage.h"
#include "support/spot_table_writer.h"
#include "world/gs_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

using testsupport::MainSpot;

namespace {

// Car 1's row holds this brand, so the brand restriction cases accept kEnterBrand for it and
// refuse kEnterBrand + 1.
constexpr uint64_t kEnterBrand = 77;

// Car rows by id: car groups 0, 1 and 5, bike groups 0 and 1 (id 9 has no row).
const std::map<uint32_t, SpotCarRow>& SpotsEnterRows()
{
    // Built on the first call and kept, so later lookups read the same rows. A row gives the bike
    // flag, then the group hash, then the brand, where 0 stands for a car without one here.
    static const std::map<uint32_t, SpotCarRow> rows = {
        {1, {false, kSpotCarGroupHash[0], kEnterBrand}}, {2, {false, kSpotCarGroupHash[1], 0}},
        {3, {false, kSpotCarGroupHash[5], 0}},           {4, {true, kSpotBikeGroupHash[0], 0}},
        {5, {true, kSpotBikeGroupHash[1], 0}},
    };
    return rows;
}

// The hooks below capture nothing, so a test hands them its career through these globals.
// Restoring the seam does not reset them: a test that changes one has to put it back, or the next
// test starts with it.
int32_t gEnterLevel = 0;
bool gEnterOwned = false;
uint32_t gEnterCurrentCar = 0;
std::vector<uint32_t> gEnterGarage;

// Hooks over the rows above and a career of the test's level, house, car and garage.
struct SpotsEnterHooks {
    // This initializer runs before the constructor's body, so it copies the seam while it still
    // holds the earlier hooks. The destructor puts that copy back, which also drops hooks a test
    // sets or clears later on.
    SpotTestSeam saved = gSpotTestSeam;
    SpotsEnterHooks()
    {
        // An id without a row returns false and leaves the output as it was, which is how car 9
        // comes to match nothing.
        gSpotTestSeam.findCarRow = [](uint32_t id, SpotCarRow* out) {
            const auto it = SpotsEnterRows().find(id);
            if (it == SpotsEnterRows().end())
                return false;
            *out = it->second;
            return true;
        };
        gSpotTestSeam.playerLevel = [] { return gEnterLevel; };
        gSpotTestSeam.ownsHouse = [](uint64_t) { return gEnterOwned; };
        // Id 0 means no current car: the output is still written, but the result is false.
        gSpotTestSeam.currentCarId = [](uint32_t* out) {
            *out = gEnterCurrentCar;
            return gEnterCurrentCar != 0;
        };
        gSpotTestSeam.garageCarCount = [] { return int32_t(gEnterGarage.size()); };
        // There is no range check, so n has to stay below what garageCarCount returns.
        gSpotTestSeam.garageCarId = [](int32_t n) { return gEnterGarage[size_t(n)]; };
        // Key 11 is the one shop with cars to offer. The lock test gives it to one dealer and 12
        // to the other, so the two differ by stock.
        gSpotTestSeam.shopOffersCars = [](uint64_t key) { return key == 11; };
    }
    ~SpotsEnterHooks() { gSpotTestSeam = saved; }
};

// A spot whose key is its code packed little-endian.
MainSpot SpotsEnterSpot(const char* code, uint8_t kind, uint8_t sub = 0)
{
    uint64_t key = 0;
    // The first character lands in the lowest byte, and a code shorter than eight leaves the upper
    // bytes zero: "RENT" gives 0x544E4552. The cast to uint8_t keeps a negative char from
    // spreading its sign, and the widening to 64 bits allows shifts up to 56.
    for (int i = 0; i < 8 && code[i]; ++i)
        key |= uint64_t(uint8_t(code[i])) << (8 * i);
    // The 1000 comes back in the enter test, as the x of the start matrix once a spot has changed
    // the mode.
    MainSpot spot{key, code, 1000.0f, 2000.0f, kind};
    spot.subKind = sub;
    return spot;
}

} // namespace

TEST(VehicleRestriction, MatchesByRowKindAndRestriction)
{
    SpotsEnterHooks hooks;
    struct Case {
        uint32_t car;
        // As the cases use it, restriction 0 asks for nothing more, 1 for a brand, 2 for one car,
        // 3 for one group and 4 for a range of groups. The vehicles value is a separate test that
        // applies as well.
        uint8_t vehicles, restriction;
        uint64_t brand;
        uint32_t wanted;
        // High comes before low, in the order Matches takes them. In a range, group decides
        // whether bikes count: car 4, a bike of group 0, fails the range 0-1 with group 5 but
        // passes with group 0. Car 3 fails it because its group 5 lies above 1.
        uint8_t group, high, low;
        bool match;
    } cases[] = {
        // Range 0-1 with group index 5: car groups 0 and 1 only, no bike.
        {1, 0, 4, 0, 0, 5, 1, 0, true},
        {2, 0, 4, 0, 0, 5, 1, 0, true},
        {3, 0, 4, 0, 0, 5, 1, 0, false},
        {4, 0, 4, 0, 0, 5, 1, 0, false},
        // With a group index below 2 bikes of the range match too.
        {4, 0, 4, 0, 0, 0, 1, 0, true},
        {5, 0, 4, 0, 0, 1, 1, 0, true},
        // Vehicles 1 refuses bikes and 2 cars whatever the restriction; no row never matches.
        {4, 1, 0, 0, 0, 0, 0, 0, false},
        {1, 2, 0, 0, 0, 0, 0, 0, false},
        {9, 0, 0, 0, 0, 0, 0, 0, false},
        {1, 0, 0, 0, 0, 0, 0, 0, true},
        // One group: index 7 accepts nothing.
        {1, 0, 3, 0, 0, 7, 0, 0, false},
        {4, 0, 3, 0, 0, 7, 0, 0, false},
        {2, 0, 3, 0, 0, 1, 0, 0, true},
        {5, 0, 3, 0, 0, 1, 0, 0, true},
        // Brand and one car.
        {1, 0, 1, kEnterBrand, 0, 0, 0, 0, true},
        {1, 0, 1, kEnterBrand + 1, 0, 0, 0, 0, false},
        {1, 0, 2, 0, 1, 0, 0, 0, true},
        {1, 0, 2, 0, 2, 0, 0, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VehicleRestriction::Matches(c.car, c.vehicles, c.restriction, c.brand, c.wanted, c.group, c.high,
                                              c.low),
                  c.match)
            << "car " << c.car << " vehicles " << int(c.vehicles) << " restriction " << int(c.restriction)
            << " group " << int(c.group);
    // Car group n has the bit 0x1000 << n, so group 6 gives 0x40000, and the two bike groups
    // follow at 0x80000 and 0x100000. An unknown hash gives no bit.
    EXPECT_EQ(GetVehicleGroupBit(kSpotCarGroupHash[0]), 0x1000u);
    EXPECT_EQ(GetVehicleGroupBit(kSpotCarGroupHash[6]), 0x40000u);
    EXPECT_EQ(GetVehicleGroupBit(kSpotBikeGroupHash[0]), 0x80000u);
    EXPECT_EQ(GetVehicleGroupBit(kSpotBikeGroupHash[1]), 0x100000u);
    EXPECT_EQ(GetVehicleGroupBit(12345), 0u);
}

TEST(SpotData, CheckPlayerAccessByLevelAndCars)
{
    SpotsEnterHooks hooks;
    MainSpot spot = SpotsEnterSpot("RACE0001", 7, 0x30);
    spot.level = 3;
    spot.restriction = 3;
    spot.group = 0; // car group 0: car 1
    const std::vector<uint8_t> record = testsupport::WriteMainSpotTable({spot});
    // Both start true, so finding them false after the first call proves that it writes its
    // outputs even when there is no player data.
    bool low = true, eligible = true;
    SpotData::CheckPlayerAccess(record.data(), &low, &eligible);
    EXPECT_FALSE(low) << "nothing without player data";
    EXPECT_FALSE(eligible);

    // From here on player data exists, and the same record gives real answers.
    GSPlayerData player;
    gEnterLevel = 1;
    // Car 3 is of group 5 and car 2 of group 1, so neither meets the spot's group 0. Eligibility
    // has to come from car 1, which means the search goes past the first garage car.
    gEnterCurrentCar = 3;
    gEnterGarage = {2, 1};
    SpotData::CheckPlayerAccess(record.data(), &low, &eligible);
    EXPECT_TRUE(low) << "level 1 + 1 is below 3";
    EXPECT_TRUE(eligible) << "the garage's second car";
    // Level 2 + 1 equals the spot's 3, which is no longer too low. With car 1 gone from the
    // garage, the level is met but no car fits, so the two answers are shown to be independent.
    gEnterLevel = 2;
    gEnterGarage = {2};
    SpotData::CheckPlayerAccess(record.data(), &low, &eligible);
    EXPECT_FALSE(low);
    EXPECT_FALSE(eligible);
    // The garage still holds just car 2, so the current car is enough by itself.
    gEnterCurrentCar = 1;
    SpotData::CheckPlayerAccess(record.data(), &low, &eligible);
    EXPECT_TRUE(eligible) << "the current car";
    // Level, car and garage go back to their defaults for the tests that follow.
    gEnterLevel = 0;
    gEnterCurrentCar = 0;
    gEnterGarage.clear();

    // Without the career's hooks the garage's occupied places are tested in order.
    gSpotTestSeam.currentCarId = nullptr;
    gSpotTestSeam.garageCarCount = nullptr;
    gSpotTestSeam.garageCarId = nullptr;
    Garage garage;
    // The occupied places are 4 and 9 with gaps around them. Car 3 in the first does not fit, so
    // the search must skip empty places and go on to the second. The count is refreshed by hand
    // because the slots are written directly.
    garage.slots[4].Assign(3, 0, 0, 0, 1);
    garage.slots[9].Assign(1, 0, 0, 0, 2);
    garage.RefreshCount();
    // The global points at a local garage until the saved pointer is put back at the end of the
    // test, before the local one is destroyed.
    Garage* savedGarage = std::exchange(gpGarage, &garage);
    SpotData::CheckPlayerAccess(record.data(), &low, &eligible);
    EXPECT_TRUE(eligible) << "the second occupied place holds car 1";
    // With place 9 emptied, car 3 is the one left, and its group 5 does not meet the restriction.
    garage.slots[9].state = CarDesc::kStateEmpty;
    garage.RefreshCount();
    SpotData::CheckPlayerAccess(record.data(), &low, &eligible);
    EXPECT_FALSE(eligible);
    gpGarage = savedGarage;
}

TEST(SpotLocks, IsSpotLockedByKind)
{
    SpotsEnterHooks hooks;
    EngineInstance engine(nullptr, 0);
    GSScenaric service;
    MainSpot dealer = SpotsEnterSpot("", 1), emptyDealer = SpotsEnterSpot("", 2), goodies = SpotsEnterSpot("", 3),
             club = SpotsEnterSpot("", 5), wash = SpotsEnterSpot("", 8, 0), paint = SpotsEnterSpot("", 8, 1),
             lockedCode = SpotsEnterSpot("RMFE0076", 7, 0x30), clubRace = SpotsEnterSpot("CLUB0001", 7, 0x32),
             levelled = SpotsEnterSpot("LEVL0001", 7, 0x30);
    // These keys replace the packed ones, so that the shop hook can tell the dealers apart and the
    // cases can name the spots by number.
    dealer.key = 11, emptyDealer.key = 12, goodies.key = 13, club.key = 14, wash.key = 15, paint.key = 16;
    // The player's level is 0 at first, and 0 + 1 is below 2, so this race starts out locked.
    levelled.level = 2;
    std::vector<MainSpot> spots = {dealer, emptyDealer, goodies, club, wash, paint, lockedCode, clubRace, levelled};
    // The world table is kept sorted by key. Packed codes compare by their last character first,
    // so the order they are declared in is not the key order.
    std::sort(spots.begin(), spots.end(), [](const MainSpot& a, const MainSpot& b) { return a.key < b.key; });
    const std::vector<uint8_t> entry = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable(spots));
    service.GetSpotTables().world.Attach(entry.data(), uint32_t(entry.size()));

    // Spots of one kind can differ: of the two kind 8 spots, sub-kind 0 is locked and sub-kind 1
    // is open. Key 999 is in no record, and an unknown spot counts as not locked.
    struct Case {
        uint64_t key;
        bool locked;
    } cases[] = {{11, false}, {12, true}, {13, false}, {14, true}, {15, true}, {16, false},
                 {lockedCode.key, true}, {clubRace.key, true}, {levelled.key, true}, {999, false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsSpotLocked(c.key), c.locked) << std::hex << c.key;
    engine.RequestGameMode(GM_LOBBY);
    EXPECT_FALSE(IsSpotLocked(clubRace.key)) << "club races in the lobby";
    gEnterLevel = 1;
    EXPECT_FALSE(IsSpotLocked(levelled.key)) << "level 1 + 1 reaches 2";
    gEnterLevel = 0;
    // Spot 13 was open in the cases above, so the removed list alone locks it here. The settings
    // are global, hence the clearing afterwards.
    gScenaricSettings.removedSpotKeys = {13};
    EXPECT_TRUE(IsSpotLocked(13)) << "taken off the map";
    gScenaricSettings.removedSpotKeys.clear();
}

TEST(SpotData, FillFilterBlockByKind)
{
    SpotsEnterHooks hooks;
    // The masks join the group bits: seven car groups from 0x1000 to 0x40000, and two bike groups
    // at 0x80000 and 0x100000. A challenge without a restriction gets both masks.
    constexpr uint32_t kCars = 0x7F000, kBikes = 0x180000;
    MainSpot house = SpotsEnterSpot("HOUSE", 0), special = SpotsEnterSpot("PAINT", 8, 9),
             rental = SpotsEnterSpot("RENT", 8, 3), drive = SpotsEnterSpot("HACK_DRV", 7, 0x30),
             multiRace = SpotsEnterSpot("RACE0002", 7, 0x31), bikeGroup = SpotsEnterSpot("SPED0001", 7, 0x10);
    // The range 0-1 yields the car bits 0x1000 and 0x2000, plus both bike bits since vehicles does
    // not exclude bikes.
    multiRace.restriction = 4;
    multiRace.lowGroup = 0;
    multiRace.highGroup = 1;
    // Bikes alone and group 1 leave the single bit 0x100000, although car group 1 has the same
    // index.
    bikeGroup.vehicles = 2;
    bikeGroup.restriction = 3;
    bikeGroup.group = 1;
    struct Case {
        MainSpot spot;
        bool owned;
        uint8_t categories;
        uint32_t service, challenge;
    } cases[] = {
        {house, true, 2, 1, 0},
        {house, false, 2, 2, 0},
        {special, false, 2, 32, 0},
        {rental, false, 2, 2048, 0},
        {drive, false, 1, 0, 0x04 | 0x200 | 0x40 | kCars | kBikes},
        {multiRace, false, 1, 0, 0x08 | 0x400 | 0x1000 | 0x2000 | kBikes},
        {bikeGroup, false, 1, 0, 0x02 | 0x200 | 0x40 | 0x100000},
    };
    for (const Case& c : cases) {
        // The house hook reads this while the block is filled, so it is set before the call.
        // Ownership moves a house from service bit 1 to bit 2.
        gEnterOwned = c.owned;
        const std::vector<uint8_t> record = testsupport::WriteMainSpotTable({c.spot});
        SpotFilterBlock block;
        // A value other than zero, so that the zero found later must have been written by the
        // call.
        block.bookmarkBits = 5;
        SpotData::FillFilterBlock(record.data(), &block);
        EXPECT_EQ(block.categories, c.categories) << c.spot.name;
        EXPECT_EQ(block.serviceBits, c.service) << c.spot.name;
        EXPECT_EQ(block.challengeBits, c.challenge) << c.spot.name;
        EXPECT_EQ(block.bookmarkBits, 0u) << "cleared first";
    }
    gEnterOwned = false;
    // The fixture sets no ranking hook of its own, but its destructor removes this one with the
    // rest. A saved rank of 1 turns the 0x40 this spot had in the cases above into 0x20; the mask
    // 0x60 picks out those two bits.
    gSpotTestSeam.savedRanking = [](uint64_t) { return 1; };
    const std::vector<uint8_t> first = testsupport::WriteMainSpotTable({drive});
    SpotFilterBlock block;
    SpotData::FillFilterBlock(first.data(), &block);
    EXPECT_EQ(block.challengeBits & 0x60, 0x20u) << "first rank achieved";
}

TEST(SectorSpot, MakeRotationTurnsAboutXThenYThenZ)
{
    Matrix44 m;
    // A translation to be overwritten: without a record the result is a full identity, not the old
    // matrix left alone.
    m.row[3] = {5, 5, 5, 1};
    SectorSpot::MakeRotation(m, nullptr);
    EXPECT_FLOAT_EQ(m.row[3].x, 0.0f) << "identity for none";
    EXPECT_FLOAT_EQ(m.row[0].x, 1.0f);

    testsupport::SectorSpotSpec placed;
    placed.rotation[0] = 0.3f, placed.rotation[1] = 1.2f, placed.rotation[2] = -0.7f;
    // The position is set to show that MakeRotation leaves it out; x stays 0 and does not become
    // 40.
    placed.position[0] = 40.0f;
    const std::vector<uint8_t> record = testsupport::WriteSectorSpots({placed});
    SectorSpot::MakeRotation(m, record.data());
    // Three different angles are used because rotations do not commute: turning in another order
    // would give other elements.
    Matrix44 expected;
    RotateX(expected, 0.3f);
    RotateY(expected, 1.2f);
    RotateZ(expected, -0.7f);
    for (int r = 0; r < 4; ++r) {
        EXPECT_FLOAT_EQ(m.row[r].x, expected.row[r].x) << r;
        EXPECT_FLOAT_EQ(m.row[r].y, expected.row[r].y) << r;
        EXPECT_FLOAT_EQ(m.row[r].z, expected.row[r].z) << r;
    }
    EXPECT_FLOAT_EQ(m.row[3].x, 0.0f) << "the translation stays zero";
}

TEST(SpotData, EnterRequestsTheModeOfTheSpot)
{
    SpotsEnterHooks hooks;
    EngineInstance engine(nullptr, 0);
    GSScenaric service;
    // The global is emptied before the test's own world is made, and the old pointer is kept for
    // the end.
    GSWorld* savedWorld = std::exchange(gpWorld, nullptr);
    auto world = std::make_unique<GSWorld>();
    struct Case {
        MainSpot spot;
        bool owned, allowCarWash;
        // Entered is what Enter returns, and mode is the one active afterwards. They are separate:
        // the allowed car wash and "LED_STRP" return true yet stay in free ride.
        bool entered;
        int32_t mode;
    } cases[] = {
        {SpotsEnterSpot("HOUSE", 0), true, false, true, GM_LIVING},
        {SpotsEnterSpot("HOUSE", 0), false, false, true, GM_ESTATES},
        {SpotsEnterSpot("DEALER", 1), false, false, true, GM_SHOP},
        {SpotsEnterSpot("GOODIES", 3), false, false, true, GM_GOODIES},
        {SpotsEnterSpot("WASH", 8, 0), false, false, false, GM_FREE_RIDE},
        {SpotsEnterSpot("WASH", 8, 0), false, true, true, GM_FREE_RIDE},
        {SpotsEnterSpot("RENT", 8, 3), false, false, true, GM_SHOP},
        {SpotsEnterSpot("REALTOR", 8, 4), false, false, true, GM_ESTATES},
        {SpotsEnterSpot("ODD", 8, 6), false, false, false, GM_FREE_RIDE},
        {SpotsEnterSpot("ODD", 9, 0), false, false, false, GM_FREE_RIDE},
        {SpotsEnterSpot("RACE0001", 7, 0x30), false, false, true, GM_LOBBY},
        {SpotsEnterSpot("HACK_DRV", 7, 0x30), false, false, true, GM_MISSION},
        {SpotsEnterSpot("LED_STRP", 7, 0x30), false, false, true, GM_FREE_RIDE},
    };
    for (const Case& c : cases) {
        // A new mode for each case, so an exit requested by an earlier one cannot show up here.
        GameMode running;
        gpGameMode = &running;
        engine.RequestGameMode(GM_FREE_RIDE);
        // The start goes back to x 0, so 1000 afterwards can come only from this case's Enter.
        world->SetStartMatrix(Matrix44());
        gEnterOwned = c.owned;
        const std::vector<uint8_t> record = testsupport::WriteMainSpotTable({c.spot});
        EXPECT_EQ(SpotData::Enter(record.data(), c.allowCarWash), c.entered) << c.spot.name;
        EXPECT_EQ(engine.GetActiveGameMode(), c.mode) << c.spot.name;
        // Each case begins in free ride, so any other final mode means a change, and with it both
        // an exit request and a written start.
        const bool changed = c.mode != GM_FREE_RIDE;
        EXPECT_EQ(running.IsExitRequested(), changed) << c.spot.name;
        // Without roads the start is the spot's own position.
        EXPECT_FLOAT_EQ(world->GetStartLocation().row[3].x, changed ? 1000.0f : 0.0f) << c.spot.name;
    }
    // The name is not the code of any spot in the table, unlike the race below, which passes its
    // own code on.
    EXPECT_STREQ(service.currentDescription.name, "drive001");
    EXPECT_EQ(service.currentDescription.tag, 0x1DEFE4Du);

    // A challenge entered from the lobby goes on to the mission with its code as the name.
    engine.RequestGameMode(GM_LOBBY);
    // The same spot led from free ride to the lobby in the cases above; a second Enter from the
    // lobby takes the next step.
    const std::vector<uint8_t> race = testsupport::WriteMainSpotTable({SpotsEnterSpot("RACE0001", 7, 0x30)});
    EXPECT_TRUE(SpotData::Enter(race.data(), false));
    EXPECT_EQ(engine.GetActiveGameMode(), GM_MISSION);
    EXPECT_STREQ(service.currentDescription.name, "RACE0001");
    EXPECT_EQ(service.currentDescription.kind, 3u);

    // A refused request (a change in progress) writes no start and exits nothing.
    GameMode running;
    gpGameMode = &running;
    engine.RequestGameMode(GM_FREE_RIDE);
    world->SetStartMatrix(Matrix44());
    // The lock comes after the request for free ride, which it would otherwise refuse too.
    engine.SetModeChangeLock(true);
    const std::vector<uint8_t> dealer = testsupport::WriteMainSpotTable({SpotsEnterSpot("DEALER", 1)});
    // Enter returns true although the change is refused, so its result does not tell a caller that
    // the mode has changed.
    EXPECT_TRUE(SpotData::Enter(dealer.data(), false));
    EXPECT_EQ(engine.GetActiveGameMode(), GM_FREE_RIDE);
    EXPECT_FALSE(running.IsExitRequested());
    EXPECT_FLOAT_EQ(world->GetStartLocation().row[3].x, 0.0f);
    engine.SetModeChangeLock(false);

    // The running mode is a local, so the global lets go of it before the test ends.
    gpGameMode = nullptr;
    gEnterOwned = false;
    // The test's world is destroyed first and the saved pointer restored last, so nothing done on
    // destruction can disturb it.
    world.reset();
    gpWorld = savedWorld;
}

// Markers are spawned only in free ride, and the filter shows only the spot it was given.
TEST(SectorSpotTable, MarkersOnlyInFreeRideAndTheFilterShowsOneSpot)
{
    EngineInstance engine(nullptr, 0);
    SectorSpotTable table;
    SectorSpotTable::Slot& slot = table.slots[0];
    // Set beforehand, so that finding it false shows the call clears the mark outside free ride.
    slot.markersSpawned = true;
    table.SpawnMarkers(slot, true);
    EXPECT_FALSE(slot.markersSpawned) << "not in free ride";
    engine.RequestGameMode(GM_FREE_RIDE);
    // Free ride alone is not enough: markers also need its driving mode to exist.
    GameModeWorld mode;
    table.SpawnMarkers(slot, false);
    EXPECT_TRUE(slot.markersSpawned) << "set also without records";

    // The bytes are equal and serve just for their addresses: the filter tells spots apart by
    // record pointer, not by content.
    const uint8_t spots[2] = {};
    EXPECT_TRUE(table.PassesFilter(&spots[0]));
    table.ShowOnly(&spots[1]);
    EXPECT_TRUE(table.filterActive);
    EXPECT_TRUE(table.PassesFilter(&spots[1]));
    EXPECT_FALSE(table.PassesFilter(&spots[0]));
    // Null switches the filter off, so the spot it refused passes again; it does not mean showing
    // none.
    table.ShowOnly(nullptr);
    EXPECT_FALSE(table.filterActive);
    EXPECT_TRUE(table.PassesFilter(&spots[0]));
}
