#pragma once
// The debug service: F1 shows or hides the debug menu, F2 freezes and unfreezes game time, F3
// shows or hides the running game mode's debug window. Each key acts once per press.

#include "game_system.h"

#include <cstdint>
#include <vector>

class EngineInstance;

// SDL's scancodes of the three keys.
constexpr int kDebugScancodeF1 = 58;
constexpr int kDebugScancodeF2 = 59;
constexpr int kDebugScancodeF3 = 60;

class GSDebug : public GameSystem {
public:
    GSDebug();
    ~GSDebug() override;

    const char* GetName() const override { return "Service : Debug"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Release() override;

    // The keyboard state read each update, indexed by scancode; null reads SDL's own.
    void SetKeyboardState(const uint8_t* keys) { keyboard = keys; }

    bool IsPaused() const { return paused; }
    bool IsDebugMenuShown() const { return debugMenuShown; }
    bool IsModeMenuShown() const { return modeMenuShown; }

private:
    const uint8_t* keyboard = nullptr;
    bool paused = false;
    bool f2Held = false;
    bool debugMenuShown = false;
    bool f1Held = false;
    bool modeMenuShown = false;
    bool f3Held = false;
};

extern GSDebug* gpDebug;

// The debug menu's pieces that do not need ImGui's widgets.
// Chooses a game mode in the menu: the active mode does nothing; another one ends the running
// mode and requests the chosen one (refused while the mode-change lock is set). A mode the
// instance cannot build is refused too.
void DebugMenuChooseGameMode(EngineInstance& instance, int32_t modeId);
// The services the "Game Services" list shows after its first pass: those with a panel whose
// lower-cased display name contains the filter (an empty filter keeps all).
std::vector<GameSystem*> DebugMenuListedServices(const EngineInstance& instance, const char* filter);
// The list's first pass (calling every panel once without headers) happens once per run.
bool IsDebugMenuFirstPassDone();
void ResetDebugMenuFirstPass();
