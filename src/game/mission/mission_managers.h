#pragma once
// The mission managers the game modes own: the front-end music and the rentals (the HUD and
// its GPS live in game/mng_hud and game/mng_gps). Their behaviour comes with the missions.

#include "core/logger.h"
#include "game/mng_gps.h"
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
