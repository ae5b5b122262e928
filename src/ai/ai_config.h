#pragma once
// The AI configuration values that the road network uses: the racing-line optimiser's
// section. They hold their defaults until the AI configuration file is read.

#include <cstdint>

struct AiPathOptConfig {
    bool fixedNormals = true;   // PathOptFixedNormals: road corridor normals follow the road
    float trackDistance = 20.0f; // PathOptTrackDistance: line point spacing (m), bend force factor
    int32_t nbPasses = 10;       // PathOptNbPasses: passes per frame shared by all lines
    float minAmpFactor = 1.0f;   // PathOptMinAmpFactor
    float maxAmpFactor = 191.0f; // PathOptMaxAmpFactor
    // Carried by the configuration file without effect.
    float minAngle = 0.1f;
    float forceFactor = 0.1f;
    float damping = 0.1f;
    float coeffMaxValue = 0.5f;
    int32_t method = 0;
    int32_t methodPower = 1;
    float reduceFactor = 0.01f;
    float uncurveToExtractCoeff = 0.5f;
    bool enableAmp = false;
    float speed[3] = {25.0f, 50.0f, 75.0f};
    float coeff[3] = {1.0f, 1.0f, 1.0f};
};

struct AiConfig {
    AiPathOptConfig pathOpt;
};

inline AiConfig gAiConfig;
