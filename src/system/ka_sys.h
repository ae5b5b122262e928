#pragma once
// The engine's system object: brings up SDL, owns the game window, turns SDL's events
// into the process-wide flags and callbacks the rest of the system polls, applies
// window modes and answers questions about the display.
//
// SDL2 stands in for SDL3 here; every SDL call of the engine stays in this unit and in
// the system service.

#include "core/ka_base.h"

#include <cstdint>
#include <functional>
#include <vector>

struct SDL_Window;
union SDL_Event;

// Process-wide window state, read by the render module and the options screens.
extern int32_t gSysWindowWidth;
extern int32_t gSysWindowHeight;
extern int32_t gSysRefreshRate;
extern bool gSysResizePending;
extern bool gSysDisplayChanged;
extern bool gSysNoFocusPause;
extern bool gSysQuitRequested;

struct DisplayModeEntry {
    int32_t width;
    int32_t height;
    int32_t refreshRate; // rounded to the nearest whole hertz
    bool operator==(const DisplayModeEntry&) const = default;
};

// A display mode as the display reports it, before rounding.
struct RawDisplayMode {
    int32_t width;
    int32_t height;
    float refreshRate;
};

// The modes of at least 640x480, without duplicates (same size and rounded rate),
// sorted by width, height and rate.
std::vector<DisplayModeEntry> FilterDisplayModes(const std::vector<RawDisplayMode>& modes);

// Where events go that belong to subsystems outside the system object (the ImGui
// platform layer, the audio engine's mute switch, the input device manager). Unset
// sinks are reported once as open ends.
struct SysEventSinks {
    std::function<bool()> imguiVisible;
    std::function<void(const SDL_Event&)> imguiEvent;
    std::function<void(bool muted)> audioMute;
    std::function<void(float amount)> mouseWheel;
    std::function<void(int32_t instanceId, bool added)> joystick;
};

class kaSys : public kaBase {
public:
    using TextCallback = void (*)(int32_t character);

    static constexpr uint8_t kSwitchCreateWindow = 1u << 0;
    static constexpr uint8_t kSwitchRunning = 1u << 1;
    static constexpr int32_t kErrorInit = 4;

    kaSys();
    ~kaSys() override;

    int32_t Init() override;
    void Shutdown() override;

    void PumpEvents();
    // Handles one event as the pump does (tests push synthetic events through here).
    void HandleEvent(const SDL_Event& event);
    void SetTextCallback(TextCallback callback) { textCallback = callback; }
    void SetVideoMode(int32_t width, int32_t height, int32_t modeKind, bool windowed);
    bool IsVideoModeCurrent(int32_t modeKind, bool windowed) const;
    void GetDisplayModes(std::vector<DisplayModeEntry>& list) const;
    float GetContentScale() const;
    int32_t GetCurrentRefreshRate() const;
    void GetMousePosition(double& x, double& y) const;
    void SetRelativeMouseMode(bool enabled);
    void ShowCursor(bool visible);

    SDL_Window* GetWindow() const { return window; }
    uint64_t GetCounterBase() const { return counterBase; }
    int32_t GetError() const { return error; }
    bool IsRunning() const { return (switches & kSwitchRunning) != 0; }
    uint8_t GetSwitches() const { return switches; }
    void SetCreateWindow(bool create)
    {
        switches = create ? uint8_t(switches | kSwitchCreateWindow) : uint8_t(switches & ~kSwitchCreateWindow);
    }
    SysEventSinks& Sinks() { return sinks; }

private:
    void ReadWindowSize();

    SDL_Window* window = nullptr;
    TextCallback textCallback = nullptr;
    uint64_t counterBase = 0;
    int32_t error = 0;
    uint8_t switches = kSwitchCreateWindow | kSwitchRunning;
    int32_t fullscreenMode = -1;
    bool windowed = false;
    SysEventSinks sinks;
};

extern kaSys gKaSys;
