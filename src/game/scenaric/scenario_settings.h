#pragma once
// Values of the scenario service and the spot logic set by the game command file.

#include <cstdint>
#include <string>
#include <vector>

struct ScenaricSettings {
    int32_t traceSize = 300;
    float demoModeTimer = -1.0f;
    float defaultStartPosition[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::string igeFile;
    bool wooshEnabled = false;
    std::string defaultCinematic[2];
    bool unlockChallengeRoads = true;
    bool logChallengesInfo = false;
    bool allChallengesSolo = false;
    bool scenarioTutorialOff = true; // suppressed until the command file says "ON"
    std::vector<uint64_t> removedSpotKeys; // name keys of spots taken off the map
};
inline ScenaricSettings gScenaricSettings;
