#include "support/game_process.h"

#include "support/prescribed_reports.h"
#include "support/private_display.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/test_deadline.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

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

// Test runs side by side (two suites, or a suite beside a build) each choose how many tests
// they run at once from the memory free when they begin, so together they could start more
// programs than the machine holds; every program then waited on the disk for its own pages,
// and the runs' deadlines passed with nothing done. A start therefore waits (with the test
// deadline) until the machine has the memory of one more program free beside what the
// programs started just before it (machine-wide, in a list under a lock file) are still
// taking: a new program holds little for its first second. A start that waited out the
// deadline goes ahead.
constexpr uint64_t kStartedProgramBytes = uint64_t(1) << 30;
// A program holding this much has taken most of what it takes at its start.
constexpr uint64_t kStartedProgramGrownBytes = uint64_t(384) << 20;
// Nor does a start go ahead while the machine's load is above twice its cores
// (RUVANE_TEST_LOAD gives another bound), so that programs started beside other work are not
// starved. A bound on the load alone stops a whole run for as long as other work keeps the
// machine that busy (a suite gated that way by CTest stood still beside builds): while fewer
// of the tests' programs run than a quarter of the cores (one at least), a start waits for
// memory alone, so the run goes on at its slower pace.
double StartLoadBound(unsigned cores)
{
    if (const char* bound = std::getenv("RUVANE_TEST_LOAD")) {
        char* end = nullptr;
        const double value = std::strtod(bound, &end);
        if (end != bound && value > 0.0)
            return value;
    }
    return 2.0 * double(cores);
}

double MachineLoad()
{
    std::FILE* file = std::fopen("/proc/loadavg", "r");
    if (!file)
        return 0.0;
    double load = 0.0;
    if (std::fscanf(file, "%lf", &load) != 1)
        load = 0.0;
    std::fclose(file);
    return load;
}

uint64_t AvailableMemory()
{
    std::FILE* file = std::fopen("/proc/meminfo", "r");
    if (!file)
        return UINT64_MAX;
    uint64_t available = UINT64_MAX;
    char line[128];
    while (std::fgets(line, sizeof line, file))
        if (std::strncmp(line, "MemAvailable:", 13) == 0) {
            available = std::strtoull(line + 13, nullptr, 10) * 1024;
            break;
        }
    std::fclose(file);
    return available;
}

uint64_t ResidentBytes(pid_t pid)
{
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/statm").c_str(), "r");
    if (!file)
        return 0;
    unsigned long long size = 0, resident = 0;
    const bool read = std::fscanf(file, "%llu %llu", &size, &resident) == 2;
    std::fclose(file);
    return read ? uint64_t(resident) * uint64_t(sysconf(_SC_PAGESIZE)) : 0;
}

// Whether the program ended (a zombie until its test collects it) or is gone.
bool ProgramEnded(pid_t pid)
{
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!file)
        return true;
    char text[512] = {};
    const size_t size = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    const char* close = std::strrchr(text, ')');
    return size == 0 || !close || close[1] == '\0' || close[2] == 'Z' || close[2] == 'X';
}

// The machine's list of the programs tests started that are still growing, under its lock.
class MachineStarts {
public:
    MachineStarts()
    {
        const std::filesystem::path folder = std::filesystem::temp_directory_path();
        listPath = (folder / "ruvane-test-starts.txt").string();
        fd = open((folder / "ruvane-test-starts.lock").string().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    }
    ~MachineStarts()
    {
        if (fd >= 0)
            close(fd);
    }
    MachineStarts(const MachineStarts&) = delete;
    MachineStarts& operator=(const MachineStarts&) = delete;

    // Under the lock: whether the machine has room for one more program; when it has, `start`
    // runs and the program it started joins the list.
    bool StartIfRoom(const std::function<pid_t()>& start, pid_t& started)
    {
        if (fd < 0 || flock(fd, LOCK_EX) != 0) {
            started = start();
            return true;
        }
        // The programs tests started that still run, and how many of them are still growing.
        std::vector<pid_t> alive;
        size_t growing = 0;
        if (std::FILE* file = std::fopen(listPath.c_str(), "r")) {
            long pid = 0;
            while (std::fscanf(file, "%ld", &pid) == 1)
                if (pid > 0 && !ProgramEnded(pid_t(pid))) {
                    alive.push_back(pid_t(pid));
                    growing += ResidentBytes(pid_t(pid)) < kStartedProgramGrownBytes ? 1 : 0;
                }
            std::fclose(file);
        }
        const bool room = StartHasRoom(AvailableMemory(), growing, alive.size(), MachineLoad(), TestMachineCores(),
                                       StartLoadBound(TestMachineCores()));
        if (room || forced) {
            started = start();
            if (started > 0)
                alive.push_back(started);
        }
        if (std::FILE* file = std::fopen(listPath.c_str(), "w")) {
            for (const pid_t pid : alive)
                std::fprintf(file, "%ld\n", long(pid));
            std::fclose(file);
        }
        flock(fd, LOCK_UN);
        return room || forced;
    }
    bool forced = false;

private:
    std::string listPath;
    int fd = -1;
};

// Polls with the test deadline; false when it passed first.
bool PollWithinDeadline(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + TestDeadline();
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(kGameProcessPoll);
    }
    return true;
}

} // namespace

bool StartHasRoom(uint64_t availableBytes, size_t growing, size_t running, double load, unsigned cores,
                  double loadBound)
{
    if (availableBytes < kStartedProgramBytes * (growing + 1))
        return false;
    const size_t alwaysRunning = std::max<size_t>(1, cores / 4);
    return running < alwaysRunning || load <= loadBound;
}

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
    // The child's part, from the fork to the program (it never returns).
    const auto runChild = [&] {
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
    };
    const auto forkChild = [&] {
        const pid_t child = fork();
        if (child == 0)
            runChild();
        return child;
    };
    pid_t pid = -1;
    MachineStarts starts;
    if (!PollWithinDeadline([&] { return starts.StartIfRoom(forkChild, pid); })) {
        std::fprintf(stderr, "The machine kept no room for another program for the test deadline: starting %s anyway\n",
                     options.program);
        starts.forced = true;
        starts.StartIfRoom(forkChild, pid);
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
