#pragma once
// A configuration service over command files held in memory, with every record it writes
// back at its start values and the log going to a temporary file.

#include "ai/ai_settings.h"
#include "audio/audio_settings.h"
#include "audio/radio/radio_stations.h"
#include "config/command_file_source.h"
#include "config/gs_config.h"
#include "core/logger.h"
#include "database/database_limits.h"
#include "flash/flash_settings.h"
#include "game/freeride/freeride_settings.h"
#include "game/intro/intro_settings.h"
#include "game/menu_blur_params.h"
#include "game/mission/mission_settings.h"
#include "game/mission/replay_config.h"
#include "game/scenaric/entity/avatar_light_factors.h"
#include "game/scenaric/scenario_settings.h"
#include "game/tutorial_settings.h"
#include "gs_timer.h"
#include "input/input_config.h"
#include "online/online_settings.h"
#include "physics/physics_tuning.h"
#include "player_data/player_defaults.h"
#include "render/camera/replay_camera_settings.h"
#include "render/render_settings.h"
#include "support/ini_writer.h"
#include "support/temp_dir.h"
#include "world/environment_settings.h"
#include "world/lamp_glow.h"
#include "world/weather/gs_weather.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

inline void ResetConfigRecords()
{
    ResetInputConfig();
    ResetPhysicsTuning();
    gAudioSettings = AudioSettings{};
    gOnlineSettings = OnlineSettings{};
    gLampGlow = LampGlowTables{};
    gAiGameSettings = AiGameSettings{};
    gAiDrivingSettings = AiDrivingSettings{};
    gDisablePathOpt = false;
    gDatabaseLimits = DatabaseLimits{};
    gFlashSettings = FlashSettings{};
    gFreerideSettings = FreerideSettings{};
    gIntroSettings = IntroSettings{};
    gMenuBlurParams = MenuBlurParams{};
    gMissionSettings = MissionSettings{};
    gReplayRecorderConfig = ReplayRecorderConfig{};
    gReplayCameraSettings = ReplayCameraSettings{};
    gCameraSettings = CameraSettings{};
    gAvatarLightFactors = AvatarLightFactors{};
    gScenaricSettings = ScenaricSettings{};
    gTutorialSettings = TutorialSettings{};
    gPlayerSaveDefaults = PlayerSaveDefaults{};
    gPlayerLanguage = PlayerLanguage{};
    gHdriParams = HdriParams{};
    gHdriModeSwitches = HdriModeSwitches{};
    gReflectionBackgroundColor = ReflectionBackgroundColor{};
    gEnvironmentSwitches = EnvironmentSwitches{};
    gOceanParams = OceanParams{};
    gTallGrassParams = TallGrassParams{};
    gTimerFixedTime = TimerFixedTime{};
    gRadioAddStation = nullptr;
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogResetForTests();
        ASSERT_TRUE(LogOpen(LogPath().c_str()));
        ResetConfigRecords();
        CommandFileSource source;
        source.read = [this](const std::string& path, bool bootFirst) -> std::optional<std::string> {
            reads.push_back(path);
            auto it = files.find(path);
            if (it == files.end())
                return std::nullopt;
            return it->second;
        };
        source.exists = [this](const std::string& path) { return files.count(path) != 0; };
        source.mountPacks = [this]() { reads.push_back("<mount>"); };
        SetCommandFileSource(source);
        weather = std::make_unique<GSWeather>();
        config = std::make_unique<GSConfig>();
        config->SetArguments(arguments.data(), uint32_t(arguments.size()));
        config->SetLocaleSource([] { return std::string("en_US"); });
        config->Init(nullptr);
        reads.clear();
    }

    void TearDown() override
    {
        config.reset();
        weather.reset();
        SetCommandFileSource(WorkingDirectoryCommandFileSource());
        ResetConfigRecords();
        LogResetForTests();
    }

    // Runs the text as one command file.
    void Run(const std::string& text) { config->ParseIni(text, "test.ini"); }
    void Run(std::initializer_list<std::string> lines) { Run(testsupport::IniText(lines)); }

    std::string LogPath() const { return dir / "config.log"; }
    std::string Log() const { return dir.ReadFile("config.log"); }
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

    testsupport::TempDir dir;
    std::map<std::string, std::string> files;
    std::vector<std::string> reads;
    std::vector<const char*> arguments{""};
    std::unique_ptr<GSWeather> weather;
    std::unique_ptr<GSConfig> config;
};
