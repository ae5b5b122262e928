#pragma once
// Sets the replay controller's state and playback speed that the services follow.

#include "game/replay_controller.h"

#include <cstdint>

namespace testsupport {

inline void SetReplaySpeed(int32_t state = 0, int32_t slowDivisor = 1, int32_t subSteps = 1)
{
    gReplayController.state = state;
    gReplayController.slowDivisor = slowDivisor;
    gReplayController.subSteps = subSteps;
}

} // namespace testsupport
