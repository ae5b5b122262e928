/*
 * Runs the ranking tables: lists that receive movie messages under a four-character code and draw
 * their lines on request. The base table handles subscription, scrolling and page requests. The
 * local tables read the leaderboard of their challenge class and look up value, spot and score by
 * a key made from each entry's name, and the extra-challenge tables list item indices gathered on
 * opening. Opening a table makes it the manager's current one and may change which other tables
 * are subscribed, so the derived Open methods call the base first and adjust afterwards.
 */
#include "game/living/flash_ranking_table.h"

#include "core/logger.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/mng_flash.h"
#include "game/living/mng_rankings.h"
#include "game/mechanism/race_results.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "online/gs_online.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The leaderboard list of a class: 0 time, 1 speed, 2 race (none for another class).
const Leaderboard* RankingTableBoard(int32_t challengeClass)
{
    // Without the online object there is no board, which the count function below turns into an
    // empty list.
    if (!gpOnline)
        return nullptr;
    switch (challengeClass) {
    case FlashRankingTable::kClassTime: return &gpOnline->GetLeaderboard(0);
    case FlashRankingTable::kClassSpeed: return &gpOnline->GetLeaderboard(1);
    case FlashRankingTable::kClassRace: return &gpOnline->GetLeaderboard(2);
    default: return nullptr;
    }
}

int32_t RankingTableBoardCount(const Leaderboard* board)
{
    // The stored count is clamped, so a row checked against it stays inside the entries array.
    return board ? std::clamp(board->count, 0, Leaderboard::kMaxEntries) : 0;
}

// The 64-bit key of an entry: its name's first 8 bytes, as spot keys are stored.
uint64_t RankingTableEntryKey(const LeaderboardEntry& entry)
{
    uint64_t key = 0;
    // Copied as bytes, since the name need not be aligned for a 64-bit read. A longer name takes
    // part with its first 8 characters alone.
    std::memcpy(&key, entry.name, sizeof key);
    return key;
}

const char* RankingTableLeadingZero(uint32_t value)
{
    return value < 10 ? "0" : "";
}

const uint8_t* RankingTableFindSpot(uint64_t key)
{
    return gpScenaric ? gpScenaric->GetSpotTables().world.Find(key) : nullptr;
}

const char* RankingTableCupLabel(int32_t score)
{
    // Any other score, including 0 and the -1 that FillLine treats as no result, has no cup.
    switch (score) {
    case 1: return "gold";
    case 2: return "silver";
    case 3: return "bronze";
    default: return "no_cup";
    }
}

} // namespace

void FormatRankingTime(char* out, size_t size, float seconds)
{
    // Works in whole hundredths: 3725.5 seconds become 372550, which prints as 1:02'05"50. Zero
    // and negative times print as 0:00'00"00.
    const double scaled = double(seconds) * 100.0;
    // A missing best value (2^32 s) is beyond any text; it saturates instead of wrapping.
    const uint32_t h = scaled <= 0.0 ? 0u : scaled >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(scaled);
    const uint32_t minutes = h / 100 % 3600 / 60;
    const uint32_t secs = h / 100 % 60;
    const uint32_t hundredths = h % 100;
    std::snprintf(out, size, "%u:%s%u'%s%u\"%s%u", h / 360000, RankingTableLeadingZero(minutes), minutes,
                  RankingTableLeadingZero(secs), secs, RankingTableLeadingZero(hundredths), hundredths);
}

void FormatRankingSpeed(char* out, size_t size, float metresPerSecond, int32_t unitSetting)
{
    const bool second = unitSetting == 1;
    // Setting 1 gives miles per hour, any other kilometres per hour: 10 m/s prints as 22.37 or
    // 36.00 before the unit.
    const double factor = second ? 2.2374146 : 3.6;
    const char* unit = MechanismSpeedUnitText(second);
    std::snprintf(out, size, "%.2f %s", double(metresPerSecond) * factor, unit ? unit : "");
}

// ---- the base

FlashRankingTable::FlashRankingTable()
{
    movieLevel = 1;
    flags |= kPointer;
}

bool FlashRankingTable::OnMessage(const uint32_t* words, FlashPlayer* player)
{
    // Besides a missing message, a table that is not subscribed or has no code ignores what it is
    // handed, even if the first word would match.
    if (!words || !subscribed || !code[0])
        return false;
    // Four bytes and a terminator, so a full-length code can be passed on as a string.
    char text[5] = {};
    std::memcpy(text, code, 4);
    if (words[0] != FlashCode(text))
        return false;
    return FlashList::OnMessage(words + 1, player);
}

void FlashRankingTable::Bind(MngRankings* manager, RankingContext* sharedContext, FlashPlayer* player,
                             const char* spritePath, const char* tableCode, int32_t tableClass)
{
    owner = manager;
    context = sharedContext;
    tableMovie = player;
    challengeClass = tableClass;
    online = false;
    // Cleared first because OnMessage and HasCode look at four characters; nothing of a longer,
    // earlier code may remain behind a shorter one.
    std::memset(code, 0, sizeof code);
    // Four characters at most: the table's message code.
    std::snprintf(code, sizeof code, "%.4s", tableCode ? tableCode : "");
    FlashList::Bind(player, spritePath);
}

bool FlashRankingTable::HasCode(const char* text) const
{
    // Compares four characters at most, so a longer text matches by its beginning. Null matches no
    // table.
    return text && std::strncmp(code, text, 4) == 0;
}

MngFlash* FlashRankingTable::Messages() const
{
    return owner ? owner->GetMessages() : nullptr;
}

void FlashRankingTable::Subscribe()
{
    // Guards against a second registration, as the switching code subscribes tables without asking
    // whether they already are.
    if (subscribed)
        return;
    if (MngFlash* messages = Messages())
        messages->AddListener(code, this);
    subscribed = true;
}

void FlashRankingTable::Unsubscribe()
{
    if (!subscribed)
        return;
    if (MngFlash* messages = Messages())
        messages->RemoveListener(this);
    subscribed = false;
}

int32_t FlashRankingTable::getListLength()
{
    // Without an account the count set by Open is dropped at the first query, and the list becomes
    // empty.
    if (!RankingOnlineAccount()) {
        entryCount = 0;
        return 0;
    }
    UNIMPLEMENTED_ONCE(); // the online service's count of ranks
    return entryCount;
}

void FlashRankingTable::Open()
{
    FlashList::Open();
    // The context is shared with the manager, so the three filters are reset both there and in the
    // movie to keep the two in step.
    if (context)
        context->level = context->country = context->friends = 0;
    if (tableMovie) {
        tableMovie->SetVariableUInt("/:F_Level", 0);
        tableMovie->SetVariableUInt("/:F_Country", 0);
        tableMovie->SetVariableUInt("/:F_Friends", 0);
    }
    if (owner) {
        // Set before the subscriptions change, so the manager already knows which table is current
        // at that point.
        owner->currentTable = this;
        owner->SubscribeClassTables();
    }
    entryCount = kOnlineEntries;
}

void FlashRankingTable::Close()
{
    if (tableMovie)
        tableMovie->SetVariableInt("/:RankingLoading", 0);
    // The subscription is kept: a closed table still receives messages until Unsubscribe is
    // called.
    flags &= uint8_t(~kOpen);
}

void FlashRankingTable::RequestPage()
{
    // Pages are asked for online tables alone, and not while the friends filter is on.
    if (online && !(context && context->friends))
        UNIMPLEMENTED_ONCE(); // the online service's page of ranks
}

void FlashRankingTable::Scroll(int32_t delta, FlashPlayer*)
{
    const int32_t length = getListLength();
    // With 50 rows, 10 visible lines and a first row of 38, a delta of 5 stops at 40. With 3 rows
    // the limit is -7, and the outer max brings it back to 0.
    firstRow = std::max(0, std::min(firstRow + delta, length - visibleLines));
    RequestPage();
    RefreshLines();
}

void FlashRankingTable::OnSelectionChanged()
{
    RequestPage();
}

void FlashRankingTable::OnLeaderMessage()
{
    RequestPage();
}

void FlashRankingTable::OnYourRankMessage()
{
    RequestPage();
}

int32_t FlashRankingTable::NextPage()
{
    // Wraps from the last page to the first. The return value is the index of the last page, not
    // the new page: with 5 pages, page 4 goes to 0 and 4 is returned.
    page = page + 1 >= pageCount ? 0 : page + 1;
    return pageCount - 1;
}

int32_t FlashRankingTable::PreviousPage()
{
    // The reverse wrap: page 0 of 5 goes to 4.
    page = page <= 0 ? pageCount - 1 : page - 1;
    return pageCount - 1;
}

// ---- the local tables

FlashRankingTableLocal::FlashRankingTableLocal()
{
    flags |= kHeader;
}

int32_t FlashRankingTableLocal::getListLength()
{
    // Replaces the base count, so a local table needs no online account to show rows.
    return RankingTableBoardCount(RankingTableBoard(challengeClass));
}

void FlashRankingTableLocal::SwitchSubscriptions(bool showClassTables)
{
    if (!owner)
        return;
    // Picks the pair of table codes for the class; a class that is neither time nor speed uses the
    // last pair.
    const char* first = challengeClass == kClassTime ? "stig" : challengeClass == kClassSpeed ? "sspg" : "srag";
    const char* second = challengeClass == kClassTime ? "stic" : challengeClass == kClassSpeed ? "sspc" : "srac";
    FlashRankingTable* a = owner->FindTable(first);
    FlashRankingTable* b = owner->FindTable(second);
    FlashRankingTable* girls = owner->FindTable("rgir");
    // The class pair and the "rgir" table take turns. One side is unsubscribed before the other is
    // subscribed, so both do not listen at once.
    if (showClassTables) {
        if (girls)
            girls->Unsubscribe();
        if (a) {
            a->Subscribe();
            if (b)
                b->Subscribe();
        }
        return;
    }
    if (a)
        a->Unsubscribe();
    if (b)
        b->Unsubscribe();
    if (girls)
        girls->Subscribe();
}

void FlashRankingTableLocal::Open()
{
    FlashRankingTable::Open();
    // Must follow the base Open, which has the manager subscribe the class tables; this call then
    // takes this class's pair off again.
    if (owner)
        SwitchSubscriptions(false);
    if (const ChallengeSummary* summary = owner ? owner->SummaryOf(challengeClass) : nullptr; summary && tableMovie) {
        tableMovie->SetVariableFormat("/ss_menu/table/tables/local_ranks/line0/text:done", "%u/%u",
                                      uint32_t(summary->done), uint32_t(summary->total));
        tableMovie->SetVariableFormat("/ss_menu/table/tables/local_ranks/line0/text:bronze", "%d", summary->bronze);
        tableMovie->SetVariableFormat("/ss_menu/table/tables/local_ranks/line0/text:silver", "%d", summary->silver);
        tableMovie->SetVariableFormat("/ss_menu/table/tables/local_ranks/line0/text:gold", "%d", summary->gold);
    }
    // A list shorter than its window leaves the saved line pending after the fill.
    if (savedFirstLine >= 0) {
        const int32_t row = savedFirstLine;
        // Cleared before the redraw, or FillLine would add it to rows that already start there: a
        // saved 4 would show entry 8 first.
        savedFirstLine = -1;
        firstRow = row;
        RefreshLines();
    }
}

void FlashRankingTableLocal::Close()
{
    // Kept for the next Open, which returns the list to the same place.
    savedFirstLine = firstRow;
    flags &= uint8_t(~kOpen);
    // While the manager's back countdown is running, the subscriptions stay as Open left them.
    if (!owner || owner->backCountdown <= 0)
        SwitchSubscriptions(true);
}

void FlashRankingTableLocal::FillLine(int32_t row, int32_t line)
{
    int32_t n = row;
    // On the first fill after reopening, rows still count from 0, so the saved line is added: with
    // 4 saved, row 0 shows entry 4.
    if (savedFirstLine >= 0) {
        firstRow = savedFirstLine;
        n = row + savedFirstLine;
        // Cleared at the last visible line and no sooner, so that all lines of this pass are
        // shifted alike.
        if (line == visibleLines - 1)
            savedFirstLine = -1;
    }
    const Leaderboard* board = RankingTableBoard(challengeClass);
    // The saved line is added before the length check: a line beyond the list stays empty.
    if (n < 0 || n >= RankingTableBoardCount(board)) {
        SetLineState(kLineEmpty, line);
        return;
    }
    if (tableMovie) {
        tableMovie->SetVariableInt(LinePath(line, "/:IsValid").c_str(), 1);
        tableMovie->GotoLabel("normal", LinePath(line, "").c_str(), false);
    }
    const uint64_t key = RankingTableEntryKey(board->entries[n]);
    const float value = RankingValue(key);
    char valueText[64];
    if (challengeClass == kClassSpeed)
        FormatRankingSpeed(valueText, sizeof valueText, value, RankingUnitSetting());
    else
        FormatRankingTime(valueText, sizeof valueText, value);
    const uint8_t* spot = RankingTableFindSpot(key);
    // Only a challenge spot whose low four bits are zero gets a name and a result. Other entries
    // keep a valid line with empty texts.
    if (spot && SpotData::Kind(spot) == SpotData::kChallenge && (SpotData::ChallengeByte(spot) & 0xF) == 0) {
        const char* name = owner ? owner->ClassName(challengeClass, n) : nullptr;
        if (name)
            SetLineVariable(line, "col_1", name);
        else
            SetLineText(line, "col_1", "-");
        // A score of -1 means no result, so the value formatted above is replaced by dashes.
        const int32_t score = RankingScore(key);
        if (score == -1) {
            SetLineText(line, "col_2", "----");
            SetLineLabel(line, "cup", "no_cup");
        } else {
            SetLineText(line, "col_2", valueText);
            SetLineLabel(line, "cup", RankingTableCupLabel(score));
        }
        return;
    }
    SetLineText(line, "col_1", "");
    SetLineText(line, "col_2", "");
}

// ---- the extra-challenge tables

uint32_t FlashRankingTableMissions::TypeCode() const
{
    // Maps the table's code to the type its items must have: the "rhit" table lists extras of type
    // "HIHI". Other codes give 0.
    if (HasCode("rgir"))
        return FlashCode("SHOG");
    if (HasCode("rhit"))
        return FlashCode("HIHI");
    if (HasCode("rtra"))
        return FlashCode("TRAN");
    if (HasCode("rcon"))
        return FlashCode("CVOY");
    return 0;
}

void FlashRankingTableMissions::Open()
{
    FlashRankingTable::Open();
    itemCount = 0;
    std::fill(std::begin(items), std::end(items), 0);
    const uint32_t type = TypeCode();
    const int32_t count = RankingExtraCount();
    // Two passes put the finished extras first, each group in index order: if 1 and 3 of four are
    // done, the items are 1, 3, 0, 2. When the table is full, unfinished ones are the first left
    // out.
    for (bool done : {true, false})
        for (int32_t i = 0; i < count && itemCount < kMaxItems; ++i)
            if (RankingExtraType(i) == type && RankingExtraDone(i) == done)
                items[itemCount++] = i;
    // The list opened over the items of the last visit: its lines show the new ones.
    RefreshLines();
    if (owner)
        owner->missionsActive = true;
    OnSelectionChanged();
}

void FlashRankingTableMissions::Close()
{
    // Selection and manager state are both reset, so no mission stays marked as shown after the
    // table is closed.
    selectedMission = kNullMission;
    if (owner) {
        owner->missionsActive = false;
        owner->shownMission = MngRankings::kNoMission;
    }
    flags &= uint8_t(~kOpen);
}

void FlashRankingTableMissions::Scroll(int32_t delta, FlashPlayer* sender)
{
    // Goes straight to the list's own Scroll, past the base table's page request, since the items
    // are local. The selection is then evaluated again because its row may have moved.
    FlashList::Scroll(delta, sender);
    OnSelectionChanged();
}

void FlashRankingTableMissions::OnSelectionChanged()
{
    const int32_t row = SelectedRow();
    // Starts from no mission, so an empty row or an unfinished extra cannot be selected.
    selectedMission = kNullMission;
    if (row >= 0 && row < itemCount && RankingExtraDone(items[row]))
        selectedMission = items[row];
}

void FlashRankingTableMissions::FillLine(int32_t row, int32_t line)
{
    if (row < 0 || row >= itemCount) {
        SetLineState(kLineEmpty, line);
        return;
    }
    if (tableMovie) {
        tableMovie->SetVariableInt(LinePath(line, "/:IsValid").c_str(), 1);
        tableMovie->GotoLabel("normal", LinePath(line, "").c_str(), false);
    }
    const int32_t n = items[row];
    // An unfinished extra shows "?" and no vehicle, which keeps its name hidden until it is done.
    if (RankingExtraDone(n)) {
        const char* name = RankingExtraNameText(n);
        SetLineText(line, "col_1", name ? name : "");
        SetLineVariable(line, "col_2", RankingExtraVehicleName(n));
        return;
    }
    SetLineText(line, "col_1", "?");
    SetLineText(line, "col_2", "");
}

// ---- the online tables

void FlashRankingTableOnline::FillLine(int32_t row, int32_t line)
{
    // The range test comes first, so rows outside the list are emptied without needing any online
    // data.
    if (row < 0 || row >= getListLength()) {
        SetLineState(kLineEmpty, line);
        return;
    }
    UNIMPLEMENTED_ONCE(); // a line of online ranks
}

void FlashRankingTableOnline::OnFilterChanged(bool, bool, bool)
{
    UNIMPLEMENTED_ONCE(); // the online ranks under the filters
}
