#pragma once
// The start-up check for the files that the asset extraction takes out of the retail game
// executable, and the automatic extraction that runs when they are missing.

#include <cstdint>

// The configuration files packed into the retail executable, in the order they are checked.
extern const char* const kExtractedConfigFiles[6];

struct AssetExtractionParams {
    const char* pExecutablePath = nullptr;
    const char* pOutputPath = nullptr;
    bool bOverwrite = false;
    bool bExtractShaders = false;
};

struct AssetExtractionResult {
    bool bSuccess = false;
    uint32_t numShaderTables = 0;
    uint32_t numIniFiles = 0;
};

// Whether every extracted file is present in folder (in any letter case); logs the first
// one that is missing.
bool AssetsExtracted(const char* folder);

AssetExtractionResult ExtractAssets(const AssetExtractionParams& params);

// Runs the extraction from the executable named by -executable into the working directory.
bool AutoExtractAssets();
