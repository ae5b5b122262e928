#pragma once
// The running game mode as the engine and the services below the game see it: its id, fade
// and state flags, the one-frame steps the engine instance drives and the whole life the mode
// loop runs. The game's mode framework implements it; no mode runs while `gpRunningMode` is
// null.

#include <cstdint>

class EngineInstance;

class RunningMode {
public:
    // Fade flags word.
    static constexpr uint32_t kFadeWaitFrames = 1u << 0;
    static constexpr uint32_t kFadeInBefore2D = 1u << 1;
    static constexpr uint32_t kFadeOutBefore2D = 1u << 2;
    static constexpr uint32_t kFadeInAfter2D = 1u << 3;
    static constexpr uint32_t kFadeOutAfter2D = 1u << 4;
    static constexpr uint32_t kFadeLoadingScreen = 1u << 5;
    static constexpr uint32_t kFadeFlagsDefault = 57;
    static constexpr uint32_t kFadeFlagsVideoBumper = 48;

    // Flags byte.
    static constexpr uint8_t kFlagExit = 1u << 0;
    static constexpr uint8_t kFlagPaused = 1u << 1;
    static constexpr uint8_t kFlagDraw = 1u << 4;
    static constexpr uint8_t kFlagSaveWaiting = 1u << 5;
    static constexpr uint8_t kFlagFadesAdvance = 1u << 6;

    RunningMode() = default;
    RunningMode(const RunningMode&) = delete;
    RunningMode& operator=(const RunningMode&) = delete;
    virtual ~RunningMode() = default;

    // Runs the mode's whole life; the engine instance passes itself.
    virtual void Run(EngineInstance* instance) = 0;
    // The mode's own step of a frame, after the services.
    virtual void Update(float delta, float time) {}
    // The step of the mode's managers of one update phase.
    virtual void UpdateManagers(float delta, float time, int32_t phase) = 0;
    // The mode's part of the debug menu.
    virtual void DrawDebugMenu(float delta) {}

    // The loop ends after this frame (unless paused).
    void Exit() { flags |= kFlagExit; }
    bool IsExitRequested() const { return (flags & kFlagExit) != 0; }
    void SetPaused(bool paused) { SetFlag(kFlagPaused, paused); }
    bool IsPaused() const { return (flags & kFlagPaused) != 0; }
    // Whether the fades advance (a popup over the mode holds them).
    void SetFadesAdvance(bool advance) { SetFlag(kFlagFadesAdvance, advance); }
    uint8_t GetFlags() const { return flags; }
    uint32_t GetFadeFlags() const { return fadeFlags; }
    void SetFadeFlags(uint32_t value) { fadeFlags = value; }
    int32_t GetModeId() const { return modeId; }
    void SetModeId(int32_t id) { modeId = id; }

protected:
    void SetFlag(uint8_t bit, bool on) { flags = on ? uint8_t(flags | bit) : uint8_t(flags & ~bit); }

    uint32_t fadeFlags = kFadeFlagsDefault;
    int32_t modeId = -1;
    uint8_t flags = kFlagDraw | kFlagFadesAdvance;
};

// The mode that runs now; null between modes. The game's mode sets it while it lives.
extern RunningMode* gpRunningMode;

// Set while the GENERAL movie shows its loading label; the fade-in clears it.
extern bool gLoadingScreenShown;

// Ends the running mode and, after it, the program.
void QuitGame();
