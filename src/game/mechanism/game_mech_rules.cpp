/*
 * Scores and judges a race through components that share one owner, which supplies the HUD movie,
 * player car, session and rule description. Each component is driven by OnMechanismState with a
 * state, an elapsed time and an event, and leaves its verdict in outcome and outcomeCode. The init
 * event of the racing state resets or marks the start of a run, updates measure it, and the
 * clock's term event freezes the time that its GetResult later turns into a cup. Components also
 * meet through the owner: the clock's result asks it for the penalty, and the elimination result
 * overwrites the clock's resultTime. Speeds are held in metres per second and clock times in
 * seconds, converted only for display and comparison.
 */
#include "audio/implementation/ka_audio_stream.h"
#include "core/logger.h"
#include "core/text_format.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_sprite.h"
#include "game/mechanism/game_mech_components.h"
#include "game/mechanism/race_results.h"
#include "game/mng_hud.h"
#include "game/vehicle/car_state.h"
#include "physics/gs_physics.h"
#include "ai/ai_vehicle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Takes the place of a lap time on the result screens when the player failed or was eliminated.
constexpr const char* kRulesNoTime = "--'--\"--";
constexpr float kGaugeFullScaleKmh = 350.0f;
// Vertical offset of a gauge cursor at full scale. Smaller speeds scale linearly, so 175 km/h out
// of 350 puts the cursor at -71.
constexpr float kGaugeHeight = -142.0f;

} // namespace

// ---------------------------------------------------------------------------------------
// The clock

bool GameMechTime::Init()
{
    GameMechComponent::Init();
    countdownStarted = false;
    // The limit is not touched here, so these assignments do not undo a time limit set beforehand.
    runningTime = startTime = realElapsed = realStartTime = 0.0f;
    started = false;
    // With 6, the first warning appears once less than six seconds remain, and it shows the number
    // 5.
    warningCount = 6;
    return true;
}

void GameMechTime::DrawDebug()
{
    LOG_DEBUG("TIME : State: %02d / Time:%.2f\n", componentState, double(runningTime));
}

void GameMechTime::DisplayTime(float seconds, bool countdown)
{
    // Works in whole hundredths so that the three fields come from one truncated value and cannot
    // disagree. For example 83.456 s gives 8345, shown as 1 minute, 23 seconds and 45 hundredths.
    const int32_t c = int32_t(seconds * 100.0f);
    if (auto* challenge = dynamic_cast<MngHudChallenge*>(gpHud)) {
        // Minutes, seconds and hundredths must stay consecutive in the HUD's counter numbering,
        // since the other two are reached as first + 1 and first + 2.
        const int32_t first = countdown ? MngHudChallenge::kMinCd : MngHudChallenge::kMin;
        challenge->counters[first].Set(c / 6000);
        challenge->counters[first + 1].Set((c / 100) % 60);
        challenge->counters[first + 2].Set(c % 100);
        return;
    }
    // Without a HUD (tools and tests drive the rules alone) the movie takes the numbers.
    const MechanismHud hud{owner->hudMovie};
    hud.Int(countdown ? "/:MinCd" : "/:Min", c / 6000);
    hud.Int(countdown ? "/:SecCd" : "/:Sec", (c / 100) % 60);
    hud.Int(countdown ? "/:CentCd" : "/:Cent", c % 100);
}

void GameMechTime::ShowClock(bool visible)
{
    const MechanismHud hud{owner->hudMovie};
    hud.Show("/HUD/time", visible);
    hud.Show("/HUD/time_cd", false);
}

bool GameMechTime::ShowHud()
{
    const MechanismHud hud{owner->hudMovie};
    hud.Show("/HUD/time", true);
    DisplayTime(0.0f, false);
    if (limited) {
        hud.Show("/HUD/time_cd", true);
        DisplayTime(limit, true);
    }
    hud.Show("/HUD/time_out", false);
    return true;
}

void GameMechTime::AddTime(float seconds)
{
    // Once StartCountdown has set the deadline, bonus time no longer moves it.
    if (countdownStarted)
        return;
    limit += seconds;
    // Re-arms the warnings for the new limit, six at most. A limit of 4.5 s gives 4, so the first
    // warning waits until less than four seconds remain.
    warningCount = std::min(int32_t(limit), 6);
    MechanismHud{owner->hudMovie}.Show("/HUD/time_out", false);
}

bool GameMechTime::StartCountdown(float seconds)
{
    // False means only that the clock has not started. True is also returned when the request
    // changes nothing because the existing limit ends sooner.
    if (!started)
        return false;
    // A countdown may shorten the time left but not extend it. With a limit of 60 and 50 seconds
    // run, a request for 20 is ignored because only 10 remain.
    if (limited && seconds > limit - runningTime)
        return true;
    limit = runningTime + seconds;
    // Not capped at six as in AddTime: a ten-second countdown warns from the start, showing 9 as
    // soon as less than ten seconds remain.
    warningCount = int32_t(seconds);
    countdownStarted = true;
    return true;
}

bool GameMechTime::OnMechanismState(int32_t state, float elapsed, uint32_t event)
{
    // clock advances on updates in whatever state the mechanism is, while runningTime waits for
    // the race to start. Since started stays set afterwards, runningTime goes on growing after the
    // race, which is why the term event copies it into finalTime.
    if (started && event == kOnUpdate) {
        runningTime += elapsed;
        realElapsed += elapsed;
        clock += elapsed;
    } else if (event == kOnUpdate) {
        clock += elapsed;
    }
    if (state != GameMechanism::kRacing)
        return false;
    const MechanismHud hud{owner->hudMovie};
    if (event == kOnInit) {
        // The start is recorded on the free-running clock, so finishTime, taken from the same
        // clock at the end, is comparable with it.
        startTime = realStartTime = clock;
        runningTime = realElapsed = 0.0f;
        started = true;
        return true;
    }
    if (event == kOnUpdate) {
        DisplayTime(runningTime, false);
        if (limited || countdownStarted) {
            float remaining;
            // Reaching the limit exactly already counts as failure. The displayed remainder is
            // then forced to zero so that it never goes negative.
            if (limit <= runningTime) {
                // The time ran out.
                outcome = kFailure;
                componentState = 0;
                outcomeCode = 1;
                remaining = 0.0f;
            } else {
                remaining = limit - runningTime;
                // Each pass below the threshold shows one number and lowers the threshold, so a
                // number is triggered once. At 5.98 s left with a count of 6 it shows 5, and the
                // next warning waits for less than 5 s.
                if (remaining < float(warningCount)) {
                    hud.Show("/HUD/time_out", true);
                    hud.Label("/HUD/time_out", "on");
                    hud.Int("/:time_out", warningCount - 1);
                    --warningCount;
                }
            }
            DisplayTime(remaining, true);
        }
        return false;
    }
    if (event == kOnTerm) {
        hud.Show("/HUD/time_out", false);
        // Must be stored here because GetResult works from finalTime, not from the still-running
        // runningTime.
        finalTime = runningTime;
        finishTime = clock;
        DisplayTime(finalTime, false);
        if (limited)
            DisplayTime(0.0f, true);
        return true;
    }
    return false;
}

int32_t GameMechTime::GetResult(FlashPlayer* movie)
{
    const MechanismHud hud{movie};
    const MechanismDescription& d = owner->description;
    hud.Text("/:IsRankings", "0");
    resultTime = finalTime;
    // The description value times 0.1 gives hundredths, the unit of r below: 90000 becomes 9000,
    // or one minute thirty. Clamping at zero matters because converting a negative float to an
    // unsigned integer is undefined.
    const uint32_t gold = uint32_t(std::max(0.0f, d.Get(MechTag("timG")) * 0.1f));
    const uint32_t silver = uint32_t(std::max(0.0f, d.Get(MechTag("timS")) * 0.1f));
    const uint32_t bronze = uint32_t(std::max(0.0f, d.Get(MechTag("timB")) * 0.1f));
    // With either of these rules on, failure is decided by the penalty alone and the clock's own
    // outcome is not consulted.
    const bool penaltyRules = d.IsOn(MechTag("offR")) || d.IsOn(MechTag("CCol"));
    bool failed;
    if (!penaltyRules) {
        hud.Text("/:IsPenalty", "0");
        failed = outcome == kFailure;
    } else if (owner->PenaltyFailed()) {
        hud.Text("/:IsPenalty", "0");
        failed = true;
    } else {
        hud.Text("/:IsPenalty", "1");
        failed = false;
        // The penalty lengthens the time in proportion, a ratio of 1 adding ten percent. A run of
        // 80 s with a ratio of 0.5 becomes 84 s.
        resultTime += owner->PenaltyRatio() * 0.1f * resultTime;
    }
    int32_t cup = 0;
    if (!failed) {
        const uint32_t r = uint32_t(std::max(0.0f, resultTime * 100.0f));
        // Cups count down from 1 for gold to 3 for bronze, with 0 for none. Equalling a reference
        // is enough to earn it, and the penalised time is what is compared.
        cup = r <= gold ? 1 : r <= silver ? 2 : r <= bronze ? 3 : 0;
        owner->ShowRankingMessage(cup == 0 ? -1 : cup, true);
    } else {
        owner->ShowRankingMessage(-1, true);
        // A negative time marks a result that does not count.
        resultTime = -1.0f;
    }
    char text[32];
    hud.Int("/:WhatCup", cup);
    hud.Text("/:TimeList_ref1", FormatLapTime(text, gold));
    hud.Text("/:TimeList_ref2", FormatLapTime(text, silver));
    hud.Text("/:TimeList_ref3", FormatLapTime(text, bronze));
    const uint32_t base = uint32_t(std::max(0.0f, finalTime * 100.0f));
    hud.Text("/:BaseTime", FormatLapTime(text, base));
    const uint32_t result = failed ? 0u : uint32_t(std::max(0.0f, resultTime * 100.0f));
    // The penalty shown is the difference between the final and base times. The comparison guards
    // the unsigned subtraction, which would wrap when a failed run has set result to 0.
    if (penaltyRules)
        hud.Text("/:Penalty", FormatLapTime(text, result > base ? result - base : 0u));
    hud.Text("/:FinalTime", failed ? kRulesNoTime : FormatLapTime(text, result));
    hud.Text("/:TimePlayerList_ref", " ");
    return cup;
}

// ---------------------------------------------------------------------------------------
// The top-speed gauge

bool GameMechSpeedGauge::Init()
{
    GameMechComponent::Init();
    speed = startDistance = distance = runTime = averageSpeed = bestSpeed = 0.0f;
    // Minus one means no sample has been taken yet, so the first racing update fills both extremes
    // whatever the speed is.
    minSpeed = maxSpeed = -1.0f;
    const MechanismDescription& d = owner->description;
    // Target in km/h, stored in the description as hundredths: 28000 becomes 280. A zero target
    // switches the gauge off, so ShowHud returns false and GetResult returns -1, but speeds are
    // still measured.
    target = d.IsOn(MechTag("ChST")) ? 0.0f : d.Get(MechTag("SP2R")) * 0.01f;
    return true;
}

void GameMechSpeedGauge::DrawDebug()
{
    LOG_DEBUG("SPEED : State: %02d / Min:%.2f / Max:%.2f / Instant:%.2f / Average:%.2f\n", componentState,
              double(minSpeed), double(maxSpeed), double(speed), double(averageSpeed));
}

bool GameMechSpeedGauge::ShowHud()
{
    if (target <= 0.0f)
        return false;
    const MechanismHud hud{owner->hudMovie};
    hud.Frame("HUD/speed_gauge", 1);
    hud.Text("/:cur_speed", "0");
    hud.Show("HUD/speed_gauge/cursor_min", true);
    // Places the target marker, clamped to the top of the scale. A target of 280 km/h is 0.8 of
    // full scale, so the cursor sits at -113.6.
    if (owner->hudMovie)
        owner->hudMovie->SetSpriteProperty("HUD/speed_gauge/cursor_min", kFlashPropY,
                                           std::min(1.0f, target / kGaugeFullScaleKmh) * kGaugeHeight);
    hud.Show("HUD/speed_gauge/cursor_max", false);
    hud.Text("/:m_SpeedUnit", MechanismSpeedUnit());
    hud.Int("/:speed_min", MechanismImperialUnits() ? int32_t(target * 0.621504f) : int32_t(target));
    return true;
}

bool GameMechSpeedGauge::OnMechanismState(int32_t state, float elapsed, uint32_t event)
{
    if (state != GameMechanism::kRacing)
        return false;
    const CarState* car = owner->playerCar;
    if (event == kOnInit) {
        // The odometer already holds earlier driving, so its starting value is subtracted later to
        // leave only the distance of this run.
        startDistance = car ? float(car->motion.odometerMetres) : 0.0f;
        runTime = distance = 0.0f;
        return false;
    }
    if (event != kOnUpdate)
        return false;
    const MechanismHud hud{owner->hudMovie};
    const float unit = MechanismSpeedFactor();
    speed = car ? car->motion.speedMin60 : 0.0f;
    // Fraction of the gauge from 0 to 1 at the top: 50 m/s is 180 km/h, about 0.51.
    const float e = std::min(1.0f, speed * 3.6f / kGaugeFullScaleKmh);
    if (speed > maxSpeed || maxSpeed == -1.0f) {
        maxSpeed = bestSpeed = speed;
        // The maximum marker appears only after the target has been beaten. The outcome is set
        // further down, so the marker shows on the next update that brings a new maximum.
        if (target > 0.0f && outcome == kOtherEnd) {
            hud.Show("HUD/speed_gauge/cursor_max", true);
            if (owner->hudMovie)
                owner->hudMovie->SetSpriteProperty("HUD/speed_gauge/cursor_max", kFlashPropY, e * kGaugeHeight);
            hud.Int("/:speed_max", int32_t(maxSpeed * unit));
        }
    }
    if (speed < minSpeed || minSpeed == -1.0f)
        minSpeed = speed;
    runTime += elapsed;
    distance = (car ? float(car->motion.odometerMetres) : 0.0f) - startDistance;
    averageSpeed = runTime > 0.0f ? distance / runTime : 0.0f;
    if (target > 0.0f) {
        // The gauge movie is addressed by frame, from 1 at standstill to 1000 at full scale.
        hud.Frame("HUD/speed_gauge", 1 + int32_t(999.0f * e));
        hud.Int("/:cur_speed", int32_t(speed * unit));
        // Beating the target, converted here to metres per second, offers the end of the race
        // instead of declaring success. EndRunRequested later turns the outcome into kSuccess, and
        // testing both values keeps this from firing again or undoing that success.
        if (outcome != kSuccess && outcome != kOtherEnd && speed > target * kMechanismKmhToMetres) {
            hud.Show("/HUD/endRace", true);
            outcome = kOtherEnd;
        }
    }
    return false;
}

void GameMechSpeedGauge::EndRunRequested()
{
    outcome = kSuccess;
    outcomeCode = 1;
}

int32_t GameMechSpeedGauge::GetResult(FlashPlayer* movie)
{
    if (target <= 0.0f)
        return -1;
    const MechanismHud hud{movie};
    const MechanismDescription& d = owner->description;
    WriteSpeedReferences(hud, d);
    hud.Text("/:IsTraps", "0");
    hud.Text("/:IsPenalty", "0");
    hud.Text("/:Unit", MechanismSpeedUnit());
    hud.Text("/:m_SpeedUnit", MechanismSpeedUnit());
    int32_t cup = 0;
    // References are tried from hardest to easiest, so the best cup reached wins. Both sides are
    // in metres per second, and equalling a reference counts.
    if (SpeedReferenceMetres(d.Get(MechTag("SP2R"))) <= maxSpeed)
        cup = 1;
    else if (maxSpeed >= SpeedReferenceMetres(d.Get(MechTag("SPSi"))))
        cup = 2;
    else if (maxSpeed >= SpeedReferenceMetres(d.Get(MechTag("SPBr"))))
        cup = 3;
    if (owner->GetGameType() == GameMechanism::kGameSolo) {
        hud.Format("/:FinalScore", "%.2f", double(bestSpeed * MechanismSpeedFactor()));
        hud.Text("/:TimePlayerList_ref", " ");
        hud.Int("/:nb_players", 1);
        hud.Int("/:WhatCup", cup);
        owner->ShowRankingMessage(cup == 0 ? -1 : cup, true);
        return cup;
    }
    // Other game types rank the participants' scores (the race values).
    int32_t place = 0, better = 0;
    if (owner->session)
        if (const GameParticipant* local = owner->session->Local()) {
            for (int32_t i = 0; i < owner->session->GetParticipantCount(); ++i) {
                const GameParticipant& p = *owner->session->GetParticipant(i);
                // Counts active rivals with a strictly higher score, so ties share the better
                // place. Two rivals ahead give place 3, while a missing session or local player
                // leaves 0, meaning no cup.
                better += p.active && !p.isLocalPlayer && p.raceValue > local->raceValue;
            }
            place = better + 1;
        }
    hud.Int("/:WhatCup", place <= 3 ? place : 0);
    return place <= 3 ? place : 0;
}

// ---------------------------------------------------------------------------------------
// The penalty

bool GameMechPenalty::Init()
{
    // Points per second with some wheels off the road, then with all of them off. Leaving the road
    // completely also costs the one-time entry penalty.
    partialOffroadRate = 6.0f;
    offroadRate = 6.0f;
    offroadEntryPenalty = 9.0f;
    outcome = kRunning;
    outcomeCode = 0;
    hit = soundPlaying = false;
    recent = 0.0f;
    componentState = -1;
    SetState(1);
    return true;
}

void GameMechPenalty::Add(float points)
{
    score += points;
    // score is the running total, while recent gathers only what has not been reported yet and is
    // cleared after each on-screen message.
    recent += points;
    hit = hit || points > 0.0f;
}

// Works as two states: in 1 the car has at least one wheel on the road or none touching the
// ground, in 0 it has fully left the road. Going back to 1 needs every touching wheel on the road,
// so a partial return keeps the full rate running.
bool GameMechPenalty::StateProcess(int32_t state, float elapsed, uint32_t event)
{
    const CarState* car = owner->playerCar;
    if (state == 0) {
        if (event == kOnInit) {
            // Charged once per exit from the road. Two seconds fully off therefore cost 9 + 2 * 6
            // = 21 points.
            Add(offroadEntryPenalty);
        } else if (event == kOnUpdate) {
            ++frames;
            if (car && !car->infringement.autopilot)
                Add(elapsed * offroadRate);
            // A car in the air has zero in both counts, so it leaves the off-road state too.
            if (car && car->motion.wheelsOnRoad == car->motion.wheelsInContact)
                SetState(1);
        }
    } else if (state == 1) {
        if (event == kOnInit) {
            frames = 0;
        } else if (event == kOnUpdate) {
            if (!car) {
                frames = 0;
                return false;
            }
            int32_t d = car->motion.wheelsOnRoad;
            const int32_t e = car->motion.wheelsInContact;
            // Without its motion read back from the physics this frame (the low flag bits), a
            // car is not really driving: four wheels on the road then still count as partly off.
            const uint32_t low = car->carFlags & 3u;
            // Lowering the count to 3 sends the car into the partly-off branch below, so it is
            // charged at the partial rate after the usual delay. Autopilot and flag bit 8 exempt
            // it.
            if (d == 4 && e == 4 && !car->infringement.autopilot && low != 1 && low != 2 && (car->carFlags & 8u) == 0)
                d = 3;
            if (e < 1) {
                frames = 0;
            } else if (d == 0) {
                SetState(0);
            } else if (d < e) {
                // The first four counted updates are free, which forgives a brief touch of the
                // verge. The count restarts when no wheel touches the ground or when this state is
                // entered.
                if (++frames >= 5)
                    Add(elapsed * partialOffroadRate);
            }
        }
    }
    return false;
}

void GameMechPenalty::OnCollision(int32_t otherAiKind)
{
    // Race opponents and bots cost nothing.
    if (otherAiKind == 3 || otherAiKind == 6)
        return;
    // A flat 20 points for each reported collision, added outside the per-second rates. Kind -1,
    // meaning no AI vehicle was involved, is charged as well.
    if (rules & kRuleCollision) {
        score += 20.0f;
        recent += 20.0f;
        hit = true;
    }
}

namespace {

// The car state's report of one collision: the other car's AI kind, -1 for none.
void GameMechPenaltyOnCarCollision(int32_t, CarState* other, void*, void* data)
{
    // data is the component that OnRaceStart registered along with this function.
    const int32_t aiKind = other && other->aiVehicle ? other->aiVehicle->kind : -1;
    static_cast<GameMechPenalty*>(data)->OnCollision(aiKind);
}

} // namespace

GameMechPenalty::~GameMechPenalty()
{
    // The car holds a raw pointer to this component, so the listener must be gone before the
    // object is destroyed.
    OnRaceStop();
}

void GameMechPenalty::OnRaceStart()
{
    // Dropping an earlier registration first keeps a second start from leaving two listeners or
    // one on a former car.
    OnRaceStop();
    if (!owner->playerCar)
        return;
    // The car is remembered because the owner's playerCar may have changed by the time the
    // listener is removed.
    listenedCar = owner->playerCar;
    listenedCar->AddCollisionListener(GameMechPenaltyOnCarCollision, this);
}

void GameMechPenalty::OnRaceStop()
{
    if (listenedCar)
        listenedCar->RemoveCollisionListener(GameMechPenaltyOnCarCollision);
    listenedCar = nullptr;
}

void GameMechPenalty::DrawDebug()
{
    LOG_DEBUG("OFF_ROAD : State: %02d / Penalty:%.2f/%.2f\n", componentState, double(score), double(limit));
}

bool GameMechPenalty::ShowHud()
{
    MechanismHud{owner->hudMovie}.Show("/HUD/driving", true);
    Refresh();
    return true;
}

void GameMechPenalty::Refresh()
{
    const MechanismHud hud{owner->hudMovie};
    const float ratio = limit != 0.0f ? score / limit : 0.0f;
    // The bar has frames 0 to 1000, and clamping keeps a score beyond the limit on the last one.
    hud.Frame("/HUD/driving", std::clamp(int32_t(ratio * 1000.0f), 0, 1000));
    // Mode 0 shows the points left, rounded up: a limit of 100 and a score of 40.5 show 60. The
    // other mode shows what is left of the extra reward, so a quarter of the limit used leaves
    // 7500 of 10000.
    if (displayMode == 0) {
        hud.Int("/:Score_driving", int32_t(std::ceil(limit - score)));
    } else if (owner->extraTag != 0) {
        char text[32];
        hud.Text("/:Score_driving",
                 FormatThousands(text, int32_t((1.0f - std::clamp(ratio, 0.0f, 1.0f)) * float(owner->extraReward))));
    }
}

void GameMechPenalty::UpdateSound()
{
    kaAudioStreamEntry* voice = owner->offRoadVoice;
    // hit records whether points were added since the last call. The sound loops while each update
    // brings some and stops at the first that brings none. Without a voice, soundPlaying stays
    // false and the start is tried again at the next hit.
    if (hit) {
        if (!soundPlaying && voice) {
            voice->SetLoopCount(-1);
            voice->Play(0.0f);
            soundPlaying = true;
        }
    } else if (soundPlaying) {
        if (voice)
            voice->Stop(0.0f);
        soundPlaying = false;
    }
    // Cleared last, so every update has to earn the sound again.
    hit = false;
}

bool GameMechPenalty::OnMechanismState(int32_t state, float elapsed, uint32_t event)
{
    if (state != GameMechanism::kRacing)
        return false;
    if (event == kOnInit) {
        score = 0.0f;
        return false;
    }
    if (event == kOnTerm) {
        // No more racing updates follow to notice the silence, so a playing loop has to be stopped
        // here.
        if (soundPlaying && owner->offRoadVoice)
            owner->offRoadVoice->Stop(0.0f);
        soundPlaying = false;
        return false;
    }
    if (event != kOnUpdate)
        return false;
    // Under autopilot no off-road points are charged and the limit is not tested. UpdateSound
    // still runs so that a loop already playing can end.
    if (owner->playerCar && owner->playerCar->infringement.autopilot) {
        UpdateSound();
        return false;
    }
    // The road state comes from currentState because componentState is overwritten below with 1
    // for failed or 0 for not failed.
    if (rules & kRuleOffRoad)
        StateProcess(currentState, elapsed, kOnUpdate);
    pulseTimer += elapsed;
    // Small charges are grouped into one report, at most once a second and only from a whole point
    // upwards. The timer also runs in quiet stretches, so the first penalty after a pause is
    // reported without waiting.
    if (std::fabs(recent) >= 1.0f && pulseTimer >= 1.0f) {
        pulseTimer = 0.0f;
        // The listener gets the share still left and the share just lost. With a limit of 100, a
        // score of 30 and 6 recent points, it receives 0.7 and 0.06.
        if (!Failed() && owner->penaltyListener && limit != 0.0f)
            owner->penaltyListener->OnPenalty((limit - score) / limit, recent / limit);
        const MechanismHud hud{owner->hudMovie};
        if (displayMode == 0) {
            hud.Int("/:Score_driving_tmp", -int32_t(recent));
        } else if (owner->extraTag != 0 && limit != 0.0f) {
            char text[32];
            hud.Text("/:Score_driving_tmp", FormatThousands(text, -int32_t(recent / limit * float(owner->extraReward))));
        }
        recent = 0.0f;
        // Two message sprites take turns, so consecutive reports do not restart the same one.
        hud.Label(messageToggle == 1 ? "/HUD/driving/msg_tmp_01" : "/HUD/driving/msg_tmp_02", "open");
        messageToggle ^= 1;
    }
    UpdateSound();
    // Capping the score at the limit keeps the points left from going below zero.
    if (score >= limit) {
        score = limit;
        outcome = kFailure;
        outcomeCode = 1;
        componentState = 1;
    } else {
        componentState = 0;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// The lap elimination

bool GameMechEliminator::Init()
{
    GameMechComponent::Init();
    missing = notPassed = 0;
    return true;
}

void GameMechEliminator::DrawDebug()
{
    LOG_DEBUG("LapElimination : State: %02d - TimeWaiting: %.2f - DidntPass: %d(%d)\n", componentState,
              double(waitTime), notPassed, missing);
}

bool GameMechEliminator::ShowHud()
{
    const MechanismHud hud{owner->hudMovie};
    hud.Show("/HUD/eliminator", true);
    for (int32_t i = 1; i <= 8; ++i) {
        char path[48];
        std::snprintf(path, sizeof(path), "/HUD/eliminator/%d", i);
        hud.Label(path, "empty");
        std::snprintf(path, sizeof(path), "/HUD/eliminator/%d:player_name", i);
        hud.Text(path, "");
    }
    return true;
}

bool GameMechEliminator::OnMechanismState(int32_t state, float elapsed, uint32_t event)
{
    GameMechRaceHUD* course = owner->GetRaceHud();
    if (state == GameMechanism::kInstalling && event == kOnInit && course) {
        // The number of starters is not settled yet, so the lap display is blanked until the
        // waiting state fills it in.
        course->laps = -1;
        course->totalCheckpoints = 0;
        course->RefreshCounters();
    } else if (state == GameMechanism::kWaitingStart && event == kOnInit) {
        outcome = kRunning;
        starters = 0;
        eliminated.clear();
        for (int32_t i = 0; i < 8; ++i) {
            const bool active = owner->session && i < int32_t(owner->session->GetParticipantCount()) &&
                                owner->session->GetParticipant(i)->active;
            if (active) {
                slots[i] = {true, true, -1};
                ++starters;
            } else {
                slots[i].inRace = false;
            }
        }
        remaining = starters;
        if (course) {
            // One driver leaves per lap, so N starters need N - 1 laps. With 4 starters, 5
            // checkpoints per lap and a start base of 0, the total is 3 * 5 + 1 = 16, the last one
            // being the closing line.
            course->laps = starters - 1;
            course->totalCheckpoints =
                starters - 1 < 0 ? 0 : course->lapStartBase + (starters - 1) * course->checkpointsPerLap + 1;
            course->RefreshCounters();
        }
    } else if (state == GameMechanism::kRacing && event == kOnUpdate && owner->session) {
        const MechanismHud hud{owner->hudMovie};
        // i carries on from the ranking loop into the next one, so the rows without a ranked
        // participant are exactly those blanked.
        int32_t i = 1;
        if (course)
            for (; i <= int32_t(course->Ranking().size()) && i <= 8; ++i) {
                char path[48], name[64];
                std::snprintf(path, sizeof(path), "/HUD/eliminator/%d", i);
                if (!hud.Has(path))
                    continue;
                // Rows are places, not fixed drivers: with 6 of 8 still racing, rows 7 and 8 are
                // off.
                hud.Label(path, remaining < i ? "off" : "on");
                std::snprintf(name, sizeof(name), "%s:player_name", path);
                hud.Text(name, owner->session->GetParticipant(course->Ranking()[size_t(i - 1)])->GetName());
            }
        for (; i <= 8; ++i) {
            char path[48];
            std::snprintf(path, sizeof(path), "/HUD/eliminator/%d", i);
            hud.Label(path, "empty");
            std::snprintf(path, sizeof(path), "/HUD/eliminator/%d:player_name", i);
            hud.Text(path, "");
        }
        Check(elapsed);
    }
    return false;
}

// Removes at most one driver per call, in one of two ways. While someone still has to finish the
// lap, a lone straggler or an absent driver is removed after a short wait. Once everyone has
// passed, the one who crossed last goes.
void GameMechEliminator::Check(float dt)
{
    const GameMechRaceHUD* course = owner->GetRaceHud();
    GameSession& participants = *owner->session;
    const int32_t out = starters - remaining;
    // The lap number that drivers must have reached for the next elimination: 2 while nobody is
    // out, 3 after the first has gone.
    const int32_t lapDue = out + 2;
    missing = notPassed = 0;
    int32_t candidate = -1;
    for (int32_t i = 0; i < 8 && i < int32_t(participants.GetParticipantCount()); ++i) {
        if (!slots[i].inRace || !slots[i].started)
            continue;
        const GameParticipant& p = *participants.GetParticipant(i);
        if (!p.active) {
            ++missing;
            ++notPassed;
            // An absent participant takes precedence: it replaces an active straggler found
            // earlier, and an active one found later cannot replace it.
            candidate = i;
        } else if (p.lap < lapDue) {
            ++notPassed;
            if (missing == 0)
                candidate = i;
        }
    }
    if (notPassed > 0) {
        // The wait runs only while at most one active driver is still to pass. With two or more,
        // the last place is undecided and the timer starts over.
        if (notPassed > missing + 1 || candidate < 0) {
            waitTime = 0.0f;
        } else {
            waitTime += dt;
            // The delay lets a driver who is close behind still cross the line. The timer restarts
            // after each removal, so several absent drivers leave one by one, 1.5 seconds apart.
            if (waitTime >= 1.5f) {
                waitTime = 0.0f;
                Eliminate(candidate);
            }
        }
        return;
    }
    const int32_t perLap = course ? course->checkpointsPerLap : 0;
    // The checkpoint count that marks the end of the current lap. With one driver out and 5
    // checkpoints per lap it is 2 * 5 + 1 = 11, and a description value nblp above 1 makes it 1.
    const int32_t target =
        owner->description.Get(MechTag("nblp")) > 1.0f || lapDue == 0 ? 1 : (out + 1) * perLap + 1;
    int32_t last = -1;
    for (int32_t i = 0; i < 8 && i < int32_t(participants.GetParticipantCount()); ++i) {
        const GameParticipant& p = *participants.GetParticipant(i);
        // Only drivers standing exactly at that checkpoint with a recorded time are compared. The
        // largest time is the latest crossing, and a tie goes to the lower slot.
        if (slots[i].inRace && slots[i].started && p.passed == target && p.raceTime != 0 &&
            (last < 0 || p.raceTime > participants.GetParticipant(last)->raceTime))
            last = i;
    }
    if (last >= 0)
        Eliminate(last);
}

void GameMechEliminator::Eliminate(int32_t slot)
{
    if (slot < 0 || slot >= 8 || !owner->session || slot >= int32_t(owner->session->GetParticipantCount()))
        return;
    const GameParticipant& p = *owner->session->GetParticipant(slot);
    slots[slot].inRace = false;
    // The rank is taken before the count drops, so the first of 8 to leave is ranked eighth. It
    // also picks the HUD row switched off below.
    slots[slot].eliminationRank = remaining;
    const int32_t rank = remaining;
    --remaining;
    if (p.isLocalPlayer) {
        outcome = kFailure;
        // Losing the local player ends in failure with code 1, while a rival leaving just one
        // driver ends in success with code 2.
        outcomeCode = 1;
    } else if (remaining == 1) {
        outcome = kSuccess;
        outcomeCode = 2;
    }
    const MechanismHud hud{owner->hudMovie};
    if (hud.Has("HUD/msg_eliminator")) {
        hud.Show("HUD/msg_eliminator", true);
        hud.Label("HUD/msg_eliminator", "on");
        hud.Text("/:temp_name", p.GetName());
        char path[48];
        std::snprintf(path, sizeof(path), "/HUD/eliminator/%d", rank);
        hud.Label(path, "off");
    }
    // The participant leaves the race: the session stops its car and removes its driver.
    eliminated.push_back(slot);
    owner->session->GetParticipant(slot)->Eliminate();
}

bool GameMechEliminator::Release()
{
    // The lists' text buffers live in this component, so the movie must stop using them before the
    // component goes away.
    lists.Unbind(owner->hudMovie);
    return true;
}

int32_t GameMechEliminator::GetResult(FlashPlayer* movie)
{
    const MechanismHud hud{movie};
    GameMechRaceHUD* course = owner->GetRaceHud();
    GameMechTime* time = owner->GetTime();
    hud.Text("/:IsPenalty", "0");
    if (!course || !owner->session)
        return -1;
    // Places are read straight from the ranking, so it has to be brought up to date first.
    course->UpdateRanking(false);
    // The lines are appended below, so without clearing, a second call would repeat them.
    lists.Clear();
    int32_t cup = -1;
    bool playerLineShown = false;
    char text[48];
    const auto& ranking = course->Ranking();
    for (size_t n = 0; n < ranking.size(); ++n) {
        GameParticipant& p = *owner->session->GetParticipant(ranking[n]);
        const int32_t i = int32_t(n) + 1;
        std::snprintf(text, sizeof(text), "%d\n", i);
        MechanismResultLists::Append(lists.posList, text);
        MechanismResultLists::Append(lists.nameList, p.GetName());
        MechanismResultLists::Append(lists.nameList, "\n");
        // Only the winner has a finishing time here, so the other rows show dashes.
        MechanismResultLists::Append(lists.timeList, i == 1 ? FormatLapTime(text, p.raceTime) : "--");
        MechanismResultLists::Append(lists.timeList, "\n");
        p.resultRank = i == 1 ? 0 : -1;
        if (!p.isLocalPlayer)
            continue;
        std::snprintf(lists.playerNameList, sizeof(lists.playerNameList), "%s", p.GetName());
        if (i != 1) {
            hud.Text("/:FinalTime", kRulesNoTime);
            if (time)
                time->resultTime = -1.0f;
        }
        if (!playerLineShown) {
            playerLineShown = true;
            owner->ShowRankingMessage(i, false);
            std::snprintf(lists.playerPosList, sizeof(lists.playerPosList), "%d", i);
            // Places 1 to 3 are also the cup numbers. cup stays -1 if the local player is not in
            // the ranking, which is why it is raised to 0 for the movie and returned unchanged.
            cup = i <= 3 ? i : 0;
        }
        if (i == 1) {
            // raceTime is in hundredths and resultTime in seconds: 8345 becomes 83.45.
            if (time)
                time->resultTime = float(p.raceTime) / 100.0f;
            hud.Text("/:BaseTime", FormatLapTime(text, p.raceTime));
            // Reuses the text formatted for the base time, since no penalty separates the two
            // here.
            hud.Text("/:FinalTime", text);
        }
    }
    hud.Int("/:MyCup", std::max(cup, 0));
    hud.Int("/:WhatCup", std::max(cup, 0));
    lists.Bind(movie);
    hud.Int("/:nb_players", int32_t(ranking.size()));
    return cup;
}

// ---------------------------------------------------------------------------------------
// The instant challenge's board

GameMechInstantChallenge::GameMechInstantChallenge(GameMechanism* mechanism)
    : GameMechComponent(mechanism), block(mechanism->instantChallengeBlock)
{
}

bool GameMechInstantChallenge::Init()
{
    GameMechComponent::Init();
    ownHighlight = false;
    // The block is optional, so each use of it has to allow for null.
    if (block) {
        for (InstantChallengeBlock::Record& r : block->records)
            r.out = r.highlight = false;
        block->flags[0] = block->flags[1] = 0;
    }
    reservedFlag = false;
    return true;
}

// Fills resultOrder with pointers into own and the block's records, not copies, so both must
// outlive the board. Rivals are not matched by identity: in ranking order, each takes the next
// unused valid record.
void GameMechInstantChallenge::BuildResultOrder()
{
    std::fill(std::begin(resultOrder), std::end(resultOrder), nullptr);
    ranked = 0;
    GameMechRaceHUD* course = owner->GetRaceHud();
    if (!course || !owner->session)
        return;
    course->UpdateRanking(false);
    // The search restarts at record 0 for each rival, so the marks keep a record from being given
    // out twice.
    bool used[16] = {};
    for (size_t i = 0; i < course->Ranking().size(); ++i) {
        const GameParticipant& p = *owner->session->GetParticipant(course->Ranking()[i]);
        const InstantChallengeBlock::Record* record = nullptr;
        if (p.isLocalPlayer) {
            record = &own;
            won = i == 0;
        } else if (block) {
            for (int32_t r = 0; r < 16 && !record; ++r)
                if (block->records[r].valid && !used[r]) {
                    used[r] = true;
                    record = &block->records[r];
                }
        }
        // The board has 16 rows, but ranked counts everyone because the winner's gain depends on
        // it.
        if (i < 16)
            resultOrder[i] = record;
        ++ranked;
    }
    MechanismHud{owner->hudMovie}.Int("/:nb_players", ranked);
}

bool GameMechInstantChallenge::OnMechanismState(int32_t state, float elapsed, uint32_t event)
{
    if (state == GameMechanism::kRacing && event == kOnInit) {
        reservedByte = 0;
    } else if (state == GameMechanism::kResults && event == kOnInit) {
        if (owner->session)
            owner->session->PostRaceEvent(0, 4);
        if (gpPhysics)
            gpPhysics->playerHoldRequest = 1;
        std::fill(std::begin(resultOrder), std::end(resultOrder), nullptr);
        ranked = 0;
        // Resets the player's own record while keeping the name and highlight chosen earlier.
        own = {true, own.name, false, ownHighlight, {0, 999}};
        MechanismHud{owner->hudMovie}.Label("/", "instant_results");
        if (block && block->duel)
            block->records[0].highlight = true;
        resultTimer = 0.0f;
        // done has to be cleared before ShowBoard, which may set it again at once and so skip the
        // timed step below.
        done = won = false;
        ShowBoard();
        // A restart's movie pause ends where the board shows.
        if (gpFlash)
            gpFlash->Resume();
    } else if (state == GameMechanism::kResults && event == kOnUpdate && !done) {
        resultTimer += elapsed;
        if (resultTimer > 0.5f) {
            // Makes this step run once, so a win is stored and saved a single time, half a second
            // after the board first appears.
            done = true;
            if (won && block) {
                block->wins.push_back(block->duel ? block->opponent : 0);
                MechanismRequestSave(2);
            }
        }
        ShowBoard();
        if (gpFlash)
            gpFlash->Resume();
    }
    return false;
}

void GameMechInstantChallenge::ShowBoard()
{
    const MechanismHud hud{owner->hudMovie};
    const int32_t stake = block ? block->stake : 0;
    if (!done && (!block || block->duel == 0)) {
        // The online board is not part of this game: nothing is won there.
        UNIMPLEMENTED_ONCE();
        // With done set, the update branch of OnMechanismState no longer runs, so no win is
        // stored.
        done = true;
    }
    if (done)
        // The points and ranks of an online board.
        UNIMPLEMENTED_ONCE();
    for (int32_t n = 1; n <= 16; ++n) {
        const InstantChallengeBlock::Record* record = resultOrder[n - 1];
        if (!record || !record->valid)
            continue;
        char path[64], money[48], amount[32];
        if (record->name && record->name[0]) {
            std::snprintf(path, sizeof(path), "/:Player%dName", n);
            hud.Text(path, record->name);
            std::snprintf(path, sizeof(path), "/cases/results/p%d/:name", n);
            hud.Text(path, record->name);
        }
        // Each form holds one %d for the row number, and points and rank both show a dash.
        for (const char* form : {"/:Player%dPoints", "/cases/results/p%d/:points", "/:Player%dRank",
                                 "/cases/results/p%d/:rank"}) {
            std::snprintf(path, sizeof(path), form, n);
            hud.Text(path, "-");
        }
        // A single ranked driver outside a duel, with reservedByte set, is shown losing the stake
        // instead of gaining nothing.
        const bool lone = ranked == 1 && block && block->duel == 0 && reservedByte != 0;
        // The first row collects the stake of everyone else: a stake of 500 with 4 ranked gives
        // +1500, and the other rows show -500.
        if (n == 1 && !lone)
            std::snprintf(money, sizeof(money), "+%s", FormatThousands(amount, stake * (ranked - 1)));
        else
            std::snprintf(money, sizeof(money), "-%s", FormatThousands(amount, stake));
        std::snprintf(path, sizeof(path), "/:Player%dMoney", n);
        hud.Text(path, money);
        std::snprintf(path, sizeof(path), "/cases/results/p%d/:money", n);
        hud.Text(path, money);
        // Comparing addresses finds the local player's row, since own is the one record kept in
        // this component.
        if (record == &own)
            hud.Int("/:my_rank", n);
        std::snprintf(path, sizeof(path), "/cases/results/p%d", n);
        hud.Label(path, record->out ? "off" : record->highlight ? "on" : "default");
    }
}
