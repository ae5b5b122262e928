#include "support/game_process.h"

#include "support/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace testsupport {

namespace {

struct GameProcessChildren {
    std::vector<pid_t> running;
    ~GameProcessChildren()
    {
        for (pid_t pid : running) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

GameProcessChildren& GameProcessRunning()
{
    static GameProcessChildren children;
    return children;
}

} // namespace

pid_t StartGameProcess(const std::string& folder, const std::vector<std::string>& arguments,
                       const GameProcessOptions& options)
{
    if (!options.program)
        return -1;
    GameProcessRunning(); // made before the child exists, so it outlives every start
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
        setenv("SDL_AUDIODRIVER", "dummy", 0); // no sound card: the audio service needs a device
        if (!options.withDisplay)
            unsetenv("DISPLAY");
        for (const auto& [name, value] : options.environment)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(options.program));
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(98);
    }
    if (pid > 0)
        GameProcessRunning().running.push_back(pid);
    return pid;
}

int WaitGameProcess(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    std::vector<pid_t>& running = GameProcessRunning().running;
    running.erase(std::remove(running.begin(), running.end(), pid), running.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool WaitForFileText(const TempDir& dir, const std::string& file, const std::string& text, int occurrence,
                     int milliseconds)
{
    constexpr int kGameProcessPollMilliseconds = 50;
    for (int waited = 0;; waited += kGameProcessPollMilliseconds) {
        const std::string content = dir.ReadFile(file);
        int found = 0;
        for (size_t at = content.find(text); at != std::string::npos && found < occurrence;
             at = content.find(text, at + 1))
            ++found;
        if (found >= occurrence)
            return true;
        if (waited >= milliseconds)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kGameProcessPollMilliseconds));
    }
}

bool WaitForFileTextWhileRunning(pid_t pid, const TempDir& dir, const std::string& file, const std::string& text,
                                 int milliseconds)
{
    constexpr int kGameProcessRunningPollMilliseconds = 50;
    for (int waited = 0;; waited += kGameProcessRunningPollMilliseconds) {
        if (dir.ReadFile(file).find(text) != std::string::npos)
            return true;
        siginfo_t info{};
        // WNOWAIT leaves an ended program to be collected by WaitGameProcess.
        const bool ended = waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
        if (ended || waited >= milliseconds)
            return dir.ReadFile(file).find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(kGameProcessRunningPollMilliseconds));
    }
}

} // namespace testsupport
