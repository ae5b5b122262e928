// The frame count of the current second of system time and the count of the last one.
#include "debug/fps_counter.h"

namespace {

uint32_t gFpsFrameCount = 0;
uint32_t gFpsLatched = 0;
float gFpsSecondEnd = 0.0f;

} // namespace

void UpdateFpsCounter(float systemTime)
{
    ++gFpsFrameCount;
    if (systemTime > gFpsSecondEnd) {
        gFpsLatched = gFpsFrameCount;
        gFpsFrameCount = 0;
        gFpsSecondEnd = systemTime + 1.0f;
    }
}

uint32_t GetLatchedFps()
{
    return gFpsLatched;
}
