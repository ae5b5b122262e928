#pragma once
// MngWorld ("World"): drives the world streaming for the mode that owns it. It places the
// stream position when the mode starts, runs the streaming update every frame, and when the
// mode stops remembers where the player's vehicle stands so that the next mode starts there.
// Its presence tells other subsystems that a streamed world exists.

#include "game_system.h"

#include <cstdint>

class MngWorld : public Manager {
public:
    // A flag of the world modes: the world is drawn (cleared while the player's car is switched).
    static constexpr uint32_t kFlagDraw = 1u << 8;

    MngWorld();
    ~MngWorld() override;

    const char* GetName() const override { return "World"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float delta, float time) override;
    void Stop() override;
    void Release() override;

    uint8_t byte0 = 1;
    // While set with the active byte, avatars move the stream position to themselves.
    uint8_t follow = 0;
    uint8_t byte2 = 1;
    // Whether the world is being streamed.
    uint8_t active = 1;
    uint32_t flags = kFlagDraw;
    // Set while the player's car is moved to a new place, cleared once it has arrived.
    uint8_t teleporting = 0;
    // While set the car-state update does not stream at the camera when it would.
    uint8_t noCamera = 0;
    // While set streaming follows the active camera and not a player's car (the world viewer).
    uint8_t streamFromCamera = 0;
    // Set while the world map shows the world from above.
    uint8_t mapView = 0;
    // Set while the lobby's route preview is not the camera (cleared while it previews).
    uint8_t routePreview = 0;
};

inline MngWorld* gpMngWorld = nullptr;
