#pragma once
// The flash managers a scene game mode owns: the screen manager that routes movie messages,
// the fades, the localised texts and the counters. Their behaviour comes with the
// user-interface issue; until then they are managers that do nothing.

#include "flash/mng_flash_localize.h"
#include "game_system.h"

#include <cstdint>
#include <functional>

class FlashPlayer;

// Routes movie messages (four-character codes) to their listeners and the global codes.
class MngFlash : public Manager {
public:
    const char* GetName() const override { return "MngFlash"; }
    // True when a listener or a global code consumed the message.
    virtual bool RouteMessage(uint32_t message, FlashPlayer* movie) { return false; }
};

// The fade and logo lists over the user interface.
class MngFade : public Manager {
public:
    static constexpr uint32_t kFlagRunning = 1u << 0;

    const char* GetName() const override { return "MngFade"; }
    // Starts a fade of the flags and length; done runs when it ends.
    void StartFade(uint32_t newFlags, float seconds, std::function<void()> done)
    {
        flags = newFlags | kFlagRunning;
        duration = seconds;
        completion = std::move(done);
    }
    // Clears the state a finished fade leaves.
    void ClearCompletion()
    {
        finished = false;
        completion = nullptr;
    }
    bool IsFading() const { return (flags & kFlagRunning) != 0; }

    uint32_t flags = 0;
    float duration = 0.0f;
    bool finished = false;
    std::function<void()> completion;
};

class MngFlashCounter : public Manager {
public:
    const char* GetName() const override { return "MngFlashCounter"; }
};

// The fade manager of the running scene mode (null between scene modes).
inline MngFade* gpMngFade = nullptr;
