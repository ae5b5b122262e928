// Start-up, single-instance lock, window and shutdown of the whole program, run as
// processes (the harness is the game program with a stand-in mode that runs until the
// window is closed).
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

pid_t Spawn(const std::string& folder, const std::vector<std::string>& args, bool withDisplay = true)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(99);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        setenv("CI", "1", 1);
        if (!withDisplay)
            unsetenv("DISPLAY");
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(RUVANE_HARNESS_PATH));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(98);
    }
    return pid;
}

int WaitExit(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool WaitForText(const testsupport::TempDir& dir, const std::string& file, const std::string& text)
{
    for (int i = 0; i < 200; ++i) {
        if (dir.ReadFile(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(EngineProcess, SecondCopyIsRefusedAndNoRunLockLetsBothRun)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    const pid_t first = Spawn(dir.Path(), {"-log", "first.log"});
    ASSERT_TRUE(WaitForText(dir, "first.log", "Switching to game mode 'BOOTMENU'...")) << dir.ReadFile("first.log");
    const std::string log = dir.ReadFile("first.log");
    EXPECT_NE(log.find("Initializing Ruvane version 'Ruvane v0.1 8d2f119'..."), std::string::npos);
    const size_t sys = log.find("Succesfully registered service 'Service : Sys'");
    const size_t timer = log.find("Succesfully registered service 'Service : Timer'");
    const size_t keyboard = log.find("Succesfully registered service 'Service : Keyboard PC'");
    EXPECT_TRUE(sys < timer && timer < keyboard && keyboard != std::string::npos) << log;

    EXPECT_EQ(WaitExit(Spawn(dir.Path(), {"-log", "second.log"})), 1);
    EXPECT_NE(dir.ReadFile("second.log").find("Game instance already running!"), std::string::npos);

    const pid_t third = Spawn(dir.Path(), {"-log", "third.log", "-norunlock"});
    ASSERT_TRUE(WaitForText(dir, "third.log", "Switching to game mode"));

    // SDL turns SIGTERM into a quit event: a normal end.
    kill(third, SIGTERM);
    kill(first, SIGTERM);
    EXPECT_EQ(WaitExit(third), 0);
    EXPECT_EQ(WaitExit(first), 0);
}

TEST(EngineProcess, FailedStartupExitsWithTwo)
{
    testsupport::TempDir dir;
    EXPECT_EQ(WaitExit(Spawn(dir.Path(), {"-log", "nodisplay.log"}, false)), 2);
    EXPECT_NE(dir.ReadFile("nodisplay.log").find("System backend initialization failed!"), std::string::npos);
}

} // namespace
