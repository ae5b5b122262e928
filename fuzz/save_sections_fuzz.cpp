// The player's save readers: the profile list, "commondt.sav" (with its key map), and the
// career's misc, item-table, ranking, driver, garage, car-reserve, statistics, mailbox,
// news-list, road-discovery and achievements sections, and the whole career file "playersave".
// The first byte picks the reader; the rest is its input. Whatever the input, reading stays inside the buffers, texts stay terminated, the
// ranking's splits stay inside the pool and the sections written back read again.
#include "core/ka_store.h"
#include "core/logger.h"
#include "player_data/achievements_data.h"
#include "player_data/career_clock.h"
#include "player_data/career_hooks.h"
#include "player_data/enciphered_block.h"
#include "player_data/player_save.h"
#include "player_data/local_player_data.h"
#include "player_data/player_statistics.h"
#include "player_data/saved_car_reserve.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"
#include "player_data/saved_mailbox.h"
#include "player_data/saved_road_discovery.h"
#include "player_data/saved_misc.h"
#include "player_data/saved_ranking.h"
#include "player_data/user_profile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The input as the store's data, read from its start. The readers only pop: the store reads
// the input in place, where a copy of a quarter of a megabyte cost a mapping of its own.
void SaveFuzzFill(kaStore& store, const uint8_t* data, size_t size)
{
    store.set_buffer(const_cast<uint8_t*>(data), uint32_t(size));
    store.seek(0);
}

// The two images an input writes, half a megabyte each, made once: a store of its own grows 512
// bytes at a time, so that writing a large section back copied it hundreds of times.
std::vector<uint8_t>& SaveFuzzImage(int which)
{
    static std::vector<uint8_t>* const images[2] = {new std::vector<uint8_t>(PlayerSave::kBufferSize),
                                                    new std::vector<uint8_t>(PlayerSave::kBufferSize)};
    return *images[which];
}

// An empty store that writes into the image.
void SaveFuzzLend(kaStore& store, int which)
{
    std::vector<uint8_t>& image = SaveFuzzImage(which);
    store.set_buffer(image.data(), uint32_t(image.size()));
    store.clear();
}

// The key of an empty ranking entry.
constexpr uint64_t kSaveFuzzRankingEmptyKey = 0x00000000FFFFFFFFull;
constexpr uint32_t kSaveFuzzRankingQueries = 16;

// The ranking's records, kept for the run: each read takes a copy of a fresh one (a fresh
// ranking enciphers its 500 empty entries).
struct SaveFuzzRankingRecords {
    const SavedRanking fresh;
    SavedRanking made[2];
    SavedMisc misc;
};

void SaveFuzzRanking(const uint8_t* data, size_t size)
{
    static SaveFuzzRankingRecords& records = *new SaveFuzzRankingRecords;
    kaStore store;
    SaveFuzzFill(store, data, size);
    SavedMisc* misc = &records.misc;
    misc->Reset();
    SavedRanking* ranking = &records.made[0];
    *ranking = records.fresh;
    ranking->BindMisc(misc);
    ranking->Read(store);
    uint32_t words[64];
    const uint32_t fresh[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Every query searches all 500 entries: querying each entry cost a million key comparisons
    // an input. The entries in use are queried up to a bound, and the empty key once.
    uint32_t queried = 0;
    bool emptyQueried = false;
    for (const SavedRanking::Entry& entry : ranking->entries) {
        const uint64_t key = entry.key.Get64();
        if (key == kSaveFuzzRankingEmptyKey) {
            if (emptyQueried)
                continue;
            emptyQueried = true;
        } else if (queried++ == kSaveFuzzRankingQueries) {
            break;
        }
        ranking->GetSplits(key, 64, words);
        ranking->StoreSplits(key, 8, fresh);
        ranking->UpdateLowest(key, 1, 1.0f);
    }
    kaStore saved;
    SaveFuzzLend(saved, 0);
    ranking->Write(saved);
    saved.seek(0);
    SavedRanking* again = &records.made[1];
    *again = records.fresh;
    again->Read(saved);
    if (std::memcmp(again->pool, ranking->pool, sizeof ranking->pool) != 0)
        std::abort();
}

void SaveFuzzRead(Driver& r, kaStore& s) { r.Load(s); }
void SaveFuzzWrite(Driver& r, kaStore& s) { r.Save(s); }
void SaveFuzzRead(Garage& r, kaStore& s) { r.Load(s); }
void SaveFuzzWrite(Garage& r, kaStore& s) { r.Save(s); }
void SaveFuzzRead(PlayerStatistics& r, kaStore& s) { r.Read(s); }
void SaveFuzzWrite(PlayerStatistics& r, kaStore& s) { r.Write(s); }
void SaveFuzzRead(SavedMailbox& r, kaStore& s) { r.Read(s); }
void SaveFuzzWrite(SavedMailbox& r, kaStore& s) { r.Write(s); }
void SaveFuzzRead(SavedNewsList& r, kaStore& s) { r.Read(s); }
void SaveFuzzWrite(SavedNewsList& r, kaStore& s) { r.Write(s); }
void SaveFuzzRead(SavedRoadDiscovery& r, kaStore& s) { r.Read(s); }
void SaveFuzzWrite(SavedRoadDiscovery& r, kaStore& s) { r.Write(s); }

// The two records of a round trip, each as a fresh one before it reads. A small record is
// made anew; the garage and the mailbox (90 and 170 KB, a fresh garage enciphers its 641
// places) are kept for the run and reset: the garage's constructor is its reset (a kept
// garage takes a copy of a fresh one), and the mailbox clears every place it reads.
template <class Record>
struct SaveFuzzRecords {
    std::unique_ptr<Record> made[2];
    Record& Fresh(int which)
    {
        made[which] = std::make_unique<Record>();
        return *made[which];
    }
};

template <class Record>
struct SaveFuzzKeptRecords {
    Record kept[2];
};

template <>
struct SaveFuzzRecords<Garage> : SaveFuzzKeptRecords<Garage> {
    // A copy of a fresh garage: resetting enciphers every place's values anew.
    const Garage fresh;
    Garage& Fresh(int which)
    {
        kept[which] = fresh;
        return kept[which];
    }
};

template <>
struct SaveFuzzRecords<SavedMailbox> : SaveFuzzKeptRecords<SavedMailbox> {
    SavedMailbox& Fresh(int which)
    {
        kept[which].Reset();
        return kept[which];
    }
};

// Whether an image written back holds exactly the input's bytes. Reading is a function of the
// bytes read (into a record as fresh as the first), so reading such an image again and writing
// it can only repeat the first trip: that half of the work is skipped for it.
bool SaveFuzzSameBytes(const uint8_t* image, size_t length, const uint8_t* data, size_t size)
{
    return length == size && (size == 0 || std::memcmp(image, data, size) == 0);
}

// Reads a section, writes it back and reads that again: the second image must equal the
// first written one.
template <class Record, class Check>
void SaveFuzzRoundTrip(const uint8_t* data, size_t size, Check check)
{
    static SaveFuzzRecords<Record>& records = *new SaveFuzzRecords<Record>;
    kaStore store;
    SaveFuzzFill(store, data, size);
    Record& record = records.Fresh(0);
    SaveFuzzRead(record, store);
    check(record);
    kaStore first;
    SaveFuzzLend(first, 0);
    SaveFuzzWrite(record, first);
    // These readers only pop (none looks at the size or the cursor): an image that holds the
    // very bytes the record was read from, all of them within it, reads again the same.
    if (!store.has_error() && store.get_cursor() <= first.get_size() && first.get_size() <= size &&
        SaveFuzzSameBytes(first.get_buffer(), first.get_size(), data, first.get_size()))
        return;
    first.seek(0);
    Record& again = records.Fresh(1);
    SaveFuzzRead(again, first);
    check(again);
    kaStore second;
    SaveFuzzLend(second, 1);
    SaveFuzzWrite(again, second);
    if (first.get_size() != second.get_size() ||
        std::memcmp(first.get_buffer(), second.get_buffer(), first.get_size()) != 0)
        std::abort();
}

void SaveFuzzCareer(uint8_t reader, const uint8_t* data, size_t size)
{
    switch (reader) {
    case 5:
        SaveFuzzRoundTrip<Driver>(data, size, [](const Driver& d) {
            if (d.name[Driver::kNameSize] != 0 || std::strlen(d.clubName) >= Driver::kClubNameSize)
                std::abort();
        });
        break;
    case 6:
        SaveFuzzRoundTrip<Garage>(data, size, [](Garage& g) {
            if (g.GetCount() < 0 || g.GetCount() > int32_t(Garage::kSlots))
                std::abort();
            g.FindFreeSlot(0, -1);
            g.GetCarInHouse(3, 0, true);
        });
        break;
    case 7: {
        kaStore store;
        SaveFuzzFill(store, data, size);
        SavedCarReserve reserve;
        reserve.Load(store);
        reserve.Update();
        kaStore saved;
        SaveFuzzLend(saved, 0);
        reserve.Save(saved);
        break;
    }
    case 8:
        SaveFuzzRoundTrip<PlayerStatistics>(data, size, [](const PlayerStatistics&) {});
        break;
    case 9:
        SaveFuzzRoundTrip<SavedMailbox>(data, size, [](SavedMailbox& m) {
            for (NewsMessage& place : m.places)
                if (place.title[NewsMessage::kTitleSize - 1] || place.text[NewsMessage::kTextSize - 1] ||
                    place.clubName[NewsMessage::kClubNameSize - 1])
                    std::abort();
            m.CountVisible();
        });
        break;
    case 10:
        SaveFuzzRoundTrip<SavedNewsList>(data, size, [](SavedNewsList& n) {
            if (n.countA > SavedNewsList::kSizeA || n.countB > SavedNewsList::kSizeB)
                std::abort();
            n.RemoveOld(9331);
        });
        break;
    default:
        SaveFuzzRoundTrip<SavedRoadDiscovery>(data, size, [](const SavedRoadDiscovery& r) {
            SavedRoadDiscovery::IsSegmentUndiscovered(&r, 2599, 255);
        });
        break;
    }
}

// The achievements with three checks: the states of a writer with any count are read or
// skipped, never the statistics behind misread as states.
void SaveFuzzAchievements(const uint8_t* data, size_t size)
{
    kaStore store;
    SaveFuzzFill(store, data, size);
    auto achievements = std::make_unique<AchievementsData>();
    for (int i = 0; i < 3; ++i)
        achievements->Checks().push_back(CreateAchievementCheck(53936935));
    achievements->Read(store);
    if (store.get_cursor() > store.get_size() || achievements->ComputeLevel() > 5)
        std::abort();
    kaStore saved;
    SaveFuzzLend(saved, 0);
    achievements->Write(saved);
}

// The career file's fixed parts, made once: the hooks, the still clock, the profile's common
// data (which reading and writing only look at) and the two career records. Each record is
// reset before it reads, as the game resets its one record before it loads a career: a fresh
// record per read cost more than the read.
struct SaveFuzzCareerRig {
    SaveFuzzCareerRig()
    {
        CareerTables& hooks = GetCareerHooks();
        hooks.saveTutorial = [](kaStore&) {};
        hooks.loadTutorial = [this](kaStore& store) { tutorialAt = store.get_cursor(); };
        // The car reserve counts its play time on the clock: a still one keeps the images equal.
        SetCareerClock([] { return 1000u; });
        common.Clear();
    }

    LocalPlayerData common;
    // Where the last read career's tutorial would start.
    uint32_t tutorialAt = 0;
    PlayerSave save;
    PlayerSave again;
};

// A career file that reads writes an image that reads again into the same image.
void SaveFuzzCareerFile(const uint8_t* data, size_t size)
{
    static SaveFuzzCareerRig& rig = *new SaveFuzzCareerRig;
    // Only the written lengths of the images are compared.
    std::vector<uint8_t>& first = SaveFuzzImage(0);
    std::vector<uint8_t>& second = SaveFuzzImage(1);
    rig.save.Reset();
    rig.tutorialAt = UINT32_MAX;
    if (!rig.save.Read(data, uint32_t(size), rig.common))
        return;
    const uint32_t length = rig.save.Write(first.data(), uint32_t(first.size()), rig.common);
    if (length == 0)
        std::abort();
    // The same for a career image that holds the file's first bytes, all that was read: after
    // the tutorial's place only the 4-byte change counter is.
    if (length <= size && length >= 4 && rig.tutorialAt <= length - 4 &&
        SaveFuzzSameBytes(first.data(), length, data, length))
        return;
    rig.again.Reset();
    if (!rig.again.Read(first.data(), length, rig.common))
        std::abort();
    if (rig.again.Write(second.data(), uint32_t(second.size()), rig.common) != length)
        std::abort();
    if (std::memcmp(first.data(), second.data(), length) != 0) {
        uint32_t at = 0;
        while (first[at] == second[at])
            ++at;
        std::fprintf(stderr, "career image differs at byte %u of %u\n", at, length);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > PlayerSave::kBufferSize + 1)
        return 0;
    // The store logs every failed read: a damaged section would spend its time logging.
    GetLogSettings().silent = true;
    // Before any input, the enciphered values and files take the key the seeds are written
    // with: without a configured key every run draws its own (an input would not read the same
    // in the next run), and every value read or written looks for the key anew.
    static const bool keyed = setenv("RUVANE_SAVE_KEY", "00000000000000000000000000000000", 1) == 0 &&
                              (RefreshSaveKey(), true);
    (void)keyed;
    const uint8_t reader = data[0] % 14;
    ++data;
    --size;
    switch (reader) {
    case 0: {
        ProfileList list;
        list.LoadFrom(data, size, "fuzz");
        if (list.Count() > 0 && list.ActiveIndex() < 0)
            std::abort();
        break;
    }
    case 1: {
        // The game writes its common data into an image of this capacity: longer inputs, grown
        // from the career seeds, spent their time deciphering bytes the record never reads.
        if (size > LocalPlayerData::kImageCapacity)
            break;
        auto record = std::make_unique<LocalPlayerData>();
        if (ReadCommonDataFile(data, uint32_t(size), *record)) {
            if (record->keyMap.Count() > SavedKeyMap::kCapacity || record->nickname[LocalPlayerData::kNicknameSize] != 0)
                std::abort();
        }
        break;
    }
    case 2: {
        kaStore store;
        SaveFuzzFill(store, data, size);
        auto misc = std::make_unique<SavedMisc>();
        misc->Read(store);
        for (const SavedMisc::Entry& entry : misc->entries)
            if (std::strlen(entry.key) > SavedMisc::kTextLength || std::strlen(entry.value) > SavedMisc::kTextLength)
                std::abort();
        break;
    }
    case 3: {
        kaStore store;
        SaveFuzzFill(store, data, size);
        SavedItemTable items;
        items.Read(store);
        kaStore saved;
        SaveFuzzLend(saved, 0);
        items.Write(saved);
        break;
    }
    case 4:
        SaveFuzzRanking(data, size);
        break;
    case 12:
        SaveFuzzAchievements(data, size);
        break;
    case 13:
        SaveFuzzCareerFile(data, size);
        break;
    default:
        SaveFuzzCareer(reader, data, size);
        break;
    }
    return 0;
}
