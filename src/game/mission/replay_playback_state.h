#pragma once
// The replay player's playback state, read by the vehicles and the audio service: the
// state (5 while a replay plays back), the slow-motion divisor and the fast-forward
// multiplier (1 or less: normal speed). The replay player writes it.

#include <cstdint>

struct ReplayPlaybackState {
    static constexpr int32_t kPlayingBack = 5;
    int32_t state = 0;
    int32_t slowMotionDivisor = 1;
    int32_t fastForwardMultiplier = 1;

    // The factor on time while a replay plays back: slowed by the divisor, else sped up by
    // the multiplier; 1 otherwise.
    float TimeScale() const
    {
        if (state != kPlayingBack)
            return 1.0f;
        if (slowMotionDivisor > 1)
            return 1.0f / float(slowMotionDivisor);
        return fastForwardMultiplier > 1 ? float(fastForwardMultiplier) : 1.0f;
    }
};
inline ReplayPlaybackState gReplayPlaybackState;
