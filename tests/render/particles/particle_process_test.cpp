// The particle service in the whole program: the engine harness started in the sample game
// folder (whose particle bank holds a dust system) registers it among the late services.
#include "support/game_process.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

TEST(ParticleProcess, TheGameRegistersTheParticleServiceWithTheSampleBank)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "the program needs a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    std::string key = dir.ReadFile(testsupport::kSampleKeyFile);
    key.erase(key.find_last_not_of("\n") + 1);
    testsupport::GameProcessOptions options;
    options.program = RUVANE_HARNESS_PATH;
    options.environment = {{"RUVANE_DATA_BANK_KEY", key}};
    const pid_t game = testsupport::StartGameProcess(dir.Path().string(), {"-log", "particles.log"}, options);
    ASSERT_GT(game, 0);
    const bool reached = testsupport::WaitForFileTextWhileRunning(game, dir, "particles.log", "Switching to game mode");
    const int exitCode = testsupport::EndGameProcess(game);
    const std::string log = dir.ReadFile("particles.log");
    ASSERT_TRUE(reached) << log << dir.ReadFile("stderr.txt");
    const size_t database = log.find("Succesfully registered service 'DataBase'");
    const size_t particles = log.find("Succesfully registered service 'Service : Particles'");
    ASSERT_NE(particles, std::string::npos) << log;
    EXPECT_LT(database, particles);
    EXPECT_EQ(log.find("render/particles"), std::string::npos) << log; // nothing to report of its own
    EXPECT_EQ(exitCode, 0);
}
