/*
 * Runs a challenge from preparation to results, and the free ride between challenges. A
 * GameMechanism owns a fixed array of components (clock, course, penalties, speed and others)
 * built from its description. Update hands the current state to StateProcess, which passes the
 * event to the components, then does the mechanism's own work and requests the next state.
 * RunRacing polls component outcomes and RunRaceOver waits for the results. PlayerGameMech
 * replaces that state machine with teleporting and with tracking the spot or extra challenge the
 * player can enter. Free helpers turn description values and spot records into settings, names and
 * indices.
 */
#include "game/mechanism/game_mechanism.h"

#include "game/scenaric/spots.h"

#include "ai/ai_road_lookup.h"
#include "ai/gs_ai.h"
#include "audio/gs_audio.h"
#include "flash/audio/flash_sounds.h"
#include "game/scenaric/gs_scenaric.h"
#include "core/logger.h"
#include "core/text_format.h"
#include "flash/flash_managers.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "game/mission/mission_extra_challenge.h"
#include "game/mission/mission_managers.h"
#include "game/mng_hud.h"
#include "game/gm_base.h"
#include "game/gm_world.h"
#include "game/mission/mission_tracked_objects.h"
#include "game/mission/mng_nav_path_display.h"
#include "game/replay_controller.h"
#include "player_data/saved_garage.h"
#include "game/mechanism/game_mech_components.h"
#include "game/mechanism/race_results.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_extra_challenge.h"
#include "game/scenaric/entity/entity_spot_mesh.h"
#include "game/scenaric/entity/entity_mechanism_hooks.h"
#include "game/vehicle/car_state.h"
#include "physics/physics_lock.h"
#include "platform/clock.h"
#include "world/gs_world.h"
#include "world/mng_world.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr uint32_t kWaitingTextHash = 54745810u;
constexpr uint32_t kInstallingTextHash = 57435810u;
constexpr float kStoppedSpeed = 0.1f; // m/s

// Text of table 0 of the database, null when missing.
const char* MechText(uint32_t hash)
{
    return MechanismText(hash);
}

// The player car's body as it is displayed (visual pitch, roll and ride height), relative to
// the world origin or, when asked, absolute; without an active physics vehicle, what the car
// state holds.
Matrix44 MechDisplayedBody(const CarState& car, bool absolute)
{
    // A car with no vehicle or no chassis has no displayed body to read, so the transform kept by
    // the car state stands in for it.
    const PhysicsVehicle* vehicle = car.physicsVehicle;
    if (!vehicle || !vehicle->HasChassis())
        return absolute ? car.motion.worldTransform : car.motion.interpolatedTransform;
    // The matrix is copied inside the lock and used after it, which keeps the locked stretch down
    // to the one read.
    Matrix44 body;
    {
        const PhysicsLock lock;
        body = vehicle->bodyDisplay;
    }
    // bodyDisplay is relative to the moving world origin. With the origin at (1000, 0, 2000), a
    // body at (5, 1, -3) comes out as (1005, 1, 1997). Rotation needs no change, as the origin
    // only shifts positions.
    if (absolute) {
        const Vec4 origin = WorldOrigin();
        body.row[3] = Vec4{body.row[3].x + origin.x, body.row[3].y + origin.y, body.row[3].z + origin.z, 1.0f};
    }
    return body;
}

} // namespace

// Folds a name into 64 bits by adding its upper-cased bytes into eight wrapping sums, character i
// going to sum i % 8. A null or empty name gives 0. It is not collision free: swapping two
// characters eight places apart leaves the key the same.
uint64_t ComputeChallengeKey(const char* name)
{
    uint8_t accumulator[8] = {};
    for (size_t i = 0; name && name[i]; ++i) {
        uint8_t c = uint8_t(name[i]);
        // Only ASCII letters are folded, so "Race" and "RACE" share a key while accented bytes
        // stay as they are.
        if (c >= 'a' && c <= 'z')
            c = uint8_t(c - 'a' + 'A');
        // The sum wraps at 256. A ninth character lands on the first sum again, so nine letters
        // 'A' (0x41) leave 0x82 there and 0x41 in the other seven.
        accumulator[i % 8] = uint8_t(accumulator[i % 8] + c);
    }
    // The first sum ends up in the lowest byte, whatever the machine's byte order: "ab" gives
    // 0x4241.
    uint64_t key = 0;
    for (int i = 7; i >= 0; --i)
        key = key << 8 | accumulator[i];
    return key;
}

// Gives the short name that PrepareStartHud hands to the HUD as cur_gm. The tag matters just for
// the extra kind. Null means there is no name, and the caller then leaves the variable untouched.
const char* MechanismKindName(int32_t kind, uint32_t extraTag)
{
    switch (kind) {
    case GameMechanism::kKindTimeAttack: return "timeAttack";
    case GameMechanism::kKindSpeed: return "speed";
    case GameMechanism::kKindDriving: return "driving";
    case GameMechanism::kKindRace: return "race";
    case GameMechanism::kKindExtra:
        switch (extraTag) {
        case MechTag("CVOY"): return "convoy";
        case MechTag("HIHI"): return "hiker";
        case MechTag("SHOG"): return "sgirl";
        case MechTag("TRAN"): return "transporter";
        default: return nullptr;
        }
    default: return nullptr;
    }
}

// Turns the description's traffic and police values into settings without touching the AI;
// ApplyTrafficSettings does that. The description is not constant here, because a club game
// switches its police entry off in place.
MechanismTrafficSettings ComputeTrafficSettings(MechanismDescription& description, bool instantChallenge, bool club)
{
    MechanismTrafficSettings s;
    // An instant challenge decides the police alone. The early return leaves the traffic fields at
    // their defaults, and ApplyTrafficSettings does not read them in that case.
    if (instantChallenge) {
        s.copsSwitchedOff = true;
        s.copsOffFlag = true;
        s.copDensity = 0.0f;
        return s;
    }
    const float t = description.IsOn(MechTag("ChTR")) ? description.Get(MechTag("trat")) : 0.0f;
    // The value works as steps of a fifth: 3 gives 0.6, and 5 or more gives 1. Zero, also used
    // when the switch is off, gives density 0 with traffic still allowed. A negative value gives
    // density 1 but marks traffic as not allowed.
    s.trafficDensity = t < 0.0f ? 1.0f : std::clamp(0.2f * t, 0.0f, 1.0f);
    s.trafficAllowed = t >= 0.0f;
    if (club)
        description.Set(MechTag("ChCO"), 0.0f);
    // Must be decided after the club step above, which clears the switch tested here. A value
    // strictly between 0 and 1 matches no branch and leaves the police fields at their defaults.
    const float c = description.Get(MechTag("cops"));
    if (!description.IsOn(MechTag("ChCO")) || c == 0.0f) {
        s.copLevelSet = true;
        s.copLevel = 0.0f;
        s.copsOffFlag = true;
    } else if (c >= 1.0f) {
        s.copLevelSet = true;
        // Three steps reach the full level: 1 gives about 0.33, 2 about 0.67, 3 gives 1. Beyond
        // that the level stays at 1 and the extra steps turn on the escalations, so 4 sets the
        // first and 5 sets both.
        s.copLevel = std::clamp(c * 0.33333334f, 0.0f, 1.0f);
        s.escalation[0] = c > 3.0f;
        s.escalation[1] = c > 4.0f;
    } else if (c < 0.0f) {
        // A negative value bypasses the level and sets the density directly, with both escalations
        // on.
        s.copDensity = 1.0f;
        s.escalation[0] = s.escalation[1] = true;
        s.copsOffFlag = false;
    }
    return s;
}

// The caller owns the returned mechanism. Null comes back for the empty kind and for kinds outside
// the range from time attack to extra; the player kind is tested first because it has its own
// class.
GameMechanism* CreateGameMechanism(int32_t kind, int32_t gameType)
{
    if (kind == GameMechanism::kKindPlayer)
        return new PlayerGameMech();
    if (kind < GameMechanism::kKindTimeAttack || kind > GameMechanism::kKindExtra || kind == GameMechanism::kKindNone)
        return nullptr;
    return new GameMechanism(kind, gameType);
}

// ---------------------------------------------------------------------------------------
// Components

void GameMechComponent::DrawDebug()
{
    LOG_DEBUG("Unknown component : State: %02d\n", componentState);
}

// ---------------------------------------------------------------------------------------
// Mechanism

namespace {

// What the scenario entities ask of the mechanism that updates them.
void InstallEntityMechanismHooks()
{
    EntityMechanismHooks& h = gEntityMechanismHooks;
    // The table is shared by all mechanisms, and each constructor comes through here. The first
    // entry doubles as the mark that the table is already filled.
    if (h.handleMessage)
        return;
    h.handleMessage = [](void* context, void* sender, int32_t type, int32_t* data) {
        return static_cast<GameMechanism*>(context)->HandleMessage(sender, type, data);
    };
    h.kind = [](void* context) { return static_cast<GameMechanism*>(context)->GetKind(); };
    // Bit 0 of the construction options of the world mode that runs the mechanism.
    h.flagged = [](void* context) {
        // The owner may be another kind of mode, or none. The global world mode is then asked
        // instead.
        const auto* mode = dynamic_cast<const GameModeWorld*>(static_cast<GameMechanism*>(context)->owner);
        if (!mode)
            mode = gpGameModeWorld;
        return mode && (mode->GetOptions() & GameModeWorld::kOptionAlternativeStart) != 0;
    };
    h.participantCount = [](void* context) {
        const GameSession* session = static_cast<GameMechanism*>(context)->session;
        return session ? session->GetParticipantCount() : 0;
    };
    h.participant = [](void* context, int32_t i) {
        // An index past the end or a mechanism with no session returns this default record, so the
        // entity needs no separate error path.
        EntityRaceParticipant out;
        const GameSession* session = static_cast<GameMechanism*>(context)->session;
        const GameParticipant* participant = session && i < session->GetParticipantCount() ? session->GetParticipant(i) : nullptr;
        if (!participant)
            return out;
        const GameParticipant& p = *participant;
        out.present = true;
        out.active = p.active;
        out.car = p.GetCar();
        out.lap = p.lap;
        return out;
    };
    h.hasRaceProgress = [](void* context) { return static_cast<GameMechanism*>(context)->GetRaceHud() != nullptr; };
    h.lapStartDue = [](void* context, int32_t i) {
        const GameMechRaceHUD* hud = static_cast<GameMechanism*>(context)->GetRaceHud();
        return hud && hud->IsLapStartNext(i);
    };
    // The callbacks above work on a context; this one supplies it, or null while no world mode
    // runs.
    h.currentMechanism = []() -> void* { return gpGameModeWorld ? gpGameModeWorld->GetMechanism() : nullptr; };
}

} // namespace

GameMechanism::GameMechanism(int32_t mechanismKind, int32_t mechanismGameType)
    : kind(mechanismKind), gameType(mechanismGameType)
{
    InstallEntityMechanismHooks();
}

// Stores the marker here, then shows it on the HUD. The string lives in this object because the
// HUD is given a pointer into it. An empty or null name removes the marker, and an index outside 0
// to 7 is ignored.
void GameMechanism::SetObjectiveMarker(int32_t index, const char* name, const Vec4& position)
{
    if (index < 0 || index >= 8)
        return;
    Marker& m = objectiveMarkers[index];
    if (name && name[0])
        m = {name, position};
    else
        m.name.clear();
    // Sent after the string has been stored: assigning a longer name can move its characters, so
    // the HUD must receive the new pointer each time.
    if (gpHud) {
        const float p[4] = {m.position.x, m.position.y, m.position.z, m.position.w};
        gpHud->SetObjectiveMarker(index, p, m.name.empty() ? nullptr : m.name.c_str());
    }
}

// Comparing the name pointers, not the texts, takes down just those markers the HUD still reads
// from this object. A marker set since then from elsewhere stays up. Components are deleted here
// without their Release call, which belongs to GameMechanism::Release.
GameMechanism::~GameMechanism()
{
    // The HUD keeps the markers' names by pointer: none may outlive this mechanism.
    for (int32_t i = 0; gpHud && i < 8; ++i)
        if (gpHud->Objective(i).name && gpHud->Objective(i).name == objectiveMarkers[i].name.c_str())
            gpHud->SetObjectiveMarker(i, nullptr, nullptr);
    for (GameMechComponent*& component : components) {
        delete component;
        component = nullptr;
    }
    // The session and the cinematics outlive this object, so the links back to it are cut. The
    // cinematics are checked first, as another listener may have taken them over.
    if (session && gameType != kGameSolo)
        session->SetContext(nullptr);
    if (startCinematic && startCinematic->listener == this)
        startCinematic->listener = nullptr;
    if (endCinematic && endCinematic->listener == this)
        endCinematic->listener = nullptr;
}

// Takes ownership of the component and deletes the one that held the slot. Passing null empties
// the slot, but passing the component already there would delete it and keep a dangling pointer.
void GameMechanism::SetComponent(int32_t index, GameMechComponent* component)
{
    delete components[index];
    components[index] = component;
}

// The slots hold base pointers, so the typed getters cast dynamically. An empty slot gives null,
// which callers must expect: the free ride, for one, builds no components in Setup.
GameMechTime* GameMechanism::GetTime() const
{
    return dynamic_cast<GameMechTime*>(components[kComponentTime]);
}

GameMechRaceHUD* GameMechanism::GetRaceHud() const
{
    return dynamic_cast<GameMechRaceHUD*>(components[kComponentRaceHud]);
}

GameMechPenalty* GameMechanism::GetPenalty() const
{
    return dynamic_cast<GameMechPenalty*>(components[kComponentPenalty]);
}

float GameMechanism::PenaltyRatio() const
{
    const GameMechPenalty* penalty = GetPenalty();
    return penalty ? penalty->Ratio() : 0.0f;
}

bool GameMechanism::PenaltyFailed() const
{
    const GameMechPenalty* penalty = GetPenalty();
    return penalty && penalty->Failed();
}

// Checkpoints with a negative index take no part in the course, so a search for -1 finds nothing.
// With duplicates the first in course order wins.
EntityCheckPoint* GameMechanism::FindCheckPointByIndex(int32_t index) const
{
    for (EntityCheckPoint* c : checkpoints)
        if (c && c->index >= 0 && c->index == index)
            return c;
    return nullptr;
}

// Reaches the components alone. HandleMessage delivers to them too, but then also applies the
// mechanism's own reactions.
void GameMechanism::BroadcastMessage(void* sender, int32_t type, int32_t* param)
{
    ForEachComponent([&](GameMechComponent& c) { c.HandleMessage(sender, type, param); });
}

// Passed to the two speed components if they exist. Whatever they make of it comes back through
// GetOutcome, which RunRacing polls.
void GameMechanism::EndRunRequested()
{
    if (auto* radar = dynamic_cast<GameMechSpeedRadar*>(components[kComponentSpeedRadar]))
        radar->EndRunRequested();
    if (auto* gauge = dynamic_cast<GameMechSpeedGauge*>(components[kComponentSpeedGauge]))
        gauge->EndRunRequested();
}

// Visits the filled slots in slot order, so lower slots hear of a state change or a message first.
void GameMechanism::ForEachComponent(const std::function<void(GameMechComponent&)>& call)
{
    for (GameMechComponent* component : components)
        if (component)
            call(*component);
}

// Components see the message before the checkpoints change. For type 3, param[0] is the index of
// the checkpoint reached. The result is false whatever was done.
bool GameMechanism::HandleMessage(void* sender, int32_t type, int32_t* param)
{
    ForEachComponent([&](GameMechComponent& c) { c.HandleMessage(sender, type, param); });
    if (type == 3 && kind == kKindSpeed && param) {
        // A reached start checkpoint of a speed challenge no longer shows.
        for (EntityCheckPoint* c : checkpoints)
            if (c && c->index >= 0 && c->index == param[0] && c->kind == EntityCheckPoint::kKindStart)
                c->state &= ~EntityCheckPoint::kFlagActive;
    } else if (type == 8) {
        hudRestored = true;
    }
    return false;
}

// The free ride takes the key of its spot. A challenge derives the key from its name, so the
// description must be filled in before Setup or SetCourse gets here.
void GameMechanism::ComputeChallengeKeyOfDescription()
{
    challengeKey = spotKey;
    if (kind != kKindPlayer)
        challengeKey = ComputeChallengeKey(description.name.c_str());
}

// The order matters: the components must exist before Init is sent to them. The free ride skips
// both their creation and the GPS change.
bool GameMechanism::Setup()
{
    ComputeChallengeKeyOfDescription();
    if (kind != kKindPlayer)
        CreateComponents();
    if (kind != kKindPlayer && gpGPS) {
        // Release puts these switches back. A second Setup before that would save the two zeros
        // written below instead of the player's values.
        std::memcpy(savedGpsSwitches, gpGPS->displaySwitches, sizeof(savedGpsSwitches));
        gpGPS->displaySwitches[0] = gpGPS->displaySwitches[1] = 0;
    }
    waitingText = MechText(kWaitingTextHash);
    ForEachComponent([](GameMechComponent& c) { c.Init(); });
    hudRestored = false;
    return true;
}

// Replaces the course, then rebuilds and initialises the components, since those already made were
// set up for the earlier checkpoints. Unlike Setup it leaves the GPS switches alone, so the saved
// values survive.
void GameMechanism::SetCourse(const std::vector<EntityCheckPoint*>& points)
{
    checkpoints = points;
    ComputeChallengeKeyOfDescription();
    if (kind != kKindPlayer)
        CreateComponents();
    ForEachComponent([](GameMechComponent& c) { c.Init(); });
}

// Chooses the components by kind and by the description's switches. SetComponent deletes whatever
// held a slot, so this can run again for a new course.
void GameMechanism::CreateComponents()
{
    auto* time = new GameMechTime(this);
    if (description.IsOn(MechTag("ChCD"))) {
        // Times are stored in milliseconds: 90000 becomes a limit of 90 seconds. For an extra
        // challenge a positive "timG" takes precedence over "CtDw".
        time->SetLimit(description.Get(MechTag("CtDw")) * 0.001f);
        if (kind == kKindExtra && description.Get(MechTag("timG")) > 0.0f)
            time->SetLimit(description.Get(MechTag("timG")) * 0.001f);
    }
    SetComponent(kComponentTime, time);
    // A speed challenge has no course panel; it gets the radar instead, and only if its switch is
    // on.
    if (kind != kKindSpeed) {
        auto* course = new GameMechRaceHUD(this);
        if (kind == kKindExtra)
            course->showCheckpointPanel = false;
        else
            course->showOnlyNext = description.Get(MechTag("next")) < 1.0f;
        SetComponent(kComponentRaceHud, course);
    } else if (description.IsOn(MechTag("ChST"))) {
        SetComponent(kComponentSpeedRadar, new GameMechSpeedRadar(this));
    }
    // Zero laps with the lap switch on means elimination. This has to come before the penalty test
    // below, which reads the two switches cleared here.
    if (kind == kKindRace && description.IsOn(kParamLapsSwitch) && description.Get(MechTag("nblp")) == 0.0f &&
        !instantChallenge) {
        SetComponent(kComponentEliminator, new GameMechEliminator(this));
        // An elimination race has no penalties.
        description.Set(MechTag("offR"), 0.0f);
        description.Set(MechTag("CCol"), 0.0f);
    }
    SetComponent(kComponentSpeedGauge, new GameMechSpeedGauge(this));
    if (instantChallenge)
        SetComponent(kComponentInstantChallenge, new GameMechInstantChallenge(this));
    // One penalty component covers both causes: either switch creates it, and both rules are then
    // set.
    if (description.IsOn(MechTag("offR")) || description.IsOn(MechTag("CCol"))) {
        auto* penalty = new GameMechPenalty(this);
        penalty->limit = description.Get(MechTag("PeCr"));
        penalty->rules = GameMechPenalty::kRuleOffRoad | GameMechPenalty::kRuleCollision;
        if (kind == kKindExtra && extraTag == MechTag("CVOY"))
            penalty->displayMode = 1;
        SetComponent(kComponentPenalty, penalty);
    }
    // The online link of a race is not part of this game.
    UNIMPLEMENTED_ONCE();
}

void GameMechanism::SetupIdle()
{
    SetState(kIdle);
    Setup();
}

// Returns the run's own values to their start, for StartRace and Restart. It leaves the
// components' state to their OnRaceStart or Restart calls.
void GameMechanism::ResetRun()
{
    // The extra kind is left out because its limit may have come from "timG" in CreateComponents,
    // and this line would overwrite it with "CtDw". For other kinds a limit of 0 stands for no
    // countdown in the description.
    if (GameMechTime* time = GetTime(); time && kind != kKindExtra)
        time->SetLimit(description.IsOn(MechTag("ChCD")) ? description.Get(MechTag("CtDw")) * 0.001f : 0.0f);
    // With these defaults the final countdown covers the last 10 of the 16 seconds granted after
    // countdownStart, so it begins 6 seconds in.
    raceOverDelay = 16.0f;
    finishTime = 0.0f;
    countdownStart = 0.0f;
    endCode = 0;
    resultList.clear();
    // A negative id means no end countdown is running. RunRacing, RunRaceOver and the entry into
    // kRaceOver test for that.
    countdownId = -1;
    countdownLength = 10.0f;
    if (gpScenaric)
        gpScenaric->ClearMessageTexts();
    if (gpFlashSounds)
        gpFlashSounds->StopMusic();
    for (EntityCheckPoint* c : checkpoints) {
        if (!c || c->index < 0)
            continue;
        // Undoes what the last run did to the numbered checkpoints: the racing flag set on
        // entering kRacing goes, and a start hidden by HandleMessage in a speed challenge shows
        // again.
        c->state &= ~EntityCheckPoint::kFlagRacing;
        if (c->kind == EntityCheckPoint::kKindStart)
            c->state |= EntityCheckPoint::kFlagActive;
    }
}

// Begins a fresh run. The values are reset before the components are told of the start, and the
// state machine enters kPrepare last, when both are done.
void GameMechanism::StartRace()
{
    ResetRun();
    ForEachComponent([](GameMechComponent& c) { c.OnRaceStart(); });
    // The listener is dropped before the pointer, so an end cinematic left from an earlier run no
    // longer reports to this mechanism.
    if (endCinematic && endCinematic->listener == this)
        endCinematic->listener = nullptr;
    endCinematic = nullptr;
    endCinematicRequested = false;
    resultsFadeStarted = false;
    if (kind == kKindExtra && missionExtraChallenge)
        missionExtraChallenge->StopCinematics();
    ApplyTrafficSettings(ComputeTrafficSettings(description, instantChallenge, gameType == kGameClub));
    SetState(kPrepare);
}

// Writes the computed settings into the AI, and does nothing without one.
void GameMechanism::ApplyTrafficSettings(const MechanismTrafficSettings& s)
{
    if (!gpAI)
        return;
    // The police are removed outright, and traffic keeps the values it already has.
    if (s.copsSwitchedOff) {
        gpAI->copsDisabled = 1;
        gpAI->copManager.pursuitTimer = 0.0f;
        gpAI->pool.DisableCops();
        gpAI->pool.copDensity = 0.0f;
        gpAI->copManager.scoringOption = gpAI->copManager.roadBlocksAllowed = false;
        return;
    }
    gpAI->pool.trafficDensity = s.trafficDensity;
    gpAI->pool.trafficAllowed = s.trafficAllowed ? 1 : 0;
    // A level goes through SetCopDensity. Otherwise the density is written directly and its
    // override is cleared; a negative density with no level leaves the police as they are.
    if (s.copLevelSet) {
        gpAI->SetCopDensity(s.copLevel, s.escalation[0], s.escalation[1]);
    } else if (s.copDensity >= 0.0f) {
        gpAI->pool.copDensity = s.copDensity;
        gpAI->copManager.scoringOption = s.escalation[0];
        gpAI->copManager.roadBlocksAllowed = s.escalation[1];
        gpAI->copsDisabled = s.copsOffFlag ? 1 : 0;
        gpAI->pool.copDensityOverride = false;
    }
}

// Frames the first start checkpoint with the current game view. The states up to kLoadingMap call
// it on each update, so the view holds while the world streams in.
void GameMechanism::PlaceStartCamera()
{
    if (!gpCamera || !playerCar)
        return;
    const EntityCheckPoint* start = nullptr;
    for (const EntityCheckPoint* c : checkpoints)
        if (c && c->kind == EntityCheckPoint::kKindStart && !start)
            start = c;
    if (!start)
        return;
    CameraGame* camera = gpCamera->FindCamera(gpCamera->CycleView(0), playerCar);
    if (!camera)
        return;
    // Row 3 of the matrix is the position, rows 0 and 2 are its axes. For an unrotated start at
    // (100, 5, 200) the eye stands at (110, 17, 240) and looks at (100, 5, 220).
    const Vec4 p = start->world.row[3], x = start->world.row[0], z = start->world.row[2];
    Vec4 eye = p + 40.0f * z + 10.0f * x;
    eye.y += 12.0f;
    eye.w = 1.0f;
    Vec4 look = p + 20.0f * z;
    look.w = 1.0f;
    camera->SetPosition(eye);
    camera->SetTarget(look);
    // As this runs on each update, activation is skipped once the camera is the active one.
    if (gpCamera->activeCamera != camera)
        gpCamera->Activate(camera, 0, 0.0f);
}

void GameMechanism::StopRace()
{
    ForEachComponent([](GameMechComponent& c) { c.OnRaceStop(); });
}

// Runs the same challenge again with the components it has, which get Restart instead of being
// rebuilt. Opponents survive the AI reset.
void GameMechanism::Restart()
{
    // Taken up in kLoadingMap, which fades the picture in once the area is loaded. A first start
    // leaves the flag alone.
    fadeInPending = true;
    if (gpAI) {
        gpAI->ResetAI(false, GSAI::kKeepOpponents);
        gpAI->copManager.pursuit[0] = gpAI->copManager.pursuit[1] = 0.0f;
        gpAI->copManager.pursuitTimer = -1024.0f;
    }
    ResetRun();
    // If the stop is reported to OnCinematicEvent, that clears endCinematic and lets the held
    // vehicles go, which is why the pointer is copied first.
    if (EntityCinematic* cinematic = endCinematic)
        cinematic->Stop(false);
    endCinematicRequested = false;
    resultsFadeStarted = false;
    if (gpMngNavPathDisplay)
        gpMngNavPathDisplay->Start(); // hidden
    if (kind == kKindExtra && missionExtraChallenge) {
        // The cinematics have to stop before the extra challenge starts over.
        missionExtraChallenge->StopCinematics();
        missionExtraChallenge->Start();
    }
    ForEachComponent([](GameMechComponent& c) { c.Restart(); });
    if (playerCar)
        playerCar->infringement.Reset();
    if (session)
        session->PostRaceEvent(0, 6);
    SetState(kPrepare);
}

// The time goes to the state as well as into clock. This sends kOnUpdate alone; entering and
// leaving a state arrive as kOnInit and kOnTerm.
void GameMechanism::Update(float elapsed)
{
    clock += elapsed;
    StateProcess(currentState, elapsed, kOnUpdate);
}

// Gives back what the run borrowed: the GPS switches, the message texts, the cockpit view and the
// infringement record. Components get their Release call before deletion, and their slots are
// emptied so the destructor finds nothing left to delete.
bool GameMechanism::Release()
{
    if (kind != kKindPlayer && gpGPS)
        std::memcpy(gpGPS->displaySwitches, savedGpsSwitches, sizeof(savedGpsSwitches));
    if (gpScenaric)
        gpScenaric->ClearMessageTexts();
    if (gpCamera)
        gpCamera->forceCockpit = false;
    if (playerCar)
        playerCar->infringement.Reset();
    for (GameMechComponent*& component : components)
        if (component) {
            component->Release();
            delete component;
            component = nullptr;
        }
    return true;
}

void GameMechanism::RefreshHud()
{
    ForEachComponent([](GameMechComponent& c) { c.Refresh(); });
}

// The context is taken off the old session before the new one gets it, so a replaced session keeps
// no pointer here. A solo game gives its session no context, hence the same test in both places
// and in the destructor.
void GameMechanism::SetSession(GameSession* newSession)
{
    if (session && gameType != kGameSolo)
        session->SetContext(nullptr);
    session = newSession;
    if (session && gameType != kGameSolo)
        session->SetContext(this);
}

// Reacts to the end cinematic only; events of the start cinematic, or of one already dropped, are
// accepted and ignored. A stop reverses what PlayEndCinematic did to the vehicles and the tracked
// objects.
bool GameMechanism::OnCinematicEvent(int32_t event, EntityCinematic* cinematic)
{
    if (!cinematic || cinematic != endCinematic)
        return true;
    if (event == kEventStopped) {
        // The AI pool holds no player settings that the end cinematic saved (the README's
        // "What it does not do yet"): nothing is restored but the held vehicles.
        endCinematic->listener = nullptr;
        endCinematic = nullptr;
        resultsFadeStarted = false;
        if (gpAI)
            gpAI->SetVehiclesHeld(false);
        if (trackedObjects && gpGameMode && gpGameMode->GetModeId() == kMissionModeId)
            trackedObjects->SetTracked(true);
    } else if (event == kEventStarted && hudMovie) {
        // The cinematic is running, so the loading sign that kRaceOver switched on for a solo run
        // goes out.
        hudMovie->SetVariableInt("/:IsCineLoading", 0);
    }
    return true;
}

// A supplied isAreaLoaded callback has the last word. Without a world or a streaming manager there
// is nothing to wait for, and the area counts as loaded.
bool GameMechanism::AreaLoadedAt(const Vec4& position) const
{
    if (isAreaLoaded)
        return isAreaLoaded();
    return !gpWorld || !gpWorld->HasStreamingManager() || gpWorld->IsAreaLoaded(position, true, true);
}

// Picks the victory or defeat cinematic by won, sets it on the road at the player's car and clears
// the scene around it. If none is found, the loading sign still has to be taken down, as no start
// event will come to do it.
void GameMechanism::PlayEndCinematic()
{
    if (wagerRace)
        // A wager race's own end is not part of this game.
        UNIMPLEMENTED_ONCE();
    EntityCinematic* cinematic =
        cinematics && !wagerRace ? cinematics->FindCinematic(won ? "C_VICTORY" : "C_DEFEAT") : nullptr;
    if (!cinematic) {
        if (hudMovie)
            hudMovie->SetVariableInt("/:IsCineLoading", 0);
        return;
    }
    // On the road under the player's car, which goes there too unless an AI drives it.
    Matrix44 frame = playerCar ? MechDisplayedBody(*playerCar, true) : Matrix44{};
    if (playerCar) {
        AiFrame query, road;
        for (int i = 0; i < 4; ++i)
            query.row[i] = frame.row[i];
        if (AiFindNearestRoadFrame(query, &road, nullptr, false)) {
            for (int i = 0; i < 4; ++i)
                frame.row[i] = road.row[i];
            // A car under AI control keeps its place; moving it here would pull it away from its
            // driver.
            if (!playerCar->aiVehicle) {
                playerCar->motion.worldTransform = frame;
                if (PhysicsVehicle* vehicle = playerCar->physicsVehicle; vehicle && vehicle->HasChassis()) {
                    const PhysicsLock lock;
                    vehicle->Teleport(frame, false);
                }
            }
        }
    }
    // The cinematic works relative to the world origin, so the shift comes after the car has been
    // placed with the absolute frame.
    const Vec4 origin = WorldOrigin();
    frame.row[3].x -= origin.x;
    frame.row[3].y -= origin.y;
    frame.row[3].z -= origin.z;
    cinematic->GetCollection().SetRootTransform(&frame.row[0].x);
    if (gpAI) {
        // Reset first, hold second: the vehicles that remain, opponents among them, are then kept
        // still until the cinematic's stop event.
        gpAI->ResetAI(false, GSAI::kKeepOpponents);
        gpAI->SetVehiclesHeld(true);
    }
    if (trackedObjects && gpGameMode && gpGameMode->GetModeId() == kMissionModeId)
        trackedObjects->SetTracked(false);
    endCinematic = cinematic;
    // Pointer and listener are set before Play so that an event sent from inside Play is
    // recognised by OnCinematicEvent.
    cinematic->listener = this;
    // The second test covers a cinematic that ended during Play: the stop event has then already
    // cleared the pointer.
    if (!cinematic->Play() && endCinematic == cinematic) {
        endCinematic = nullptr;
        cinematic->listener = nullptr;
    }
}

// Fills the HUD for the start. It returns false while the movie or its time sprite is absent, and
// kPrepare then tries again on the next update. The lines before that test are repeated on each
// try.
bool GameMechanism::PrepareStartHud()
{
    FlashPlayer* hud = hudMovie;
    if (!hud)
        return false;
    hud->SetVariableInt("/:IsRestart", gameType == kGameMulti || gameType == kGameClub ? 0 : 1);
    if (const char* name = MechanismKindName(kind, extraTag))
        hud->SetVariableString("/:cur_gm", name);
    if (!hud->HasSprite("/HUD/time"))
        return false;
    hud->ShowSprite("/waiting", true);
    if (testRun)
        hud->ShowSprite("/test", true);
    // A speed challenge has a score panel only with the radar, under the same conditions by which
    // CreateComponents makes one.
    const bool trap = kind == kKindSpeed && description.IsOn(MechTag("ChST"));
    hud->ShowSprite("/HUD/score", trap);
    if (trap) {
        hud->SetVariableString("/:Score", "0");
        hud->SetVariableString("/:ScoreUnit", MechanismSpeedUnit());
    }
    // The reference value is shown in a solo game alone, for the two kinds that have one. A time
    // of 95000 ms is formatted as 95 seconds; a speed is converted to the player's unit.
    if (gameType == kGameSolo && (kind == kKindTimeAttack || trap)) {
        hud->ShowSprite("/HUD/ref_score", true);
        char text[32];
        if (kind == kKindTimeAttack)
            hud->SetVariableString("/:TimeRef_IG", FormatTimeSeconds(text, description.Get(MechTag("timG")) * 0.001f));
        else
            hud->SetVariableFormat("/:TimeRef_IG", "%.2f",
                                   double(SpeedReferenceMetres(description.Get(MechTag("SP2R"))) * MechanismSpeedFactor()));
    } else {
        hud->ShowSprite("/HUD/ref_score", false);
    }
    // Components show their parts first, so the convoy's hidden clock below has the last word over
    // the clock's own ShowHud.
    ForEachComponent([](GameMechComponent& c) { c.ShowHud(); });
    hud->SetVariableString("/:ChallengeName", description.name.c_str());
    const char* pauseQuit = MechText(60573567u);
    hud->SetVariableString("/:PauseQuit", pauseQuit ? pauseQuit : " ");
    if (kind == kKindExtra) {
        uint32_t nameHash = 0;
        switch (extraTag) {
        case MechTag("CVOY"): nameHash = 59825810u; break;
        case MechTag("HIHI"): nameHash = 58825810u; break;
        case MechTag("SHOG"): nameHash = 57825810u; break;
        case MechTag("TRAN"): nameHash = 60825810u; break;
        default: break;
        }
        // An extra challenge shows its translated kind in place of the description's name. An
        // unknown tag or a text that is not found shows as a blank.
        const char* name = nameHash ? MechText(nameHash) : nullptr;
        hud->SetVariableString("/:ChallengeName", name ? name : " ");
        if (extraTag == MechTag("CVOY"))
            if (GameMechTime* time = GetTime())
                time->ShowClock(false);
    }
    hud->GotoFrame(0, kind == kKindExtra ? "/go_extra" : "/3_2_1_go", false);
    hudRestored = true;
    return true;
}

// The order of the tests decides: extra first, then instant challenge, then the group start. A
// solo speed challenge falls through to the solo cinematic even when it is an instant one.
const char* GameMechanism::StartCinematicName() const
{
    if (kind == kKindExtra)
        return extraTag == MechTag("CVOY") ? "C_321GO_MISSION" : "C_321GO_SGIRL";
    if (instantChallenge && (kind == kKindRace || (kind == kKindSpeed && gameType != kGameSolo)))
        return "C_321GO_ICE";
    if (kind == kKindRace || (kind == kKindSpeed && gameType != kGameSolo))
        return "C_321GO_MULTI";
    return "C_321GO_SOLO";
}

// Where the start cinematic is set down. Races and non-solo speed challenges use the mission's
// start; the others use the player's car, or an identity-like default matrix when there is none.
Matrix44 GameMechanism::ComputeStartTransform() const
{
    if (kind == kKindExtra)
        return playerCar ? playerCar->motion.worldTransform : Matrix44{};
    if (kind != kKindRace && (kind != kKindSpeed || gameType == kGameSolo))
        return playerCar ? MechDisplayedBody(*playerCar, false) : Matrix44{};
    Matrix44 m = missionStartTransform;
    // The cinematic root is relative to the world origin, while the mission start is absolute.
    const Vec4 origin = WorldOrigin();
    m.row[3].x -= origin.x;
    m.row[3].z -= origin.z;
    if (instantChallenge)
        // An instant challenge keeps the height of its start.
        UNIMPLEMENTED_ONCE();
    else
        m.row[3].y -= origin.y;
    // Moved 3.5 units along the start's own forward row. With a start at (1000, 10, 2000), an
    // origin of (900, 0, 1900) and forward along z, the result is (100, 10, 103.5).
    m.row[3].x += 3.5f * m.row[2].x;
    m.row[3].y += 3.5f * m.row[2].y;
    m.row[3].z += 3.5f * m.row[2].z;
    return m;
}

// Puts the active participants on the grid. The callback receives the slot and the number of
// active participants, which is why they are counted beforehand.
void GameMechanism::PlaceParticipants(bool frozen)
{
    if (!session)
        return;
    int32_t count = 0;
    for (int32_t i = 0; i < session->GetParticipantCount(); ++i)
        count += session->GetParticipant(i)->active;
    int32_t rank = 0;
    for (int32_t i = 0; i < session->GetParticipantCount(); ++i) {
        GameParticipant& p = *session->GetParticipant(i);
        if (!p.active)
            continue;
        // Slots are dealt among active participants, so no gap is left by inactive ones: if 0, 2
        // and 3 are active they get slots 0, 1 and 2. One without a car still uses up its slot.
        const int32_t slot = rank++;
        Matrix44 transform;
        CarState* car = p.GetCar();
        if (!car || !gridSlotTransform || !gridSlotTransform(slot, count, transform))
            continue;
        car->motion.worldTransform = transform;
        // Frozen on the grid, a car is held keyframed where it stands; unfrozen it is placed
        // and falls back to dynamic motion.
        if (PhysicsVehicle* vehicle = car->physicsVehicle) {
            const PhysicsLock lock;
            if (frozen) {
                if (!vehicle->keyframed)
                    vehicle->SetKeyframed(true, false);
                // The body is made keyframed before the move and dynamic only after it, so in both
                // cases the physics does not drive it from the old place in between.
                vehicle->Teleport(transform, false);
            } else {
                vehicle->Teleport(transform, false);
                vehicle->SetKeyframed(false, false);
            }
        }
    }
}

// Plays the countdown cinematic that fits the kind. The state machine does not wait for the
// cinematic itself; kWaitingStart watches startFlags.
void GameMechanism::PlayStartCinematic()
{
    if (kind == kKindExtra && (extraTag == MechTag("CVOY") || extraTag == MechTag("TRAN")) && gpFlash)
        if (FlashPlayer* general = gpFlash->GetLoadedMovie("GENERAL"))
            general->GotoLabel("one_shot", "/avert2", true);
    startCinematic = cinematics ? cinematics->FindCinematic(StartCinematicName()) : nullptr;
    if (startCinematic) {
        // Placed at the start; handing it the player's car waits for the car's cinematic mode.
        const Matrix44 start = ComputeStartTransform();
        // Position and listener are set before Play, so the cinematic starts in the right place
        // and its first events have somewhere to go.
        startCinematic->GetCollection().SetRootTransform(&start.row[0].x);
        startCinematic->skipped = false;
        startCinematic->listener = this;
        startCinematic->Play();
        return;
    }
    // Without the cinematic the HUD counts down by itself.
    if (hudMovie)
        hudMovie->GotoLabel("go", "/3_2_1_go", true);
}

void GameMechanism::SetWaitingText(const char* text)
{
    if (hudMovie)
        // The database text is the argument, never the format.
        hudMovie->SetVariableFormat("/:m_WaitingForPlayers", "%s", text);
}

// Handles one event of one state: set-up on kOnInit, waiting on kOnUpdate, clean-up on kOnTerm. A
// challenge passes through prepare, installing, loading, waiting and racing; most kinds then go to
// race over and results, while the extra kind takes the drive-off, stop and end states.
bool GameMechanism::StateProcess(int32_t state, float elapsed, uint32_t event)
{
    // Components hear the event before the mechanism acts, so what they change in it is visible to
    // the code below.
    ForEachComponent([&](GameMechComponent& c) { c.OnMechanismState(state, elapsed, event); });
    const bool solo = gameType == kGameSolo;
    switch (state) {
    case kPrepare:
        if (event == kOnInit) {
            std::memset(extraBlock, 0, sizeof(extraBlock));
            // A restart can arrive while the countdown cinematic still plays.
            if (startCinematic && startCinematic->IsPlaying())
                startCinematic->Stop(false);
            if (session)
                session->Command(154);
            if (gpCamera)
                gpCamera->forceCockpit = false;
            PlaceParticipants(true);
            if (playerCar) {
                playerCar->controlByte |= CarState::kControlHeld;
                // Raised to at least 1, not incremented, so passing here on repeated restarts does
                // not pile up holds: 0 becomes 1, and 2 stays 2.
                playerCar->holdCount = std::max(playerCar->holdCount, 1);
            }
        } else if (event == kOnUpdate) {
            PlaceStartCamera();
            if (PrepareStartHud()) {
                if (instantChallenge)
                    UNIMPLEMENTED_ONCE();
                SetState(kInstalling);
            }
        }
        return false;
    case kInstalling:
        if (event == kOnInit) {
            if (hudMovie) {
                hudMovie->SetVariableInt("/:IsIGReplay", 1);
                if (!solo && !instantChallenge) {
                    hudMovie->GotoLabel("in", "/waiting", true);
                    const char* text = MechText(kInstallingTextHash);
                    SetWaitingText(text ? text : "...");
                    hudMovie->SetVariableInt("/:IsIGReplay", 0);
                }
            }
            if (session)
                session->Command(155);
            PlaceParticipants(true);
        } else if (event == kOnUpdate) {
            PlaceStartCamera();
            // The session has to answer with a non-zero value. With no session the state stays
            // here, so one must be set before the run starts.
            if (session && session->Command(156) != 0) {
                LOG_DEBUG("in CGameMech::StateProcess STATE [MS_ONLINE_RACE_Installing] Complete...\n");
                SetState(kLoadingMap);
            } else {
                LOG_DEBUG("in CGameMech::StateProcess STATE [MS_ONLINE_RACE_Installing] Failed\n");
            }
        }
        return false;
    case kLoadingMap:
        if (event == kOnInit) {
            LOG_DEBUG("OnInit(Loading_Map)\n");
        } else if (event == kOnUpdate) {
            PlaceStartCamera();
            // The world streams around the player's car, or the mission's start without one.
            PhysicsVehicle* vehicle = playerCar ? playerCar->physicsVehicle : nullptr;
            // A vehicle with no chassis has no body matrix, so the mission's start is used for it
            // as well.
            Vec4 streamAt = vehicle && vehicle->HasChassis() ? vehicle->GetWorldMatrix().row[3]
                                                             : missionStartTransform.row[3];
            streamAt.w = 1.0f;
            if (gpWorld)
                gpWorld->SetStreamPosition(&streamAt);
            if (AreaLoadedAt(streamAt)) {
                if (fadeInPending && gpMngFade) {
                    // The low four bits of the flags choose the fade and are replaced, and the
                    // higher ones are kept: 0x3A becomes 0x35.
                    gpMngFade->StartFade((gpMngFade->flags & ~0xFu) | 0x1u | 0x4u, 1.0f, nullptr);
                    fadeInPending = false;
                }
                LOG_DEBUG("in CGameMech::StateProcess STATE [MS_ONLINE_RACE_LoadingMap] Complete...\n");
                SetState(solo || instantChallenge ? kWaitingStart : kOnlineStart);
            } else {
                LOG_DEBUG("in CGameMech::StateProcess STATE [MS_ONLINE_RACE_LoadingMap] waiting WorldStreaming...\n");
            }
        } else if (event == kOnTerm) {
            // Leaving the state frees the cars that the two earlier states froze on the grid.
            PlaceParticipants(false);
            if (session) {
                session->Command(157);
                for (int32_t i = 0; i < session->GetParticipantCount(); ++i)
                    session->GetParticipant(i)->SetState(0);
                if (gpGPS)
                    gpGPS->SetPlayerCount(session->GetParticipantCount(), 0);
            }
        }
        return false;
    case kOnlineStart:
    case kNotImplemented:
        UNIMPLEMENTED_ONCE();
        return false;
    case kWaitingStart:
        if (event == kOnInit) {
            LOG_DEBUG("OnInit(Waiting_Start)\n");
            // Cleared before the cinematic plays: a flag left from the last run would otherwise
            // start the race on the first update.
            startFlags[0] = startFlags[1] = 0;
            PlayStartCinematic();
            if (session)
                session->PostRaceEvent(0, 0);
            PlaceParticipants(false);
        } else if (event == kOnUpdate) {
            if (startFlags[1]) {
                if (gpCamera && description.Get(MechTag("Cock")) == 1.0f)
                    gpCamera->forceCockpit = true;
                SetState(kRacing);
            }
        } else if (event == kOnTerm) {
            // Posted only when the race really follows, not when the wait is left for another
            // state such as a restart.
            if (requestedState == kRacing && session)
                session->PostRaceEvent(0, 3);
        }
        return false;
    case kRacing:
        if (event == kOnInit) {
            // The counterpart of ResetRun, which takes the flag off again. Checkpoints with a
            // negative index are skipped in both.
            for (EntityCheckPoint* c : checkpoints)
                if (c && c->index >= 0)
                    c->state |= EntityCheckPoint::kFlagRacing;
            if (session) {
                // State 7 is what RunRaceOver counts as still under way; it becomes 5 when the
                // local run ends.
                if (GameParticipant* local = session->Local())
                    local->SetState(7);
                session->OnRaceStart();
            }
            if (kind == kKindExtra && gpAI)
                gpAI->copsDisabled = 0;
        } else if (event == kOnUpdate) {
            RunRacing();
        } else if (event == kOnTerm && kind != kKindPlayer && gpScenaric) {
            gpScenaric->ClearMessageTexts();
        }
        return false;
    case kRaceOver:
        if (event == kOnInit) {
            hudRestored = true;
            if (gpCamera)
                gpCamera->forceCockpit = false;
            // The clock is read first, because the countdown start and the figures reported below
            // depend on it.
            GameMechTime* time = GetTime();
            finishTime = time ? time->runningTime : 0.0f;
            // An end with code 2 opens the countdown for the others, unless one already runs; its
            // start time must then not be moved.
            if (endCode == 2 && countdownId < 0 && session) {
                countdownId = session->GetCountdownId();
                countdownStart = finishTime;
            }
            if (session) {
                // The local participant's value and penalty are filled in before the event is
                // posted. A failed penalty is reported as 100 whatever its ratio, and no penalty
                // component as 0.
                if (GameParticipant* local = session->Local()) {
                    local->SetState(5);
                    local->raceValue = RaceValue();
                    const GameMechPenalty* penalty = GetPenalty();
                    local->penaltyRatio = !penalty ? 0.0f : penalty->Failed() ? 100.0f : penalty->Ratio();
                    if (playerCar)
                        local->carId = playerCar->carId;
                }
                session->PostRaceEvent(11, endCode);
            }
            if (hudMovie && (((kind == kKindSpeed || kind == kKindRace) && !solo) || kind == kKindPlayer)) {
                hudMovie->SetVariableInt("/:IsRaceOver", 0);
                hudMovie->SetVariableString("/:Countdown", " ");
            }
            // Stays on until the end cinematic starts or PlayEndCinematic finds that there is
            // none. The extra kind has no such cinematic here.
            if (hudMovie && solo && kind != kKindExtra)
                hudMovie->SetVariableInt("/:IsCineLoading", 1);
            ShowResultsScreen();
        } else if (event == kOnUpdate) {
            RunRaceOver();
        }
        return false;
    case kResults:
        if (event == kOnInit) {
            // The game is muted but for the menu's mix, and the results have their music.
            if (gpAudio)
                gpAudio->SetClientMuteMask(gpAudio->GetClientMask("MixMenu"));
            if (gpFlashSounds)
                gpFlashSounds->playFrontEndMusic(false);
            ShowResults();
            hudRestored = true;
            if (gpCamera)
                gpCamera->viewFlags &= uint8_t(~GSCamera::kViewChangesAllowed);
            resultsFadeDone = false;
            // In record mode the way to the end cinematic is opened at once, without waiting for
            // another trigger.
            if (recordMode)
                resultsFadeStarted = true;
        } else if (event == kOnUpdate && solo && kind != kKindExtra && !resultsFadeDone) {
            const bool replaying = gReplayController.state == ReplayController::kPlaybackRequested || gReplayController.IsPlaying();
            if (resultsFadeStarted && !replaying && gpMngFade) {
                resultsFadeDone = true;
                // Out to colour, then back in, then the end cinematic.
                gpMngFade->StartFade((gpMngFade->flags & ~0xFu) | 0x1u, 1.0f, [this] {
                    if (!gpMngFade)
                        return;
                    gpMngFade->StartFade((gpMngFade->flags & ~0xFu) | 0x1u | 0x4u, 1.0f, nullptr);
                    // Asked again because a replay may have begun during the second the fade took;
                    // the cinematic must not play over it.
                    const bool stillReplaying =
                        gReplayController.state == ReplayController::kPlaybackRequested || gReplayController.IsPlaying();
                    if (!stillReplaying)
                        PlayEndCinematic();
                });
            } else if (endCinematicRequested) {
                resultsFadeDone = true;
                PlayEndCinematic();
            }
        } else if (event == kOnTerm) {
            if (gpFlashSounds)
                gpFlashSounds->StopMusic();
            if (session)
                session->PostRaceEvent(0, 5);
            if (gpCamera)
                gpCamera->viewFlags |= GSCamera::kViewChangesAllowed;
        }
        return false;
    case kExtraEnd:
        if (event == kOnInit) {
            hudRestored = true;
            HideTimeSprites(true);
            if (missionExtraChallenge)
                missionExtraChallenge->End(won);
        } else if (event == kOnUpdate) {
            // With no extra challenge there is no outro to wait for, and the results follow on the
            // first update.
            if (!missionExtraChallenge || !missionExtraChallenge->IsOutroPlaying())
                SetState(kResults);
        } else if (event == kOnTerm) {
            // The screen appears on the way out here, after the outro, while kRaceOver shows it on
            // entry.
            ShowResultsScreen();
        }
        return false;
    case kExtraDriveOff:
        if (event == kOnInit) {
            hudRestored = true;
            HideTimeSprites(false);
            // The AI drives while the passenger finishes speaking, and hands the car back when the
            // state ends.
            SetAutopilot(true);
        } else if (event == kOnUpdate) {
            if (!missionExtraChallenge || !missionExtraChallenge->IsPassengerSpeaking())
                SetState(kExtraEnd);
        } else if (event == kOnTerm) {
            SetAutopilot(false);
        }
        return false;
    case kExtraStop:
        if (event == kOnInit) {
            HideTimeSprites(false);
            hudRestored = true;
        } else if (event == kOnUpdate) {
            // A simulated car at rest still jitters by a few millimetres a second: below a
            // tenth of a metre a second it has stopped.
            if (!playerCar || std::fabs(playerCar->motion.speed) < kStoppedSpeed)
                SetState(kExtraEnd);
        }
        return false;
    default:
        return false;
    }
}

// The pool offers just a toggle, so the present state is compared with the wanted one first. A
// repeated request changes nothing instead of switching the autopilot back.
void GameMechanism::SetAutopilot(bool on)
{
    // The pool refuses a car that is not the local player's.
    if (playerCar && gpAI && (playerCar->aiVehicle != nullptr) != on)
        gpAI->pool.ToggleAutopilot(playerCar, false);
}

// The free-drive bookkeeping goes on during the run and the wait after it. It is skipped when the
// owner is not a world mode.
void GameMechanism::UpdateOwnerDriving()
{
    auto* world = dynamic_cast<GameModeWorld*>(owner);
    if (!world)
        return;
    world->MarkPlayerCarRoad();
    world->UpdateOdometer();
    world->CheckDistanceAutosave();
}

void GameMechanism::HideTimeSprites(bool withDriving)
{
    if (!hudMovie)
        return;
    hudMovie->ShowSprite("/HUD/time", false);
    hudMovie->ShowSprite("/HUD/time_cd", false);
    if (withDriving)
        hudMovie->ShowSprite("/HUD/driving", false);
}

// The figure reported for ranking, as a whole number. A speed challenge gives the radar's score,
// or else the gauge's speed times 100; a race gives hundredths of a second, cut off, so 83.456 s
// becomes 8345. Other kinds give 0.
int32_t GameMechanism::RaceValue() const
{
    if (kind == kKindSpeed) {
        if (const auto* radar = dynamic_cast<const GameMechSpeedRadar*>(components[kComponentSpeedRadar]))
            return radar->finalScore;
        if (const auto* gauge = dynamic_cast<const GameMechSpeedGauge*>(components[kComponentSpeedGauge]))
            return int32_t(gauge->speed * 100.0f);
        return 0;
    }
    const GameMechTime* time = GetTime();
    return kind == kKindRace && time ? int32_t(time->finalTime * 100.0f) : 0;
}

// Decides on each update whether the run is over. The components' outcomes are gathered into
// endCode and failed, and the kind then determines which state follows.
void GameMechanism::RunRacing()
{
    GameMechTime* time = GetTime();
    // A running end countdown becomes a limit for this player too. With the defaults and a
    // countdownStart of 60, it begins at 60 + 16 - 10 = 66 seconds and lasts 10. A clock that
    // already has a limit keeps it.
    if (countdownId >= 0 && time && !time->HasLimit() &&
        !(raceOverDelay - countdownLength + countdownStart > time->runningTime))
        time->StartCountdown(countdownLength);
    UpdateOwnerDriving();
    // A solo wager race ends at once when the opponent (participant 1) reaches state 2.
    if (wagerRace && gameType == kGameSolo && session) {
        const GameParticipant* opponent = session->GetParticipantCount() > 1 ? session->GetParticipant(1) : nullptr;
        if (opponent && opponent->GetState() == 2) {
            SetState(kRaceOver);
            return;
        }
    }
    // The loop does not stop at the first result: the earliest slot with a code sets endCode, but
    // a failure in a later slot still turns the run into a defeat. endCode lasts between updates,
    // while failed is worked out anew.
    bool failed = false;
    for (size_t n = 0; n < std::size(components); ++n) {
        GameMechComponent* component = components[n];
        if (!component)
            continue;
        const int32_t outcome = component->GetOutcome();
        failed = failed || outcome == GameMechComponent::kFailure;
        if (outcome >= 1 && outcome <= 3 && component->GetOutcomeCode() != 0 && endCode == 0) {
            endCode = component->GetOutcomeCode();
            LOG_DEBUG("Run ends by component %u: outcome %d, code %d\n", unsigned(n), outcome, endCode);
        }
    }
    const bool busy = playerCar && playerCar->IsBusy();
    if (kind != kKindExtra) {
        // A finished run waits while the car is busy. endCode is kept, so the run ends on a later
        // update.
        if (endCode == 0 || busy)
            return;
        won = !failed;
        // The AI takes the car over to the end of the run (autopilot).
        SetAutopilot(true);
        if (wagerRace) {
            // A shorter wait than ResetRun's 16 and 10 seconds: the countdown takes the last 3 of
            // 5.
            raceOverDelay = 5.0f;
            countdownLength = 3.0f;
        }
        SetState(kRaceOver);
        return;
    }
    const bool known = extraTag == MechTag("CVOY") || extraTag == MechTag("HIHI") || extraTag == MechTag("SHOG");
    // For the three known tags a busy car does not end the run by itself. For another tag, such as
    // the transporter, it does, and the run is lost.
    const bool pass = busy && !known;
    if (endCode == 0 && !pass && !jailed)
        return;
    won = !failed && !jailed;
    // A free car drives on while the passenger speaks. A busy one goes to kExtraStop instead,
    // which waits until it stands still.
    if (!busy) {
        const bool speaking = missionExtraChallenge && missionExtraChallenge->IsPassengerSpeaking();
        SetState(speaking ? kExtraDriveOff : kExtraEnd);
    } else {
        if (pass || jailed)
            won = false;
        SetState(kExtraStop);
    }
}

// Holds the run between its end and the results, showing the wait for other players and the
// closing countdown.
void GameMechanism::RunRaceOver()
{
    GameMechTime* time = GetTime();
    // Counted from countdownStart. If no countdown was opened that is 0, and t is then the whole
    // running time.
    const float t = (time ? time->runningTime : 0.0f) - countdownStart;
    const bool solo = gameType == kGameSolo;
    const int32_t count = session ? session->GetParticipantCount() : 0;
    // State 5 marks a participant who has finished; the local one got it on entering kRaceOver.
    const bool othersRacing = count > 1 && session->CountInState(5) < count;
    const bool waits = ((kind == kKindSpeed || kind == kKindRace) && !solo) || kind == kKindPlayer;
    // Solo challenges and other kinds that do not wait go on as soon as t passes 1.5 seconds.
    // Those that wait also need all participants to be in state 5.
    if ((!waits || !othersRacing) && t > 1.5f) {
        // The AI gives the car back, parked for the results.
        SetAutopilot(false);
        if (playerCar && playerCar->physicsVehicle) {
            const PhysicsLock lock;
            playerCar->physicsVehicle->stateByte = 1;
        }
        if (session)
            session->OnRaceEnd();
        if (hudMovie) {
            hudMovie->SetVariableInt("/:IsRaceOver", 1);
            hudMovie->SetVariableInt("/:ShowCountDown", 0);
            hudMovie->SetVariableString("/:m_WaitingForPlayers", " ");
        }
        SetState(kResults);
        return;
    }
    if (othersRacing) {
        // The text is cut at 54 characters so that the two counts after it keep their place. Two
        // of four participants still in state 7 read as "(2/4)".
        char base[55] = {};
        std::snprintf(base, sizeof(base), "%s", waitingText ? waitingText : "");
        std::snprintf(resultsScratch, sizeof(resultsScratch), "%s (%d/%d)", base, session->CountInState(7), count);
        SetWaitingText(resultsScratch);
    } else {
        SetWaitingText(" ");
    }
    UpdateOwnerDriving();
    if (session && session->IsOnline())
        UNIMPLEMENTED_ONCE();
    // Shown for the last countdownLength seconds of raceOverDelay. With 10 and 16 that begins when
    // t reaches 6.
    if (countdownId >= 0 && countdownLength >= raceOverDelay - t && hudMovie) {
        hudMovie->SetVariableInt("/:ShowCountDown", 1);
        const float left = raceOverDelay - t;
        // Rounded up to whole seconds: 9.4 left shows 10, 0.3 shows 1, and 0 appears once the time
        // has run out.
        hudMovie->SetVariableInt("/:Countdown", left < 0.0f ? 0 : int32_t(left) + 1);
    }
}

// ---------------------------------------------------------------------------------------
// The free ride's mechanism

namespace {

// The order is fixed: GetSpotTypeIndices and GetExtraChallengeTypeIndex return positions in this
// table, so an entry moved here must be renumbered there.
constexpr const char* kChallengeTypeNames[21] = {
    "timeAttack", "speed",  "driving", "race",    "bikeDealer", "carDealer",   "carRental",
    "carWash",    "estates", "goodies", "tuning", "home",       "forsale",     "club",
    "driveIn",    "carPaint", "sgirl",  "hiker",  "transporter", "convoy",     "carPaint_d"};
constexpr const char* kGameTypeNames[4] = {"solo", "multi", "club", "GMT_Error"};

bool GarageOwnsHouse(uint64_t key)
{
    return gpGarage && gpGarage->OwnsHouse(key);
}

} // namespace

// The index must lie between 0 and 20. PlayerGameMech::GetCurrentTypeName is the variant that
// accepts an unset index.
const char* GetChallengeTypeName(int32_t index)
{
    return kChallengeTypeNames[index];
}

// Returns the table's own string, which lasts for the whole program, so the caller may keep it
// after its argument is gone. The match is exact, case included.
const char* FindChallengeTypeName(const char* name)
{
    if (name)
        for (const char* entry : kChallengeTypeNames)
            if (std::strcmp(entry, name) == 0)
                return entry;
    return nullptr;
}

const char* GetGameTypeName(int32_t index)
{
    return kGameTypeNames[index];
}

// Translates a spot record into positions in the type and game type tables. A null record, or a
// sub-kind with no entry, keeps the structure's defaults.
SpotTypeIndices GetSpotTypeIndices(const uint8_t* record)
{
    SpotTypeIndices out;
    if (!record)
        return out;
    switch (SpotData::Kind(record)) {
    // The same house reads as "home" once the garage owns it and as "forsale" before that, so the
    // result can change during play.
    case 0: out.type = GarageOwnsHouse(SpotData::Key(record)) ? 11 : 12; break;
    case 1: out.type = 5; break;
    case 3: out.type = 9; break;
    case 4: out.type = 10; break;
    case 5: out.type = 13; break;
    case 6: out.type = 14; break;
    case 7: {
        // The sub-kind packs two values: the high half is the challenge, the low half the game
        // type. 0x32 gives 3 and 2, a club race; 0x11 gives a multi speed challenge. High halves
        // other than 1 and 3 become 0, and so do low halves above 2.
        const int32_t challenge = SpotData::SubKind(record) >> 4;
        out.type = SpotData::SubKind(record) < 240 && (challenge == 1 || challenge == 3) ? challenge : 0;
        const int32_t low = SpotData::SubKind(record) & 0x0F;
        out.gameType = low == 1 ? 1 : low == 2 ? 2 : 0;
        break;
    }
    case 8:
        switch (SpotData::SubKind(record)) {
        case 0: out.type = 7; break;
        case 1: out.type = 15; break;
        case 2:
        case 3: out.type = 6; break;
        case 4: out.type = 8; break;
        case 9: out.type = 20; break;
        default: break;
        }
        break;
    // Kinds without a case of their own, 2 among them, end up as entry 4.
    default: out.type = 4; break;
    }
    return out;
}

// The same kind of result for an extra challenge, chosen by its tag. The game type keeps its
// default, and so does the type for an unknown tag.
SpotTypeIndices GetExtraChallengeTypeIndex(const EntityExtraChallenge* entity)
{
    SpotTypeIndices out;
    if (!entity)
        return out;
    switch (entity->TypeCode()) {
    case MechTag("SHOG"): out.type = 16; break;
    case MechTag("HIHI"): out.type = 17; break;
    case MechTag("TRAN"): out.type = 18; break;
    case MechTag("CVOY"): out.type = 19; break;
    default: break;
    }
    return out;
}

// The high half of the sub-kind as it stands, or -1 if the spot is no challenge. Values from 240
// up, whose high half is 15, do not count as one: 0x31 gives 3, 0xF0 gives -1.
int32_t GetSpotChallengeKind(const uint8_t* record)
{
    if (!record || SpotData::Kind(record) != 7 || SpotData::SubKind(record) >= 240)
        return -1;
    return SpotData::SubKind(record) >> 4;
}

// Kind 6 is solo. For kind 7 the low half of the sub-kind is added to kGameSolo, so 0x30 is solo
// and 0x31 the game type after it.
int32_t GetSpotChallengeType(const uint8_t* record)
{
    if (!record)
        return GameMechanism::kGameNone;
    if (SpotData::Kind(record) == 6)
        return GameMechanism::kGameSolo;
    if (SpotData::Kind(record) == 7)
        return GameMechanism::kGameSolo + (SpotData::SubKind(record) & 0x0F);
    return GameMechanism::kGameNone;
}

PlayerGameMech::PlayerGameMech() : GameMechanism(kKindPlayer, kGameNone)
{
    // The online half of the free ride is not part of this game.
    UNIMPLEMENTED_ONCE();
}

// Falls back to the first table entry while typeIndex is -1, which is what HandleMessage sets when
// the player leaves a target.
const char* PlayerGameMech::GetCurrentTypeName() const
{
    return typeIndex >= 0 && typeIndex < 21 ? kChallengeTypeNames[typeIndex] : "timeAttack";
}

const char* PlayerGameMech::GetCurrentGameTypeName() const
{
    return gameTypeIndex >= 0 && gameTypeIndex < 4 ? kGameTypeNames[gameTypeIndex] : "solo";
}

// Enters what HandleMessage last recorded, a spot before an extra challenge. The result tells
// whether there was a target, not whether something was started: a spot outside the free-ride
// world still returns true.
bool PlayerGameMech::ActivateTarget()
{
    constexpr int32_t kFreeRideWorld = 4;
    auto* world = dynamic_cast<GameModeWorld*>(owner);
    if (currentSpot) {
        if (world && world->GetWorldKind() == kFreeRideWorld)
            world->EnterSpotWithIntro(currentSpot);
        return true;
    }
    if (extraChallenge) {
        if (world)
            world->StartExtraChallenge(extraChallenge);
        return true;
    }
    return false;
}

// Keeps track of the one target the player could enter. Recording a spot clears the extra
// challenge and the reverse, so at most one of the two is set after a message. Other types go to
// the base class.
bool PlayerGameMech::HandleMessage(void* sender, int32_t type, int32_t* param)
{
    switch (type) {
    case 3:
        return true;
    case 4: {
        const auto* spot = static_cast<const EntitySpotMesh*>(sender);
        void* owner = spot ? const_cast<void*>(spot->spotRecord) : nullptr;
        // The local owner is the spot's record, not the mechanism's owner. A repeated message for
        // the same record is skipped unless the target was cleared, which typeIndex -1 shows.
        if (spot && spot->spotData && (owner != currentOwner || typeIndex == -1)) {
            lastSender = sender;
            currentOwner = owner;
            currentSpot = spot->spotData;
            const SpotTypeIndices indices = GetSpotTypeIndices(spot->spotData);
            gameTypeIndex = indices.gameType;
            typeIndex = indices.type;
            extraChallenge = nullptr;
        }
        return true;
    }
    case 6: {
        // An extra challenge is offered only to a player who has a car that is not busy; the
        // message still counts as handled.
        if (!hasPlayerCar || playerCarBusy)
            return true;
        if (sender == currentOwner && typeIndex != -1)
            return true;
        const auto* entity = static_cast<const EntityExtraChallenge*>(sender);
        currentOwner = sender;
        gameTypeIndex = 0;
        typeIndex = GetExtraChallengeTypeIndex(entity).type;
        currentSpot = nullptr;
        extraChallenge = entity;
        return true;
    }
    case 7:
    case 9:
        // currentOwner is left as it was. The -1 in typeIndex is what lets the same spot or
        // challenge be recorded again on the next message.
        gameTypeIndex = typeIndex = -1;
        currentSpot = nullptr;
        extraChallenge = nullptr;
        return true;
    default:
        return GameMechanism::HandleMessage(sender, type, param);
    }
}

// Replaces the challenge states altogether; the base class is not called, so components are not
// told of these events.
bool PlayerGameMech::StateProcess(int32_t state, float elapsed, uint32_t event)
{
    // Counts calls, not time, and entries and exits of states count as well. Set to 3, it takes
    // three calls to reach 0, and the fourth clears the AI's hold. A negative value means there is
    // nothing to release.
    if (aiReleaseCountdown > 0)
        --aiReleaseCountdown;
    else if (aiReleaseCountdown == 0 && gpAI)
        gpAI->holdFlag = 0;
    switch (state) {
    case kStateTeleport:
        return TeleportState(event);
    case kStateArrived:
        if (event == kOnInit) {
            aiReleaseCountdown = kAiReleaseCalls;
            // What else the arrival does is not settled.
            UNIMPLEMENTED_ONCE();
        } else if (event == kOnUpdate) {
            UNIMPLEMENTED_ONCE();
            if (gpAI)
                gpAI->copsDisabled = 0;
        }
        return false;
    case 0xF202:
    case 0xF203:
        // These states never had a behaviour beyond their report.
        UNIMPLEMENTED_ONCE();
        return event != kOnTerm;
    default:
        return false;
    }
}

// Moves the player's car to teleportTransform in two steps: it is held still while the target's
// surroundings stream in, then it is placed and freed. There is no time limit on the wait.
bool PlayerGameMech::TeleportState(uint32_t event)
{
    const Vec4 target{teleportTransform.row[3].x, teleportTransform.row[3].y, teleportTransform.row[3].z, 1.0f};
    if (event == kOnInit) {
        teleportStart = float(platform::TickCountMs()) * 0.001f;
        // The body is held where it is until the world under the target has streamed in.
        if (PhysicsVehicle* vehicle = playerCar ? playerCar->physicsVehicle : nullptr) {
            const PhysicsLock lock;
            vehicle->SetKeyframed(true, false);
        }
        if (gpWorld)
            gpWorld->SetStreamPosition(&target);
        if (gpMngWorld)
            gpMngWorld->teleporting = 1;
        return false;
    }
    if (event == kOnUpdate) {
        if (!AreaLoadedAt(target) || !playerCar)
            return false;
        // The old motion is cleared before the body is placed, so the car does not arrive with the
        // speed it had at its departure.
        playerCar->ResetMotion();
        if (PhysicsVehicle* vehicle = playerCar->physicsVehicle; vehicle && vehicle->HasChassis()) {
            const PhysicsLock lock;
            vehicle->Teleport(teleportTransform, true);
            // Dynamic again, also when a cinematic had keyframed the body.
            vehicle->SetKeyframed(false, false);
        }
        // The mark set on entry goes only after the car has been placed.
        if (gpMngWorld)
            gpMngWorld->teleporting = 0;
        LOG_DEBUG("Player car arrived at %.1f %.1f %.1f\n", double(target.x), double(target.y), double(target.z));
        SetState(kStateArrived);
        return false;
    }
    if (event == kOnTerm && playerCar) {
        // The car arrives with its controls held. The count is raised by one here, and
        // PlayerGameMech::Release takes one off again.
        playerCar->controlByte |= CarState::kControlHeld;
        ++playerCar->holdCount;
    }
    return false;
}

bool PlayerGameMech::Release()
{
    // The camera service's free-ride settings: no director (nor its cockpit avoidance), a cut
    // at once, and its clock and shots reset as a new director starts them.
    if (gpCamera) {
        gpCamera->requestFlags &= uint8_t(~(GSCamera::kDirectorOn | GSCamera::kDirectorAvoidsCockpit));
        gpCamera->requestFlags |= GSCamera::kCutNow;
        gpCamera->directorClock = 99.0f;
        gpCamera->shotKind = gpCamera->shotVariant = -1;
        gpCamera->forcedShotKind = gpCamera->forcedShotVariant = -1;
    }
    // The test keeps the count from going below 0 when no teleport ever raised it.
    if (playerCar && playerCar->holdCount > 0)
        --playerCar->holdCount;
    UNIMPLEMENTED_ONCE();
    return GameMechanism::Release();
}
