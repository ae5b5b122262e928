/*
 * Reads spot tables in place from bank entries and turns them into markers, locks, filter bits and
 * game mode requests. The world table describes the spots; sector tables, one slot per installed
 * sector, say where they stand, and SpawnMarkers joins the two by the key that opens both kinds of
 * record. Tables, slots and markers hold raw pointers into bank memory, so that memory must
 * outlive them. The player's facts are asked of the gSpotTestSeam hooks first, then of the
 * services. Attach the world table before markers are spawned: in free ride, a slot handled
 * against an empty table counts as done.
 */
#include "game/scenaric/spots.h"

#include "ai/ai_math.h"
#include "ai/ai_road_lookup.h"
#include "ai/gs_ai.h"
#include "core/matrix44.h"
#include "core/unaligned.h"
#include "core/logger.h"
#include "database/car_physics_row.h"
#include "database/gs_database.h"
#include "flash/mng_flash_localize.h"
#include "filesystem/bank.h"
#include "game/gm_base.h"
#include "game/gm_world.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/entity/entity_spot_mesh.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/gs_tutorial.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenario_settings.h"
#include "game/scenaric/scenaric_tutorial.h"
#include "game/vehicle/car_desc.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "physics/physics_tuning.h"
#include "player_data/achievements_data.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_garage.h"
#include "player_data/saved_ranking.h"
#include "world/gs_world.h"
#include "world/mng_world.h"
#include "world/sector.h"
#include "world/streaming_manager.h"
#include "world/world_spot_records.h"

#include <algorithm>
#include <cstring>

namespace {

// Reads bytes 16 to 19, so the caller must know the entry is long enough; both callers run
// IsSpotTableHeader first, which demands 32 bytes.
bool SpotsHasChunk(const uint8_t* entry)
{
    return std::memcmp(entry + 16, "SPTA", 4) == 0;
}

// Declared ahead because Install needs the world table while the definition stands further down,
// beside the locks.
const SpotTable* SpotsWorldTable();

// Kinds 1 to 4 match whatever the sub-kind; kind 8 by the sub argument.
bool SpotsKindMatches(const uint8_t* record, int32_t kind, int32_t sub)
{
    if (SpotData::Kind(record) != kind)
        return false;
    if (kind >= 1 && kind <= 4)
        return true;
    // From here only services can match. A request for houses or challenges matches nothing, even
    // when the record is of that very kind.
    if (kind != SpotData::kService)
        return false;
    const uint8_t s = SpotData::SubKind(record);
    switch (sub) {
    case 0:
    case 1:
    case 4:
    case 9: return s == sub;
    // Asking for 2 also takes sub-kind 3, while asking for 3 itself falls to the default and
    // matches nothing.
    case 2: return s == 2 || s == 3;
    default: return false;
    }
}

} // namespace

// The key is the first eight bytes of the record read as one integer, the same bytes that Code
// copies out as text. The load is an unaligned one because records are read where they lie in the
// bank.
uint64_t SpotData::Key(const uint8_t* record)
{
    return LoadUnaligned<uint64_t>(record);
}

float SpotData::X(const uint8_t* record)
{
    return LoadF32(record + 16);
}

float SpotData::Y(const uint8_t* record)
{
    return LoadF32(record + 20);
}

float SpotData::Z(const uint8_t* record)
{
    return LoadF32(record + 24);
}

uint16_t SpotData::RoadId(const uint8_t* record)
{
    return LoadU16(record + 32);
}

uint32_t SpotData::CarId(const uint8_t* record)
{
    return LoadU32(record + 36);
}

uint64_t SpotData::BrandKey(const uint8_t* record)
{
    return LoadUnaligned<uint64_t>(record + 40);
}

uint64_t SpotData::NameHash(const uint8_t* record)
{
    return LoadUnaligned<uint64_t>(record + 56);
}

// The eight bytes need not hold a terminator, so a ninth is added; out must have room for all
// nine. A shorter code ends at its own zero byte.
void SpotData::Code(const uint8_t* record, char out[9])
{
    std::memcpy(out, record, 8);
    out[8] = '\0';
}

bool SpotData::IsEnabled(const uint8_t* record)
{
    if (!record)
        return false;
    const uint8_t sub = SubKind(record);
    // The low nibble of a challenge's sub-kind is its way of playing, and 1 needs an online
    // account. gpPlayerData is tested first, so without player data the spot is off even when the
    // test hook would answer yes.
    if (Kind(record) == kChallenge && (sub & 0xF) == 1 && !(gpPlayerData && SpotIsOnlineAccount()))
        return false;
    // Hardcore mode takes out the challenges whose low nibble is 0 and the services 5 to 8; the
    // other spots stay enabled.
    if (gPhysicsDebug.hardcoreMode) {
        if (Kind(record) == kChallenge && (sub & 0xF) == 0)
            return false;
        if (Kind(record) == kService && sub >= 5 && sub <= 8)
            return false;
    }
    return true;
}

// The size test comes first so that neither the tag nor the two numbers are read from a shorter
// entry. The 32 bytes are also where the records begin, so an accepted entry may still hold none.
bool IsSpotTableHeader(const uint8_t* entry, uint32_t size)
{
    if (!entry || size < 32 || std::memcmp(entry, ".SPT", 4) != 0 || LoadU32(entry + 4) != 1)
        return false;
    const uint32_t layout = LoadU32(entry + 8);
    return layout == 6 || layout == 7;
}

// The chunk size at byte 20 includes 16 bytes of its own header, and the smaller of the declared
// and the fitting count wins, so readers stay inside the entry. With 100-byte records, a chunk of
// 416 declares 4, but an entry of 332 bytes has room for 3, so the answer is 3. A chunk under 16
// gives 0 instead of wrapping round.
uint32_t SpotTableRecordCount(const uint8_t* entry, uint32_t size, uint32_t recordSize)
{
    if (!entry || size < 32 || !recordSize)
        return 0;
    const uint32_t chunk = LoadU32(entry + 20);
    const uint32_t declared = chunk >= 16 ? (chunk - 16) / recordSize : 0;
    return std::min(declared, (size - 32) / recordSize);
}

// ---- world table

void SpotTable::Attach(const uint8_t* entryData, uint32_t size)
{
    // The challenges' information log has no prescribed content: with its switch on, every
    // attach reports the open end and goes on.
    if (gScenaricSettings.logChallengesInfo)
        UNIMPLEMENTED();
    // The entry is kept even when its header is refused below. Whether the table is usable shows
    // in records and count, which then stay null and 0 so that lookups find nothing.
    entry = entryData;
    records = nullptr;
    count = 0;
    if (!IsSpotTableHeader(entryData, size) || !SpotsHasChunk(entryData))
        return;
    records = entryData + 32;
    count = SpotTableRecordCount(entryData, size, SpotData::kSize);
}

void SpotTable::Clear()
{
    entry = nullptr;
    records = nullptr;
    count = 0;
}

int32_t SpotTable::IndexOf(uint64_t key) const
{
    return WorldSpotRecords{records, count}.IndexOf(key);
}

// The result points into the attached entry and is not a copy, so it must not be used once that
// memory is gone.
const uint8_t* SpotTable::Find(uint64_t key) const
{
    const int32_t index = IndexOf(key);
    return index < 0 ? nullptr : Record(uint32_t(index));
}

int32_t SpotTable::CountOfKind(int32_t kind, int32_t sub) const
{
    int32_t n = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (SpotsKindMatches(Record(i), kind, sub))
            ++n;
    return n;
}

// n counts matches from 0 in table order. When there are too few, record 0 comes back whatever its
// kind, so null means an empty table and not "no such spot"; bound n with CountOfKind when the
// kind matters.
const uint8_t* SpotTable::FindNthOfKind(int32_t n, int32_t kind, int32_t sub) const
{
    if (!records || !count)
        return nullptr;
    int32_t seen = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (SpotsKindMatches(Record(i), kind, sub) && seen++ == n)
            return Record(i);
    return Record(0);
}

// Compares kind and sub-kind exactly, without the grouping of SpotsKindMatches, so sub 2 does not
// include 3 here. Too large an n gives null and an index of -1, with no fallback to the first
// record.
const uint8_t* SpotTable::FindNthOfKindAndSub(int32_t kind, int32_t sub, int32_t n, int32_t* index) const
{
    int32_t seen = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* r = Record(i);
        if (SpotData::Kind(r) == kind && SpotData::SubKind(r) == sub && seen++ == n) {
            if (index)
                *index = int32_t(i);
            return r;
        }
    }
    if (index)
        *index = -1;
    return nullptr;
}

// ---- placement slots

SectorSpotTable::Slot* SectorSpotTable::Install(Sector* sector, Bank& levelBank, const uint8_t* worldEntry)
{
    if (!sector || !levelBank.IsLoaded())
        return nullptr;
    // A sector may hold one slot only. A second install returns null, just as a failed one does,
    // and leaves the first slot as it was.
    for (const Slot& slot : slots)
        if (slot.entry && slot.sector == sector)
            return nullptr;
    // The order of these four numbers must be that of the fields in the table's name, since they
    // are compared one by one with what ParseSectorTableName returns.
    const int32_t cell[4] = {sector->cell.areaX, sector->cell.areaZ, sector->cell.sectorX, sector->cell.sectorZ};
    BankEntry found;
    bool any = false;
    const uint32_t entries = levelBank.View().GetEntryCount();
    for (uint32_t i = 0; i < entries && !any; ++i) {
        if (levelBank.View().GetEntry(int32_t(i), found) != BankData::kOk)
            break;
        int32_t numbers[4];
        // The tests run from left to right: a name is parsed only for an entry of the right type
        // that is not the world table, and numbers is compared only after a successful parse. A
        // match ends the loop with found still holding that entry.
        any = found.type == 8 && found.subtype == 19 && found.data != worldEntry &&
              ParseSectorTableName(found.name.c_str(), numbers) && std::equal(numbers, numbers + 4, cell);
    }
    if (!any)
        return nullptr;
    Slot* free = nullptr;
    for (Slot& slot : slots)
        if (!slot.entry) {
            free = &slot;
            break;
        }
    // Nothing has been changed up to here, so a full set of slots or a refused header leaves the
    // table as it was.
    if (!free || !IsSpotTableHeader(found.data, found.usableSize))
        return nullptr;
    *free = Slot();
    // Entry, sector and records must be in place before SpawnMarkers runs, because it works from
    // the slot alone.
    free->entry = found.data;
    free->sector = sector;
    // An entry with a good header but without the chunk still takes the slot, with no records. The
    // sector then counts as installed and simply has no spots.
    if (SpotsHasChunk(found.data)) {
        free->records = found.data + 32;
        free->count = SpotTableRecordCount(found.data, found.usableSize, kRecordSize);
    }
    const SpotTable* world = SpotsWorldTable();
    SpawnMarkers(*free, world && world->count != 0);
    free->installed = true;
    return free;
}

// A null argument is ignored because free slots have a null entry too. Only the slot is reset:
// RemoveAllMarkers finds the marker entities through slot.sector, so it has to run before this if
// they are to be taken down.
void SectorSpotTable::Remove(const uint8_t* entryData)
{
    for (Slot& slot : slots)
        if (entryData && slot.entry == entryData)
            slot = Slot();
}

void SectorSpotTable::Remove(Slot* slot)
{
    if (slot)
        *slot = Slot();
}

void SectorSpotTable::Clear()
{
    for (Slot& slot : slots)
        slot = Slot();
}

// Looks only through the slots in use, so null can also mean that the spot's sector is not
// installed, not that the spot is unknown.
const uint8_t* SectorSpotTable::Find(uint64_t key) const
{
    for (const Slot& slot : slots)
        for (uint32_t r = 0; slot.records && r < slot.count; ++r) {
            const uint8_t* record = slot.records + size_t(r) * kRecordSize;
            if (SpotData::Key(record) == key)
                return record;
        }
    return nullptr;
}

// ---- the filter

bool SpotFilter::Accepts(const SpotFilterBlock& block, bool strict) const
{
    uint32_t m = menu;
    // With the free cursor bit set, a caller that is not strict accepts nothing, while a strict
    // one is answered by the menu that was saved.
    if (m & kFreeCursor) {
        if (!strict)
            return false;
        m = savedMenu;
    }
    uint32_t e = 0, s = 0;
    uint32_t groups[4] = {};
    uint32_t groupCount = 0;
    // The menu bits are tried in the order challenges, services, menu 3, bookmarks, and the first
    // one set decides. Bookmarks add no group, so for them the category test further down is the
    // whole answer.
    if (m & kMenuChallenges) {
        e = block.challengeBits;
        s = challengeSelection;
        const bool solo = (e & SpotFilterBlock::kSolo) != 0;
        if (!solo && !SpotIsOnlineAccount())
            return false;
        if (solo && gPhysicsDebug.hardcoreMode)
            return false;
        // Each mask is one question put to the bits that FillFilterBlock writes: 0xE00 the way of
        // playing, 0x1F the type from the high nibble, 0x60 the saved rank, 0x1FF000 the nine
        // vehicle groups.
        groups[groupCount++] = 0xE00;
        groups[groupCount++] = 0x1F;
        // FillFilterBlock sets a rank bit only for challenges that are neither play 1 nor play 2.
        // One without a rank bit would fail this group, so a challenge that is not solo is spared
        // it when both rank bits are selected.
        if (solo || (s & 0x60) != 0x60)
            groups[groupCount++] = 0x60;
        groups[groupCount++] = 0x1FF000;
    } else if (m & kMenuServices) {
        e = block.serviceBits;
        s = serviceSelection;
        if (e & (512u | 1024u)) {
            UNIMPLEMENTED_ONCE(); // drive-ins and clubs are not built
            return false;
        }
        // All service bits form a single group, so one bit shared with the selection is enough.
        groups[groupCount++] = 0xFFFFFFFFu;
    } else if (m & kMenu3) {
        // Menu 3 has its own bits and selection and is settled here, without the group test below.
        return (block.categories & ~m) == 0 && (block.menu3Bits & menu3Selection) != 0;
    } else if (!(m & kMenuBookmarks)) {
        return false;
    }
    if (block.categories & ~m)
        return false;
    // Each group must pass. One bit shared with the selection passes it; with bits selected but
    // none shared it fails; with none selected it passes only if the spot has every bit of the
    // group. A challenge for car groups 0 to 6 has 0x7F000: selecting 0x1000 lets it through,
    // selecting only 0x80000 rejects it, and selecting no vehicle group rejects it too, since
    // 0x1FF000 is not complete.
    for (uint32_t g = 0; g < groupCount; ++g) {
        const uint32_t a = groups[g] & s;
        if (e & a)
            continue;
        if (a || (e & groups[g]) != groups[g])
            return false;
    }
    return true;
}

// Takes four fields, each led by a dash, from the file name. A field of one character is read as
// its digit and one of any other length as 10, so "a/b-0-3-10-2.x" gives 0, 3, 10, 2. On false,
// out may be partly written and must not be used.
bool ParseSectorTableName(const char* name, int32_t out[4])
{
    if (!name)
        return false;
    const char* p = name;
    for (const char* c = name; *c; ++c)
        if (*c == '/' || *c == '\\')
            p = c + 1;
    // The search starts after the last separator, so dashes in folder names are not taken for
    // fields.
    p = std::strchr(p, '-');
    for (int32_t f = 0; f < 4; ++f) {
        if (!p || *p != '-')
            return false;
        const char* start = ++p;
        while (*p && *p != '-' && *p != '.')
            ++p;
        out[f] = p - start == 1 ? int32_t(*start - '0') : 10;
    }
    return true;
}

// ---- the career's and the database's facts

namespace {

// The row's vehicle group is the hashcode of its "group" text, read by the field's header name.
bool SpotsDatabaseCarRow(uint32_t carId, SpotCarRow* out)
{
    const uint8_t* row = gpDatabase ? gpDatabase->FindCar(carId) : nullptr;
    if (!row)
        return false;
    const CarPhysicsRow physics = ReadCarPhysicsRow(row);
    out->bike = gpDatabase->IsBike(&physics);
    const uint8_t* brand = gpDatabase->GetCarBrand(row);
    // A car whose brand is not found gets key 0 and still counts as a found row.
    out->brandKey = brand ? LoadUnaligned<uint64_t>(brand) : 0;
    out->groupHash = physics.groupHash;
    return true;
}

} // namespace

// The row is filled in a local first, so out keeps its old content when the car is unknown. A null
// out just asks whether the car exists.
bool SpotFindCarRow(uint32_t carId, SpotCarRow* out)
{
    SpotCarRow row;
    const bool found = gSpotTestSeam.findCarRow ? gSpotTestSeam.findCarRow(carId, &row) : SpotsDatabaseCarRow(carId, &row);
    if (found && out)
        *out = row;
    return found;
}

namespace {

IPlayerData* SpotsCareer()
{
    return gpPlayerData ? gpPlayerData->Get() : nullptr;
}

} // namespace

// The level is counted from 0 to 5, while the records count their required level from 1; this is
// why the comparisons with RequiredLevel add 1. Without a career the level is 0.
int32_t SpotPlayerLevel()
{
    if (gSpotTestSeam.playerLevel)
        return std::clamp(gSpotTestSeam.playerLevel(), 0, 5);
    IPlayerData* career = SpotsCareer();
    return career ? std::clamp(int32_t(career->GetAchievements().ComputeLevel()), 0, 5) : 0;
}

bool SpotPlayerOwnsHouse(uint64_t key)
{
    if (gSpotTestSeam.ownsHouse)
        return gSpotTestSeam.ownsHouse(key);
    return gpGarage && gpGarage->OwnsHouse(key);
}

bool SpotIsOnlineAccount()
{
    if (gSpotTestSeam.isOnlineAccount)
        return gSpotTestSeam.isOnlineAccount();
    return gpPlayerData && gpPlayerData->IsOnlineAccount();
}

// Without a career the answer is -1, which FillFilterBlock treats like any other rank than 1.
int32_t SpotSavedRanking(uint64_t key)
{
    if (gSpotTestSeam.savedRanking)
        return gSpotTestSeam.savedRanking(key);
    IPlayerData* career = SpotsCareer();
    return career ? career->GetRanking().GetScore(key) : -1;
}

// ---- vehicle groups and restrictions

const uint64_t kSpotCarGroupHash[7] = {73900264, 74900264, 75900264, 76900264, 77900264, 78900264, 79900264};
// The place in these two tables is the group index that the records use, and it also selects the
// filter bit, so the order must not change.
const uint64_t kSpotBikeGroupHash[2] = {76800264, 77800264};

// Cars take bits 12 to 18 and bikes the two after them. Hash 75900264 is car group 2 and gives
// 0x4000; 77800264 is bike group 1 and gives 0x1000 << 8, that is 0x100000. An unknown group gives
// 0, which adds nothing when it is or-ed into a filter block.
uint32_t GetVehicleGroupBit(uint64_t groupHash)
{
    for (uint32_t g = 0; g < 7; ++g)
        if (groupHash == kSpotCarGroupHash[g])
            return 0x1000u << g;
    for (uint32_t g = 0; g < 2; ++g)
        if (groupHash == kSpotBikeGroupHash[g])
            return 0x1000u << (7 + g);
    return 0;
}

bool VehicleRestriction::Matches(uint32_t carId, uint8_t vehicles, uint8_t restriction, uint64_t brandKey,
                                 uint32_t wantedCarId, uint8_t groupIndex, uint8_t highest, uint8_t lowest)
{
    // A car the database does not know fails here, even for a spot without a restriction.
    SpotCarRow row;
    if (!SpotFindCarRow(carId, &row))
        return false;
    // 1 admits cars only and 2 bikes only; any other value admits both.
    if ((!row.bike && vehicles == 2) || (row.bike && vehicles == 1))
        return false;
    const uint64_t g = row.groupHash;
    switch (restriction) {
    case 1: return row.brandKey == brandKey;
    case 2: return carId == wantedCarId;
    case 3:
        // The one index is read against the table of the vehicle's own type: 0 to 6 for cars, 0
        // and 1 for bikes. The range test must come before the table is read.
        if (!row.bike)
            return vehicles != 2 && groupIndex <= 6 && g == kSpotCarGroupHash[groupIndex];
        return groupIndex <= 1 && g == kSpotBikeGroupHash[groupIndex];
    case 4:
        // Both ends are included, and a lowest above the highest matches nothing. The counter is
        // wider than the byte it runs to, so a highest of 255 still ends the loop.
        for (uint32_t i = lowest; i <= highest; ++i) {
            const bool car = !row.bike && i < 7 && g == kSpotCarGroupHash[i];
            const bool bike = row.bike && i < 2 && g == kSpotBikeGroupHash[i];
            if (car || (groupIndex < 2 && bike))
                return true;
        }
        return false;
    // Restriction 0 and unlisted values ask for nothing beyond the vehicle type tested above.
    default: return true;
    }
}

bool VehicleRestriction::Matches(const CarDesc* car, uint8_t vehicles, uint8_t restriction, uint64_t brandKey,
                                 uint32_t wantedCarId, uint8_t groupIndex, uint8_t highest, uint8_t lowest)
{
    return car && Matches(car->GetCarId(), vehicles, restriction, brandKey, wantedCarId, groupIndex, highest, lowest);
}

// No spot means no restriction, so any car matches, even one the database does not know.
bool VehicleRestriction::MatchesSpot(uint32_t carId, const uint8_t* spot)
{
    if (!spot)
        return true;
    return Matches(carId, SpotData::Vehicles(spot), SpotData::Restriction(spot), SpotData::BrandKey(spot),
                   SpotData::CarId(spot), SpotData::GroupIndex(spot), SpotData::HighestGroup(spot),
                   SpotData::LowestGroup(spot));
}

// The player's current car and the garage's cars: the hooks', else the player data's.
bool SpotsCurrentCarId(uint32_t* out)
{
    if (gSpotTestSeam.currentCarId)
        return gSpotTestSeam.currentCarId(out);
    const GarageSlot* slot = gpPlayerData ? gpPlayerData->GetCurrentCarSlot() : nullptr;
    // An empty current slot returns false and leaves out unwritten, so callers must test the
    // result before using the id.
    if (!slot || !slot->IsValid())
        return false;
    *out = slot->GetCarId();
    return true;
}

int32_t SpotsGarageCarCount()
{
    if (gSpotTestSeam.garageCarCount)
        return gSpotTestSeam.garageCarCount();
    return gpGarage ? gpGarage->GetCount() : 0;
}

// The n-th occupied place among the garage's 641 (place 0 when there are fewer).
uint32_t SpotsGarageCarId(int32_t n)
{
    if (gSpotTestSeam.garageCarId)
        return gSpotTestSeam.garageCarId(n);
    // n counts occupied places and not slot indices: with slots 0, 3 and 7 taken, n = 1 gives the
    // car in slot 3. The garage must exist here; without one SpotsGarageCarCount answers 0 unless
    // its hook is set, so the loop in CheckPlayerAccess does not call this.
    int32_t seen = 0;
    for (uint32_t i = 0; i < Garage::kAllSlots; ++i)
        if (gpGarage->slots[i].IsValid() && seen++ == n)
            return gpGarage->slots[i].GetCarId();
    return gpGarage->slots[0].GetCarId();
}

void SpotData::CheckPlayerAccess(const uint8_t* record, bool* levelTooLow, bool* hasEligibleCar)
{
    bool tooLow = false, eligible = false;
    if (record && gpPlayerData) {
        // A required level of 0 asks for nothing. For a required 3, player level 1 is too low (1 +
        // 1 < 3) and level 2 is enough.
        tooLow = RequiredLevel(record) != 0 && SpotPlayerLevel() + 1 < RequiredLevel(record);
        uint32_t current = 0;
        // The current car is tried first, and the garage is searched only while no car has
        // matched. Both answers stay false without a record or player data.
        eligible = SpotsCurrentCarId(&current) && VehicleRestriction::MatchesSpot(current, record);
        const int32_t cars = SpotsGarageCarCount();
        for (int32_t n = 0; !eligible && n < cars; ++n)
            eligible = VehicleRestriction::MatchesSpot(SpotsGarageCarId(n), record);
    }
    if (levelTooLow)
        *levelTooLow = tooLow;
    if (hasEligibleCar)
        *hasEligibleCar = eligible;
}

// ---- placement records

Matrix44& SectorSpot::MakeRotation(Matrix44& out, const uint8_t* placement)
{
    // out is reset first because the rotations build on what it holds. The order X, Y, Z is part
    // of the result, and a null placement leaves the default matrix.
    out = Matrix44();
    if (placement) {
        RotateX(out, LoadF32(placement + 16));
        RotateY(out, LoadF32(placement + 20));
        RotateZ(out, LoadF32(placement + 24));
    }
    return out;
}

void SectorSpot::Position(const uint8_t* placement, float out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = LoadF32(placement + 32 + 4 * i);
}

// This is a separate value from the three angles at bytes 16 to 24. SpawnMarkers turns its markers
// by this heading alone.
float SectorSpot::MarkerHeading(const uint8_t* placement)
{
    return LoadF32(placement + 44);
}

// ---- locks

namespace {

constexpr const char* kSpotsLockedChallenges[] = {"RMFE0076", "TSFE0049", "RSFE0044",
                                                  "TSFE0050", "RMFE0077", "RSFE0043"};

// The table may be there and still be empty, so callers that need records test its count as well.
const SpotTable* SpotsWorldTable()
{
    return gpScenaric ? &gpScenaric->GetSpotTables().world : nullptr;
}

int32_t SpotsRequestedMode()
{
    return gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
}

bool SpotsDealerOffersCars(uint64_t key)
{
    if (gSpotTestSeam.shopOffersCars)
        return gSpotTestSeam.shopOffersCars(key);
    // The shop is looked up by the spot's own key. A dealer the database does not know offers no
    // cars, and IsSpotLocked then locks it.
    const uint8_t* shop = gpDatabase ? gpDatabase->FindCarShopByName(key) : nullptr;
    return shop && gpDatabase->CountShopCars(shop) != 0;
}

} // namespace

// The removed keys come first, so they lock a spot even when the world table is absent or lacks
// the key. A key that is neither removed nor in the table counts as not locked, so this is no test
// of whether a spot exists.
bool IsSpotLocked(uint64_t key)
{
    const std::vector<uint64_t>& removed = gScenaricSettings.removedSpotKeys;
    if (std::find(removed.begin(), removed.end(), key) != removed.end())
        return true;
    const SpotTable* table = SpotsWorldTable();
    const uint8_t* spot = table ? table->Find(key) : nullptr;
    if (!spot)
        return false;
    switch (SpotData::Kind(spot)) {
    case 1:
    case 2: return !SpotsDealerOffersCars(key);
    case 5: UNIMPLEMENTED_ONCE(); return true; // clubs are not built
    case 6: UNIMPLEMENTED_ONCE(); return true; // nor drive-ins
    case SpotData::kChallenge: {
        char code[9];
        SpotData::Code(spot, code);
        // These codes are locked whatever the mode or the player's level.
        for (const char* locked : kSpotsLockedChallenges)
            if (std::strcmp(code, locked) == 0)
                return true;
        const int32_t mode = SpotsRequestedMode();
        // Challenges of play 2 are open only in the club and the lobby. SpawnMarkers works in free
        // ride, so there it finds them locked and gives them no marker.
        if ((SpotData::SubKind(spot) & 0xF) == 2 && mode != GM_CLUB && mode != GM_LOBBY)
            return true;
        const uint8_t level = SpotData::RequiredLevel(spot);
        return level != 0 && SpotPlayerLevel() + 1 < level;
    }
    // Sub-kind 0 is locked and so gets no marker, yet Enter still takes it when allowCarWash is
    // set.
    case SpotData::kService: return SpotData::SubKind(spot) == 0;
    default: return false;
    }
}

int32_t GetSpotSavedRank(uint64_t key)
{
    return SpotSavedRanking(key);
}

bool IsFeatureLocked(uint32_t featureId)
{
    if (!gpPlayerData)
        return false;
    // Without a career loaded there is nothing to hold the feature back.
    IPlayerData* career = SpotsCareer();
    return career && career->GetAchievements().IsLocked(featureId);
}

void SetSpotLockedText(FlashPlayer* movie, uint32_t featureId)
{
    if (!movie || !gpDatabase || !gpMngFlashLocalize || !gpDatabase->RowsUsable(kDbAchievements))
        return;
    const DbLayout& layout = gpDatabase->Layout(kDbAchievements);
    for (uint32_t i = 0; i < gpDatabase->rowCount[kDbAchievements]; ++i) {
        const uint8_t* row = gpDatabase->Row(kDbAchievements, i);
        const uint64_t key = layout.Hash(row, AchievementField::key);
        // Rows with key 0 are passed over, so feature 0 sets no text. The search goes on after a
        // match, and if several rows share a key the last one's text stays.
        if (key == 0 || key != featureId)
            continue;
        const char* description = layout.Text(row, AchievementField::description);
        gpMngFlashLocalize->SetVariableText(movie, description ? description : "", "/:SpotLockedtext", nullptr);
    }
}

// ---- the filter block

void SpotData::FillFilterBlock(const uint8_t* record, SpotFilterBlock* out)
{
    *out = SpotFilterBlock();
    if (!record)
        return;
    const uint8_t kind = Kind(record), sub = SubKind(record);
    if (kind != kChallenge) {
        // Indexed by kind: kind 3 gives 256, kinds 5 and 6 give 1024 and 512, the two bits that
        // Accepts turns down. Kind 0 gives no bit, and the block then stays without a category.
        static constexpr uint32_t kServiceBit[] = {0, 8, 16, 256, 128, 1024, 512};
        uint32_t bit = 0;
        // The bit depends on who owns the house at this moment, so a stored block has to be filled
        // again after a purchase.
        if (kind == kHouse)
            bit = SpotPlayerOwnsHouse(Key(record)) ? 1u : 2u;
        else if (kind < std::size(kServiceBit))
            bit = kServiceBit[kind];
        else if (kind == kService)
            bit = sub == 0 ? 64u : sub == 1 || sub == 9 ? 32u : sub == 4 ? 4u : 2048u;
        if (bit) {
            out->categories = SpotFilterBlock::kCategoryService;
            out->serviceBits = bit;
        }
        return;
    }
    out->categories = SpotFilterBlock::kCategoryChallenge;
    uint32_t e = 0;
    char code[9];
    Code(record, code);
    const uint32_t nibble = sub >> 4;
    // HACK_DRV alone gets 0x04 and HACK_HVK gets no type bit at all. For other codes the high
    // nibble decides: 1 gives 0x02, 3 gives 0x08 and the rest 0x01.
    if (std::strcmp(code, "HACK_DRV") == 0)
        e |= 0x04;
    else if (std::strcmp(code, "HACK_HVK") != 0)
        e |= nibble == 1 ? 0x02u : nibble == 3 ? 0x08u : 0x01u;
    // Plays 1 and 2 get one bit each. Any other play gets 0x200 and a rank bit as well: 0x20 for a
    // saved rank of 1, and 0x40 for any other, including none saved.
    const uint32_t play = sub & 0xF;
    if (play == 1)
        e |= 0x400;
    else if (play == 2)
        e |= 0x800;
    else
        e |= 0x200u | (SpotSavedRanking(Key(record)) == 1 ? 0x20u : 0x40u);
    const uint8_t vehicles = Vehicles(record);
    const bool cars = vehicles == 0 || vehicles == 1, bikes = vehicles == 0 || vehicles == 2;
    // Both ends are included: groups(0, 6) sets 0x7F000 for the cars and groups(7, 8) sets
    // 0x180000 for the bikes.
    auto groups = [&e](uint32_t from, uint32_t to) {
        for (uint32_t g = from; g <= to; ++g)
            e |= 0x1000u << g;
    };
    const uint8_t group = GroupIndex(record), high = HighestGroup(record), low = LowestGroup(record);
    switch (Restriction(record)) {
    case 0:
        if (cars)
            groups(0, 6);
        if (bikes)
            groups(7, 8);
        break;
    case 1:
    case 2: {
        // The groups of the brand's cars, or of the one car.
        if (Restriction(record) == 2) {
            SpotCarRow row;
            if (SpotFindCarRow(CarId(record), &row))
                e |= GetVehicleGroupBit(row.groupHash);
        } else if (gpDatabase) {
            // A brand's groups are not stored with the record, so the whole vehicle list is walked
            // and the group bit of each car of that brand is added.
            for (const auto& vehicle : gpDatabase->Vehicles()) {
                SpotCarRow row;
                if (vehicle && SpotFindCarRow(vehicle->carId, &row) && row.brandKey == BrandKey(record))
                    e |= GetVehicleGroupBit(row.groupHash);
            }
        }
        break;
    }
    // One index serves both types, as in VehicleRestriction::Matches: with vehicles 0 and group 1,
    // car group 1 (0x2000) and bike group 1 (0x100000) are both set. An index beyond the car
    // groups sets all nine bits when cars are admitted; for bikes alone, anything above 1 does so.
    case 3:
        if (cars) {
            if (group <= 6)
                groups(group, group);
            else
                groups(0, 8);
        }
        if (bikes) {
            if (group == 0)
                groups(7, 7);
            else if (group == 1)
                groups(8, 8);
            else if (vehicles == 2)
                groups(0, 8);
        }
        break;
    case 4:
        // The upper end is cut to the last car group, so that no car range spills into the bike
        // bits: low 4 and high 9 set groups 4 to 6, that is 0x70000.
        if (cars && low <= std::min<uint32_t>(high, 6))
            groups(low, std::min<uint32_t>(high, 6));
        if (bikes)
            for (uint32_t i = low; i <= (high != 0 ? 1u : 0u); ++i)
                groups(7 + i, 7 + i);
        break;
    default: break;
    }
    out->challengeBits = e;
}

// ---- entering a spot

namespace {

// Writes the description of a test challenge and requests the mission.
void SpotsEnterTest(const char* name, uint32_t tag)
{
    // Enter has already checked gpScenaric and gpEngineInstance, which this helper uses without a
    // test of its own.
    GameModeDescription& d = gpScenaric->currentDescription;
    d.kind = 1;
    d.SetName(name);
    d.tag = tag;
    gpEngineInstance->RequestGameMode(GM_MISSION);
}

} // namespace

// True means that the record led to a request, not that the mode changed: the engine may have
// refused it. False comes back for a null record, a missing engine or scenario service, an
// unlisted kind or service, and sub-kind 0 without allowCarWash.
bool SpotData::Enter(const uint8_t* record, bool allowCarWash)
{
    if (!record)
        return false;
    // The cops are switched off before the other checks, so they are off even when the call then
    // returns false.
    if (gpAI) {
        gpAI->copsDisabled = 1;
        gpAI->copManager.enabled = false;
        gpAI->pool.DisableCops();
    }
    if (!gpEngineInstance || !gpScenaric)
        return false;
    // The mode is remembered before any request. It tells further down whether the request was
    // taken, and it decides where a challenge leads.
    const int32_t m0 = gpEngineInstance->GetActiveGameMode();
    if (m0 == GM_FREE_RIDE && gpTutorial)
        gpTutorial->OnSpotEntered(record);
    ScenaricTutorial& tutorial = gpScenaric->tutorial;
    const uint8_t sub = SubKind(record);
    switch (Kind(record)) {
    case kHouse:
        // An owned house opens the living room mode; one not owned leads to the estates.
        gpEngineInstance->RequestGameMode(SpotPlayerOwnsHouse(Key(record)) ? GM_LIVING : GM_ESTATES);
        tutorial.OnHomeEntered();
        break;
    case 1:
    case 2:
        gpEngineInstance->RequestGameMode(GM_SHOP);
        tutorial.OnDealerEntered();
        break;
    case 3: gpEngineInstance->RequestGameMode(GM_GOODIES); break;
    case 4: gpEngineInstance->RequestGameMode(GM_SHOP); break;
    case 5: gpEngineInstance->RequestGameMode(GM_CLUB); break;
    case 6:
        gpScenaric->driveInSpot = record;
        gpEngineInstance->RequestGameMode(GM_DRIVE_IN);
        break;
    case kChallenge: {
        char code[9];
        Code(record, code);
        if (std::strcmp(code, "HACK_HVK") == 0)
            SpotsEnterTest("Test_Havock", 0x3BA0BABu);
        else if (std::strcmp(code, "HACK_WKS") == 0)
            SpotsEnterTest("walkstreet", 0x1B00B5u);
        else if (std::strcmp(code, "HACK_DRV") == 0)
            SpotsEnterTest("drive001", 0x1DEFE4Du);
        else if (std::strcmp(code, "LED_STRP") == 0)
            gpEngineInstance->RequestGameMode(GM_FREE_RIDE);
        else {
            GameModeDescription& d = gpScenaric->currentDescription;
            d.kind = 3;
            d.SetName(code);
            d.tag = 0x1020304u;
            // Entering a challenge other than the test codes is an open end: it reports once and
            // the mode request goes on with the named description.
            UNIMPLEMENTED_ONCE();
            // A challenge takes two steps: entered from any other mode it leads to the lobby, and
            // entered again from the lobby it starts the mission.
            if (m0 == GM_LOBBY) {
                tutorial.OnChallengeEntered();
                gpEngineInstance->RequestGameMode(GM_MISSION);
            } else {
                gpEngineInstance->RequestGameMode(GM_LOBBY);
            }
        }
        break;
    }
    case kService:
        if (sub == 0) {
            if (!allowCarWash)
                return false;
            // Asked for from free ride itself, this leaves the mode as it was, so the block at the
            // end neither moves the start nor ends the current mode.
            gpEngineInstance->RequestGameMode(GM_FREE_RIDE);
        } else if (sub == 1 || sub == 2 || sub == 3 || sub == 9) {
            gpEngineInstance->RequestGameMode(GM_SHOP);
        } else if (sub == 4) {
            gpEngineInstance->RequestGameMode(GM_ESTATES);
            tutorial.OnRealtorEntered();
        } else {
            return false;
        }
        break;
    default: return false;
    }
    // A refused request (a change in progress) leaves the mode: no start, no exit.
    if (gpEngineInstance->GetActiveGameMode() != m0) {
        // The next start is a frame on the road, looked up from the spot's position, and not the
        // spot itself. It is handed to the world before the current mode is told to exit.
        AiFrame frame;
        AiGetRoadFrameBehind(AiPoint(X(record), Y(record), Z(record)), &frame, 10.0f);
        if (gpWorld) {
            Matrix44 start;
            for (int r = 0; r < 4; ++r)
                start.row[r] = frame.row[r];
            gpWorld->SetStartMatrix(start);
        }
        if (gpGameMode)
            gpGameMode->Exit();
    }
    return true;
}

// ---- markers

bool SectorSpotTable::PassesFilter(const uint8_t* spot) const
{
    // Spots are compared by address, so the filter must hold pointers into the same attached world
    // table as the markers; a copy of a record would not pass.
    return !filterActive || std::find(std::begin(filterSpots), std::end(filterSpots), spot) != std::end(filterSpots);
}

namespace {

constexpr uint32_t kSpotsMarkerShown = Entity::kStateVisible | Entity::kStateActive;

// A marker template's (kind, sub-kind): the two words of its selector, (-1, -1) without one.
void SpotsTemplateSelector(const EntitySpotMesh& mesh, int32_t* kind, int32_t* sub)
{
    // A template without a selector equals no real pair, so it can be chosen only as the fallback,
    // when it is the first one in the bank.
    if (!mesh.selector) {
        *kind = *sub = -1;
        return;
    }
    *kind = mesh.SpotKind();
    *sub = mesh.SpotVariant();
}

// The first template of that kind and sub-kind, else the last of that kind, else the first.
const EntitySpotMesh* SpotsFindMarkerTemplate(int32_t kind, int32_t sub)
{
    ScenaricBank* bank = gpScenaric ? gpScenaric->spotsBank : nullptr;
    if (!bank)
        return nullptr;
    const EntitySpotMesh* first = nullptr;
    const EntitySpotMesh* ofKind = nullptr;
    for (void* element : bank->entities.elements) {
        const auto* entity = static_cast<const Entity*>(element);
        if (!entity || entity->TypeCode() != EntityCode::kSPTM)
            continue;
        const auto* mesh = dynamic_cast<const EntitySpotMesh*>(entity);
        if (!mesh)
            continue;
        int32_t k = 0, v = 0;
        SpotsTemplateSelector(*mesh, &k, &v);
        if (k == kind && v == sub)
            return mesh;
        if (!first)
            first = mesh;
        if (k == kind)
            ofKind = mesh;
    }
    return ofKind ? ofKind : first;
}

void SpotsShowMarker(Entity& marker, bool show)
{
    // Both flags are set or cleared together, and the other bits of the entity's state are kept.
    marker.state = show ? marker.state | kSpotsMarkerShown : marker.state & ~kSpotsMarkerShown;
}

// Every marker of the resident sectors, while the world manager exists.
template <typename Visit>
void SpotsForEachMarker(Visit visit)
{
    if (!gpMngWorld || !gpStreamingManager || !gpStreamingManager->sectors)
        return;
    for (uint32_t s = 0; s < StreamingManager::kSectorSlots; ++s) {
        Sector& sector = gpStreamingManager->GetSector(s);
        const MngActor* actors = SectorActorManager(sector.content);
        if (sector.state != Sector::kResident || !actors)
            continue;
        for (Entity* entity : actors->Entities())
            if (entity && entity->TypeCode() == EntityCode::kSPTM)
                if (auto* mesh = dynamic_cast<EntitySpotMesh*>(entity))
                    visit(*mesh);
    }
}

} // namespace

void SectorSpotTable::SpawnMarkers(Slot& slot, bool worldHasRecords)
{
    // The slot stays marked as not spawned, so that SpawnAllMarkers picks it up once free ride
    // runs.
    if (SpotsRequestedMode() != GM_FREE_RIDE) {
        slot.markersSpawned = false;
        return;
    }
    // Markers belong to a driving mode: a sector made resident before it starts is spawned
    // by the mode's own SpawnAllMarkers.
    if (!gpGameModeWorld)
        return;
    const SpotTable* world = SpotsWorldTable();
    // There is nothing to place, and the slot is marked as done so that SpawnAllMarkers does not
    // try it again. Only RemoveAllMarkers or a reset of the slot opens it again.
    if (!worldHasRecords || !slot.records || !slot.sector || !world) {
        slot.markersSpawned = true;
        return;
    }
    Sector& sector = *slot.sector;
    for (uint32_t n = 0; n < slot.count; ++n) {
        const uint8_t* placement = slot.records + std::size_t(n) * kRecordSize;
        const uint64_t key = LoadUnaligned<uint64_t>(placement);
        const uint8_t* spot = world->Find(key);
        // Unknown and locked spots are skipped, but the slot still ends as spawned. A spot
        // unlocked later gets its marker only after RemoveAllMarkers and a new SpawnAllMarkers.
        if (!spot || IsSpotLocked(key))
            continue;
        const int32_t kind = SpotData::Kind(spot);
        // For a house the ownership replaces the record's sub-kind: 0 picks the marker of an owned
        // house, 1 that of one not owned.
        const int32_t sub = kind == SpotData::kHouse ? (SpotPlayerOwnsHouse(key) ? 0 : 1) : SpotData::SubKind(spot);
        const EntitySpotMesh* markerTemplate = SpotsFindMarkerTemplate(kind, sub);
        MngActor* actors = SectorActorManager(sector.content);
        if (!markerTemplate || !actors)
            continue;
        auto* marker = dynamic_cast<EntitySpotMesh*>(actors->SpawnEntity(markerTemplate));
        if (!marker)
            continue;
        // The marker keeps pointers into both tables: its world record, by which RefreshMarkers
        // filters it later, and its placement. Both entries must stay in memory as long as the
        // marker does.
        marker->spotData = spot;
        marker->spotRecord = placement;
        float p[3];
        SectorSpot::Position(placement, p);
        const Vec4 position{p[0], p[1], p[2], 1.0f};
        Matrix44 footprint;
        // Sixteen floats from byte 112 on, so a placement record must be at least 176 bytes long.
        // They are copied bytewise because the record may lie unaligned.
        std::memcpy(footprint.Data(), placement + 112, sizeof(float) * 16);
        marker->SetupVolumes(position, footprint);
        Matrix44 m;
        RotateY(m, SectorSpot::MarkerHeading(placement));
        m.row[3] = position;
        marker->SetTransformAndNode(m, true);
        SpotsShowMarker(*marker, true);
        // A spot the filter turns down still gets its marker, only hidden, so a later change of
        // filter can show it without spawning again.
        if (!PassesFilter(spot))
            SpotsShowMarker(*marker, false);
        // The sector updates it (its car test) and files it in the cell under it.
        sector.content.AddMovingEntity(marker, sector.cornerX, sector.cornerZ);
        LOG_DEBUG("Spot marker of spot 0x%016llx at %.1f %.1f %.1f\n", static_cast<unsigned long long>(key),
                  double(p[0]), double(p[1]), double(p[2]));
    }
    slot.markersSpawned = true;
}

void SectorSpotTable::SpawnAllMarkers(bool worldHasRecords)
{
    if (!worldHasRecords)
        return;
    // Slots already done are passed over, so repeated calls do not double the markers.
    for (Slot& slot : slots)
        if (slot.entry && slot.sector && !slot.markersSpawned)
            SpawnMarkers(slot, worldHasRecords);
}

void SectorSpotTable::SpawnAllMarkers()
{
    const SpotTable* world = SpotsWorldTable();
    SpawnAllMarkers(world && world->count != 0);
}

void SectorSpotTable::RemoveAllMarkers()
{
    for (Slot& slot : slots) {
        if (!slot.entry)
            continue;
        if (MngActor* actors = slot.sector ? SectorActorManager(slot.sector->content) : nullptr) {
            // The index moves on only past entities that are kept, because a removal fills the
            // same position with another one.
            for (uint32_t n = 0; n < actors->GetEntityCount();) {
                Entity* entity = actors->GetEntity(n);
                // Only entities made from a template are removed; a spot mesh without one is left
                // in place.
                if (!entity || entity->TypeCode() != EntityCode::kSPTM || !entity->templateEntity) {
                    ++n;
                    continue;
                }
                // The last entity takes its place: the same position is looked at again.
                slot.sector->content.ForgetEntity(entity);
                // The sector must have forgotten the marker by now, since SpawnMarkers filed it
                // there; destroyed first, it would still be listed.
                MngActor::DestroyEntity(actors, entity);
            }
        }
        // Cleared even for a slot without a sector or actors, so that the next SpawnAllMarkers
        // considers it afresh.
        slot.markersSpawned = false;
    }
}

// Null turns the filter off and shows all markers again. The other places are cleared so that no
// spot of an earlier filter still passes.
void SectorSpotTable::ShowOnly(const uint8_t* spot)
{
    filterActive = spot != nullptr;
    std::fill(std::begin(filterSpots), std::end(filterSpots), nullptr);
    filterSpots[0] = spot;
    RefreshMarkers();
}

// Showing goes through the filter, so it does not bring back markers the filter hides. Hiding is
// not remembered: RefreshMarkers, or a sector spawned later, shows markers again.
void SectorSpotTable::ShowMarkers(bool show)
{
    if (show) {
        RefreshMarkers();
        return;
    }
    SpotsForEachMarker([](EntitySpotMesh& marker) { SpotsShowMarker(marker, false); });
}

// Sets the flags of each resident marker anew from the current filter, which also undoes an
// earlier ShowMarkers(false).
void SectorSpotTable::RefreshMarkers()
{
    SpotsForEachMarker([this](EntitySpotMesh& marker) { SpotsShowMarker(marker, PassesFilter(marker.spotData)); });
}
