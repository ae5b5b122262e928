// The particle service in the whole program: the engine harness started in the sample game
// folder (whose particle bank holds a dust system) registers it among the late services.
#include "support/sample_game.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

pid_t StartParticleHarness(const std::string& folder, const std::string& key)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(99);
        const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (err >= 0)
            dup2(err, 2);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", (folder + "/Documents").c_str(), 1);
        setenv("CI", "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        setenv("RUVANE_DATA_BANK_KEY", key.c_str(), 1);
        const char* argv[] = {RUVANE_HARNESS_PATH, "-log", "particles.log", nullptr};
        execv(argv[0], const_cast<char* const*>(argv));
        _exit(98);
    }
    return pid;
}

} // namespace

TEST(ParticleProcess, TheGameRegistersTheParticleServiceWithTheSampleBank)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "the program needs a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    std::string key = dir.ReadFile(testsupport::kSampleKeyFile);
    key.erase(key.find_last_not_of("\n") + 1);
    const pid_t game = StartParticleHarness(dir.Path().string(), key);
    bool reached = false;
    for (int i = 0; i < 400 && !reached; ++i) {
        reached = dir.ReadFile("particles.log").find("Switching to game mode") != std::string::npos;
        if (!reached)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(game, SIGTERM);
    int status = 0;
    waitpid(game, &status, 0);
    const std::string log = dir.ReadFile("particles.log");
    ASSERT_TRUE(reached) << log << dir.ReadFile("stderr.txt");
    const size_t database = log.find("Succesfully registered service 'DataBase'");
    const size_t particles = log.find("Succesfully registered service 'Service : Particles'");
    ASSERT_NE(particles, std::string::npos) << log;
    EXPECT_LT(database, particles);
    EXPECT_EQ(log.find("render/particles"), std::string::npos) << log; // nothing to report of its own
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
