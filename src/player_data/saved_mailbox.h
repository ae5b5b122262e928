#pragma once
// The mailbox of a career: up to 64 news messages (achievements, level-ups, mod news, rank
// lists, spot and club notices), each with a two-letter language that decides whether the
// player sees it; and the news list, two lists of dated entries that are only loaded, pruned
// and written back. The news date code is (year mod 100) x 372 + month x 31 + day.

#include "core/notifier.h"
#include "player_data/career_movie.h"

#include <cstddef>
#include <cstdint>

class kaStore;

// What the news page asks of the front end's localiser.
struct NewsHooks {
    // The localised date; unset: no localiser, the date reads "(ERROR-DATE)".
    bool (*formatDate)(char* buffer, size_t size, const char* year, const char* month, const char* day) = nullptr;
};
NewsHooks& GetNewsHooks();

// What the news page asks of the scenario service.
struct NewsSpotHooks {
    // The spot of a key: its kind, category, position and house key; false without one, and
    // while unset (the page shows no spot).
    bool (*findSpot)(uint64_t key, int32_t& kind, int32_t& category, float& x, float& z, uint64_t& house) = nullptr;
};
NewsSpotHooks& GetNewsSpotHooks();

// What the news page asks of the world mode.
struct NewsGarageHooks {
    // The spot-type name of a challenge type name; unset: the type name itself.
    const char* (*challengeTypeName)(const char* type) = nullptr;
    // Whether the player's garage owns the house; unset: no house is owned.
    bool (*ownsHouse)(uint64_t key) = nullptr;
};
NewsGarageHooks& GetNewsGarageHooks();

// The district of a place on the ground plane as the world's sector names tell it; null
// without them.
const char* NewsSectorName(float x, float z);
// The extent of the island's streaming grid; false without a streamed world.
bool NewsWorldSize(float& width, float& depth);

uint16_t EncodeNewsDate(int32_t year, int32_t month, int32_t day);
void DecodeNewsDate(uint16_t code, int32_t& year, int32_t& month, int32_t& day);
// Today's date code.
uint16_t TodayNewsDate();
// The localised date, "(ERROR-DATE)" without the localiser.
void FormatNewsDate(char* buffer, size_t size, int32_t year, int32_t month, int32_t day);
// First letter x 256 + second letter.
int32_t LanguageCodeValue(const char* letters);
// The player's language code.
const char* PlayerLanguageCode();

class NewsMessage {
public:
    static constexpr uint32_t kTitleSize = 144;
    static constexpr uint32_t kTextSize = 2048;
    static constexpr uint32_t kExtraSize = 160;
    static constexpr uint32_t kClubNameSize = 16;
    static constexpr uint32_t kClubDescriptionSize = 32;
    static constexpr uint32_t kRankNames = 10;
    static constexpr uint32_t kRankNameSize = 16;
    // The writers end the title-and-text block at its 2048th byte.
    static constexpr uint32_t kAddedTextLimit = 1903;

    NewsMessage() { Clear(); }
    void Clear();
    bool IsUsed() const { return layout != 0; }
    // Visible to the player with that language code.
    bool IsVisible(const char* playerLanguage) const;

    void Show(CareerMovie& movie);
    void ShowSpotLocation(CareerMovie& movie) const;

    int32_t heading = 0;
    int32_t layout = 0;
    uint16_t date = 0;
    char title[kTitleSize] = {};
    char text[kTextSize] = {};
    uint8_t extra[kExtraSize] = {};
    // -1: the player's language.
    int32_t language = 0;
    int32_t highlightedRank = -1;
    uint64_t spotKey = 0;
    uint32_t values[3] = {};
    char clubName[kClubNameSize] = {};
    char clubDescription[kClubDescriptionSize] = {};
    bool firstFlag = false;
    bool answered = false;
    CareerMovie* movie = nullptr;

private:
    // What the page binds, kept terminated while it shows the message.
    char initial_[4] = {};
    char date_[32] = {};
    char rankNames_[kRankNames][kRankNameSize + 1] = {};
    char clubText_[2][32] = {};
};

class SavedMailbox : public Notifiable {
public:
    static constexpr uint32_t kPlaces = 64;
    static constexpr int32_t kMarker = 49411;

    SavedMailbox() { Reset(); }

    void AddMessage(const NewsMessage& message);
    int32_t CountVisible() const;
    NewsMessage& GetVisibleMessage(int32_t n);
    void DeleteMessage(int32_t n);
    void ForgetMovie();

    void Reset();
    void Read(kaStore& store);
    void Write(kaStore& store) const;

    NewsMessage places[kPlaces];

private:
    bool IsSelectable(uint32_t place, const char* language) const;
    void RemovePlace(uint32_t place);
};

class SavedNewsList : public Notifiable {
public:
    static constexpr uint32_t kSizeA = 100;
    static constexpr uint32_t kSizeB = 64;

    struct Entry {
        uint32_t id = 0;
        bool used = false;
        uint16_t date = 0;
        uint32_t values[2] = {};
    };

    SavedNewsList() { Reset(); }
    void Reset();
    void Normalise();
    void RemoveOld(uint16_t today);
    void Read(kaStore& store);
    void Write(kaStore& store);

    Entry listA[kSizeA];
    Entry listB[kSizeB];
    uint32_t countA = 0;
    uint32_t countB = 0;
};
