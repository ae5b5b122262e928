#pragma once
// The mission and HUD managers the game modes own: the front-end music, the rentals and
// the challenge HUD. Their behaviour comes with the missions and HUD.

#include "core/logger.h"
#include "game_system.h"

class Entity;
class GameMechanism;
class MngActor;
struct Matrix44;

class MngMusic;
// The music manager of the running scene mode (null when none exists).
inline MngMusic* gpMngMusic = nullptr;

class MngMusic : public Manager {
public:
    MngMusic() { gpMngMusic = this; }
    ~MngMusic() override
    {
        if (gpMngMusic == this)
            gpMngMusic = nullptr;
    }
    const char* GetName() const override { return "MngMusic"; }
    // Loads and starts a music track at the volume.
    virtual void LoadMusic(const char* /*name*/, float /*volume*/)
    {
        UNIMPLEMENTED_ONCE(); // the music streams of the missions and HUD
    }

    // Set when a track was asked to play, cleared when the front end stops its music.
    bool playRequest = false;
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

// The pedestrian extension of the world modes: the pedestrians standing at the spots that a
// sector's placements name "S_TNS". Installed by the pedestrian service.
class MngPedestrians : public Manager {
public:
    const char* GetName() const override { return "MngPedestrians"; }
    // A pedestrian entity at the placement (absolute world matrix), owned by the manager of
    // actors; null when none is spawned.
    virtual Entity* SpawnAtPlacement(MngActor& actors, const Matrix44& placement) = 0;
};

inline MngPedestrians* gpMngPedestrians = nullptr;
inline bool PedestriansInstalled()
{
    return gpMngPedestrians != nullptr;
}
