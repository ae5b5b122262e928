/*
 * Measures the length of each frame and keeps two clocks from it: system time, which adds up the
 * measured delta, and game time, which scales it by the game speed. Update runs Tick, which first
 * sleeps out the frame cap, then measures, then accumulates. The cap and its command-line flag
 * belong to the program rather than to a timer object, so they can be set before a timer exists.
 */
#include "gs_timer.h"

#include "core/arg_parser.h"
#include "core/logger.h"
#include "platform/clock.h"
#include "system/ka_sys.h"

#include <cstdlib>

GSTimer* gpTimer = nullptr;
TimerPanel gTimerPanel = nullptr;

void GSTimer::DrawDebug(float delta)
{
    if (gTimerPanel)
        gTimerPanel(*this, delta);
    else
        GameSystem::DrawDebug(delta);
}
TimerFixedTime gTimerFixedTime;

namespace {

int32_t gMaxFrameRate = 0;
bool gMaxFrameRateFromCommandLine = false;
// Zero means that no frame has ended yet, so the first Tick does not sleep.
uint64_t gLastFrameEndNs = 0;

const ArgRegistration kMaxFpsOption{"maxfps", [](const char* v) { GSTimer::SetMaxFrameRateFromCommandLine(v); }};

} // namespace

TimerClock TimerClock::System()
{
    TimerClock c;
    c.nowNs = [] { return platform::MonotonicNs(); };
    c.sleepNs = [](uint64_t ns) { platform::SleepNs(ns); };
    c.counter = [](uint64_t& value) {
        value = platform::PerformanceCounter();
        return true;
    };
    c.frequency = [] { return platform::PerformanceFrequency(); };
    c.counterBase = [] { return gKaSys.GetCounterBase(); };
    return c;
}

GSTimer::GSTimer() : GSTimer(TimerClock::System()) {}

GSTimer::GSTimer(TimerClock timerClock) : clock(std::move(timerClock))
{
    ASSERT(gpTimer == nullptr);
    gpTimer = this;
}

GSTimer::~GSTimer()
{
    if (gpTimer == this)
        gpTimer = nullptr;
}

bool GSTimer::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    // Only the game clock goes back to zero; system time and the last stamp run on.
    ResetGameClock();
    return true;
}

void GSTimer::ResetGameClock()
{
    gameTime = 0.0f;
    gameDelta = 0.0f;
    gameTimeAccumulated = 0.0;
    gameSpeed = 1.0f;
}

float GSTimer::Tick()
{
    // Frame cap: sleep out the rest of the period (no spinning).
    if (gMaxFrameRate > 0 && gLastFrameEndNs != 0) {
        // A cap of 60 gives a period of 16666666 ns; a frame that took 10000000 ns sleeps the
        // remaining 6666666.
        const uint64_t period = 1000000000ull / uint64_t(gMaxFrameRate);
        const uint64_t now = clock.nowNs();
        const uint64_t elapsed = now - gLastFrameEndNs;
        if (elapsed < period)
            clock.sleepNs(period - elapsed);
    }
    // Read again after the sleep, so that the next period starts from the real wake-up time.
    gLastFrameEndNs = clock.nowNs();

    double raw;
    if (gTimerFixedTime.enabled) {
        raw = double(float(gTimerFixedTime.verticalBlanks) * gTimerFixedTime.step);
        // The stamp takes the step read as milliseconds, so the first measured frame after
        // fixed time is switched off measures from near start-up and is clamped.
        lastStampMs = raw;
    } else {
        uint64_t counter = 0;
        if (!clock.counter(counter))
            counter = 0;
        const uint64_t base = clock.counterBase();
        const uint64_t frequency = clock.frequency();
        const double ms = frequency ? double(counter - base) * 1000.0 / double(frequency) : 0.0;
        raw = (ms - lastStampMs) * 0.001;
        // A stall, such as a long load, counts as one second at most, which keeps the game from
        // leaping ahead.
        if (raw >= 1.0)
            raw = 1.0;
        lastStampMs = ms;
    }

    rawDelta = float(raw);
    lastStamp = float(lastStampMs);
    systemTimeAccumulated += raw;
    // A measured 0.02 s at speed 0.5 advances the game by 0.01 s; speed 0 freezes game time while
    // system time goes on.
    const double game = raw * double(gameSpeed);
    gameTimeAccumulated += game;
    gameDelta = float(game);
    gameTime = float(gameTimeAccumulated);
    systemTime = float(systemTimeAccumulated);
    systemDelta = rawDelta;
    return gameTime;
}

int32_t GSTimer::GetMaxFrameRate()
{
    return gMaxFrameRate;
}

void GSTimer::SetMaxFrameRate(int32_t framesPerSecond)
{
    gMaxFrameRate = framesPerSecond < 0 ? 0 : framesPerSecond;
    gMaxFrameRateFromCommandLine = false;
}

void GSTimer::SetMaxFrameRateKeepingSource(int32_t framesPerSecond)
{
    gMaxFrameRate = framesPerSecond < 0 ? 0 : framesPerSecond;
}

bool GSTimer::IsMaxFrameRateFromCommandLine()
{
    return gMaxFrameRateFromCommandLine;
}

void GSTimer::SetMaxFrameRateFromCommandLine(const char* value)
{
    // Text that is not a number gives 0, which means no cap. A negative value is stored as it is,
    // and Tick treats it as no cap too.
    gMaxFrameRate = std::atoi(value ? value : "");
    gMaxFrameRateFromCommandLine = true;
    LOG_INFO("Framerate cap set to %d FPS\n", gMaxFrameRate);
}
