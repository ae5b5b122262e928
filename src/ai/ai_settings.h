#pragma once
// Limits and tunings of the AI world, traffic, police and AI driving set by the game
// command file.

#include <cstdint>
#include <string>
#include <vector>

struct AiGameSettings {
    int32_t vehicleMaxCount = 0;
    int32_t trafficMaxCount = 0;
    int32_t parkedMaxCount = 0;
    int32_t policeMaxCount = 0;
    bool policeMaxGiven = false;
    int32_t physicsMaxCount = 0;
    float opponentDifficulty = 0.0f;
    int32_t forceNbOpponents = 0;
    bool policeForceDensity = false;
    bool enableJail = false;
    float culling[4] = {};         // d1 d2 d3 angle in degrees, as given
    float cullingDistances[3] = {};
    float cullingDistancesSq[3] = {};
    float cullingAngle = 0.0f;     // radians
    float spawnSetting = 0.0f;
    float spawnMinDistance = 0.0f;
    float spawnMaxDistance = 0.0f;
    float spawnScale = 0.0f;
    float spawnNearDistance = 0.0f;
    float spawnFarDistance = 0.0f;
    std::vector<std::string> forcedCarModels;
    bool enableBots = false;
};
inline AiGameSettings gAiGameSettings;

struct AiDrivingSettings {
    float oppSharpTurnLimit = 0.0f;
    float oppSharpTurnMaxSpeed = 0.0f;
    float oppSharpTurnClampValue = 0.0f;
    int32_t wantedDifficulty = 0;
    int32_t wantedBehavior = 0;
    bool wantedGiven = false;
    bool policeForceChase = false;
};
inline AiDrivingSettings gAiDrivingSettings;

// The racing-line path optimiser's off switch.
inline bool gDisablePathOpt = false;
