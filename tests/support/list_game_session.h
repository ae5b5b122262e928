/*
 * Keeps the participants and the received events in public vectors, so a test sets up the race by
 * filling the first and checks what was sent by reading the second. The lookups by index and by
 * car hand out pointers into the participant vector. Fill it before the code under test runs,
 * since growing it can move the elements and leave those pointers dangling.
 */
#pragma once
// A race session over a list the test fills: participants with a name and a car, the race
// events it is sent, and the answers of the offline session to the mechanism's commands
// (156 ready at once, the others 0).

#include "game/mechanism/game_session.h"

#include <string>
#include <vector>

namespace testsupport {

class ListParticipant : public GameParticipant {
public:
    ListParticipant() { active = true; }
    bool IsReady() const override { return true; }
    bool GetSessionFlag() const override { return isLocalPlayer; }
    void Activate() override { active = true; }
    void Eliminate() override { active = false; }
    // The pointer lasts only until the name changes or the participant moves in its vector.
    const char* GetName() const override { return name.c_str(); }
    CarState* GetCar() const override { return car; }

    std::string name;
    CarState* car = nullptr;
};

class ListGameSession : public GameSession {
public:
    void SetContext(void* newContext) override { context = newContext; }
    bool OnGameEvent(const AiGameEvent& event) override
    {
        events.push_back(event);
        return true;
    }
    bool EnsureLocalState(int32_t state) override
    {
        SetLocalState(state);
        return true;
    }
    void SetLocalState(int32_t state) override
    {
        if (GameParticipant* local = Local())
            local->SetState(state);
    }
    int32_t GetCapacity() const override { return 16; }
    int32_t GetParticipantCount() const override { return int32_t(participants.size()); }
    int32_t CountInState(int32_t state) const override
    {
        // An eliminated participant counts for no state: with states 3, 3 and 5 and the second one
        // inactive, CountInState(3) gives 1.
        int32_t n = 0;
        for (const ListParticipant& p : participants)
            n += p.active && p.state == state;
        return n;
    }
    GameParticipant* GetParticipant(int32_t index) override
    {
        // An index outside the list gives null rather than an out-of-range access.
        return index >= 0 && size_t(index) < participants.size() ? &participants[size_t(index)] : nullptr;
    }
    GameParticipant* FindByCarId(int32_t id) override
    {
        const int32_t i = IndexOfCar(id);
        return i < 0 ? nullptr : &participants[size_t(i)];
    }
    // The elements are larger than the returned base type, so the others are reached through
    // GetParticipant, not by stepping this pointer.
    GameParticipant* GetParticipants() override { return participants.empty() ? nullptr : &participants[0]; }
    int32_t GetMaxOpponents() const override { return 8; }
    int32_t Command(int32_t code) override { return code == kCommandSpawn ? 1 : 0; }
    bool IsOnline() const override { return false; }

    std::vector<ListParticipant> participants;
    std::vector<AiGameEvent> events;
    void* context = nullptr;
};

} // namespace testsupport
