#pragma once
// Who listens to a playing cinematic: events 0, 2, 3 (stopped), 5, 6 (skip requested), 7,
// 8, 9 and 10 of the cinematics service. True when the event was taken care of.

#include <cstdint>

class EntityCinematic;

class CinematicPlayer {
public:
    static constexpr int32_t kEventStopped = 3;
    static constexpr int32_t kEventFadeOut = 5;
    static constexpr int32_t kEventSkipRequested = 6;

    virtual ~CinematicPlayer() = default;
    virtual bool OnCinematicEvent(int32_t event, EntityCinematic* cinematic) { return false; }
};
