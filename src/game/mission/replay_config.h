#pragma once
// The replay recorder's configuration: buffer size, sample layout, keyframe percentage and
// the shot frequencies. The physics service creates the recorder from it.

#include <cstdint>

struct ReplayRecorderConfig {
    uint32_t recorderConfig[5] = {}; // buffer bytes, three layout counts, percentage
    int32_t shotFrequency[2] = {};
};
inline ReplayRecorderConfig gReplayRecorderConfig;
