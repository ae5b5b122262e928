#include "world/spot_stream.h"

#include "gs_intro_pool.h"
#include "world/sector.h"

#include <atomic>
#include <cstring>

namespace {

// Every Spot takes the lowest slice of the intro pool that no live Spot holds: the n-th Spot
// built takes slice n, and a manager built again (tests, a second installation) finds the
// slices of the one before free again instead of running past the pool.
std::atomic<uint64_t> gSpotSlicesInUse{0};

uint64_t SpotKey(const uint8_t* record)
{
    uint64_t key;
    std::memcpy(&key, record, 8);
    return key;
}

float SpotFloat(const uint8_t* record, uint32_t at)
{
    float v;
    std::memcpy(&v, record + at, 4);
    return v;
}

// A bank name is one plain file name: a zero within its 9 bytes, no separator, no "..", and
// no dot at its end (which would make one with ".bnk").
bool IsPlainSpotName(const char* name)
{
    const void* end = std::memchr(name, 0, 9);
    if (!end || end == name)
        return false;
    const size_t length = size_t(static_cast<const char*>(end) - name);
    for (size_t i = 0; i < length; ++i)
        if (name[i] == '/' || name[i] == '\\' || name[i] == ':')
            return false;
    return std::strstr(name, "..") == nullptr && name[length - 1] != '.';
}

struct SpotCandidate {
    const uint8_t* record = nullptr; // the sector record
    Sector* sector = nullptr;
    float distance = 0.0f;
};

// Keeps the three smallest in order; a new value goes after equal ones.
void InsertCandidate(SpotCandidate* list, uint32_t& count, const SpotCandidate& c)
{
    uint32_t at = count;
    while (at > 0 && c.distance < list[at - 1].distance)
        --at;
    if (at >= SpotStreamer::kSlots)
        return;
    const uint32_t last = count < SpotStreamer::kSlots ? count : SpotStreamer::kSlots - 1;
    for (uint32_t i = last; i > at; --i)
        list[i] = list[i - 1];
    list[at] = c;
    if (count < SpotStreamer::kSlots)
        ++count;
}

float SpotDistance(const Vec4& p, const uint8_t* main)
{
    const float dx = p.x - SpotFloat(main, 16), dy = p.y - SpotFloat(main, 20), dz = p.z - SpotFloat(main, 24);
    return dx * dx + dy * dy + dz * dz + p.w * p.w;
}

} // namespace

int32_t SpotTables::IndexOf(uint64_t key) const
{
    int32_t low = 0, high = int32_t(mainCount) - 1;
    while (main && low <= high) {
        const int32_t mid = low + (high - low) / 2;
        const uint64_t k = SpotKey(main + size_t(mid) * kMainRecordSize);
        if (k == key)
            return mid;
        if (k < key)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return -1;
}

const uint8_t* SpotTables::Find(uint64_t key) const
{
    const int32_t index = IndexOf(key);
    return index < 0 ? nullptr : main + size_t(index) * kMainRecordSize;
}

Spot::Spot()
{
    uint64_t used = gSpotSlicesInUse.load();
    uint32_t index = 0;
    while (index < 64 && (used >> index & 1u))
        ++index;
    if (index < 64) {
        gSpotSlicesInUse.fetch_or(uint64_t(1) << index);
        sliceIndex = int32_t(index);
        slice = gpIntroPool ? gpIntroPool->GetSpotBlock(index) : nullptr;
    }
}

Spot::~Spot()
{
    Bank::Unload();
    if (sliceIndex >= 0)
        gSpotSlicesInUse.fetch_and(~(uint64_t(1) << sliceIndex));
}

bool Spot::Load(const char* bankName, BankFileSource* files, const std::string& levelFolder)
{
    if (IsLoaded()) {
        state = kLoaded;
        return true;
    }
    state = kEmpty;
    // Without its slice of the pool, or with a name that would leave "Spots/", nothing loads.
    if (!slice || !bankName || !IsPlainSpotName(bankName))
        return false;
    const std::string path = levelFolder + "Spots/" + bankName + ".bnk";
    if (!Bank::Load(files, path.c_str(), slice, kImageSize))
        return false;
    state = kLoaded;
    return true;
}

void Spot::instanciate()
{
    // The scenario bank that shows the spot, its placement, its actors and the house gate
    // cinematic belong to the scenario service; without it the spot shows nothing.
    ClearPending();
    state = kInstantiated;
}

void Spot::OnOriginShift(const Vec4*, const Vec4*, const Vec4*) {}

void Spot::Clear()
{
    record = nullptr;
    sector = nullptr;
    if (IsLoaded() || Bank::Image())
        Bank::Unload();
    state = kEmpty;
}

void SpotStreamer::EmptySlot(Slot& slot)
{
    slot.spot.Clear();
    slot.sector = nullptr;
    slot.record = nullptr;
    slot.kind = 0;
}

bool SpotStreamer::IsLoading() const
{
    for (const Slot& slot : slots)
        if (slot.spot.state == Spot::kLoaded)
            return true;
    return false;
}

void SpotStreamer::Update(const Vec4& position, BankFileSource* files, const std::string& levelFolder)
{
    if (!flags[1] || IsLoading())
        return;
    SpotCandidate candidates[kSlots];
    uint32_t candidateCount = 0;
    if (tables)
        for (const SpotTables::SectorTable& table : tables->sectors)
            for (uint32_t r = 0; table.records && r < table.count; ++r) {
                const uint8_t* record = table.records + size_t(r) * table.stride;
                const uint8_t* main = tables->Find(SpotKey(record));
                int32_t kind = 0;
                if (main)
                    std::memcpy(&kind, main + 28, 4);
                if (main && kind != SpotTables::kNeverStreamed)
                    InsertCandidate(candidates, candidateCount, {record, table.sector, SpotDistance(position, main)});
            }
    uint32_t currentCount = 0;
    for (const Slot& slot : slots)
        if (slot.record)
            ++currentCount;
    auto isCurrent = [this](const uint8_t* record) {
        for (const Slot& slot : slots)
            if (slot.record == record)
                return true;
        return false;
    };
    auto isCandidate = [&](const uint8_t* record) {
        for (uint32_t c = 0; c < candidateCount; ++c)
            if (candidates[c].record == record)
                return true;
        return false;
    };
    bool same = candidateCount == currentCount;
    for (uint32_t c = 0; c < candidateCount && same; ++c)
        same = isCurrent(candidates[c].record);
    if (same)
        return;
    for (Slot& slot : slots)
        if (slot.record && !isCandidate(slot.record))
            EmptySlot(slot);
    for (uint32_t c = 0; c < candidateCount; ++c) {
        if (isCurrent(candidates[c].record))
            continue;
        for (Slot& slot : slots) {
            if (slot.record)
                continue;
            const uint8_t* main = tables->Find(SpotKey(candidates[c].record));
            char name[9];
            std::memcpy(name, main + 8, 9);
            slot.spot.Load(name, files, levelFolder);
            if (slot.spot.state != Spot::kEmpty) {
                slot.sector = candidates[c].sector;
                slot.record = candidates[c].record;
                slot.spot.sector = slot.sector;
                slot.spot.record = slot.record;
                slot.spot.instanciate();
            }
            break;
        }
    }
}

void SpotStreamer::Reset()
{
    if (flags[2])
        return;
    flags[0] = flags[1] = 0;
    for (Slot& slot : slots) {
        slot.kind = 0;
        slot.sector = nullptr;
        slot.record = nullptr;
    }
    flags[2] = 1;
}

void SpotStreamer::UnloadAll()
{
    if (!flags[2])
        return;
    for (Slot& slot : slots)
        EmptySlot(slot);
    flags[2] = 0;
}

void SpotStreamer::UnloadForSector(const Sector* sector)
{
    for (Slot& slot : slots)
        if (slot.sector == sector && slot.record)
            EmptySlot(slot);
}

bool SpotStreamer::ContainsAddress(const void* address) const
{
    const auto* p = static_cast<const uint8_t*>(address);
    for (const Slot& slot : slots) {
        const uint8_t* image = slot.spot.Slice();
        if (image && slot.spot.IsLoaded() && p >= image && p < image + slot.spot.ImageSize())
            return true;
    }
    return false;
}
