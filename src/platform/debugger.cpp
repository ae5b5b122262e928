#include "platform/debugger.h"

#include "platform/clock.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

std::atomic<bool> gForced{false};

// The answer of the last look at /proc and when it was taken. Every log message asks,
// so the file is read at most once per interval; a debugger attached later is still
// seen within that time.
constexpr uint64_t kRecheckNs = 250'000'000ull;
std::atomic<uint64_t> gCheckedAtNs{0};
std::atomic<bool> gAttached{false};

// Reads TracerPid from /proc/self/status; non-zero means a tracer is attached.
bool ReadTracerAttached()
{
    std::FILE* f = std::fopen("/proc/self/status", "re");
    if (!f)
        return false;
    char line[256];
    bool attached = false;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            attached = std::atoi(line + 10) != 0;
            break;
        }
    }
    std::fclose(f);
    return attached;
}

} // namespace

bool IsDebuggerAttached()
{
    // The stamp is offset by one so that 0 always means "never checked".
    const uint64_t now = MonotonicNs() + 1;
    const uint64_t checked = gCheckedAtNs.load(std::memory_order_acquire);
    if (checked == 0 || now - checked >= kRecheckNs) {
        gAttached.store(ReadTracerAttached(), std::memory_order_relaxed);
        gCheckedAtNs.store(now, std::memory_order_release);
    }
    return gAttached.load(std::memory_order_relaxed);
}

void SetDebuggerOutputForced(bool forced)
{
    gForced.store(forced, std::memory_order_relaxed);
}

bool IsDebuggerOutputForced()
{
    return gForced.load(std::memory_order_relaxed);
}

void DebuggerOutput(const char* text)
{
    if (!text)
        return;
    if (gForced.load(std::memory_order_relaxed) || IsDebuggerAttached())
        std::fputs(text, stderr);
}

void DebuggerBreak()
{
    // Fresh answer: the break must not raise SIGTRAP after the debugger detached.
    gCheckedAtNs.store(0, std::memory_order_relaxed);
    if (IsDebuggerAttached())
        std::raise(SIGTRAP);
}

} // namespace platform
