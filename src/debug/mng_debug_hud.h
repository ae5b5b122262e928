#pragma once
// The debug HUD manager of the scene-based game modes: with -fps the version and the frame
// rate, with -pos the positions of the player's car and the active camera and the current
// world sector, as plain debug text over the game.

#include "game_system.h"

#include <cstdint>
#include <functional>

// The process-wide switches of the -fps and -pos options.
extern bool gDebugHudShowFps;
extern bool gDebugHudShowPositions;

// What the HUD reads of other subsystems; a source that is unset or answers false is skipped.
struct DebugHudSources {
    // The floating origin, when one is set.
    std::function<bool(float origin[3])> floatingOrigin;
    // The player car entity's position (origin-relative).
    std::function<bool(float position[3])> playerCarPosition;
    // The active camera's position (its camera-to-world translation) and name.
    std::function<bool(float position[3], const char*& name)> activeCamera;
    // The four numbers of the world streaming manager's current sector.
    std::function<bool(int32_t sector[4])> currentSector;
};
// The sources in use; the floating origin is the world-streaming service's.
DebugHudSources& GetDebugHudSources();
void ResetDebugHudSources();

class MngDebugHUD : public Manager {
public:
    MngDebugHUD();
    ~MngDebugHUD() override;

    const char* GetName() const override { return "MngDebugHUD"; }
    void Draw() override;

    // The debug switch that the shop and garage screens test (off unless a debug view sets it).
    bool IsDebugSwitchOn() const { return debugSwitch; }
    void SetDebugSwitch(bool on) { debugSwitch = on; }

private:
    bool debugSwitch = false;
};

extern MngDebugHUD* gpDebugHUD;
