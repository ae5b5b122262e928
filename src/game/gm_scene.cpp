#include "game/gm_scene.h"

namespace {
uint32_t gSceneFrameCount = 0;
uint32_t gSceneLatchedFps = 0;
float gSceneSecondEnd = 0.0f;
} // namespace

void UpdateFpsCounter(float systemTime)
{
    ++gSceneFrameCount;
    if (systemTime > gSceneSecondEnd) {
        gSceneLatchedFps = gSceneFrameCount;
        gSceneFrameCount = 0;
        gSceneSecondEnd = systemTime + 1.0f;
    }
}

uint32_t GetLatchedFps()
{
    return gSceneLatchedFps;
}
