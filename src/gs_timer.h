#pragma once
// The frame timer: measures each frame, caps the frame rate and turns real time into
// game time.

#include "game_system.h"

#include <cstdint>
#include <functional>

// Fixed-time mode of the system configuration (its timer command writes it).
struct TimerFixedTime {
    bool enabled = false;
    int32_t verticalBlanks = 1;
    float step = 1.0f / 60.0f;
};
extern TimerFixedTime gTimerFixedTime;

// The clock the timer reads; tests inject their own.
struct TimerClock {
    std::function<uint64_t()> nowNs;          // nanosecond tick counter
    std::function<void(uint64_t)> sleepNs;    // nanosecond delay
    std::function<bool(uint64_t&)> counter;   // performance counter; false when unreadable
    std::function<uint64_t()> frequency;      // performance counter frequency
    std::function<uint64_t()> counterBase;    // the counter at system start-up
    static TimerClock System();
};

class GSTimer : public GameSystem {
public:
    GSTimer();
    explicit GSTimer(TimerClock clock);
    ~GSTimer() override;

    const char* GetName() const override { return "Service : Timer"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override { Tick(); }
    void Release() override {}
    // The panel in the debug menu, drawn by the debug tools' timer panel while they run;
    // without one the timer has no panel.
    void DrawDebug(float delta) override;

    // Back to the clock of a fresh install: speed 1, game time and delta 0.
    void ResetGameClock();
    // One frame: cap, measure, accumulate. Returns the new game time.
    float Tick();

    float GetSystemTime() const { return systemTime; }
    float GetSystemDelta() const { return systemDelta; }
    float GetGameSpeed() const { return gameSpeed; }
    void SetGameSpeed(float speed) { gameSpeed = speed; }
    float GetGameTime() const { return gameTime; }
    float GetGameDelta() const { return gameDelta; }
    float GetRawDelta() const { return rawDelta; }

    static int32_t GetMaxFrameRate();
    // Negative values store 0; clears the command-line flag.
    static void SetMaxFrameRate(int32_t framesPerSecond);
    // The debug panel's slider: stores the value and leaves the command-line flag alone.
    static void SetMaxFrameRateKeepingSource(int32_t framesPerSecond);
    static bool IsMaxFrameRateFromCommandLine();
    // The -maxfps option.
    static void SetMaxFrameRateFromCommandLine(const char* value);

    // The frame mode (5: fixed steps, as a recording plays back) and the sub-frames of a
    // frame in it; the vehicles' display blend reads both. Written by their callers.
    static constexpr int32_t kFixedStepMode = 5;
    int32_t mode = 0;
    int32_t subFrameCount = 1;
    // The game speed kept while the replay pauses it.
    float savedGameSpeed = 1.0f;

private:
    TimerClock clock;
    // The float fields are derived from 64-bit accumulators, so deltas stay exact after
    // hours of play.
    double systemTimeAccumulated = 0.0;
    double gameTimeAccumulated = 0.0;
    double lastStampMs = 0.0;
    float systemTime = 0.0f;
    float systemDelta = 0.0f;
    float gameSpeed = 1.0f;
    float gameTime = 0.0f;
    float gameDelta = 0.0f;
    float rawDelta = 0.0f;
    float lastStamp = 0.0f;
};

extern GSTimer* gpTimer;

// The timer's debug panel. Unset: the timer has no panel.
using TimerPanel = void (*)(GSTimer& timer, float delta);
extern TimerPanel gTimerPanel;
