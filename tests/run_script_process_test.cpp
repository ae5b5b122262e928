// The start script ./run as a player uses it, on the programs of this build tree (RUVANE_BUILD_DIR,
// so that it builds nothing): a game folder that lacks the program's own data files gets them
// and starts without an error, a folder that is not there is refused, a machine without a sound
// output plays silently, and the sample's starts keep every file in the sample's own folder.
#include "support/game_process.h"
#include "support/log_lines.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

testsupport::GameProcessOptions RunScriptOptions(std::vector<std::pair<std::string, std::string>> environment = {})
{
    testsupport::GameProcessOptions options;
    options.program = "/bin/bash";
    options.environment = std::move(environment);
    options.environment.emplace_back("RUVANE_BUILD_DIR", RUVANE_BUILD_TREE);
    return options;
}

// The errors of a start about the program's own data files.
std::string RunScriptDataFileErrors(const std::string& log)
{
    std::string errors;
    for (size_t at = log.find("[ERROR]"); at != std::string::npos; at = log.find("[ERROR]", at + 1)) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        if (line.find("ruvane_data/") != std::string::npos || line.find("debug font") != std::string::npos)
            errors += line + "\n";
    }
    return errors;
}

} // namespace

TEST(RunScriptProcess, AFolderThatIsNotThereEndsWithAMessage)
{
    testsupport::TempDir dir;
    const pid_t run = testsupport::StartGameProcess(dir.Path().string(), {RUVANE_RUN_SCRIPT, "/no/such/folder"},
                                                    RunScriptOptions());
    ASSERT_GT(run, 0);
    EXPECT_EQ(testsupport::WaitGameProcess(run), 2);
    EXPECT_NE(dir.ReadFile("stderr.txt").find("'/no/such/folder' is not a folder"), std::string::npos)
        << dir.ReadFile("stderr.txt");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "ruvane.log"));
}

// A folder with the retail files but none of the program's own bitmaps (the sample's copy
// without them): ./run installs what it lacks, keeps what it has, and the start logs no error
// about them.
// Without a sound output (SDL's choice of driver, as on a machine with none) the game is started
// silently and the terminal says so.
TEST(RunScriptProcess, AGameFolderGetsTheProgramsOwnDataFilesAndStartsWithoutAnErrorAboutThem)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    std::string why;
    ASSERT_TRUE(testsupport::WriteSampleBootMovies(dir.Path().string(), &why)) << why;
    const std::filesystem::path data = dir.Path() / "ruvane_data";
    std::filesystem::remove(data / "dbg_font_courier.2db");
    std::filesystem::remove(data / "first_person_pointer.2db");
    // A table of the player's own stays as it is.
    const auto tableBytes = std::filesystem::file_size(data / "shader_cache.bin");
    std::string key = dir.ReadFile(testsupport::kSampleKeyFile);
    key.erase(key.find_last_not_of("\n") + 1);
    const pid_t game = testsupport::StartGameProcess(
        dir.Path().string(), {RUVANE_RUN_SCRIPT, dir.Path().string(), "-log", "run.log", "-nofocuspause"},
        RunScriptOptions({{"RUVANE_DATA_BANK_KEY", key}, {"SDL_AUDIODRIVER", ""}}));
    ASSERT_GT(game, 0);
    const bool idle = testsupport::WaitForFileTextWhileRunning(game, dir, "run.log", "Switching to game mode 'LOGIN'...");
    testsupport::EndGameProcess(game);
    const std::string log = dir.ReadFile("run.log");
    ASSERT_TRUE(idle) << log << dir.ReadFile("stderr.txt");
    EXPECT_EQ(RunScriptDataFileErrors(log), "");
    const std::filesystem::path built = std::filesystem::path(RUVANE_BUILD_TREE) / "ruvane_data";
    for (const char* file : {"dbg_font_courier.2db", "first_person_pointer.2db", "controllers/gamepad.ini"}) {
        ASSERT_TRUE(std::filesystem::exists(data / file)) << file;
        EXPECT_EQ(std::filesystem::file_size(data / file), std::filesystem::file_size(built / file)) << file;
    }
    EXPECT_EQ(std::filesystem::file_size(data / "shader_cache.bin"), tableBytes);
    // This machine has no sound output when SDL opens none: the probe says the same as the game would.
    const std::string terminal = dir.ReadFile("stderr.txt");
    if (std::system((std::string(RUVANE_BUILD_TREE) + "/src/tools/audio_probe/ruvane_audioProbe 2>/dev/null").c_str()) != 0) {
        EXPECT_NE(terminal.find("the game plays silently, through SDL's dummy audio driver"), std::string::npos)
            << terminal;
        EXPECT_EQ(log.find("registerService<GSAudio>() failed"), std::string::npos);
    }
}

// The sample that ./run writes and starts: a player's home and documents folder, both an empty
// folder here, stay empty.
TEST(RunScriptProcess, TheSamplesStartKeepsItsFilesInItsOwnFolder)
{
    testsupport::TempDir dir;
    const std::filesystem::path home = dir.Path() / "home";
    std::filesystem::create_directories(home);
    const std::filesystem::path sample = std::filesystem::path(RUVANE_BUILD_TREE) / "sample_game";
    std::filesystem::remove(sample / "sample.log");
    const pid_t game = testsupport::StartGameProcess(
        dir.Path().string(), {RUVANE_RUN_SCRIPT, "-log", "sample.log", "-nofocuspause"},
        RunScriptOptions({{"HOME", home.string()}, {"XDG_DOCUMENTS_DIR", home.string()}}));
    ASSERT_GT(game, 0);
    const std::string log = (sample / "sample.log").string();
    const bool idle = testsupport::WaitForFileTextWhileRunning(game, dir, log, "Switching to game mode 'LOGIN'...");
    testsupport::EndGameProcess(game);
    ASSERT_TRUE(idle) << dir.ReadFile(log) << dir.ReadFile("stderr.txt");
    EXPECT_TRUE(std::filesystem::is_empty(home));
    EXPECT_TRUE(std::filesystem::exists(sample / "Documents/Varossa"));
}
