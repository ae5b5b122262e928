#include "support/private_display.h"

#include "support/test_deadline.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace testsupport {

namespace {

struct PrivateXServer {
    pid_t pid = -1;
    pid_t owner = getpid(); // a forked child that exits leaves the server to its parent
    std::string display;
    PrivateXServer() = default;
    PrivateXServer(PrivateXServer&& other) noexcept
        : pid(std::exchange(other.pid, -1)), owner(other.owner), display(std::move(other.display))
    {
    }
    PrivateXServer& operator=(PrivateXServer&&) = delete;
    ~PrivateXServer()
    {
        if (pid > 0 && getpid() == owner) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The display number that the server writes to `fd` once it accepts clients; empty when it
// ended or wrote nothing by the deadline.
std::string ReadDisplayNumber(int fd, pid_t server)
{
    std::string number;
    WaitUntil("the private X server's display number", [&] {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {
            char buffer[32];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return true; // closed without a number
            number.append(buffer, size_t(n));
            if (number.find('\n') != std::string::npos)
                return true;
        }
        return waitpid(server, nullptr, WNOHANG) != 0;
    });
    if (number.find('\n') == std::string::npos)
        return {};
    number.erase(number.find('\n'));
    return number;
}

PrivateXServer StartPrivateXServer()
{
    PrivateXServer server;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return server;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The server ends with the test process (the thread that started it), also when that is
        // killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(97);
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
        }
        // Leaves the write end open across exec at a known number.
        dup2(pipeFds[1], 3);
        // Without MIT-SHM, through which the software Vulkan driver cannot present; without
        // -noreset the server would start over each time its last client leaves.
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x720x24", "-extension", "MIT-SHM",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(98);
    }
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return server;
    }
    const std::string number = ReadDisplayNumber(pipeFds[0], pid);
    close(pipeFds[0]);
    if (number.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return server;
    }
    server.pid = pid;
    server.display = ":" + number;
    return server;
}

} // namespace

bool UsePrivateDisplay()
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    static PrivateXServer* server = nullptr;
    if (server)
        return !server->display.empty();
    const char* shared = std::getenv("DISPLAY");
    if (!shared || !*shared)
        return false;
    // Made once and ended at the process's exit.
    static PrivateXServer own = StartPrivateXServer();
    server = &own;
    if (own.display.empty()) {
        std::fprintf(stderr, "no private X server could be started: the tests share the display %s\n", shared);
        return false;
    }
    setenv("DISPLAY", own.display.c_str(), 1);
    return true;
}

} // namespace testsupport
