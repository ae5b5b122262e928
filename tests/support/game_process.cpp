#include "support/game_process.h"

#include "support/prescribed_reports.h"
#include "support/private_display.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/test_deadline.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

namespace testsupport {

namespace {

// A log is read whole at each look: a little slower than the default poll.
constexpr std::chrono::milliseconds kGameProcessPoll{50};

struct GameProcessChildren {
    std::vector<pid_t> running;
    // The log each program writes (its "-log" file in its folder), read once it has ended.
    std::map<pid_t, std::string> logs;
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

// The software Vulkan driver gives itself a worker per core of the machine (whatever cores
// the program may run on), and its workers spin between draws: with a start beside every
// other test on each core, those spinning workers took more of the machine than the drawing,
// and each page the program's main thread first wrote stopped every core a worker ran on.
// Each started program draws its small window with two workers (the driver reads
// "SwiftShader.ini" from the working folder); a folder that has its own keeps it.
void LimitSoftwareDriverWorkers(const std::string& folder)
{
    const std::filesystem::path config = std::filesystem::path(folder) / "SwiftShader.ini";
    std::error_code error;
    if (std::filesystem::exists(config, error))
        return;
    if (FILE* file = std::fopen(config.string().c_str(), "w")) {
        std::fputs("[Processor]\nThreadCount=2\n", file);
        std::fclose(file);
    }
}

// How much the running programs have written so far: their log lines, and the frames they
// send to the display (through the X connection), which a program shows while it works even
// when it logs nothing. A program that ended counts no more (the sum changes then too, which
// is progress: the wait sees what the end brought at its next look).
uint64_t GameProcessOutput()
{
    uint64_t total = 0;
    for (pid_t pid : GameProcessRunning().running) {
        std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/io").c_str(), "r");
        if (!file)
            continue;
        char line[128];
        while (std::fgets(line, sizeof line, file))
            if (std::strncmp(line, "wchar:", 6) == 0)
                total += std::strtoull(line + 6, nullptr, 10);
        std::fclose(file);
    }
    return total;
}

} // namespace

pid_t StartGameProcess(const std::string& folder, const std::vector<std::string>& arguments,
                       const GameProcessOptions& options)
{
    if (!options.program)
        return -1;
    GameProcessRunning(); // made before the child exists, so it outlives every start
    // The waits of the test go on while the programs it started work on.
    static const bool watched = [] {
        SetTestProgressSource(GameProcessOutput);
        return true;
    }();
    (void)watched;
    // Its window on a display of this test process alone: tests running at the same time
    // neither cover each other's windows nor take each other's focus and keys.
    if (options.withDisplay)
        UsePrivateDisplay();
    LimitSoftwareDriverWorkers(folder);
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
        // Programs started side by side would all listen for head poses on the one default
        // port: each listens on a free port of the system's choice.
        setenv("RUVANE_HEAD_TRACKING_PORT", "0", 0);
        // A sample folder's careers are saved under its made-up save key.
        if (FILE* saveKey = std::fopen("sample_save_key.txt", "r")) {
            char hex[64] = {};
            if (std::fgets(hex, sizeof hex, saveKey)) {
                hex[std::strcspn(hex, "\r\n")] = '\0';
                setenv("RUVANE_SAVE_KEY", hex, 1);
            }
            std::fclose(saveKey);
        }
        // ./test lowers the priority of the programs the tests start, so that those of the
        // run's longest path (which unset it) keep their pace beside them.
        if (const char* niceness = std::getenv("RUVANE_TEST_NICE"))
            (void)!nice(std::atoi(niceness));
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
    if (pid > 0) {
        GameProcessRunning().running.push_back(pid);
        for (size_t i = 0; i + 1 < arguments.size(); ++i)
            if (arguments[i] == "-log")
                GameProcessRunning().logs[pid] = (std::filesystem::path(folder) / arguments[i + 1]).string();
    }
    return pid;
}

int WaitGameProcess(pid_t pid)
{
    int status = 0;
    pid_t waited = 0;
    WaitUntil("the end of program " + std::to_string(pid), [&] {
        waited = waitpid(pid, &status, WNOHANG);
        return waited != 0;
    });
    if (waited == 0) {
        kill(pid, SIGKILL);
        waited = waitpid(pid, &status, 0);
    }
    std::vector<pid_t>& running = GameProcessRunning().running;
    running.erase(std::remove(running.begin(), running.end(), pid), running.end());
    // Behaviour a start reached that the program lacks fails the test that started it,
    // whatever that test looks at.
    if (const auto log = GameProcessRunning().logs.find(pid); log != GameProcessRunning().logs.end()) {
        std::string text;
        if (std::FILE* file = std::fopen(log->second.c_str(), "rb")) {
            char block[65536];
            for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;)
                text.append(block, n);
            std::fclose(file);
        }
        std::string report;
        for (const std::string& line : NotBuiltLines(text))
            report += line + "\n";
        if (!report.empty())
            ADD_FAILURE() << "the start logged missing behaviour in " << log->second << ":\n" << report;
        GameProcessRunning().logs.erase(log);
    }
    if (waited != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int EndGameProcess(pid_t pid)
{
    kill(pid, SIGTERM);
    return WaitGameProcess(pid);
}

namespace {

bool GameProcessFileHolds(const TempDir& dir, const std::string& file, const std::string& text, int occurrence)
{
    const std::string content = dir.ReadFile(file);
    int found = 0;
    for (size_t at = content.find(text); at != std::string::npos && found < occurrence; at = content.find(text, at + 1))
        ++found;
    return found >= occurrence;
}

std::string GameProcessAwaitedText(const std::string& file, const std::string& text, int occurrence)
{
    return "the text '" + text + "'" + (occurrence > 1 ? " (" + std::to_string(occurrence) + " times)" : "") +
           " in " + file;
}

} // namespace

bool WaitForFileText(const TempDir& dir, const std::string& file, const std::string& text, int occurrence)
{
    return WaitUntil(GameProcessAwaitedText(file, text, occurrence),
                     [&] { return GameProcessFileHolds(dir, file, text, occurrence); }, kGameProcessPoll);
}

bool GameProcessEnded(pid_t pid)
{
    siginfo_t info{};
    // WNOWAIT leaves an ended program to be collected by WaitGameProcess.
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

pid_t StartSampleFolderProgram(const TempDir& dir, const char* program, std::vector<std::string> arguments)
{
    static constexpr const char* kSwiftShader = "/usr/lib/chromium/vk_swiftshader_icd.json";
    std::string key = dir.ReadFile(kSampleKeyFile);
    key.erase(key.find_last_not_of("\n") + 1);
    GameProcessOptions options;
    options.program = program;
    options.environment = {{"RUVANE_DATA_BANK_KEY", key}};
    if (!std::getenv("VK_ICD_FILENAMES") && std::filesystem::exists(kSwiftShader))
        options.environment.emplace_back("VK_ICD_FILENAMES", kSwiftShader);
    arguments.insert(arguments.end(), {"-nofocuspause", "-vk_enable_validation_layer"});
    return StartGameProcess(dir.Path().string(), arguments, options);
}

bool WaitWhileRunning(pid_t pid, const std::string& awaited, const std::function<bool()>& done)
{
    bool came = false;
    WaitUntil(awaited, [&] {
        came = done();
        return came || GameProcessEnded(pid);
    }, kGameProcessPoll);
    // One last look: what the program did before it ended counts.
    came = came || done();
    if (!came && GameProcessEnded(pid))
        std::fprintf(stderr, "program %d ended before %s came\n", int(pid), awaited.c_str());
    return came;
}

bool WaitForFileTextWhileRunning(pid_t pid, const TempDir& dir, const std::string& file, const std::string& text)
{
    return WaitWhileRunning(pid, GameProcessAwaitedText(file, text, 1),
                            [&] { return GameProcessFileHolds(dir, file, text, 1); });
}

bool WaitForHarnessFrames(pid_t pid, const TempDir& dir, const std::string& file, unsigned frames)
{
    static const std::string kLine = "Stand-in game mode drew frame ";
    const std::string log = dir.ReadFile(file);
    unsigned drawn = 0;
    if (const size_t at = log.rfind(kLine); at != std::string::npos)
        drawn = unsigned(std::strtoul(log.c_str() + at + kLine.size(), nullptr, 10));
    // The log writes each line break as "\r\n": the number is matched whole.
    return WaitForFileTextWhileRunning(pid, dir, file, kLine + std::to_string(drawn + frames) + "\r");
}

} // namespace testsupport
