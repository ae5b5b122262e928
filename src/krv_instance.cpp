// The program's composition: the services the engine registers at start, in their order, the
// game modes it builds, and the program's entry.
#include "krv_instance.h"
#include "system/gs_pc_options.h"

#include "ai/gs_ai.h"
#include "audio/gs_ambiance.h"
#include "audio/gs_audio.h"
#include "audio/radio/gs_radio_pc.h"
#include "audio/vehicle/gs_vehicle_sound.h"
#include "config/command_file_source.h"
#include "config/gs_config.h"
#include "core/arg_parser.h"
#include "core/logger.h"
#include "database/gs_database.h"
#include "debug/gs_debug.h"
#include "debug/gs_imgui.h"
#include "flash/flash_player.h"
#include "flash/flash_popup.h"
#include "flash/gs_flash.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_dirty_disk.h"
#include "filesystem/gs_file.h"
#include "game/avatar/gm_after_market.h"
#include "game/avatar/gm_avatar_showcase.h"
#include "game/avatar/gm_dressing.h"
#include "game/avatar/gm_goodies.h"
#include "game/avatar/gm_car_showcase.h"
#include "game/living/gm_living.h"
#include "game/lobby/gm_lobby.h"
#include "game/login/gm_login.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/gm_sandbox.h"
#include "game/mode_entity_hooks.h"
#include "game/avatar/gs_avatar.h"
#include "game/first_run_setup/gm_first_run_setup.h"
#include "game/gm_base.h"
#include "game/mechanism/game_mechanism.h"
#include "game/gs_tutorial.h"
#include "game/scenaric/entity/entity_extra_challenge.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/mng_spots.h"
#include "game/vehicle/gs_brand_car.h"
#include "game/vehicle/gs_car_colors.h"
#include "game/vehicle/gs_car_common.h"
#include "game/vehicle/gs_car_display.h"
#include "game/vehicle/gs_car_state.h"
#include "game/ai_trainer/gm_ai_trainer.h"
#include "game/cinviewer/gm_cin_viewer.h"
#include "game/estates/gm_estates.h"
#include "game/freeride/gm_boat_tour.h"
#include "game/freeride/gm_freeride.h"
#include "game/shop/gm_shop.h"
#include "game/gm_test_car.h"
#include "game/map/gm_map.h"
#include "game/instant_challenge/gm_instant_challenge.h"
#include "game/freeride/gm_jail.h"
#include "game/intro/gm_demo.h"
#include "game/intro/gm_intro.h"
#include "game/living/gm_garage.h"
#include "game/mission/gm_mission.h"
#include "game/video_bumper/gm_video_bumper.h"
#include "game_mode_table.h"
#include "gs_intro_pool.h"
#include "gs_keyboard_pc.h"
#include "gs_small_services.h"
#include "gs_timer.h"
#include "input/gs_device.h"
#include "movie/gs_movie.h"
#include "online/gs_online.h"
#include "physics/gs_physics.h"
#include "physics/gs_cloth_system.h"
#include "physics/gs_physicsfx.h"
#include "platform/file_system.h"
#include "platform/message_box.h"
#include "platform/single_instance.h"
#include "platform/system_info.h"
#include "player_data/career_hooks.h"
#include "player_data/achievements_data.h"
#include "player_data/gs_player_data.h"
#include "player_data/saved_garage.h"
#include "player_data/save_game_manager.h"
#include "player_data/user_profile.h"
#include "render/camera/gs_camera.h"
#include "render/gs_noise.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/particles/gs_particles.h"
#include "render/postfx/gs_postfx.h"
#include "render/vulkan/render_device.h"
#include "resource_worker.h"
#include "ruvane_build_version.h"
#include "streamed_resource.h"
#include "system/gs_system.h"
#include "system/ka_sys.h"
#include "tools/asset_extractor/asset_extractor.h"
#include "world/details/gs_details.h"
#include "world/gs_aircraft.h"
#include "world/gs_boat.h"
#include "world/gs_pedestrians.h"
#include "world/gs_mng_resources.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/weather/gs_weather.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Below this much physical memory the start is refused (MiB).
constexpr uint64_t kMinimumPhysicalMemoryMiB = 484;

bool HasEnoughPhysicalMemory()
{
    const uint64_t total = platform::TotalPhysicalMemory();
    return total == 0 || total / (1024u * 1024u) >= kMinimumPhysicalMemoryMiB;
}

// The first-run set-up, run to its end; then the pipeline cache and the user library are saved
// at once (a start that ends early must not lose them).
void RunFirstRunSetup(EngineInstance* instance)
{
    auto setup = std::make_unique<GMFirstRunSetup>();
    GameMode::SetFadeFlags(setup.get(), 0);
    GameMode::Run(setup.get(), instance);
    setup.reset();
    if (RenderDevice* device = gKaRender.GetDevice()) {
        device->SavePipelineCache();
        device->SavePsoLibrary();
    }
}

platform::SingleInstanceResult AcquireRunLock()
{
    return platform::AcquireSingleInstanceLock("Varossa");
}

// The extracted assets (extracting them when missing) and the shader table.
bool CheckExtractedAssetsAndShaders();

bool RegisterEarlyServices(EngineInstance& engine)
{
    // Only the services that exist in this program are registered; the others take
    // their places in the order as their subsystems arrive.
    if (!REGISTER_SERVICE(engine, GSSystem))
        return false;
    // The file service reads the profile list when it installs.
    InstallProfileListIntoFileService();
    if (!REGISTER_SERVICE(engine, GSFile))
        return false;
    {
        // Between its command files the configuration mounts the mod packs (the file
        // service's mount pass), so that the later files may come from a pack.
        CommandFileSource source = GetCommandFileSource();
        source.mountPacks = [] { gpFile->EnumerateContext(0); };
        SetCommandFileSource(std::move(source));
    }
    if (!CheckExtractedAssetsAndShaders())
        return false;
    if (!REGISTER_SERVICE(engine, GSBootDatas))
        return false;
    if (!REGISTER_SERVICE(engine, GSConsole))
        return false;
    if (!REGISTER_SERVICE(engine, GSTimer))
        return false;
    // The configuration service registers the game's command tables when it starts.
    InstallConfigSettingsAnswers();
    if (!REGISTER_SERVICE(engine, GSConfig))
        return false;
    if (!REGISTER_SERVICE(engine, GSPlayerData))
        return false;
    if (!REGISTER_SERVICE(engine, GSWeather))
        return false;
    if (!REGISTER_EXISTING_SERVICE(engine, GSRender, gpRender))
        return false;
    if (!REGISTER_SERVICE(engine, GSProfile))
        return false;
    if (!REGISTER_EXISTING_SERVICE(engine, GSDevice, gpDevice))
        return false;
    if (!REGISTER_SERVICE(engine, GSDebug))
        return false;
    if (!REGISTER_SERVICE(engine, GSAudio))
        return false;
    if (!REGISTER_EXISTING_SERVICE(engine, GSFlash, gpFlash))
        return false;
    if (!REGISTER_SERVICE(engine, GSMovie))
        return false;
    if (!REGISTER_SERVICE(engine, GSImgui))
        return false;
    gpConfig->LoadMainConfigs();
    // A start mode on the command line turns the boot movies off.
    if (gStartGameMode != -1)
        gpConfig->SetLoadFlag(kLoadBootMenu, false);
    return true;
}

} // namespace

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
    params.pOutputPath = output.c_str();
    return ExtractAssets(params).bSuccess;
}

namespace {

bool CheckExtractedAssetsAndShaders()
{
    std::string current = platform::GetCurrentFolder();
    if (current.size() > 260)
        current.resize(260);
    if (!HasExtractedAssets(current.c_str()) && !AutoExtractAssets()) {
        ShowVarossaMessageBox("Fatal: Automatic asset extraction failed.\nMake sure Varossa.exe is present in the "
                              "working directory (or pass -executable <path>), or run ruvane_assetextractor manually "
                              "before running this executable");
        return false;
    }
    if (!gpFile->Exists("/ruvane_data/shader_cache.bin")) {
        const std::string text = "Fatal: Could not locate shaders ('" + current +
                                 "./ruvane_data/shader_cache.bin' does not exist).\nMake sure the "
                                 "ruvane_rebuilt_shaders target is built and/or you've extracted your nightly build "
                                 "in the right folder.";
        ShowVarossaMessageBox(text.c_str());
        return false;
    }
    return true;
}

bool RegisterLateServices(EngineInstance& engine)
{
    if (!REGISTER_EXISTING_SERVICE(engine, GSIntroPool, gpIntroPool))
        return false;
    // The AI service's static object exists before the world loads the level, whose road map
    // it takes; it registers in its own place below.
    StaticAI();
    // So is the scenario service, whose spot banks and tables the level hands over.
    if (!gpScenaric)
        StaticScenaric();
    StaticWorld(); // the static object that exists from program start
    if (!REGISTER_EXISTING_SERVICE(engine, GSWorld, gpWorld))
        return false;
    if (!REGISTER_SERVICE(engine, GSNoise))
        return false;
    // The floating origin follows the world and the noise service.
    if (!REGISTER_EXISTING_SERVICE(engine, GSWorldStreaming, gpWorldStreaming))
        return false;
    if (!REGISTER_SERVICE(engine, GSVehicleSound))
        return false;
    // The shared car banks load before the colours, whose materials take their bitmaps.
    if (!REGISTER_SERVICE(engine, GSCarCommon))
        return false;
    if (!REGISTER_SERVICE(engine, GSCarColors))
        return false;
    // The post effects go before the particles, whose sparkles take the glow's stencil bit.
    if (!REGISTER_SERVICE(engine, GSPostFX))
        return false;
    if (!REGISTER_SERVICE(engine, GSAmbiance))
        return false;
    if (!REGISTER_SERVICE(engine, GSSubtitles))
        return false;
    if (!REGISTER_SERVICE(engine, GSCinematics))
        return false;
    StaticPhysics(); // the static object that exists from program start
    if (!REGISTER_EXISTING_SERVICE(engine, GSPhysics, gpPhysics))
        return false;
    // The camera service follows the physics service.
    StaticCamera();
    if (!REGISTER_EXISTING_SERVICE(engine, GSCamera, gpCamera))
        return false;
    if (!REGISTER_SERVICE(engine, GSCarDisplay))
        return false;
    if (!REGISTER_SERVICE(engine, GSCarState))
        return false;
    // The car-state service updates before the car display.
    engine.ApplyCarStateRule(gpCarState, gpCarDisplay);
    StaticDatabase(); // the static object that exists from program start
    if (!REGISTER_EXISTING_SERVICE(engine, GSDatabase, gpDatabase))
        return false;
    if (!REGISTER_SERVICE(engine, GSDetails))
        return false;
    if (!REGISTER_SERVICE(engine, GSPhysicsFX))
        return false;
    // The particle service: after the details and the physics effects once they exist.
    if (!REGISTER_SERVICE(engine, GSParticles))
        return false;
    if (!REGISTER_SERVICE(engine, GSClothSystem))
        return false;
    if (!REGISTER_SERVICE(engine, GSAvatar))
        return false;
    if (!REGISTER_SERVICE(engine, GSPedestrians))
        return false;
    if (!REGISTER_SERVICE(engine, GSPub))
        return false;
    // An existing scenario service is registered as it is; else one is built.
    if (!REGISTER_EXISTING_SERVICE(engine, GSScenaric, gpScenaric ? gpScenaric : StaticScenaric()))
        return false;
    if (!REGISTER_SERVICE(engine, GSAircraft))
        return false;
    if (!REGISTER_SERVICE(engine, GSBoat))
        return false;
    if (!REGISTER_EXISTING_SERVICE(engine, GSAI, StaticAI()))
        return false;
    if (!REGISTER_EXISTING_SERVICE(engine, GSOnline, gpOnline))
        return false;
    // The tutorial messages: after the scenario and AI services.
    if (!REGISTER_SERVICE(engine, GSTutorial))
        return false;
    if (!REGISTER_SERVICE(engine, GSBrandCar))
        return false;
    if (!REGISTER_SERVICE(engine, GSMngResources))
        return false;
    if (!REGISTER_EXISTING_SERVICE(engine, GSKeyboardPC, gpKeyboardPC))
        return false;
    if (!REGISTER_SERVICE(engine, GSDirtyDisk))
        return false;
    if (!REGISTER_SERVICE(engine, GSRadioPC))
        return false;
    // The radio service's place: its station file and the default leaderboards follow it.
    if (gpConfig) {
        gpConfig->LoadRadio();
        gpConfig->LoadLeaderboards();
    }
    // The pause menu registers last: it drives the options of every other service.
    if (!REGISTER_SERVICE(engine, GSPCOptions))
        return false;
    return true;
}

// Registers the services and runs the screens of the start up to the late services.
bool StartServices(EngineInstance& engine)
{
    if (!RegisterEarlyServices(engine))
        return false;
    if (IsFirstRunSetupNeeded())
        RunFirstRunSetup(&engine);
    // A window closed during the set-up ends the program after the start: no movie then.
    if (gpConfig && gpConfig->GetLoadFlag(kLoadBootMenu) && engine.GetWishedGameMode() != GM_AI_TRAINER &&
        !engine.IsExitRequested()) {
        RunBootMovies(&engine);
    } else {
        engine.RequestGameMode(engine.GetWishedGameMode());
        if (gKaRender.RenderFrame(true) == kaRender::kStateNoDevice)
            return false;
    }
    gpBootDatas->Load();
    gpFile->WaitAllRequests();
    if (gpConfig)
        gpConfig->LoadFxConfigs();
    return RegisterLateServices(engine);
}

} // namespace

const EngineComposition& ProgramComposition()
{
    static const EngineComposition composition{StartServices, CreateGameMode};
    return composition;
}

int EngineMain(const char** argv, uint32_t argc)
{
    // The lock is taken before the log is opened: opening it moves an existing log aside, and
    // the log of the folder may be the running copy's own.
    EngineParseOptions(argv, argc);
    const platform::SingleInstanceResult lock =
        gNoRunLock ? platform::SingleInstanceResult::kAcquired : AcquireRunLock();
    if (lock == platform::SingleInstanceResult::kAlreadyRunning) {
        // No log of its own: the player reads the refusal on the terminal.
        LOG_INFO("Game instance already running!\n");
        std::fputs("Game instance already running!\n", stderr);
        std::fflush(stderr);
        return kExitAlreadyRunning;
    }
    if (GetLogSettings().path[0] != '\0')
        StartLogging();
    if (lock == platform::SingleInstanceResult::kUnavailable)
        LOG_WARN("Could not take the single-instance lock; starting anyway\n");

    int result = kExitNormal;
    {
        EngineInstance instance(gArgv, gArgc, ProgramComposition());

        if (!HasEnoughPhysicalMemory()) {
            ShowVarossaMessageBox("Not enough system memory!");
            result = kExitAlreadyRunning;
        } else {
            if (!instance.Init()) {
                ShowVarossaMessageBox("Fatal: failed to initialize engine instance\n");
                result = kExitStartupFailed;
            } else {
                instance.RunModeLoop();
            }
            instance.StopWorker();
        }
        // The instance's destructor stops the worker (when still running) and releases
        // the services in reverse registration order.
    }
    RemoveConfigSettingsAnswers();
    return result;
}

int ProgramEntry(char* commandLine)
{
    static const char* words[kMaxCommandLineWords];
    const uint32_t count = SplitCommandLine(commandLine, words);
    return EngineMain(words, count);
}


GameMode* CreateGameMode(int32_t id)
{
    switch (id) {
    case GM_CAR_SHOWCASE:
        return new GMCarShowcase();
    case GM_AFTER_MARKET:
        return new GMAfterMarket();
    case GM_SHOP:
        return new GMShop();
    case GM_MISSION:
        return new GMMission();
    case GM_DRESSING:
        return new GMDressing();
    case GM_GOODIES:
        return new GMGoodies();
    case GM_AVATAR_SHOWCASE:
        return new GMAvatarShowcase();
    case GM_FREE_RIDE:
        return new GMFreeride();
    case GM_MAP:
        return new GMMap();
    case GM_LIVING:
        return new GMLiving();
    case GM_VIDEO_BUMPER:
        return new GMVideoBumper();
    case GM_AI_TRAINER:
        return new GMAITrainer();
    case GM_CIN_VIEWER:
        return new GMCinViewer();
    case GM_BOATTOUR:
        return new GMBoatTour();
    case GM_JAIL:
        return new GMJail();
    case GM_INTRO:
        return new GMIntro();
    case GM_GARAGE:
        return new GMGarage();
    case GM_ESTATES:
        return new GMEstates();
    case GM_SANDBOX:
        return new GMSandbox();
    case GM_LOBBY:
        return new GMLobby();
    case GM_TEST_CAR:
        return new GMTestCar();
    case GM_LOGIN:
        return new GMLogin();
    case GM_OUTRO_DEMO:
        return new GMOutroDemo();
    case GM_INTRO_DEMO:
        return new GMIntroDemo();
    case GM_GAME_MODE_EDIT:
    case GM_INSTANT_CHALLENGE:
        return new GMInstantChallenge();
    default:
        return nullptr; // the other classes join as their modes arrive
    }
}

