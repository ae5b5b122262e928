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

class MngHudChallenge : public Manager {
public:
    const char* GetName() const override { return "MngHudChallenge"; }
    // The per-step update and the stream hook the world mode calls.
    virtual void StepUpdate() {}
    virtual void OnStreamEvent() {}

    GameMechanism* mechanism = nullptr;
};
