#include "krv_instance.h"
#include "game_mode_builds.h"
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

const char* gArgv[kMaxCommandLineWords] = {""};
uint32_t gArgc = 1;

int32_t gStartGameMode = -1;
char gExecutablePath[260] = "Varossa.exe";
char gProfileName[64] = "";
char gOnlineHost[128] = "";
bool gNoRunLock = false;
bool gWorldViewer = false;

EngineInstance* gpEngineInstance = nullptr;

namespace {

// The endpoint of the online service; the service is inert on this platform.
constexpr const char* kDefaultOnlineHost = "127.0.0.1";

// Below this much physical memory the start is refused (MiB).
constexpr uint64_t kMinimumPhysicalMemoryMiB = 484;

bool gLoginReentryPending = false;
EngineInstance::GameModeFactory gModeFactoryOverride;

void CopyBounded(char* destination, size_t size, const char* value)
{
    std::strncpy(destination, value ? value : "", size - 1);
    destination[size - 1] = '\0';
}

void SetStartModeFromCommandLine(const char* value)
{
    // A mode id outside the table is refused here, so it never indexes the table later.
    const int32_t id = std::atoi(value ? value : "");
    if (!IsValidGameModeId(id)) {
        LOG_WARN("GameMode override (from command line) ignored: '%s' is not a game mode id (0 to %d)\n",
                 value ? value : "", kGameModeCount - 1);
        return;
    }
    gStartGameMode = id;
    LOG_INFO("GameMode override (from command line) => '%s'\n", GetGameModeName(id));
}

// Options owned by this unit, registered while the program loads.
const ArgRegistration kOptions[] = {
    {"break_on_assert_failure", [](const char*) { GetLogSettings().breakOnAssertFailure = true; }},
    {"disable_assert", [](const char*) { GetLogSettings().disableAssert = true; }},
    {"executable", [](const char* v) { CopyBounded(gExecutablePath, sizeof gExecutablePath, v); }},
    {"gm", [](const char* v) { SetStartModeFromCommandLine(v); }},
    {"log", [](const char* v) { LogSetPath(v); }},
    {"silent", [](const char*) { GetLogSettings().silent = true; }},
    {"logtransient", [](const char*) { GetLogSettings().logTransient = true; }},
    {"verbose", [](const char*) { LogSetVerbose(true); }},
    {"nofocuspause", [](const char*) { gSysNoFocusPause = true; }},
    {"nolog", [](const char*) { LogSetPath(""); }},
    {"norunlock", [](const char*) { gNoRunLock = true; }},
    {"orb",
     [](const char* v) {
         CopyBounded(gOnlineHost, sizeof gOnlineHost, v);
         LOG_INFO("ORB set to '%s'\n", gOnlineHost);
     }},
    {"profile",
     [](const char* v) {
         CopyBounded(gProfileName, sizeof gProfileName, v);
         LOG_INFO("Profile override (from command line) => '%s'\n", gProfileName);
     }},
    {"freeride", [](const char*) { gStartGameMode = GM_FREE_RIDE; }},
    {"carshowcase", [](const char*) { gStartGameMode = GM_CAR_SHOWCASE; }},
    {"worldviewer",
     [](const char*) {
         gStartGameMode = GM_SANDBOX;
         gWorldViewer = true;
     }},
    {"cinviewer", [](const char*) { gStartGameMode = GM_CIN_VIEWER; }},
    {"login", [](const char*) { gStartGameMode = GM_LOGIN; }},
    {"boattour", [](const char*) { gStartGameMode = GM_BOATTOUR; }},
};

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

} // namespace

// ---------------------------------------------------------------------------------------
// Program entry and engine main

uint32_t SplitCommandLine(char* commandLine, const char* words[kMaxCommandLineWords])
{
    words[0] = "";
    uint32_t count = 1;
    if (!commandLine)
        return count;
    char* cursor = commandLine;
    while (*cursor != '\0' && count < kMaxCommandLineWords) {
        while (*cursor == ' ')
            *cursor++ = '\0';
        if (*cursor == '\0')
            break;
        words[count++] = cursor;
        if (count == kMaxCommandLineWords)
            break; // the last word keeps the rest of the line
        // Scan the word; quoted stretches keep their blanks.
        while (*cursor != '\0' && *cursor != ' ') {
            if (*cursor == '"') {
                ++cursor;
                while (*cursor != '\0' && *cursor != '"')
                    ++cursor;
                if (*cursor == '"')
                    ++cursor;
                continue;
            }
            ++cursor;
        }
    }
    return count;
}

void StartLogging()
{
    if (!LogOpen(GetLogSettings().path))
        return;
    std::string line;
    for (uint32_t i = 1; i < gArgc; ++i) {
        line += gArgv[i];
        line += ' ';
    }
    LogMessage("Command line: %s\n\n", line.c_str());
}

const char* GetVersionString()
{
    return "Ruvane v0.1 " RUVANE_BUILD_COMMIT;
}

const char* GetShortVersionString()
{
    return "v0.1 " RUVANE_BUILD_COMMIT;
}

void ShowVarossaMessageBox(const char* text)
{
    platform::ShowMessageBox("Varossa", text);
}

namespace {

void EngineParseOptions(const char** argv, uint32_t argc)
{
    CopyBounded(gOnlineHost, sizeof gOnlineHost, kDefaultOnlineHost);
    if (argc > kMaxCommandLineWords)
        argc = kMaxCommandLineWords;
    for (uint32_t i = 0; i < kMaxCommandLineWords; ++i)
        gArgv[i] = i < argc ? argv[i] : nullptr;
    gArgc = argc;

    ArgParser::Instance().Parse(gArgv, gArgc);
}

} // namespace

void ParseOptionsAndStartLogging(const char** argv, uint32_t argc)
{
    EngineParseOptions(argv, argc);
    if (GetLogSettings().path[0] != '\0')
        StartLogging();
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
        EngineInstance instance(gArgv, gArgc);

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
    return result;
}

int ProgramEntry(char* commandLine)
{
    static const char* words[kMaxCommandLineWords];
    const uint32_t count = SplitCommandLine(commandLine, words);
    return EngineMain(words, count);
}

// ---------------------------------------------------------------------------------------
// Engine instance: construction, registry and shutdown

EngineInstance::EngineInstance(const char** argv, uint32_t argc)
    : argumentCount(argc), argumentVector(argv), worker(std::make_unique<ResourceWorker>())
{
    updateList.reserve(kListCapacity);
    registrationList.reserve(kListCapacity);
    modeFactory = gModeFactoryOverride ? gModeFactoryOverride : EngineInstance::GameModeFactory(CreateGameMode);
    ASSERT(gpEngineInstance == nullptr);
    gpEngineInstance = this;
    GetCareerHooks().gameMode = [] { return gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1; };
    SaveGameManager::Init();
    InstallPlayerDataHooks();
    InstallModeEntityHooks();
}

void EngineInstance::InstallPlayerDataHooks()
{
    const auto activeMode = [] { return gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1; };
    PlayerDataHooks& player = GetPlayerDataHooks();
    player.activeMode = activeMode;
    player.exiting = [] { return !gpEngineInstance || gpEngineInstance->IsExitRequested(); };
    player.openSaveWaiting = [](uint64_t text, float seconds) {
        if (gpFlashPopup)
            gpFlashPopup->ShowWaiting(text, seconds, 0, nullptr, nullptr, false);
    };
    player.remountPacks = [] {
        if (gpFile)
            gpFile->EnumerateContext(0);
    };
    // The first flush in the home hub waits while the scenario's tutorial runs.
    player.tutorialRunning = [] { return gpScenaric && gpScenaric->GetTutorial().IsRunning(); };
    // The units and the help system are written into the level-1 movie while it is loaded.
    player.setLevelValue = [](const char* variable, int32_t value) {
        // Only while the first mode movie is up: before it there is nothing to set.
        if (FlashPlayer* movie = gpFlash && gpFlash->LevelCount() > 1 ? gpFlash->GetPlayerAt(1, 0) : nullptr)
            movie->SetVariableInt(variable, value);
    };
    AchievementHooks& achievements = GetAchievementHooks();
    achievements.activeMode = activeMode;
    achievements.requestedMode = activeMode;
    // A mode still waiting its first frames or ending holds the popups back.
    achievements.modeBusy = [] {
        return gpGameMode && ((gpGameMode->GetFadeFlags() & GameMode::kFadeWaitFrames) ||
                              (gpGameMode->GetFlags() & GameMode::kFlagExit));
    };
    // The challenge types of the spots ask whether the career's garage owns a house.
    SetHouseOwnedQuery([](uint64_t key) { return gpGarage && gpGarage->OwnsHouse(key); });
    // The map's spot panel names spots and instant challenges by the mechanism's type tables.
    SpotTypeHooks& spotTypes = GetSpotTypeHooks();
    spotTypes.spotType = [](const uint8_t* spot, int32_t* type, int32_t* playType) {
        const SpotTypeIndices indices = GetSpotTypeIndices(spot);
        *type = indices.type;
        *playType = indices.gameType;
    };
    spotTypes.instantChallengeType = [](const Entity* challenge, int32_t* type, int32_t* playType) {
        const SpotTypeIndices indices =
            GetExtraChallengeTypeIndex(dynamic_cast<const EntityExtraChallenge*>(challenge));
        *type = indices.type;
        *playType = indices.gameType;
    };
    spotTypes.challengeTypeName = [](int32_t index) {
        return index >= 0 && index < 21 ? GetChallengeTypeName(index) : nullptr;
    };
    spotTypes.playTypeName = [](int32_t index) { return index >= 0 && index < 4 ? GetGameTypeName(index) : nullptr; };
    CareerHooks& career = GetCareerHooks();
    career.saveTutorial = [](kaStore& store) {
        if (gpTutorial)
            gpTutorial->SaveProgress(store);
        else
            ASSERT(!"gpTutorial != nullptr");
    };
    career.loadTutorial = [](kaStore& store) {
        if (gpTutorial)
            gpTutorial->LoadProgress(store);
        else
            ASSERT(!"gpTutorial != nullptr");
    };
    career.resetTutorialProgress = [] {
        if (gpTutorial)
            gpTutorial->ResetProgress();
    };
}

EngineInstance::~EngineInstance()
{
    exitFlag = true;
    StopWorker();
    ReleaseServices();
    if (gpEngineInstance == this) {
        gpEngineInstance = nullptr;
        GetCareerHooks().gameMode = nullptr;
        GetPlayerDataHooks() = PlayerDataHooks{};
        GetAchievementHooks().activeMode = nullptr;
        GetAchievementHooks().requestedMode = nullptr;
        GetAchievementHooks().modeBusy = nullptr;
        GetCareerHooks().saveTutorial = nullptr;
        GetCareerHooks().loadTutorial = nullptr;
        GetCareerHooks().resetTutorialProgress = nullptr;
    }
}

void EngineInstance::ReleaseServices()
{
    while (!registrationList.empty()) {
        GameSystem* service = registrationList.back();
        registrationList.pop_back();
        service->Release();
        if (service->IsOwned())
            delete service;
    }
    updateList.clear();
}

bool EngineInstance::RegisterBuiltService(GameSystem* service, bool owned, const char* templateName)
{
    service->SetNotOwned(!owned);
    if (!service->Init(this)) {
        if (owned)
            delete service;
        std::string text = std::string(templateName) + " failed!\n";
        text += "Check ruvane.log for more infos.\n";
        text += "Please report this problem on the Ruvane issue tracker and attach ruvane.log.";
        ShowVarossaMessageBox(text.c_str());
        return false;
    }
    LOG_INFO("Succesfully registered service '%s'\n", service->GetName());
    updateList.push_back(service);
    registrationList.push_back(service);
    return true;
}

bool EngineInstance::RegisterEarlyServices()
{
    // Only the services that exist in this program are registered; the others take
    // their places in the order as their subsystems arrive.
    if (!REGISTER_SERVICE(*this, GSSystem))
        return false;
    // The file service reads the profile list when it installs.
    InstallProfileListIntoFileService();
    if (!REGISTER_SERVICE(*this, GSFile))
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
    if (!REGISTER_SERVICE(*this, GSBootDatas))
        return false;
    if (!REGISTER_SERVICE(*this, GSConsole))
        return false;
    if (!REGISTER_SERVICE(*this, GSTimer))
        return false;
    if (!REGISTER_SERVICE(*this, GSConfig))
        return false;
    if (!REGISTER_SERVICE(*this, GSPlayerData))
        return false;
    if (!REGISTER_SERVICE(*this, GSWeather))
        return false;
    if (!REGISTER_EXISTING_SERVICE(*this, GSRender, gpRender))
        return false;
    if (!REGISTER_SERVICE(*this, GSProfile))
        return false;
    if (!REGISTER_EXISTING_SERVICE(*this, GSDevice, gpDevice))
        return false;
    if (!REGISTER_SERVICE(*this, GSDebug))
        return false;
    if (!REGISTER_SERVICE(*this, GSAudio))
        return false;
    if (!REGISTER_EXISTING_SERVICE(*this, GSFlash, gpFlash))
        return false;
    if (!REGISTER_SERVICE(*this, GSMovie))
        return false;
    if (!REGISTER_SERVICE(*this, GSImgui))
        return false;
    gpConfig->LoadMainConfigs();
    // A start mode on the command line turns the boot movies off.
    if (gStartGameMode != -1)
        gpConfig->SetLoadFlag(kLoadBootMenu, false);
    return true;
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
    params.pOutputPath = output.c_str();
    return ExtractAssets(params).bSuccess;
}

bool EngineInstance::CheckExtractedAssetsAndShaders()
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

bool EngineInstance::RegisterLateServices()
{
    if (!REGISTER_EXISTING_SERVICE(*this, GSIntroPool, gpIntroPool))
        return false;
    // The AI service's static object exists before the world loads the level, whose road map
    // it takes; it registers in its own place below.
    StaticAI();
    // So is the scenario service, whose spot banks and tables the level hands over.
    if (!gpScenaric)
        StaticScenaric();
    StaticWorld(); // the static object that exists from program start
    if (!REGISTER_EXISTING_SERVICE(*this, GSWorld, gpWorld))
        return false;
    if (!REGISTER_SERVICE(*this, GSNoise))
        return false;
    // The floating origin follows the world and the noise service.
    if (!REGISTER_EXISTING_SERVICE(*this, GSWorldStreaming, gpWorldStreaming))
        return false;
    if (!REGISTER_SERVICE(*this, GSVehicleSound))
        return false;
    // The shared car banks load before the colours, whose materials take their bitmaps.
    if (!REGISTER_SERVICE(*this, GSCarCommon))
        return false;
    if (!REGISTER_SERVICE(*this, GSCarColors))
        return false;
    // The post effects go before the particles, whose sparkles take the glow's stencil bit.
    if (!REGISTER_SERVICE(*this, GSPostFX))
        return false;
    if (!REGISTER_SERVICE(*this, GSAmbiance))
        return false;
    if (!REGISTER_SERVICE(*this, GSSubtitles))
        return false;
    if (!REGISTER_SERVICE(*this, GSCinematics))
        return false;
    StaticPhysics(); // the static object that exists from program start
    if (!REGISTER_EXISTING_SERVICE(*this, GSPhysics, gpPhysics))
        return false;
    // The camera service follows the physics service.
    StaticCamera();
    if (!REGISTER_EXISTING_SERVICE(*this, GSCamera, gpCamera))
        return false;
    if (!REGISTER_SERVICE(*this, GSCarDisplay))
        return false;
    if (!REGISTER_SERVICE(*this, GSCarState))
        return false;
    ApplyCarStateRule();
    StaticDatabase(); // the static object that exists from program start
    if (!REGISTER_EXISTING_SERVICE(*this, GSDatabase, gpDatabase))
        return false;
    if (!REGISTER_SERVICE(*this, GSDetails))
        return false;
    if (!REGISTER_SERVICE(*this, GSPhysicsFX))
        return false;
    // The particle service: after the details and the physics effects once they exist.
    if (!REGISTER_SERVICE(*this, GSParticles))
        return false;
    if (!REGISTER_SERVICE(*this, GSClothSystem))
        return false;
    if (!REGISTER_SERVICE(*this, GSAvatar))
        return false;
    if (!REGISTER_SERVICE(*this, GSPedestrians))
        return false;
    if (!REGISTER_SERVICE(*this, GSPub))
        return false;
    // An existing scenario service is registered as it is; else one is built.
    if (!REGISTER_EXISTING_SERVICE(*this, GSScenaric, gpScenaric ? gpScenaric : StaticScenaric()))
        return false;
    if (!REGISTER_SERVICE(*this, GSAircraft))
        return false;
    if (!REGISTER_SERVICE(*this, GSBoat))
        return false;
    if (!REGISTER_EXISTING_SERVICE(*this, GSAI, StaticAI()))
        return false;
    if (!REGISTER_EXISTING_SERVICE(*this, GSOnline, gpOnline))
        return false;
    // The tutorial messages: after the scenario and AI services.
    if (!REGISTER_SERVICE(*this, GSTutorial))
        return false;
    if (!REGISTER_SERVICE(*this, GSBrandCar))
        return false;
    if (!REGISTER_SERVICE(*this, GSMngResources))
        return false;
    if (!REGISTER_EXISTING_SERVICE(*this, GSKeyboardPC, gpKeyboardPC))
        return false;
    if (!REGISTER_SERVICE(*this, GSDirtyDisk))
        return false;
    if (!REGISTER_SERVICE(*this, GSRadioPC))
        return false;
    // The radio service's place: its station file and the default leaderboards follow it.
    if (gpConfig) {
        gpConfig->LoadRadio();
        gpConfig->LoadLeaderboards();
    }
    // The pause menu registers last: it drives the options of every other service.
    if (!REGISTER_SERVICE(*this, GSPCOptions))
        return false;
    return true;
}

void EngineInstance::MoveCarStateBeforeCarDisplay(std::vector<GameSystem*>& list, GameSystem* carState,
                                                  GameSystem* carDisplay)
{
    if (!carState || !carDisplay)
        return;
    auto state = std::find(list.begin(), list.end(), carState);
    auto display = std::find(list.begin(), list.end(), carDisplay);
    if (state == list.end() || display == list.end() || state < display)
        return;
    list.erase(state);
    list.insert(std::find(list.begin(), list.end(), carDisplay), carState);
}

void EngineInstance::ApplyCarStateRule()
{
    MoveCarStateBeforeCarDisplay(updateList, gpCarState, gpCarDisplay);
}

bool EngineInstance::Init()
{
    LOG_INFO("Initializing Ruvane version '%s'...\n", GetVersionString());
    if (!RegisterEarlyServices())
        return false;
    if (IsFirstRunSetupNeeded())
        RunFirstRunSetup(this);
    // A window closed during the set-up ends the program after the start: no movie then.
    if (gpConfig && gpConfig->GetLoadFlag(kLoadBootMenu) && wishedGameMode != GM_AI_TRAINER && !exitFlag) {
        RunBootMovies(this);
    } else {
        RequestGameMode(wishedGameMode);
        if (gKaRender.RenderFrame(true) == kaRender::kStateNoDevice)
            return false;
    }
    gpBootDatas->Load();
    gpFile->WaitAllRequests();
    if (gpConfig)
        gpConfig->LoadFxConfigs();
    if (!RegisterLateServices())
        return false;
    for (GameSystem* service : updateList)
        service->OnStart();
    return true;
}

void EngineInstance::UpdateServices(float delta, float time, int32_t group)
{
    for (GameSystem* service : updateList)
        if (service->GetUpdateGroup() == group && !service->IsDisabled())
            service->Update(time, delta);
}

void EngineInstance::DrawServices(float delta)
{
    for (GameSystem* service : updateList)
        if (!service->IsDisabled())
            service->Draw(delta);
}

// ---------------------------------------------------------------------------------------
// Game-mode loop

bool EngineInstance::IsLoginReentryPending()
{
    return gLoginReentryPending;
}

void EngineInstance::SetLoginReentryPending(bool pending)
{
    gLoginReentryPending = pending;
}

void EngineInstance::RequestGameMode(int32_t modeId)
{
    if (IsModeChangeLocked()) {
        LOG_WARN("Failed to submit GM change: GM change already in progress!\n");
        return;
    }
    if (modeId != activeGameMode)
        previousGameMode = activeGameMode;
    activeGameMode = modeId;
}

void EngineInstance::Run()
{
    if (!Init()) {
        ShowVarossaMessageBox("Fatal: failed to initialize engine instance\n");
        return;
    }
    RunModeLoop();
}

void EngineInstance::RunModeLoop()
{
    if (gpFlash)
        gpFlash->RefreshMovieTexts();
    if (gStartGameMode != -1 && gStartGameMode != GM_LOGIN && gStartGameMode != GM_INTRO)
        ReleaseIntroResources();
    if (gProfileName[0] != '\0')
        LoadStartupProfile(gProfileName);
    if (gStartGameMode != -1)
        RequestGameMode(gStartGameMode);

    while (!exitFlag) {
        const int32_t id = activeGameMode;
        if (id == GM_LOGIN && gLoginReentryPending) {
            for (auto it = updateList.rbegin(); it != updateList.rend(); ++it)
                (*it)->OnStop();
            for (GameSystem* service : updateList)
                service->OnStart();
        }
        GameMode* mode = IsValidGameModeId(id) && modeFactory ? modeFactory(id) : nullptr;
        if (!mode)
            FATAL("GAME MODE '%s' (%u) IS NOT IMPLEMENTED!\n", IsValidGameModeId(id) ? GetGameModeName(id) : "",
                  unsigned(id));
        if (id == GM_LIVING && gpCarDisplay && gpCarDisplay->IsIntroReserved())
            ReleaseIntroResources();
        LOG_INFO("Switching to game mode '%s'...\n", GetGameModeName(id));
        if (id == GM_VIDEO_BUMPER)
            GameMode::SetFadeFlags(mode, GameMode::kFadeFlagsVideoBumper);
        GameMode::Run(mode, this);
        delete mode;

        if (id == GM_INTRO)
            ReleaseIntroResources();
        if (id == GM_LOGIN)
            gLoginReentryPending = activeGameMode != GM_VIDEO_BUMPER;
        // What the mode left pending is written now (or dropped where no save belongs).
        if (gpPlayerData)
            gpPlayerData->RequestSave(3);
    }
    // Quitting keeps the career as it was played up to here (the pending save the flush above
    // asked for among it), written before the services go.
    if (gpPlayerData)
        gpPlayerData->SaveBeforeExit();
    LOG_DEBUG("Exit requested\n");
}

void EngineInstance::Update(float delta, float time)
{
    SaveGameManager::Prepare();
    UpdateServices(delta, time, -1);
    updateStage = uint8_t((updateStage & ~(kStageDone | kStageManagers)) | kStageServices);
    frameDelta = delta;
    frameTime = time;
    UpdateServices(delta, time, activeUpdateGroup);
    updateStage |= kStageDone;
    if (gpGameMode)
        gpGameMode->Update(delta, time);
    updateStage = uint8_t((updateStage & ~(kStageDone | kStageServices)) | kStageManagers);
    frameDelta = delta;
    frameTime = time;
    if (gpGameMode)
        gpGameMode->UpdateManagers(delta, time, activeUpdateGroup);
    updateStage |= kStageDone;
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

bool IsGameModeBuilt(int32_t id)
{
    switch (id) {
    case GM_BOOTMENU:
    case GM_HOME:
    case GM_DRIVE_IN:
    case GM_CLUB:
    case GM_ONLINE_REPLAY:
        return false; // CreateGameMode has no class for these
    default:
        return IsValidGameModeId(id);
    }
}

bool EngineBuildsGameMode(int32_t id)
{
    if (!IsValidGameModeId(id))
        return false;
    return gModeFactoryOverride || IsGameModeBuilt(id);
}

void SetGameModeFactoryOverride(EngineInstance::GameModeFactory factory)
{
    gModeFactoryOverride = std::move(factory);
}
