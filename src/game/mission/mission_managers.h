#pragma once
// The mission and HUD managers the game modes own: the front-end music, the rentals and
// the challenge HUD. Their behaviour comes with the missions and HUD.

#include "game_system.h"

class GameMechanism;

class MngMusic : public Manager {
public:
    const char* GetName() const override { return "MngMusic"; }
};

class MngRental : public Manager {
public:
    const char* GetName() const override { return "MngRental"; }
};

// The GPS display of the missions: its two display switches (a run saves and clears them and
// puts them back at its end) and the number of participants it guides.
class MngGPS : public Manager {
public:
    const char* GetName() const override { return "MngGPS"; }
    void SetParticipantCount(int32_t count) { participantCount = count; }

    uint8_t displaySwitches[2] = {1, 1};
    int32_t participantCount = 0;
};

inline MngGPS* gpMngGPS = nullptr;

class MngHudChallenge : public Manager {
public:
    const char* GetName() const override { return "MngHudChallenge"; }
    // The per-step update and the stream hook the world mode calls.
    virtual void StepUpdate() {}
    virtual void OnStreamEvent() {}

    GameMechanism* mechanism = nullptr;
};
