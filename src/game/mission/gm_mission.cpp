/*
 * Runs a mission: loads its challenge, drives the race through the mechanism and asks for the next
 * game mode when the player leaves. Init parses the scenario by launch kind, chooses the session
 * and lets GameModeWorld::Init run before it touches the mechanism; Start then places the player
 * and starts the race. Flash messages carry the countdown, the restart and the exit, and a restart
 * is only flagged there, to be run by a later Update. The AI reads the race through free functions
 * that find the mission by gpRaceOpponents or gMissionOfRace, which the constructor sets and the
 * destructor clears. Stop and Release undo the setup.
 */
#include "game/mission/gm_mission.h"

#include "ai/ai_config.h"
#include "ai/ai_road_lookup.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/ai_veh_bhv_opponent.h"
#include "ai/ai_vehicle.h"
#include "ai/game_session_offline.h"
#include "ai/gs_ai.h"
#include "audio/audio_client.h"
#include "audio/gs_audio.h"
#include "core/logger.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/mng_fade.h"
#include "game/mechanism/game_mech_components.h"
#include "game/mechanism/game_mechanism.h"
#include "game/mechanism/race_results.h"
#include "game/freeride/mng_fr_meeting_ic.h"
#include "game/mng_gps.h"
#include "game/mng_hud.h"
#include "game/replay_controller.h"
#include "game/scenaric/editor_files.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_sound_emitter.h"
#include "game/scenaric/game_parameter_choice.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/mng_car_tire_skid.h"
#include "krv_instance.h"
#include "physics/gs_physics.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/particles/gs_particles.h"
#include "player_data/player_save.h"
#include "render/camera/gs_camera.h"
#include "system/gs_pc_options.h"
#include "world/gs_world.h"
#include "world/streaming_manager.h"
#include "world/mng_sector_name.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

// The bit of the movies' hidden word that a restart's fade holds (the rental timer holds 8,
// the map screenshot 0x40).
constexpr uint32_t kMissionRestartHiddenBit = 1u << 4;

// Being constexpr, it can label the cases of OnFlashMessage as well as name scenario parameters.
constexpr uint32_t MissionCode(const char (&s)[5])
{
    return MechTag(s);
}

// LeaveMission calls its requestMode, when set, in place of the engine's mode request.
MissionTestSeam gMissionTestSeam;

// The opponent table the race session reads: an 8-byte head, eight 16-byte entries (a word
// not used, car id, colour, bot, little-endian) and the entry count.
uint8_t gMissionOpponentTable[8 + 8 * 16 + 4];

// Goes through uint32_t so that shifting a negative value is well defined: 258 is stored as 02 01
// 00 00 and -1 as four FF bytes, whatever the machine's byte order.
void MissionPutInt(uint8_t* at, int32_t value)
{
    const uint32_t v = uint32_t(value);
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(v >> (8 * i));
}

// The AI hands the list back as an untyped pointer, so it must really be a RaceOpponents; its back
// pointer leads to the mission. A null list gives a null mission.
GMMission* MissionOfList(const void* list)
{
    return list ? static_cast<const RaceOpponents*>(list)->mission : nullptr;
}

// Fills the race facts the AI session asks for. The opponent table they point to is one static
// buffer that each successful call rewrites, so a caller must not keep it as a snapshot across
// calls. On false, `out` is left as it was.
bool MissionRaceFacts(const void* list, AiRaceFacts* out)
{
    GMMission* mission = MissionOfList(list);
    if (!mission || !out)
        return false;
    const GameModeDescription* description = gpScenaric ? &gpScenaric->currentDescription : nullptr;
    const GameParameter* nbia = description ? description->FindParameter(MissionCode("NbIA")) : nullptr;
    *out = AiRaceFacts{};
    // A lobby's race is a network one: it has no AI opponents.
    out->networkRace = gpScenaric && gpScenaric->lobbyTraining;
    out->missionKind = mission->GetChallengeType();
    // A scenario without the parameter counts as one with no opponents.
    out->definitionOpponents = nbia ? int32_t(const_cast<GameParameter*>(nbia)->GetValue()) : 0;
    const GameMechanism* mechanism = mission->GetMechanism();
    const InstantChallengeBlock* block = mechanism ? mechanism->instantChallengeBlock : nullptr;
    out->multiplayer[0] = mechanism && mechanism->instantChallenge;
    out->multiplayer[1] = block && block->duel;
    const RaceOpponents& opponents = mission->GetOpponents();
    std::memset(gMissionOpponentTable, 0, sizeof(gMissionOpponentTable));
    // Bounded by both the filled count and the slot capacity, so a count that is too high cannot
    // read past the slots.
    for (int32_t i = 0; i < opponents.filled && i < RaceOpponents::kSlots; ++i) {
        // Entry 2, for example, starts at byte 8 + 16 * 2 = 40, with its car id at 44, colour at
        // 48 and bot at 52. The word at 40 keeps the zero of the memset.
        uint8_t* at = gMissionOpponentTable + 8 + 16 * i;
        MissionPutInt(at + 4, opponents.slots[i].carId);
        MissionPutInt(at + 8, opponents.slots[i].colour);
        MissionPutInt(at + 12, opponents.slots[i].bot);
    }
    // The count sits right behind the eighth entry, at byte 136, and has the same upper limit as
    // the loop above.
    MissionPutInt(gMissionOpponentTable + 8 + 8 * 16, std::min(opponents.filled, RaceOpponents::kSlots));
    out->opponentTable = gMissionOpponentTable;
    return true;
}

// The same facts for whichever opponent list is current; false when no list is set.
bool MissionCurrentRaceFacts(AiRaceFacts* out)
{
    return MissionRaceFacts(gpRaceOpponents, out);
}

// Lets the AI session place its cars with the same grid calculation Start uses for the player, so
// both must pass the same car count for the slots to fit together.
bool MissionGridPlacement(const void* list, int32_t slot, int32_t count, Matrix44* out)
{
    GMMission* mission = MissionOfList(list);
    if (!mission || !out)
        return false;
    mission->ComputeGridPlacement(*out, slot, count);
    return true;
}

// Copies the rows one for one, with no change of axes; the road lookups take this frame type.
AiFrame MissionFrameOf(const Matrix44& m)
{
    AiFrame f;
    for (int i = 0; i < 4; ++i)
        f.row[i] = AiVec4{m.row[i].x, m.row[i].y, m.row[i].z, m.row[i].w};
    return f;
}

// Gives 0 both for a missing parameter and for one whose value is 0, so callers cannot tell the
// two apart.
int32_t MissionParameter(uint32_t tag)
{
    GameParameter* p = gpScenaric ? gpScenaric->currentDescription.FindParameter(tag) : nullptr;
    return p ? int32_t(p->GetValue()) : 0;
}

// What the opponents read of the running race, answered by the mission that is live.
GMMission* gMissionOfRace = nullptr;

// -1 stands for no running mode.
int32_t MissionRaceModeId()
{
    return gpGameMode ? gpGameMode->GetModeId() : -1;
}

int32_t MissionRaceKind()
{
    return gMissionOfRace ? gMissionOfRace->GetChallengeType() : -1;
}

// A car's AI handling mark: the rubber band's race value (100 for a car the AI configuration
// does not list).
float MissionHandlingMark(int32_t carId)
{
    // A negative id means no car and skips the table lookup; it ends in the same 100 as an
    // unlisted car.
    const AiVehiclePhysics* entry = carId >= 0 ? AiFindVehiclePhysics(gAiConfig, carId) : nullptr;
    return entry ? entry->handling_mark : 100.0f;
}

// Once a mission is live both pointers are written without a test, so they must not be null. On
// false neither is touched.
bool MissionRaceValues(int32_t opponentSlot, float* player, float* opponent)
{
    if (!gMissionOfRace)
        return false;
    const RaceOpponents& opponents = gMissionOfRace->GetOpponents();
    const CarState* car = AiLocalPlayerCar();
    *player = MissionHandlingMark(car ? car->carId : -1);
    // A slot that is not filled answers -1, which keeps it apart from the 100 of a real car that
    // is merely unlisted.
    const bool slot = opponentSlot >= 0 && opponentSlot < RaceOpponents::kSlots && opponentSlot < opponents.filled;
    *opponent = slot ? MissionHandlingMark(opponents.slots[opponentSlot].carId) : -1.0f;
    return true;
}

// The race HUD doubles as the course: its ranking, lap wrap and check points answer the AI's
// questions below.
const GameMechRaceHUD* MissionCourse()
{
    const GameMechanism* mechanism = gMissionOfRace ? gMissionOfRace->GetMechanism() : nullptr;
    return mechanism ? mechanism->GetRaceHud() : nullptr;
}

GameSession* MissionRaceSession()
{
    const GameMechanism* mechanism = gMissionOfRace ? gMissionOfRace->GetMechanism() : nullptr;
    return mechanism ? mechanism->session : nullptr;
}

// Places count from 1, and the ranking holds participant indices rather than cars. With a ranking
// of 2, 0, 1, place 1 gives the car of participant 2. A place or index out of range gives null.
CarState* MissionStandingAt(int32_t place)
{
    const GameMechRaceHUD* course = MissionCourse();
    GameSession* session = MissionRaceSession();
    if (!course || !session || place < 1 || place > int32_t(course->Ranking().size()))
        return nullptr;
    const int32_t index = course->Ranking()[size_t(place - 1)];
    GameParticipant* participant =
        index >= 0 && index < int32_t(session->GetParticipantCount()) ? session->GetParticipant(index) : nullptr;
    return participant ? participant->GetCar() : nullptr;
}

// Finds the participant that drives the car, then works out the check point after the last one it
// passed. A car that belongs to no participant gives false.
bool MissionNextCheckpoint(const CarState* car, AiRoadPos* out, int32_t* number)
{
    const GameMechRaceHUD* course = MissionCourse();
    GameSession* session = MissionRaceSession();
    if (!course || !session || !car || !out)
        return false;
    for (int32_t i = 0; i < int32_t(session->GetParticipantCount()); ++i) {
        GameParticipant* participant = session->GetParticipant(i);
        if (!participant || participant->GetCar() != car)
            continue;
        // LapWrap brings the running total of passed check points back into one lap, and the next
        // one follows it; check points are therefore numbered from 1.
        const int32_t next = course->LapWrap(participant->passed) + 1;
        // Written before the check point is looked up, so the number can be set even when the call
        // returns false.
        if (number)
            *number = next;
        // GetCheckpoint can succeed without having found a road, hence the last test: a position
        // without a road is of no use to a driver that follows one.
        return course->FindCheckpoint(next) && gMissionOfRace->GetCheckpoint(next, *out) && out->road;
    }
    return false;
}

// Must agree with the two multiplayer flags MissionRaceFacts reports: either an instant challenge
// or a duel counts.
bool MissionMultiplayer()
{
    const GameMechanism* mechanism = gMissionOfRace ? gMissionOfRace->GetMechanism() : nullptr;
    const InstantChallengeBlock* block = mechanism ? mechanism->instantChallengeBlock : nullptr;
    return (mechanism && mechanism->instantChallenge) || (block && block->duel);
}

// The AI's report that the player has finished ends up as a flag on the live mission; without one
// it is dropped.
void MissionSetFinishedByPlayer()
{
    if (gMissionOfRace)
        gMissionOfRace->finishedByPlayer = true;
}

} // namespace

MissionTestSeam& GetMissionTestSeam()
{
    return gMissionTestSeam;
}

// Installs this mission behind the AI's global hooks, so the mission built last is the one they
// answer for. The managers are members of the mission and are registered by address.
GMMission::GMMission() : GameModeWorld(kWorldOptions)
{
    RegisterManager(&blockedRoads);
    RegisterManager(&playerLabels);
    RegisterManager(&inGameMenu);
    RegisterManager(&navPathDisplay);
    RegisterManager(&chat);
    gpRaceOpponents = &opponents;
    gAiRaceFactsSource = &MissionCurrentRaceFacts;
    gAiRaceSessionHooks.facts = &MissionRaceFacts;
    gAiRaceSessionHooks.gridPlacement = &MissionGridPlacement;
    gMissionOfRace = this;
    // The difficulty setting, the scenario's rubber-band switch and the race type keep the
    // hooks' own answers (see the README's "What it does not do yet").
    gAiRaceHooks.modeId = &MissionRaceModeId;
    gAiRaceHooks.raceKind = &MissionRaceKind;
    gAiRaceHooks.raceValues = &MissionRaceValues;
    gAiRaceHooks.standingAt = &MissionStandingAt;
    gAiRaceHooks.nextCheckpoint = &MissionNextCheckpoint;
    gAiRaceHooks.multiplayer = &MissionMultiplayer;
    gAiRaceHooks.setFinishedByPlayer = &MissionSetFinishedByPlayer;
    if (gpAI) {
        // The infringement kind passed in is ignored and the parameter is read at each call, so a
        // scenario loaded after construction still counts.
        gpAI->currentRace = this;
        // A mission counts every kind of offence while its police parameter is on, and every
        // mission charges its fines.
        gpAI->copManager.hooks.missionAllowsInfringement = [](int32_t) { return MissionParameter(MissionCode("ChCO")) > 0; };
        gpAI->copManager.hooks.missionChargesFines = [] { return true; };
    }
}

GMMission::~GMMission()
{
    // Cleared only while it still points at this mission's list, so that a list installed since
    // then stays in place.
    if (gpRaceOpponents == &opponents)
        gpRaceOpponents = nullptr;
    if (gAiRaceFactsSource == &MissionCurrentRaceFacts)
        gAiRaceFactsSource = nullptr;
    if (gAiRaceSessionHooks.facts == &MissionRaceFacts)
        gAiRaceSessionHooks = AiRaceSessionHooks{};
    if (gMissionOfRace == this) {
        gMissionOfRace = nullptr;
        gAiRaceHooks = AiRaceHooks{};
        if (gpAI) {
            gpAI->copManager.hooks.missionAllowsInfringement = nullptr;
            gpAI->copManager.hooks.missionChargesFines = nullptr;
        }
    }
    if (gpAI && gpAI->currentRace == this)
        gpAI->currentRace = nullptr;
    // The session holds the address of the global pointer, not of this mission's list, so that
    // address is what is compared.
    if (gpAI && gpAI->raceSession.race == reinterpret_cast<void* const*>(&gpRaceOpponents))
        gpAI->raceSession.race = nullptr;
    ReleaseOffroadVoice();
    // Release normally frees the pack and clears both fields; this covers a mission destroyed
    // without it.
    if (ownsCheckpointPack)
        delete checkpointPack;
}

FlashPlayer* GMMission::Hud() const
{
    return GetHudMovie();
}

// Rebuilds the board from the meeting, clearing what an earlier challenge left. Only the first
// participant decides whether it is a duel; without a duel the opponent is -1.
void BuildInstantChallengeBlock(const InstantChallengeMeeting& meeting, int32_t stake, InstantChallengeBlock& out)
{
    out.duel = meeting.participants[0].bot != 0 ? 1 : 0;
    out.opponent = out.duel ? meeting.participants[0].id : -1;
    out.stake = stake;
    out.flags[0] = out.flags[1] = 0;
    out.wins.clear();
    std::fill(std::begin(out.records), std::end(out.records), InstantChallengeBlock::Record{});
    // Counts the records written, not the participants read, so skipped ones leave no gap: bot,
    // local player, bot fills records 0 and 1.
    int32_t r = 0;
    for (const MeetingParticipant& p : meeting.participants) {
        // The local player's line is the board's own record; empty and refused slots are -1.
        if (!p.bot || p.id < 0 || p.id == MeetingParticipant::kLocalPlayer || r >= 16)
            continue;
        InstantChallengeBlock::Record& record = out.records[r++];
        record.valid = true;
        const char* name = nullptr;
        uint32_t category = 0;
        // The name falls back to an empty string when the bot table is absent, lacks the id or has
        // no name for it; the record still counts as valid.
        record.name = gpAiBotRows && gpAiBotRows->Find(p.id, name, category) && name ? name : "";
    }
}

// The order matters: the scenario is parsed first because its parameters choose the challenge, the
// challenge decides the session, and the mechanism is set up only after the base class has run its
// Init. What remains then reads the course and the session.
bool GMMission::Init(EngineInstance* instance)
{
    // Replays of online races are not part of this game.
    UNIMPLEMENTED_ONCE();
    GSScenaric* scenaric = gpScenaric;
    const bool extra = scenaric && scenaric->currentExtraChallenge;
    if (scenaric) {
        checkpointPack = scenaric->checkpointPack;
        // A pack already registered with the service is shared and not owned. One loaded here is
        // owned, which later decides whether Release and the destructor delete it.
        if (!checkpointPack) {
            checkpointPack = new ScenaricBank();
            ownsCheckpointPack = true;
            scenaric->checkpointPack = checkpointPack;
            scenaric->LoadBank("Scenarics/Packs", extra ? "pack_cp_extra" : "pack_cp_virtual", checkpointPack);
        }
    }
    GameModeDescription* description = scenaric ? &scenaric->currentDescription : nullptr;
    // Without a scenario service the launch kind is the default one, so the branches below may use
    // scenaric and description without testing them.
    const uint32_t launch = description ? description->kind : kLaunchDefault;
    if (launch == kLaunchEditorData || launch == kLaunchSpot) {
        if (launch == kLaunchEditorData) {
            testRun = !scenaric->driveInRace;
            std::vector<uint8_t>& image = scenaric->editorImage;
            if (!image.empty())
                ParseGameModeEditorFile(description, image.data(), nullptr, &actors, uint32_t(image.size()), false);
        } else {
            char name[GameModeDescription::kNameSize];
            std::snprintf(name, sizeof(name), "%s", description->name);
            if (!LoadGameModeEditorFile(nullptr, name, &actors, false, description, false, nullptr, nullptr))
                LOG_WARN("Mission '%s': no game mode editor file\n", name);
        }
        // Read only now because the editor file is parsed into the very description these
        // parameters come from.
        SetChallenge(MissionParameter(MissionCode("gmth")), MissionParameter(MissionCode("gmpm")));
        if (extra)
            extraChallenge.Setup(&actors, scenaric->currentExtraChallenge);
    } else if (launch == kLaunchInstantChallenge) {
        std::vector<uint8_t>& image = scenaric->instantChallengeImage;
        if (!image.empty())
            ParseGameModeEditorFile(description, image.data(), nullptr, &actors, uint32_t(image.size()), false);
        scenaric->ReleaseInstantChallengeImage();
        scenaric->instantChallengeActive = 1;
        // A stake set on the service wins; 0 means none was set there and the meeting's own stake
        // is used.
        const int32_t stake =
            scenaric->instantChallengeStake != 0 ? scenaric->instantChallengeStake : gInstantChallengeMeeting.stake;
        BuildInstantChallengeBlock(gInstantChallengeMeeting, stake, instantChallengeBoard);
        // Instant challenges against other drivers are online ones; the duel against the AI
        // runs solo.
        SetChallenge(GameMechanism::kKindRace,
                     instantChallengeBoard.duel ? GameMechanism::kGameSolo : GameMechanism::kGameMulti);
    } else if (launch == kLaunchOnline) {
        UNIMPLEMENTED_ONCE();
    }
    // A lobby training is let through to the other branch, where the multiplayer parameter is
    // turned into a solo one and the race runs on the AI's session.
    if (mechanismParameter == GameMechanism::kGameMulti && !(scenaric && scenaric->lobbyTraining)) {
        // Races against other players are not part of this game.
        UNIMPLEMENTED_ONCE();
        online = true;
        session = nullptr;
    } else {
        if (mechanismParameter == GameMechanism::kGameClub)
            UNIMPLEMENTED_ONCE();
        gpRaceOpponents = &opponents;
        // From here on a club or training race counts as solo, which is what later makes Init
        // build opponents and Start use the grid.
        mechanismParameter = GameMechanism::kGameSolo;
        online = false;
        // Borrowed from the AI service, never owned: Release only drops the pointer.
        session = gpAI ? &gpAI->raceSession : nullptr;
        BindRaceSession();
    }
    GameModeWorld::Init(instance);
    if (mechanism) {
        // The mechanism receives pointers to members of this mission (the board, the extra
        // challenge, the tracked objects), so they have to stay in place while it uses them.
        mechanism->instantChallenge = scenaric && scenaric->instantChallengeActive;
        // The board component takes the block when the course creates it.
        mechanism->instantChallengeBlock = mechanism->instantChallenge ? &instantChallengeBoard : nullptr;
        mechanism->extraTag = extraChallenge.TypeCode();
        mechanism->missionExtraChallenge = mechanismKind == GameMechanism::kKindExtra ? &extraChallenge : nullptr;
        mechanism->trackedObjects = &trackedObjects;
        if (description)
            mechanism->description.name = description->name;
        CollectCheckpoints();
    }
    // The casts give null when a parameter is missing or of another type, so Build has to cope
    // with either argument being null.
    if (!online && mechanismParameter == GameMechanism::kGameSolo && description)
        opponents.Build(dynamic_cast<GameParameterChoice*>(description->FindParameter(MissionCode("IAVT"))),
                        dynamic_cast<GameParameterVehicleRestriction*>(description->FindParameter(MissionCode("IAS0"))));
    // Resets the AI with the flag that keeps opponents, after the list above has been built.
    // Restart resets it the same way.
    if (gpAI)
        gpAI->ResetAI(false, GSAI::kKeepOpponents);
    if (mechanism) {
        mechanism->SetSession(session);
        mechanism->testRun = testRun;
        // The callback captures this mission, so it must not be called once the mission is gone.
        // It always reports success because ComputeGridPlacement has a fallback for each case it
        // cannot solve.
        mechanism->gridSlotTransform = [this](int32_t slot, int32_t count, Matrix44& out) {
            ComputeGridPlacement(out, slot, count);
            return true;
        };
        // The penalty plays the warning only when the voice has the emitter's sample.
        mechanism->offRoadVoice = SetUpOffroadVoice() ? offroadVoice : nullptr;
    }
    // Has to follow CollectCheckpoints, since the race HUD passed in is where the course is read
    // from.
    if (MissionParameter(MissionCode("forc")) != 0) {
        blockedRoads.ComputeBlockedRoads(mechanism ? mechanism->GetRaceHud() : nullptr);
        blockedRoadsActive = blockedRoads.enabled;
    }
    if (gpHud && (mechanismKind == GameMechanism::kKindTimeAttack || mechanismKind == GameMechanism::kKindRace ||
                  mechanismKind == GameMechanism::kKindExtra))
        gpHud->trailEnabled = false;
    return true;
}

// Passes the address of the global pointer instead of its value, so the session sees whichever
// list gpRaceOpponents points at when it reads it, including null after the destructor.
void GMMission::BindRaceSession()
{
    if (gpAI)
        gpAI->raceSession.race = reinterpret_cast<void* const*>(&gpRaceOpponents);
}

// Hands the mechanism the scenario's check points in the order the actors list them; nothing is
// sorted or numbered here.
void GMMission::CollectCheckpoints()
{
    if (!mechanism)
        return;
    std::vector<EntityCheckPoint*> points;
    for (Entity* e : actors.Entities())
        if (auto* point = dynamic_cast<EntityCheckPoint*>(e))
            points.push_back(point);
    mechanism->SetCourse(points);
}

// True only when the voice ended up with a sample. On false a voice may still exist and be
// connected, because the sample is looked up last; ReleaseOffroadVoice cleans up in either case.
bool GMMission::SetUpOffroadVoice()
{
    offroadClient = gpAudio ? gpAudio->AcquireClient("ClientOffroadWarning") : nullptr;
    if (!offroadClient || !offroadClient->GetPipeline())
        return false;
    offroadVoice = new kaAudioStreamEntry();
    offroadClient->GetPipeline()->Connect(offroadVoice);
    offroadVoice->SetDescription("Offroad Warning");
    ScenaricBank* bank = gpScenaric ? gpScenaric->worldBank : nullptr;
    // The sample is borrowed from a sound emitter of the world bank, found by type and name. Any
    // missing link in that chain leaves the emitter null.
    Entity* found = bank ? bank->FindEntity(MissionCode("SDEM"), "Driving_gauge") : nullptr;
    auto* emitter = dynamic_cast<EntitySoundEmitter*>(found);
    return emitter && emitter->GetSample() && offroadVoice->SetSample(emitter->GetSample());
}

// Can be called repeatedly: Release and the destructor both do, and the nulled pointers make the
// second call do nothing.
void GMMission::ReleaseOffroadVoice()
{
    if (offroadVoice) {
        // Disconnected before it is deleted, or the pipeline would keep a pointer to freed memory.
        if (offroadClient && offroadClient->GetPipeline())
            offroadClient->GetPipeline()->Disconnect(offroadVoice);
        delete offroadVoice;
        offroadVoice = nullptr;
    }
    offroadClient = nullptr;
}

// Brings the player into the world and starts the race. A solo race puts the player on the
// starting grid; other kinds use the scenario's start position as it is.
void GMMission::Start()
{
    // The cars on the grid are the opponents plus the player, who takes slot 0: with 3 opponents n
    // is 4.
    const int32_t n = MissionParameter(MissionCode("NbIA")) + 1;
    const bool gridPlaced = mechanismKind == GameMechanism::kKindRace && mechanismParameter == GameMechanism::kGameSolo;
    // The start matrix goes through SpawnPlayer before ComputeGridPlacement reads it, and the
    // world gets the grid position before GameModeWorld::Start runs.
    if (gridPlaced) {
        actors.SpawnPlayer(startMatrix, 0, false);
        Matrix44 grid;
        ComputeGridPlacement(grid, 0, n);
        if (gpWorld)
            gpWorld->SetStartMatrix(grid);
    }
    GameModeWorld::Start();
    if (gpAI) {
        gpAI->botsDisabled = 1;
        gpAI->pool.DisableBots();
    }
    actors.SpawnPlayer(startMatrix, 0, !gridPlaced);
    if (mechanism) {
        // Taken after the spawn above, and handed over before StartRace so that the race begins
        // with its car and start position known.
        mechanism->playerCar = GetPlayerCar();
        mechanism->missionStartTransform = startMatrix;
        mechanism->StartRace();
    }
    if (extraChallenge.Active())
        extraChallenge.Start();
    gReplayController.movie = Hud();
    inGameMenu.movie = Hud();
    inGameMenu.ShowDrivingLevel();
    if (gpScenaric && gpScenaric->driveInRace)
        PayEntryFee();
    // The district name stays off during a mission.
    if (gpMngSectorName)
        gpMngSectorName->SetEnabled(false);
    UNIMPLEMENTED_ONCE();
    // Stop sets the same flag back to 0.
    SetChallengeStateFlag(1);
    quitting = false;
    resultsActive[0] = resultsActive[1] = 0;
}

// Start and Restart both charge through here, so each attempt at a drive-in race costs the fee
// again. The balance is not tested here: with 5000 and a fee of 1200 the driver is left with 3800.
// Without a career nothing is charged.
void GMMission::PayEntryFee()
{
    const int32_t fee = gpScenaric ? gpScenaric->driveInFee : 0;
    if (IPlayerData* career = MechanismCareer()) {
        career->GetStatistics().Add(40u, fee);
        career->GetDriver().SetMoney(career->GetDriver().GetMoney() - fee);
    }
    // The drive-in's own records of the fee.
    UNIMPLEMENTED_ONCE();
}

void GMMission::Update(float delta, float time)
{
    // The base update comes first, so a restart flagged earlier runs at the end of a complete step
    // and not in the middle of one.
    GameModeWorld::Update(delta, time);
    if (mechanism && !mechanism->instantChallenge)
        // The online leaderboard of a run is not part of this game.
        UNIMPLEMENTED_ONCE();
    if (restartPending) {
        // Cleared before the call, so a restart that is refused is not tried again at every
        // update.
        restartPending = false;
        Restart();
    }
    // No options menu while a restart runs or its fade has just ended.
    if (gpPCOptions)
        gpPCOptions->menuAllowed = (transitionFlags & (1u | 8u)) == 0 ? 1 : 0;
}

// Police or traffic rule a replay out only when both parameters of their pair are set: ChCO 1 with
// cops 0 still allows it. An instant challenge never has one.
bool GMMission::IsReplayAllowed() const
{
    if (gpScenaric && gpScenaric->instantChallengeActive)
        return false;
    if (MissionParameter(MissionCode("ChCO")) != 0 && MissionParameter(MissionCode("cops")) != 0)
        return false;
    if (MissionParameter(MissionCode("ChTR")) != 0 && MissionParameter(MissionCode("trat")) != 0)
        return false;
    return true;
}

// Does nothing when the movie is not loaded, so it can be called in Start and Stop alike without a
// test.
void GMMission::SetChallengeStateFlag(int32_t value)
{
    FlashPlayer* config = gpFlash ? gpFlash->GetLoadedMovie("CONFIGPC") : nullptr;
    if (config)
        config->SetVariableInt("/:state_Challenge", value);
}

// Acts on the first letter of the HUD's own step variable, not on the movie that sent the message.
// Returns false only when the HUD or that variable is missing; a letter it does not know changes
// nothing and still gives true.
bool GMMission::CountdownStep(FlashPlayer* movie)
{
    FlashPlayer* hud = Hud();
    char step[8] = {};
    if (!hud || !hud->GetVariableText("/:WhatCam", step, sizeof(step)))
        return false;
    (void)movie;
    CarState* car = GetPlayerCar();
    switch (step[0]) {
    // The go step: the hold on the player is lifted, the mechanism is told and the car's motion is
    // reset.
    case 'g':
        if (gpPhysics)
            gpPhysics->playerHoldRequest = 0;
        if (mechanism)
            mechanism->startFlags[1] = 1;
        if (car)
            car->ResetMotion();
        break;
    case '3': {
        if (car) {
            car->ResetMotion();
            if (car->physicsVehicle)
                car->physicsVehicle->driveState = 2;
        }
        // Test runs and elimination races get no replay, even where the scenario would allow one.
        const bool elimination = mechanism && mechanism->UsesElimination();
        if (testRun || elimination) {
            hud->SetVariableInt("/:IsReplay", 0);
        } else if (IsReplayAllowed() && session && !session->IsOnline()) {
            hud->SetVariableInt("/:IsReplay", 1);
            // The ring is laid out for the vehicles the physics records from now on.
            int32_t vehicles = 0;
            if (gpPhysics) {
                // Marking comes before counting, as the count taken here is what sizes the
                // recording.
                gpPhysics->MarkReplayVehicles();
                vehicles = gpPhysics->GetReplayVehicleCount();
            }
            gReplayController.Configure(vehicles);
            // Switched to recording only after Configure has laid out the ring for this number of
            // vehicles.
            gReplayController.state = ReplayController::kRecording;
        } else {
            hud->SetVariableInt("/:IsReplay", 0);
        }
        if (gpGPS && session)
            gpGPS->SetPlayerCount(session->GetParticipantCount(), -1);
        // The session hears of the countdown twice: event value 1 at step 3 and value 2 at step 1.
        if (session)
            session->PostRaceEvent(0, 1);
        break;
    }
    case '1':
        if (session)
            session->PostRaceEvent(0, 2);
        break;
    default:
        break;
    }
    return true;
}

// Offers each message to the in-game menu, then to the replay controller, and only then to the
// mission's own codes; true means it was taken. The menu is passed over during an extra challenge,
// so its messages then reach the later handlers.
bool GMMission::OnFlashMessage(uint32_t message, FlashPlayer* movie)
{
    // The first letter is in the top byte: 0x71756974 becomes "quit".
    const char text[5] = {char(message >> 24), char(message >> 16), char(message >> 8), char(message), '\0'};
    if (!extraChallenge.Active() && inGameMenu.OnFlashMessage(text, movie))
        return true;
    // Only shuts the options menu; the message is not used up and goes on to the handlers below.
    if (message == MissionCode("rqre") && gpPCOptions)
        gpPCOptions->menuAllowed = 0;
    if (gReplayController.OnMessage(message))
        return true;
    // The codes below are the mission's own: the flash managers' routing after it knows none
    // of them, so each is taken here once handled.
    switch (message) {
    case MissionCode("plgc"):
    case MissionCode("plre"):
        if (movie)
            (void)movie->GetVariableInt("/:num_player");
        return true;
    case MissionCode("rfhd"):
        return true;
    case MissionCode("321g"):
        CountdownStep(movie);
        return true;
    case MissionCode("rewa"):
    case MissionCode("vgcd"):
        return true;
    case MissionCode("goch"):
        if (gpPhysics)
            gpPhysics->playerHoldRequest = 0;
        return true;
    // The club flag is set before the base class handles the message, so the movie already has it
    // by then.
    case MissionCode("pain"):
        if (movie)
            movie->SetVariableInt("/:state_club", gpScenaric && gpScenaric->fromClub ? 1 : 0);
        return GameModeWorld::OnFlashMessage(message, movie);
    case MissionCode("endr"):
        if (mechanism)
            mechanism->EndRunRequested();
        return true;
    case MissionCode("quit"):
        quitting = true;
        LeaveMission();
        if (gpScenaric)
            gpScenaric->GetTutorial().OnMissionQuit();
        return true;
    // Nothing restarts yet: the movies are hidden and a fade begins, whose callback raises
    // restartPending for the next Update. Without a fade manager the flag is raised at once.
    case MissionCode("rest"):
        restartPending = false;
        if (gpAudio) {
            // Remembered before the radio is switched off, because Restart turns it back on only
            // if it was playing.
            savedRadioFlag = gpAudio->IsRadioActive();
            gpAudio->SetRadioActive(false);
        }
        HideMoviesForRestart(true);
        // Keeps the upper flag bits and replaces the low four with 1, so 0x35 becomes 0x31.
        if (gpMngFade)
            gpMngFade->StartFade((gpMngFade->flags & ~0xFu) | 0x1u, 0.5f, [this] {
                restartPending = true;
                transitionFlags |= 1u | 8u;
            });
        else
            restartPending = true;
        return true;
    case MissionCode("paou"): {
        char where[16] = {};
        if (movie)
            movie->GetVariableText("/:WhereTo", where, sizeof(where));
        // Leaving from the pause follows the same steps as the quit message; a restart choice is
        // merely taken here so that the base class does not act on it, and other choices go to the
        // base class.
        if (std::strcmp(where, "quit") == 0) {
            quitting = true;
            LeaveMission();
            if (gpScenaric)
                gpScenaric->GetTutorial().OnMissionQuit();
            return true;
        }
        if (std::strcmp(where, "rest") == 0)
            return true;
        return GameModeWorld::OnFlashMessage(message, movie);
    }
    case MissionCode("resu"): {
        if (gpFlash)
            gpFlash->Resume();
        // A replay is offered once the countdown configured a ring to record into; offering it
        // ends the recording at the next record step, so that what is played back ends here.
        const bool offered = gReplayController.frameCount > 0 && mechanism && session && !session->IsOnline() &&
                             IsReplayAllowed() && !testRun;
        if (FlashPlayer* hud = Hud())
            hud->SetVariableInt("/:IsReplay", offered ? 1 : 0);
        if (offered)
            gReplayController.stopRequest = true;
        return true;
    }
    default:
        UNIMPLEMENTED_ONCE();
        return GameModeWorld::OnFlashMessage(message, movie);
    }
}

// Touches only the mission's own bit, so a movie hidden for another reason stays hidden. The
// restart message sets it; Restart and Stop clear it.
void GMMission::HideMoviesForRestart(bool hide)
{
    if (gpFlash)
        gpFlash->SetLevelHidden(1, kMissionRestartHiddenBit, hide);
}

// Runs the mission again from its start. Returns false when the driver cannot pay the drive-in
// fee; the race is then left as it is, with just the HUD and radio restored.
bool GMMission::Restart()
{
    // Whatever the outcome, the HUD and the radio come back as the restart's fade found them.
    HideMoviesForRestart(false);
    if (gpAudio && savedRadioFlag)
        gpAudio->SetRadioActive(true);
    savedRadioFlag = false;
    if (gpScenaric && gpScenaric->driveInRace) {
        IPlayerData* career = MechanismCareer();
        // A balance equal to the fee is enough and leaves 0. Without a career the restart goes
        // ahead unpaid.
        if (career && career->GetDriver().GetMoney() < gpScenaric->driveInFee)
            return false;
        PayEntryFee();
        UNIMPLEMENTED_ONCE();
    }
    if (gpFlash)
        gpFlash->Pause();
    if (mechanism && mechanism->GetEndCinematic())
        mechanism->GetEndCinematic()->Stop(false);
    // The player's car may be under AI control after the finish; it is handed back before the new
    // run.
    if (CarState* car = GetPlayerCar(); car && car->aiVehicle && gpAI)
        gpAI->pool.ToggleAutopilot(car, false);
    // Recording stops before the physics forgets which vehicles it records; the next countdown
    // configures both again.
    gReplayController.state = ReplayController::kIdle;
    if (gpPhysics)
        gpPhysics->ClearReplayFlags();
    if (FlashPlayer* hud = Hud())
        hud->GotoFrame(0, "/", true);
    if (gpWorld) {
        // Row 3 of the matrix is its position; streaming is sent there before the base restart, so
        // that the world around the start is asked for first.
        const Vec4 start = gpWorld->GetStartLocation().row[3];
        gpWorld->SetStreamPosition(&start);
        // The streaming reloads around the start at its next update.
        if (StreamingManager* streaming = gpWorld->GetStreamingManager())
            streaming->RequestJump(start);
    }
    GameModeWorld::Restart();
    if (gpAI)
        gpAI->ResetAI(false, GSAI::kKeepOpponents);
    // Skid marks and particles of the abandoned run would otherwise show up in the new one.
    if (gpMngCarTireSkid)
        gpMngCarTireSkid->ClearTrails();
    if (gpParticles)
        gpParticles->KillAllEmitters();
    return true;
}

// The argument is ignored. The base class gets true for a solo mission and for any test run, and
// false for a multiplayer or club race.
void GMMission::Pause(bool)
{
    const bool multi = mechanismParameter == GameMechanism::kGameMulti || mechanismParameter == GameMechanism::kGameClub;
    if (multi && !testRun)
        UNIMPLEMENTED_ONCE();
    GameModeWorld::Pause(!multi || testRun);
}

// Uses the same condition as Pause, so each pause is undone with the value it was made with.
void GMMission::Resume(bool)
{
    const bool multi = mechanismParameter == GameMechanism::kGameMulti || mechanismParameter == GameMechanism::kGameClub;
    if (multi && !testRun)
        UNIMPLEMENTED_ONCE();
    GameModeWorld::Resume(!multi || testRun);
}

// Ends the race and puts shared services back as Start found or expects them. The end cinematic is
// stopped before the mechanism ends the race.
void GMMission::Stop()
{
    if (mechanism) {
        if (EntityCinematic* end = mechanism->GetEndCinematic())
            end->Stop(false);
        mechanism->StopRace();
    }
    if (gpMngSectorName)
        gpMngSectorName->SetEnabled(true);
    if (CarState* car = GetPlayerCar()) {
        car->infringement.Reset();
        if (car->aiVehicle && gpAI)
            gpAI->pool.ToggleAutopilot(car, false);
    }
    gReplayController.Detach();
    UNIMPLEMENTED_ONCE();
    if (gpAI)
        gpAI->pool.ResetRaceFields();
    if (extraChallenge.Active())
        extraChallenge.Stop();
    // A restart asked for but left before it ran keeps no movie hidden.
    HideMoviesForRestart(false);
    GameModeWorld::Stop();
    if (gpPhysics)
        gpPhysics->playerHoldRequest = 0;
    // NextMode reads these flags, so it has to be asked before they are cleared here.
    if (gpScenaric) {
        gpScenaric->driveInRace = 0;
        gpScenaric->lobbyClubRace = 0;
    }
    SetChallengeStateFlag(0);
}

// Gives back what Init took. The session gets its last command while the pointer is still held,
// and the pack is unloaded from the service before it is deleted.
void GMMission::Release()
{
    if (gpCamera)
        gpCamera->viewFlags |= GSCamera::kViewChangesAllowed;
    if (session)
        session->Command(158);
    GameModeWorld::Release();
    ReleaseOffroadVoice();
    if (online && session)
        UNIMPLEMENTED_ONCE();
    session = nullptr;
    if (gpScenaric) {
        if (gpScenaric->currentExtraChallenge) {
            gpScenaric->extraChallengeCinematics.Unload();
            gpScenaric->currentExtraChallenge = nullptr;
        }
        // The kind is tested below as a range, so that test depends on the order of the launch
        // constants from editor data to online.
        const uint32_t launch = gpScenaric->currentDescription.kind;
        // A pack the mission loaded is registered with the service whatever the launch kind:
        // it leaves the registered banks before it is freed.
        if (checkpointPack && ((launch >= kLaunchEditorData && launch <= kLaunchOnline) || ownsCheckpointPack))
            gpScenaric->UnloadBank(checkpointPack);
        // The service's pointer is cleared only if it is this mission's pack, so no other pack is
        // lost and no dangling pointer remains.
        if (gpScenaric->checkpointPack == checkpointPack)
            gpScenaric->checkpointPack = nullptr;
        gpScenaric->lobbyTraining = 0;
        gpScenaric->driveInRace = 0;
        gpScenaric->lobbyClubRace = 0;
    }
    if (ownsCheckpointPack)
        delete checkpointPack;
    // Clearing both fields keeps the destructor from deleting the pack a second time.
    checkpointPack = nullptr;
    ownsCheckpointPack = false;
}

// The order is the priority: a test run wins over a drive-in race, and that over a lobby race. A
// test run with the drive-in flag set still gives 6.
int32_t GMMission::NextMode() const
{
    if (testRun)
        return 6;
    if (gpScenaric && gpScenaric->driveInRace)
        return 15;
    if (gpScenaric && (gpScenaric->lobbyTraining || gpScenaric->lobbyClubRace))
        return 23;
    return 1;
}

// The way out shared by the quit message and the pause menu. It stops the recording, ends the
// mechanism's run and only then asks for the next mode.
void GMMission::LeaveMission()
{
    gReplayController.state = ReplayController::kIdle;
    if (gpPhysics)
        gpPhysics->ClearReplayFlags();
    // The online leave.
    UNIMPLEMENTED_ONCE();
    if (mechanism)
        mechanism->SetState(-1);
    // Worked out before Exit, because it depends on flags that Stop and Release reset.
    const int32_t next = NextMode();
    // The car's position is saved while the car still exists, so a test run can hand it back to
    // the editor.
    if (next == 6 && gpScenaric)
        if (const CarState* car = GetPlayerCar())
            gpScenaric->editorReturnPosition = car->GetPosition();
    Exit();
    if (gMissionTestSeam.requestMode)
        gMissionTestSeam.requestMode(next);
    else if (gpEngineInstance)
        gpEngineInstance->RequestGameMode(next);
}

// ---- the course as the AI reads it

int32_t GMMission::GetCheckpointCount()
{
    // Without a mechanism or a race HUD the course counts as empty.
    const GameMechRaceHUD* course = mechanism ? mechanism->GetRaceHud() : nullptr;
    return course ? course->GetTotalCheckpoints() : 0;
}

// Finds the check point's place on the road at first use and stores it in the entity, so later
// calls are cheap. True only means that the check point exists: when no road was found the
// position has none, and callers test for that. A missing check point sets `out` to the empty
// position.
bool GMMission::GetCheckpoint(int32_t index, AiRoadPos& out)
{
    const GameMechRaceHUD* course = mechanism ? mechanism->GetRaceHud() : nullptr;
    EntityCheckPoint* point = course ? course->FindCheckpoint(index) : nullptr;
    if (!point) {
        out = AiRoadPos::Empty();
        return false;
    }
    // A position given through SetCheckpoint that has a road is kept as it is; one without a road
    // is looked up again here.
    if (!point->roadPos.road && gpAI) {
        const AiFrame frame = MissionFrameOf(point->world);
        // Over every road: a check point stands on its road whether the career has driven
        // it or not (filtered, a new career's check points all fell on the first road).
        if (AiRoad* road = gpAI->roadMap.FindNearestRoadAll(frame, true))
            if (const AiRoadPath* path = AiGetRoadPath(road))
                AiProjectOntoRoad(frame, &point->roadPos, nullptr, false, path);
    }
    out = point->roadPos;
    return true;
}

// Replaces the stored road position that GetCheckpoint returns; an index that does not exist is
// ignored.
void GMMission::SetCheckpoint(int32_t index, const AiRoadPos& position)
{
    const GameMechRaceHUD* course = mechanism ? mechanism->GetRaceHud() : nullptr;
    if (EntityCheckPoint* point = course ? course->FindCheckpoint(index) : nullptr)
        point->roadPos = position;
}

// ---- the starting grid

Matrix44& GMMission::ComputeFallbackGrid(Matrix44& out, int32_t i, int32_t n) const
{
    // A grid laid out from the start matrix alone, for when no road can be used. Only the position
    // changes; each car keeps the start's heading.
    out = startMatrix;
    const Vec4 r = startMatrix.row[0], f = startMatrix.row[2], p = startMatrix.row[3];
    float right = 0.0f, forward = 0.0f;
    // Two staggered columns 4.5 apart, each car 3.5 behind the next. With n = 4, slot 0 has c = 3
    // and stands at right 2.25, forward -10.5; slot 3 has c = 0 and stands at right -2.25, forward
    // 0. The player's slot 0 is thus the rearmost.
    if (n > 2) {
        const int32_t c = n - 1 - i;
        right = -2.25f + float(c % 2) * 4.5f;
        forward = -3.5f * float(c);
    } else {
        // One or two cars stand level with the start. For two, g is 4.5 and the slots fall at
        // -2.25 and 2.25; for a lone car g is 3 and slot 0 falls at -3.
        const float g = n == 1 ? 3.0f : 4.5f;
        right = float(n - 1) * 0.5f * g + float(i - 1) * g;
    }
    out.row[3] = Vec4{p.x + right * r.x + forward * f.x, p.y + right * r.y + forward * f.y,
                      p.z + right * r.z + forward * f.z, 1.0f};
    return out;
}

// Lays the grid along the road of the first check point, starting from the start position
// projected onto it. If the road is missing, the projection fails or the grid does not fit, the
// fallback grid is used, so `out` is always filled.
Matrix44& GMMission::ComputeGridPlacement(Matrix44& out, int32_t i, int32_t n)
{
    if (mechanismKind != GameMechanism::kKindRace || online)
        return ComputeFallbackGrid(out, i, n);
    AiRoadPos first;
    if (!GetCheckpoint(1, first) || !first.road)
        return ComputeFallbackGrid(out, i, n);
    AiRoadPath* path = AiGetRoadPath(first.road);
    AiRoadPos pos;
    if (!path || path->totalLength <= 0.0f || !AiProjectOntoRoad(MissionFrameOf(startMatrix), &pos, nullptr, false, path))
        return ComputeFallbackGrid(out, i, n);
    // The projection picks a direction of its own; it is turned to match the first check point,
    // since that is the way the race runs.
    if (pos.forward != first.forward)
        pos = pos.TurnedTo(first.forward != 0);
    const AiRoadSegment* segment = pos.Segment();
    const AiLaneProfile* profile = segment ? segment->laneProfile : nullptr;
    const int32_t lanes = segment ? int32_t(segment->forwardLanes) + int32_t(segment->backwardLanes) : 0;
    const float f = path->FractionFromPos(pos);
    // Turns a distance into a share of the path: 22 on a path 1000 long is 0.022.
    const float s = 1.0f / path->totalLength;
    const bool backwards = pos.forward != 0;
    // The room the grid needs. Four cars take 5 * 3 = 15 on two or more lanes and 10 * 3 = 30 on a
    // single one; a pair takes 10 or 20.
    const float length = n > 2 ? float(lanes < 2 ? 10 : 5) * float(n - 1) : 10.0f * float(lanes < 2 ? n : 1);
    const float reach = backwards ? f - (length + 7.0f) * s : f + (length + 7.0f) * s;
    // The far end, 7 beyond that length, must lie strictly inside the path, or the last cars would
    // have no road under them. Written as a negated range, it also turns away a NaN.
    if (!(reach > 0.0f && reach < 1.0f))
        return ComputeFallbackGrid(out, i, n);
    // Counts the slots backwards: the last slot gets 0 and stands nearest the start, slot 0 gets n
    // - 1 and stands farthest away.
    const int32_t c = n - 1 - i;
    float h = 0.0f, distance = 0.0f;
    if (lanes >= 2) {
        float lower = 0.0f, upper = 0.0f;
        if (profile)
            profile->GetLaneBounds(0, true, &lower, &upper);
        // Half the width of lane 0, so bounds of 0 and 3.5 give 1.75. Without a profile, or with a
        // lane of almost no width, 0.5 keeps the two columns apart.
        h = std::fabs(upper - lower) * 0.5f;
        if (h < 0.05f)
            h = 0.5f;
        if (c % 2 == 0)
            h = -h;
        // More than two cars are staggered by 5 each, so c = 3 stands at 15. For a pair the
        // whole-number division gives 0 for both, which puts them side by side.
        distance = n > 2 ? 5.0f * float(c) : 10.0f * float(c / 2);
    } else {
        distance = 10.0f * float(c);
    }
    float fraction = f + (distance + 7.0f) * s;
    if (backwards) {
        fraction = f - (distance + 7.0f) * s;
        // The side offset flips along with the direction, so the columns keep their sides.
        h = -h;
    }
    AiRoadPos slot = pos;
    path->PosFromFraction(fraction, &slot);
    // Without a lane profile the road is taken as flat, with the offset used unchanged.
    float lateral = h, height = 0.0f;
    if (profile)
        profile->SampleCrossSection(h, &lateral, &height);
    const AiVec4 point = slot.GetOffsetPoint(lateral, height);
    // The fraction's position runs along the road; a race that runs against the road faces
    // its grid the race's way, or every car would start facing backwards, the player's too,
    // and the opponents would turn round into the cars behind them.
    const AiVec4 tangent = slot.TurnedTo(pos.forward != 0).GetTangent();
    // Only the heading is taken from the road; its slope is dropped and the car stands upright. A
    // tangent of (1, 0, 0) gives 90 degrees, so row 2 becomes (1, 0, 0) and row 0 becomes (0, 0,
    // -1).
    const float a = std::atan2(tangent.x, tangent.z);
    out = startMatrix;
    out.row[0] = Vec4{std::cos(a), 0.0f, -std::sin(a), 0.0f};
    out.row[1] = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
    out.row[2] = Vec4{std::sin(a), 0.0f, std::cos(a), 0.0f};
    out.row[3] = Vec4{point.x, point.y, point.z, 1.0f};
    return out;
}
