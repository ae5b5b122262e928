#pragma once
// Who listens to a playing cinematic: events 0 (play requested), 10 (ready), 5 (started),
// 6 (near the end or skipped), 7 (end reached), 2 (stop requested), 3 (stopped), 8 (an event
// message nobody else handles) and 9 (removed from the active list). True when the event
// was taken care of.

#include <cstdint>

class EntityCinematic;

class CinematicPlayer {
public:
    static constexpr int32_t kEventPlayRequested = 0;
    static constexpr int32_t kEventStopRequested = 2;
    static constexpr int32_t kEventStopped = 3;
    static constexpr int32_t kEventFadeOut = 5;
    static constexpr int32_t kEventStarted = 5;
    static constexpr int32_t kEventSkipRequested = 6;
    static constexpr int32_t kEventEndReached = 7;
    static constexpr int32_t kEventMessage = 8;
    static constexpr int32_t kEventRemoved = 9;
    static constexpr int32_t kEventReady = 10;

    virtual ~CinematicPlayer() = default;
    virtual bool OnCinematicEvent(int32_t event, EntityCinematic* cinematic) { return false; }
    // Event 8: a scene event message ("code:arguments") of a code the cinematic does not
    // handle itself; true consumes it.
    virtual bool OnCinematicMessage(EntityCinematic* cinematic, const char* text) { return false; }
};
