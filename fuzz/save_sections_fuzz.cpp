// The player's save readers: the profile list, "commondt.sav" (with its key map), and the
// career's misc, item-table and ranking sections. The first byte picks the reader; the rest
// is its input. Whatever the input, reading stays inside the buffers, the ranking's splits
// stay inside the pool and the sections written back read again.
#include "core/ka_store.h"
#include "player_data/local_player_data.h"
#include "player_data/saved_misc.h"
#include "player_data/saved_ranking.h"
#include "player_data/user_profile.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void SaveFuzzFill(kaStore& store, const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        store.push_byte(data[i]);
    store.seek(0);
}

void SaveFuzzRanking(const uint8_t* data, size_t size)
{
    kaStore store;
    SaveFuzzFill(store, data, size);
    auto misc = std::make_unique<SavedMisc>();
    auto ranking = std::make_unique<SavedRanking>();
    ranking->BindMisc(misc.get());
    ranking->Read(store);
    uint32_t words[64];
    const uint32_t fresh[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const SavedRanking::Entry& entry : ranking->entries) {
        const uint64_t key = entry.key.Get64();
        ranking->GetSplits(key, 64, words);
        ranking->StoreSplits(key, 8, fresh);
        ranking->UpdateLowest(key, 1, 1.0f);
    }
    kaStore saved;
    ranking->Write(saved);
    saved.seek(0);
    auto again = std::make_unique<SavedRanking>();
    again->Read(saved);
    if (std::memcmp(again->pool, ranking->pool, sizeof ranking->pool) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 200000)
        return 0;
    const uint8_t reader = data[0] % 5;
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
        items.Write(saved);
        break;
    }
    default:
        SaveFuzzRanking(data, size);
        break;
    }
    return 0;
}
