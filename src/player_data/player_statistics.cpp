#include "player_data/player_statistics.h"

#include "core/ka_store.h"
#include "player_data/career_hooks.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kStatsFreeRideMode = 1;
constexpr int32_t kStatsMissionMode = 5;
// Counters 17 to 61 ride in the section's 45 plain words (17 pairs, then 11 words).
constexpr uint32_t kStatsCarriedFirst = 17;
constexpr uint32_t kStatsCarriedCount = 45;
// Counter 16 is recovered from its stored half by search; it counts cars of one category.
constexpr uint32_t kStatsCounter16Limit = 1u << 16;

struct StatsCategory {
    uint64_t hashcode;
    uint32_t counter;
};
constexpr StatsCategory kStatsCategories[] = {
    {73900264, 8},  {74900264, 9},  {75900264, 10}, {76900264, 11}, {77900264, 12},
    {78900264, 13}, {79900264, 14}, {76800264, 15}, {77800264, 16},
};

int32_t StatsGameMode()
{
    const auto& mode = GetCareerHooks().gameMode;
    return mode ? mode() : -1;
}

void StatsPushStoredDouble(kaStore& store, const EncipheredBlock& block)
{
    uint64_t bits;
    std::memcpy(&bits, block.bytes, 8);
    store.push_ulonglong(bits);
}

void StatsPopStoredDouble(kaStore& store, EncipheredBlock& block)
{
    const uint64_t bits = store.pop_ulonglong();
    std::memcpy(block.bytes, &bits, 8);
}

} // namespace

void PlayerStatistics::Add(uint32_t index, int32_t value)
{
    if (index < kCounterCount) {
        SetCounterWord(index, Word(index) + uint32_t(value));
    } else if (index >= 92 && index < 108) {
        const uint32_t word = index - 92;
        EncipheredBlock& pair = results[word / 2];
        pair.SetWord(int(word % 2), pair.GetWord(int(word % 2)) + uint32_t(value));
    }
}

uint32_t PlayerStatistics::GetCounter(uint32_t index) const { return index < kCounterCount ? Word(index) : 0; }

void PlayerStatistics::CountCarPurchase(uint32_t carId, bool bought, bool variant)
{
    const CareerHooks& hooks = GetCareerHooks();
    const uint32_t bike = hooks.isBike && hooks.isBike(carId) ? 1 : 0;
    if (!bought) {
        Add((variant ? 4 : 6) + bike, 1);
        return;
    }
    Add((variant ? 0 : 2) + bike, 1);
    const uint64_t category = hooks.carCategory ? hooks.carCategory(carId) : 0;
    for (const StatsCategory& known : kStatsCategories)
        if (known.hashcode == category)
            Add(known.counter, 1);
}

void PlayerStatistics::CountCupResult(uint32_t cupKind, bool first, bool variant)
{
    if (cupKind == 0xC0C0)
        Add(first ? 94 : 95, 1);
    else if (cupKind == 0xC0C1)
        Add(variant ? (first ? 98 : 99) : (first ? 96 : 97), 1);
    else if (cupKind == 0xC0C2)
        Add(first ? 100 : 101, 1);
}

void PlayerStatistics::CountPerfectResult() { freeRide.SetWord(1, freeRide.GetWord(1) + 1); }

uint32_t PlayerStatistics::GetResultWins(uint32_t pair) const { return pair < kResultPairs ? results[pair].GetWord(0) : 0; }

uint32_t PlayerStatistics::GetResultLosses(uint32_t pair) const
{
    return pair < kResultPairs ? results[pair].GetWord(1) : 0;
}

double PlayerStatistics::GetTime(uint32_t index) const { return index < kTimeCount ? times[index].GetDouble() : 0.0; }

float PlayerStatistics::GetBikeKm() const { return std::bit_cast<float>(distance.GetWord(1)); }

void PlayerStatistics::DetermineVehicleKind()
{
    const CareerHooks& hooks = GetCareerHooks();
    const uint32_t carId = hooks.currentCarId ? hooks.currentCarId() : 0;
    if (!carId)
        return;
    vehicleKind = hooks.isBike && hooks.isBike(carId) ? 1 : 2;
}

void PlayerStatistics::AddDistance(float km)
{
    if (StatsGameMode() == kStatsFreeRideMode) {
        currentRun += km;
        if (currentRun > freeRide.GetFloat())
            freeRide.SetFloat(currentRun);
    } else {
        currentRun = 0.0f;
    }
    if (vehicleKind == 0)
        DetermineVehicleKind();
    else if (vehicleKind == 1)
        distance.SetWord(1, std::bit_cast<uint32_t>(GetBikeKm() + km));
    else if (vehicleKind == 2)
        distance.SetFloat(distance.GetFloat() + km);
}

void PlayerStatistics::AddTime(float seconds)
{
    auto addTo = [&](uint32_t index) { times[index].SetDouble(times[index].GetDouble() + double(seconds)); };
    addTo(0);
    if (level >= 0 && level <= 5)
        addTo(uint32_t(level + 1));
    const int32_t mode = StatsGameMode();
    if (mode != kStatsFreeRideMode && mode != kStatsMissionMode)
        return;
    addTo(mode == kStatsFreeRideMode ? 7 : 8);
    if (vehicleKind == 0)
        DetermineVehicleKind();
    else
        addTo(vehicleKind == 1 ? 9 : 10);
}

void PlayerStatistics::Update(float speed, uint32_t carId, bool grounded, float runTime)
{
    if (speed > topSpeed.GetFloat() && grounded && runTime > 1.0f)
        topSpeed.SetWords(std::bit_cast<uint32_t>(speed), carId);
}

void PlayerStatistics::Reset(bool takeLevel)
{
    if (takeLevel) {
        const auto& levelOf = GetCareerHooks().achievementLevel;
        level = levelOf ? levelOf() : 0;
    }
    currentRun = 0.0f;
    vehicleKind = 0;
    for (EncipheredBlock& block : counters)
        block.SetWords(0, 0);
    for (EncipheredBlock& block : times)
        block.Set64(0);
    topSpeed.SetWords(0, 0);
    freeRide.SetWords(0, 0);
    spare.SetWords(0, 0);
    distance.SetWords(0, 0);
    for (EncipheredBlock& block : results)
        block.Set64(0);
}

void PlayerStatistics::Write(kaStore& store) const
{
    store.push_int(kSectionMarker);
    for (uint32_t i = 0; i < 16; ++i)
        store.push_int(counters[i / 2].StoredWord(int(i % 2)));
    // Block 8 as its retail place holds it: the first stored half. Written from the block of
    // counter 16 alone, so that the reader can find the counter again from that half.
    EncipheredBlock counter16;
    counter16.SetWords(Word(16), 0);
    store.push_int(counter16.StoredWord(0));
    for (uint32_t i = 0; i < 9; ++i)
        StatsPushStoredDouble(store, times[i]);
    StatsPushStoredDouble(store, times[10]);
    StatsPushStoredDouble(store, times[9]);
    for (const EncipheredBlock* block : {&topSpeed, &freeRide, &spare, &distance})
        block->PushStored(store);
    for (const EncipheredBlock& pair : results)
        pair.PushStored(store);
    for (uint32_t i = 0; i < kStatsCarriedCount; ++i)
        store.push_int(Word(kStatsCarriedFirst + i));
    store.push_int(kSectionMarker);
}

void PlayerStatistics::Read(kaStore& store)
{
    store.pop_uint();
    for (uint32_t i = 0; i < 16; ++i)
        counters[i / 2].SetStoredWord(int(i % 2), store.pop_uint());
    const uint32_t half16 = store.pop_uint();
    for (uint32_t i = 0; i < 9; ++i)
        StatsPopStoredDouble(store, times[i]);
    StatsPopStoredDouble(store, times[10]);
    StatsPopStoredDouble(store, times[9]);
    for (EncipheredBlock* block : {&topSpeed, &freeRide, &spare, &distance})
        block->PopStored(store);
    for (EncipheredBlock& pair : results)
        pair.PopStored(store);
    uint32_t carried[kStatsCarriedCount];
    bool any = false;
    for (uint32_t& word : carried) {
        word = store.pop_uint();
        any = any || word != 0;
    }
    store.pop_uint();
    // A retail save keeps counters 16 to 61 nowhere (its plain words are all 0): they start
    // at 0 rather than as the half-stored block the retail reader leaves.
    uint32_t value16 = 0;
    if (any) {
        for (uint32_t c = 0; c < kStatsCounter16Limit; ++c) {
            EncipheredBlock probe;
            probe.SetWords(c, 0);
            if (probe.StoredWord(0) == half16) {
                value16 = c;
                break;
            }
        }
    }
    SetCounterWord(16, value16);
    for (uint32_t i = 0; i < kStatsCarriedCount; ++i)
        SetCounterWord(kStatsCarriedFirst + i, any ? carried[i] : 0);
}

void PlayerStatistics::OpenPages(void* moviePlayer)
{
    pagePlayer = moviePlayer;
    page = 0;
}

void PlayerStatistics::NextPage()
{
    if (pagePlayer)
        page = page + 1 >= kPageCount ? 0 : page + 1;
}

void PlayerStatistics::PreviousPage()
{
    if (pagePlayer)
        page = page <= 0 ? kPageCount - 1 : page - 1;
}

void PlayerStatistics::FormatTime(char* buffer, size_t size, double seconds)
{
    const uint64_t whole = seconds > 0.0 ? uint64_t(seconds) : 0;
    std::snprintf(buffer, size, "%d:%02d'%02d\"", int(whole / 3600), int(whole / 60 % 60), int(whole % 60));
}

void PlayerStatistics::FormatPercentage(char* buffer, size_t size, uint32_t wins, uint32_t losses)
{
    const uint64_t total = uint64_t(wins) + losses;
    std::snprintf(buffer, size, "%d%%", total ? int(uint64_t(wins) * 100 / total) : 0);
}

void PlayerStatistics::FormatShare(char* buffer, size_t size, float value, float base)
{
    std::snprintf(buffer, size, "%.2f", base > 0.0f ? double(value) / double(base) * 100.0 : 0.0);
}
