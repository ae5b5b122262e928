/*
 * Runs the checkpoint course and the speed-trap rules of a run and writes their state into the HUD
 * and results movies. A crossing arrives as message 3, is checked against the participant's
 * progress and sent on as message 5, which credits the participant; the HUD counters, markers and
 * outcome follow from that credit. The mechanism's states drive the rest: Prepare loads stored
 * bests and sizes or clears the arrays, Racing updates the ranking, and the end of Racing computes
 * the trap score. The trap rules reuse the course's arrays and ranking but store speeds in them
 * instead of times. Initialisation must come before Prepare, and the result panels read whatever
 * the last Racing state left behind.
 */
#include "core/logger.h"
#include "core/text_format.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "game/mechanism/game_mech_components.h"
#include "game/mechanism/race_results.h"
#include "game/gm_base.h"
#include "game/mission/mission_tracked_objects.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/vehicle/car_state.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Stands in the result panels for a time that was not set, when a participant did not finish or
// the run failed.
constexpr const char* kCourseNoTime = "--'--\"--";

} // namespace

// ---------------------------------------------------------------------------------------
// HUD writes, result lists and units

void MechanismResultLists::Clear()
{
    // Ending the string at the first character is enough, because appending looks for the
    // terminator with strlen; old characters behind it are never reached.
    nameList[0] = timeList[0] = posList[0] = '\0';
    playerNameList[0] = playerTimeList[0] = playerPosList[0] = '\0';
}

// The list must already be terminated, so Clear comes before the first append of a panel. A text
// that does not fit is cut at the end of the buffer: with capacity 128 and 126 characters used,
// one more character is stored, and with 127 used nothing is.
void MechanismResultLists::AppendResultText(char* list, size_t capacity, const char* text)
{
    const size_t used = std::strlen(list);
    if (used + 1 < capacity)
        std::snprintf(list + used, capacity - used, "%s", text);
}

void MechanismResultLists::Unbind(FlashPlayer* current) const
{
    // Static, because the movie goes on pointing at this text after the component and its lists
    // are destroyed.
    static const char kNoList[] = "";
    FlashPlayer* movie = boundMovie;
    // Forgotten before the checks, so a second call finds no movie and does nothing.
    boundMovie = nullptr;
    if (!movie || movie != current)
        return;
    // A mode's managers unload its HUD movie before the mode stops its mechanism: a movie
    // already gone holds no reference to take back.
    if (gpFlash && gpFlash->LevelOfPlayer(movie) < 0)
        return;
    const MechanismHud hud{movie};
    for (const char* path : {"/:NamePlayerList", "/:TimePlayerList", "/:PosPlayerList", "/:NameList", "/:TimeList",
                             "/:PosList"})
        hud.TextRef(path, kNoList);
}

// Hands the movie pointers to the member buffers, so this object has to stay alive and in place
// until Unbind. The movie is remembered in a mutable field, which is what lets a const method
// record it.
void MechanismResultLists::Bind(FlashPlayer* movie) const
{
    boundMovie = movie;
    const MechanismHud hud{movie};
    hud.TextRef("/:NamePlayerList", playerNameList);
    hud.TextRef("/:TimePlayerList", playerTimeList);
    hud.TextRef("/:PosPlayerList", playerPosList);
    hud.TextRef("/:NameList", nameList);
    hud.TextRef("/:TimeList", timeList);
    hud.TextRef("/:PosList", posList);
}

void MechanismHud::Int(const char* path, int32_t value) const
{
    if (movie)
        movie->SetVariableInt(path, value);
}

void MechanismHud::Text(const char* path, const char* text) const
{
    if (movie)
        movie->SetVariableString(path, text ? text : " ");
}

// Passes the pointer itself, so callers here give it only member lists or static text. Text built
// in a local buffer goes through Text or Format instead.
void MechanismHud::TextRef(const char* path, const char* text) const
{
    if (movie)
        movie->SetVariableStringRef(path, text);
}

void MechanismHud::Format(const char* path, const char* format, ...) const
{
    if (!movie)
        return;
    // Longer results are cut to 127 characters by vsnprintf, which also terminates them.
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    movie->SetVariableString(path, text);
}

void MechanismHud::Show(const char* path, bool visible) const
{
    if (movie)
        movie->ShowSprite(path, visible);
}

bool MechanismHud::Has(const char* path) const
{
    return movie && movie->HasSprite(path);
}

void MechanismHud::Label(const char* path, const char* label) const
{
    if (movie)
        movie->GotoLabel(label, path, true);
}

void MechanismHud::Frame(const char* path, int32_t frame) const
{
    if (movie)
        movie->GotoFrame(frame, path, false);
}

void WriteSpeedReferences(const MechanismHud& hud, const MechanismDescription& d)
{
    const uint32_t refs[3] = {MechTag("SP2R"), MechTag("SPSi"), MechTag("SPBr")};
    const char* paths[3] = {"/:TimeList_ref1", "/:TimeList_ref2", "/:TimeList_ref3"};
    // The parameters are km/h x 100 and pass through m/s to the displayed unit: 18000 becomes 50
    // m/s, then 180.00 in km/h or 111.87 in mph.
    for (int i = 0; i < 3; ++i)
        hud.Format(paths[i], "%.2f", double(SpeedReferenceMetres(d.Get(refs[i])) * MechanismSpeedFactor()));
}

float MechanismSpeedFactor()
{
    return MechanismImperialUnits() ? 2.2374146f : 3.6f;
}

const char* MechanismSpeedUnit()
{
    return MechanismSpeedUnitText(MechanismImperialUnits());
}

// ---------------------------------------------------------------------------------------
// The course

namespace {

// "1", "2" ... with "ST", "nd", "rd", "th"; count 0 clears the display.
void SetCoursePosition(const MechanismHud& hud, int32_t position, int32_t count)
{
    // ShowHud passes 0 to blank the display before racing starts, and the racing update does so
    // too when there is no session to count.
    if (count == 0) {
        hud.Text("/:Pos", "-");
        hud.Text("/:Exp", " ");
        hud.Text("/:NbPlayers", "   ");
        return;
    }
    hud.Format("/:Pos", "%d", position);
    hud.Text("/:Exp", position == 1 ? "ST" : position == 2 ? "nd" : position == 3 ? "rd" : "th");
    hud.Format("/:NbPlayers", " %u", unsigned(count));
}

} // namespace

// Writes a signed gap and returns the caller's buffer. Below a minute it is seconds and
// hundredths, so -1234 gives - 12"34 and 75 gives + 0"75; from 6000 hundredths on, the lap time
// format takes over. A gap of zero gets the plus sign.
char* FormatCheckpointGap(char* out, size_t capacity, int32_t hundredths)
{
    // Negated in 64 bits, because the lowest int32_t has no positive counterpart in 32 bits.
    const uint32_t a = uint32_t(hundredths < 0 ? -int64_t(hundredths) : int64_t(hundredths));
    const char sign = hundredths < 0 ? '-' : '+';
    if (a < 6000) {
        std::snprintf(out, capacity, "%c %u\"%02u", sign, a / 100, a % 100);
    } else {
        char lap[32];
        std::snprintf(out, capacity, "%c %s", sign, FormatLapTime(lap, a));
    }
    return out;
}

bool GameMechRaceHUD::LapsOn() const
{
    return owner->description.IsOn(GameMechanism::kParamLapsSwitch);
}

// The index of the checkpoint that opens a lap: CheckpointPassed adds a lap when that point is
// crossed. Points with a lower index are driven once, before the first lap.
int32_t GameMechRaceHUD::LapStart() const
{
    return int32_t(owner->description.Get(MechTag("lcpi")));
}

// Null without a session, so callers test the result before they read progress or laps from it.
GameParticipant* GameMechRaceHUD::PlayerParticipant() const
{
    return owner->session ? owner->session->Local() : nullptr;
}

// Folds a running checkpoint number back onto the course's indices. With lapStartBase 1 and 4
// points per lap the lap covers indices 2 to 5: 5 stays 5, 6 becomes 2 and 10 becomes 2 again.
// Numbers within the first lap, and courses without laps, pass unchanged, so folding twice does no
// harm.
int32_t GameMechRaceHUD::LapWrap(int32_t n) const
{
    if (n > lapStartBase + checkpointsPerLap && LapsOn()) {
        // Avoids the division by zero below.
        if (checkpointsPerLap == 0)
            return 0;
        return lapStartBase + 1 + (n - lapStartBase - 1) % checkpointsPerLap;
    }
    return n;
}

// Accepts a running number past the end of a lap, such as progress plus one, and returns null when
// no checkpoint has the folded index.
EntityCheckPoint* GameMechRaceHUD::FindCheckpoint(int32_t n) const
{
    return owner->FindCheckPointByIndex(LapWrap(n));
}

// Callers must go on with the returned pointer, since the entity passed in may have been
// destroyed. Null stays null, and an entity already of that kind is returned untouched.
EntityCheckPoint* GameMechRaceHUD::SwapCheckpointKind(EntityCheckPoint* entity, int32_t kind)
{
    if (!entity || entity->kind == kind)
        return entity;
    // In a mission the check point is spawned anew from the course pack's template of the
    // kind, at the old one's index, state bits and placement; elsewhere only its kind changes.
    const bool mission = gpGameMode && gpGameMode->GetModeId() == kMissionModeId;
    ScenaricBank* pack = gpScenaric ? gpScenaric->checkpointPack : nullptr;
    // Outside a mission, or without the pack, the actor world or a matching template, this stays
    // null and the kind is changed in place. A spawn that yields no check point ends in the same
    // fallback.
    const Entity* source = mission && pack && gpMngActorWorld ? pack->FindCheckPoint(kind, entity->variant) : nullptr;
    auto* fresh = source ? dynamic_cast<EntityCheckPoint*>(gpMngActorWorld->SpawnEntity(source)) : nullptr;
    if (!fresh) {
        entity->kind = kind;
        return entity;
    }
    // Copied while the old entity still exists.
    const Matrix44 placement = entity->world;
    fresh->index = entity->index;
    fresh->state = entity->state;
    fresh->kind = kind;
    fresh->SetTransformAndNode(Matrix44{}, true);
    fresh->SetTransformAndNode(placement, true);
    // The mechanism's list has to point at the new entity before the old one is destroyed,
    // otherwise it would keep a dangling pointer.
    std::replace(owner->checkpoints.begin(), owner->checkpoints.end(), entity, fresh);
    MngActor::DestroyEntity(gpMngActorWorld, entity);
    return fresh;
}

// True just before the lap-opening point, on the first lap and on later ones. With lap start 2 and
// 4 points per lap, progress 1 matches the first test, and progress 5 the second, as (5 - 2 + 1) %
// 4 is 0. An index outside the session gives false.
bool GameMechRaceHUD::IsLapStartNext(int32_t participant) const
{
    if (!owner->session || participant < 0 || participant >= int32_t(owner->session->GetParticipantCount()))
        return false;
    const int32_t progress = owner->session->GetParticipant(participant)->passed;
    const int32_t lcpi = LapStart();
    return progress == lcpi - 1 ||
           (checkpointsPerLap != 0 && progress > lcpi && (progress - lcpi + 1) % checkpointsPerLap == 0);
}

// Clears what an earlier run left in the entities: the crossing counters raised in HandleMessage,
// and the state word in which a flashed trap keeps its speed.
void GameMechRaceHUD::ResetCheckpoints()
{
    for (EntityCheckPoint* c : owner->checkpoints)
        if (c && c->IsOnCourse()) {
            std::fill(std::begin(c->crossings), std::end(c->crossings), 0);
            c->stateWord = 0.0f;
        }
}

bool GameMechRaceHUD::Init()
{
    GameMechComponent::Init();
    bestTimes.clear();
    playerTimes.clear();
    ResetCheckpoints();
    // Zeroed before SetUpCourse, which sets the lap fields only when laps are on. Elsewhere laps
    // == 0 is the sign of a course without laps.
    totalCheckpoints = laps = lapStartBase = checkpointsPerLap = 0;
    SetUpCourse();
    return true;
}

// Derives the course's size from the highest checkpoint index rather than from the number of
// entities, so indices are expected to run without holes. With laps on it also fixes the kinds of
// the first and last points, then sizes the time arrays.
void GameMechRaceHUD::SetUpCourse()
{
    int32_t highest = 0;
    for (EntityCheckPoint* c : owner->checkpoints) {
        if (!c || !c->IsOnCourse())
            continue;
        // Hides the later points; UpdateNextCheckpoint reveals them one at a time as the player
        // advances.
        if (showOnlyNext)
            c->SetVisible(c->kind == EntityCheckPoint::kKindStart || c->index < 2);
        highest = std::max(highest, c->index);
    }
    totalCheckpoints = highest;
    if (LapsOn()) {
        const int32_t nblp = int32_t(owner->description.Get(MechTag("nblp")));
        // An elimination race always gets 8 laps, and an unset count means one. A negative count
        // is kept as it is and means laps without a limit, shown as "-" in the counters.
        laps = owner->UsesElimination() ? 8 : nblp == 0 ? 1 : nblp;
        const int32_t lcpi = LapStart();
        lapStartBase = lcpi - 1;
        checkpointsPerLap = highest - lcpi + 1;
        // The run ends on the lap-opening point after the last lap, hence lcpi and not lcpi - 1 as
        // the base. With points 1 to 5, lap start 1 and 3 laps this gives 1 + 5 * 3 = 16: the
        // sixteenth crossing is point 1 again. Unlimited laps have no total.
        totalCheckpoints = laps < 0 ? 0 : lcpi + checkpointsPerLap * laps;
        // On a lap course the run finishes at the lap-opening point, so the highest point must be
        // an ordinary checkpoint even if it was placed as a finish.
        SwapCheckpointKind(owner->FindCheckPointByIndex(highest), EntityCheckPoint::kKindCheckpoint);
        EntityCheckPoint* first = SwapCheckpointKind(owner->FindCheckPointByIndex(1), EntityCheckPoint::kKindStart);
        // The swap may have spawned a new entity that the visibility loop above never saw.
        if (showOnlyNext && first)
            first->SetVisible(true);
        kindSwapDelay = 0.0f;
    }
    // One slot per crossing of the whole run, all laps included; the slot is the passed count
    // minus one. Without a total the arrays stay empty, which CheckpointPassed takes as having no
    // times to compare.
    if (totalCheckpoints > 0) {
        bestTimes.assign(size_t(totalCheckpoints), 0u);
        playerTimes.assign(size_t(totalCheckpoints), 0u);
    }
}

bool GameMechRaceHUD::Release()
{
    lists.Unbind(owner->hudMovie);
    bestTimes.clear();
    playerTimes.clear();
    return true;
}

void GameMechRaceHUD::OnRaceStart()
{
    ranking.clear();
    // Crossings are refused until the Racing state begins and sets this again.
    raceRunning = false;
}

void GameMechRaceHUD::DrawDebug()
{
    LOG_DEBUG("CHECKPOINTS : State: %02d / NbCP: %d(%d) / NbLaps: %d \n", componentState, totalCheckpoints,
              checkpointsPerLap, laps);
}

void GameMechRaceHUD::RefreshCounters()
{
    const MechanismHud hud{owner->hudMovie};
    const GameParticipant* player = PlayerParticipant();
    if (player) {
        if (totalCheckpoints < 0) {
            hud.Text("/:NbCheckpoints", "-");
            hud.Text("/:TotalCheckpoints", "-");
        } else {
            hud.Int("/:NbCheckpoints", player->passed);
            hud.Int("/:TotalCheckpoints", totalCheckpoints);
        }
    }
    if (LapsOn()) {
        if (laps < 0) {
            hud.Text("/:NbTurns", "-");
            hud.Text("/:TotalTurns", "-");
        } else {
            // Crossing the finish also opens a lap, so after a run of 3 laps the participant's
            // counter stands at 4; the minimum keeps the display at 3.
            hud.Int("/:NbTurns", std::min(laps, player ? player->lap : 0));
            hud.Int("/:TotalTurns", laps);
        }
    }
}

bool GameMechRaceHUD::ShowHud()
{
    const MechanismHud hud{owner->hudMovie};
    hud.Show("/HUD/time", true);
    if (showCheckpointPanel)
        hud.Show("/HUD/checkpoints", true);
    if (LapsOn() && owner->description.Get(MechTag("nblp")) != 1.0f)
        hud.Show("/HUD/laps", true);
    // Only a race outside an instant challenge has a position to show; it starts out blank.
    if (owner->GetKind() == GameMechanism::kKindRace && !owner->instantChallenge) {
        hud.Show("/HUD/position", true);
        SetCoursePosition(hud, 0, 0);
    }
    RefreshCounters();
    hud.Text("/:CheckTime", "");
    hud.Text("/:Gap", "");
    return true;
}

// The ordering behind the ranking: more checkpoints passed wins; at equal progress the earlier
// last crossing wins when both are at the end or distances are not wanted; otherwise the car
// closer to the next point wins. Needs a session and valid indices, which UpdateRanking ensures.
bool GameMechRaceHUD::Beats(int32_t a, int32_t b, bool distances) const
{
    const GameParticipant& pa = *owner->session->GetParticipant(a);
    const GameParticipant& pb = *owner->session->GetParticipant(b);
    if (pa.passed != pb.passed)
        return pa.passed > pb.passed;
    if (pa.passed == totalCheckpoints || !distances)
        return pa.raceTime < pb.raceTime;
    const EntityCheckPoint* next = FindCheckpoint(pa.passed + 1);
    // Without a target or a car neither side beats the other, so the two keep the order in which
    // they were inserted.
    if (!next || !pa.GetCar() || !pb.GetCar())
        return false;
    const Vec4 target = next->Position();
    // Squared distance on the ground plane: the height is ignored, and no root is needed just to
    // compare.
    const auto flat = [&](const CarState* car) {
        const Vec4 at = car->GetPosition();
        const float dx = at.x - target.x, dz = at.z - target.z;
        return dx * dx + dz * dz;
    };
    return flat(pa.GetCar()) < flat(pb.GetCar());
}

// Insertion sort: each active participant goes in front of the first one it beats, so ties leave
// the lower index ahead. Inactive participants are missing from the list but still counted in the
// return value, and the list can therefore be shorter than the result.
int32_t GameMechRaceHUD::UpdateRanking(bool distances)
{
    ranking.clear();
    if (!owner->session)
        return 0;
    GameSession& participants = *owner->session;
    for (int32_t i = 0; i < participants.GetParticipantCount(); ++i) {
        if (!participants.GetParticipant(i)->active)
            continue;
        auto at = ranking.begin();
        while (at != ranking.end() && !Beats(int32_t(i), *at, distances))
            ++at;
        ranking.insert(at, int32_t(i));
    }
    return int32_t(participants.GetParticipantCount());
}

bool GameMechRaceHUD::OnMechanismState(int32_t state, float elapsed, uint32_t event)
{
    switch (state) {
    case GameMechanism::kPrepare:
        if (event == kOnInit) {
            if (!bestTimes.empty()) {
                std::fill(bestTimes.begin(), bestTimes.end(), 0u);
                const std::vector<uint32_t> stored = MechanismStoredSplits(owner->GetChallengeKey(), bestTimes.size());
                // The splits are asked for with the size of the array, and the copy relies on
                // getting no more than that. Multiplayer runs start without stored bests.
                if (owner->GetGameType() != GameMechanism::kGameMulti)
                    std::copy(stored.begin(), stored.end(), bestTimes.begin());
            }
            std::fill(playerTimes.begin(), playerTimes.end(), 0u);
        } else if (event == kOnTerm) {
            // Leaving Prepare puts up the markers for the first point, before anything has been
            // crossed.
            UpdateNextCheckpoint();
        }
        break;
    case GameMechanism::kWaitingStart:
        if (event == kOnInit)
            ranking.clear();
        break;
    case GameMechanism::kRacing:
        if (event == kOnInit) {
            raceRunning = true;
        } else if (event == kOnTerm) {
            raceRunning = false;
        } else if (event == kOnUpdate) {
            if (laps != 0) {
                const int32_t lcpi = LapStart();
                EntityCheckPoint* start = FindCheckpoint(lcpi);
                const GameParticipant* player = PlayerParticipant();
                int32_t wanted;
                // The kind the lap-opening point should have now. With 3 laps: before the first
                // crossing a start (or a checkpoint if the lap opens later than point 1), on laps
                // 1 and 2 a checkpoint, on lap 3 the finish, and a start again once the run is
                // over.
                if (!player || player->lap == 0)
                    wanted = lcpi == 1 ? EntityCheckPoint::kKindStart : EntityCheckPoint::kKindCheckpoint;
                else if (player->lap < laps)
                    wanted = EntityCheckPoint::kKindCheckpoint;
                else if (player->lap == laps)
                    wanted = EntityCheckPoint::kKindFinish;
                else
                    wanted = EntityCheckPoint::kKindStart;
                if (start && start->kind != wanted) {
                    // The mismatch has to last until the elapsed time adds up to 3, so the point
                    // does not change kind in the same update in which the player crosses it and
                    // the lap count moves.
                    kindSwapDelay += elapsed;
                    if (kindSwapDelay >= 3.0f) {
                        kindSwapDelay = 0.0f;
                        // The old entity may be gone after this call, so start must not be used
                        // further down.
                        SwapCheckpointKind(start, wanted);
                    }
                }
            }
            // Rebuilt on each racing update. CheckpointPassed reads this list for the rival's gap,
            // so between updates it works with the order found here.
            const int32_t count = UpdateRanking(true);
            int32_t playerPosition = 0;
            for (size_t i = 0; i < ranking.size(); ++i) {
                GameParticipant& p = *owner->session->GetParticipant(ranking[i]);
                p.position = int32_t(i) + 1;
                if (p.isLocalPlayer)
                    playerPosition = p.position;
            }
            SetCoursePosition(MechanismHud{owner->hudMovie}, playerPosition, count);
        }
        break;
    default: break;
    }
    return false;
}

// Handles a crossing in two steps: type 3 is checked and broadcast again as type 5, and type 5
// does the crediting. In param, [0] is the checkpoint index, [1] the car id and [2] the
// participant index, or -1 when none is named. Other types go to the base component.
bool GameMechRaceHUD::HandleMessage(void* sender, int32_t type, int32_t* param)
{
    if (type != 3 && type != 5)
        return GameMechComponent::HandleMessage(sender, type, param);
    auto* entity = static_cast<EntityCheckPoint*>(sender);
    if (!raceRunning || !entity || !param || !owner->session)
        return false;
    GameSession& session = *owner->session;
    // An index outside the session is replaced by a search for the car; the result is negative if
    // no participant drives it.
    int32_t who = param[2];
    if (who < 0 || who >= int32_t(session.GetParticipantCount()))
        who = session.IndexOfCar(param[1]);
    if (type == 3) {
        const int32_t progress = who >= 0 ? session.GetParticipant(who)->passed : 0;
        // Only the participant's next point counts, so skipped or repeated points are refused
        // here. With 5 points per lap and 5 passed, the expected index is LapWrap(6), which is 1.
        if (param[0] != LapWrap(progress + 1))
            return false;
        // In this kind of run point 2 is accepted only when the player's car is down to 10 km/h or
        // less; the speed is in m/s, hence the 3.6.
        if (owner->GetKind() == GameMechanism::kKindExtra && param[0] == 2 && owner->playerCar &&
            owner->playerCar->motion.speed * 3.6f > 10.0f)
            return false;
        // A crossing without a named participant counts for all the counters, a named one only for
        // its own, as long as it lies within the array.
        if (param[2] == -1) {
            for (int32_t& c : entity->crossings)
                ++c;
        } else if (param[2] >= 0 && param[2] < EntityCheckPoint::kParticipantCounters) {
            ++entity->crossings[param[2]];
        }
        owner->BroadcastMessage(sender, 5, param);
        return true;
    }
    // Must run first: it advances the progress that the finish test and the next-point update
    // below depend on.
    CheckpointPassed(entity, param);
    const GameParticipant* player = session.Local();
    const bool isPlayer = who >= 0 && player == session.GetParticipant(who);
    if (isPlayer) {
        // Exact equality ends the run; the outcome set here is what the component reports as the
        // player's finish.
        if (player->passed == totalCheckpoints) {
            componentState = 0;
            outcome = kSuccess;
            outcomeCode = 2;
        }
        UpdateNextCheckpoint();
        RefreshCounters();
        if (showOnlyNext)
            entity->SetVisible(false);
    }
    if (owner->GetState() == GameMechanism::kRacing && entity->kind == EntityCheckPoint::kKindCheckpoint) {
        const MechanismHud hud{owner->hudMovie};
        const float bonus = owner->description.Get(MechTag("ChBo"));
        // The parameter is in thousandths of a second: 5000 adds 5 seconds. Anything below 1 means
        // no bonus, and the movie's flag is cleared so that an earlier bonus does not stay on.
        if (bonus >= 1.0f) {
            if (GameMechTime* time = owner->GetTime())
                time->AddTime(bonus / 1000.0f);
            char text[32];
            hud.Int("/:IsTimeBonus", 1);
            hud.Text("/:TimeBonus", FormatTimeSeconds(text, bonus / 1000.0f));
        } else {
            hud.Int("/:IsTimeBonus", 0);
        }
    }
    return true;
}

void GameMechRaceHUD::ShowBottomGap(int32_t hundredths)
{
    const MechanismHud hud{owner->hudMovie};
    char gap[40];
    hud.Text("/:IsBottomCheckGreen", "1");
    hud.Text("/:Gap_bottom", FormatCheckpointGap(gap, sizeof(gap), hundredths));
    hud.Label("/HUD/checkpoint_bottom", "checkpoint");
}

// Credits one accepted crossing: updates the participant's lap, progress and time, posts the
// progress, shows the split with its gap, and finally lowers the best. Needs a session, which
// HandleMessage has checked.
void GameMechRaceHUD::CheckpointPassed(EntityCheckPoint* entity, const int32_t* data)
{
    const GameMechTime* time = owner->GetTime();
    const float t = time ? time->GetElapsed() : 0.0f;
    // Hundredths of a second, so 12.34 s is 1234. A negative clock is raised to 0 first, since
    // converting a negative float to unsigned is undefined.
    const uint32_t h = uint32_t(std::max(0.0f, t * 100.0f));
    GameSession& session = *owner->session;
    // The participant the crossing names when it drives that car: opponents may race the same
    // model, and by the car id alone the first of them would be credited with every crossing.
    int32_t who = data[2];
    const GameParticipant* named = who >= 0 && who < session.GetParticipantCount() ? session.GetParticipant(who) : nullptr;
    if (!named || named->carId != data[1])
        who = session.IndexOfCar(data[1]);
    if (who < 0)
        return;
    GameParticipant& p = *session.GetParticipant(who);
    const int32_t lcpi = LapStart();
    // Counted before the progress below, whose formula uses the new lap number.
    if (entity->index == lcpi)
        ++p.lap;
    // Turns the index into a running count over all laps: point 3 on lap 2 with 5 points per lap
    // gives 3 + 1 * 5 = 8. Before the first lap, or for points ahead of the lap start, the bare
    // index is the progress.
    p.passed = entity->index >= lcpi && p.lap > 0 ? entity->index + (p.lap - 1) * checkpointsPerLap : entity->index;
    p.raceTime = h;
    LOG_DEBUG("Check point %d passed by participant %d (%d passed)\n", entity->index, who, p.passed);
    // Progress beyond the known total has no slot; this flag guards the array accesses below.
    const bool inArrays = p.passed >= 1 && p.passed <= int32_t(playerTimes.size());
    if (p.isLocalPlayer && inArrays)
        playerTimes[size_t(p.passed - 1)] = h;
    // Posted before the early return, so progress is reported even on a course that keeps no
    // times.
    session.PostProgress({2, 0, p.passed, t, p.lap});
    if (bestTimes.empty())
        return;
    const MechanismHud hud{owner->hudMovie};
    if (p.isLocalPlayer) {
        if (entity->kind != EntityCheckPoint::kKindStart && owner->GetKind() != GameMechanism::kKindExtra &&
            !owner->instantChallenge) {
            char text[40];
            hud.Text("/:CheckTime", FormatLapTime(text, h));
            const uint32_t best = inArrays ? bestTimes[size_t(p.passed - 1)] : 0u;
            if (best != 0) {
                // Both times are made signed first, because an unsigned difference would wrap when
                // the player is faster. 1150 against a best of 1200 gives -50, shown as - 0"50 and
                // marked "1".
                const int32_t gap = int32_t(h) - int32_t(best);
                hud.Text("/:Gap", FormatCheckpointGap(text, sizeof(text), gap));
                hud.Text("/:IsCheckGreen", gap <= 0 ? "1" : "0");
            } else {
                // No best exists for this point yet, so the gap is blank and the mark takes a
                // third value, "2".
                hud.Text("/:Gap", " ");
                hud.Text("/:IsCheckGreen", "2");
            }
            hud.Label("/HUD/checkpoints", "chekpoint");
        }
    } else if (owner->GetGameType() == GameMechanism::kGameSolo && owner->GetKind() == GameMechanism::kKindRace &&
               ranking.size() >= 2 && ranking[1] == who && session.GetParticipant(ranking[0])->isLocalPlayer &&
               session.GetParticipant(ranking[0])->passed == p.passed) {
        // Reached only in a solo race, when the second in the ranking arrives at the point the
        // leading player passed last. With the player at 3000 and the rival at 3125 the panel
        // shows + 1"25.
        ShowBottomGap(int32_t(h) - int32_t(session.GetParticipant(ranking[0])->raceTime));
    }
    // Done last, because the gap shown above has to be measured against the former best. A
    // crossing by any participant can lower the value, and 0 counts as none.
    if (inArrays) {
        uint32_t& best = bestTimes[size_t(p.passed - 1)];
        if (best == 0 || h < best)
            best = h;
    }
}

// Rebuilds the markers and route targets from the player's progress. Everything is cleared first,
// so the early returns at the end of the course leave no marker behind.
void GameMechRaceHUD::UpdateNextCheckpoint()
{
    for (int32_t i = 0; i < 8; ++i)
        owner->SetObjectiveMarker(i, nullptr);
    for (GameMechanism::Marker& m : owner->routeTargets)
        m.name.clear();
    const GameParticipant* player = PlayerParticipant();
    const int32_t progress = player ? player->passed : 0;
    // The sum can pass the end of the lap, and FindCheckpoint folds it again: with 5 points per
    // lap and 5 passed, 6 becomes point 1.
    EntityCheckPoint* next = FindCheckpoint(LapWrap(progress) + 1);
    if (!next)
        return;
    // After the last lap the lookup would still find a point of the next lap, so the lap count has
    // to stop it.
    if (laps != 0 && player && player->lap > laps)
        return;
    const bool extra = owner->GetKind() == GameMechanism::kKindExtra;
    const bool guide = owner->description.Get(MechTag("ChGP")) >= 1.0f;
    // A start gets no name, and so no marker, in the extra kind of run. Kinds without a name of
    // their own fall through to "checkpoint".
    const char* name = next->kind == EntityCheckPoint::kKindStart    ? (extra ? nullptr : "start")
                       : next->kind == EntityCheckPoint::kKindFinish ? "finish"
                                                                     : "checkpoint";
    if (name)
        owner->SetObjectiveMarker(0, name, next->Position());
    // The kinds are tested again because the name alone would also let a radar through as
    // "checkpoint".
    if (guide && name &&
        (next->kind == EntityCheckPoint::kKindStart || next->kind == EntityCheckPoint::kKindFinish ||
         next->kind == EntityCheckPoint::kKindCheckpoint))
        owner->routeTargets[0] = {name, next->Position()};
    // The second route target is the point after the next one. It is left out when the next one is
    // the finish, and when the point after it is a start or a radar.
    if (guide && next->kind != EntityCheckPoint::kKindFinish) {
        const EntityCheckPoint* after = FindCheckpoint(LapWrap(progress) + 2);
        if (after && (after->kind == EntityCheckPoint::kKindFinish || after->kind == EntityCheckPoint::kKindCheckpoint))
            owner->routeTargets[1] = {after->kind == EntityCheckPoint::kKindFinish ? "finish" : "checkpoint",
                                      after->Position()};
    }
    if (showOnlyNext)
        next->SetVisible(true);
}

// Fills the panel of a duel and returns 1 if the local player won, 0 if not and -1 if nobody is
// ranked. Uses the ranking GetResult has just rebuilt, and copes with a single participant by
// leaving the loser at -1.
int32_t GameMechRaceHUD::TwoParticipantResult(FlashPlayer* movie)
{
    const MechanismHud hud{movie};
    GameSession& participants = *owner->session;
    if (ranking.empty())
        return -1;
    int32_t winner = ranking[0];
    int32_t loser = ranking.size() > 1 ? ranking[1] : -1;
    const auto finished = [&](int32_t i) { return i >= 0 && participants.GetParticipant(i)->passed == totalCheckpoints; };
    // A participant who finished wins over one who did not, whatever order the ranking gave them.
    if (loser >= 0 && finished(loser) && !finished(winner))
        std::swap(winner, loser);
    const bool playerWon = participants.GetParticipant(winner)->isLocalPlayer;
    hud.Text("/:PlayerRanking", playerWon ? "1" : "2");
    hud.Text("/:Message", MechanismText(playerWon ? 60085810u : 59755810u));
    char text[32];
    hud.Text("/:Player1", participants.GetParticipant(winner)->GetName()[0] == '\0' ? "-" : participants.GetParticipant(winner)->GetName());
    hud.Text("/:Time1", finished(winner) ? FormatLapTime(text, participants.GetParticipant(winner)->raceTime) : kCourseNoTime);
    hud.Text("/:Player2", loser < 0 || participants.GetParticipant(loser)->GetName()[0] == '\0' ? "-"
                                                                                 : participants.GetParticipant(loser)->GetName());
    // A finished loser implies a finished winner after the swap above, and the ranking put the
    // lower time first, so the difference of the two times is not negative.
    if (finished(loser)) {
        hud.Text("/:Time2", FormatLapTime(text, participants.GetParticipant(loser)->raceTime));
        hud.Text("/:Gap", FormatLapTime(text, participants.GetParticipant(loser)->raceTime - participants.GetParticipant(winner)->raceTime));
    } else {
        hud.Text("/:Time2", kCourseNoTime);
        hud.Text("/:Gap", kCourseNoTime);
    }
    return playerWon ? 1 : 0;
}

// Fills the results panel and returns the player's cup: the place from 1 to 3, 0 below that or for
// a failed run, and -1 without a session or a ranked local player. An instant challenge takes the
// two-participant panel instead, with that method's return values.
int32_t GameMechRaceHUD::GetResult(FlashPlayer* movie)
{
    const MechanismHud hud{movie};
    // Ranks by progress and then time only; where the cars stand no longer matters once the run is
    // over.
    UpdateRanking(false);
    GameMechTime* time = owner->GetTime();
    // A default that the local player's line below replaces with that player's own time, or with
    // -1 for a run without a result.
    if (time)
        time->resultTime = time->finalTime;
    if (!owner->session)
        return -1;
    if (owner->instantChallenge)
        return TwoParticipantResult(movie);
    hud.Text("/:IsPenalty", "0");
    // The lists are only ever appended to, so text from an earlier panel has to go first.
    lists.Clear();
    const bool penaltyRules = owner->description.IsOn(MechTag("offR")) || owner->description.IsOn(MechTag("CCol"));
    int32_t cup = -1;
    bool playerLineShown = false;
    char text[48];
    for (size_t i = 0; i < ranking.size(); ++i) {
        GameParticipant& p = *owner->session->GetParticipant(ranking[i]);
        const int32_t d = int32_t(i) + 1;
        const bool finished = p.passed == totalCheckpoints;
        std::snprintf(text, sizeof(text), "%d\n", d);
        MechanismResultLists::Append(lists.posList, text);
        MechanismResultLists::Append(lists.nameList, p.GetName());
        MechanismResultLists::Append(lists.nameList, "\n");
        // One line is added here for an unfinished participant too, which keeps the three lists
        // aligned line by line.
        MechanismResultLists::Append(lists.timeList,
                                     finished ? FormatTimeSeconds(text, float(p.raceTime) / 100.0f) : "--");
        MechanismResultLists::Append(lists.timeList, "\n");
        // Counted from 0 here, unlike the displayed place, with -1 for a participant who did not
        // finish.
        p.resultRank = finished ? d - 1 : -1;
        if (!p.isLocalPlayer)
            continue;
        std::snprintf(lists.playerNameList, sizeof(lists.playerNameList), "%s", p.GetName());
        // Finishing is not enough when penalty rules apply: a run that went over the penalty limit
        // is shown like an unfinished one.
        if (finished && !(penaltyRules && owner->PenaltyFailed())) {
            if (!playerLineShown) {
                playerLineShown = true;
                owner->ShowRankingMessage(d, owner->GetKind() == GameMechanism::kKindTimeAttack);
                cup = d <= 3 ? d : 0;
                std::snprintf(lists.playerPosList, sizeof(lists.playerPosList), "%d", d);
                hud.Text("/:BaseTime", FormatTimeSeconds(text, float(p.raceTime) / 100.0f));
                // The buffer still holds the text just formatted for the base time, so both fields
                // show the same time.
                hud.Text("/:FinalTime", text);
                if (time)
                    time->resultTime = float(p.raceTime) / 100.0f;
            }
        } else {
            hud.Text("/:FinalTime", kCourseNoTime);
            owner->ShowRankingMessage(-1, owner->GetKind() == GameMechanism::kKindTimeAttack);
            if (time)
                time->resultTime = -1.0f;
            cup = 0;
        }
    }
    // The movie is given 0 where the return value is -1.
    hud.Int("/:WhatCup", std::max(cup, 0));
    lists.Bind(movie);
    hud.Int("/:nb_players", int32_t(ranking.size()));
    return cup;
}

// ---------------------------------------------------------------------------------------
// The speed traps

int32_t GameMechSpeedRadar::RadarNumber(const EntityCheckPoint& entity) const
{
    // The number of a trap counts from 1. A start takes the first index and moves the traps up by
    // one, so with a start index 3 is trap 2.
    return hasStart ? entity.index - 1 : entity.index;
}

// Turns a stored run value back into m/s x 1000: 50 m/s is kept as 850000 and comes back as 50000.
// A slot of 0 means the trap was not flashed and gives speed 0, not the full base.
float GameMechSpeedRadar::RunSpeed(int32_t i) const
{
    const uint32_t run = i < int32_t(playerTimes.size()) ? playerTimes[size_t(i)] : 0u;
    return run == 0 ? 0.0f : float(kRunBase - int32_t(run));
}

bool GameMechSpeedRadar::Init()
{
    // Skips the course's own Init on purpose of the zeroed fields below: no laps, kind swaps or
    // checkpoint total are set up, and the traps are counted later, at Prepare.
    GameMechComponent::Init();
    bestTimes.clear();
    playerTimes.clear();
    ResetCheckpoints();
    totalCheckpoints = laps = lapStartBase = checkpointsPerLap = 0;
    flashedCount = 0;
    hasStart = false;
    baseScore = finalScore = 0;
    penaltyAmount = 0.0f;
    return true;
}

void GameMechSpeedRadar::DrawDebug()
{
    LOG_DEBUG("TRAPS : State: %02d / NbTraps: %d\n", componentState, trapCount);
}

bool GameMechSpeedRadar::ShowHud()
{
    const MechanismHud hud{owner->hudMovie};
    hud.Show("/HUD/radars", true);
    hud.Text("/:m_SpeedUnit", MechanismSpeedUnit());
    return true;
}

void GameMechSpeedRadar::ResetRadarHud()
{
    const MechanismHud hud{owner->hudMovie};
    hud.Show("/HUD/endRace", false);
    hud.Int("/:NbRadars", trapCount);
    const bool solo = owner->GetGameType() == GameMechanism::kGameSolo;
    for (int32_t i = 1; i <= kMaxTraps; ++i) {
        char path[48], radar[64], pos[64];
        std::snprintf(path, sizeof(path), "/HUD/radars/%d", i);
        // The movie may have fewer trap clips than the maximum; the missing ones are passed over.
        if (!hud.Has(path))
            continue;
        std::snprintf(radar, sizeof(radar), "%s:Radar", path);
        std::snprintf(pos, sizeof(pos), "%s:PosRadar", path);
        if (i <= trapCount) {
            hud.Show(path, true);
            hud.Label(path, "default");
        } else {
            hud.Show(path, false);
        }
        hud.Text(radar, "--");
        // Here bestTimes holds the speed itself in m/s x 1000, larger being better, while
        // playerTimes holds the inverted value. A best of 50000 is shown as 180 with km/h.
        const uint32_t best = i <= int32_t(bestTimes.size()) ? bestTimes[size_t(i - 1)] : 0u;
        if (solo && best != 0)
            hud.Format(pos, "(%d)", int32_t(float(best) * 0.001f * MechanismSpeedFactor()));
        else
            hud.Text(pos, "(-)");
    }
}

bool GameMechSpeedRadar::OnMechanismState(int32_t state, float elapsed, uint32_t event)
{
    if (state == GameMechanism::kPrepare && event == kOnInit) {
        flashedCount = 0;
        hasStart = false;
        baseScore = finalScore = 0;
        penaltyAmount = 0.0f;
        trapCount = 0;
        for (const EntityCheckPoint* c : owner->checkpoints) {
            if (!c)
                continue;
            trapCount += c->kind == EntityCheckPoint::kKindRadar;
            hasStart = hasStart || c->kind == EntityCheckPoint::kKindStart;
        }
        // Traps beyond the eighth are not counted; this bound also sizes both arrays.
        trapCount = std::min(trapCount, kMaxTraps);
        bestTimes.assign(size_t(trapCount), 0u);
        const std::vector<uint32_t> stored = MechanismStoredSplits(owner->GetChallengeKey(), bestTimes.size());
        std::copy(stored.begin(), stored.end(), bestTimes.begin());
        playerTimes.assign(size_t(trapCount), 0u);
    } else if (state == GameMechanism::kPrepare && event == kOnTerm) {
        // Runs on leaving Prepare, when the traps have been counted and the bests loaded.
        UpdateNextCheckpoint();
        ResetRadarHud();
    } else if (state == GameMechanism::kWaitingStart && event == kOnInit) {
        ranking.clear();
    } else if (state == GameMechanism::kRacing && event == kOnTerm) {
        float sum = 0.0f;
        for (int32_t i = 0; i < trapCount; ++i)
            sum += RunSpeed(i);
        // The average runs over all the traps, a missed one counting as 0: speeds of 50000, 40000
        // and 0 give 30000.
        baseScore = trapCount > 0 ? int32_t(sum / float(trapCount)) : 0;
        const MechanismDescription& d = owner->description;
        if (d.IsOn(MechTag("offR")) || d.IsOn(MechTag("CCol"))) {
            if (!owner->PenaltyFailed()) {
                // The penalty takes a tenth of the score in proportion to the ratio: at ratio 0.5
                // a base of 30000 loses 1500 and leaves 28500.
                penaltyAmount = owner->PenaltyRatio() * 0.1f * float(baseScore);
                finalScore = baseScore - int32_t(penaltyAmount);
            } else {
                finalScore = 0;
            }
        } else {
            finalScore = baseScore;
            penaltyAmount = 0.0f;
        }
        if (owner->session) {
            // In this rule the participant's time field carries the score in m/s x 1000; GetResult
            // reads it back that way.
            if (GameParticipant* local = owner->session->Local())
                local->raceTime = uint32_t(finalScore);
            owner->session->PostProgress({5, 0, finalScore, 0.0f, 0});
        }
    }
    return false;
}

bool GameMechSpeedRadar::HandleMessage(void* sender, int32_t type, int32_t* param)
{
    if (type != 3 && type != 5)
        return GameMechComponent::HandleMessage(sender, type, param);
    auto* entity = static_cast<EntityCheckPoint*>(sender);
    // The state is asked directly because this class's own state handler does not set raceRunning.
    if (!entity || owner->GetState() != GameMechanism::kRacing)
        return false;
    if (type == 3) {
        // Passed on without any check of order or progress, so the traps can be taken in any order
        // and more than once.
        owner->BroadcastMessage(sender, 5, param);
        return true;
    }
    const int32_t n = RadarNumber(*entity);
    // The range check keeps the array accesses in Flash within bounds and leaves out traps past
    // the maximum.
    if (entity->kind == EntityCheckPoint::kKindRadar && n >= 1 && n <= trapCount)
        Flash(*entity, n);
    return true;
}

// Handles one pass of trap n, which must lie between 1 and trapCount. A pass fast enough counts as
// a flash, a faster one than before replaces the trap's run value, and a new best also replaces
// the stored best. The average and the markers are refreshed in all cases.
void GameMechSpeedRadar::Flash(EntityCheckPoint& entity, int32_t n)
{
    const MechanismHud hud{owner->hudMovie};
    const float unit = MechanismSpeedFactor();
    const float v = owner->playerCar ? owner->playerCar->motion.speedMin16 : 0.0f;
    uint32_t& best = bestTimes[size_t(n - 1)];
    uint32_t& run = playerTimes[size_t(n - 1)];
    char path[48], text[64];
    std::snprintf(path, sizeof(path), "/HUD/radars/%d", n);
    // The parameter is km/h x 100 and loses its fraction before the conversion: 12050 gives 120
    // km/h, or 33.3 m/s.
    const float minimum = float(int32_t(owner->description.Get(MechTag("tras")) / 100.0f)) * kMechanismKmhToMetres;
    if (v < minimum) {
        // A pass that is too slow marks the trap only if it has no earlier flash to spoil.
        if (run == 0)
            hud.Label(path, "bad");
    } else {
        hud.Text("/:IsFlashOK", "0");
        // The short circuit raises the count only on a trap's first flash, so the end-of-race
        // display appears exactly when the last missing trap is taken.
        if (run == 0 && ++flashedCount == trapCount)
            hud.Show("/HUD/endRace", true);
        const float runSpeed = run == 0 ? 0.0f : float(kRunBase - int32_t(run));
        if (v * 1000.0f > runSpeed) {
            if (owner->session)
                owner->session->PostProgress({4, 0, n, v, 0});
            const int32_t flashed = int32_t(v * 1000.0f);
            run = uint32_t(kRunBase - flashed);
            // A state word other than 0 is what turns this trap's marker to "radar_off" in the
            // update at the end.
            entity.stateWord = v;
            const float s = v * unit;
            std::snprintf(text, sizeof(text), "%s:Radar", path);
            if (int32_t(s) == 0)
                hud.Text(text, "--");
            else
                hud.Format(text, "%d", int32_t(s));
            std::snprintf(text, sizeof(text), "%s:PosRadar", path);
            const bool solo = owner->GetGameType() == GameMechanism::kGameSolo;
            // Equalling the best is not enough to beat it; the stored value then stays and is
            // shown for comparison.
            if (best != 0 && best >= uint32_t(flashed)) {
                hud.Format(text, "(%d)", int32_t(float(best) * 0.001f * unit));
                hud.Label(path, "bad");
            } else {
                hud.Text("/:IsFlashOK", "1");
                // Shows the former best, so it has to come before the assignment below.
                if (best != 0 && solo)
                    hud.Format(text, "(%d)", int32_t(float(best) * 0.001f * unit));
                else
                    hud.Text(text, "(--)");
                hud.Label(path, "good");
                best = uint32_t(flashed);
            }
        }
        hud.Label("/HUD/flash", "on");
    }
    // The running score uses the same average as the end of the race, so it starts low and rises
    // as more traps are flashed.
    float sum = 0.0f;
    for (int32_t i = 0; i < trapCount; ++i)
        sum += RunSpeed(i);
    hud.Format("/:Score", "%.2f", double(trapCount > 0 ? sum / float(trapCount) * 0.001f * unit : 0.0f));
    UpdateNextCheckpoint();
}

// The traps have no order, so all of them are marked at once, up to one marker each. The slots
// left over are cleared.
void GameMechSpeedRadar::UpdateNextCheckpoint()
{
    int32_t marker = 0;
    for (const EntityCheckPoint* c : owner->checkpoints)
        if (c && c->kind == EntityCheckPoint::kKindRadar && marker < kMaxTraps)
            owner->SetObjectiveMarker(marker++, c->stateWord != 0.0f ? "radar_off" : "radar_on", c->Position());
    for (; marker < kMaxTraps; ++marker)
        owner->SetObjectiveMarker(marker, nullptr);
}

// Only sets the outcome; the score is computed when the Racing state ends.
void GameMechSpeedRadar::EndRunRequested()
{
    outcome = kSuccess;
    outcomeCode = 1;
}

// Fills the trap panel and returns a cup from 1 to 3, or 0. In solo the score is held against the
// three reference speeds; otherwise the participant's place decides.
int32_t GameMechSpeedRadar::GetResult(FlashPlayer* movie)
{
    const MechanismHud hud{movie};
    const MechanismDescription& d = owner->description;
    const bool solo = owner->GetGameType() == GameMechanism::kGameSolo;
    const bool penaltyRules = d.IsOn(MechTag("offR")) || d.IsOn(MechTag("CCol"));
    const bool failed = penaltyRules && owner->PenaltyFailed();
    const float unit = MechanismSpeedFactor();
    hud.Text("/:IsTraps", "1");
    hud.Text("/:IsPenalty", solo && penaltyRules && !failed ? "1" : "0");
    for (int32_t i = 1; i <= kMaxTraps; ++i) {
        char path[48], radar[64], pos[64];
        std::snprintf(path, sizeof(path), "/cases/results/radars/%d", i);
        std::snprintf(radar, sizeof(radar), "%s:Radar", path);
        std::snprintf(pos, sizeof(pos), "%s:PosRadar", path);
        hud.Show(path, i <= trapCount);
        if (i > trapCount) {
            hud.Text(pos, " ");
            hud.Text(radar, " ");
            continue;
        }
        const float c = RunSpeed(i - 1) * 0.001f * unit;
        const float best = float(bestTimes[size_t(i - 1)]) * 0.001f * unit;
        // Flash raises the best to a run that beats it, so an equal value here marks a trap where
        // this run set the best.
        if (best <= c) {
            hud.Text(pos, " ");
            hud.Label(path, "good");
        } else {
            hud.Format(pos, "(%0.2f)", double(best));
            hud.Label(path, "bad");
        }
        hud.Format(radar, "%0.2f", double(c));
    }
    if (!solo) {
        // The scores of every participant, in ranking order.
        UpdateRanking(false);
        lists.Clear();
        int32_t place = 0;
        char text[48];
        for (size_t i = 0; i < ranking.size() && i < 16; ++i) {
            const GameParticipant& p = *owner->session->GetParticipant(ranking[i]);
            std::snprintf(text, sizeof(text), "%d\n", int32_t(i) + 1);
            MechanismResultLists::Append(lists.posList, text);
            MechanismResultLists::Append(lists.nameList, p.GetName());
            MechanismResultLists::Append(lists.nameList, "\n");
            std::snprintf(text, sizeof(text), "%.2f\n", double(float(p.raceTime) * 0.001f * unit));
            MechanismResultLists::Append(lists.timeList, text);
            if (p.isLocalPlayer) {
                place = int32_t(i) + 1;
                std::snprintf(lists.playerNameList, sizeof(lists.playerNameList), "%s", p.GetName());
                std::snprintf(lists.playerTimeList, sizeof(lists.playerTimeList), "%.2f",
                              double(float(p.raceTime) * 0.001f * unit));
                std::snprintf(lists.playerPosList, sizeof(lists.playerPosList), "%d", place);
            }
        }
        // Given by reference, so the member lists must outlive the panel's use of them.
        hud.TextRef("/:PosListST", lists.posList);
        hud.TextRef("/:NameListST", lists.nameList);
        hud.TextRef("/:TotalScoreListST", lists.timeList);
        hud.TextRef("/:PosPlayerList", lists.playerPosList);
        hud.TextRef("/:NamePlayerList", lists.playerNameList);
        hud.TextRef("/:TotalScorePlayerList", lists.playerTimeList);
        hud.Int("/:nb_players", int32_t(ranking.size()));
        hud.Int("/:WhatCup", place <= 3 ? place : 0);
        return place <= 3 ? place : 0;
    }
    int32_t cup = 0;
    if (!penaltyRules) {
        hud.Format("/:FinalScore", "%.2f", double(float(finalScore) * 0.001f * unit));
    } else if (!failed) {
        hud.Format("/:BaseScore", "%.2f", double(float(baseScore) * 0.001f * unit));
        // Taken from the two whole scores rather than from the penalty amount, so base minus
        // penalty matches the final score shown.
        hud.Format("/:Penalty", "%.2f", double(float(std::max(0, baseScore - finalScore)) * 0.001f * unit));
        hud.Format("/:FinalScore", "%.2f", double(float(finalScore) * 0.001f * unit));
    } else {
        hud.Text("/:FinalScore", "--");
        owner->ShowRankingMessage(-1, true);
        finalScore = 0;
    }
    WriteSpeedReferences(hud, d);
    hud.Text("/:TimePlayerList_ref", " ");
    if (!failed) {
        const float h = float(finalScore) * 0.001f;
        cup = 0;
        const uint32_t refs[3] = {MechTag("SP2R"), MechTag("SPSi"), MechTag("SPBr")};
        // The first reference reached decides, so they have to fall from first to third. With
        // 18000, 16000 and 14000, a final score of 45000 is 45 m/s: below 50, above 44.4, so the
        // cup is 2.
        for (int i = 0; i < 3 && cup == 0; ++i)
            if (h >= SpeedReferenceMetres(d.Get(refs[i])))
                cup = i + 1;
        owner->ShowRankingMessage(cup == 0 ? -1 : cup, true);
    }
    hud.Int("/:WhatCup", cup);
    return cup;
}
