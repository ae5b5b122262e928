#pragma once
// The offline race session: the participants of a race against AI opponents. It decides how
// many opponents the race has, names them, loads their cars, seats their drivers, places
// everything on the grid and hands each opponent car to the AI pool as a race opponent. The
// AI service owns the one session of the program; the mission mode binds it to its race and
// drives it by commands, the free-ride meeting fills it directly.

#include "core/matrix44.h"
#include "game/mechanism/game_session.h"

#include <cstdint>

class GSAI;
struct VehicleResources;

// What the opponent count is decided from: the scenario's flags and the current race object.
struct AiRaceFacts {
    bool networkRace = false;
    bool multiplayer[2] = {false, false};
    // The mission kind of the race object (3: a race; -1: no race object).
    int32_t missionKind = -1;
    // The opponent count of the race object's definition.
    int32_t definitionOpponents = 0;
    // The definition's opponent table: an 8-byte head, up to 8 entries of 16 bytes (a value
    // not used here, car id, paint index, bot row index, little-endian), then the entry count.
    // Null: no table.
    const uint8_t* opponentTable = nullptr;
};

// One entry of an opponent table.
struct AiRaceOpponentEntry {
    int32_t carId = -1;
    int32_t paint = -1;
    int32_t botRow = -1;
};
constexpr int32_t kAiRaceOpponentEntries = 8;
// The table's entry count (0 without a table, at most 8) and entry e (a default entry outside
// the table).
int32_t AiRaceOpponentCount(const uint8_t* table);
AiRaceOpponentEntry AiRaceOpponentAt(const uint8_t* table, int32_t e);

// Where the running game mode publishes the facts of its current race; unset or false: no race.
inline bool (*gAiRaceFactsSource)(AiRaceFacts* out) = nullptr;

// What the mode that binds the session tells of a race object: its facts and the grid
// transform of slot i of n cars. Unset or false: no race, no grid place.
struct AiRaceSessionHooks {
    bool (*facts)(const void* raceObject, AiRaceFacts* out) = nullptr;
    bool (*gridPlacement)(const void* raceObject, int32_t slot, int32_t count, Matrix44* out) = nullptr;
};
extern AiRaceSessionHooks gAiRaceSessionHooks;

// 0 in a network race or for a race object of another kind than a race; ForceNbOpponent
// when it is 0 or more; 1 with both multiplayer flags; else the definition's count.
int32_t GetRaceOpponentCount(const AiRaceFacts& race);
// The count of the current race (0 without one).
int32_t GetRaceOpponentCount();
// The count of the race the reference holds (0 without one).
int32_t GetRaceOpponentCount(void* const* race);

class GameSessionOffline;

class GameParticipantOffline : public GameParticipant {
public:
    GameParticipantOffline();

    bool IsReady() const override { return ready; }
    bool GetSessionFlag() const override { return sessionFlag; }
    // A car that races again: present in the race, driven by an AI vehicle, shown and heard.
    void Activate() override;
    // Out of the race: its AI vehicle removed ("Opponent Eliminated"), hidden and silenced.
    void Eliminate() override;
    const char* GetName() const override { return name; }
    CarState* GetCar() const override { return car; }

    // One spawning step (the local player's car, or an opponent's banks, car and grid place);
    // true once the participant is on the grid.
    bool Spawn(int32_t mode);
    void SetName(const char* text);

    int32_t reserved = -1;
    Matrix44 gridTransform;
    int32_t paint = -1;
    int32_t driverId = -1; // the bot row of the driver
    uint8_t avatarOverrides[64] = {};
    int32_t index = -1;    // also the AI vehicle's race participant index
    int32_t skill = 0;
    bool ready = false;
    bool sessionFlag = false;
    VehicleResources* resources = nullptr;
    CarState* car = nullptr;
    bool placed = false;
    char name[32] = "not initialised";

private:
    bool SpawnLocalPlayer(int32_t mode);
    bool SpawnOpponent(int32_t mode);
    void SeatDriver();
};

class GameSessionOffline : public GameSession {
public:
    static constexpr int32_t kCapacity = 16;

    explicit GameSessionOffline(GSAI* owner = nullptr) : ai(owner) {}

    void SetContext(void* newContext) override { context = newContext; }
    // Every opponent hears the event; a stop puts each car's grid place as its start transform.
    bool OnGameEvent(const AiGameEvent& event) override;
    bool EnsureLocalState(int32_t state) override;
    void SetLocalState(int32_t state) override { participants[0].SetState(state); }
    int32_t GetCapacity() const override { return capacity; }
    int32_t GetParticipantCount() const override { return total; }
    int32_t CountInState(int32_t state) const override;
    GameParticipant* GetParticipant(int32_t index) override;
    GameParticipant* FindByCarId(int32_t carId) override;
    GameParticipant* GetParticipants() override { return participants; }
    int32_t GetMaxOpponents() const override { return 8; }
    // 153 answers 1; 155 creates and places the participants and answers their number; 156
    // spawns them and answers whether all are ready; 158 releases them; others answer 0.
    int32_t Command(int32_t code) override;
    bool IsOnline() const override { return false; }

    // The free-ride meeting's one-against-one: the player and "IA 1" (car 1012).
    void SetupMeeting();

    // The location holding the race object (the mission mode's), null until bound.
    void* const* race = nullptr;
    GSAI* ai = nullptr;
    void* context = nullptr;
    int32_t capacity = kCapacity;
    int32_t total = 0;
    int32_t localPlayers = 0;
    int32_t opponents = 0;
    GameParticipantOffline participants[kCapacity];

private:
    void CreateParticipants();
    void Install();
    bool SpawnAll();
    void ReleaseAll();
    const void* RaceObject() const { return race ? *race : nullptr; }
};
