#pragma once
// The ranking tables of the living room's rankings screen: movie lists subscribed to their
// four-character code with the living mode's message manager. The local tables show the
// leaderboard challenges of one class (time, speed, race) with the player's best value and
// cup; the extra-challenge tables the extra challenges of one type, the done ones first; the
// online tables keep their list behaviour, but no online ranking exists, so they show no line.

#include "flash/entities/flash_list.h"

#include <cstdint>

class FlashPlayer;
class MngFlash;
class MngRankings;

// What the tables share: the manager and the three filters of the online tables.
struct RankingContext {
    MngRankings* manager = nullptr;
    uint8_t level = 0;
    uint8_t country = 0;
    uint8_t friends = 0;
};

class FlashRankingTable : public FlashList {
public:
    // Classes of a challenge (2 is not used).
    static constexpr int32_t kClassTime = 0;
    static constexpr int32_t kClassSpeed = 1;
    static constexpr int32_t kClassRace = 3;
    static constexpr int32_t kOnlineEntries = 30;

    FlashRankingTable();
    ~FlashRankingTable() override = default;

    // The list protocol arrives as "<code> <message>" while the table is subscribed.
    bool OnMessage(const uint32_t* words, FlashPlayer* player) override;
    int32_t getListLength() override;
    void Open() override;
    void Close() override;
    void Scroll(int32_t delta, FlashPlayer* sender) override;
    void OnSelectionChanged() override;
    virtual void OnFilterChanged(bool level, bool country, bool friends) = 0;
    virtual void OnLeaderMessage();
    virtual void OnYourRankMessage();
    // Answer the last page index.
    virtual int32_t NextPage();
    virtual int32_t PreviousPage();

    // Stores the class and the code (online cleared) and binds the list to the sprite path.
    void Bind(MngRankings* manager, RankingContext* sharedContext, FlashPlayer* player, const char* spritePath,
              const char* tableCode, int32_t challengeClass);
    void Subscribe();
    void Unsubscribe();
    bool HasCode(const char* text) const;

    MngRankings* owner = nullptr;
    RankingContext* context = nullptr;
    FlashPlayer* tableMovie = nullptr;
    int32_t challengeClass = -1;
    bool online = false;
    int32_t entryCount = 0;
    bool subscribed = false;
    char code[5] = {};
    int32_t page = 0;
    int32_t pageCount = 1;

protected:
    // The online service's page of ranks for the first shown line (there is none).
    void RequestPage();
    MngFlash* Messages() const;
};

class FlashRankingTableLocal : public FlashRankingTable {
public:
    FlashRankingTableLocal();

    int32_t getListLength() override;
    void Open() override;
    void Close() override;
    void FillLine(int32_t row, int32_t line) override;
    void Scroll(int32_t delta, FlashPlayer* sender) override { FlashList::Scroll(delta, sender); }
    void OnSelectionChanged() override {}
    void OnFilterChanged(bool, bool, bool) override {}

    // The class's online tables in place of the extra-challenge list, or back.
    void SwitchSubscriptions(bool showClassTables);

    // The first shown line at the last close, to be shown again at the next open (-1 none).
    int32_t savedFirstLine = -1;
};

class FlashRankingTableMissions : public FlashRankingTable {
public:
    static constexpr int32_t kMaxItems = 200;
    // The selection: an extra challenge's index among the scenario's extra challenges.
    static constexpr int32_t kNullMission = -1;

    int32_t getListLength() override { return itemCount; }
    void Open() override;
    void Close() override;
    void FillLine(int32_t row, int32_t line) override;
    void Scroll(int32_t delta, FlashPlayer* sender) override;
    void OnSelectionChanged() override;
    void OnFilterChanged(bool, bool, bool) override {}

    // The extra-challenge type of the table's code ("SHOG", "HIHI", "TRAN", "CVOY"; 0 none).
    uint32_t TypeCode() const;

    int32_t itemCount = 0;
    int32_t items[kMaxItems] = {};
    int32_t selectedMission = kNullMission;
};

class FlashRankingTableOnline : public FlashRankingTable {
public:
    void FillLine(int32_t row, int32_t line) override;
    void OnFilterChanged(bool level, bool country, bool friends) override;
};

// The ranking time text: hours, then minutes, seconds and hundredths each with a leading zero
// below 10 ("0:01'23\"45" for 83.456 s).
void FormatRankingTime(char* out, size_t size, float seconds);
// The speed text in the unit of the setting (1 the second unit): "%.2f %s".
void FormatRankingSpeed(char* out, size_t size, float metresPerSecond, int32_t unitSetting);
