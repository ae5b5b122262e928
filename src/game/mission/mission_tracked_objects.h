#pragma once
// The objects the mission mode tracks in its world: 200 slots whose bit 0 a race's end
// cinematic clears while it plays and sets again when it has ended.

#include <cstdint>

// The mission mode's game mode id.
inline constexpr int32_t kMissionModeId = 5;

struct MissionTrackedObjects {
    static constexpr int32_t kSlots = 200;
    static constexpr uint8_t kTracked = 0x01;

    uint8_t flags[kSlots] = {};

    void SetTracked(bool tracked)
    {
        for (uint8_t& f : flags)
            f = tracked ? uint8_t(f | kTracked) : uint8_t(f & ~kTracked);
    }
};
