#include "game/scenaric/spots.h"

#include "core/unaligned.h"
#include "core/logger.h"
#include "filesystem/bank.h"
#include "physics/physics_tuning.h"
#include "world/sector.h"

#include <algorithm>
#include <cstring>

namespace {

bool SpotsHasChunk(const uint8_t* entry)
{
    return std::memcmp(entry + 16, "SPTA", 4) == 0;
}

// Kinds 1 to 4 match whatever the sub-kind; kind 8 by the sub argument.
bool SpotsKindMatches(const uint8_t* record, int32_t kind, int32_t sub)
{
    if (SpotData::Kind(record) != kind)
        return false;
    if (kind >= 1 && kind <= 4)
        return true;
    if (kind != SpotData::kService)
        return false;
    const uint8_t s = SpotData::SubKind(record);
    switch (sub) {
    case 0:
    case 1:
    case 4:
    case 9: return s == sub;
    case 2: return s == 2 || s == 3;
    default: return false;
    }
}

} // namespace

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

bool SpotData::IsEnabled(const uint8_t* record)
{
    if (!record)
        return false;
    const uint8_t sub = SubKind(record);
    if (Kind(record) == kChallenge && (sub & 0xF) == 1)
        return false; // no career has an online account yet
    if (gPhysicsDebug.hardcoreMode) {
        if (Kind(record) == kChallenge && (sub & 0xF) == 0)
            return false;
        if (Kind(record) == kService && sub >= 5 && sub <= 8)
            return false;
    }
    return true;
}

bool IsSpotTableHeader(const uint8_t* entry, uint32_t size)
{
    if (!entry || size < 32 || std::memcmp(entry, ".SPT", 4) != 0 || LoadU32(entry + 4) != 1)
        return false;
    const uint32_t layout = LoadU32(entry + 8);
    return layout == 6 || layout == 7;
}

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
    if (!records || !count)
        return -1;
    uint32_t lo = 0, hi = count, mid = count / 2;
    while (hi - lo > 1) {
        if (SpotData::Key(Record(mid)) > key)
            hi = mid;
        else
            lo = mid;
        mid = lo + (hi - lo) / 2;
    }
    return SpotData::Key(Record(lo)) == key ? int32_t(lo) : -1;
}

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
    for (const Slot& slot : slots)
        if (slot.entry && slot.sector == sector)
            return nullptr;
    const int32_t cell[4] = {sector->cell.areaX, sector->cell.areaZ, sector->cell.sectorX, sector->cell.sectorZ};
    BankEntry found;
    bool any = false;
    const uint32_t entries = levelBank.View().GetEntryCount();
    for (uint32_t i = 0; i < entries && !any; ++i) {
        if (levelBank.View().GetEntry(int32_t(i), found) != BankData::kOk)
            break;
        int32_t numbers[4];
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
    if (!free || !IsSpotTableHeader(found.data, found.usableSize))
        return nullptr;
    *free = Slot();
    free->entry = found.data;
    free->sector = sector;
    if (SpotsHasChunk(found.data)) {
        free->records = found.data + 32;
        free->count = SpotTableRecordCount(found.data, found.usableSize, kRecordSize);
    }
    free->installed = true;
    return free;
}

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
    if (m & kFreeCursor) {
        if (!strict)
            return false;
        m = savedMenu;
    }
    uint32_t e = 0, s = 0;
    uint32_t groups[4] = {};
    uint32_t groupCount = 0;
    if (m & kMenuChallenges) {
        e = block.challengeBits;
        s = challengeSelection;
        const bool solo = (e & SpotFilterBlock::kSolo) != 0;
        if (!solo)
            return false; // no career has an online account yet
        if (gPhysicsDebug.hardcoreMode)
            return false;
        groups[groupCount++] = 0xE00;
        groups[groupCount++] = 0x1F;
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
        groups[groupCount++] = 0xFFFFFFFFu;
    } else if (m & kMenu3) {
        return (block.categories & ~m) == 0 && (block.menu3Bits & menu3Selection) != 0;
    } else if (!(m & kMenuBookmarks)) {
        return false;
    }
    if (block.categories & ~m)
        return false;
    for (uint32_t g = 0; g < groupCount; ++g) {
        const uint32_t a = groups[g] & s;
        if (e & a)
            continue;
        if (a || (e & groups[g]) != groups[g])
            return false;
    }
    return true;
}

bool ParseSectorTableName(const char* name, int32_t out[4])
{
    if (!name)
        return false;
    const char* p = name;
    for (const char* c = name; *c; ++c)
        if (*c == '/' || *c == '\\')
            p = c + 1;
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
