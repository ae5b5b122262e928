#pragma once
// The HUD's two members that guide the player: the GPS track (`MngGPS`) and the minimap
// (`HudMinimap`). The HUD drives them every frame; their own drawing and route work arrive
// with the minimap and GPS guidance, until then they keep the state others read and stay
// inert.

#include "ai/ai_route_request.h"
#include "game_system.h"

#include <cstdint>

class FlashPlayer;

// The GPS display of the missions: its two display switches (a run saves and clears them and
// puts them back at its end) and the number of participants it guides.
class MngGPS : public Manager {
public:
    const char* GetName() const override { return "MngGPS"; }
    void SetParticipantCount(int32_t count) { participantCount = count; }

    // What the HUD calls: once at its init, when its movies are bound, every frame, and at its
    // stop and release.
    bool Init(EngineInstance*) override { return true; }
    void Start() override {}
    void Update(float, float) override {}
    void Stop() override {}
    void Release() override {}

    uint8_t displaySwitches[2] = {1, 1};
    int32_t participantCount = 0;
    // The route the GPS guides along (empty until the guidance sets one); the debug race
    // finishes at its destination.
    AiRouteRequest route;
};

inline MngGPS* gpMngGPS = nullptr;

// The HUD minimap: bound to the HUD movie's "/hud/minimap", given the GPS at the HUD's init.
// Its zoom state is what the HUD's heading step reads.
class HudMinimap {
public:
    void Init() { initialised = true; }
    void Bind(FlashPlayer* movie, const char* basePath)
    {
        this->movie = movie;
        this->basePath = basePath;
    }
    void SetGps(MngGPS* gps) { this->gps = gps; }
    void Update(float) {}
    void CycleZoom() {}
    void Release()
    {
        initialised = false;
        movie = nullptr;
    }
    bool IsInitialised() const { return initialised; }
    // The draw list arrives with the minimap's drawing.
    bool HasDrawList() const { return false; }

    // Zoom transition (0 to 1), zoom level and the level before it.
    float zoomTransition = 1.0f;
    int32_t zoomLevel = 0;
    int32_t previousZoomLevel = 0;

    bool initialised = false;
    FlashPlayer* movie = nullptr;
    const char* basePath = nullptr;
    MngGPS* gps = nullptr;
};
