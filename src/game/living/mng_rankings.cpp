/*
 * Runs the ranking pages of the "HOME" movie: it ties the ranking tables to their places in the
 * movie, turns them on and off as four-letter messages arrive, sums up the player's challenges and
 * shows a picture of the selected mission. StartWith must bind the tables before messages can work
 * on them. The message "rain" begins a count of the world's spots, which Update carries on in
 * slices through ScanSpots until PublishSummaries writes the totals to the movie. The picture
 * takes a second path through Update, from a changed selection to a load, a completion call and a
 * draw hook. The free Ranking functions supply the data, asking a replaceable service first and
 * the running game second.
 */
#include "game/living/mng_rankings.h"
#include "game/scenaric/mng_spots.h"

#include "core/logger.h"
#include "database/gs_database.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/flash_popup.h"
#include "flash/gs_flash.h"
#include "flash/mng_flash.h"
#include "game/living/mng_collection.h"
#include "game/scenaric/entity/entity_extra_challenge.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_misc.h"
#include "player_data/saved_ranking.h"

#include <cstdio>
#include <cstring>

namespace {

// The draw hook goes by the bare sprite name and the bounds are read by the full path, so both
// constants must keep pointing to the same sprite.
constexpr const char* kRankingsPictureSprite = "/ss_menu/table/tables/missions/datas/lure";
constexpr const char* kRankingsPictureHook = "lure";

IPlayerData* RankingsCareer()
{
    return gpPlayerData ? gpPlayerData->Get() : nullptr;
}

const char* const kRankingsOnlineViews[] = {"year", "mont", "mrac", "mspe", "icer", "cbmb", "cbin"};
const char* const kRankingsSoloViews[] = {"rgir", "rhit", "rtra", "rcon", "soti", "sora", "sosp"};
const char* const kRankingsMissionCodes[] = {"rgir", "rhit", "rtra", "rcon"};

// A null table gives false. Update relies on this test before it casts to
// FlashRankingTableMissions, so the list may hold only codes that StartWith binds to
// missionTables.
bool RankingsIsMissionCode(const FlashRankingTable* table)
{
    for (const char* code : kRankingsMissionCodes)
        if (table && table->HasCode(code))
            return true;
    return false;
}

} // namespace

RankingServices& GetRankingServices()
{
    // Created on the first call and shared from then on. The reference lets a caller install or
    // remove a single service, and the next query already uses it.
    static RankingServices services;
    return services;
}

// Without a career the score is -1, the same value ScanSpots takes as "no result".
int32_t RankingScore(uint64_t key)
{
    if (const auto& f = GetRankingServices().score)
        return f(key);
    IPlayerData* career = RankingsCareer();
    return career ? career->GetRanking().GetScore(key) : -1;
}

float RankingValue(uint64_t key)
{
    if (const auto& f = GetRankingServices().value)
        return f(key);
    IPlayerData* career = RankingsCareer();
    // The fallback is 2 to the power of 32. A float holds it exactly but a 32-bit integer can't,
    // so a caller must test for it before converting.
    return career ? career->GetRanking().GetBestValueOrMax(key) : 4294967296.0f;
}

int32_t RankingUnitSetting()
{
    if (const auto& f = GetRankingServices().unitSetting)
        return f();
    return gpPlayerData ? gpPlayerData->GetCommonData().imperialUnits : 0;
}

bool RankingOnlineAccount()
{
    if (const auto& f = GetRankingServices().onlineAccount)
        return f();
    return gpPlayerData && gpPlayerData->IsOnlineAccount();
}

int32_t RankingExtraCount()
{
    if (const auto& f = GetRankingServices().extraCount)
        return f();
    return gpScenaric ? gpScenaric->extraChallengeCount : 0;
}

uint32_t RankingExtraType(int32_t n)
{
    if (const auto& f = GetRankingServices().extraType)
        return f(n);
    Entity* entity = gpScenaric ? gpScenaric->GetExtraChallenge(n) : nullptr;
    return entity ? entity->TypeCode() : 0;
}

namespace {

// One null result covers three cases: no scenaric, no entity at that place, and an entity of
// another type, which the dynamic_cast turns into null.
const EntityExtraChallenge* RankingsExtraChallenge(int32_t n)
{
    return gpScenaric ? dynamic_cast<const EntityExtraChallenge*>(gpScenaric->GetExtraChallenge(n)) : nullptr;
}

// The challenge's place in the career's item table.
int32_t RankingsExtraItem(int32_t n)
{
    if (const auto& f = GetRankingServices().extraItemIndex)
        return f(n);
    const EntityExtraChallenge* challenge = RankingsExtraChallenge(n);
    // The -1 is caught by the range checks of RankingExtraDone and RankingExtraVehicleName, which
    // must stay ahead of any use as an index.
    return challenge ? int32_t(challenge->challengeIndex) : -1;
}

} // namespace

bool RankingExtraDone(int32_t n)
{
    const int32_t item = RankingsExtraItem(n);
    // The check also covers an index from an installed service, and it comes before the flags are
    // read, because the career's table is indexed directly.
    if (item < 0 || item >= SavedItemTable::kCount)
        return false;
    if (const auto& f = GetRankingServices().itemFlags)
        return (f(item) & SavedItemTable::kCompleted) != 0;
    IPlayerData* career = RankingsCareer();
    return career && (career->GetItemTable().flags[item] & SavedItemTable::kCompleted) != 0;
}

const char* RankingExtraNameText(int32_t n)
{
    if (const auto& f = GetRankingServices().extraNameText)
        return f(n);
    const EntityExtraChallenge* challenge = RankingsExtraChallenge(n);
    const char* text = challenge ? challenge->GetChallengeText() : nullptr;
    // The game's own path turns a missing text into an empty one, unlike RankingExtraEntityName,
    // where null carries a meaning.
    return text ? text : "";
}

// Null is a valid answer here: Update takes it as "no map picture" and shows the fallback instead.
const char* RankingExtraEntityName(int32_t n)
{
    if (const auto& f = GetRankingServices().extraEntityName)
        return f(n);
    // The map picture is named as the spot manager names a challenge's picture: by its text.
    const EntityExtraChallenge* challenge = RankingsExtraChallenge(n);
    return challenge ? challenge->GetChallengeText() : nullptr;
}

// Works in two steps, from the challenge to its item and the car id stored there, then from the
// car id to a display name. Either step can be replaced by a service on its own. Without a career
// the id stays 0 and the lookup still runs with it.
const char* RankingExtraVehicleName(int32_t n)
{
    const int32_t item = RankingsExtraItem(n);
    if (item < 0 || item >= SavedItemTable::kCount)
        return "";
    uint32_t carId = 0;
    if (const auto& f = GetRankingServices().itemVehicle)
        carId = f(item);
    else if (IPlayerData* career = RankingsCareer())
        carId = career->GetItemTable().values[item];
    if (const auto& f = GetRankingServices().vehicleName) {
        const char* name = f(carId);
        return name ? name : "";
    }
    const VehicleEntry* entry = gpDatabase ? gpDatabase->FindVehicle(carId) : nullptr;
    // The pointer leads into the database entry's own string, so it holds only as long as that
    // entry is there and unchanged.
    return entry ? entry->displayName.c_str() : "";
}

// May return null for an unknown hash or without a database; ScanSpots writes an empty name in
// that case.
const char* RankingSpotName(uint64_t hash)
{
    if (const auto& f = GetRankingServices().spotName)
        return f(hash);
    return gpDatabase ? gpDatabase->GetString(7, hash) : nullptr;
}

// ---- the manager

MngRankings::MngRankings() : mapPictures(std::make_unique<SpotPictureBank>())
{
    context.manager = this;
    // Gathers the six groups into one flat list for FindTable and UnsubscribeAll. The list holds
    // pointers to members of this object, so the manager must stay at its address, and a new table
    // group needs both a loop here and room in the array, as nothing checks the end.
    FlashRankingTable** out = tables;
    for (auto& t : localTables)
        *out++ = &t;
    for (auto& t : standardTables)
        *out++ = &t;
    for (auto& t : clubTables)
        *out++ = &t;
    for (auto& t : missionTables)
        *out++ = &t;
    for (auto& t : multiplayerTables)
        *out++ = &t;
    for (auto& t : challengeTables)
        *out++ = &t;
}

MngRankings::~MngRankings()
{
    // The hook was registered with this object as its user pointer, so it has to go before the
    // object does.
    gFlashRenderHooks.Unregister(&DrawPicture);
}

void MngRankings::Start()
{
    StartWith(gpFlash ? gpFlash->GetPlayer("HOME") : nullptr);
}

// The movie is stored even when the owner is missing, but then no table is bound and
// messageManager stays as it was.
void MngRankings::StartWith(FlashPlayer* player)
{
    movie = player;
    if (!movie || !owner)
        return;
    messageManager = ownerMessages;
    const char* const missions[] = {"rgir", "rhit", "rtra", "rcon"};
    for (int32_t i = 0; i < 4; ++i)
        missionTables[i].Bind(this, &context, movie, "/ss_menu/table/tables/missions", missions[i], -1);
    const char* const locals[] = {"soti", "sora", "sosp"};
    // The order is time, race, speed, and it must match the code lists beside it. PublishSummaries
    // counts on the same order when it sets the page counts of challengeTables. Tables without a
    // challenge class are bound with -1.
    const int32_t classes[] = {FlashRankingTable::kClassTime, FlashRankingTable::kClassRace,
                               FlashRankingTable::kClassSpeed};
    for (int32_t i = 0; i < 3; ++i)
        localTables[i].Bind(this, &context, movie, "/ss_menu/table/tables/local_ranks", locals[i], classes[i]);
    const char* const multiplayer[] = {"stig", "srag", "sspg"};
    const char* const challenges[] = {"stic", "srac", "sspc"};
    for (int32_t i = 0; i < 3; ++i) {
        multiplayerTables[i].Bind(this, &context, movie, "/ss_menu/table/tables/m_elo", multiplayer[i], classes[i]);
        multiplayerTables[i].online = true;
        challengeTables[i].Bind(this, &context, movie, "/ss_menu/table/tables/s_chall", challenges[i], classes[i]);
        challengeTables[i].online = true;
    }
    const char* const standard[] = {"year", "mont", "mrac", "mspe", "icer"};
    for (int32_t i = 0; i < 5; ++i) {
        standardTables[i].Bind(this, &context, movie, "/ss_menu/table/tables/all_standard", standard[i], -1);
        standardTables[i].online = true;
    }
    clubTables[0].Bind(this, &context, movie, "/ss_menu/table/tables/club_mbrs", "cbmb", -1);
    clubTables[1].Bind(this, &context, movie, "/ss_menu/table/tables/club_inter", "cbin", -1);
}

void MngRankings::Stop()
{
    currentTable = nullptr;
    // StartWith sets messageManager only once it has a movie and an owner, so this test skips the
    // tables after a start that gave up early and on a second Stop. The pointer is cleared only
    // after the tables have unsubscribed.
    if (messageManager)
        UnsubscribeAll();
    messageManager = nullptr;
    movie = nullptr;
}

// The hook goes first, so that no draw can reach a picture whose bank is being unloaded below.
void MngRankings::Release()
{
    gFlashRenderHooks.Unregister(&DrawPicture);
    picture = nullptr;
    if (spotScreens)
        spotScreens->Unload();
    if (mapPictures)
        mapPictures->Unload();
}

FlashRankingTable* MngRankings::FindTable(const char* tableCode)
{
    for (FlashRankingTable* table : tables)
        if (table->HasCode(tableCode))
            return table;
    return nullptr;
}

// Codes that match no table are skipped. The count is passed by hand, so a code added to one of
// the lists in OnMessage needs its number raised as well.
void MngRankings::Subscribe(const char* const* codes, size_t count, bool on)
{
    for (size_t i = 0; i < count; ++i)
        if (FlashRankingTable* table = FindTable(codes[i]))
            on ? table->Subscribe() : table->Unsubscribe();
}

void MngRankings::UnsubscribeAll()
{
    for (FlashRankingTable* table : tables)
        table->Unsubscribe();
}

const ChallengeSummary* MngRankings::SummaryOf(int32_t challengeClass) const
{
    switch (challengeClass) {
    case FlashRankingTable::kClassTime: return &timeSummary;
    case FlashRankingTable::kClassSpeed: return &speedSummary;
    case FlashRankingTable::kClassRace: return &raceSummary;
    default: return nullptr;
    }
}

// Gives the name only for an index that the scan has already counted: with a total of 5, index 4
// is the last name and 5 gives null. Resetting the summaries therefore hides the old names at
// once, although their text is still in the arrays.
const char* MngRankings::ClassName(int32_t challengeClass, int32_t n) const
{
    const ChallengeSummary* summary = SummaryOf(challengeClass);
    if (!summary || n < 0 || n >= summary->total)
        return nullptr;
    switch (challengeClass) {
    case FlashRankingTable::kClassTime: return n < kTimeNames ? timeNames[n] : nullptr;
    case FlashRankingTable::kClassSpeed: return n < kSpeedNames ? speedNames[n] : nullptr;
    // Only the race class gets here, since SummaryOf has already turned away unknown classes.
    default: return n < kRaceNames ? raceNames[n] : nullptr;
    }
}

// Follows the local table on show with the multiplayer table of the same class and turns off both
// online tables of the other two classes. For "soti", "stig" is turned on, the race and speed
// pairs are turned off, and "stic" is left as it is.
void MngRankings::SubscribeClassTables()
{
    if (!currentTable)
        return;
    const auto switchTo = [this](std::initializer_list<const char*> off, const char* on) {
        for (const char* code : off)
            if (FlashRankingTable* table = FindTable(code))
                table->Unsubscribe();
        if (FlashRankingTable* table = FindTable(on))
            table->Subscribe();
    };
    if (currentTable->HasCode("soti"))
        switchTo({"srag", "srac", "sspg", "sspc"}, "stig");
    else if (currentTable->HasCode("sosp"))
        switchTo({"srag", "srac", "stig", "stic"}, "sspg");
    else if (currentTable->HasCode("sora"))
        switchTo({"stig", "stic", "sspg", "sspc"}, "srag");
}

// Returns true when the message was dealt with here. "sndp" returns false even when it was acted
// on.
bool MngRankings::OnMessage(uint32_t code, uint32_t argument)
{
    // Counts messages, not frames: after a "back" sets it to 2, the next message of whatever kind
    // leaves 1 and the one after that 0.
    if (backCountdown > 0)
        --backCountdown;
    switch (code) {
    case FlashCode("sndp"):
        if (argument == FlashCode("back")) {
            backCountdown = 2;
            if (missionsActive) {
                // Both are reset together. With missionsActive off, Update stops following the
                // selection, and with kNoMission a load still pending is dropped instead of
                // started.
                missionsActive = false;
                shownMission = kNoMission;
            }
        }
        return false;
    case FlashCode("rain"): {
        UNIMPLEMENTED_ONCE(); // the online ranks of the player
        ComputeLocalResults();
        UNIMPLEMENTED_ONCE(); // the online ranks of the player's clubs
        const char* const online[] = {"/:SpeedRankM",   "/:SpeedScoreM",  "/:RaceRankM",    "/:RaceScoreM",
                                      "/:YearRank",     "/:YearScore",    "/:MonthRank",    "/:MonthScore",
                                      "/:IntraCbRank",  "/:IntraCbScore", "/:InterCbRank",  "/:InterCbScore",
                                      "/:IceRank",      "/:IceScore"};
        if (movie)
            for (const char* variable : online)
                movie->SetVariableString(variable, "---");
        return true;
    }
    case FlashCode("raou"):
        currentTable = nullptr;
        UnsubscribeAll();
        UNIMPLEMENTED_ONCE(); // leaving the online rankings
        return true;
    case FlashCode("rkso"):
        Subscribe(kRankingsOnlineViews, 7, false);
        Subscribe(kRankingsSoloViews, 7, true);
        return true;
    case FlashCode("rkmu"): {
        const char* const off[] = {"rgir", "rhit", "rtra", "rcon", "soti", "sora", "sosp", "icer", "cbmb", "cbin"};
        // This list also holds "icer", "cbmb" and "cbin", which the next call turns on again. The
        // order matters: the other way round these three would end up off.
        Subscribe(off, 10, false);
        Subscribe(kRankingsOnlineViews, 7, true);
        return true;
    }
    case FlashCode("rkcb"): {
        const char* const off[] = {"rgir", "rhit", "rtra", "rcon", "soti", "sora", "sosp",
                                   "year", "mont", "mrac", "mspe", "icer"};
        const char* const on[] = {"cbmb", "cbin"};
        Subscribe(off, 12, false);
        Subscribe(on, 2, true);
        return true;
    }
    case FlashCode("rkic"): {
        const char* const off[] = {"rgir", "rhit", "rtra", "rcon", "soti", "sora", "sosp",
                                   "year", "mont", "mrac", "mspe", "cbmb", "cbin"};
        const char* const on[] = {"icer"};
        Subscribe(off, 13, false);
        Subscribe(on, 1, true);
        return true;
    }
    case FlashCode("lead"):
        if (currentTable)
            currentTable->OnLeaderMessage();
        return true;
    case FlashCode("your"):
        if (currentTable)
            currentTable->OnYourRankMessage();
        return true;
    case FlashCode("nech"):
        if (currentTable)
            currentTable->NextPage();
        return true;
    case FlashCode("prch"):
        if (currentTable)
            currentTable->PreviousPage();
        return true;
    case FlashCode("rfii"):
        // The qualified name calls FlashList's own version, even if a table class overrides it.
        if (currentTable)
            currentTable->FlashList::SetFirstLine(0, 0);
        return true;
    case FlashCode("rfio"): {
        if (!movie)
            return true;
        // Only the value 1 counts as on, so each filter becomes a plain 0 or 1 that can be
        // compared with the stored one.
        const uint8_t level = movie->GetVariableInt("/:F_Level") == 1;
        const uint8_t country = movie->GetVariableInt("/:F_Country") == 1;
        const uint8_t friends = movie->GetVariableInt("/:F_Friends") == 1;
        // The stored filters change only while there is a current table. Without one the
        // difference remains, and a later "rfio" with a table still picks it up. The context is
        // shared by the tables, so it is updated before the table is told.
        if ((level != context.level || country != context.country || friends != context.friends) && currentTable) {
            context.level = level;
            context.country = country;
            context.friends = friends;
            currentTable->OnFilterChanged(level, country, friends);
        }
        return true;
    }
    // Accepted without any action, so the caller sees them as handled.
    case FlashCode("ccha"):
    case FlashCode("vgcd"):
    case FlashCode("chch"):
        return true;
    default:
        return false;
    }
}

// Does two counts. The class summaries need a walk over the spots, so they are only reset and
// armed here for ScanSpots, and skipped once computed is set. The extra challenges are counted
// directly on each call, so newly completed ones show up.
void MngRankings::ComputeLocalResults()
{
    if (!computed) {
        timeSummary = speedSummary = raceSummary = ChallengeSummary{};
        speedMTotal = speedMDone = raceMTotal = raceMDone = 0;
        // Without a scenaric the count is 0, and the first ScanSpots call then finishes at once
        // with empty summaries.
        spotCount = gpScenaric ? int32_t(gpScenaric->GetSpotTables().world.count) : 0;
        scanning = true;
        // The popup and the cleared held bit belong together: waitingShown marks both as pending,
        // and ScanSpots undoes both when the scan ends.
        if (!waitingShown) {
            gFlashPopup.ShowWaiting(kWaitingText, kWaitingSeconds, 0, nullptr, nullptr, false);
            waitingShown = true;
            if (gpFlash)
                gpFlash->SetLevelFlag(1, GSFlash::kInputLock, kHeldBit, false);
        }
    }
    struct TypeCount {
        const char* type;
        const char* totalVariable;
        const char* doneVariable;
        int32_t total = 0, done = 0;
    } counts[] = {{"SHOG", "/:sgirlTotalChall", "/:sgirlDone"},
                  {"HIHI", "/:hitchTotalChall", "/:hitchDone"},
                  {"TRAN", "/:transpTotalChall", "/:transpDone"},
                  {"CVOY", "/:convoyTotalChall", "/:convoyDone"}};
    const int32_t extra = RankingExtraCount();
    for (int32_t i = 0; i < extra; ++i) {
        const uint32_t type = RankingExtraType(i);
        for (TypeCount& c : counts) {
            // The fifth byte stays zero, so FlashCode gets a terminated four-letter text.
            char text[5] = {};
            std::memcpy(text, c.type, 4);
            if (type != FlashCode(text))
                continue;
            ++c.total;
            c.done += RankingExtraDone(i) ? 1 : 0;
        }
    }
    if (movie)
        for (const TypeCount& c : counts) {
            movie->SetVariableInt(c.totalVariable, c.total);
            movie->SetVariableInt(c.doneVariable, c.done);
        }
    // Right after a reset this puts zeros on the page until the scan is done; once computed is set
    // it shows the kept results again.
    PublishSummaries();
}

// Reads at most kScanStep records per call, which spreads the walk over several updates. The end
// is noticed one call after the last record: with 250 spots and a step of 100, three calls would
// read 100, 100 and 50 records, and the fourth would publish.
void MngRankings::ScanSpots()
{
    if (scanIndex >= spotCount) {
        scanIndex = 0;
        scanning = false;
        PublishSummaries();
        if (waitingShown) {
            if (gpFlash) {
                gpFlash->SetLevelFlag(1, GSFlash::kInputLock, kHeldBit, true);
                if (FlashPlayer* general = gpFlash->GetPlayer("GENERAL"))
                    general->GotoLabel("w_out", "/waiting", false);
            }
            waitingShown = false;
        }
        // From here on ComputeLocalResults keeps these summaries instead of starting another scan.
        computed = true;
        return;
    }
    const SpotTable* table = gpScenaric ? &gpScenaric->GetSpotTables().world : nullptr;
    for (int32_t step = 0; step < kScanStep; ++step) {
        const uint8_t* spot = table ? table->Record(uint32_t(scanIndex)) : nullptr;
        // The index moves on past a missing record before the slice is given up. Otherwise the
        // same record would be tried on each update and the scan, with its waiting popup, would
        // not end.
        if (!spot) {
            ++scanIndex;
            return;
        }
        if (SpotData::Kind(spot) == SpotData::kChallenge) {
            const uint8_t byte = SpotData::ChallengeByte(spot);
            // The high four bits hold the class and the low four the variant: 0x21 is class 2,
            // variant 1. From 240 up, where the high bits are 15, the class becomes -1.
            const int32_t challengeClass = byte > 239 ? -1 : byte >> 4;
            const int32_t variant = byte & 0xF;
            const uint64_t key = SpotData::Key(spot);
            const int32_t score = RankingScore(key);
            if (variant == 1) {
                // For this variant any score other than -1 counts as done, while variant 0 below
                // asks for a place from 1 to 3. Time challenges have no totals here.
                const int32_t done = score != -1 ? 1 : 0;
                if (challengeClass == FlashRankingTable::kClassSpeed) {
                    ++speedMTotal;
                    speedMDone += done;
                } else if (challengeClass == FlashRankingTable::kClassRace) {
                    ++raceMTotal;
                    raceMDone += done;
                }
            } else if (variant == 0) {
                ChallengeSummary* summary = nullptr;
                char(*names)[kNameSize] = nullptr;
                int32_t limit = 0;
                if (challengeClass == FlashRankingTable::kClassTime) {
                    summary = &timeSummary, names = timeNames, limit = kTimeNames;
                } else if (challengeClass == FlashRankingTable::kClassSpeed) {
                    summary = &speedSummary, names = speedNames, limit = kSpeedNames;
                } else if (challengeClass == FlashRankingTable::kClassRace) {
                    summary = &raceSummary, names = raceNames, limit = kRaceNames;
                }
                // The total doubles as the index of the next free name, so the limit guards the
                // array. A spot beyond the limit is left out altogether, from the total as well as
                // from the medals, which keeps names and total in step.
                if (summary && summary->total < limit) {
                    char* name = names[summary->total];
                    const uint64_t hash = SpotData::NameHash(spot);
                    if (hash == 0) {
                        std::snprintf(name, kNameSize, "----");
                    } else {
                        const char* text = RankingSpotName(hash);
                        // The text goes through "%s", so a percent sign in a name stays plain
                        // text, and a name that is too long is cut to fit with its terminator.
                        std::snprintf(name, kNameSize, "%s", text ? text : "");
                    }
                    ++summary->total;
                    // A place of 2, for example, raises done and silver by one each. Other scores
                    // leave the challenge in the total only, so done equals gold, silver and
                    // bronze together.
                    if (score >= 1 && score <= 3) {
                        ++summary->done;
                        ++(score == 1 ? summary->gold : score == 2 ? summary->silver : summary->bronze);
                    }
                }
            }
        }
        // Stopping here keeps the slice from asking for records past the end; the closing work is
        // left to the next call.
        if (++scanIndex >= spotCount)
            return;
    }
}

// Called both when a count begins and when it ends, so it must cope with partial numbers. Without
// a movie only the page counts are set.
void MngRankings::PublishSummaries()
{
    if (movie) {
        const struct {
            const ChallengeSummary& summary;
            const char* prefix;
        } rows[] = {{timeSummary, "Time"}, {speedSummary, "Speed"}, {raceSummary, "Race"}};
        char variable[64];
        for (const auto& row : rows) {
            // The variable name is built from the prefix, so the first row writes
            // "/:TimeTotalChall", and a renamed prefix would miss its field in the movie.
            std::snprintf(variable, sizeof variable, "/:%sTotalChall", row.prefix);
            movie->SetVariableInt(variable, row.summary.total);
            std::snprintf(variable, sizeof variable, "/:%sDoneS", row.prefix);
            movie->SetVariableInt(variable, row.summary.done);
            std::snprintf(variable, sizeof variable, "/:%sGoldNb", row.prefix);
            movie->SetVariableInt(variable, row.summary.gold);
            std::snprintf(variable, sizeof variable, "/:%sSilverNb", row.prefix);
            movie->SetVariableInt(variable, row.summary.silver);
            std::snprintf(variable, sizeof variable, "/:%sBronzeNb", row.prefix);
            movie->SetVariableInt(variable, row.summary.bronze);
        }
        movie->SetVariableInt("/:SpeedTotalChallM", speedMTotal);
        movie->SetVariableInt("/:SpeedDoneM", speedMDone);
        movie->SetVariableInt("/:RaceTotalChallM", raceMTotal);
        movie->SetVariableInt("/:RaceDoneM", raceMDone);
    }
    // The indices follow the order in which StartWith binds these tables: time, race, speed.
    challengeTables[0].pageCount = timeSummary.total;
    challengeTables[1].pageCount = raceSummary.total;
    challengeTables[2].pageCount = speedSummary.total;
}

// Takes the picture off the screen but leaves the banks loaded; unloading is left to Update and
// Release.
void MngRankings::ReleasePicture()
{
    gFlashRenderHooks.Unregister(&DrawPicture);
    picture = nullptr;
}

// The bank is made on first use and then kept, so later fallbacks find it loaded. If the texture
// isn't found, no hook is registered and nothing is drawn.
void MngRankings::ShowFallbackPicture()
{
    if (!spotScreens)
        spotScreens = std::make_unique<SpotScreensBank>();
    if (spotScreens->GetState() != SpotScreensBank::kStateLoaded)
        spotScreens->Load();
    picture = spotScreens->FindTexture("undf");
    if (picture)
        gFlashRenderHooks.Register(kRankingsPictureHook, &DrawPicture, this);
}

// Changes the mission picture over at least two updates. When the selection goes from 1 to 3, this
// update stores 3, removes the hook and marks the change as pending; the next one unloads the old
// picture and asks for the new one, provided nothing was drawn in between.
void MngRankings::Update(float, float)
{
    if (scanning)
        ScanSpots();
    if (picturePending) {
        // The old picture was drawn since the last update, so its bank is left alone for now. The
        // hook is removed and the change stays pending until an update finds no draw.
        if (pictureDrawn) {
            ReleasePicture();
        } else {
            picturePending = false;
            if (shownMission != kNoMission) {
                if (mapPictures)
                    mapPictures->Unload();
                ReleasePicture();
                // A negative selection other than kNoMission, or a challenge without a text, leads
                // to the fallback picture.
                const char* name = shownMission >= 0 ? RankingExtraEntityName(shownMission) : nullptr;
                if (shownMission >= 0 && name && mapPictures) {
                    mapPictures->Load(name, 0, &OnPictureLoaded, this, nullptr);
                } else {
                    ShowFallbackPicture();
                }
            }
        }
    }
    // Cleared on each update, so the flag tells only of draws since the previous one; it must come
    // after the test above.
    pictureDrawn = false;
    if (missionsActive && currentTable) {
        if (RankingsIsMissionCode(currentTable)) {
            // The cast is valid only because the code was checked just before: the four mission
            // codes are bound to missionTables alone.
            const int32_t selected = static_cast<FlashRankingTableMissions*>(currentTable)->selectedMission;
            if (selected != shownMission) {
                // Stored at once, so the same selection doesn't start a second change on the next
                // update.
                shownMission = selected;
                ReleasePicture();
                picturePending = true;
            }
        } else {
            missionsActive = false;
        }
    }
}

// Completion of the map picture's load, with the manager as user pointer. It returns true only
// when the loaded picture itself is shown; without a material it switches to the fallback and
// returns false.
bool MngRankings::OnPictureLoaded(void* user)
{
    auto* self = static_cast<MngRankings*>(user);
    if (!self)
        return false;
    self->picture = self->mapPictures ? self->mapPictures->GetMaterial() : nullptr;
    if (!self->picture) {
        self->ShowFallbackPicture();
        return false;
    }
    // Registered only after the picture is set, since DrawPicture draws nothing without one.
    gFlashRenderHooks.Register(kRankingsPictureHook, &DrawPicture, self);
    return true;
}

void MngRankings::DrawPicture(FlashDrawTarget* target, float, FlashSprite*, void* user, FlashRenderState*, const char*)
{
    auto* self = static_cast<MngRankings*>(user);
    if (!self || !self->movie || !self->picture)
        return;
    // Tells Update that the picture was in use, which holds back the unloading of its bank. It is
    // set only when something is really drawn.
    self->pictureDrawn = true;
    DrawLivingPicture(target, self->movie, kRankingsPictureSprite, self->picture);
}
