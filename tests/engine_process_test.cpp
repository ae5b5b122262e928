// Start-up, single-instance lock, window and shutdown of the whole program, run as
// processes (the harness is the game program with a stand-in mode that runs until the
// window is closed).
#include "ruvane_build_version.h"
#include "support/db_writer.h"
#include "support/flash_movies.h"
#include "support/free_ride_drive.h"
#include "support/game_process.h"
#include "support/log_lines.h"
#include "support/option_movie_fixture.h"
#include "support/police_sample.h"
#include "support/prescribed_reports.h"
#include "support/retail_exe_writer.h"
#include "support/sample_game.h"
#include "support/sample_spot_models.h"
#include "support/sample_world_shapes.h"
#include "support/temp_dir.h"
#include "support/test_deadline.h"
#include "support/world_bank_writer.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Starts the harness (or another program) in folder (its save folder below folder too); its
// standard error goes to folder/stderr.txt.
pid_t Spawn(const std::string& folder, const std::vector<std::string>& args, bool withDisplay = true,
            const char* program = RUVANE_HARNESS_PATH)
{
    testsupport::GameProcessOptions options;
    options.program = program;
    options.withDisplay = withDisplay;
    // The tests share one display without a window manager, where other tests take the focus:
    // the game program's modes run on without it, as the harness's do.
    std::vector<std::string> words = args;
    if (std::string(program) == RUVANE_PROGRAM_PATH)
        words.push_back("-nofocuspause");
    return testsupport::StartGameProcess(folder, words, options);
}

bool WritePreparedSampleFolder(const std::filesystem::path& path);

// The counts of the line that ends pipeline seeding; at is npos when the line is missing.
struct SeedCounts {
    size_t at = std::string::npos;
    unsigned seeded = 0, built = 0, fromCache = 0;
};

SeedCounts FindSeedCounts(const std::string& log)
{
    SeedCounts counts;
    counts.at = log.find("Seeded ");
    if (counts.at == std::string::npos ||
        std::sscanf(log.c_str() + counts.at, "Seeded %u PSO(s): %u built, %u from the pipeline cache", &counts.seeded,
                    &counts.built, &counts.fromCache) != 3 ||
        counts.built + counts.fromCache != counts.seeded)
        counts = SeedCounts{};
    return counts;
}

// A start whose log several tests read: each start brings a window and a device up on the
// software driver, which takes seconds, so the tests that read different parts of the log of
// the same start share one. Made by the first test that asks for it.
struct SharedEngineStart {
    testsupport::TempDir dir;
    bool folderWritten = false;
    bool reachedGameMode = false;
    int exitCode = -1;
    std::string log;
};

// The harness in a sample folder, verbose, with the game file named and the data bank's key
// given, until it switches to its game mode; then ended as SDL ends it on SIGTERM.
const SharedEngineStart& VerboseSampleFolderStart()
{
    static const std::unique_ptr<SharedEngineStart> start = [] {
        auto run = std::make_unique<SharedEngineStart>();
        run->folderWritten = WritePreparedSampleFolder(run->dir.Path());
        if (!run->folderWritten)
            return run;
        std::string key = run->dir.ReadFile(testsupport::kSampleKeyFile);
        key.erase(key.find_last_not_of("\n") + 1);
        setenv("RUVANE_DATA_BANK_KEY", key.c_str(), 1); // inherited by the child only for this start
        const pid_t game = Spawn(run->dir.Path(), {"-log", "sample.log", "-verbose", "-game", "ZeruDU.ini"});
        unsetenv("RUVANE_DATA_BANK_KEY");
        run->reachedGameMode =
            testsupport::WaitForFileTextWhileRunning(game, run->dir, "sample.log", "Switching to game mode");
        kill(game, SIGTERM);
        run->exitCode = testsupport::WaitGameProcess(game);
        run->log = run->dir.ReadFile("sample.log");
        return run;
    }();
    return *start;
}

// The game program's first start in a new sample folder: it has no game mode yet, so the
// start ends in the fatal mode message, after the pipeline files were saved.
const SharedEngineStart& FirstProgramStart()
{
    static const std::unique_ptr<SharedEngineStart> start = [] {
        auto run = std::make_unique<SharedEngineStart>();
        run->folderWritten = testsupport::WriteSampleGameFolder(run->dir.Path().string());
        if (!run->folderWritten)
            return run;
        run->exitCode = testsupport::WaitGameProcess(Spawn(run->dir.Path(), {"-log", "first.log"}, true, RUVANE_PROGRAM_PATH));
        run->log = run->dir.ReadFile("first.log");
        return run;
    }();
    return *start;
}

// A new sample folder with what the first start wrote in its own (the pipeline cache, the PSO
// library, the option movies): the starts that do not look at a first start share them.
bool WritePreparedSampleFolder(const std::filesystem::path& path)
{
    const SharedEngineStart& first = FirstProgramStart();
    return testsupport::WriteSampleGameFolder(path.string()) && first.folderWritten &&
           testsupport::CopySampleStartFiles(first.dir.Path().string(), path.string());
}

TEST(EngineProcess, SecondCopyIsRefusedAndNoRunLockLetsBothRun)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(WritePreparedSampleFolder(dir.Path()));
    const pid_t first = Spawn(dir.Path(), {"-log", "first.log"});
    ASSERT_TRUE(testsupport::WaitForFileTextWhileRunning(first, dir, "first.log", "Switching to game mode 'BOOTMENU'..."))
        << dir.ReadFile("first.log");
    const std::string log = dir.ReadFile("first.log");
    EXPECT_NE(log.find("Initializing Ruvane version 'Ruvane v0.1 " RUVANE_BUILD_COMMIT "'..."), std::string::npos);
    std::vector<size_t> order;
    for (const char* name : {"Service : Sys", "Service : File", "BootDatas", "Service : Timer", "Service : Render",
                             "Service : Profile", "Service : Device", "Service : Debug", "[GSAudio]", "Service : Flash", "Service : imgui",
                             "GSCarCommon", "GServiceCarColors", "Service : CarDisplay", "CAR_STATE",
                             "Service : Pub", "Service : Tutorial", "Service : Brand Car", "Service : Keyboard PC",
                             "Service : Dirty Disk"})
        order.push_back(log.find(std::string("Succesfully registered service '") + name + "'"));
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()) && order.back() != std::string::npos) << log;
    // The flash service is registered right after the audio service.
    const size_t audio = log.find("Succesfully registered service '[GSAudio]'");
    EXPECT_EQ(log.find("Succesfully registered service '", audio + 1),
              log.find("Succesfully registered service 'Service : Flash'"));
    // The pause menu registers last.
    EXPECT_TRUE(testsupport::WaitForFileTextWhileRunning(first, dir, "first.log",
                                                         "Succesfully registered service 'PC_Options'"));
    const std::string late = dir.ReadFile("first.log");
    const size_t pcOptions = late.find("Succesfully registered service 'PC_Options'");
    EXPECT_EQ(late.find("Succesfully registered service '", pcOptions + 1), std::string::npos) << late;
    // The save folder is made in the documents folder given to the process.
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "Documents/Varossa/savegame"));

    // The refused copy names the running one's log: it leaves that log where it is, untouched,
    // and tells the refusal on the terminal.
    const std::string before = dir.ReadFile("first.log");
    EXPECT_EQ(testsupport::WaitGameProcess(Spawn(dir.Path(), {"-log", "first.log"})), 1);
    EXPECT_NE(dir.ReadFile("stderr.txt").find("Game instance already running!"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "first.log.old"));
    EXPECT_EQ(dir.ReadFile("first.log").compare(0, before.size(), before), 0);

    const pid_t third = Spawn(dir.Path(), {"-log", "third.log", "-norunlock"});
    ASSERT_TRUE(testsupport::WaitForFileTextWhileRunning(third, dir, "third.log", "Switching to game mode"));

    // SDL turns SIGTERM into a quit event: a normal end.
    kill(third, SIGTERM);
    kill(first, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(third), 0);
    EXPECT_EQ(testsupport::WaitGameProcess(first), 0);
}

TEST(EngineProcess, MissingShaderTableOrAssetsEndTheStart)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the start-up checks follow the window (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path()));
    std::filesystem::remove(dir.Path() / "ruvane_data/shader_cache.bin");
    EXPECT_EQ(testsupport::WaitGameProcess(Spawn(dir.Path(), {"-log", "noshaders.log"})), 2);
    const std::string err = dir.ReadFile("stderr.txt");
    const std::string expected = "Fatal: Could not locate shaders ('" + dir.Path().string() +
                                 "./ruvane_data/shader_cache.bin' does not exist).\nMake sure the "
                                 "ruvane_rebuilt_shaders target is built";
    EXPECT_NE(err.find(expected), std::string::npos) << err;
    EXPECT_EQ(dir.ReadFile("noshaders.log").find("BootDatas'"), std::string::npos);

    // A missing extracted configuration file, and no retail executable to extract it from.
    testsupport::TempDir bare;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(bare.Path()));
    std::filesystem::remove(bare.Path() / "Physics.ini");
    EXPECT_EQ(testsupport::WaitGameProcess(Spawn(bare.Path(), {"-log", "noassets.log"})), 2);
    EXPECT_NE(bare.ReadFile("stderr.txt").find("Fatal: Automatic asset extraction failed.\nMake sure Varossa.exe"),
              std::string::npos);
    const std::string log = bare.ReadFile("noassets.log");
    EXPECT_NE(log.find("/Physics.ini' not found"), std::string::npos) << log;
    EXPECT_NE(log.find("Cannot auto-extract assets: executable 'Varossa.exe' not found"), std::string::npos) << log;
}

// Runs the game program in folder until it has registered the configuration service, then ends
// it; the log of that start.
static std::string StartUntilConfiguration(const testsupport::TempDir& dir, const std::vector<std::string>& args,
                                           const std::string& logName)
{
    std::vector<std::string> words = {"-log", logName};
    words.insert(words.end(), args.begin(), args.end());
    const pid_t game = Spawn(dir.Path(), words, true, RUVANE_PROGRAM_PATH);
    testsupport::WaitForFileTextWhileRunning(game, dir, logName, "Succesfully registered service 'Service : Config'");
    kill(game, SIGKILL);
    testsupport::WaitGameProcess(game);
    return dir.ReadFile(logName);
}

TEST(EngineProcess, AMissingConfigurationFileIsExtractedFromTheRetailExecutable)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the start-up checks follow the window (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path()));
    testsupport::RetailExe exe;
    exe.texts[5] = dir.ReadFile("Physics.ini");
    std::filesystem::remove(dir.Path() / "Physics.ini");
    ASSERT_TRUE(testsupport::WriteRetailExe(dir / "Varossa.exe", exe));

    const std::string log = StartUntilConfiguration(dir, {}, "extract.log");
    const size_t missing = log.find("'" + dir.Path().string() + "/Physics.ini' not found");
    const size_t running = log.find("Running asset extraction from 'Varossa.exe'...");
    const size_t summary = log.find("Found and extracted 0 shader table(s) and 1 .ini file(s) to disk");
    const size_t config = log.find("Succesfully registered service 'Service : Config'");
    EXPECT_TRUE(missing < running && running < summary && summary < config && config != std::string::npos) << log;
    EXPECT_EQ(dir.ReadFile("Physics.ini"), testsupport::RetailConfigText(exe, 5));
    EXPECT_EQ(log.find("Failed to open .ini"), std::string::npos) << log;

    const std::string next = StartUntilConfiguration(dir, {}, "next.log");
    EXPECT_EQ(next.find("asset extraction"), std::string::npos) << next;
    EXPECT_NE(next.find("'Service : Config'"), std::string::npos) << next;

    std::filesystem::remove(dir.Path() / "Physics.ini");
    EXPECT_EQ(testsupport::WaitGameProcess(
                  Spawn(dir.Path(), {"-log", "nothere.log", "-executable", "nothere.exe"}, true, RUVANE_PROGRAM_PATH)),
              2);
    EXPECT_NE(dir.ReadFile("nothere.log").find("Cannot auto-extract assets: executable 'nothere.exe' not found"),
              std::string::npos);
    EXPECT_NE(dir.ReadFile("stderr.txt").find("Fatal: Automatic asset extraction failed."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "Physics.ini"));
}

TEST(VerboseStartProcess, SampleFolderCommandFilesAreReadInOrder)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const SharedEngineStart& start = VerboseSampleFolderStart();
    ASSERT_TRUE(start.folderWritten);
    ASSERT_TRUE(start.reachedGameMode) << start.log;
    EXPECT_EQ(start.exitCode, 0);
    const std::string& log = start.log;
    const char* order[] = {"SystemPC.ini", "Audio.ini", "ZeruDU.ini", "Physics.ini", "DevicesPC.ini", "Replay.ini",
                           "EURO/BNK/FX/HDRIConf.ini", "EURO/BNK/FX/Weather.ini", "EURO/BNK/FX/Weather_HDRI.ini",
                           "EURO/BNK/FX/WeatherDesc.ini", "EURO/BNK/FX/FX.ini", "EURO/BNK/Sound/Radio/Radio.ini",
                           "EURO/BNK/DataBase/Leaderboards.ini"};
    size_t at = 0;
    for (const char* name : order) {
        const size_t found = log.find("Loaded .ini '" + std::string(name) + "'", at);
        ASSERT_NE(found, std::string::npos) << name << "\n" << log;
        at = found;
    }
    EXPECT_EQ(log.find("Failed to open .ini"), std::string::npos) << log;
    EXPECT_EQ(log.find("Unknown command"), std::string::npos) << log;
    // The input service reads the sample folder's controller preset before the devices file.
    const size_t templates = log.find("Input template 'Xbox 360 pad' (xbox360): 5 binding(s)");
    EXPECT_NE(templates, std::string::npos) << log;
    EXPECT_LT(templates, log.find("Loaded .ini 'DevicesPC.ini'")) << log;
    const size_t config = log.find("Succesfully registered service 'Service : Config'");
    EXPECT_TRUE(log.find("'Service : Timer'") < config && config < log.find("'Service : Profile'")) << log;
}

// The service registered right after `previous`, by the registration lines of the log.
static std::string NextRegisteredService(const std::string& log, const std::string& previous)
{
    const std::string line = "Succesfully registered service '";
    const size_t at = log.find(line + previous + "'");
    if (at == std::string::npos)
        return "(" + previous + " missing)";
    const size_t next = log.find(line, at + line.size());
    if (next == std::string::npos)
        return "(none)";
    const size_t begin = next + line.size();
    return log.substr(begin, log.find('\'', begin) - begin);
}

TEST(VerboseStartProcess, TheRenderServiceFollowsTheConfigurationAndTheNoiseServiceTheIntroPool)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const SharedEngineStart& start = VerboseSampleFolderStart();
    ASSERT_TRUE(start.folderWritten);
    ASSERT_TRUE(start.reachedGameMode) << start.log;
    EXPECT_EQ(NextRegisteredService(start.log, "Service : Config"), "Service : PlayerData") << start.log;
    EXPECT_EQ(NextRegisteredService(start.log, "Service : PlayerData"), "GSWeather") << start.log;
    EXPECT_EQ(NextRegisteredService(start.log, "GSWeather"), "Service : Render") << start.log;
    EXPECT_EQ(NextRegisteredService(start.log, "Service : MngResources"), "Service : Keyboard PC") << start.log;
    EXPECT_EQ(NextRegisteredService(start.log, "GSIntroPool"), "Service : World") << start.log;
    EXPECT_EQ(NextRegisteredService(start.log, "Service : World"), "GSNoise") << start.log;
    EXPECT_EQ(start.log.find("Failed to allocate"), std::string::npos) << start.log;
}

TEST(VerboseStartProcess, TheWorldDetailsFollowTheDatabaseAndTheAircraftThePub)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const SharedEngineStart& start = VerboseSampleFolderStart();
    ASSERT_TRUE(start.folderWritten);
    ASSERT_TRUE(start.reachedGameMode) << start.log;
    EXPECT_EQ(NextRegisteredService(start.log, "DataBase"), "Details") << start.log;
    EXPECT_EQ(NextRegisteredService(start.log, "Service : Pedestrian"), "Service : Pub") << start.log;
    EXPECT_EQ(NextRegisteredService(start.log, "Service : Pub"), "Service : Scenaric") << start.log;
    EXPECT_EQ(NextRegisteredService(start.log, "Service : Scenaric"), "Service : Aircraft") << start.log;
    EXPECT_EQ(NextRegisteredService(start.log, "Service : Aircraft"), "Service : Boat") << start.log;
}

// The scenario service's install reads the sample folder's driver IK offsets: a record for
// every vehicle row of the sample database.
TEST(VerboseStartProcess, TheScenarioServiceLoadsTheDriverIKOffsets)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const SharedEngineStart& start = VerboseSampleFolderStart();
    ASSERT_TRUE(start.folderWritten);
    ASSERT_TRUE(start.reachedGameMode) << start.log;
    const size_t at = start.log.find("Loaded IK offsets for ");
    ASSERT_NE(at, std::string::npos) << start.log;
    int cars = -1, bikes = -1;
    ASSERT_EQ(std::sscanf(start.log.c_str() + at, "Loaded IK offsets for %d cars and %d bikes", &cars, &bikes), 2);
    EXPECT_EQ(cars + bikes, 9) << "the sample database has nine car rows, three of them traffic";
    EXPECT_EQ(start.log.find("IKOffsetDB.bin' could not be parsed"), std::string::npos) << start.log;
}

// The tutorial service builds its hints from the sample database's rows: the map hint and a
// convoy trigger, nothing for the scripted tutorial's step messages.
TEST(VerboseStartProcess, TheTutorialServiceBuildsTheHintsOfTheSampleRows)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const SharedEngineStart& start = VerboseSampleFolderStart();
    ASSERT_TRUE(start.folderWritten);
    ASSERT_TRUE(start.reachedGameMode) << start.log;
    EXPECT_NE(start.log.find("Tutorial message 'map ' is a 'map ' hint"), std::string::npos) << start.log;
    EXPECT_NE(start.log.find("Tutorial message 'con1' is a 'spot' hint"), std::string::npos) << start.log;
    EXPECT_EQ(start.log.find("Tutorial message 'tut_home'"), std::string::npos) << start.log;
    EXPECT_NE(start.log.find("Built 2 tutorial message(s) out of 11 database row(s)"), std::string::npos) << start.log;
}

// The avatar, scenario and AI services take their places; the AI service, which exists before
// the world, binds the island bank's road network when the world loads the level, before its
// own installation.
TEST(VerboseStartProcess, TheAvatarScenarioAndAIServicesTakeTheirPlacesAndTheAIBindsTheRoadMap)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const SharedEngineStart& start = VerboseSampleFolderStart();
    ASSERT_TRUE(start.folderWritten);
    ASSERT_TRUE(start.reachedGameMode) << start.log;
    const std::pair<const char*, const char*> neighbours[] = {{"Service : ClothSystem", "Service : Avatar"},
                                                              {"Service : Avatar", "Service : Pedestrian"},
                                                              {"Service : Boat", "Service : AI"},
                                                              {"Service : AI", "Service : Online"}};
    for (const auto& [previous, next] : neighbours)
        EXPECT_EQ(NextRegisteredService(start.log, previous), next) << start.log;
    const std::string roads = "AI roadmap loaded (" +
                              std::to_string(testsupport::IslandRoadNetwork().roads.size()) + " roads)";
    const size_t loaded = start.log.find(roads);
    EXPECT_NE(loaded, std::string::npos) << start.log;
    EXPECT_LT(loaded, start.log.find("Succesfully registered service 'Service : World'")) << start.log;
    EXPECT_EQ(start.log.find("Failed to upgrade the AI roadmap!"), std::string::npos) << start.log;
    EXPECT_EQ(start.exitCode, 0);
}

TEST(VerboseStartProcess, TheRadioFollowsTheDirtyDiskAndLoadsTheSampleStation)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const SharedEngineStart& start = VerboseSampleFolderStart();
    ASSERT_TRUE(start.folderWritten);
    ASSERT_TRUE(start.reachedGameMode) << start.log;
    EXPECT_EQ(NextRegisteredService(start.log, "Service : Dirty Disk"), "[GSRadio]") << start.log;
    const size_t station = start.log.find(
        "Radio station 'Sample' loaded from 'EURO/BNK/Sound/Radio/Sample.station' (1 tracks)");
    EXPECT_NE(station, std::string::npos) << start.log;
    EXPECT_LT(start.log.find("Succesfully registered service '[GSRadio]'"), station) << start.log;
    EXPECT_EQ(start.log.find("No 'ClientRadio' audio client"), std::string::npos) << start.log;
}

TEST(FirstStartProcess, TheCameraServiceComesAfterThePhysicsAndBeforeTheDatabase)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const SharedEngineStart& start = FirstProgramStart();
    ASSERT_TRUE(start.folderWritten);
    EXPECT_EQ(NextRegisteredService(start.log, "Service : Subtitles"), "Service : Cinematics") << start.log;
    EXPECT_EQ(NextRegisteredService(start.log, "Service : Cinematics"), "Service : Physics") << start.log;
    // The sample folder has both cinematic audio clients.
    EXPECT_EQ(start.log.find("No 'ClientCinematicMusic' audio client"), std::string::npos) << start.log;
    EXPECT_EQ(NextRegisteredService(start.log, "Service : Physics"), "Camera") << start.log;
    const size_t camera = start.log.find("Succesfully registered service 'Camera'");
    EXPECT_LT(camera, start.log.find("Succesfully registered service 'DataBase'")) << start.log;
    // The sample folder's camera database reads cleanly.
    EXPECT_EQ(start.log.find("Camera database"), std::string::npos) << start.log;
}

TEST(VerboseStartProcess, TheCollisionEffectsAndClothServicesTakeTheirPlacesAndLoad)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const SharedEngineStart& start = VerboseSampleFolderStart();
    ASSERT_TRUE(start.folderWritten);
    EXPECT_EQ(NextRegisteredService(start.log, "Details"), "Service : PhysicsFX") << start.log;
    EXPECT_EQ(NextRegisteredService(start.log, "Service : PhysicsFX"), "Service : Particles") << start.log;
    EXPECT_EQ(NextRegisteredService(start.log, "Service : Particles"), "Service : ClothSystem") << start.log;
    EXPECT_NE(start.log.find("Collision FX loaded: 1/1 samples, 1 material pairs, audio client OK"), std::string::npos)
        << start.log;
}

TEST(VerboseStartProcess, TheVehicleSoundAndAmbianceServicesTakeTheirPlacesAndLoad)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const SharedEngineStart& start = VerboseSampleFolderStart();
    ASSERT_TRUE(start.folderWritten);
    EXPECT_EQ(NextRegisteredService(start.log, "World Streaming"), "Service : Vehicle Sound") << start.log;
    EXPECT_EQ(NextRegisteredService(start.log, "GSPostFX"), "Service : Ambiance") << start.log;
    EXPECT_EQ(NextRegisteredService(start.log, "Service : Ambiance"), "Service : Subtitles") << start.log;
    EXPECT_NE(start.log.find("Common vehicle sounds loaded ('EURO/BNK/Sound/Vehicules/Common.bnk', 1 waves)"),
              std::string::npos)
        << start.log;
    EXPECT_NE(start.log.find("Ambiance: 2 environments, 1 reverb presets\r"), std::string::npos) << start.log;
}

TEST(EngineProcess, TheFramesOfAStartRaiseNoValidationError)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(WritePreparedSampleFolder(dir.Path()));
    std::string key = dir.ReadFile(testsupport::kSampleKeyFile);
    key.erase(key.find_last_not_of("\n") + 1);
    setenv("RUVANE_DATA_BANK_KEY", key.c_str(), 1);
    const pid_t game = Spawn(dir.Path(), {"-log", "checked.log", "-vk_enable_validation_layer"});
    unsetenv("RUVANE_DATA_BANK_KEY");
    // The mode's frames, as the harness counts them.
    const bool running = testsupport::WaitForHarnessFrames(game, dir, "checked.log", 10);
    EXPECT_EQ(testsupport::EndGameProcess(game), 0);
    const std::string log = dir.ReadFile("checked.log");
    ASSERT_TRUE(running) << log;
    // The frames begin after the pipelines of the first run are seeded.
    size_t frames = log.find("First run setup done");
    if (frames == std::string::npos)
        frames = log.find("Succesfully registered service 'Service : Render'");
    ASSERT_NE(frames, std::string::npos) << log;
    EXPECT_EQ(log.find("Validation Error", frames), std::string::npos) << log.substr(frames);
}

// The colour at the centre of the program's window (0xRRGGBB), read from a screen dump into
// the file; -1 while the window has no place.
long WindowCentreColour(const std::string& window, const std::string& dump)
{
    const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
    return rect.width > 0 ? testsupport::ReadScreenColour(dump, rect.x + rect.width / 2, rect.y + rect.height / 2) : -1;
}

// The colour at a point of the demo movie's stage, given in fractions of the stage: the 4:3
// stage covers the window (it fills the wider side and is centred on the other, so that a
// wide window loses its top and bottom).
long DemoStagePointColour(const std::string& window, const std::string& dump, float fx, float fy)
{
    const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
    if (rect.width <= 0 || rect.height <= 0)
        return -1;
    const testsupport::VmfMovie stage;
    const double scale = std::max(double(rect.width) / stage.stageWidth, double(rect.height) / stage.stageHeight);
    const double width = stage.stageWidth * scale, height = stage.stageHeight * scale;
    const long x = rect.x + long((double(rect.width) - width) / 2 + fx * width);
    const long y = rect.y + long((double(rect.height) - height) / 2 + fy * height);
    return testsupport::ReadScreenColour(dump, x, y);
}

// What the login logs when a profile's saved video mode belongs to another display.
constexpr const char* kVideoModeFallbackLine =
    "Saved video mode could not be restored; falling back to the mode the game came up in";

// How often the text occurs in the log.
size_t CountOf(const std::string& log, const std::string& text)
{
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
        ++count;
    return count;
}

// A movie colour stored red first (0xAABBGGRR) as the screen shows it (0xRRGGBB).
uint32_t ScreenRgbOf(uint32_t stored)
{
    return ((stored & 0xFF) << 16) | (stored & 0xFF00) | ((stored >> 16) & 0xFF);
}

// The error lines a start of the sample folder is expected to log, each by texts its line
// holds: effect targets that share a name are registered once in the texture cache, and the
// game-mode loop ends on a mode that is not built yet. Besides them, the program's prescribed
// reports are expected, each by the function that holds it.
const std::vector<std::vector<std::string>>& ExpectedStartErrors()
{
    static const std::vector<std::vector<std::string>> expected = {
        {"Failed to register ", "(already in cache!)"},
        {"Fatal: GAME MODE '", "IS NOT IMPLEMENTED!"},
    };
    return expected;
}

// The lines of a log that report an error or a failed assertion and are not expected, and
// every "Not built:" line.
std::vector<std::string> UnexpectedErrorLines(const std::string& log)
{
    // A "Not built:" line is missing behaviour the start reached: never expected.
    std::vector<std::string> lines = testsupport::NotBuiltLines(log);
    for (const std::string& line : testsupport::LogLines(log)) {
        if (line.find("[ERROR]") == std::string::npos && line.find("Assertion failure") == std::string::npos)
            continue;
        const bool expected = testsupport::IsPrescribedReport(line) ||
                              std::any_of(ExpectedStartErrors().begin(), ExpectedStartErrors().end(),
                                          [&](const std::vector<std::string>& texts) {
                                              return std::all_of(texts.begin(), texts.end(), [&](const std::string& t) {
                                                  return line.find(t) != std::string::npos;
                                              });
                                          });
        if (!expected)
            lines.push_back(line);
    }
    return lines;
}

// The unexpected error lines of a log, a line each, but those holding one of `excused` (what
// the calling test's own start is known to report).
std::string UnexpectedErrorReport(const std::string& log, std::initializer_list<const char*> excused = {})
{
    std::string report;
    for (const std::string& line : UnexpectedErrorLines(log))
        if (std::none_of(excused.begin(), excused.end(), [&](const char* text) { return line.find(text) != std::string::npos; }))
            report += line + "\n";
    return report;
}

TEST(EngineProcess, AStartOfTheSampleFolderLogsNoUnexpectedError)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    // The game program as ./run starts it, with the validation layer on.
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    std::string key = dir.ReadFile(testsupport::kSampleKeyFile);
    key.erase(key.find_last_not_of("\n") + 1);
    setenv("RUVANE_DATA_BANK_KEY", key.c_str(), 1);
    const pid_t game = Spawn(dir.Path(), {"-log", "start.log", "-vk_enable_validation_layer"}, true,
                             RUVANE_PROGRAM_PATH);
    unsetenv("RUVANE_DATA_BANK_KEY");
    // The start runs into its first game mode: a mode not built yet ends the program, one
    // that runs on is ended (what it draws up to the quit and its fade-out are checked).
    testsupport::WaitForFileTextWhileRunning(game, dir, "start.log", "Switching to game mode");
    testsupport::EndGameProcess(game);
    const std::string log = dir.ReadFile("start.log");
    ASSERT_TRUE(log.find("Switching to game mode") != std::string::npos ||
                log.find("IS NOT IMPLEMENTED!") != std::string::npos)
        << "the start did not reach the game-mode loop:\n" << log;
    const std::string report = UnexpectedErrorReport(log);
    EXPECT_TRUE(report.empty()) << "unexpected error lines:\n" << report;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    // The first start makes the option movies of both resolutions and goes on.
    EXPECT_NE(log.find("/ruvane_data/flash/HiRes/RUVANE.bnk' ("), std::string::npos) << log;
    EXPECT_NE(log.find("/ruvane_data/flash/LowRes/RUVANE.bnk' ("), std::string::npos) << log;
    EXPECT_NE(log.find("First run setup done"), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed to generate the Ruvane front-end movies"), std::string::npos) << log;
}

// The intro walks its chain in the sample folder, which holds only its first cinematic (it drives
// one intro car): every other cinematic is missing and the chain goes on as after its end, the
// INTRO movie confirms the avatar choice, and the intro movie plays between states 5 and 6. The
// tutorial is off (not begun): the intro's end moves it to the rental, whose spot the player
// enters, and the rental shop follows.
TEST(EngineProcess, TheIntroWalksItsChainThroughTheChoiceAndTheMovie)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    std::string why;
    if (!testsupport::WriteSampleBootMovies(dir.Path().string(), &why, "/usr/bin/ffmpeg", 1))
        GTEST_SKIP() << "no intro movie: " << why;
    std::string key = dir.ReadFile(testsupport::kSampleKeyFile);
    key.erase(key.find_last_not_of("\n") + 1);
    setenv("RUVANE_DATA_BANK_KEY", key.c_str(), 1);
    const pid_t game = Spawn(dir.Path(), {"-log", "intro.log", "-gm", "26", "-verbose", "-vk_enable_validation_layer"},
                             true, RUVANE_PROGRAM_PATH);
    unsetenv("RUVANE_DATA_BANK_KEY");
    const bool ended = testsupport::WaitForFileTextWhileRunning(game, dir, "intro.log", "GMIntro: state 6 -> 7") &&
                       testsupport::WaitForFileTextWhileRunning(game, dir, "intro.log", "Switching to game mode 'SHOP'...");
    testsupport::EndGameProcess(game);
    const std::string log = dir.ReadFile("intro.log");
    ASSERT_TRUE(ended) << log;
    size_t at = log.find("Switching to game mode 'INTRO'...");
    ASSERT_NE(at, std::string::npos) << log;
    // The first cinematic plays in cinematic mode (it takes the world over and gives it back)
    // before the chain goes on.
    // The intro makes the car its first cinematic drives through the car-state service and
    // destroys it with the cinematic's end.
    for (const std::string step : {"GMIntro: state 0 -> 1", "Intro car 117 made in slot 0",
                                   "Cinematic 'C_INTRO_SC_01' plays (1.0 s, exclusive)", "Intro car of slot 0 destroyed",
                                   "Cinematic 'C_INTRO_SC_01' stopped", "GMIntro: state 1 -> 2", "GMIntro: state 2 -> 3",
                                   "GMIntro: state 3 -> 4", "GMIntro: state 4 -> 5", "IntroKRV.bik'...",
                                   "GMIntro: state 5 -> 6", "GMIntro: state 6 -> 7", "Switching to game mode 'SHOP'..."}) {
        const size_t next = log.find(step, at);
        ASSERT_NE(next, std::string::npos) << step << " missing in order:\n" << log;
        at = next;
    }
    EXPECT_NE(log.find("Intro cinematic 'C_INTRO_SC_02' is missing; going on as if it ended"), std::string::npos);
    // The intro answers its own questions: no hook of it waits for a filler.
    for (const char* hooks : {"Not built: the hook GMIntro::", "Not built: the hook IntroCarHooks::"})
        EXPECT_EQ(log.find(hooks), std::string::npos) << hooks;
    // The choice's messages are left unhandled for the movie, whose manager names them.
    // (Before and between its cinematics the world streams around the camera at the
    // world's zero point, which the sample island holds.)
    const std::string report = UnexpectedErrorReport(log, {"Unknown command -=ccha=-"});
    EXPECT_TRUE(report.empty()) << "unexpected error lines:\n" << report;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    // The intro reports nothing of its own but the choice's unhandled codes.
    for (const std::string& line : testsupport::LogLines(log))
        if (line.find("gm_intro.cpp") != std::string::npos && line.find("[ERROR]") != std::string::npos)
            EXPECT_NE(line.find("Unknown command"), std::string::npos) << line;
}

// With the scenario tutorial on, a career that has not begun it starts in the intro, and the
// intro's end moves the tutorial on to its rental: the player enters the rental spot and the
// rental shop shows its cars.
TEST(EngineProcess, TheTutorialsIntroEndsInTheRentalShop)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    std::string why;
    if (!testsupport::WriteSampleBootMovies(dir.Path().string(), &why, "/usr/bin/ffmpeg", 1))
        GTEST_SKIP() << "no intro movie: " << why;
    dir.WriteFile("SystemPC.ini", dir.ReadFile("SystemPC.ini") + "SCENARIOTUTORIAL ON\n");
    std::string key = dir.ReadFile(testsupport::kSampleKeyFile);
    key.erase(key.find_last_not_of("\n") + 1);
    setenv("RUVANE_DATA_BANK_KEY", key.c_str(), 1);
    const pid_t game =
        Spawn(dir.Path(), {"-log", "tutorial.log", "-profile", testsupport::kSampleCareerProfile, "-freeride", "-verbose"},
              true, RUVANE_PROGRAM_PATH);
    unsetenv("RUVANE_DATA_BANK_KEY");
    const bool ended = testsupport::WaitForFileTextWhileRunning(game, dir, "tutorial.log", "Scene car 0 placed at ");
    testsupport::EndGameProcess(game);
    const std::string log = dir.ReadFile("tutorial.log");
    ASSERT_TRUE(ended) << log;
    size_t at = 0;
    for (const std::string step : {"Switching to game mode 'FREE RIDE'...", "Switching to game mode 'INTRO'...",
                                   "GMIntro: state 6 -> 7", "Intro cinematic 'C_CINE' is missing; going on as if it ended",
                                   "Switching to game mode 'SHOP'...", "Scene car 0 placed at "}) {
        const size_t next = log.find(step, at);
        ASSERT_NE(next, std::string::npos) << step << " missing in order:\n" << log;
        at = next + step.size();
    }
    const std::string report = UnexpectedErrorReport(log, {"Unknown command -=ccha=-"});
    EXPECT_TRUE(report.empty()) << "unexpected error lines:\n" << report;
}

TEST(VerboseStartProcess, SampleFolderDatabaseLoadsThroughTheFileService)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const SharedEngineStart& start = VerboseSampleFolderStart();
    ASSERT_TRUE(start.folderWritten);
    ASSERT_TRUE(start.reachedGameMode) << start.log;
    EXPECT_EQ(start.exitCode, 0);
    const std::string& log = start.log;
    EXPECT_NE(log.find("Found 9 vehicles in DB"), std::string::npos) << log;
    EXPECT_EQ(log.find("Assertion failure"), std::string::npos) << log;
}

TEST(FirstStartProcess, ASecondStartSeedsThroughThePipelineCacheOfTheFirst)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the render device needs a display (./test starts Xvfb)";
#ifndef RUVANE_SAMPLE_SHADER_TABLE_PACKED
    GTEST_SKIP() << "the packed sample shader table (the seed pipelines' shaders) is not part of this build";
#else
    const SharedEngineStart& start = FirstProgramStart();
    ASSERT_TRUE(start.folderWritten);
    const testsupport::TempDir& dir = start.dir;
    const std::string seedLibrary = (dir.Path() / testsupport::kSampleSeedLibrary).string();
    const std::filesystem::path cache = dir.Path() / "Documents/Varossa/cache";
    const std::string count = std::to_string(testsupport::kSampleSeedPipelineCount);

    // The game program has no game mode yet: each start ends in the fatal mode message,
    // after the pipeline files were saved.
    EXPECT_EQ(start.exitCode, 128 + SIGABRT);
    const std::string& first = start.log;
    EXPECT_NE(first.find("Loaded PSO library '" + seedLibrary + "' (" + count + " PSOs)"), std::string::npos)
        << first;
    EXPECT_NE(first.find("Pipeline cache ready (0 bytes loaded)"), std::string::npos) << first;
    const SeedCounts firstSeed = FindSeedCounts(first);
    const size_t saved = first.find("Saved pipeline cache (");
    const size_t fatal = first.find("Fatal: GAME MODE 'BOOTMENU' (0) IS NOT IMPLEMENTED!");
    EXPECT_EQ(firstSeed.seeded, testsupport::kSampleSeedPipelineCount) << first;
    EXPECT_TRUE(firstSeed.at < saved && saved < fatal && fatal != std::string::npos) << first;
    ASSERT_TRUE(std::filesystem::exists(cache / "pso_cache.bin")) << first;
    EXPECT_EQ(first.find("Skipped"), std::string::npos) << first;
    const uintmax_t cacheBytes = std::filesystem::file_size(cache / "pso_cache.bin");

    EXPECT_EQ(testsupport::WaitGameProcess(Spawn(dir.Path(), {"-log", "second.log"}, true, RUVANE_PROGRAM_PATH)), 128 + SIGABRT);
    const std::string second = dir.ReadFile("second.log");
    EXPECT_NE(second.find("Loaded PSO library '" + seedLibrary + "' (" + count + " PSOs)"), std::string::npos)
        << second;
    EXPECT_NE(second.find("Pipeline cache ready (" + std::to_string(cacheBytes) + " bytes loaded)"),
              std::string::npos)
        << second;
    // The second start also seeds what the first one's frames built and kept in the user's
    // own library.
    unsigned recorded = 0;
    const std::string userLibrary = "Loaded PSO library '" + (cache / "pso_library.bin").string() + "' (";
    if (const size_t at = second.find(userLibrary); at != std::string::npos)
        recorded = unsigned(std::strtoul(second.c_str() + at + userLibrary.size(), nullptr, 10));
    const SeedCounts secondSeed = FindSeedCounts(second);
    // A frame that drew before the first start's seeding was through built a seed's pipeline
    // itself and kept it in the user's library: the seed then adds nothing new. How many do
    // depends on how fast the first frames came.
    EXPECT_GE(secondSeed.seeded, std::max(recorded, testsupport::kSampleSeedPipelineCount)) << second;
    EXPECT_LE(secondSeed.seeded, testsupport::kSampleSeedPipelineCount + recorded) << second;
    if (cacheBytes > 32) {
        // The driver stored its compiled pipelines in the cache data: none is built again.
        EXPECT_EQ(secondSeed.built, 0u) << second;
    } else {
        // The cache data is the bare 32-byte header (SwiftShader keeps compiled pipelines in
        // memory only): the file has nothing to give, and the second start builds at least
        // what the first built.
        EXPECT_GE(secondSeed.built, firstSeed.built) << second;
    }
#endif
}

TEST(FirstStartProcess, TheGameStartsItsAudioOutputAndTheReverbOfItsAudioFile)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const SharedEngineStart& start = FirstProgramStart();
    ASSERT_TRUE(start.folderWritten);
    EXPECT_EQ(start.exitCode, 128 + SIGABRT);
    const std::string& log = start.log;
    const size_t opened = log.find("Audio output opened (2 channels, 48000Hz, 1024 frames per block)");
    const size_t profile = log.find("Succesfully registered service 'Service : Profile'");
    const size_t audio = log.find("Succesfully registered service '[GSAudio]'");
    const size_t reverb = log.find("Reverb 'Hall' inserted between 'Spatial Pipeline Output' and 'Spatial Pipelines Mixer'");
    EXPECT_TRUE(profile < opened && opened < audio && audio < reverb && reverb != std::string::npos) << log;
    EXPECT_EQ(log.find("Unknown ambiance reverb module"), std::string::npos) << log;
}

TEST(FirstStartProcess, TheMovieAndOnlineServicesTakeTheirPlaces)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const SharedEngineStart& start = FirstProgramStart();
    ASSERT_TRUE(start.folderWritten);
    const std::string& log = start.log;
    auto at = [&log](const char* name) {
        return log.find(std::string("Succesfully registered service '") + name + "'");
    };
    EXPECT_TRUE(at("[GSAudio]") < at("Service : Movie") && at("Service : Movie") < at("Service : imgui") &&
                at("Service : imgui") != std::string::npos)
        << log;
    EXPECT_TRUE(at("Service : Pub") < at("Service : Online") && at("Service : Online") < at("Service : Keyboard PC") &&
                at("Service : Keyboard PC") != std::string::npos)
        << log;
}

TEST(EngineProcess, FailedStartupExitsWithTwo)
{
    testsupport::TempDir dir;
    EXPECT_EQ(testsupport::WaitGameProcess(Spawn(dir.Path(), {"-log", "nodisplay.log"}, false)), 2);
    EXPECT_NE(dir.ReadFile("nodisplay.log").find("System backend initialization failed!"), std::string::npos);
}

} // namespace

TEST(VerboseStartProcess, ModPacksAreMountedBetweenTheCommandFiles)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const SharedEngineStart& start = VerboseSampleFolderStart();
    ASSERT_TRUE(start.folderWritten);
    ASSERT_TRUE(start.reachedGameMode) << start.log;
    EXPECT_EQ(start.exitCode, 0);
    const std::string& log = start.log;
    const size_t zeru = log.find("Loaded .ini 'ZeruDU.ini'");
    const size_t mounted = log.find("  -Mounted 'SamplePack' on map 2: 1 entries");
    const size_t physics = log.find("Loaded .ini 'Physics.ini'");
    EXPECT_TRUE(zeru < mounted && mounted < physics) << log;
    EXPECT_NE(log.find("  -Loaded 'Ruvane Localization' (content descriptor only)"), std::string::npos) << log;
}

// The physics service installs after the subtitles and before the database, runs
// "PhysThread" (the sample's PHYSICSTHREAD NORMAL 100) and joins it at a normal end.
TEST(EngineProcess, ThePhysicsServiceRunsItsThreadAndJoinsItAtTheEnd)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(WritePreparedSampleFolder(dir.Path()));
    const pid_t game = Spawn(dir.Path(), {"-log", "physics.log"});
    ASSERT_TRUE(testsupport::WaitForFileTextWhileRunning(game, dir, "physics.log", "Switching to game mode"))
        << dir.ReadFile("physics.log");
    bool physThread = false;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(game) + "/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        physThread = physThread || name == "PhysThread";
    }
    EXPECT_TRUE(physThread);
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("physics.log");
    const size_t subtitles = log.find("Succesfully registered service 'Service : Subtitles'");
    const size_t begin = log.find("Intall BEGIN");
    const size_t physics = log.find("Succesfully registered service 'Service : Physics'");
    const size_t database = log.find("Succesfully registered service 'DataBase'");
    EXPECT_TRUE(subtitles < begin && begin < physics && physics < database && database != std::string::npos) << log;
}

namespace {

int BootShell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The centre of a window on the screen, from the X server; (-1, -1) when unknown.
std::pair<long, long> BootWindowCentre(const testsupport::TempDir& dir, const std::string& window)
{
    if (BootShell("cd " + dir.Path().string() + " && xdotool getwindowgeometry --shell " + window + " > geometry.txt") != 0)
        return {-1, -1};
    long x = -1, y = -1, width = 0, height = 0;
    const std::string text = dir.ReadFile("geometry.txt");
    const std::pair<const char*, long*> fields[] = {{"X=", &x}, {"Y=", &y}, {"WIDTH=", &width}, {"HEIGHT=", &height}};
    for (const auto& [name, value] : fields)
        if (const size_t at = text.find(std::string("\n") + name); at != std::string::npos)
            *value = std::atol(text.c_str() + at + 1 + std::strlen(name));
        else if (text.rfind(name, 0) == 0)
            *value = std::atol(text.c_str() + std::strlen(name));
    return x < 0 || y < 0 ? std::pair<long, long>{-1, -1} : std::pair<long, long>{x + width / 2, y + height / 2};
}

// The colour (0xRRGGBB) at a point of the screen (its centre for (-1, -1)), read from the X
// server; -1 when no dump could be read.
long BootScreenCentre(const testsupport::TempDir& dir, std::pair<long, long> point = {-1, -1})
{
    const std::string file = (dir.Path() / "centre.xwd").string();
    if (BootShell("xwd -root -silent -out " + file + " 2>/dev/null") != 0)
        return -1;
    const std::string xwd = dir.ReadFile("centre.xwd");
    const auto word = [&xwd](size_t at) {
        return uint32_t(uint8_t(xwd[at])) << 24 | uint32_t(uint8_t(xwd[at + 1])) << 16 |
               uint32_t(uint8_t(xwd[at + 2])) << 8 | uint32_t(uint8_t(xwd[at + 3]));
    };
    if (xwd.size() < 100 || word(8) != 2 || (word(44) != 24 && word(44) != 32))
        return -1;
    const size_t pixels = size_t(word(0)) + size_t(word(76)) * 12;
    const size_t x = point.first >= 0 && point.first < long(word(16)) ? size_t(point.first) : word(16) / 2;
    const size_t y = point.second >= 0 && point.second < long(word(20)) ? size_t(point.second) : word(20) / 2;
    const size_t at = pixels + y * word(48) + x * (word(44) / 8);
    if (xwd.size() < at + 3)
        return -1;
    // A ZPixmap of a little-endian server: blue, green, red.
    return long(uint8_t(xwd[at + 2])) << 16 | long(uint8_t(xwd[at + 1])) << 8 | long(uint8_t(xwd[at]));
}

// Each channel within `tolerance` (the movie's colour goes through a lossy codec and back).
bool BootColourNear(long colour, uint32_t expected, int tolerance = 24)
{
    return testsupport::ScreenColourNear(colour, expected, tolerance);
}

// Waits until the point shows the colour, or the program `game` has ended, or its boot.log
// holds `tooLate`, the start of what comes after the colour's movie.
bool WaitForBootColour(pid_t game, const testsupport::TempDir& dir, std::pair<long, long> point, uint32_t expected,
                       const std::string& tooLate, long* last)
{
    char awaited[64];
    std::snprintf(awaited, sizeof awaited, "the colour %06X at the window's centre", unsigned(expected));
    bool shown = false;
    testsupport::WaitWhileRunning(game, awaited, [&] {
        *last = BootScreenCentre(dir, point);
        shown = BootColourNear(*last, expected);
        return shown || dir.ReadFile("boot.log").find(tooLate) != std::string::npos;
    });
    return shown;
}

// The log time ("[%10.3f] ") of the line that holds text; -1 when it is missing.
double BootLogTime(const std::string& log, const std::string& text)
{
    const size_t at = log.find(text);
    if (at == std::string::npos)
        return -1.0;
    const size_t line = log.rfind('\n', at);
    return std::atof(log.c_str() + (line == std::string::npos ? 0 : line + 1) + 1);
}

} // namespace

// ./run's folder with its boot movies, as ./run starts it (the validation layer on): the
// first-run set-up making the option movies, the publisher movie on screen, ESC to the maker
// movie, ESC again to LOGIN, whose title movie shows its colour. Each movie lasts as long as the test
// deadline, so that only ESC, never a movie's end, moves on, whatever the machine's pace. A second start of the folder seeds again (the records stay), leaves the
// option movies as they are and, with a start mode named, plays no movie.
TEST(EngineProcess, TheBootMoviesPlayOnScreenAndEscapeSkipsToTheNextOne)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (BootShell("command -v xdotool >/dev/null && command -v xwd >/dev/null") != 0)
        GTEST_SKIP() << "xdotool and xwd (x11-apps) are not installed: scripts/install-deps installs them";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    std::string why;
    const int movieSeconds = testsupport::TestDeadlineSeconds();
    // The starts never reach the intro: its movie is a short one.
    if (!testsupport::WriteSampleBootMovies(dir.Path().string(), &why, "/usr/bin/ffmpeg", movieSeconds, 0, 1))
        GTEST_SKIP() << "no boot movies: " << why;
    std::string key = dir.ReadFile(testsupport::kSampleKeyFile);
    key.erase(key.find_last_not_of("\n") + 1);
    testsupport::GameProcessOptions options;
    options.program = RUVANE_PROGRAM_PATH;
    options.environment = {{"RUVANE_DATA_BANK_KEY", key}};
    // Other tests on the display may take the focus: the program runs on without it.
    const pid_t game = testsupport::StartGameProcess(
        dir.Path().string(), {"-log", "boot.log", "-vk_enable_validation_layer", "-nofocuspause"}, options);
    ASSERT_GT(game, 0);
    struct BootGameGuard {
        pid_t pid;
        bool waited = false;
        ~BootGameGuard()
        {
            if (!waited) {
                kill(pid, SIGKILL);
                testsupport::WaitGameProcess(pid);
            }
        }
    } guard{game};

    const std::string movies = dir.Path().string() + "/EURO/Video/";
    ASSERT_TRUE(testsupport::WaitForFileTextWhileRunning(game, dir, "boot.log",
                                                         "Starting loading movie '" + movies + "Vorla.bik'"))
        << dir.ReadFile("boot.log");
    const std::string window = testsupport::WaitForProgramWindow(game);
    ASSERT_FALSE(window.empty());
    const std::pair<long, long> middle = BootWindowCentre(dir, window);
    const std::string bumperStart = "Starting loading movie '" + movies + "Bumper_PALTO_KRV.bik'";
    const std::string loginFatal = "Switching to game mode 'LOGIN'...";
    long centre = -1;
    EXPECT_TRUE(WaitForBootColour(game, dir, middle, testsupport::kSampleBootMovieColours[0], bumperStart, &centre))
        << "the publisher movie's colour did not show before the maker movie; the window's centre shows " << std::hex
        << centre;
    // ESC is held until the next mode logs its start: a frame must read it down. A key held
    // when a movie starts does not skip that movie.
    const auto logged = [&dir](const std::string& text) {
        return dir.ReadFile("boot.log").find(text) != std::string::npos;
    };
    const auto loggedOrEnded = [&](const std::string& text) {
        return [&, text] { return logged(text) || testsupport::GameProcessEnded(game); };
    };
    testsupport::HoldKeyUntil(window, "Escape", "the maker movie's start after ESC", loggedOrEnded(bumperStart));
    ASSERT_TRUE(logged(bumperStart)) << "the maker movie did not start after ESC:\n" << dir.ReadFile("boot.log");
    EXPECT_TRUE(WaitForBootColour(game, dir, middle, testsupport::kSampleBootMovieColours[1], loginFatal, &centre))
        << "the maker movie's colour did not show before the login mode; the window's centre shows " << std::hex
        << centre;
    testsupport::HoldKeyUntil(window, "Escape", "the login mode after ESC", loggedOrEnded(loginFatal));
    EXPECT_TRUE(logged(loginFatal)) << "the login mode did not follow ESC:\n" << dir.ReadFile("boot.log");
    // The title movie's "stuff_to_hide" covers the centre in its "show" colour.
    EXPECT_TRUE(WaitForBootColour(game, dir, middle, ScreenRgbOf(testsupport::kLoginShowColour), "Exit requested", &centre))
        << "the title movie's colour did not show; the window's centre shows " << std::hex << centre;
    // ENTER loads the folder's profile, whose saved video mode belongs to no device here, and
    // opens the main menu, which hides the title's sprite; the title counts 90 frames on.
    const auto centreNear = [&](uint32_t stored) {
        centre = BootScreenCentre(dir, middle);
        return BootColourNear(centre, ScreenRgbOf(stored));
    };
    const bool menu = testsupport::HoldKeyUntil(window, "Return", "the title's hide colour after ENTER", [&] {
        return centreNear(testsupport::kLoginHideColour) || centreNear(testsupport::kLoginIdleColour) ||
               testsupport::GameProcessEnded(game);
    }) && !testsupport::GameProcessEnded(game);
    EXPECT_TRUE(menu) << "the main menu did not hide the title; the window's centre shows " << std::hex << centre;
    EXPECT_TRUE(menu && testsupport::WaitWhileRunning(game, "90 frames of the main menu",
                                                      [&] { return centreNear(testsupport::kLoginIdleColour); }))
        << "the window's centre shows " << std::hex << centre;

    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    guard.waited = true;
    const std::string log = dir.ReadFile("boot.log");
    const size_t setup = log.find("First run setup done");
    const double first = BootLogTime(log, "Starting loading movie '" + movies + "Vorla.bik'");
    const double second = BootLogTime(log, bumperStart);
    const double login = BootLogTime(log, loginFatal);
    EXPECT_TRUE(setup < log.find("Vorla.bik'") && first >= 0.0 && second > first && login > second &&
                log.find("Bumper_PALTO_KRV.bik'") < log.find(loginFatal))
        << log;
    // ESC cut each movie short: the next one started before the movie's end, on the program's
    // own clock.
    EXPECT_LT(second - first, double(movieSeconds)) << log;
    EXPECT_LT(login - second, double(movieSeconds)) << log;
    const size_t validation = log.find("Validation Error");
    EXPECT_EQ(validation, std::string::npos) << log.substr(std::min(validation, log.size()), 2000);
    // The first start made the option movies that the flash service's first level, pushed by
    // the bumper, loads.
    for (const char* resolution : {"HiRes", "LowRes"})
        EXPECT_NE(log.find("Generated '" + dir.Path().string() + "/ruvane_data/flash/" + resolution + "/RUVANE.bnk' ("),
                  std::string::npos)
            << log;
    EXPECT_EQ(log.find("Failed to generate the Ruvane front-end movies"), std::string::npos) << log;
    const std::string report = UnexpectedErrorReport(log);
    EXPECT_TRUE(report.empty()) << "unexpected error lines:\n" << report;
    EXPECT_EQ(CountOf(log, kVideoModeFallbackLine), 1u) << log;
    const std::string hiRes = dir.ReadFile("ruvane_data/flash/HiRes/RUVANE.bnk");
    const std::string lowRes = dir.ReadFile("ruvane_data/flash/LowRes/RUVANE.bnk");

    // The second start: the seed records remain, so the set-up runs again; a start mode on the
    // command line turns the movies off, and so does the AI trainer as the configured mode.
    for (const bool configured : {false, true}) {
        std::vector<std::string> words = {"-log", "again.log", "-nofocuspause"};
        if (configured)
            std::ofstream(dir.Path() / "ZeruDU.ini", std::ios::app) << "SETCURGAMEMODE 19\n";
        else
            words.push_back("-login");
        std::filesystem::remove(dir.Path() / "again.log");
        const pid_t started = testsupport::StartGameProcess(dir.Path().string(), words, options);
        // The AI trainer is built: it runs until it is ended.
        if (configured) {
            EXPECT_TRUE(testsupport::WaitForFileTextWhileRunning(started, dir, "again.log",
                                                                 "Switching to game mode 'AI TRAINER'..."));
        }
        else
            EXPECT_TRUE(testsupport::WaitForFileTextWhileRunning(started, dir, "again.log",
                                                                 "Switching to game mode 'LOGIN'..."));
        kill(started, SIGTERM);
        EXPECT_EQ(testsupport::WaitGameProcess(started), 0);
        const std::string again = dir.ReadFile("again.log");
        EXPECT_NE(again.find("First run setup done"), std::string::npos) << again;
        // The option movies are made once: the folder exists now, and its banks stay as they were.
        EXPECT_EQ(again.find("Generated '"), std::string::npos) << again;
        EXPECT_EQ(dir.ReadFile("ruvane_data/flash/HiRes/RUVANE.bnk"), hiRes);
        EXPECT_EQ(dir.ReadFile("ruvane_data/flash/LowRes/RUVANE.bnk"), lowRes);
        EXPECT_EQ(again.find("Starting loading movie"), std::string::npos) << again;
        EXPECT_EQ(again.find("'VIDEO BUMPER'"), std::string::npos) << again;
        EXPECT_NE(again.find(configured ? "Switching to game mode 'AI TRAINER'..." : "Switching to game mode 'LOGIN'..."),
                  std::string::npos)
            << again;
    }
}

// A boot movie players deleted is skipped: each start logs its failed open once, goes on to
// the login mode (where the test ends it) and draws nothing the device refuses. The last start's game file has no font folder either: the flash service's font bank
// is still named, and no bank is opened by an empty name.
TEST(EngineProcess, AMissingBootMovieIsSkippedWithoutAStrayDraw)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    std::string why;
    if (!testsupport::WriteSampleBootMovies(dir.Path().string(), &why))
        GTEST_SKIP() << "no boot movies: " << why;
    std::string key = dir.ReadFile(testsupport::kSampleKeyFile);
    key.erase(key.find_last_not_of("\n") + 1);
    testsupport::GameProcessOptions options;
    options.program = RUVANE_PROGRAM_PATH;
    options.environment = {{"RUVANE_DATA_BANK_KEY", key}};
    const std::filesystem::path kept = dir.Path() / "kept";
    std::filesystem::create_directory(kept);
    for (const char* movie : testsupport::kSampleBootMovies)
        std::filesystem::copy_file(dir.Path() / movie, kept / std::filesystem::path(movie).filename());

    const std::vector<std::vector<const char*>> cases = {
        {"Bumper_PALTO_KRV.bik"}, {"Vorla.bik"}, {"Vorla.bik", "Bumper_PALTO_KRV.bik"}};
    for (size_t n = 0; n < cases.size(); ++n) {
        const std::filesystem::path video = dir.Path() / "EURO/Video";
        for (const char* movie : testsupport::kSampleBootMovies) {
            const std::filesystem::path name = std::filesystem::path(movie).filename();
            std::filesystem::copy_file(kept / name, video / name, std::filesystem::copy_options::overwrite_existing);
        }
        for (const char* missing : cases[n])
            std::filesystem::remove(video / missing);
        if (n + 1 == cases.size()) {
            std::string game = dir.ReadFile("ZeruDU.ini");
            const size_t line = game.find("SETFLASHCOMMONPATH");
            ASSERT_NE(line, std::string::npos) << game;
            game.erase(line, game.find('\n', line) + 1 - line);
            std::ofstream(dir.Path() / "ZeruDU.ini", std::ios::trunc) << game;
        }
        const std::string logName = "missing" + std::to_string(n) + ".log";
        const pid_t game = testsupport::StartGameProcess(dir.Path().string(), {"-log", logName, "-nofocuspause"}, options);
        ASSERT_GT(game, 0);
        const bool login = testsupport::WaitForFileTextWhileRunning(game, dir, logName, "Switching to game mode 'LOGIN'...");
        kill(game, login ? SIGTERM : SIGKILL);
        testsupport::WaitGameProcess(game);
        const std::string log = dir.ReadFile(logName);
        EXPECT_TRUE(login) << log;
        const std::string failed = "Failed to open .bik: 'No such file or directory'";
        for (const char* missing : cases[n]) {
            const size_t start = log.find("Starting loading movie '" + video.string() + "/" + missing + "'...");
            ASSERT_NE(start, std::string::npos) << missing << "\n" << log;
            // The failure is the line right after the attempt.
            EXPECT_LT(log.find(failed, start), log.find('\n', log.find('\n', start) + 1)) << missing << "\n" << log;
        }
        size_t count = 0;
        for (size_t at = log.find(failed); at != std::string::npos; at = log.find(failed, at + 1))
            ++count;
        EXPECT_EQ(count, cases[n].size()) << log;
        EXPECT_EQ(log.find("prepareDrawCall"), std::string::npos) << log;
        EXPECT_EQ(log.find("Failed to open file ''"), std::string::npos) << log;
        // Besides the failed opens, only what every start of the folder logs, and without a
        // font folder the font bank that is not in the default one.
        for (const std::string& line : UnexpectedErrorLines(log))
            EXPECT_TRUE(line.find(failed) != std::string::npos ||
                        (n + 1 == cases.size() && line.find("font_jap.bnk': file not found") != std::string::npos))
                << line;
    }
}

// Without the ffmpeg program the folder ./run makes stays complete, with the boot movies off.
TEST(EngineProcess, WithoutFfmpegTheSampleFolderKeepsItsBootMoviesOff)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const std::string game = dir.ReadFile("ZeruDU.ini");
    std::string why;
    EXPECT_FALSE(testsupport::WriteSampleBootMovies(dir.Path().string(), &why, (dir.Path() / "no-ffmpeg").string()));
    EXPECT_NE(why.find("no-ffmpeg is not installed"), std::string::npos) << why;
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / testsupport::kSampleBootMovies[0]));
    EXPECT_EQ(dir.ReadFile("ZeruDU.ini"), game);
}

TEST(EngineProcess, FreeRideRegistersItsManagersAfterTheBasesAndRunsItsCar)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "freeride.log", "-freeride", "-verbose"});
    // The mode's first frames set its audio mix; the player's car is spawned by then.
    const bool running =
        testsupport::WaitForFileTextWhileRunning(game, dir, "freeride.log", "Audio mix state for game mode 1");
    kill(game, SIGTERM);
    // Its car is released at the end without a display lost from the pools.
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("freeride.log");
    ASSERT_TRUE(running) << log;
    const size_t bases = log.find("Registered manager 'Hud' (for game mode 'FREE RIDE')");
    ASSERT_NE(bases, std::string::npos) << log;
    size_t at = bases;
    for (const char* manager : {"'Bookmark'", "'MeetIC'", "'MngPhotoMode'"}) {
        const size_t next = log.find(std::string("Registered manager ") + manager + " (for game mode 'FREE RIDE')", at);
        ASSERT_NE(next, std::string::npos) << manager << "\n" << log;
        at = next;
    }
    EXPECT_LT(at, log.find("Switching to game mode 'FREE RIDE'..."));
    EXPECT_EQ(log.find("not part of any pool"), std::string::npos) << log;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    // The car is set up from its own row, on its own rim; every table has every name.
    EXPECT_NE(log.find("Engine curve: synthesized (no torque blob, 321 BHP)"), std::string::npos) << log;
    EXPECT_NE(log.find("(321 hp from the curve, category 'C')"), std::string::npos) << log;
    EXPECT_NE(log.find("Vehicules/rim/Mv-Agusta/Brutal_F_01.bnk"), std::string::npos) << log;
    EXPECT_EQ(log.find("lacks the field"), std::string::npos) << log;
}

namespace {

// Starts the program in `dir` with `arguments` and waits for three traffic cars (the
// every-time report after each traffic car's set-up, written with -logtransient) and `bot`;
// a traffic car drives, no bot is removed as too far, no police car sinks below the sea, the
// log holds no unexpected error line and SIGTERM ends the program with 0.
void ExpectTrafficAndTheSampleBot(const testsupport::TempDir& dir, const std::vector<std::string>& arguments,
                                  const std::string& bot)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const pid_t game = testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, arguments);
    const std::string trafficSpawn = "ai/ai_spawn_request.cpp:";
    const auto count = [](const std::string& log, const std::string& needle) {
        int n = 0;
        for (const std::string& line : testsupport::LogLines(log))
            n += line.find(needle) != std::string::npos && line.find("Assertion failure: ") != std::string::npos ? 1 : 0;
        return n;
    };
    const bool filled = testsupport::WaitWhileRunning(game, "three traffic cars and the sample bot", [&] {
        const std::string log = dir.ReadFile("roads.log");
        return count(log, trafficSpawn) >= 3 && log.find(bot) != std::string::npos;
    });
    EXPECT_EQ(testsupport::EndGameProcess(game), 0);
    const std::string log = dir.ReadFile("roads.log");
    ASSERT_TRUE(filled) << log;
    EXPECT_NE(log.find("Road speed limit"), std::string::npos) << log; // a traffic car drives
    EXPECT_EQ(log.find("bot too far"), std::string::npos) << log;
    EXPECT_EQ(log.find("police vehicle below sea level"), std::string::npos) << log;
    const std::string report = UnexpectedErrorReport(log);
    EXPECT_TRUE(report.empty()) << "unexpected error lines:\n" << report;
}

} // namespace

// Free ride fills the roads around the start: traffic cars come in at the simulation bubble's
// insertion points and drive, and, with the player's car on a road (bots come in around a
// player located on a road), the sample's named bot comes in on a road the sample career has
// discovered (a new career has discovered none but the one its car stands on).
TEST(EngineProcess, FreeRideBringsTrafficAndTheSampleBotOntoTheRoadsAroundTheStart)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    ASSERT_TRUE(testsupport::StartSampleOnTheRoadWestOfTheStart(dir.Path().string()));
    ExpectTrafficAndTheSampleBot(
        dir, {"-log", "roads.log", "-freeride", "-verbose", "-logtransient", "-profile", testsupport::kSampleCareerProfile},
        "Bot 0 'Sample Bot' drives car 1007 in district 5");
}

// Without a profile the career is a new one, which has discovered only the road under the
// car: with the car far enough along its road, the first bot's place behind the car lies on
// that road, and the bot comes in there.
TEST(EngineProcess, FreeRideWithoutACareerBringsTheSampleBotOntoTheRoadTheCarStandsOn)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    ASSERT_TRUE(testsupport::StartSampleWhereTheBotOvertakes(dir.Path().string()));
    ExpectTrafficAndTheSampleBot(dir, {"-log", "roads.log", "-freeride", "-verbose", "-logtransient"},
                                 "Bot 0 'Sample Bot' drives car 1007 in district 5");
}

// The plain start of the sample folder as it is written: its car stands on the road through
// the start's block, the one road a new career has discovered, where the sample bot comes in
// behind it, its car (of a brand that is not the reserved traffic one) with a seated driver.
TEST(EngineProcess, ThePlainFreeRideStartOfTheSampleFolderBringsTrafficAndTheSeatedSampleBot)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    ExpectTrafficAndTheSampleBot(dir, {"-log", "roads.log", "-freeride", "-verbose", "-logtransient"},
                                 "Bot 0 'Sample Bot' drives car 1007 in district 5, driver seated");
}

// A database whose headers lack a name or type a field otherwise says so once per table and
// runs on with the defaults.
TEST(EngineProcess, FreeRideRunsOnADatabaseThatLacksFields)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    testsupport::MiniDatabaseEdits edits;
    edits.botsWithoutSpawnWeight = true;
    edits.topSpeedAsHashcode = true;
    ASSERT_TRUE(testsupport::WriteMiniDatabase((dir.Path() / "EURO/BNK").string(), testsupport::kSampleDataBankKey,
                                               true, true, edits));
    const pid_t game = testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "lacks.log", "-freeride"});
    const bool running = testsupport::WaitForFileTextWhileRunning(game, dir, "lacks.log", "Audio mix state for game mode 1");
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("lacks.log");
    ASSERT_TRUE(running) << log;
    auto count = [&log](const std::string& needle) {
        int n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("lacks the field"), 2) << log;
    EXPECT_EQ(count("Database KRV_Bots lacks the field(s) spawnWeight; they keep their defaults"), 1) << log;
    EXPECT_EQ(count("Database KRV_CarPhysicsData lacks the field(s) topSpeed (x); they keep their defaults"), 1) << log;
}

// Free ride's "gosh" with no spot selected opens the world map; the map's "gofr" brings the
// car back where it stood, once the world at the start has loaded.
TEST(EngineProcess, GoshWithoutASelectedSpotOpensTheMapAndGofrReturnsToFreeRide)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    // The GENERAL movie sends "gosh" on its 30th frame; no spot of the list is selected. The
    // MAP movie sends "gofr" after 60 frames.
    const std::pair<const char*, std::vector<uint8_t>> banks[] = {
        {"GENERAL", testsupport::FlashMovieBank("GENERAL", testsupport::FlashGeneralMovie("gosh"))},
        {"MAP", testsupport::FlashMovieBank("MAP", testsupport::FlashMapMovie("gofr", 60))}};
    for (const auto& [name, bank] : banks)
        for (const char* resolution : {"HiRes", "LowRes"}) {
            std::ofstream out(dir.Path() / "EURO/BNK/Frontend" / resolution / (std::string(name) + ".bnk"),
                              std::ios::binary);
            out.write(reinterpret_cast<const char*>(bank.data()), std::streamsize(bank.size()));
            ASSERT_TRUE(out.good());
        }
    const pid_t game = testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "gosh.log", "-freeride"});
    const auto back = [&] {
        const std::string log = dir.ReadFile("gosh.log");
        const size_t map = log.find("Switching to game mode 'MAP'...");
        return map != std::string::npos && log.find("Switching to game mode 'FREE RIDE'...", map) != std::string::npos;
    };
    const bool returned = testsupport::WaitUntil("free ride again after the map", [&] {
        return back() || testsupport::GameProcessEnded(game);
    }) && back();
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("gosh.log");
    ASSERT_TRUE(returned) << log;
    EXPECT_LT(log.find("Switching to game mode 'FREE RIDE'..."), log.find("Switching to game mode 'MAP'..."));
    EXPECT_EQ(log.find("IS NOT IMPLEMENTED"), std::string::npos) << log;
    EXPECT_EQ(log.find("pop_chat/log/"), std::string::npos) << log;
    // GENERAL sends its "gosh" every second, in the map too, which has no use for it.
    const std::string report = UnexpectedErrorReport(log, {"Unknown command -=gosh=-"});
    EXPECT_TRUE(report.empty()) << "unexpected error lines:\n" << report;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
}

// The living room in the sample folder: the "HOME" movie at its "living_in" frame covers the
// window, and it stays so for five seconds; the start logs no error beyond the open ends the
// modes report and the level banks of the island's zero point, which the sample island lacks
// (a world without a house of sub-kind 2 streams around it).
TEST(EngineProcess, TheLivingRoomShowsTheHomeMovieAtItsEntryFrame)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    std::string key = dir.ReadFile(testsupport::kSampleKeyFile);
    key.erase(key.find_last_not_of("\n") + 1);
    setenv("RUVANE_DATA_BANK_KEY", key.c_str(), 1);
    const pid_t game = Spawn(dir.Path(), {"-log", "living.log", "-gm", "11", "-vk_enable_validation_layer"}, true,
                             RUVANE_PROGRAM_PATH);
    unsetenv("RUVANE_DATA_BANK_KEY");
    const bool switched =
        testsupport::WaitForFileTextWhileRunning(game, dir, "living.log", "Switching to game mode 'LIVING'...");
    const std::string window = switched ? testsupport::WaitForProgramWindow(game) : std::string();
    const uint32_t expected = ((testsupport::kLivingInColour & 0xFF) << 16) | (testsupport::kLivingInColour & 0xFF00) |
                              ((testsupport::kLivingInColour >> 16) & 0xFF);
    long centre = -1;
    bool shown = false, held = false;
    if (!window.empty()) {
        const std::string dump = (dir.Path() / "living.xwd").string();
        const auto readCentre = [&] { return WindowCentreColour(window, dump); };
        shown = testsupport::WaitWhileRunning(game, "the living room's colour at the centre", [&] {
            centre = readCentre();
            return testsupport::ScreenColourNear(centre, expected, 8);
        });
        // Then five seconds of the same colour: the first other colour ends the watch.
        const auto since = std::chrono::steady_clock::now();
        bool changed = false;
        held = shown && testsupport::WaitWhileRunning(game, "five seconds of the living room's colour", [&] {
            centre = readCentre();
            changed = !testsupport::ScreenColourNear(centre, expected, 8);
            return changed || std::chrono::steady_clock::now() - since >= std::chrono::seconds(5);
        }) && !changed;
    }
    testsupport::EndGameProcess(game);
    const std::string log = dir.ReadFile("living.log");
    ASSERT_TRUE(switched) << log;
    EXPECT_TRUE(shown) << std::hex << "centre " << centre << ", expected " << expected;
    EXPECT_TRUE(held) << std::hex << "centre " << centre << ", expected " << expected;
    const std::string report = UnexpectedErrorReport(log, {"Failed to open file 'EURO/BNK/Level/Level_0/Area-0/"});
    EXPECT_TRUE(report.empty()) << "unexpected error lines:\n" << report;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
}

// The login in the sample folder: its title movie shows the "show" colour at the window's
// centre; ENTER leads through the profile load to the main menu, whose opening tells the title
// to hide (the "hide" colour). No error line beyond the expected ones.
TEST(EngineProcess, TheLoginsTitleLeadsToTheMainMenuOnEnter)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    std::string key = dir.ReadFile(testsupport::kSampleKeyFile);
    key.erase(key.find_last_not_of("\n") + 1);
    setenv("RUVANE_DATA_BANK_KEY", key.c_str(), 1);
    const pid_t game = Spawn(dir.Path(), {"-log", "login.log", "-gm", "24", "-nofocuspause", "-vk_enable_validation_layer"},
                             true, RUVANE_PROGRAM_PATH);
    unsetenv("RUVANE_DATA_BANK_KEY");
    const bool switched = testsupport::WaitForFileTextWhileRunning(game, dir, "login.log", "Switching to game mode 'LOGIN'...");
    const std::string window = switched ? testsupport::WaitForProgramWindow(game) : std::string();
    long centre = -1;
    const std::string dump = (dir.Path() / "login.xwd").string();
    const auto centreIs = [&](uint32_t colour) {
        centre = WindowCentreColour(window, dump);
        return testsupport::ScreenColourNear(centre, ScreenRgbOf(colour), 8);
    };
    bool shown = false, hidden = false;
    if (!window.empty()) {
        shown = testsupport::WaitWhileRunning(game, "the title's show colour at the centre",
                                              [&] { return centreIs(testsupport::kLoginShowColour); });
        // The hide colour, or the one the title shows 90 frames after it (a slow read may miss
        // the first).
        const auto menuShown = [&] {
            if (centreIs(testsupport::kLoginHideColour))
                return true;
            return testsupport::ScreenColourNear(centre, ScreenRgbOf(testsupport::kLoginIdleColour), 24);
        };
        hidden = shown && testsupport::HoldKeyUntil(window, "Return", "the title's hide colour after ENTER", [&] {
            return menuShown() || testsupport::GameProcessEnded(game);
        }) && !testsupport::GameProcessEnded(game);
    }
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("login.log");
    ASSERT_TRUE(switched) << log;
    EXPECT_TRUE(shown) << std::hex << "centre " << centre;
    EXPECT_TRUE(hidden) << std::hex << "centre " << centre << "\n" << log;
    EXPECT_EQ(CountOf(log, kVideoModeFallbackLine), 1u) << log;
    // The login asks for the system's own option movie every frame: it is there and loads.
    EXPECT_EQ(log.find("Could not find movie player"), std::string::npos) << log;
    EXPECT_EQ(log.find("Unhandled tag"), std::string::npos) << log;
    const std::string report = UnexpectedErrorReport(log);
    EXPECT_TRUE(report.empty()) << "unexpected error lines:\n" << report;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
}

namespace {

// A login of the sample folder on the profile with a career, whose main menu (the sample's
// CONFIGPC with a main-menu face) takes one choice with the menu's first option key, which the
// test's copy binds to N: it sends `choice`. The player presses ENTER on the title, then N on
// the menu, and ENTER once more when the box asks a question. The log once `awaited` is there (or the program ended), the program
// ended.
struct LoginChoiceRun {
    std::string log;
    bool menuShown = false;
    bool awaitedSeen = false;
    int exitCode = -1;
};

LoginChoiceRun RunLoginChoice(const std::string& choice, const std::string& awaited)
{
    LoginChoiceRun run;
    testsupport::TempDir dir;
    const std::string folder = dir.Path().string();
    if (!testsupport::WriteSampleGameFolder(folder))
        return run;
    const std::vector<uint8_t> menu =
        testsupport::OptionMovieBank(testsupport::OptionMovieGap::kNoSound, false, true, choice);
    for (const char* resolution : {"HiRes", "LowRes"}) {
        std::ofstream out(dir.Path() / "EURO/BNK/Frontend" / resolution / "CONFIGPC.bnk", std::ios::binary);
        out.write(reinterpret_cast<const char*>(menu.data()), std::streamsize(menu.size()));
    }
    {
        std::ofstream devices(dir.Path() / "DevicesPC.ini", std::ios::app);
        devices << "\nADDACTION \"MENU_OPTION_1\" \"ALL\" 1 \"A\" \"Keyboard\" \"ALL\" \"N\"\n";
    }
    const pid_t game =
        testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "choice.log", "-gm", "24", "-profile", testsupport::kSampleCareerProfile, "-verbose"});
    const bool switched = testsupport::WaitForFileTextWhileRunning(game, dir, "choice.log", "Switching to game mode 'LOGIN'...");
    const std::string window = switched ? testsupport::WaitForProgramWindow(game) : std::string();
    const std::string dump = (dir.Path() / "choice.xwd").string();
    const auto logHas = [&](const std::string& text) { return dir.ReadFile("choice.log").find(text) != std::string::npos; };
    if (!window.empty()) {
        const auto centreIs = [&](uint32_t colour, int tolerance) {
            return testsupport::ScreenColourNear(WindowCentreColour(window, dump), ScreenRgbOf(colour), tolerance);
        };
        // The career's display settings lift the title's colours a little.
        const bool title = testsupport::WaitWhileRunning(game, "the title's show colour at the centre",
                                                         [&] { return centreIs(testsupport::kLoginShowColour, 24); });
        run.menuShown = title && testsupport::HoldKeyUntil(window, "Return", "the main menu after ENTER on the title", [&] {
            return centreIs(testsupport::kLoginHideColour, 8) || centreIs(testsupport::kLoginIdleColour, 24) ||
                   testsupport::GameProcessEnded(game);
        }) && !testsupport::GameProcessEnded(game);
        // The choice, and then, when the box asks (it says so with "gein" after the question),
        // ENTER for its first answer.
        const auto boxShown = [&] {
            const std::string log = dir.ReadFile("choice.log");
            const size_t question = log.find("Pause menu asks:");
            return question != std::string::npos && log.find("FlashMessage 'gein'", question) != std::string::npos;
        };
        if (run.menuShown && testsupport::HoldKeyUntil(window, "n", "the menu's choice", [&] {
                return logHas(awaited) || boxShown() || testsupport::GameProcessEnded(game);
            }) && boxShown())
            testsupport::HoldKeyUntil(window, "Return", "the answer to the menu's question",
                                      [&] { return logHas(awaited) || testsupport::GameProcessEnded(game); });
        run.awaitedSeen = run.menuShown && testsupport::WaitForFileTextWhileRunning(game, dir, "choice.log", awaited);
    }
    run.exitCode = testsupport::EndGameProcess(game);
    run.log = dir.ReadFile("choice.log");
    return run;
}

} // namespace

// The main menu's new game: the box asks whether the career may go, ENTER says yes, and the
// intro's car slots stand reserved (the start's reservation, or the new career's own when
// something gave them back) when the tutorial's first step leads to the intro.
TEST(EngineProcess, TheLoginsNewGameLeadsToTheIntroWithItsCarSlotsReserved)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const LoginChoiceRun run = RunLoginChoice("ngam", "Switching to game mode 'INTRO'...");
    EXPECT_TRUE(run.menuShown) << run.log;
    ASSERT_TRUE(run.awaitedSeen) << run.log;
    EXPECT_EQ(run.exitCode, 0);
    const size_t intro = run.log.find("Switching to game mode 'INTRO'...");
    ASSERT_NE(run.log.find("FlashMessage 'ngam'"), std::string::npos) << run.log;
    EXPECT_LT(run.log.find("FlashMessage 'ngam'"), intro) << run.log;
    // The career the profile holds goes only once the player says yes to the box's question.
    const size_t question = run.log.find("Pause menu asks: '_Clear current game ? Sure ?'");
    ASSERT_NE(question, std::string::npos) << run.log;
    const size_t yes = run.log.find("FlashMessage 'avye'", question);
    EXPECT_LT(yes, intro) << run.log;
    const std::string beforeIntro = run.log.substr(0, intro);
    const size_t reserved = beforeIntro.rfind("Car display: intro slots 0 to 25 reserved");
    const size_t freed = beforeIntro.rfind("Car display: intro slots 0 to 25 free again");
    ASSERT_NE(reserved, std::string::npos) << run.log;
    EXPECT_TRUE(freed == std::string::npos || freed < reserved) << run.log;
    EXPECT_EQ(run.log.find("Switching to game mode 'LIVING'..."), std::string::npos) << run.log;
    const std::string report = UnexpectedErrorReport(run.log);
    EXPECT_TRUE(report.empty()) << "unexpected error lines:\n" << report;
}

// The main menu's play: nothing is asked, the player's driver is dressed from the career, and
// the living room starts with the intro's car slots given back.
TEST(EngineProcess, TheLoginsPlayDressesThePlayersDriverAndLeadsToTheLivingRoom)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const LoginChoiceRun run = RunLoginChoice("reco", "Switching to game mode 'LIVING'...");
    EXPECT_TRUE(run.menuShown) << run.log;
    ASSERT_TRUE(run.awaitedSeen) << run.log;
    EXPECT_EQ(run.exitCode, 0);
    const size_t living = run.log.find("Switching to game mode 'LIVING'...");
    const size_t chosen = run.log.find("FlashMessage 'reco'");
    ASSERT_NE(chosen, std::string::npos) << run.log;
    const size_t freed = run.log.find("Car display: intro slots 0 to 25 free again", chosen);
    EXPECT_LT(freed, living) << run.log;
    const size_t dressed = run.log.find("GMLogin: player driver dressed from the career", chosen);
    EXPECT_LT(dressed, living) << run.log;
    EXPECT_EQ(run.log.find("Pause menu asks"), std::string::npos) << run.log;
    const std::string report = UnexpectedErrorReport(run.log);
    EXPECT_TRUE(report.empty()) << "unexpected error lines:\n" << report;
}

// The demo screens in the sample folder, their pages' "afsc" loading the pictures: "-gm 30"
// shows DEMO_END's "intro" colour at the window's centre and the page's picture in the "lure"
// placeholder, then its "ende" leads to the living mode; "-gm 27" shows "outro" and its
// pages' pictures, turns each 6 s after its "afsc" and closes after the second, the last, and
// the "ende" of "close" ends the program normally.
TEST(EngineProcess, TheDemoScreensShowTheirLabelAndEndOnEnde)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    std::string key = dir.ReadFile(testsupport::kSampleKeyFile);
    key.erase(key.find_last_not_of("\n") + 1);
    for (const bool intro : {true, false}) {
        const std::string logName = intro ? "intro_demo.log" : "outro_demo.log";
        setenv("RUVANE_DATA_BANK_KEY", key.c_str(), 1);
        const pid_t game = Spawn(dir.Path(), {"-log", logName, "-gm", intro ? "30" : "27", "-vk_enable_validation_layer"},
                                 true, RUVANE_PROGRAM_PATH);
        unsetenv("RUVANE_DATA_BANK_KEY");
        const bool switched = testsupport::WaitForFileTextWhileRunning(
            game, dir, logName, intro ? "Switching to game mode 'INTRO DEMO'..." : "Switching to game mode 'OUTRO DEMO'...");
        const std::string window = switched ? testsupport::WaitForProgramWindow(game) : std::string();
        const uint32_t expected = ScreenRgbOf(intro ? testsupport::kDemoIntroColour : testsupport::kDemoOutroColour);
        long centre = -1;
        bool shown = false;
        // Each page's own picture over the placeholder, in the order the movie turns them, and
        // the movie's colour just beyond the placeholder's far corner.
        const std::vector<uint32_t> pages =
            intro ? std::vector<uint32_t>{testsupport::kSampleDemoPictureColours[0]}
                  : std::vector<uint32_t>{testsupport::kSampleDemoPictureColours[1],
                                          testsupport::kSampleDemoPictureColours[2]};
        std::vector<long> pictured(pages.size(), -1);
        std::vector<bool> pageShown(pages.size(), false);
        long beyond = -1;
        if (!window.empty()) {
            const std::string dump = (dir.Path() / "demo.xwd").string();
            shown = testsupport::WaitWhileRunning(game, "the demo movie's colour at the centre", [&] {
                centre = WindowCentreColour(window, dump);
                return testsupport::ScreenColourNear(centre, expected, 8);
            });
            const float* lure = testsupport::kDemoLureRect;
            for (size_t page = 0; shown && page < pages.size(); ++page) {
                pageShown[page] = testsupport::WaitWhileRunning(
                    game, "page " + std::to_string(page + 1) + "'s picture in the placeholder", [&] {
                        pictured[page] =
                            DemoStagePointColour(window, dump, (lure[0] + lure[2]) / 2, (lure[1] + lure[3]) / 2);
                        return testsupport::ScreenColourNear(pictured[page], pages[page], 8);
                    });
                if (page == 0 && pageShown[page])
                    beyond = DemoStagePointColour(window, dump, lure[2] + 0.03f, lure[3] + 0.03f);
            }
        }
        bool after = false;
        if (intro) {
            after = testsupport::WaitForFileTextWhileRunning(game, dir, logName, "Switching to game mode 'LIVING'...");
            testsupport::EndGameProcess(game);
        } else {
            after = testsupport::WaitGameProcess(game) == 0;
        }
        const std::string log = dir.ReadFile(logName);
        ASSERT_TRUE(switched) << log;
        EXPECT_TRUE(shown) << std::hex << "centre " << centre << ", expected " << expected;
        for (size_t page = 0; page < pages.size(); ++page)
            EXPECT_TRUE(pageShown[page]) << std::hex << "page " << page + 1 << ": " << pictured[page] << ", expected "
                                         << pages[page];
        EXPECT_TRUE(testsupport::ScreenColourNear(beyond, expected, 8))
            << std::hex << "beyond the placeholder " << beyond << ", expected " << expected;
        EXPECT_TRUE(after) << log;
        EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    }
}

namespace {

// The debug menu's mode switch where ImGui's default layout puts it in the test display's
// window, in window pixels (the menu at its first place, 60 pixels in: a fresh folder holds no
// saved layout): the "Set GameMode:" combo box and a point of its frame clear of its text; the
// list it drops below itself, its top and bottom borders, its rows 17 pixels apart with the
// last row's band ending `kDebugListBottomGap` above the bottom border once the list shows its
// end; the x of the rows' text, where the pointer goes, a column right of every mode's name,
// where a row's colour is read, and the column of the list's scroll bar.
constexpr long kDebugComboX = 100, kDebugComboY = 117, kDebugComboProbeX = 170;
constexpr long kDebugListTextX = 100, kDebugListProbeX = 186, kDebugListBarX = 200;
constexpr long kDebugListTopY = 127, kDebugListBottomY = 274;
constexpr long kDebugListRowStep = 17, kDebugListBottomGap = 6;

// What a row of the list shows in ImGui's dark colours over the list's grey: a blue of its own
// for the active mode's row, a lighter one under the pointer, the full blue while the pressed
// button holds it. The combo box under the pointer turns a blue of its own.
enum class DebugRowShade { kPlain, kSelected, kHovered, kHeld };
constexpr uint32_t kDebugRowSelectedColour = 0x233D5Cu, kDebugRowHoveredColour = 0x397CCCu;
constexpr uint32_t kDebugRowHeldColour = 0x4296FAu, kDebugComboHoveredColour = 0x2C4D75u;

DebugRowShade DebugRowShadeOf(long colour)
{
    const std::pair<uint32_t, DebugRowShade> shades[] = {{kDebugRowSelectedColour, DebugRowShade::kSelected},
                                                         {kDebugRowHoveredColour, DebugRowShade::kHovered},
                                                         {kDebugRowHeldColour, DebugRowShade::kHeld}};
    for (const auto& [expected, shade] : shades)
        if (testsupport::ScreenColourNear(colour, expected, 14))
            return shade;
    return DebugRowShade::kPlain;
}

// The scroll bar's grab is a plain grey, lighter under the pointer and while held; the bar
// around it is nearly black.
bool IsDebugListGrabColour(long colour)
{
    if (colour < 0)
        return false;
    const long r = colour >> 16 & 0xFF, g = colour >> 8 & 0xFF, b = colour & 0xFF;
    return std::max({r, g, b}) - std::min({r, g, b}) <= 4 && r >= 0x40 && r <= 0x90;
}

bool IsDebugListBarColour(long colour)
{
    if (colour < 0)
        return false;
    const long r = colour >> 16 & 0xFF, g = colour >> 8 & 0xFF, b = colour & 0xFF;
    return std::max({r, g, b}) - std::min({r, g, b}) <= 4 && r <= 0x20;
}

// A run of rows of one shade in the list's colour column (window pixels, both ends in).
struct DebugRowBand {
    DebugRowShade shade = DebugRowShade::kPlain;
    long top = 0, bottom = 0;
};

// The debug menu's combo box and list, read from one screen dump.
struct DebugMenuLook {
    bool read = false, comboHovered = false;
    bool listed = false; // the list's scroll bar shows its grab
    bool atEnd = false;  // the grab has reached the bar's bottom: the list shows its last rows
    std::vector<DebugRowBand> bands;

    const DebugRowBand* BandOf(DebugRowShade shade) const
    {
        for (const DebugRowBand& band : bands)
            if (band.shade == shade)
                return &band;
        return nullptr;
    }
    const DebugRowBand* BandAt(long y) const
    {
        for (const DebugRowBand& band : bands)
            if (band.top <= y && y <= band.bottom)
                return &band;
        return nullptr;
    }
};

DebugMenuLook LookAtDebugMenu(const std::string& window, const std::string& dump)
{
    DebugMenuLook look;
    const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
    if (rect.width <= 0)
        return look;
    std::vector<std::pair<long, long>> points = {{kDebugComboProbeX, kDebugComboY}};
    for (long y = kDebugListTopY + 1; y < kDebugListBottomY; ++y)
        points.emplace_back(kDebugListProbeX, y);
    for (long y = kDebugListTopY + 1; y < kDebugListBottomY; ++y)
        points.emplace_back(kDebugListBarX, y);
    for (auto& [x, y] : points) {
        x += rect.x;
        y += rect.y;
    }
    const std::vector<long> colours = testsupport::ReadScreenPoints(dump, points);
    if (colours.size() != points.size())
        return look;
    look.read = true;
    look.comboHovered = testsupport::ScreenColourNear(colours[0], kDebugComboHoveredColour, 14);
    const size_t rows = size_t(kDebugListBottomY - kDebugListTopY - 1);
    for (size_t i = 0; i < rows; ++i) {
        const long y = kDebugListTopY + 1 + long(i);
        const DebugRowShade shade = DebugRowShadeOf(colours[1 + i]);
        if (shade == DebugRowShade::kPlain)
            continue;
        if (!look.bands.empty() && look.bands.back().shade == shade && look.bands.back().bottom == y - 1)
            look.bands.back().bottom = y;
        else
            look.bands.push_back({shade, y, y});
    }
    // The grab is a fifth of the bar or more (eight of the thirty-one modes show), and the bar
    // beside it shows its own near black (a grey sky of the game would pass for a grab).
    size_t run = 0, longest = 0, bar = 0;
    for (size_t i = 0; i < rows; ++i) {
        const long colour = colours[1 + rows + i];
        run = IsDebugListGrabColour(colour) ? run + 1 : 0;
        longest = std::max(longest, run);
        bar += IsDebugListBarColour(colour) ? 1 : 0;
    }
    look.listed = longest >= 20 && bar >= rows / 3;
    look.atEnd = look.listed && IsDebugListGrabColour(colours[1 + rows + (rows - 3)]);
    return look;
}

// Chooses a mode in the debug menu's list as a player does, each step shown on the screen
// before the next is given: ImGui reads the pointer once a frame, so a row knows it is under
// the pointer only from the frame after the pointer came, and a frame of the software driver
// on a busy machine takes long. The pointer goes to the combo box and clicks once the box
// shows it under the pointer. The row to choose is the one below the active mode's
// (`fromEnd` 0), or the `fromEnd`th from the list's end, once clicks at the bottom of the
// scroll bar have brought the end into view. The pointer goes to that row, presses once the
// row shows it under the pointer at the row's place, and lets go once the row shows the
// press; until `switched` is logged.
bool ChooseDebugMenuMode(pid_t game, const testsupport::TempDir& dir, const std::string& logName,
                         const std::string& window, long fromEnd, const std::string& switched)
{
    const std::string dump = (dir.Path() / "debug_menu.xwd").string();
    bool comboClicked = false, pressed = false, released = false;
    long selectedBottom = -1; // of the active mode's row, once two looks agree
    long seenSelectedBottom = -1;
    const bool chosen = testsupport::WaitWhileRunning(game, "'" + switched + "' after the debug menu's choice", [&] {
        if (dir.ReadFile(logName).find(switched) != std::string::npos)
            return true;
        if (released)
            return false;
        const DebugMenuLook look = LookAtDebugMenu(window, dump);
        if (!look.read)
            return false;
        if (!look.listed) {
            if (comboClicked)
                return false; // the list opens a frame or two after the click
            testsupport::MovePointerInWindow(window, kDebugComboX, kDebugComboY);
            if (look.comboHovered) {
                testsupport::ClickPointer(1);
                comboClicked = true;
            }
            return false;
        }
        // A list that closes again (the last frame of the list before a mode switch, shown
        // after it) is opened again.
        comboClicked = false;
        long rowTop = 0;
        if (fromEnd > 0) {
            if (!look.atEnd) {
                // A click on the bar away from its grab moves the grab there at once; a click
                // on the grab at the bar's end leaves it there, so a click given again while
                // the frame that shows the first one is still coming changes nothing.
                testsupport::MovePointerInWindow(window, kDebugListBarX, kDebugListBottomY - 3);
                testsupport::ClickPointer(1);
                return false;
            }
            rowTop = kDebugListBottomY - kDebugListBottomGap - fromEnd * kDebugListRowStep + 1;
        } else {
            if (selectedBottom < 0) {
                // The list scrolls the active mode's row into view in the frames after it opened.
                const DebugRowBand* selected = look.BandOf(DebugRowShade::kSelected);
                const long bottom = selected ? selected->bottom : -1;
                if (bottom >= 0 && bottom == seenSelectedBottom)
                    selectedBottom = bottom;
                seenSelectedBottom = bottom;
                if (selectedBottom < 0)
                    return false;
            }
            rowTop = selectedBottom + 1;
        }
        const long rowY = rowTop + kDebugListRowStep / 2;
        testsupport::MovePointerInWindow(window, kDebugListTextX, rowY);
        // The row under the pointer is the one counted to: its band begins and ends where that
        // row's does.
        const DebugRowBand* row = look.BandAt(rowY);
        if (!row || std::abs(row->top - rowTop) > 1 || std::abs(row->bottom - (rowTop + kDebugListRowStep - 1)) > 1)
            return false;
        if (!pressed && row->shade == DebugRowShade::kHovered) {
            testsupport::SetPointerButton(1, true);
            pressed = true;
        } else if (pressed && row->shade == DebugRowShade::kHeld) {
            testsupport::SetPointerButton(1, false);
            released = true;
        }
        return false;
    });
    if (pressed && !released)
        testsupport::SetPointerButton(1, false);
    return chosen;
}

} // namespace

// The outro demo with the player's car, reached as a player or modder reaches it: free ride
// (with the car), F1, the debug menu's mode switch to the map (free ride's stop parks the car
// for the next mode) and from the map to "OUTRO DEMO". A world mode's stop would release the
// car before the outro (the outro is the program's last mode), so the map is the way in with
// the car. The outro gives the car to player driving, turns its pages, and its stop releases
// the car before the program ends normally.
TEST(EngineProcess, TheOutroDemoReachedFromTheMapDrivesAndReleasesThePlayersCar)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH,
                                                             {"-log", "outro_car.log", "-freeride", "-verbose"});
    const bool driving = testsupport::WaitForFileTextWhileRunning(game, dir, "outro_car.log", "Engine idle: ");
    const std::string window = driving ? testsupport::WaitForProgramWindow(game) : std::string();
    bool menu = false, map = false, outro = false;
    if (!window.empty()) {
        // F1 flips the menu at each press; a press given again (the focus went away while the
        // key was held) flips it back: the last flip logged is the menu's state.
        const auto menuShown = [&] {
            const std::string text = dir.ReadFile("outro_car.log");
            const size_t shown = text.rfind("Debug menu shown"), hidden = text.rfind("Debug menu hidden");
            return shown != std::string::npos && (hidden == std::string::npos || hidden < shown);
        };
        for (int press = 0; press < 3 && !menuShown() && !testsupport::GameProcessEnded(game); ++press)
            testsupport::HoldKeyUntil(window, "F1", "the debug menu after F1",
                                      [&] { return menuShown() || testsupport::GameProcessEnded(game); });
        menu = menuShown();
        // The map is the row after free ride's.
        map = menu && ChooseDebugMenuMode(game, dir, "outro_car.log", window, 0, "Switching to game mode 'MAP'...");
        // "OUTRO DEMO" is the fourth mode from the list's end.
        outro = map && ChooseDebugMenuMode(game, dir, "outro_car.log", window, 4,
                                           "Switching to game mode 'OUTRO DEMO'...");
    }
    // The outro ends the program itself once its last page closes.
    const int exitCode = outro ? testsupport::WaitGameProcess(game) : testsupport::EndGameProcess(game);
    const std::string log = dir.ReadFile("outro_car.log");
    ASSERT_TRUE(driving) << log;
    ASSERT_TRUE(menu) << log;
    ASSERT_TRUE(map) << log;
    ASSERT_TRUE(outro) << log;
    const size_t switched = log.find("Switching to game mode 'OUTRO DEMO'...");
    // The map leaves the car where free ride parked it.
    EXPECT_EQ(log.find("The local player's car is released"), log.find("The local player's car is released (outro)"))
        << log;
    const size_t drives = log.find("Outro demo: the player drives the local player's car", switched);
    ASSERT_NE(drives, std::string::npos) << log.substr(switched);
    const size_t released = log.find("The local player's car is released (outro)", drives);
    EXPECT_NE(released, std::string::npos) << log.substr(switched);
    EXPECT_EQ(exitCode, 0);
    const std::string report = UnexpectedErrorReport(log, {"Failed to open file 'EURO/BNK/Level/Level_0/Area-0/"});
    EXPECT_TRUE(report.empty()) << "unexpected error lines:\n" << report;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
}

// The lobby in the sample folder: the "CHALLENG" movie, its root played from frame 0, covers
// the window's centre for five seconds; the start logs no error beyond the open ends the modes
// report and the zero point's level banks, which the sample island lacks.
TEST(EngineProcess, TheLobbyShowsTheChallengeMovie)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    std::string key = dir.ReadFile(testsupport::kSampleKeyFile);
    key.erase(key.find_last_not_of("\n") + 1);
    setenv("RUVANE_DATA_BANK_KEY", key.c_str(), 1);
    const pid_t game = Spawn(dir.Path(), {"-log", "lobby.log", "-gm", "23", "-verbose", "-vk_enable_validation_layer"},
                             true, RUVANE_PROGRAM_PATH);
    unsetenv("RUVANE_DATA_BANK_KEY");
    const bool switched = testsupport::WaitForFileTextWhileRunning(game, dir, "lobby.log", "Switching to game mode 'LOBBY'...");
    // The challenge is described: its route traced (the time attack of "LOADIGE", no training
    // offered for it).
    const bool described = switched && testsupport::WaitForFileTextWhileRunning(game, dir, "lobby.log", "Lobby: district ");
    const std::string window = switched ? testsupport::WaitForProgramWindow(game) : std::string();
    const uint32_t expected = ((testsupport::kChallengeMovieColour & 0xFF) << 16) |
                              (testsupport::kChallengeMovieColour & 0xFF00) |
                              ((testsupport::kChallengeMovieColour >> 16) & 0xFF);
    long centre = -1;
    bool shown = false, held = false;
    if (!window.empty()) {
        const std::string dump = (dir.Path() / "lobby.xwd").string();
        const auto readCentre = [&] { return WindowCentreColour(window, dump); };
        shown = testsupport::WaitWhileRunning(game, "the challenge movie's colour at the centre", [&] {
            centre = readCentre();
            return testsupport::ScreenColourNear(centre, expected, 8);
        });
        const auto since = std::chrono::steady_clock::now();
        bool changed = false;
        held = shown && testsupport::WaitWhileRunning(game, "five seconds of the challenge movie's colour", [&] {
            centre = readCentre();
            changed = !testsupport::ScreenColourNear(centre, expected, 8);
            return changed || std::chrono::steady_clock::now() - since >= std::chrono::seconds(5);
        }) && !changed;
    }
    testsupport::EndGameProcess(game);
    const std::string log = dir.ReadFile("lobby.log");
    ASSERT_TRUE(switched) << log;
    ASSERT_TRUE(described) << log;
    const size_t summary = log.find("Lobby: district ");
    EXPECT_NE(log.find("training 0", summary), std::string::npos) << log.substr(summary, 200);
    EXPECT_TRUE(shown) << std::hex << "centre " << centre << ", expected " << expected;
    EXPECT_TRUE(held) << std::hex << "centre " << centre << ", expected " << expected;
    const std::string report = UnexpectedErrorReport(log, {"Failed to open file 'EURO/BNK/Level/Level_0/Area-0/"});
    EXPECT_TRUE(report.empty()) << "unexpected error lines:\n" << report;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
}

// The lobby of the sample's solo race ("LOADIGE SAMPLERA", three check points along the road
// west of the start, a junction between the last two): the route traced over the road network
// (80 m, then 86 m through the junction) is shown in the player's unit, miles for the sample
// profile's "us" language, by the database's unit text; a race is offered as training outside
// the tutorial.
TEST(EngineProcess, TheLobbysRaceShowsItsRoadDistanceInThePlayersUnit)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    ASSERT_TRUE(testsupport::UseSampleRace(dir.Path().string()));
    const pid_t game =
        testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "race_lobby.log", "-gm", "23", "-verbose"});
    const bool described = testsupport::WaitForFileTextWhileRunning(game, dir, "race_lobby.log", "Lobby: district ");
    testsupport::EndGameProcess(game);
    const std::string log = dir.ReadFile("race_lobby.log");
    ASSERT_TRUE(described) << log;
    const size_t summary = log.find("Lobby: district ");
    const std::string line = log.substr(summary, log.find('\n', summary) - summary);
    EXPECT_NE(line.find("distance '0.1 mi'"), std::string::npos) << line;
    EXPECT_NE(line.find("training 1"), std::string::npos) << line;
    const std::string report = UnexpectedErrorReport(log, {"Failed to open file 'EURO/BNK/Level/Level_0/Area-0/"});
    EXPECT_TRUE(report.empty()) << "unexpected error lines:\n" << report;
}

// The car showcase in the sample folder names the shown car's colour from its colour row and
// the rim its car row links, and logs no unexpected error.
TEST(EngineProcess, TheCarShowcaseNamesTheColourAndTheCarsOwnRim)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    std::string key = dir.ReadFile(testsupport::kSampleKeyFile);
    key.erase(key.find_last_not_of("\n") + 1);
    setenv("RUVANE_DATA_BANK_KEY", key.c_str(), 1);
    const pid_t game = Spawn(dir.Path(), {"-log", "showcase.log", "-carshowcase", "-verbose"}, true, RUVANE_PROGRAM_PATH);
    unsetenv("RUVANE_DATA_BANK_KEY");
    const bool shown = testsupport::WaitForFileTextWhileRunning(game, dir, "showcase.log", "Car showcase: car ");
    testsupport::EndGameProcess(game);
    const std::string log = dir.ReadFile("showcase.log");
    ASSERT_TRUE(shown) << log;
    const size_t line = log.find("Car showcase: car ");
    const std::string text = log.substr(line, log.find('\n', line) - line);
    EXPECT_EQ(text.find("colour ''"), std::string::npos) << text;
    EXPECT_EQ(text.find("rims ''"), std::string::npos) << text;
    const std::string report = UnexpectedErrorReport(log, {"Failed to open file 'EURO/BNK/Level/Level_0/Area-0/"});
    EXPECT_TRUE(report.empty()) << "unexpected error lines:\n" << report;
}

// The garage and the realtor end to end: the game program in the sample folder started in the
// mode shows its movie at the mode's label ("garage_in" of HOME, "realtor" of SHOPS, since the
// sample has no house spot and so no house for sale) at the window's centre, and logs no error
// line but the open ends the modes report once.
TEST(EngineProcess, TheGarageAndTheRealtorShowTheirMoviesAtTheirLabels)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    struct Case {
        const char* mode;
        const char* name;
        uint32_t colour; // stored red first
    };
    for (const Case& c : {Case{"10", "GARAGE", testsupport::kGarageInColour},
                          Case{"21", "ESTATES", testsupport::kRealtorColour}}) {
        testsupport::TempDir dir;
        ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
        // The data bank's key and the validation layer, as the sample folder's own starts have.
        const pid_t game = testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "house.log", "-gm", c.mode});
        const bool switched = testsupport::WaitForFileTextWhileRunning(
            game, dir, "house.log", std::string("Switching to game mode '") + c.name + "'...");
        const std::string window = switched ? testsupport::WaitForProgramWindow(game) : std::string();
        const uint32_t expected = ((c.colour & 0xFF) << 16) | (c.colour & 0xFF00) | ((c.colour >> 16) & 0xFF);
        long centre = -1;
        bool shown = false;
        if (!window.empty()) {
            const std::string dump = (dir.Path() / "screen.xwd").string();
            shown = testsupport::WaitWhileRunning(game, "the mode's colour at the centre", [&] {
                const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
                centre = rect.width > 0 ? testsupport::ReadScreenColour(dump, rect.x + rect.width / 2,
                                                                       rect.y + rect.height / 2)
                                        : -1;
                return testsupport::ScreenColourNear(centre, expected, 8);
            });
        }
        kill(game, SIGTERM);
        EXPECT_EQ(testsupport::WaitGameProcess(game), 0) << c.mode;
        const std::string log = dir.ReadFile("house.log");
        ASSERT_TRUE(switched) << log;
        EXPECT_TRUE(shown) << c.mode << std::hex << ": centre " << centre << ", expected " << expected;
        // Started straight into the mode, the movie has not played its first frame when the
        // garage names its sprite "ss_menu/param" (which the first frame places).
        const std::string report = UnexpectedErrorReport(
            log, {"Failed to open file 'EURO/BNK/Level/Level_0/Area-0/", "'ss_menu/param:car_name' does not exist."});
        EXPECT_TRUE(report.empty()) << c.mode << " unexpected error lines:\n" << report;
        EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    }
}

// Free ride's HUD on screen: the HUD's "join" box covers the centre in red until the HUD
// sends "noch" (after four seconds of its frames), which free ride answers by hiding the box.
TEST(EngineProcess, FreeRideHidesTheHudsJoinBoxOnNoch)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const std::vector<uint8_t> bank = testsupport::FlashMovieBank("HUD", testsupport::FlashHudMovie("noch", 120));
    for (const char* resolution : {"HiRes", "LowRes"}) {
        std::ofstream out(dir.Path() / "EURO/BNK/Frontend" / resolution / "HUD.bnk", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bank.data()), std::streamsize(bank.size()));
        ASSERT_TRUE(out.good());
    }
    const pid_t game = testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "join.log", "-freeride"});
    const bool switched =
        testsupport::WaitForFileTextWhileRunning(game, dir, "join.log", "Switching to game mode 'FREE RIDE'...");
    const std::string window = switched ? testsupport::WaitForProgramWindow(game) : std::string();
    const uint32_t red = ((testsupport::kHudJoinColour & 0xFF) << 16) | (testsupport::kHudJoinColour & 0xFF00) |
                         ((testsupport::kHudJoinColour >> 16) & 0xFF);
    long centre = -1;
    bool shown = false, hidden = false;
    if (!window.empty()) {
        const std::string dump = (dir.Path() / "join.xwd").string();
        const auto readCentre = [&] {
            const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
            return rect.width > 0 ? testsupport::ReadScreenColour(dump, rect.x + rect.width / 2, rect.y + rect.height / 2)
                                  : -1;
        };
        shown = testsupport::WaitWhileRunning(game, "the HUD's red join box at the centre", [&] {
            centre = readCentre();
            return testsupport::ScreenColourNear(centre, red, 8);
        });
        hidden = shown && testsupport::WaitWhileRunning(game, "the join box hidden", [&] {
            centre = readCentre();
            return centre >= 0 && !testsupport::ScreenColourNear(centre, red, 8);
        });
    }
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("join.log");
    ASSERT_TRUE(switched) << log;
    EXPECT_TRUE(shown) << std::hex << "centre " << centre << ", expected " << red;
    EXPECT_TRUE(hidden) << std::hex << "centre " << centre;
    const std::string report = UnexpectedErrorReport(log);
    EXPECT_TRUE(report.empty()) << "unexpected error lines:\n" << report;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
}

// The colours of the window outside the middle of the screen, where the GENERAL movie's
// rectangle lies: where the camera shows the island and the car, and the F3 debug window opens.
std::vector<long> OuterWindowColours(const std::string& window, const std::string& dump)
{
    const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
    std::vector<long> outer;
    const std::vector<long> grid = testsupport::ReadScreenGrid(dump, rect, 4);
    const long columns = rect.width > 0 ? (rect.width + 3) / 4 : 0;
    for (size_t i = 0; columns > 0 && i < grid.size(); ++i) {
        const long x = long(i) % columns * 4, y = long(i) / columns * 4;
        const bool middle = x > rect.width / 5 && x < rect.width * 4 / 5 && y > rect.height / 8 && y < rect.height * 7 / 8;
        if (!middle)
            outer.push_back(grid[i]);
    }
    return outer;
}

// More than one colour: something drawn, not a black window or the clear colour alone.
bool ShowsMoreThanOneColour(const std::vector<long>& colours)
{
    for (long c : colours)
        if (c >= 0 && c != colours.front())
            return true;
    return false;
}

// The points of the window (every second pixel each way) near the colour (0xRRGGBB).
size_t WindowPointsOfColour(const std::string& window, const std::string& dump, uint32_t colour)
{
    const std::vector<long> grid = testsupport::ReadScreenGrid(dump, testsupport::GetWindowRect(window), 2);
    return size_t(std::count_if(grid.begin(), grid.end(),
                                [&](long c) { return testsupport::ScreenColourNear(c, colour, 8); }));
}

size_t CountChangedColours(const std::vector<long>& a, const std::vector<long>& b)
{
    size_t changed = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        changed += a[i] != b[i];
    return changed;
}

// The place of the "Autosave" line of a bookmark file's text: x and z, false without one.
bool AutosavePlace(const std::string& text, float* x, float* z)
{
    const size_t at = text.find("\"Autosave\"");
    int picture = 0;
    float y = 0.0f;
    return at != std::string::npos && std::sscanf(text.c_str() + at + 10, "%d %f %f %f", &picture, x, &y, z) == 4;
}

// Free ride driven as a player would: "Up" held drives the car off, the camera follows it (the
// window's picture changes) and, past the sample's autosave length (51 m) along the start
// heading, the bookmark autosave writes its "Autosave" entry to the profile's bookmark file.
// Then F3 opens the debug window over the game (the game's input is off while it shows, so
// the car is driven first). The car stays on the sample island, so the world asks for no bank
// beyond it (no level bank of the island's zero point), and the program ends normally with no
// unexpected error line.
TEST(EngineProcess, FreeRideRunsWithUpHeldAndEndsNormally)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game =
        testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "drive.log", "-freeride", "-verbose"});
    const bool running = testsupport::WaitForFileTextWhileRunning(game, dir, "drive.log", "Engine idle: ");
    const std::string window = running ? testsupport::WaitForProgramWindow(game) : std::string();
    const std::string dump = (dir.Path() / "drive.xwd").string();
    bool drawn = false, held = false, autosaved = false;
    size_t changed = 0;
    std::vector<long> before;
    // The sample's own profile, which a start without one plays.
    const std::string bookmarkFile =
        std::string("Documents/Varossa/savegame/") + testsupport::kSampleProfile + "/bookmark/bookmark.txt";
    std::string bookmarks;
    if (!window.empty()) {
        // The whole window: the world's picture around and through the HUD's movie.
        const auto picture = [&] { return testsupport::ReadScreenGrid(dump, testsupport::GetWindowRect(window), 4); };
        const bool shown = testsupport::WaitWhileRunning(game, "free ride drawn", [&] {
            before = picture();
            return ShowsMoreThanOneColour(before);
        });
        autosaved = shown && testsupport::HoldKeyUntil(window, "Up", "the bookmark autosave on disk", [&] {
            bookmarks = dir.ReadFile(bookmarkFile);
            return testsupport::GameProcessEnded(game) || bookmarks.find("\"Autosave\"") != std::string::npos;
        }) && !testsupport::GameProcessEnded(game);
        held = autosaved && testsupport::WaitWhileRunning(game, "the picture changed", [&] {
            changed = CountChangedColours(before, picture());
            return changed > 0;
        });
        // The world's picture around the middle before the debug window opens over it.
        const std::vector<long> outer = OuterWindowColours(window, dump);
        drawn = testsupport::HoldKeyUntil(window, "F3", "the debug window drawn around the middle", [&] {
            return testsupport::GameProcessEnded(game) ||
                   (dir.ReadFile("drive.log").find("Game mode debug menu shown") != std::string::npos &&
                    CountChangedColours(outer, OuterWindowColours(window, dump)) > 0);
        }) && !testsupport::GameProcessEnded(game);
    }
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("drive.log");
    ASSERT_TRUE(running) << log;
    EXPECT_TRUE(drawn) << "no debug window around the middle";
    EXPECT_TRUE(held) << changed << " of " << before.size() << " points changed";
    float x = 0.0f, z = 0.0f;
    EXPECT_TRUE(autosaved) << "no autosave in " << bookmarkFile << ":\n" << bookmarks;
    if (autosaved && AutosavePlace(bookmarks, &x, &z)) {
        // Ahead on the start heading (-z), past the autosave length.
        EXPECT_NEAR(x, testsupport::kIslandStartX, 5.0f) << bookmarks;
        EXPECT_GT(testsupport::kIslandStartZ - z, 51.0f) << bookmarks;
    }
    EXPECT_NE(log.find("Switching to game mode 'FREE RIDE'..."), std::string::npos) << log;
    const std::string report = UnexpectedErrorReport(log);
    EXPECT_TRUE(report.empty()) << "unexpected error lines:\n" << report;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    EXPECT_EQ(log.find("Level_0/Area-0/Area-0-0/"), std::string::npos) << log;
    // Every movie that free ride asks for is in the folder and loads.
    EXPECT_EQ(log.find("Could not find movie player"), std::string::npos) << log;
    EXPECT_EQ(log.find("Unhandled tag"), std::string::npos) << log;
}

// Free ride's spot markers stand in the world: the car dealer's marker, 40 m ahead of the
// start, shows in its colour, and with "Up" held the car drives towards it and the camera
// follows, so that it covers more of the window. The dealer's own scenery, which its spot bank
// streams in, shows in its colour beyond and above the marker from the start.
TEST(EngineProcess, FreeRideDrivesUpToTheDealersMarker)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game =
        testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "marker.log", "-freeride", "-verbose"});
    const bool running =
        testsupport::WaitForFileTextWhileRunning(game, dir, "marker.log", "Switching to game mode 'FREE RIDE'...");
    const std::string window = running ? testsupport::WaitForProgramWindow(game) : std::string();
    const std::string dump = (dir.Path() / "marker.xwd").string();
    const auto markerPoints = [&] { return WindowPointsOfColour(window, dump, testsupport::kSampleDealerMarkerColour); };
    size_t first = 0, last = 0;
    bool seen = false, grown = false, scenery = false;
    if (!window.empty()) {
        seen = testsupport::WaitWhileRunning(game, "the dealer's marker shown", [&] { return (first = markerPoints()) > 0; });
        scenery = testsupport::WaitWhileRunning(game, "the dealer's scenery shown", [&] {
            return WindowPointsOfColour(window, dump, testsupport::kSampleDealerSceneryColour) > 0;
        });
        grown = seen && testsupport::HoldKeyUntil(window, "Up", "the dealer's marker grown", [&] {
            last = markerPoints();
            return testsupport::GameProcessEnded(game) || last > first * 2;
        }) && !testsupport::GameProcessEnded(game);
    }
    testsupport::EndGameProcess(game);
    const std::string log = dir.ReadFile("marker.log");
    ASSERT_TRUE(running) << log;
    EXPECT_TRUE(seen) << "no point of the dealer marker's colour";
    EXPECT_TRUE(scenery) << "no point of the dealer scenery's colour";
    EXPECT_TRUE(grown) << first << " points of the marker's colour at first, " << last << " at the end";
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
}

// The world's picture reaches the screen in free ride: the main scenes draw into the scene
// target, and the mode's colour-grading step copies it to the back buffer under the HUD. The
// sample island has no terrain model and no sky model: above the horizon the high cloud layer
// shows (drawn by the program's default material, white), below it the background scene's
// clear colour (255, 0, 0); the chase camera shows the player's car, a plate in the sample's
// world grey, below GENERAL's rectangle in the middle. The validation layer reports nothing on
// the way.
TEST(EngineProcess, FreeRideShowsTheWorldScenesPictureUnderTheHud)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH, {"-log", "world.log", "-freeride", "-verbose", "-vk_enable_validation_layer"});
    const bool running =
        testsupport::WaitForFileTextWhileRunning(game, dir, "world.log", "Switching to game mode 'FREE RIDE'...");
    const std::string window = running ? testsupport::WaitForProgramWindow(game) : std::string();
    const std::string dump = (dir.Path() / "world.xwd").string();
    struct Point {
        const char* what;
        double x, y; // in parts of the window's width and height
        uint32_t colour;
        int tolerance;
        long read = -1;
    };
    Point points[] = {{"the cloud layer above the horizon", 0.1, 0.1, 0xFFFFFF, 8},
                      {"the island's grass below the horizon", 0.1, 0.9, testsupport::kSampleGrassColour, 24},
                      {"the car below the middle", 0.5, 0.86, testsupport::kSampleWorldGrey, 8}};
    bool seen = false;
    if (!window.empty())
        seen = testsupport::WaitWhileRunning(game, "the cloud layer, the background and the car", [&] {
            const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
            bool all = rect.width > 0;
            for (Point& p : points) {
                p.read = all ? testsupport::ReadScreenColour(dump, rect.x + long(p.x * double(rect.width)),
                                                             rect.y + long(p.y * double(rect.height)))
                             : -1;
                all = all && testsupport::ScreenColourNear(p.read, p.colour, p.tolerance);
            }
            return all;
        });
    testsupport::EndGameProcess(game);
    const std::string log = dir.ReadFile("world.log");
    ASSERT_TRUE(running) << log;
    std::string reads;
    for (const Point& p : points) {
        char line[160];
        std::snprintf(line, sizeof line, "%s at (%.2f, %.2f) reads %06lx, expected %06x\n", p.what, p.x, p.y,
                      p.read, p.colour);
        reads += line;
    }
    EXPECT_TRUE(seen) << reads;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
}

// The drive into a spot from a free-ride start before it: the car creeps into it until its
// enter prompt (`prompt` in the log) shows (`CreepIntoPrompt`), then ENTER (the prompt's
// "goch") until `switched` is logged.
struct SpotDrive {
    bool prompted = false, entered = false;
    std::string failed; // what the drive waited for in vain
};
SpotDrive DriveIntoSpotAndEnter(pid_t game, const std::string& window, const std::function<std::string()>& log,
                                const char* prompt, const char* switched)
{
    SpotDrive drive;
    const auto logged = [&](const char* text) { return log().find(text) != std::string::npos; };
    // Free ride holds the car at its start until the world there has streamed in: keys before
    // the car is handed over move nothing.
    const bool arrived = testsupport::WaitWhileRunning(game, "the car handed to the player",
                                                       [&] { return logged("Player car arrived at "); });
    drive.prompted = arrived && testsupport::CreepIntoPrompt(game, window, log, prompt, drive.failed);
    drive.entered = drive.prompted && testsupport::HoldKeyUntil(window, "Return", switched, [&] {
        return testsupport::GameProcessEnded(game) || logged(switched);
    }) && !testsupport::GameProcessEnded(game);
    return drive;
}

// The drive from the plain free-ride start into the sample dealer 40 m ahead on the start
// heading: "Up" drives the car into its spot and its enter prompt shows, "Down" stops the car
// inside and ENTER (the prompt's "goch") enters the shop. No unexpected error line is logged
// but the shop's own: its start steps the floating origin back to the world's zero point,
// where it asks for sectors the island does not have (still open).
TEST(EngineProcess, FreeRideDrivesIntoTheDealerAheadAndEnterOpensItsShop)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    ASSERT_TRUE(testsupport::EmptySampleTrafficZones(dir.Path().string()));
    const pid_t game =
        testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "dealer.log", "-freeride", "-verbose"});
    const bool running = testsupport::WaitForFileTextWhileRunning(game, dir, "dealer.log", "Engine idle: ");
    const std::string window = running ? testsupport::WaitForProgramWindow(game) : std::string();
    SpotDrive drive;
    if (!window.empty())
        drive = DriveIntoSpotAndEnter(game, window, [&] { return dir.ReadFile("dealer.log"); },
                                      "Enter prompt for carDealer", "Switching to game mode 'SHOP'...");
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("dealer.log");
    ASSERT_TRUE(running) << log;
    EXPECT_TRUE(drive.prompted) << "no enter prompt for the dealer: waited in vain for " << drive.failed;
    EXPECT_TRUE(drive.entered) << "no switch to the shop";
    EXPECT_NE(log.find("Spot marker of spot"), std::string::npos);
    const std::string report = UnexpectedErrorReport(log, {"Failed to open file 'EURO/BNK/Level/Level_0/Area-0/"});
    EXPECT_TRUE(report.empty()) << "unexpected error lines:\n" << report;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos);
}

// A car bought at the sample dealer as a player buys it, in a copy of the sample folder whose
// default profile has a career (50000 credits, the home's first place holding the free-ride
// car, two free), which "-profile Sample" loads: "Up" drives the car into the dealer ahead and ENTER at its prompt opens the
// shop ("Switching to game mode 'SHOP'..."), which shows the dealer's car on sale in its place
// ("Scene car 0 placed at "); ENTER there (the dealer's buy button, "eval") buys it into the
// first free place for its price ("Car 1001 bought into garage place 1 for P: money M", M =
// 50000 - P), and the shop sends the player back to free ride ("Switching to game mode 'FREE
// RIDE'...") in the bought car ("Driver seated in the player's car 1001"). No unexpected error
// line is logged but the shop's own (see above).
TEST(EngineProcess, FreeRideBuysTheSampleDealersCarAndDrivesOnInIt)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    ASSERT_TRUE(testsupport::GiveTheSampleProfileACareer(dir.Path().string()));
    ASSERT_TRUE(testsupport::EmptySampleTrafficZones(dir.Path().string()));
    const pid_t game = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH, {"-log", "buy.log", "-profile", testsupport::kSampleProfile, "-freeride", "-verbose"});
    const bool running = testsupport::WaitForFileTextWhileRunning(game, dir, "buy.log", "Engine idle: ");
    const std::string window = running ? testsupport::WaitForProgramWindow(game) : std::string();
    const auto logged = [&](const char* text) { return dir.ReadFile("buy.log").find(text) != std::string::npos; };
    const auto loggedAfter = [&](const char* first, const char* then) {
        const std::string text = dir.ReadFile("buy.log");
        const size_t at = text.find(first);
        return at != std::string::npos && text.find(then, at) != std::string::npos;
    };
    constexpr const char* kShop = "Switching to game mode 'SHOP'...";
    constexpr const char* kBought = "Car 1001 bought into garage place 1 for ";
    SpotDrive drive;
    bool shown = false, bought = false, back = false;
    if (!window.empty()) {
        drive = DriveIntoSpotAndEnter(game, window, [&] { return dir.ReadFile("buy.log"); },
                                      "Enter prompt for carDealer", kShop);
        shown = drive.entered && testsupport::WaitWhileRunning(game, "the dealer's car on sale", [&] {
            return loggedAfter(kShop, "Scene car 0 placed at ");
        });
        bought = shown && testsupport::HoldKeyUntil(window, "Return", "the car bought", [&] {
            return testsupport::GameProcessEnded(game) || logged(kBought);
        }) && !testsupport::GameProcessEnded(game);
        back = bought && testsupport::WaitWhileRunning(game, "free ride in the bought car", [&] {
            return loggedAfter(kBought, "Switching to game mode 'FREE RIDE'...") &&
                   loggedAfter(kBought, "Driver seated in the player's car 1001");
        });
    }
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("buy.log");
    ASSERT_TRUE(running) << log;
    EXPECT_TRUE(drive.prompted) << "no enter prompt for the dealer: waited in vain for " << drive.failed;
    EXPECT_TRUE(drive.entered) << "no switch to the shop";
    EXPECT_TRUE(shown) << "no car on sale in the shop";
    EXPECT_TRUE(bought) << "no car bought";
    EXPECT_TRUE(back) << "not back in free ride in the bought car";
    // The money dropped by the car's price.
    int price = 0, money = 0;
    const size_t boughtAt = log.find(kBought);
    EXPECT_TRUE(boughtAt != std::string::npos &&
                std::sscanf(log.c_str() + boughtAt + std::strlen(kBought), "%d: money %d", &price, &money) == 2);
    EXPECT_GT(price, 0);
    EXPECT_EQ(money, testsupport::kSampleCareerMoney - price);
    // The bought car stands at the dealer's parking marker, 10 m before the dealer on the
    // start's side, which the dealer's bank names relative to its spot.
    float x = 0.0f, y = 0.0f, z = 0.0f;
    const size_t arrived = boughtAt == std::string::npos ? boughtAt : log.find("Player car arrived at ", boughtAt);
    ASSERT_TRUE(arrived != std::string::npos &&
                std::sscanf(log.c_str() + arrived + std::strlen("Player car arrived at "), "%f %f %f", &x, &y, &z) == 3);
    EXPECT_NEAR(x, testsupport::kIslandStartX, 1.0f);
    EXPECT_NEAR(z, testsupport::kIslandStartZ - testsupport::kIslandDealerAhead + 10.0f, 1.0f);
    const std::vector<std::string> report = UnexpectedErrorLines(log);
    EXPECT_TRUE(report.empty()) << "unexpected error lines:\n" << testing::PrintToString(report);
    EXPECT_EQ(log.find("Validation Error"), std::string::npos);
}

namespace {

// The log time (s) of each whoosh line ("Speed:", km/h, once a frame) after `from`, with its speed.
std::vector<std::pair<double, float>> LoggedWhooshSpeeds(const std::string& log, size_t from)
{
    std::vector<std::pair<double, float>> speeds;
    for (size_t at = log.find(">> Speed:", from); at != std::string::npos; at = log.find(">> Speed:", at + 1)) {
        const size_t line = log.rfind('\n', at);
        const size_t stamp = line == std::string::npos ? 0 : line + 1;
        if (log[stamp] != '[')
            continue;
        speeds.emplace_back(std::strtod(log.c_str() + stamp + 1, nullptr),
                            std::strtof(log.c_str() + at + std::strlen(">> Speed:"), nullptr));
    }
    return speeds;
}

} // namespace

// A career whose car is the sample's roadster (the tutorial's rental and the dealer's car), in
// free ride from the default start with "-profile Sample": "Up" held from a standstill takes the
// car past 50 km/h within a few seconds of rolling, as its 5.5 s to 100 km/h says, in the log's
// time from its last whoosh line below 2 km/h ("Speed:", km/h) to the first at 50. A row whose
// axles stand wrong spins the rear wheels and gains some 1.4 km/h a second.
TEST(EngineProcess, ACareersRoadsterPullsAwayWithUpHeld)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    ASSERT_TRUE(testsupport::GiveTheSampleProfileACareer(dir.Path().string(), testsupport::kSampleRoadsterCar));
    ASSERT_TRUE(testsupport::EmptySampleTrafficZones(dir.Path().string()));
    const pid_t game = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH, {"-log", "pull.log", "-profile", testsupport::kSampleProfile, "-freeride", "-verbose"});
    const bool seated =
        testsupport::WaitForFileTextWhileRunning(game, dir, "pull.log", "Driver seated in the player's car 1001");
    const std::string window = seated ? testsupport::WaitForProgramWindow(game) : std::string();
    bool fast = false;
    if (!window.empty())
        fast = testsupport::HoldKeyUntil(window, "Up", "the roadster at 50 km/h ('Speed:')", [&] {
            return testsupport::GameProcessEnded(game) ||
                   testsupport::LastLoggedCarSpeed(dir.ReadFile("pull.log")) >= 50.0f;
        }) && !testsupport::GameProcessEnded(game);
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("pull.log");
    ASSERT_TRUE(seated) << log;
    ASSERT_TRUE(fast) << "the roadster never reached 50 km/h with Up held";
    // From the last line below 2 km/h (the car still standing) to the first at 50.
    const auto speeds = LoggedWhooshSpeeds(log, log.find("Driver seated in the player's car 1001"));
    const auto fastLine = std::find_if(speeds.begin(), speeds.end(), [](const auto& s) { return s.second >= 50.0f; });
    ASSERT_NE(fastLine, speeds.end()) << log;
    const auto standing = std::find_if(std::make_reverse_iterator(fastLine), speeds.rend(),
                                       [](const auto& s) { return s.second < 2.0f; });
    ASSERT_NE(standing, speeds.rend()) << log;
    const double rolling = standing->first, at50 = fastLine->first;
    std::printf("roadster: 2 to 50 km/h in %.1f s of log time\n", at50 - rolling);
    // Some 3 s on an idle machine; the crawl takes half a minute. The bound grows with the
    // machine's deadline scale.
    EXPECT_LT(at50 - rolling, double(testsupport::TestDeadlineSeconds()) / 8.0);
}

// The roadside hitch-hiker of the sample met from a start 40 m before it: its marker shows
// ahead in its colour, "Up" drives the car into its trigger and the prompt names it, ENTER (the prompt's "goch") starts its extra
// challenge in the mission mode (no cinematic in the sample: at once), which runs it and goes
// back to free ride at its end, with no unexpected error line.
TEST(EngineProcess, FreeRideMeetsTheHitchHikerAndEnterStartsItsChallenge)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    ASSERT_TRUE(testsupport::StartSampleBeforeTheHitchHiker(dir.Path().string()));
    ASSERT_TRUE(testsupport::EmptySampleTrafficZones(dir.Path().string()));
    const pid_t game =
        testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "hiker.log", "-freeride", "-verbose"});
    const bool running = testsupport::WaitForFileTextWhileRunning(game, dir, "hiker.log", "Engine idle: ");
    const std::string window = running ? testsupport::WaitForProgramWindow(game) : std::string();
    SpotDrive drive;
    bool back = false, marked = false;
    if (!window.empty()) {
        // The nearest character's marker stands at the hitch-hiker ahead, in its colour.
        const std::string dump = (dir.Path() / "hiker.xwd").string();
        marked = testsupport::WaitWhileRunning(game, "the hitch-hiker's marker shown", [&] {
            return WindowPointsOfColour(window, dump, testsupport::kSampleHikerMarkerColour) > 0;
        });
        drive = DriveIntoSpotAndEnter(game, window, [&] { return dir.ReadFile("hiker.log"); },
                                      "Enter prompt for hiker", "Switching to game mode 'MISSION'...");
        back = drive.entered && testsupport::WaitWhileRunning(game, "free ride again after the challenge", [&] {
            const std::string text = dir.ReadFile("hiker.log");
            const size_t first = text.find("Switching to game mode 'FREE RIDE'...");
            return first != std::string::npos && text.find("Switching to game mode 'FREE RIDE'...", first + 1) != std::string::npos;
        });
    }
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("hiker.log");
    ASSERT_TRUE(running) << log;
    EXPECT_TRUE(marked) << "no point of the hitch-hiker marker's colour";
    EXPECT_TRUE(drive.prompted) << "no enter prompt for the hitch-hiker: waited in vain for " << drive.failed;
    EXPECT_TRUE(drive.entered) << "no switch to the mission";
    EXPECT_TRUE(back) << "the mission did not go back to free ride";
    const std::string report = UnexpectedErrorReport(log);
    EXPECT_TRUE(report.empty()) << "unexpected error lines:\n" << report;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos);
}

// The challenge editor in the sample folder: "-gm 6" reports its construction once and its
// movie shows the finish-line rectangle once the screen set-up has switched it on; "-gm 8"
// with no meeting pending runs as the editor under the "ICE" movie.
TEST(EngineProcess, TheChallengeEditorShowsItsMovie)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    std::string key = dir.ReadFile(testsupport::kSampleKeyFile);
    key.erase(key.find_last_not_of("\n") + 1);
    const uint32_t expected = ((testsupport::kEditorFinishColour & 0xFF) << 16) |
                              (testsupport::kEditorFinishColour & 0xFF00) |
                              ((testsupport::kEditorFinishColour >> 16) & 0xFF);
    for (const bool editor : {true, false}) {
        const std::string logName = editor ? "editor.log" : "ice.log";
        setenv("RUVANE_DATA_BANK_KEY", key.c_str(), 1);
        const pid_t game = Spawn(dir.Path(),
                                 {"-log", logName, "-gm", editor ? "6" : "8", "-logtransient", "-vk_enable_validation_layer"},
                                 true, RUVANE_PROGRAM_PATH);
        unsetenv("RUVANE_DATA_BANK_KEY");
        const bool switched = testsupport::WaitForFileTextWhileRunning(
            game, dir, logName,
            editor ? "Switching to game mode 'GameModeEdit'..." : "Switching to game mode 'InstantChallenge'...");
        const std::string window = switched ? testsupport::WaitForProgramWindow(game) : std::string();
        long centre = -1;
        bool shown = false;
        if (!window.empty()) {
            const std::string dump = (dir.Path() / "editor.xwd").string();
            shown = testsupport::WaitWhileRunning(game, "the editor's finish-line rectangle at the centre", [&] {
                centre = WindowCentreColour(window, dump);
                return testsupport::ScreenColourNear(centre, expected, 8);
            });
        }
        testsupport::EndGameProcess(game);
        const std::string log = dir.ReadFile(logName);
        ASSERT_TRUE(switched) << log;
        EXPECT_TRUE(shown) << std::hex << "centre " << centre << ", expected " << expected;
        // The construction reports itself once, before the switch is logged.
        const std::string report = "game/instant_challenge/gm_instant_challenge.cpp:";
        const size_t switchAt = log.find("Switching to game mode '");
        size_t constructions = 0;
        for (size_t at = log.find(report); at != std::string::npos && at < switchAt; at = log.find(report, at + 1))
            ++constructions;
        EXPECT_EQ(constructions, 1u) << log;
        std::string unexpected;
        for (const std::string& line : UnexpectedErrorLines(log))
            if (line.find("Failed to open file 'EURO/BNK/Level/Level_0/Area-0/") == std::string::npos)
                unexpected += line + "\n";
        EXPECT_TRUE(unexpected.empty()) << "unexpected error lines:\n" << unexpected;
        EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    }
}
