#include "player_data/ruvane_settings.h"

#include "core/logger.h"
#include "filesystem/file_direct_access.h"
#include "filesystem/gs_file.h"
#include "input/input_templates.h"
#include "player_data/custom_paint_setting.h"
#include "player_data/user_profile.h"
#include "world/night_lights_level.h"

#include <filesystem>
#include <fstream>

namespace {

constexpr const char* kSettingsFileName = "Ruvane.ini";

// The active profile's name, empty when none is active.
std::string SettingsProfileName()
{
    return GetProfileList().ActiveName();
}

} // namespace

bool GetSettingsPath(std::string& path)
{
    if (!gpFile)
        return false;
    const std::string profile = SettingsProfileName();
    // The name becomes a folder: it must stay one level below the savegame folder.
    if (!FileDirectAccess::IsSafeFolderName(profile.c_str(), false))
        return false;
    const std::string folder = gpFile->SaveFolderPath(GSFile::kSaveGame);
    if (folder.empty())
        return false;
    path = folder + "/" + profile + "/" + kSettingsFileName;
    return true;
}

bool ApplySettingsKey(const std::string& key, const std::string& value)
{
    if (strcasecmp(key.c_str(), "CalibratedCustomPaint") == 0) {
        if (value == "1" || strcasecmp(value.c_str(), "true") == 0)
            gCalibratedCustomPaint = true;
        else if (value == "0" || strcasecmp(value.c_str(), "false") == 0)
            gCalibratedCustomPaint = false;
        else
            return false;
        return true;
    }
    if (strcasecmp(key.c_str(), "NightLights") == 0) {
        const int32_t level = NightLightsLevelOfName(value);
        if (level < 0)
            return false;
        SetNightLightsLevel(level);
        return true;
    }
    return InputTemplates::ParseSetting(key, value);
}

void LoadSettings()
{
    std::string path;
    if (!GetSettingsPath(path))
        return;
    InputTemplates::ResetSettings();
    std::ifstream in(path);
    if (!in)
        return;
    std::string line;
    while (std::getline(in, line)) {
        const size_t comment = line.find_first_of(";#");
        if (comment != std::string::npos)
            line.erase(comment);
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        ApplySettingsKey(InputTemplates::Trim(line.substr(0, equals)), InputTemplates::Trim(line.substr(equals + 1)));
    }
}

void SaveSettings()
{
    std::string path;
    if (!GetSettingsPath(path))
        return;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out) {
        LOG_WARN("Failed to write '%s'\n", path.c_str());
        return;
    }
    InputTemplates::WriteSettings(out);
    out << "[Video]\nNightLights = " << NightLightsLevelName(GetNightLightsLevel()) << "\n";
    out << "[Vehicles]\nCalibratedCustomPaint = " << (gCalibratedCustomPaint ? 1 : 0) << "\n";
}
