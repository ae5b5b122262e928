/*
 * Holds a career's news messages and dated news entries, and turns a message into variables for
 * the news page movie. AddMessage picks a place by the player's language, copies the message in
 * under the player-data lock, then calls the new-mail hook and notifies. GetVisibleMessage finds a
 * message by number, and Show fills in the common fields and those of its layout. Texts, spots and
 * house ownership come through hooks that may be unset, so each use handles a missing function.
 * Read and Write must keep the same field order.
 */
#include "player_data/saved_mailbox.h"

#include "core/ka_store.h"
#include "core/logger.h"
#include "core/mutex.h"
#include "player_data/career_clock.h"
#include "player_data/career_hooks.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_defaults.h"
#include "player_data/saved_key_map.h"
#include "world/gs_world.h"
#include "world/mng_sector_name.h"
#include "world/streaming_manager.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kNewsLayoutRanks = 3;
constexpr int32_t kNewsLayoutSpot = 4;
constexpr int32_t kNewsLayoutClub = 6;

const char* NewsHeadingText(int32_t heading)
{
    uint64_t hashcode = 0;
    switch (heading) {
    case 1: hashcode = 62935810; break;
    case 2: hashcode = 58695810; break;
    case 4: hashcode = 58315810; break;
    case 6: hashcode = 55085810; break;
    default: return "ERR:NEWS:1";
    }
    const auto& menu = GetCareerHooks().menuString;
    const char* text = menu ? menu(hashcode) : nullptr;
    return text ? text : "ERR:NEWS:1";
}

// At most size - 1 characters go into the zeroed buffer, so a source that is cut still ends in a
// terminator. size must be at least 1.
void NewsCopy(char* destination, size_t size, const char* source)
{
    std::memset(destination, 0, size);
    if (source)
        std::strncpy(destination, source, size - 1);
}

// The spot-type name of a spot's kind and category; null for none.
const char* NewsSpotType(int32_t kind, int32_t category, uint64_t house)
{
    switch (kind) {
    case 0: {
        const auto owns = GetNewsGarageHooks().ownsHouse;
        return owns && owns(house) ? "home" : "forsale";
    }
    case 1: return "carDealer";
    case 3: return "goodies";
    case 4: return "tuning";
    case 5: return "club";
    case 6: return "driveIn";
    case 7: return nullptr;
    case 8:
        switch (category) {
        case 0: return "carWash";
        case 1: return "carPaint";
        case 2:
        case 3: return "carRental";
        case 4: return "estates";
        case 9: return "carPaint_d";
        default: return nullptr;
        }
    default: return "bikeDealer";
    }
}

void NewsPushEntry(kaStore& store, const SavedNewsList::Entry& entry)
{
    store.push_int(entry.id);
    store.push_byte(entry.used ? 1 : 0);
    store.push_ushort(entry.date);
    store.push_int(entry.values[0]);
    store.push_int(entry.values[1]);
}

void NewsPopEntry(kaStore& store, SavedNewsList::Entry& entry)
{
    entry.id = store.pop_uint();
    entry.used = store.pop_byte() != 0;
    entry.date = store.pop_ushort();
    entry.values[0] = store.pop_uint();
    entry.values[1] = store.pop_uint();
}

// Keeps the first count used entries and clears later used ones, without closing gaps: with count
// 2 and used slots 0, 3 and 5, slot 5 is cleared. A count above size becomes 0, which clears every
// used entry.
void NewsNormaliseList(SavedNewsList::Entry* entries, uint32_t size, uint32_t& count)
{
    if (count > size)
        count = 0;
    uint32_t seen = 0;
    for (uint32_t i = 0; i < size; ++i)
        if (entries[i].used && ++seen > count)
            entries[i] = SavedNewsList::Entry{};
}

} // namespace

// The function-local static is built on the first call, so hooks can be set from start-up code
// whatever the order in which files are initialised.
NewsHooks& GetNewsHooks()
{
    static NewsHooks hooks;
    return hooks;
}

NewsSpotHooks& GetNewsSpotHooks()
{
    static NewsSpotHooks hooks;
    return hooks;
}

NewsGarageHooks& GetNewsGarageHooks()
{
    static NewsGarageHooks hooks;
    return hooks;
}

const char* NewsSectorName(float x, float z)
{
    return gpMngSectorName ? gpMngSectorName->GetSectorName(x, 0.0f, z) : nullptr;
}

bool NewsWorldSize(float& width, float& depth)
{
    if (!gpWorld || !gpWorld->GetStreamingManager())
        return false;
    width = float(StreamingManager::kAreasX * StreamingManager::kSectorsPerArea) * StreamingManager::kSectorSize;
    depth = float(StreamingManager::kAreasZ * StreamingManager::kSectorsPerArea) * StreamingManager::kSectorSize;
    return true;
}

// Codes rise with the calendar within a century, so RemoveOld can compare them as numbers: 31
// December 2024 is 24 x 372 + 12 x 31 + 31 = 9331 and 1 January 2025 is 9332. The largest, 37231
// at the end of year 99, fits 16 bits.
uint16_t EncodeNewsDate(int32_t year, int32_t month, int32_t day)
{
    return uint16_t((year % 100) * 372 + month * 31 + day);
}

// Days and months start at 1, so a remainder of 0 stands for the highest value. For 9331: 9331 %
// 31 is 0, so day 31; 9300 / 31 = 300 and 300 % 12 is 0, so month 12; (9331 - 372 - 31) / 372 =
// 24. The year comes back without its century.
void DecodeNewsDate(uint16_t code, int32_t& year, int32_t& month, int32_t& day)
{
    // A cleared message has date 0; without this exit it would decode as day 31 of month -1.
    if (code == 0) {
        year = month = day = 0;
        return;
    }
    day = code % 31;
    if (day == 0)
        day = 31;
    month = ((code - day) / 31) % 12;
    if (month == 0)
        month = 12;
    year = (code - month * 31 - day) / 372;
}

uint16_t TodayNewsDate()
{
    int32_t year, month, day;
    CareerToday(year, month, day);
    return EncodeNewsDate(year, month, day);
}

void FormatNewsDate(char* buffer, size_t size, int32_t year, int32_t month, int32_t day)
{
    if (!buffer || !size)
        return;
    char y[16], m[16], d[16];
    std::snprintf(y, sizeof y, "%02d", year);
    std::snprintf(m, sizeof m, "%02d", month);
    std::snprintf(d, sizeof d, "%02d", day);
    const auto format = GetNewsHooks().formatDate;
    if (!format || !format(buffer, size, y, m, d))
        std::snprintf(buffer, size, "(ERROR-DATE)");
}

// "us" gives 117 x 256 + 115 = 30067. The uint8_t casts keep bytes above 127 from counting as
// negative where char is signed. Null or empty gives 0, the language of a cleared message.
int32_t LanguageCodeValue(const char* letters)
{
    if (!letters || !letters[0])
        return 0;
    return int32_t(uint8_t(letters[0])) * 256 + int32_t(uint8_t(letters[1]));
}

const char* PlayerLanguageCode()
{
    return gpPlayerData ? gpPlayerData->GetLanguageCode() : gPlayerLanguage.code.c_str();
}

// Layout 0 is what makes the message unused. The movie pointer and the private page buffers keep
// their content: ForgetMovie drops the pointer, and Show refills the buffers it needs.
void NewsMessage::Clear()
{
    heading = 0;
    layout = 0;
    date = 0;
    std::memset(title, 0, sizeof title);
    std::memset(text, 0, sizeof text);
    std::memset(extra, 0, sizeof extra);
    language = 0;
    highlightedRank = -1;
    spotKey = 0;
    values[0] = values[1] = values[2] = 0;
    std::memset(clubName, 0, sizeof clubName);
    std::memset(clubDescription, 0, sizeof clubDescription);
    firstFlag = false;
    answered = false;
}

// The first five languages show for every player, the next three only for a player of the same
// language. A "us" message shows for a "ja" player, but not the other way round. Other codes, 0
// included, stay hidden.
bool NewsMessage::IsVisible(const char* playerLanguage) const
{
    for (const char* always : {"fr", "ge", "it", "sp", "us"})
        if (language == LanguageCodeValue(always))
            return true;
    for (const char* own : {"ch", "ja", "ko"})
        if (language == LanguageCodeValue(own))
            return language == LanguageCodeValue(playerLanguage);
    return false;
}

void NewsMessage::Show(CareerMovie& target)
{
    movie = &target;
    char number[16];
    std::snprintf(number, sizeof number, "%d", layout);
    target.SetVariable("/:news_layout", number);
    target.BindVariable("/:NewsHeading", NewsHeadingText(heading));
    int32_t year, month, day;
    DecodeNewsDate(date, year, month, day);
    FormatNewsDate(date_, sizeof date_, year, month, day);
    target.SetVariable("/:NewsDate", date_);
    title[kTitleSize - 1] = 0;
    text[kTextSize - 1] = 0;
    target.BindVariable("/:NewsTitle", title);

    // The first character goes into a variable of its own, and the text continues right behind it.
    // The top bits of a UTF-8 lead byte tell its length, so that no character is split: "É" is C3
    // 89, two bytes, and NewsText starts at text + 2. An empty text gives an empty initial.
    const uint8_t lead = uint8_t(text[0]);
    size_t length = 1;
    if ((lead & 0xE0) == 0xC0)
        length = 2;
    else if ((lead & 0xF0) == 0xE0)
        length = 3;
    // A lead byte whose followers are missing takes only what is there.
    const size_t available = strnlen(text, 3);
    if (length > available)
        length = available;
    std::memset(initial_, 0, sizeof initial_);
    std::memcpy(initial_, text, length);
    target.SetVariable("/:NewsInitial", initial_);
    target.BindVariable("/:NewsText", text + length);

    if (layout == kNewsLayoutRanks) {
        // The names lie back to back in extra, 16 bytes each. Paths count from 1 but
        // highlightedRank from 0, so 2 raises row 3 and -1 raises none.
        for (uint32_t n = 1; n <= kRankNames; ++n) {
            // Terminated copies: a name of all 16 characters has no end of its own.
            std::memcpy(rankNames_[n - 1], extra + (n - 1) * kRankNameSize, kRankNameSize);
            rankNames_[n - 1][kRankNameSize] = 0;
            char path[96];
            std::snprintf(path, sizeof path, "ss_menu/news/news_layout/ranks/%u/:name", n);
            target.BindVariable(path, rankNames_[n - 1]);
            std::snprintf(path, sizeof path, "ss_menu/news/news_layout/ranks/%u", n);
            target.SendSpriteLabel(path, int32_t(n - 1) == highlightedRank ? "up" : "default");
        }
    } else if (layout == kNewsLayoutSpot) {
        const NewsSpotHooks& hooks = GetNewsSpotHooks();
        const NewsGarageHooks& garage = GetNewsGarageHooks();
        int32_t kind = 0, category = 0;
        float x = 0.0f, z = 0.0f;
        uint64_t house = 0;
        if (hooks.findSpot && hooks.findSpot(spotKey, kind, category, x, z, house)) {
            const char* sector = NewsSectorName(x, z);
            char address[32];
            NewsCopy(address, sizeof address, sector ? sector : "Zazi");
            target.SetVariable("/:Adress", address);
            if (const char* type = NewsSpotType(kind, category, house)) {
                const char* name = garage.challengeTypeName ? garage.challengeTypeName(type) : type;
                target.SetVariable("/:WhatSpot", name ? name : type);
            }
        }
    } else if (layout == kNewsLayoutClub) {
        // Here extra holds text such as "12/340/5": 12 members, reputation 340, level 5. It may
        // fill all its bytes, so sscanf gets a terminated copy; numbers it can't read stay 0.
        char copy[kExtraSize + 1];
        std::memcpy(copy, extra, kExtraSize);
        copy[kExtraSize] = 0;
        int members = 0, reputation = 0, level = 0;
        std::sscanf(copy, "%d/%d/%d", &members, &reputation, &level);
        char value[16];
        std::snprintf(value, sizeof value, "%d", members);
        target.SetVariable("/:ClubMembers", value);
        std::snprintf(value, sizeof value, "%d", reputation);
        target.SetVariable("/:ClubRep", value);
        std::snprintf(value, sizeof value, "%d", level);
        target.SetVariable("/:ClubLevel", value);
        target.SetVariable("/:WhatSpot", "club");
        // AddMessage copies both club arrays whole and adds no terminator, so the precision keeps
        // snprintf from reading past their end.
        std::snprintf(clubText_[0], sizeof clubText_[0], "%.*s", int(kClubDescriptionSize), clubDescription);
        std::snprintf(clubText_[1], sizeof clubText_[1], "%.*s", int(kClubNameSize), clubName);
        target.SetVariable("/:ClubDescription", clubText_[0]);
        target.SetVariable("/:ClubName", clubText_[1]);
        target.SetVariable("/:Answered", answered ? "1" : "0");
    }
}

// Scales the spot's world position to the picture: a quarter of the way across the world on a
// picture 200 wide gives 50. Without a spot, a world size above zero or the picture's size, the
// circle stays where it was.
void NewsMessage::ShowSpotLocation(CareerMovie& target) const
{
    const NewsSpotHooks& hooks = GetNewsSpotHooks();
    int32_t kind = 0, category = 0;
    float x = 0.0f, z = 0.0f, width = 0.0f, depth = 0.0f;
    uint64_t house = 0;
    if (!hooks.findSpot || !hooks.findSpot(spotKey, kind, category, x, z, house))
        return;
    if (!NewsWorldSize(width, depth) || width == 0.0f || depth == 0.0f)
        return;
    float w = 0.0f, h = 0.0f;
    if (!target.GetSpriteSize("ss_menu/news/news_layout/spot_datas/location/pict", w, h))
        return;
    target.SetSpritePosition("ss_menu/news/news_layout/spot_datas/location/circle", x / width * w, z / depth * h);
}

void SavedMailbox::Reset()
{
    for (NewsMessage& place : places)
        place.Clear();
}

// Empty places count as selectable, which lets AddMessage find room; only used messages hidden
// from this language are passed over.
bool SavedMailbox::IsSelectable(uint32_t place, const char* language) const
{
    return !places[place].IsUsed() || places[place].IsVisible(language);
}

// Later places move down by one, so their order holds. References into places then see a different
// message.
void SavedMailbox::RemovePlace(uint32_t place)
{
    for (uint32_t i = place; i + 1 < kPlaces; ++i)
        places[i] = places[i + 1];
    places[kPlaces - 1].Clear();
}

void SavedMailbox::AddMessage(const NewsMessage& message)
{
    {
        // The guard's block ends before the new-mail hook and Notify, so neither is called with
        // this lock held.
        MutexGuard guard(PlayerDataLock());
        const char* language = PlayerLanguageCode();
        uint32_t run = 0;
        while (run < kPlaces && places[run].IsUsed() && places[run].IsVisible(language))
            ++run;
        uint32_t target = 0;
        if (run == kPlaces) {
            RemovePlace(0);
            target = kPlaces - 1;
        } else {
            uint32_t rank = 0;
            // Finds the selectable place whose number is run. With place 0 visible, 1 hidden and 2
            // empty, run is 1: place 0 has rank 0, place 1 is skipped and place 2 has rank 1, so
            // target is 2.
            for (uint32_t i = 0; i < kPlaces; ++i) {
                if (!IsSelectable(i, language))
                    continue;
                if (rank++ == run) {
                    target = i;
                    break;
                }
            }
            // With hidden messages between visible ones the place can hold a visible
            // message: the new one goes in before it, the places behind moving back up to
            // the first empty one (none empty: the oldest place goes first).
            if (places[target].IsUsed()) {
                uint32_t empty = target;
                while (empty < kPlaces && places[empty].IsUsed())
                    ++empty;
                if (empty == kPlaces) {
                    RemovePlace(0);
                    --target;
                    empty = kPlaces - 1;
                }
                // Goes from back to front so that no message is overwritten before it has moved.
                // With 0 visible, 1 hidden, 2 visible and 3 empty, message 2 moves to place 3 and
                // the new one takes place 2.
                for (uint32_t i = empty; i > target; --i)
                    places[i] = places[i - 1];
            }
        }
        NewsMessage& place = places[target];
        place.Clear();
        // -1 is resolved on arrival, because IsVisible knows only letter codes and would keep a
        // stored -1 hidden.
        place.language = message.language == -1 ? LanguageCodeValue(language) : message.language;
        place.heading = message.heading;
        place.layout = message.layout;
        place.date = message.date;
        std::memcpy(place.title, message.title, NewsMessage::kTitleSize - 1);
        place.title[NewsMessage::kTitleSize - 1] = 0;
        // The place was cleared: the copy stays terminated.
        std::memcpy(place.text, message.text, strnlen(message.text, NewsMessage::kAddedTextLimit));
        std::memcpy(place.extra, message.extra, NewsMessage::kExtraSize);
        place.highlightedRank = message.highlightedRank;
        place.spotKey = message.spotKey;
        std::memcpy(place.clubDescription, message.clubDescription, sizeof place.clubDescription);
        std::memcpy(place.clubName, message.clubName, sizeof place.clubName);
        std::memcpy(place.values, message.values, sizeof place.values);
        place.firstFlag = message.firstFlag;
        place.answered = message.answered;
        LOG_DEBUG("Mail added: '%s' (heading %d, place %u)\n", place.title, int(place.heading), target);
    }
    if (const auto& mail = GetCareerHooks().setNewMail)
        mail();
    Notify(0);
}

// Counts the unbroken run from place 0 and stops at the first empty or hidden place, whatever
// follows it.
int32_t SavedMailbox::CountVisible() const
{
    const char* language = PlayerLanguageCode();
    int32_t n = 0;
    while (n < int32_t(kPlaces) && places[n].IsUsed() && places[n].IsVisible(language))
        ++n;
    return n;
}

// n starts at 0 and goes down only at visible messages, since && stops before n-- for the others.
// When n is out of range the result is place 0, which may be empty or hidden.
NewsMessage& SavedMailbox::GetVisibleMessage(int32_t n)
{
    const char* language = PlayerLanguageCode();
    for (NewsMessage& place : places)
        if (place.IsUsed() && place.IsVisible(language) && n-- == 0)
            return place;
    return places[0];
}

// n counts selectable places, so empty ones take a number too. If n is not reached, nothing is
// removed.
void SavedMailbox::DeleteMessage(int32_t n)
{
    const char* language = PlayerLanguageCode();
    for (uint32_t i = 0; i < kPlaces; ++i) {
        if (IsSelectable(i, language) && n-- == 0) {
            RemovePlace(i);
            return;
        }
    }
}

void SavedMailbox::ForgetMovie()
{
    for (NewsMessage& place : places)
        place.movie = nullptr;
}

// Empty places are written as well, so Read needs no count. heading and layout go out as one byte
// each and must lie within 0 to 255 to survive.
void SavedMailbox::Write(kaStore& store) const
{
    for (const NewsMessage& place : places) {
        store.push_byte(uint8_t(place.heading));
        store.push_byte(uint8_t(place.layout));
        store.push_buffer(place.title, NewsMessage::kTitleSize);
        store.push_buffer(place.text, NewsMessage::kTextSize);
        store.push_buffer(place.extra, NewsMessage::kExtraSize);
        store.push_int(uint32_t(place.highlightedRank));
        store.push_ulonglong(place.spotKey);
        store.push_ushort(place.date);
        for (uint32_t value : place.values)
            store.push_int(value);
        store.push_buffer(place.clubName, NewsMessage::kClubNameSize);
        store.push_buffer(place.clubDescription, NewsMessage::kClubDescriptionSize);
        store.push_byte(place.firstFlag ? 1 : 0);
        store.push_byte(place.answered ? 1 : 0);
        store.push_int(uint32_t(place.language));
        store.push_int(uint32_t(kMarker));
    }
}

void SavedMailbox::Read(kaStore& store)
{
    for (NewsMessage& place : places) {
        place.Clear();
        place.heading = store.pop_byte();
        place.layout = store.pop_byte();
        store.pop_buffer_noalloc(place.title, NewsMessage::kTitleSize);
        // Stored bytes need not contain an end, so the last byte of each text array is forced to 0
        // after loading.
        place.title[NewsMessage::kTitleSize - 1] = 0;
        store.pop_buffer_noalloc(place.text, NewsMessage::kTextSize);
        place.text[NewsMessage::kTextSize - 1] = 0;
        store.pop_buffer_noalloc(place.extra, NewsMessage::kExtraSize);
        place.extra[NewsMessage::kExtraSize - 1] = 0;
        place.highlightedRank = store.pop_int();
        place.spotKey = store.pop_ulonglong();
        place.date = store.pop_ushort();
        for (uint32_t& value : place.values)
            value = store.pop_uint();
        store.pop_buffer_noalloc(place.clubName, NewsMessage::kClubNameSize);
        place.clubName[NewsMessage::kClubNameSize - 1] = 0;
        store.pop_buffer_noalloc(place.clubDescription, NewsMessage::kClubDescriptionSize);
        place.clubDescription[NewsMessage::kClubDescriptionSize - 1] = 0;
        place.firstFlag = store.pop_byte() == 1;
        place.answered = store.pop_byte() == 1;
        place.language = store.pop_int();
        // The marker is taken off unchecked, to keep the next place aligned.
        store.pop_int();
    }
    Notify(0);
}

void SavedNewsList::Reset()
{
    for (Entry& entry : listA)
        entry = Entry{};
    for (Entry& entry : listB)
        entry = Entry{};
    countA = countB = 0;
}

void SavedNewsList::Normalise()
{
    NewsNormaliseList(listA, kSizeA, countA);
    NewsNormaliseList(listB, kSizeB, countB);
}

// Drops used entries dated today or earlier. After a removal i stays put, because the next entry
// has moved into that slot. The slot freed at the end becomes unused, so the loop still finishes.
// Observers are notified once per removed entry.
void SavedNewsList::RemoveOld(uint16_t today)
{
    auto prune = [&](Entry* entries, uint32_t size, uint32_t& count) {
        for (uint32_t i = 0; i < size;) {
            if (!entries[i].used || entries[i].date > today) {
                ++i;
                continue;
            }
            for (uint32_t j = i; j + 1 < size; ++j)
                entries[j] = entries[j + 1];
            entries[size - 1] = Entry{};
            if (count)
                --count;
            Notify(0);
        }
    };
    prune(listA, kSizeA, countA);
    prune(listB, kSizeB, countB);
}

void SavedNewsList::Read(kaStore& store)
{
    countA = store.pop_uint();
    countB = store.pop_uint();
    for (Entry& entry : listA)
        NewsPopEntry(store, entry);
    for (Entry& entry : listB)
        NewsPopEntry(store, entry);
    Normalise();
}

// Normalise may clear entries in memory before they are stored, which is why this method isn't
// const.
void SavedNewsList::Write(kaStore& store)
{
    Normalise();
    store.push_int(countA);
    store.push_int(countB);
    for (const Entry& entry : listA)
        NewsPushEntry(store, entry);
    for (const Entry& entry : listB)
        NewsPushEntry(store, entry);
}
