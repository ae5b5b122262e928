/*
 * Overwrites global settings with freshly constructed structs, calls the reset functions of the
 * input, physics, online and flash parts, and sets a few scalars by hand. State outside these
 * globals is left alone, so a test that changes more must restore it itself. A record newly filled
 * by a command file needs a line here, or its value carries over from one test into the next.
 */
#pragma once
// Puts every record that the command files write back at its start values, so that each
// test (or fuzz input) starts from the state of a fresh process.

#include "ai/ai_config.h"
#include "audio/radio/radio_stations.h"
#include "database/database_limits.h"
#include "flash/gs_flash.h"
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
#include "online/gs_online.h"
#include "physics/physics_tuning.h"
#include "player_data/player_defaults.h"
#include "render/camera/gs_camera.h"
#include "render/camera/replay_camera_settings.h"
#include "render/render_settings.h"
#include "world/environment_settings.h"
#include "world/rvn_lights.h"
#include "world/weather/gs_weather.h"

inline void ResetConfigRecords()
{
    ResetInputConfig();
    ResetPhysicsTuning();
    // The online and flash objects must exist before this call, since their pointers are followed
    // untested; only the camera may be absent.
    gpOnline->ResetSettings();
    gLampGlow = LampGlowTables{};
    gAiConfig = AiConfig{};
    gDisablePathOpt = false;
    gDatabaseLimits = DatabaseLimits{};
    gpFlash->ResetConfiguration();
    gFreerideSettings = FreerideSettings{};
    // Plain scalars have no struct defaults to copy, so their start values are repeated here and
    // must match the game's own.
    gIntroStartState = 1;
    gIntroAvatar = -1;
    gMenuBlurParams = MenuBlurParams{};
    gMissionSettings = MissionSettings{};
    gReplayRecorderConfig = ReplayRecorderConfig{};
    gReplayCameraSettings = ReplayCameraSettings{};
    if (gpCamera)
        gpCamera->lookDeadZone = 0.0f;
    gAvatarLightFactors = AvatarLightFactors{};
    gScenaricSettings = ScenaricSettings{};
    gTutorialSettings = TutorialSettings{};
    gPlayerSaveDefaults = PlayerSaveDefaults{};
    gPlayerLanguage = PlayerLanguage{};
    gHdriParams = HdriParams{};
    gHdriModeSwitches = HdriModeSwitches{};
    gReflectionBackgroundColor = ReflectionBackgroundColor{};
    gEnvironmentSwitches = EnvironmentSwitches{};
    gOceanEffectSettings = OceanEffectSettings{};
    gTallGrassParams = TallGrassParams{};
    gTimerFixedTime = TimerFixedTime{};
    gRadioAddStation = nullptr;
}
