/*
 * Turns the end of an event into what the player sees and keeps, by writing movie variables and
 * updating the career's ranking, statistics and money. ShowResults splits early: test runs and
 * instant challenges mostly fill the screen, while other runs take their result from the component
 * that decides the event kind, then go through sorting, record keeping, wager or reward, and save
 * requests. ShowResultsScreen picks the movie label, or hands extra challenges to their own
 * routine, which settles them separately. The movie and the career may both be absent, and the
 * writes meant for them are then skipped.
 */
#include "game/mechanism/race_results.h"

#include "core/logger.h"
#include "core/text_format.h"
#include "database/gs_database.h"
#include "flash/flash_player.h"
#include "game/mechanism/game_mech_components.h"
#include "game/mechanism/game_mechanism.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "player_data/player_save.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

const char* DatabaseText(uint32_t hash)
{
    return gpDatabase ? gpDatabase->GetString(0, hash) : nullptr;
}
MechanismTextSource gTextSource = DatabaseText;

// Statistics counters the results add to.
constexpr int32_t kStatRewards = 21;
constexpr int32_t kStatWagerWinnings = 22;
constexpr int32_t kStatWagerStake = 39;
constexpr int32_t kStatExtraMoney = 24;
constexpr int32_t kStatExtraFines = 41;

constexpr const char* kNoFinalTime = "--'--\"--";
// Speeds are kept in metres per second and converted only for display: 20 shows as 72.00 metric or
// 44.75 imperial.
constexpr float kMetresPerSecondToKmh = 3.6f;
constexpr float kMetresPerSecondToMph = 2.2374146f;

// The HUD writes: skipped without a movie.
struct ResultsHud {
    FlashPlayer* movie;
    void Int(const char* path, int32_t value) const
    {
        if (movie)
            movie->SetVariableInt(path, value);
    }
    void Text(const char* path, const char* text) const
    {
        // Null text is written as a space instead of being skipped, so a text set earlier does not
        // stay on screen.
        if (movie)
            movie->SetVariableString(path, text ? text : " ");
    }
    void Label(const char* label) const
    {
        if (movie)
            movie->GotoLabel(label, "/", true);
    }
};

// The career's money and statistics as the results change them; nothing without a career.
struct ResultsPurse {
    IPlayerData* career;
    void Stat(int32_t counter, int32_t amount) const
    {
        if (career)
            career->GetStatistics().Add(uint32_t(counter), amount);
    }
    void Money(int32_t amount) const
    {
        if (career)
            career->GetDriver().SetMoney(career->GetDriver().GetMoney() + amount);
    }
    void Pending(int32_t amount) const
    {
        if (!career)
            return;
        Driver& driver = career->GetDriver();
        // Leaves the driver's money alone and changes only the pending total. The amount may be
        // negative, as after a failed transporter run.
        driver.SetPendingMoney(driver.GetPendingMoney() + amount);
        driver.PlayMoneyGainAnimation();
    }
    int32_t Current() const { return career ? career->GetDriver().GetMoney() : 0; }
};

} // namespace

IPlayerData* MechanismCareer()
{
    IPlayerData* career = gpPlayerData ? gpPlayerData->Get() : nullptr;
    // A career that is not ready counts as none, so callers need only the null test.
    return career && career->IsReady() ? career : nullptr;
}

bool MechanismImperialUnits()
{
    return gpPlayerData && gpPlayerData->GetCommonData().imperialUnits == 1;
}

std::vector<uint32_t> MechanismStoredSplits(uint64_t key, size_t count)
{
    IPlayerData* career = MechanismCareer();
    const SavedRanking::Entry* entry = career ? career->GetRanking().Find(key) : nullptr;
    if (!entry)
        return {};
    // Word 0 of the stored splits is used as their count and capped by the caller's: 5 stored
    // words with a count of 3 read 3. A count of zero returns before GetSplits is called.
    std::vector<uint32_t> words(std::min<size_t>(entry->splits.GetWord(0), count));
    if (words.empty() || !career->GetRanking().GetSplits(key, uint32_t(words.size()), words.data()))
        return {};
    return words;
}

void MechanismRequestSave(int32_t kind)
{
    if (gpPlayerData)
        gpPlayerData->RequestSave(kind);
}

void SetMechanismTextSource(MechanismTextSource source)
{
    // Null restores the database lookup, which lets MechanismText call the source without a test.
    gTextSource = source ? source : DatabaseText;
}

const char* MechanismText(uint32_t hash)
{
    return gTextSource(hash);
}

const char* MechanismSpeedUnitText(bool imperial)
{
    // The database keeps the imperial unit's text first and the metric one second.
    const char* unit = gpDatabase ? gpDatabase->UnitTexts[imperial ? 0 : 1] : nullptr;
    return unit ? unit : "";
}

int32_t ComputeMoneyReward(int32_t reward, int32_t result, bool onlyFirstPays)
{
    // -1 differs from 0 for ShowResults: 0 makes it write an empty reward to the movie, while -1
    // makes it leave the reward variables untouched.
    if (onlyFirstPays && result != 1)
        return -1;
    if (reward <= 0 || result < 1)
        return 0;
    if (result == 1)
        return reward;
    // Integer division drops the remainder. A reward of 1000 pays 1000, 250 and then 100 from
    // third place down; a reward of 9 pays 2 for second and 0 for third.
    return result == 2 ? reward / 4 : reward / 10;
}

void GameMechanism::ShowRankingMessage(int32_t place, bool timeEvent)
{
    const ResultsHud hud{hudMovie};
    uint32_t suffix = 0, message = 0;
    bool dashes = false;
    // Places from 0 down to -3 are codes shown as dashes; ShowResults sends -3 in record mode and
    // -2 otherwise. Places 4 to 16 share one suffix and message, and above 16 the suffix stays but
    // the message is blanked.
    switch (place) {
    case 0:
    case -1: dashes = true, message = 59755810u; break;
    case 1: suffix = 54355810u, message = timeEvent ? 60755810u : 105273810u; break;
    case 2: suffix = 103433810u, message = timeEvent ? 104273810u : 59755810u; break;
    case 3: suffix = 104433810u, message = timeEvent ? 104273810u : 59755810u; break;
    case -3: dashes = true, message = 5911797u; break;
    case -2: dashes = true, message = 5811797u; break;
    default: suffix = 105433810u, message = place >= 4 && place <= 16 ? 59755810u : 0u; break;
    }
    const char* suffixText = suffix ? MechanismText(suffix) : nullptr;
    // A suffix text that cannot be found also ends in dashes, so the number is not shown without
    // its ending.
    if (dashes || !suffixText) {
        hud.Text("/:PlayerRanking", "--");
        hud.Text("/:Exposant", " ");
    } else {
        char number[32];
        // Where the suffix starts with a point, the point joins the number and the separate field
        // is blanked, so place 2 reads "2.". Any other suffix goes into its own field beside a
        // plain "2".
        if (suffixText[0] == '.') {
            std::snprintf(number, sizeof(number), "%d.", place);
            hud.Text("/:Exposant", " ");
        } else {
            std::snprintf(number, sizeof(number), "%d", place);
            hud.Text("/:Exposant", suffixText);
        }
        hud.Text("/:PlayerRanking", number);
    }
    hud.Text("/:Message", message ? MechanismText(message) : nullptr);
}

bool GameMechanism::ShowPlayerRecord(uint64_t key)
{
    const ResultsHud hud{hudMovie};
    IPlayerData* career = MechanismCareer();
    // -1 stands both for no stored score and for no career, and either one sets the cup to 0
    // below.
    const int32_t score = career ? career->GetRanking().GetScore(key) : -1;
    if (score != -1) {
        const float bestValue = career->GetRanking().GetBestValue(key);
        // A stored score whose best value is not positive, or an event of another kind, falls
        // through to the shared text at the end and returns false without writing the cup.
        if ((kind == kKindTimeAttack || kind == kKindRace) && bestValue > 0.0f) {
            char text[32];
            hud.Text("/:Player_record", FormatTimeSeconds(text, bestValue));
            hud.Int("/:MyCup", score);
            return true;
        }
        if (kind == kKindSpeed && bestValue > 0.0f) {
            const bool mph = MechanismImperialUnits();
            const char* unit = MechanismSpeedUnitText(mph);
            char text[48];
            // The stored best is in metres per second, so 50 prints as 180.00 before the metric
            // unit's text.
            std::snprintf(text, sizeof(text), "%.2f %s",
                          double(bestValue * (mph ? kMetresPerSecondToMph : kMetresPerSecondToKmh)),
                          unit ? unit : "");
            hud.Text("/:Player_record", text);
            hud.Int("/:MyCup", score);
            return true;
        }
    } else {
        hud.Int("/:MyCup", 0);
    }
    hud.Text("/:Player_record", MechanismText(61385810u));
    return false;
}

void GameMechanism::ShowResultsScreen()
{
    const ResultsHud hud{hudMovie};
    hud.Text("/:IsRankings", "0");
    hud.Int("/:IsSolo", gameType == kGameSolo ? 1 : 0);
    // A game type that is neither solo nor club is shown as "multi".
    hud.Text("/:WhatChaType", gameType == kGameSolo ? "solo" : gameType == kGameClub ? "club" : "multi");
    switch (kind) {
    case kKindTimeAttack: hud.Label("results"); break;
    case kKindSpeed: hud.Label("speed_trap_results"); break;
    case kKindRace:
        // An instant-challenge race stays on its current label; time attack and speed change label
        // either way.
        if (!instantChallenge)
            hud.Label("race_results");
        break;
    // The extra challenge picks its own label, by success or failure, after settling its reward.
    case kKindExtra: ShowExtraChallengeResults(); break;
    default: break;
    }
}

void GameMechanism::ShowResults()
{
    const ResultsHud hud{hudMovie};
    IPlayerData* career = MechanismCareer();
    const bool solo = gameType == kGameSolo;
    // Cleared before the branches because only a speed event outside solo raises this flag again.
    hud.Int("/:IsNotRefTime", 0);
    hud.Int("/:IsAchievements", 0);
    hud.Int("/:IsLevelUp", 0);
    // An instant challenge withdraws the retry and a solo event offers it. Other game types leave
    // the variable as it was, and extra challenges decide it in ShowExtraChallengeResults.
    if (instantChallenge) {
        hud.Int("/:IsRetry", 0);
    } else if (kind != kKindExtra) {
        hud.Text("/:Message", " ");
        if (solo)
            hud.Int("/:IsRetry", 1);
    }
    GameMechTime* time = GetTime();
    const float finalTime = time ? time->finalTime : 0.0f;
    const bool penaltyRules = description.IsOn(MechTag("offR")) || description.IsOn(MechTag("CCol"));
    const auto* radar = dynamic_cast<GameMechSpeedRadar*>(components[kComponentSpeedRadar]);
    auto* gauge = dynamic_cast<GameMechSpeedGauge*>(components[kComponentSpeedGauge]);
    // The radar takes precedence when both components exist. Its score is in thousandths, so 55000
    // becomes 55 metres per second, while the gauge's best speed is used as it is.
    const float speedScore = radar ? float(radar->finalScore) * 0.001f : gauge ? gauge->bestSpeed : 0.0f;

    // In this half ShowResults computes no reward, settles no wager and requests no save. Its own
    // change to the career is the best value kept further down.
    if (testRun || instantChallenge) {
        for (const char* list : {"/:NamePlayerList", "/:TimePlayerList", "/:PosPlayerList", "/:NameList",
                                 "/:TimeList", "/:PosList"})
            hud.Text(list, " ");
        hud.Text("/:IsPenalty", "0");
        char text[32];
        if (kind == kKindTimeAttack) {
            const char* refs[] = {"/:TimeList_ref1", "/:TimeList_ref2", "/:TimeList_ref3"};
            const uint32_t tags[] = {MechTag("timG"), MechTag("timS"), MechTag("timB")};
            // References are in thousandths of a second and the formatter gets hundredths: 93500
            // becomes 9350, the same as a final time of 93.5 multiplied by 100. Negative values
            // are raised to 0 first, because converting a negative float to unsigned is undefined.
            for (int i = 0; i < 3; ++i)
                hud.Text(refs[i], FormatLapTime(text, uint32_t(std::max(0.0f, description.Get(tags[i]) * 0.1f))));
            const uint32_t t = uint32_t(std::max(0.0f, finalTime * 100.0f));
            if (!won || PenaltyFailed()) {
                hud.Text("/:FinalTime", kNoFinalTime);
            } else if (penaltyRules) {
                const GameMechPenalty* penalty = GetPenalty();
                // A full penalty score adds a tenth of the time, and less adds in proportion:
                // score 5 of limit 10 on 6000 hundredths adds 300, for a total of 6300. A limit of
                // zero means no penalty and avoids the division.
                const uint32_t p = penalty && penalty->limit != 0.0f
                                       ? uint32_t(penalty->score / penalty->limit * 0.1f * float(t))
                                       : 0u;
                hud.Text("/:IsPenalty", "1");
                hud.Text("/:BaseTime", FormatLapTime(text, t));
                hud.Text("/:Penalty", FormatLapTime(text, p));
                if (t + p != 0)
                    hud.Text("/:FinalTime", FormatLapTime(text, t + p));
            } else if (t != 0) {
                hud.Text("/:FinalTime", FormatLapTime(text, t));
            }
        } else if (kind == kKindSpeed) {
            const uint32_t tags[] = {MechTag("SP2R"), MechTag("SPSi"), MechTag("SPBr")};
            const char* refs[] = {"/:TimeList_ref1", "/:TimeList_ref2", "/:TimeList_ref3"};
            for (int i = 0; i < 3; ++i) {
                // Outside solo only the first reference speed is shown; the other two are blanked.
                if (!solo && i > 0) {
                    hud.Text(refs[i], " ");
                    continue;
                }
                std::snprintf(text, sizeof(text), "%.2f",
                              double(SpeedReferenceMetres(description.Get(tags[i])) * MechanismSpeedFactor()));
                hud.Text(refs[i], text);
            }
            if (!solo)
                hud.Int("/:IsNotRefTime", 1);
            std::snprintf(text, sizeof(text), "%.2f", double(speedScore * MechanismSpeedFactor()));
            hud.Text("/:FinalScore", text);
        } else if (kind == kKindRace) {
            hud.Text("/:BaseTime", " ");
            hud.Text("/:FinalTime", FormatTimeSeconds(text, finalTime));
        }
        hud.Int("/:MyCup", 0);
        hud.Int("/:WhatCup", 0);
        if (instantChallenge)
            if (auto* board = dynamic_cast<GameMechInstantChallenge*>(components[kComponentInstantChallenge]))
                board->BuildResultOrder();
        if (!wagerRace) {
            if (testRun && instantChallenge && won) {
                // The instant challenge keeps its best value (lower time, higher speed).
                const float value = kind == kKindSpeed ? speedScore : finalTime;
                KeepBestValue(value, kind == kKindSpeed);
            }
            // Comes after the best value is kept, so the record read back here already includes
            // this run.
            if (recordMode) {
                ShowPlayerRecord(challengeKey);
                ShowRankingMessage(-3, kind == kKindTimeAttack);
            } else {
                hud.Text("/:Player_record", "--");
                ShowRankingMessage(-2, kind == kKindTimeAttack);
            }
        }
    } else {
        // Stays -1 when no component decides, as with extra challenges. It then counts as no
        // place, both for the reward and for the wager.
        int32_t result = -1;
        GameMechComponent* deciding = nullptr;
        if (kind == kKindTimeAttack)
            deciding = time;
        else if (kind == kKindSpeed)
            deciding = radar ? components[kComponentSpeedRadar] : gauge;
        else if (kind == kKindRace)
            deciding = UsesElimination() ? components[kComponentEliminator] : components[kComponentRaceHud];
        if (deciding)
            result = deciding->GetResult(hudMovie);
        SortResultList(kind == kKindSpeed);
        // A value of zero means there is nothing to keep, which also covers an event without a
        // time component. Online scores do not enter the local ranking.
        if ((kind == kKindTimeAttack || kind == kKindRace) && finalTime > 0.0f && !onlineScores)
            KeepRecord(finalTime, result, false);
        else if (kind == kKindSpeed && speedScore > 0.0f && !onlineScores)
            KeepRecord(speedScore, result, true);
        if (wagerRace)
            SettleWager(result);
        // Only ever raises the flag, so a win noted earlier survives another result. It must come
        // before CountCupResult, which receives it.
        if (result == 1)
            won = true;
        // Reads the ranking after KeepRecord, so a record set by this run is the one displayed.
        if (kind != kKindExtra)
            ShowPlayerRecord(challengeKey);
        if (!wagerRace && !recordMode && career)
            career->GetStatistics().CountCupResult(uint32_t(gameType), won, false);
        if (career)
            career->GetAchievements().Evaluate(7);
        MechanismRequestSave(2);

        if (kind != kKindExtra) {
            const int32_t reward = int32_t(description.Get(MechTag("rewm")));
            const bool eliminationPlaceOk = !UsesElimination() || result == 1;
            // Solo runs without online scores can pay, and under elimination only first place
            // does. With NbIA at 1 a second place gives -1 and neither branch below runs; a game
            // that is not solo gives 0 and the reward fields are zeroed.
            const int32_t amount = solo && !onlineScores && eliminationPlaceOk
                                       ? ComputeMoneyReward(reward, result, description.Get(MechTag("NbIA")) == 1.0f)
                                       : 0;
            char text[32];
            if (amount > 0) {
                hud.Int("/:IsReward", 1);
                hud.Int("/:IsRewardMoney", 1);
                hud.Text("/:MoneyTransfert", FormatThousands(text, amount));
                if (career) {
                    career->GetStatistics().Add(kStatRewards, amount);
                    Driver& driver = career->GetDriver();
                    // The reward joins the pending money and leaves the driver's current money
                    // unchanged.
                    driver.SetPendingMoney(driver.GetPendingMoney() + amount);
                    driver.PlayMoneyGainAnimation();
                }
                // The earlier request came before this reward was added, so another follows the
                // change.
                MechanismRequestSave(2);
            } else if (amount == 0) {
                hud.Int("/:IsReward", 0);
                hud.Text("/:IsRewardMoney", FormatThousands(text, 0));
                hud.Int("/:MoneyTransfert", 0);
            }
        }
    }
    // The online scores are not part of this game.
    UNIMPLEMENTED_ONCE();
}

void GameMechanism::SortResultList(bool descending)
{
    // Cleared before the session test, so without a session the list ends empty instead of keeping
    // an earlier event's order.
    resultList.clear();
    if (!session)
        return;
    for (int32_t i = 0; i < session->GetParticipantCount(); ++i)
        if (session->GetParticipant(i)->active)
            resultList.push_back(int32_t(i));
    // The list holds participant indices, not values, and equal values keep participant order.
    // Values 30, 10, 30 give 1, 0, 2 ascending and 0, 2, 1 descending.
    std::stable_sort(resultList.begin(), resultList.end(), [&](int32_t a, int32_t b) {
        const int32_t va = session->GetParticipant(a)->raceValue;
        const int32_t vb = session->GetParticipant(b)->raceValue;
        return descending ? va > vb : va < vb;
    });
}

void GameMechanism::KeepRecord(float value, int32_t result, bool higherIsBetter)
{
    IPlayerData* career = MechanismCareer();
    if (!career)
        return;
    SavedRanking& ranking = career->GetRanking();
    // The direction has to match the event kind: speeds keep the highest value, times the lowest.
    // A mix-up would compare a run against the record the wrong way round.
    if (higherIsBetter)
        ranking.UpdateHighest(challengeKey, result, value);
    else
        ranking.UpdateLowest(challengeKey, result, value);
}

void GameMechanism::KeepBestValue(float value, bool higherIsBetter)
{
    IPlayerData* career = MechanismCareer();
    if (!career)
        return;
    SavedRanking& ranking = career->GetRanking();
    // Hands back the score already stored, since this path has no place of its own to record. The
    // -1 of a missing score becomes 0.
    const int32_t rank = std::max(ranking.GetScore(challengeKey), 0);
    if (higherIsBetter)
        ranking.UpdateHighest(challengeKey, rank, value);
    else
        ranking.UpdateLowest(challengeKey, rank, value);
}

void GameMechanism::SettleWager(int32_t result)
{
    const ResultsHud hud{hudMovie};
    IPlayerData* career = MechanismCareer();
    if (result == 1 && career) {
        if (winnerCollects) {
            // Without a session there are no opponents to collect from, and the clamp below keeps
            // a participant count of zero from turning into a negative payout.
            const int32_t others = session ? int32_t(session->GetParticipantCount()) - 1 : 0;
            PlayerStatistics& statistics = career->GetStatistics();
            Driver& driver = career->GetDriver();
            statistics.Add(kStatWagerStake, -wagerStake);
            statistics.Add(kStatWagerWinnings, wagerStake * std::max(others, 0));
            // The winner gets the stake back plus one stake for each other participant. With four
            // participants and a stake of 500, money grows by 2000, the winnings counter by 1500,
            // and the stake counter drops by 500.
            driver.SetMoney(driver.GetMoney() + wagerStake + wagerStake * std::max(others, 0));
        } else {
            UNIMPLEMENTED_ONCE();
        }
    }
    MechanismRequestSave(1);
    // Read after the payout, so the flag tells whether the money now held covers the same stake
    // again. Without a career it is taken as 0.
    const int32_t money = career ? career->GetDriver().GetMoney() : 0;
    hud.Text("/:IsEnoughMoney", money < wagerStake ? "0" : "1");
}

void GameMechanism::ShowExtraChallengeResults()
{
    const ResultsHud hud{hudMovie};
    const ResultsPurse purse{MechanismCareer()};
    // Retry is offered up front unless the player is jailed; the transporter and convoy branches
    // below may still withdraw it.
    if (!jailed)
        hud.Int("/:IsRetry", 1);
    hud.Int("/:IsReward", 0);
    hud.Int("/:IsPerfect", 0);
    const float damageRatio = PenaltyRatio();
    // The small tolerance lets a tiny leftover ratio still count as a perfect run.
    const bool perfect = damageRatio <= 0.0001f;
    char text[32];
    switch (extraTag) {
    case MechTag("SHOG"):
    case MechTag("HIHI"): {
        const bool hiker = extraTag == MechTag("HIHI");
        hud.Text("/:cur_gm", hiker ? "hiker" : "sgirl");
        hud.Text("/:extra_reward", "--");
        if (!won)
            break;
        // The perfect bonus counts once: a perfect run after an earlier perfect one adds nothing.
        const bool newPerfect = perfect && !extraPerfectBefore;
        if (newPerfect) {
            hud.Int("/:IsPerfect", 1);
            hud.Int("/:base_reward", 0);
            hud.Int("/:perfect_reward", 1);
        }
        if (!extraDoneBefore) {
            // With a reward of 3, a first success shows 3 coupons, or 4 if it is also perfect. A
            // later first perfect run shows 1, and any further success shows no reward. The
            // coupons are only displayed here; the purse is not touched.
            const int32_t total = extraReward + (newPerfect ? 1 : 0);
            hud.Int("/:IsReward", 1);
            hud.Int("/:IsRewardCoupon", 1);
            // Replaces the 0 written above when the first success is also perfect, so the base
            // amount and the bonus appear separately.
            hud.Int("/:base_reward", newPerfect ? extraReward : 0);
            hud.Int("/:CouponReward", total);
            if (hiker)
                hud.Int("/:extra_reward", extraReward);
        } else if (newPerfect) {
            hud.Int("/:IsReward", 1);
            hud.Int("/:base_reward", 0);
            hud.Int("/:IsRewardCoupon", 1);
            hud.Int("/:CouponReward", 1);
        }
        break;
    }
    case MechTag("TRAN"): {
        const int32_t r = extraReward;
        hud.Text("/:cur_gm", "transporter");
        hud.Int("/:extra_reward", r);
        if (won) {
            // As the game settles it: a tenth goes into the money at once, the whole reward
            // into the pending money.
            hud.Int("/:IsReward", 1);
            hud.Int("/:IsRetry", 0);
            // For a reward of 5000 the money grows by 500 and the pending money by 5000, and the
            // counter takes both, 5500 in all.
            purse.Stat(kStatExtraMoney, r / 10);
            purse.Money(r / 10);
            purse.Stat(kStatExtraMoney, r);
            purse.Pending(r);
            hud.Int("/:IsRewardMoney", 1);
            hud.Text("/:MoneyTransfert", FormatThousands(text, r));
        } else {
            hud.Int("/:IsRewardMoney", 1);
            hud.Text("/:MoneyTransfert", FormatThousands(text, r / 10));
            // For a reward of 5000 a failure moves 500 into the money and takes 500 off the
            // pending money, so their sum is unchanged, and enters 500 under both counters.
            purse.Stat(kStatExtraMoney, r / 10);
            purse.Stat(kStatExtraFines, r / 10);
            purse.Money(r / 10);
            purse.Pending(-(r / 10));
            // Compared after the tenth has been added to the money. Without a career the amount
            // reads as 0, so a reward of 10 or more withdraws the retry.
            if (purse.Current() < r / 10)
                hud.Int("/:IsRetry", 0);
        }
        break;
    }
    case MechTag("CVOY"): {
        hud.Text("/:cur_gm", "convoy");
        // Damage reduces the reward in proportion: a ratio of 0.25 on 4000 leaves 3000. The clamp
        // keeps a ratio above 1 from making it negative.
        const float c = (1.0f - std::clamp(damageRatio, 0.0f, 1.0f)) * float(extraReward);
        hud.Int("/:extra_reward", int32_t(c));
        if (won) {
            hud.Int("/:IsRetry", 0);
            hud.Int("/:IsReward", 1);
            float total = c;
            if (perfect) {
                hud.Int("/:IsPerfect", 1);
                hud.Int("/:base_reward", int32_t(c));
                hud.Int("/:perfect_reward", int32_t(c / 2.0f));
                // A perfect convoy earns half as much again, so 4000 becomes 6000. The total is
                // cut to a whole number only when it is paid and shown.
                total += c / 2.0f;
            }
            purse.Stat(kStatExtraMoney, int32_t(total));
            purse.Pending(int32_t(total));
            hud.Int("/:IsRewardMoney", 1);
            hud.Text("/:MoneyTransfert", FormatThousands(text, int32_t(total)));
        }
        break;
    }
    default: break;
    }
    // Reached for unlisted tags as well, so a loaded movie is sent to either the success or the
    // failure label whatever the tag.
    hud.Text("/:Message2", " ");
    if (won) {
        hud.Text("/:Message", MechanismText(60085810u));
        hud.Label("success");
        MechanismRequestSave(2);
    } else {
        hud.Text("/:Message", MechanismText(59755810u));
        hud.Label("failed");
    }
}
