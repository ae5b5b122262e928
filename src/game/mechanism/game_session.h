#pragma once
// The participants of a race and the commands and race events the mechanism sends them. The
// offline session of the AI service (races against AI opponents) is the one the game builds;
// the mechanism sees only this interface.

#include "ai/ai_game_event.h"

#include <cstdint>
#include <vector>

class CarState;

// One participant: the local player or an opponent, with its car, name and race state. The
// race mechanism gives the state its meaning (5 finished, 7 racing) and keeps its course
// values here.
class GameParticipant {
public:
    virtual ~GameParticipant() = default;
    // The car is on the grid.
    virtual bool IsReady() const = 0;
    virtual bool GetSessionFlag() const = 0;
    virtual bool QueryFlag() const { return false; }
    // Takes part in the race again, or no more.
    virtual void Activate() = 0;
    virtual void Eliminate() = 0;
    virtual int32_t GetState() const { return state; }
    virtual void SetState(int32_t value) { state = value; }
    virtual const char* GetName() const = 0;
    virtual CarState* GetCar() const = 0;

    int32_t state = 0;
    // Whether it races (set by Activate, cleared by Eliminate) and is the local player, and its
    // car's database id.
    bool active = false;
    bool isLocalPlayer = false;
    int32_t carId = -1;
    // The course: the race value at the finish, checkpoints passed (counted through the laps),
    // the race time of the last one in hundredths, the lap, the live position and the rank in
    // the results (-1 when not finished), and the penalty ratio.
    int32_t raceValue = 0;
    int32_t passed = 0;
    uint32_t raceTime = 0;
    int32_t lap = 0;
    int32_t position = 0;
    int32_t resultRank = -1;
    float penaltyRatio = 0.0f;
};

class GameSession {
public:
    // A progress message of the race: {kind, 0, value, time, lap}.
    struct ProgressMessage {
        int32_t kind, zero, value;
        float time;
        int32_t lap;
    };
    // The commands of the mechanism (Command).
    static constexpr int32_t kCommandQuery = 153;
    static constexpr int32_t kCommandPrepare = 154;
    static constexpr int32_t kCommandInstall = 155;
    static constexpr int32_t kCommandSpawn = 156;
    static constexpr int32_t kCommandLoaded = 157;
    static constexpr int32_t kCommandRelease = 158;

    virtual ~GameSession() = default;
    // The mechanism that runs the race (null: none).
    virtual void SetContext(void* context) = 0;
    virtual bool QueryFlag() const { return false; }
    // A race event for every participant; always true.
    virtual bool OnGameEvent(const AiGameEvent& event) = 0;
    // The local player's state: set unless it has it already (true), or set.
    virtual bool EnsureLocalState(int32_t state) = 0;
    virtual void SetLocalState(int32_t state) = 0;
    virtual int32_t GetCapacity() const = 0;
    virtual int32_t GetParticipantCount() const = 0;
    // Participants among the first GetParticipantCount in that state.
    virtual int32_t CountInState(int32_t state) const = 0;
    // Null outside the capacity.
    virtual GameParticipant* GetParticipant(int32_t index) = 0;
    virtual GameParticipant* FindByCarId(int32_t carId) = 0;
    virtual GameParticipant* GetParticipants() = 0;
    virtual int32_t QueryIndex() const { return -1; }
    // The id of the countdown a finished participant starts (0 offline).
    virtual int32_t GetCountdownId() const { return 0; }
    virtual bool QueryEnabled() const { return true; }
    virtual int32_t GetMaxOpponents() const = 0;
    virtual int32_t Command(int32_t code) = 0;
    virtual bool IsOnline() const = 0;
    // The race starts and ends (nothing offline).
    virtual void OnRaceStart() {}
    virtual void OnRaceEnd() {}

    // Shorthands of the mechanism over the operations above.
    const GameParticipant* GetParticipant(int32_t index) const
    {
        return const_cast<GameSession*>(this)->GetParticipant(index);
    }
    GameParticipant* Local()
    {
        for (int32_t i = 0; i < GetParticipantCount(); ++i)
            if (GameParticipant* p = GetParticipant(i); p && p->isLocalPlayer)
                return p;
        return nullptr;
    }
    // The first participant of the race with that car id (its carId), -1 when none.
    int32_t IndexOfCar(int32_t id) const
    {
        for (int32_t i = 0; i < GetParticipantCount(); ++i)
            if (const GameParticipant* p = GetParticipant(i); p && p->carId == id)
                return i;
        return -1;
    }
    void PostRaceEvent(int32_t channel, int32_t code) { OnGameEvent(AiGameEvent{channel, code}); }
    // The race's progress messages (an online session sends them on; offline they are kept).
    virtual void PostProgress(const ProgressMessage& message) { progressMessages.push_back(message); }

    std::vector<ProgressMessage> progressMessages;
};
