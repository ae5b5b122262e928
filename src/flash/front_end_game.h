#pragma once
// The parts of the game the front end talks to, published by the game's own classes while they
// live: the scene mode that runs, its music, the scenario service and the tutorial service. Without one
// the front end does without it.

#include <cstdint>

class FlashPlayer;

// A scene mode (the game's scene modes derive from it).
class FrontEndScene {
public:
    virtual ~FrontEndScene() = default;
    // A menu took the input: the player stops driving.
    virtual void SuspendPlayerControl() = 0;
    // The music the scene plays instead of its mode's; null or empty: none.
    virtual const char* GetMusicOverride() const = 0;
};

// The music manager of the running scene mode.
class FrontEndMusic {
public:
    virtual ~FrontEndMusic() = default;
    // Asks for a track of "Sound/Musics/" at the volume.
    virtual void LoadMusic(const char* name, float volume) = 0;

    // Bit 0: music wanted (set by the modes and the front-end sound layer, cleared by its
    // stop-music handler).
    int32_t playRequested = 0;
};

// What the front end asks of the scenario service (the scenario fills it; unset: no scenario).
struct FrontEndScenarioHooks {
    // Whether a scenario service exists; unset: none.
    bool (*present)() = nullptr;
    // The kind and sub-kind of the spot the player is at; false at none. Unset: at none.
    bool (*currentSpotKinds)(int32_t& kind, int32_t& subKind) = nullptr;
    // A movie's texts were just set: the scripted tutorial writes its flags into it. Unset:
    // nothing is written.
    void (*writeTutorialMovieFlags)(FlashPlayer* movie) = nullptr;
};

// The tutorial service.
class FrontEndTutorial {
public:
    virtual ~FrontEndTutorial() = default;
    // A popup opened over the hints (true) or closed (false).
    virtual void SetPopupOpen(bool open) = 0;
    // The map screen opened.
    virtual void OnMapOpened() = 0;
    // A mode's screen was handed over: the context help of a kind shows in its movie.
    virtual void ShowContextHelp(FlashPlayer* movie, int32_t kind) = 0;
};

// The latest scene, music manager and tutorial service that live (each sets and clears its
// own), null while none does.
extern FrontEndScene* gpFrontEndScene;
extern FrontEndMusic* gpFrontEndMusic;
extern FrontEndTutorial* gpFrontEndTutorial;
extern FrontEndScenarioHooks gFrontEndScenarioHooks;
