#include "platform/debugger.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

std::atomic<bool> gForced{false};

// Reads TracerPid from /proc/self/status; non-zero means a tracer is attached.
bool ReadTracerAttached()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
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
    return ReadTracerAttached();
}

void SetDebuggerOutputForced(bool forced)
{
    gForced.store(forced, std::memory_order_relaxed);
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
    if (IsDebuggerAttached())
        std::raise(SIGTRAP);
}

} // namespace platform
