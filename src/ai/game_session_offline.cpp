/*
 * Builds the participants of a race from its facts and opponent table, puts them on the grid, and
 * later takes them down again. Install creates the participants, stores their grid transforms and
 * makes the first spawn attempt; spawning resumes where it stopped, so the spawn command can be
 * repeated until it answers 1. Slot 0 is the local player, whose car is only borrowed, while the
 * session loads, instantiates and releases the opponents' cars. Driving is left to AI vehicles
 * taken from the AI service's pool.
 */
#include "ai/game_session_offline.h"

#include "ai/ai_bot_manager.h"
#include "ai/ai_config.h"
#include "ai/ai_race_descriptor.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "audio/vehicle/vehicle_sound_engine.h"
#include "database/db_bot_row.h"
#include "game/avatar/gs_avatar.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/user_profile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

AiRaceSessionHooks gAiRaceSessionHooks;

namespace {
// The table is a head of 8 bytes, a fixed number of 16-byte entries, then the count of those in
// use.
constexpr uint32_t kTableHead = 8;
constexpr uint32_t kTableEntrySize = 16;

// Assembled from the highest byte down, which reads little-endian data on any host and at any
// alignment: bytes 10 02 00 00 (hex) give 528.
int32_t SessionReadInt(const uint8_t* at)
{
    uint32_t v = 0;
    for (int32_t i = 3; i >= 0; --i)
        v = v << 8 | at[i];
    return int32_t(v);
}

// The start position every opponent is handed: checkpoint 1 of the current race, or a position
// without road.
AiRoadPos SessionStartPosition()
{
    AiRoadPos start = AiRoadPos::Empty();
    if (gpAI && gpAI->currentRace)
        gpAI->currentRace->GetCheckpoint(1, start);
    return start;
}

void SessionSounds(CarState* car, bool on)
{
    if (auto* sound = static_cast<VehicleSoundEngine*>(car->sound)) {
        if (on)
            sound->Resume();
        else
            sound->Pause();
    }
}

// A negative alpha leaves the display's alpha as it is.
void SessionShow(CarState* car, bool shown, float alpha)
{
    if (!car->display)
        return;
    if (shown)
        car->display->displayFlags |= VehicleBase::kDisplayShown;
    else
        car->display->displayFlags &= uint8_t(~VehicleBase::kDisplayShown);
    if (alpha >= 0.0f)
        car->display->alpha = alpha;
}

void SessionPaint(CarState* car, int32_t paint)
{
    if (car->display && paint >= 0)
        car->display->SetAppearance(car->carId, 0, paint, -1, -1, nullptr, nullptr, nullptr, nullptr);
}

// Longer text is cut to 31 characters and the terminator; null gives an empty name.
void SessionCopy(char (&out)[32], const char* text)
{
    std::snprintf(out, sizeof out, "%s", text ? text : "");
}
} // namespace

int32_t AiRaceOpponentCount(const uint8_t* table)
{
    if (!table)
        return 0;
    // The clamp keeps a negative or oversized count from leading reads past the entries.
    return std::clamp(SessionReadInt(table + kTableHead + kAiRaceOpponentEntries * kTableEntrySize), 0,
                      kAiRaceOpponentEntries);
}

AiRaceOpponentEntry AiRaceOpponentAt(const uint8_t* table, int32_t e)
{
    AiRaceOpponentEntry entry;
    if (!table || e < 0 || e >= AiRaceOpponentCount(table))
        return entry;
    // Entry 1 starts at byte 24, so its car id is at 28, its paint at 32 and its bot row at 36. An
    // index outside the count has already returned a default entry.
    const uint8_t* at = table + kTableHead + uint32_t(e) * kTableEntrySize;
    entry.carId = SessionReadInt(at + 4);
    entry.paint = SessionReadInt(at + 8);
    entry.botRow = SessionReadInt(at + 12);
    return entry;
}

int32_t GetRaceOpponentCount(const AiRaceFacts& race)
{
    // The order decides: a network race or a mission kind other than 3 has no opponents even when
    // the configuration forces a number, and a forced number beats both the two-player case and
    // the race definition.
    if (race.networkRace || race.missionKind != 3)
        return 0;
    if (gAiConfig.ForceNbOpponent >= 0)
        return gAiConfig.ForceNbOpponent;
    if (race.multiplayer[0] && race.multiplayer[1])
        return 1;
    return race.definitionOpponents;
}

int32_t GetRaceOpponentCount()
{
    AiRaceFacts facts;
    if (!gAiRaceFactsSource || !gAiRaceFactsSource(&facts))
        return 0;
    return GetRaceOpponentCount(facts);
}

// Takes the address of the race pointer, so a null at either level answers 0. The facts come from
// the session hook here, not from the current-race source used by the overload without arguments.
int32_t GetRaceOpponentCount(void* const* race)
{
    AiRaceFacts facts;
    if (!race || !*race || !gAiRaceSessionHooks.facts || !gAiRaceSessionHooks.facts(*race, &facts))
        return 0;
    return GetRaceOpponentCount(facts);
}

// ---- participants

GameParticipantOffline::GameParticipantOffline()
{
    SessionCopy(name, "not initialised");
}

void GameParticipantOffline::SetName(const char* text) { SessionCopy(name, text); }

// Can be called again until it succeeds; ready follows the result of the latest call.
bool GameParticipantOffline::Spawn(int32_t mode)
{
    if (isLocalPlayer ? !SpawnLocalPlayer(mode) : !SpawnOpponent(mode)) {
        ready = false;
        return false;
    }
    ready = true;
    // Activation leaves the local player alone; on the grid it takes part in the race, which
    // is what the mechanism's course and results count.
    if (isLocalPlayer)
        active = true;
    // A newly placed opponent is already active, so this brings back one that was eliminated but
    // still has its car.
    if (!active)
        Activate();
    return true;
}

bool GameParticipantOffline::SpawnLocalPlayer(int32_t mode)
{
    if (car) {
        placed = true;
        return true;
    }
    car = AiLocalPlayerCar();
    if (!car)
        return false;
    if (!placed && GetAiRaceCars().HasBody(car)) {
        placed = true;
        const AiFrame grid = AiFrameOf(gridTransform);
        bool networkRace = false;
        AiRaceFacts facts;
        if (gAiRaceFactsSource && gAiRaceFactsSource(&facts))
            networkRace = facts.networkRace;
        // The race tracker and the autopilot exclude each other: the tracker belongs to network
        // races, while the autopilot gives the player's car to an opponent's AI.
        if (networkRace && gAiConfig.PlayerRaceTracker) {
            if (gpAI)
                gpAI->pool.AddPlayerTracker(grid, SessionStartPosition());
        } else if (gAiConfig.IAReplacePlayer && gpAI) {
            gpAI->pool.AddOpponent(car, grid, SessionStartPosition(), mode);
            PhysicsVehicle* vehicle = car->physicsVehicle;
            // Control passes from the player to the AI; ReleaseAll gives it back through
            // playerControl and aiDrive.
            vehicle->playerControl = 0;
            vehicle->aiDrive = 1;
            vehicle->driveState = 2;
        }
    }
    return placed;
}

// Works in three stages: load the resources, instantiate the car once they are loaded, place it
// once it has a body. Each stage is guarded by the member it sets, so a later call goes on from
// the first unfinished one, and the answer stays false until the car is placed.
bool GameParticipantOffline::SpawnOpponent(int32_t mode)
{
    AiRaceCars& cars = GetAiRaceCars();
    if (!resources) {
        VehicleResources* record = cars.AllocResources();
        if (!record)
            return false;
        if (!cars.Load(record, uint32_t(carId), 0, 0, 0, UINT64_MAX, true, false)) {
            // The record goes back and the member stays null, so the next call starts the load
            // afresh.
            cars.FreeResources(record);
            return false;
        }
        resources = record;
    }
    if (!car && cars.IsLoaded(resources)) {
        CarSpawnParams params;
        // Created without a transform and frozen; the teleport below brings it to its grid slot
        // once it has a body.
        params.useTransform = 0;
        params.startFrozen = 1;
        params.collisionMode = 1;
        car = cars.Instantiate(resources, params);
        if (!car)
            return false;
        // Hidden until it is placed, so that it is not seen away from its grid slot.
        SessionShow(car, false, 0.0f);
        SessionPaint(car, paint);
    }
    if (car && !placed && cars.HasBody(car)) {
        SessionShow(car, true, 0.0f);
        SessionPaint(car, paint);
        SeatDriver();
        cars.Teleport(car, gridTransform, true);
        // Readers of the car's motion find the grid pose at once.
        car->motion.worldTransform = gridTransform;
        const AiVehicle* driven = nullptr;
        if (gpAI)
            if (AiVehicle* vehicle = gpAI->pool.AddOpponent(car, AiFrameOf(gridTransform), SessionStartPosition(), mode)) {
                vehicle->driverProfile.botId = driverId;
                vehicle->bhvOpponent.opponentSlot = index;
                vehicle->BeginFadeIn(false);
                driven = vehicle;
            }
        // The car stands at alpha 0 for the fade-in. Without an AI vehicle no fade is begun, so it
        // is made opaque directly.
        if (!driven)
            SessionShow(car, true, 1.0f);
        placed = true;
        active = true;
    }
    return placed;
}

void GameParticipantOffline::SeatDriver()
{
    // Without an avatar bank the car races with no visible driver.
    ScenaricAvatarBank* bank = gpScenaric ? gpScenaric->avatarBank : nullptr;
    if (!bank)
        return;
    AvatarConfiguration configuration;
    bool configured = false;
    if (gpAvatar) {
        // The bot's own look is tried first; an unknown row or a failed load falls back to the
        // default configuration.
        if (const DbBotRow* row = gpAI ? gpAI->botManager.table.Row(driverId) : nullptr)
            configured = gpAvatar->LoadPnjConfiguration(configuration, row->avatarConfiguration.c_str());
        if (!configured)
            configuration = gpAvatar->defaultConfiguration;
    }
    // The participant's avatar overrides apply nothing: nothing writes them or says how they
    // are laid out (README, "What it does not do yet").
    EntityAvatar* avatar = bank->AcquireConfiguredAvatar(configuration, ScenaricAvatarBank::kAnyKey, 3);
    if (!avatar)
        return;
    auto* driver = dynamic_cast<EntityDriver*>(avatar);
    // An avatar that is no driver, or that the car does not take, goes back to the bank at once,
    // or it would remain acquired. One that is seated stays with the car until ReleaseAll.
    if (!driver || !gpScenaric->SeatDriver(car, driver))
        bank->ReleaseAvatar(avatar);
}

void GameParticipantOffline::Activate()
{
    if (!car || active || isLocalPlayer)
        return;
    if (PhysicsVehicle* vehicle = car->physicsVehicle) {
        // The lock covers just this write and ends with the block, before the pool is asked for a
        // vehicle.
        PhysicsLock lock;
        vehicle->controlState = 2;
    }
    // A car still linked to an AI vehicle keeps it; otherwise it gets a new one with the same bot
    // and slot as at the spawn.
    if (!car->aiVehicle && gpAI)
        if (AiVehicle* v = gpAI->pool.AddOpponent(car, AiFrameOf(gridTransform), SessionStartPosition(), 5)) {
            v->driverProfile.botId = driverId;
            v->bhvOpponent.opponentSlot = index;
        }
    SessionShow(car, true, -1.0f);
    SessionSounds(car, true);
    active = true;
}

// Takes the opponent out of the race but keeps its car, resources and placed flag, so Activate can
// return it without loading again.
void GameParticipantOffline::Eliminate()
{
    if (!car || !active || isLocalPlayer)
        return;
    if (PhysicsVehicle* vehicle = car->physicsVehicle) {
        vehicle->holdRequest = 0;
        PhysicsLock lock;
        vehicle->controlState = 1;
    }
    if (gpAI && car->aiVehicle)
        gpAI->pool.RemoveVehicle(car->aiVehicle, "Opponent Eliminated", false);
    SessionShow(car, false, -1.0f);
    SessionSounds(car, false);
    active = false;
}

// ---- the session

bool GameSessionOffline::OnGameEvent(const AiGameEvent& event)
{
    // The session's own service goes before the published one; with neither, the event is not
    // broadcast.
    if (GSAI* service = ai ? ai : gpAI)
        service->BroadcastGameEvent(event);
    // On a stop, each ready car's start transform becomes its grid slot. The broadcast comes
    // first, so the service handles the event with the earlier start transforms.
    if (event.channel == 0 && event.code == AiGameEvent::kStop)
        for (GameParticipantOffline& p : participants)
            if (p.ready && p.car)
                p.car->startTransform = p.gridTransform;
    return true;
}

bool GameSessionOffline::EnsureLocalState(int32_t state)
{
    // An unchanged state is not set again, so repeated calls do not run SetState.
    if (participants[0].GetState() != state)
        participants[0].SetState(state);
    return true;
}

int32_t GameSessionOffline::CountInState(int32_t state) const
{
    int32_t n = 0;
    for (int32_t i = 0; i < total && i < kCapacity; ++i)
        n += participants[i].GetState() == state;
    return n;
}

GameParticipant* GameSessionOffline::GetParticipant(int32_t index)
{
    // The bound is the array's size, not the number taking part, so an unused slot can be
    // returned.
    return index >= 0 && index < kCapacity ? &participants[index] : nullptr;
}

GameParticipant* GameSessionOffline::FindByCarId(int32_t id)
{
    // Several participants may drive the same car id; the lowest slot wins.
    for (int32_t i = 0; i < capacity && i < kCapacity; ++i)
        if (participants[i].car && participants[i].car->carId == id)
            return &participants[i];
    return nullptr;
}

int32_t GameSessionOffline::Command(int32_t code)
{
    switch (code) {
    case kCommandQuery:
        return 1;
    case kCommandInstall:
        Install();
        return total;
    case kCommandSpawn:
        // 0 means that at least one participant is not yet placed, and the command can be sent
        // again.
        return SpawnAll() ? 1 : 0;
    case kCommandRelease:
        ReleaseAll();
        return 0;
    default:
        return 0;
    }
}

void GameSessionOffline::CreateParticipants()
{
    const void* object = RaceObject();
    AiRaceFacts facts;
    if (!object || !gAiRaceSessionHooks.facts || !gAiRaceSessionHooks.facts(object, &facts))
        return;
    localPlayers = 1;
    // One slot is kept for the player, so a large forced number cannot overrun the array.
    opponents = std::min(GetRaceOpponentCount(facts), kCapacity - 1);
    total = opponents + 1;
    const int32_t entries = AiRaceOpponentCount(facts.opponentTable);
    for (int32_t i = 0; i < total; ++i) {
        GameParticipantOffline& p = participants[i];
        // Participant i takes entry i, the player entry 0, and any surplus shares the last one:
        // with 3 entries participant 5 uses entry 2. An empty table gives index 0, which yields a
        // default entry.
        const int32_t e = std::min(i, std::max(entries - 1, 0));
        const AiRaceOpponentEntry entry = AiRaceOpponentAt(facts.opponentTable, e);
        p.isLocalPlayer = i < 1;
        p.index = i;
        if (i == 0) {
            p.SetName(GetProfileList().ActiveName().c_str());
        } else {
            const char* botName = nullptr;
            uint32_t category = 0;
            // A bot row that is not found gives a numbered name, such as "Opponent 03" for slot 3.
            if (gpAiBotRows && gpAiBotRows->Find(entry.botRow, botName, category)) {
                p.SetName(botName);
            } else {
                char text[32];
                std::snprintf(text, sizeof text, "Opponent %02d", i);
                p.SetName(text);
            }
            p.skill = 100;
        }
        p.carId = entry.carId;
        p.paint = entry.paint;
        p.driverId = entry.botRow;
    }
    participants[0].sessionFlag = true;
}

void GameSessionOffline::Install()
{
    CreateParticipants();
    const int32_t n = GetRaceOpponentCount(race);
    const void* object = RaceObject();
    for (int32_t i = 0; i < total; ++i) {
        GameParticipantOffline& p = participants[i];
        Matrix44 grid;
        // The grid is laid out for the opponents and the player together, hence n + 1. When no
        // placement is given, the participant keeps its earlier transform.
        if (gAiRaceSessionHooks.gridPlacement && gAiRaceSessionHooks.gridPlacement(object, i, n + 1, &grid))
            p.gridTransform = grid;
        // An AI vehicle that already exists takes its pose from the new slot and looks up the
        // nearest road position, because a finished spawn does not place it again.
        if (p.ready && p.car && p.car->aiVehicle)
            p.car->aiVehicle->SetPoseFromCar(AiFrameOf(p.gridTransform), true);
    }
    // Comes after the grid transforms, which the spawn uses to place the cars. Its result is not
    // needed here, since later spawn commands continue the work.
    SpawnAll();
}

bool GameSessionOffline::SpawnAll()
{
    bool all = true;
    // Spawn stands before the && so that each participant gets its turn even after another has
    // failed; the other way round, one slow load would hold up all that follow.
    for (int32_t i = 0; i < total; ++i)
        all = participants[i].Spawn(5) && all;
    return all;
}

void GameSessionOffline::ReleaseAll()
{
    AiRaceCars& cars = GetAiRaceCars();
    for (int32_t i = 0; i < total; ++i) {
        GameParticipantOffline& p = participants[i];
        p.driverId = -1;
        p.index = -1;
        if (p.isLocalPlayer) {
            if (gAiConfig.IAReplacePlayer && p.car && p.car->physicsVehicle) {
                p.car->physicsVehicle->playerControl = 1;
                p.car->physicsVehicle->aiDrive = 0;
            }
            // The player's car is only forgotten, not destroyed, as the session did not create it.
            p.car = nullptr;
            p.placed = false;
        } else if (CarState* car = p.car) {
            // The AI vehicle and the driver leave before the car is destroyed, so that neither is
            // left pointing at it.
            if (car->aiVehicle && gpAI)
                gpAI->pool.RemoveVehicle(car->aiVehicle, "RemoveOpponent", false);
            car->aiVehicle = nullptr;
            if (car->driver) {
                // Held in a local because the bank needs the pointer after the car has let go of
                // its driver.
                EntityDriver* driver = car->driver;
                car->DetachDriver();
                if (gpScenaric && gpScenaric->avatarBank)
                    gpScenaric->avatarBank->ReleaseAvatar(driver);
            }
            cars.Uninstantiate(car);
            p.car = nullptr;
            p.placed = false;
            p.ready = false;
        }
        if (!p.isLocalPlayer && p.resources) {
            // The resources go after the car built from them, and the record is freed only once it
            // is unloaded.
            cars.Unload(p.resources);
            cars.FreeResources(p.resources);
        }
        p.resources = nullptr;
    }
}

// Sets up a fixed pair, the player and one bot, without reading race facts or spawning anything.
// The negative paint makes SessionPaint leave the car's look alone.
void GameSessionOffline::SetupMeeting()
{
    total = 2;
    localPlayers = 1;
    opponents = 1;
    participants[0].isLocalPlayer = true;
    GameParticipantOffline& bot = participants[1];
    bot.isLocalPlayer = false;
    bot.SetName("IA 1");
    bot.carId = 1012;
    bot.paint = -1;
    bot.skill = 100;
}
