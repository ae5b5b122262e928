/*
 * Tests whether a folder holds a fixed set of configuration files, and prepares the parameters for
 * an extraction from the executable into the current folder. The check only reads the file system
 * and stops at the first missing name, while AutoExtractAssets confirms that the executable exists
 * before calling ExtractAssets.
 */
#include "asset_extraction.h"

#include "core/logger.h"
#include "krv_instance.h"
#include "platform/case_insensitive_path.h"
#include "platform/file_system.h"

#include <string>

const char* const kExtractedConfigFiles[6] = {"SystemPC.ini", "ZeruDU.ini",  "DevicesPC.ini",
                                              "Audio.ini",    "Replay.ini", "Physics.ini"};

bool AssetsExtracted(const char* folder)
{
    const std::string root = folder ? folder : "";
    for (const char* name : kExtractedConfigFiles) {
        const std::string path = root + "/" + name;
        // The exact path is tried first; the search that ignores letter case runs only when that
        // fails.
        if (platform::PathExists(path.c_str()) || platform::ResolvePathCaseInsensitive(root, name))
            continue;
        LogMessage("'%s' not found\n", path.c_str());
        return false;
    }
    return true;
}

AssetExtractionResult ExtractAssets(const AssetExtractionParams& params)
{
    // Unpacking the configuration files and the shaders out of the retail executable is not
    // part of this program yet.
    UNIMPLEMENTED();
    return AssetExtractionResult();
}

bool AutoExtractAssets()
{
    if (!platform::PathExists(gExecutablePath)) {
        LOG_ERROR("Cannot auto-extract assets: executable '%s' not found (pass -executable <path> to override)\n",
                  gExecutablePath);
        return false;
    }
    std::string output = platform::GetCurrentFolder();
    if (output.size() > 260)
        output.resize(260);
    LogMessage("Running asset extraction from '%s'...\n", gExecutablePath);
    AssetExtractionParams params;
    params.pExecutablePath = gExecutablePath;
    // The parameters only borrow this pointer, so the string must outlive the call and stay
    // unchanged after c_str().
    params.pOutputPath = output.c_str();
    return ExtractAssets(params).bSuccess;
}
