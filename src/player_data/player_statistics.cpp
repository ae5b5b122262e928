/*
 * Keeps a career's running figures in enciphered blocks, moves them to and from a save store, and
 * lays them out as two columns of text for a movie. Events raise counters and win/loss pairs
 * through Add, while the per-step distance and time methods sort their amounts by game mode and by
 * the vehicle kind, which one step determines and later steps use. Write and Read walk the same
 * sequence of values, so a change to one needs the same change in the other. OpenPages must supply
 * a movie before the page methods have an effect; each build then reads the figures afresh and
 * binds both columns.
 */
#include "player_data/player_statistics.h"

#include "core/ka_store.h"
#include "core/logger.h"
#include "core/text_format.h"
#include "filesystem/block_decipher.h"
#include "player_data/achievements_data.h"
#include "player_data/career_hooks.h"
#include "player_data/career_movie.h"
#include "player_data/enciphered_block.h"
#include "player_data/saved_driver.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Mode 1 feeds the current run and time slot 7, mode 5 feeds time slot 8. AddTime leaves the
// vehicle-kind slots alone in other modes.
constexpr int32_t kStatsFreeRideMode = 1;
constexpr int32_t kStatsMissionMode = 5;
// Counters 17 to 61 ride in the section's 45 plain words (17 pairs, then 11 words).
constexpr uint32_t kStatsCarriedFirst = 17;
// 17 + 45 = 62, so the carried words end exactly at the last counter, 61. Changing kCounterCount
// means changing this count and the save layout with it.
constexpr uint32_t kStatsCarriedCount = 45;
// Counter 16 is recovered from its stored half by search; it counts cars of one category.
constexpr uint32_t kStatsCounter16Limit = 1u << 16;

// Counter 16 from the first stored half of its block: the lowest value whose block under the
// save key begins with that half, 0 when none does. The halves of all the values are
// enciphered once for a key and kept sorted, so that a read searches a table rather than
// enciphering every value again.
uint32_t StatsCounter16OfHalf(uint32_t half)
{
    static std::mutex mutex;
    static XteaKey tableKey;
    // The vector is reached through a reference and never destroyed, so the table outlives static
    // destruction. The mutex guards both it and tableKey.
    static std::vector<std::pair<uint32_t, uint32_t>>& halves = *new std::vector<std::pair<uint32_t, uint32_t>>;
    const XteaKey key = CurrentSaveBlockKey();
    const std::lock_guard<std::mutex> lock(mutex);
    // The table belongs to one key: the first call builds its 65536 entries, later calls with the
    // same key go straight to the search, and a changed key builds it again.
    if (halves.empty() || std::memcmp(tableKey.k, key.k, sizeof key.k) != 0) {
        halves.resize(kStatsCounter16Limit);
        for (uint32_t c = 0; c < kStatsCounter16Limit; ++c) {
            // The second word must be 0 because Write enciphers counter 16 beside a 0. The cipher
            // mixes both words, so another value here would give halves that no saved one matches.
            const uint32_t words[2] = {c, 0};
            uint8_t block[8];
            XteaEncipherBlock(block, words, key.k);
            uint32_t stored;
            std::memcpy(&stored, block, 4);
            halves[c] = {stored, c};
        }
        // Pairs sort by half and then by counter, so where two counters share a half the lower one
        // stands first, and the search from {half, 0} lands on it.
        std::sort(halves.begin(), halves.end());
        tableKey = key;
    }
    const auto at = std::lower_bound(halves.begin(), halves.end(), std::pair<uint32_t, uint32_t>{half, 0});
    return at != halves.end() && at->first == half ? at->second : 0;
}

// Ties a category's hashcode to the counter of cars bought in it. Pages 1 and 2 show these
// counters, 8 to 16, in index order.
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
    return CareerGameMode();
}

// Moves the block's eight bytes as one 64-bit value, without deciphering them or converting them
// to a double. The pop below is its exact reverse.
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

// The sum is unsigned, so a negative value subtracts by wrapping: adding -1 to 5 adds 0xFFFFFFFF
// and leaves 4.
void PlayerStatistics::Add(uint32_t index, int32_t value)
{
    if (index < kCounterCount) {
        SetCounterWord(index, Word(index) + uint32_t(value));
    } else if (index >= 92 && index < 108) {
        // Even words hold wins and odd words losses. Index 99 gives word 7, which is the second
        // word of pair 3; index 106 gives word 14, the first word of pair 7.
        const uint32_t word = index - 92;
        EncipheredBlock& pair = results[word / 2];
        pair.SetWord(int(word % 2), pair.GetWord(int(word % 2)) + uint32_t(value));
    }
}

uint32_t PlayerStatistics::GetCounter(uint32_t index) const { return index < kCounterCount ? Word(index) : 0; }

// Sales use counters 4 to 7 and purchases 0 to 3; within each four the variant comes first and the
// bike takes the odd index. A bought variant bike raises counter 1, a sold ordinary car counter 6.
// Only purchases go on to the category counters.
void PlayerStatistics::CountCarPurchase(uint32_t carId, bool bought, bool variant)
{
    const auto& hooks = GetCareerHooks();
    const uint32_t bike = hooks.isBike && hooks.isBike(carId) ? 1 : 0;
    if (!bought) {
        Add((variant ? 4 : 6) + bike, 1);
        return;
    }
    Add((variant ? 0 : 2) + bike, 1);
    // The database answers the group's hashcode; without one the car is in no known class.
    const uint64_t category = hooks.carCategory ? hooks.carCategory(carId) : 0;
    // The hashcodes in the table are distinct and none is 0, so a purchase raises at most one
    // category counter and an unanswered category raises none.
    for (const StatsCategory& known : kStatsCategories)
        if (known.hashcode == category)
            Add(known.counter, 1);
}

// Chooses a win or loss word of result pairs 1 to 4: kind 0xC0C0 uses pair 1, 0xC0C1 pair 2 or,
// for the variant, pair 3, and 0xC0C2 pair 4. The variant flag matters for 0xC0C1 alone, and an
// unknown kind counts nothing.
void PlayerStatistics::CountCupResult(uint32_t cupKind, bool first, bool variant)
{
    if (cupKind == 0xC0C0)
        Add(first ? 94 : 95, 1);
    else if (cupKind == 0xC0C1)
        Add(variant ? (first ? 98 : 99) : (first ? 96 : 97), 1);
    else if (cupKind == 0xC0C2)
        Add(first ? 100 : 101, 1);
}

// The block is shared: its float is the longest run, and its second word is this count, which page
// 5 shows beside it.
void PlayerStatistics::CountPerfectResult() { freeRide.SetWord(1, freeRide.GetWord(1) + 1); }

uint32_t PlayerStatistics::GetResultWins(uint32_t pair) const { return pair < kResultPairs ? results[pair].GetWord(0) : 0; }

uint32_t PlayerStatistics::GetResultLosses(uint32_t pair) const
{
    return pair < kResultPairs ? results[pair].GetWord(1) : 0;
}

double PlayerStatistics::GetTime(uint32_t index) const { return index < kTimeCount ? times[index].GetDouble() : 0.0; }

// The second word holds the bit pattern of a float, not a whole number of kilometres, so it must
// be written with the matching bit_cast, as AddDistance does. Zero bits read as 0.0.
float PlayerStatistics::GetBikeKm() const { return std::bit_cast<float>(distance.GetWord(1)); }

// Kind 0 means undetermined, 1 a bike and 2 any other vehicle. Without a current car the kind
// stays as it was, so the next step asks again.
void PlayerStatistics::DetermineVehicleKind()
{
    const auto& hooks = GetCareerHooks();
    const uint32_t carId = hooks.currentCarId ? hooks.currentCarId() : 0;
    if (!carId)
        return;
    vehicleKind = hooks.isBike && hooks.isBike(carId) ? 1 : 2;
}

// The run follows the game mode, the totals follow the vehicle kind. A step that finds kind 0 only
// determines it; its kilometres enter neither total, though they still count towards the run.
void PlayerStatistics::AddDistance(float km)
{
    if (StatsGameMode() == kStatsFreeRideMode) {
        currentRun += km;
        // The record moves along with the run, so no end-of-run call is needed: with a record of
        // 3.0, a run going from 2.9 to 3.1 sets it to 3.1 at once.
        if (currentRun > freeRide.GetFloat())
            freeRide.SetFloat(currentRun);
    } else {
        // A step in another mode ends the run, and the next one starts from 0.
        currentRun = 0.0f;
    }
    if (vehicleKind == 0)
        DetermineVehicleKind();
    else if (vehicleKind == 1)
        distance.SetWord(1, std::bit_cast<uint32_t>(GetBikeKm() + km));
    else if (vehicleKind == 2)
        distance.SetFloat(distance.GetFloat() + km);
}

// Slot 0 takes every step, slots 1 to 6 the levels 0 to 5, slots 7 and 8 the two modes, slots 9
// and 10 bikes and other vehicles. One step at level 2 in mode 1 on a bike adds to slots 0, 3, 7
// and 9.
void PlayerStatistics::AddTime(float seconds)
{
    auto addTo = [&](uint32_t index) { times[index].SetDouble(times[index].GetDouble() + double(seconds)); };
    addTo(0);
    // The range check keeps the slots apart: level 6 would reach slot 7, which belongs to a game
    // mode, and level -1 would count twice in slot 0.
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
    // Speed counts only with a wheel on the ground and more than one second after a reset. An
    // equal speed does not replace the record, so the car that first reached it stays named.
    if (speed > topSpeed.GetFloat() && grounded && runTime > 1.0f) {
        // A record is told each time it passes a whole km/h (not every frame it creeps up).
        if (std::floor(speed) > std::floor(topSpeed.GetFloat()))
            LOG_DEBUG("New top speed %.1f km/h in car %u\n", double(speed), carId);
        // Speed and car id are set together, so the id always belongs to the recorded speed.
        topSpeed.SetWords(std::bit_cast<uint32_t>(speed), carId);
    }
    // The times run on while their pages are shown.
    if (pagePlayer && (page == 3 || page == 4))
        BuildPage();
}

// The constructor passes false, which leaves the level alone and asks no hook. The bound driver,
// the achievements and the open page are not touched.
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

// The sequence is a marker, counters 0 to 15, half of counter 16's block, the times, four single
// blocks, the result pairs, counters 17 to 61 and the marker again. Read relies on this order.
void PlayerStatistics::Write(kaStore& store) const
{
    store.push_int(kSectionMarker);
    // These are the enciphered words of blocks 0 to 7. Both halves of each block are saved, which
    // a block needs to be deciphered again.
    for (uint32_t i = 0; i < 16; ++i)
        store.push_int(counters[i / 2].StoredWord(int(i % 2)));
    // Block 8 as its retail place holds it: the first stored half. Written from the block of
    // counter 16 alone, so that the reader can find the counter again from that half.
    EncipheredBlock counter16;
    // A count above the table's range is saved as its highest value, so 70000 is stored as 65535.
    // The counter in memory keeps its value, as this is a separate block.
    counter16.SetWords(std::min(Word(16), kStatsCounter16Limit - 1), 0);
    store.push_int(counter16.StoredWord(0));
    for (uint32_t i = 0; i < 9; ++i)
        StatsPushStoredDouble(store, times[i]);
    // Slot 10 goes out before slot 9. Read pops them in that same order; swapping one side alone
    // would exchange bike time with that of other vehicles.
    StatsPushStoredDouble(store, times[10]);
    StatsPushStoredDouble(store, times[9]);
    for (const EncipheredBlock* block : {&topSpeed, &freeRide, &spare, &distance})
        block->PushStored(store);
    for (const EncipheredBlock& pair : results)
        pair.PushStored(store);
    // Word deciphers, so these counters travel as plain values and do not depend on the save key.
    for (uint32_t i = 0; i < kStatsCarriedCount; ++i)
        store.push_int(Word(kStatsCarriedFirst + i));
    store.push_int(kSectionMarker);
}

void PlayerStatistics::Read(kaStore& store)
{
    store.pop_uint();
    // The stored halves go in as they are; a counter of the pair is meaningful only once both
    // halves are in.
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
    // A retail save keeps counters 17 to 61 nowhere (its plain words are all 0): they start
    // at 0 rather than as the half-stored block the retail reader leaves. Counter 16 is found
    // from its half whatever the others hold; a half of a retail block matches no counter
    // value and reads 0.
    SetCounterWord(16, StatsCounter16OfHalf(half16));
    for (uint32_t i = 0; i < kStatsCarriedCount; ++i)
        SetCounterWord(kStatsCarriedFirst + i, any ? carried[i] : 0);
}

// The movie is only borrowed: it must live until ClosePages or the next OpenPages. A null movie
// leaves the pages closed.
void PlayerStatistics::OpenPages(CareerMovie* movie)
{
    pagePlayer = movie;
    page = 0;
    BuildPage();
}

void PlayerStatistics::NextPage()
{
    if (!pagePlayer)
        return;
    // The pages form a ring: after page 11 comes page 0, and PreviousPage goes from 0 back to 11.
    // That keeps page a valid index for the titles in BuildPage.
    page = page + 1 >= kPageCount ? 0 : page + 1;
    BuildPage();
}

void PlayerStatistics::PreviousPage()
{
    if (!pagePlayer)
        return;
    page = page <= 0 ? kPageCount - 1 : page - 1;
    BuildPage();
}

namespace {

// A missing hook or an unknown text becomes an empty string, because the callers hand the result
// to %s and strlen, which must not get null.
const char* StatsMenuText(uint64_t hashcode)
{
    const auto& menu = GetCareerHooks().menuString;
    const char* text = menu ? menu(hashcode) : nullptr;
    return text ? text : "";
}

// Appends when the whole text fits; a full buffer takes nothing more.
void StatsAppend(char* buffer, size_t size, const char* text)
{
    // The terminator counts as part of the text: with 30715 characters in a buffer of 30720, a
    // text of 4 still fits and one of 5 is left out whole.
    const size_t used = strnlen(buffer, size);
    const size_t length = std::strlen(text);
    if (used + length + 1 > size)
        return;
    std::memcpy(buffer + used, text, length + 1);
}

} // namespace

// A label is followed by two line breaks and a value has one on either side, so both columns
// advance two lines per entry and stay level. Each value sits one line below its label.
void PlayerStatistics::AddEntry(uint64_t label, const char* value)
{
    char line[512];
    std::snprintf(line, sizeof line, "%s\n\n", StatsMenuText(label));
    StatsAppend(labels_, sizeof labels_, line);
    std::snprintf(line, sizeof line, "\n%s\n", value);
    StatsAppend(values_, sizeof values_, line);
}

void PlayerStatistics::AddMoney(uint64_t label, float value)
{
    char text[32];
    AddEntry(label, FormatThousands(text, int32_t(value)));
}

// Shows the amount and its part of the base: 250 of 1000 gives "250 (25.00%)".
void PlayerStatistics::AddShare(uint64_t label, float value, float base)
{
    char money[32], share[32], text[80];
    FormatThousands(money, int32_t(value));
    FormatShare(share, sizeof share, value, base);
    std::snprintf(text, sizeof text, "%s (%s%%)", money, share);
    AddEntry(label, text);
}

// The second number is the results in total, not the losses: 3 wins and 2 losses read "3/5",
// followed by the money in brackets.
void PlayerStatistics::AddResult(uint64_t label, uint32_t pair, uint32_t money)
{
    char amount[32], text[96];
    FormatThousands(amount, int32_t(money));
    const uint32_t wins = GetResultWins(pair);
    std::snprintf(text, sizeof text, "%u/%u (%s)", wins, wins + GetResultLosses(pair), amount);
    AddEntry(label, text);
}

// Only the shown figure is converted, the totals stay in kilometres: 100 km reads as 62.15 in
// miles. Without the hook the page shows kilometres.
void PlayerStatistics::AddDistance(uint64_t label, float km)
{
    const auto& imperial = GetCareerHooks().imperialUnits;
    const bool miles = imperial && imperial();
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %s", double(miles ? km * 0.62150407f : km),
                  StatsMenuText(miles ? 6039587 : 6139587));
    AddEntry(label, text);
}

// Both ends are included, so 34 to 50 adds 17 counters. The sum is a float and large totals are
// rounded to its precision.
float PlayerStatistics::CounterSum(uint32_t first, uint32_t last) const
{
    float sum = 0.0f;
    for (uint32_t i = first; i <= last; ++i)
        sum += float(GetCounter(i));
    return sum;
}

void PlayerStatistics::BuildPage()
{
    if (!pagePlayer)
        return;
    // Emptying both texts makes StatsAppend start from the beginning; otherwise each rebuild would
    // add its rows below the old ones.
    labels_[0] = 0;
    values_[0] = 0;
    static constexpr uint64_t kTitles[kPageCount] = {56085810, 56085810, 56085810, 54315810, 54315810, 55015810,
                                                     56136810, 62315810, 54236810, 54236810, 54236810, 54236810};
    if (GetCareerHooks().menuString)
        pagePlayer->SetVariable("/:stats_title", StatsMenuText(kTitles[page]));
    char text[128];
    // The helpers share one text buffer. That works because AddEntry copies the text into the
    // columns before the next helper overwrites it.
    auto count = [&](uint64_t label, uint32_t value) {
        std::snprintf(text, sizeof text, "%u", value);
        AddEntry(label, text);
    };
    auto time = [&](uint64_t label, uint32_t index) {
        FormatTime(text, sizeof text, GetTime(index));
        AddEntry(label, text);
    };
    auto percentage = [&](uint64_t label, uint32_t wins, uint32_t losses) {
        FormatPercentage(text, sizeof text, wins, losses);
        AddEntry(label, text);
    };
    auto total = [&](uint32_t pair) { return GetResultWins(pair) + GetResultLosses(pair); };
    switch (page) {
    case 0:
        // Each purchase count is followed by its sale count: ordinary cars, then variants. For
        // bikes the variant and ordinary counters are added into one row each.
        count(57836810, GetCounter(2));
        count(59836810, GetCounter(6));
        count(56836810, GetCounter(0));
        count(58836810, GetCounter(4));
        count(60836810, GetCounter(1) + GetCounter(3));
        count(61836810, GetCounter(5) + GetCounter(7));
        break;
    case 1: {
        const uint64_t labels[] = {62836810, 53936810, 54936810, 55936810, 56936810, 57936810, 57446810};
        for (uint32_t i = 0; i < 7; ++i)
            count(labels[i], GetCounter(8 + i));
        break;
    }
    case 2:
        count(58936810, GetCounter(15));
        count(59936810, GetCounter(16));
        break;
    case 3:
        // Labels rise by 1000000 per row, from 60936810 for slot 0 to 62936810 for slot 2. Slot 3
        // starts a second series at 54036810, hence two loops.
        for (uint32_t i = 0; i < 3; ++i)
            time(60936810 + 1000000ull * i, i);
        for (uint32_t i = 0; i < 4; ++i)
            time(54036810 + 1000000ull * i, 3 + i);
        break;
    case 4: {
        time(58036810, 10);
        time(59036810, 9);
        // The last row bypasses AddEntry because its label ends in one line break and its value in
        // none.
        StatsAppend(labels_, sizeof labels_, StatsMenuText(60036810));
        StatsAppend(labels_, sizeof labels_, "\n");
        const double freeRide = GetTime(7), missions = GetTime(8);
        // The second figure is taken from 100, so the two always add up: one hour against two
        // gives 33% and 67%. With no time in either mode the row reads 100% and 0%.
        const int share = freeRide + missions > 0.0 ? int(freeRide / (freeRide + missions) * 100.0) : 100;
        std::snprintf(text, sizeof text, "\n%d%% - %d%%", share, 100 - share);
        StatsAppend(values_, sizeof values_, text);
        break;
    }
    case 5: {
        AddDistance(61036810, GetLongestRun());
        count(62036810, freeRide.GetWord(1));
        count(57646810, achievements ? achievements->GetUploads() : 0);
        count(54136810, spare.GetWord(0));
        count(55136810, spare.GetWord(1));
        break;
    }
    case 6:
        AddDistance(57136810, driver ? driver->GetKm() : 0.0f);
        AddDistance(59136810, GetCarKm());
        AddDistance(58136810, GetBikeKm());
        break;
    case 7:
        percentage(60136810, GetResultWins(0), GetResultLosses(0));
        // Pairs 2 and 3 are the ordinary and variant results of cup kind 0xC0C1, joined here into
        // one percentage.
        percentage(61136810, GetResultWins(2) + GetResultWins(3), GetResultLosses(2) + GetResultLosses(3));
        percentage(62136810, GetResultWins(1), GetResultLosses(1));
        // The four numbers are the total of pairs 1 to 4, then its parts: pair 1, pairs 2 and 3
        // together, pair 4. The first equals the sum of the other three.
        std::snprintf(text, sizeof text, "%u / %u / %u / %u", total(1) + total(2) + total(3) + total(4), total(1),
                      total(2) + total(3), total(4));
        AddEntry(63136810, text);
        break;
    case 8:
        AddMoney(56236810, CounterSum(17, 33));
        AddMoney(62546810, float(GetCounter(21)));
        AddResult(57236810, 6, GetCounter(23));
        AddResult(58236810, 0, GetCounter(22));
        AddMoney(61546810, float(GetCounter(19)) + float(GetCounter(20)));
        AddMoney(56646810, float(GetCounter(24)));
        break;
    case 9: {
        // Counters 34 to 50 make up the money spent and serve as the base of every share on this
        // page and the next two. Counters from 51 on count items or coupons and must stay out of
        // the sum.
        const float spent = CounterSum(34, 50);
        AddMoney(60236810, spent);
        AddShare(61236810, CounterSum(34, 37), spent);
        AddShare(62236810, float(GetCounter(42)) + float(GetCounter(43)), spent);
        count(55236810, GetCounter(52));
        count(63236810, GetCounter(57));
        AddShare(53346810, float(GetCounter(45)), spent);
        count(54346810, GetCounter(58));
        AddShare(55346810, float(GetCounter(46)), spent);
        break;
    }
    case 10: {
        const float spent = CounterSum(34, 50);
        count(56346810, GetCounter(55));
        AddShare(57346810, float(GetCounter(42)), spent);
        count(58346810, GetCounter(56));
        AddShare(59346810, float(GetCounter(43)), spent);
        count(60346810, GetCounter(54));
        AddShare(61346810, float(GetCounter(44)), spent);
        break;
    }
    // This is page 11, the last one.
    default: {
        const float spent = CounterSum(34, 50);
        count(62346810, GetCounter(53));
        AddShare(53446810, float(GetCounter(47)), spent);
        count(54446810, GetCounter(59));
        count(55446810, GetCounter(60));
        AddShare(58446810, float(GetCounter(48)), spent);
        count(56446810, GetCounter(61));
        break;
    }
    }
    // Binding comes after the switch, so the movie is handed finished columns.
    pagePlayer->BindVariable("/:txt_field_01", labels_);
    pagePlayer->BindVariable("/:txt_field_02", values_);
}

// Fractions are dropped and a negative time reads as 0. 3725.9 seconds become 3725 and show as
// 1:02'05"; hours keep growing past 24.
void PlayerStatistics::FormatTime(char* buffer, size_t size, double seconds)
{
    const uint64_t whole = seconds > 0.0 ? uint64_t(seconds) : 0;
    std::snprintf(buffer, size, "%d:%02d'%02d\"", int(whole / 3600), int(whole / 60 % 60), int(whole % 60));
}

void PlayerStatistics::FormatPercentage(char* buffer, size_t size, uint32_t wins, uint32_t losses)
{
    // 64 bits keep both the sum and wins x 100 from wrapping. The division rounds down, so 2 wins
    // of 3 give 66%.
    const uint64_t total = uint64_t(wins) + losses;
    std::snprintf(buffer, size, "%d%%", total ? int(uint64_t(wins) * 100 / total) : 0);
}

void PlayerStatistics::FormatShare(char* buffer, size_t size, float value, float base)
{
    // The base test avoids a division by zero when nothing was spent.
    std::snprintf(buffer, size, "%.2f", base > 0.0f ? double(value) / double(base) * 100.0 : 0.0);
}
