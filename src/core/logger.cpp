/*
 * Formats log lines and sends them to the console, the debugger and the log file. The Log
 * functions here end in LogWrite, which formats once into a per-thread buffer and hands the text
 * to each output. Settings and the open file live in one shared LogState; the file gets lines only
 * between LogOpen and LogClose, while the other outputs work without it. The assertion functions
 * add a debugger break if the settings ask for it, and the fatal ones end the process.
 */
#include "core/logger.h"

#include "platform/clock.h"
#include "platform/debugger.h"
#include "platform/file_system.h"
#include "platform/system_info.h"
#include "ruvane_build_version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kBufferSize = 8192;

struct LogState {
    LogSettings settings;
    std::FILE* file = nullptr;
    // Monotonic time of the opening. Kept in integer nanoseconds: seconds of uptime held
    // in a float lose milliseconds after a few hours and tens of them after days.
    uint64_t openingTimeNs = 0;

    // Closes a file still open at normal exit. std::abort skips this destructor, but WriteFileLine
    // has flushed each line by then.
    ~LogState()
    {
        if (file) {
            std::fclose(file);
            file = nullptr;
        }
    }
};

// A local static is built on first use, so logging works even from the initialisers of other
// static objects.
LogState& State()
{
    static LogState state;
    return state;
}

double SecondsSinceOpening(const LogState& state)
{
    // Cuts to whole milliseconds before going to double: 1234567890 ns gives 1.234.
    const uint64_t elapsedMs = (platform::MonotonicNs() - state.openingTimeNs) / 1000000ull;
    return double(elapsedMs) * 0.001;
}

// The file is written as in text mode on the original platform: every "\n" becomes "\r\n".
// The stream stays locked for the whole line, so lines of different threads never
// interleave, and no second per-thread buffer is needed for the converted text.
void WriteFileLine(std::FILE* file, double seconds, const char* text)
{
    char stamp[48];
    int stampLength = std::snprintf(stamp, sizeof stamp, "[%10.3f] ", seconds);
    if (stampLength < 0)
        return;
    // The unlocked calls below are valid only while this thread holds the stream's lock.
    flockfile(file);
    fwrite_unlocked(stamp, 1, size_t(stampLength), file);
    // One call gets one stamp, however many lines it holds: "a\nb\n" at 1.5 seconds is written as
    // "[     1.500] a\r\nb\r\n".
    for (const char* p = text; *p;) {
        const char* end = std::strchr(p, '\n');
        if (!end) {
            fwrite_unlocked(p, 1, std::strlen(p), file);
            break;
        }
        fwrite_unlocked(p, 1, size_t(end - p), file);
        fwrite_unlocked("\r\n", 1, 2, file);
        p = end + 1;
    }
    // Flushed at every call, so the text has left the process's buffer if the program crashes
    // next.
    fflush_unlocked(file);
    funlockfile(file);
}

void ReportTruncated()
{
    LogState& state = State();
    if (state.settings.disableAssert)
        return;
    // Comes back into LogWrite and overwrites the same thread's pBuffer, so the cut text must have
    // been written out before this call.
    LogMessage("[ERROR] %s:%u >> Assertion failure: '%s'\n", __FILE__, unsigned(__LINE__),
               "bufferOutputSize < static_cast<int32_t>( sizeof( pBuffer ) )");
    if (state.settings.breakOnAssertFailure)
        platform::DebuggerBreak();
}

void BreakIfAsked()
{
    if (State().settings.breakOnAssertFailure)
        platform::DebuggerBreak();
}

} // namespace

LogSettings& GetLogSettings()
{
    return State().settings;
}

// Only stores the path; LogOpen takes its own. A null path leaves the setting empty, and a long
// one is cut to kPathSize - 1 characters.
void LogSetPath(const char* path)
{
    LogSettings& settings = State().settings;
    settings.path[0] = '\0';
    if (path) {
        std::strncpy(settings.path, path, LogSettings::kPathSize - 1);
        // strncpy writes no terminator when the path fills the space.
        settings.path[LogSettings::kPathSize - 1] = '\0';
    }
}

void LogSetVerbose(bool verbose)
{
    State().settings.verbose = verbose;
    platform::SetDebuggerOutputForced(verbose);
}

bool LogOpen(const char* path)
{
    LogState& state = State();
    // An open log stays as it is: a second call succeeds without looking at its path.
    if (state.file)
        return true;
    if (!path || !*path)
        return false;

    // Opening with "wb" empties an existing file, so the last session's log is moved aside first.
    // One older log is kept.
    if (platform::PathExists(path)) {
        std::string old = std::string(path) + ".old";
        platform::MoveFileReplace(path, old.c_str()); // a failing move is ignored
    }

    std::FILE* file = std::fopen(path, "wb");
    if (!file) {
        // state.file is still null here, so this message reaches only the other outputs.
        LOG_ERROR("Could not open log file '%s' for writing\n", path);
        return false;
    }

    char date[64];
    if (!platform::FormatLocalTime(date, sizeof date, "%Y-%m-%d %H:%M:%S"))
        std::strcpy(date, "unknown date");
    std::fprintf(file, "Ruvane " RUVANE_BUILD_COMMIT " (%s %u bits)\r\nSession started on %s\r\n\r\n", platform::OperatingSystemName(),
                 platform::PointerBits(), date);
    std::fflush(file);

    state.openingTimeNs = platform::MonotonicNs();
    // Set last, because a non-null file is what makes LogWrite use the file and the opening time.
    state.file = file;
    return true;
}

void LogClose()
{
    LogState& state = State();
    if (state.file) {
        std::fclose(state.file);
        state.file = nullptr;
    }
}

void LogResetForTests()
{
    LogClose();
    State().settings = LogSettings();
    // LogSetVerbose also sets this flag in the platform layer, so resetting the settings alone
    // would leave it on.
    platform::SetDebuggerOutputForced(false);
}

bool LogIsOpen()
{
    return State().file != nullptr;
}

void LogWrite(bool toFile, const char* format, va_list args)
{
    LogState& state = State();
    // silent stops all outputs and the truncation report too; the fatal functions still abort.
    if (state.settings.silent)
        return;

    thread_local char pBuffer[kBufferSize];
    // Returns the length the whole text needs, even when it was cut. args is used up here, so the
    // outputs share the buffer.
    int bufferOutputSize = std::vsnprintf(pBuffer, sizeof pBuffer, format, args);
    if (bufferOutputSize < 0)
        return;

    if (state.settings.consoleEcho) {
        std::fputs(pBuffer, stdout);
        std::fflush(stdout);
    }
    platform::DebuggerOutput(pBuffer);

    if (toFile && state.file)
        WriteFileLine(state.file, SecondsSinceOpening(state), pBuffer);

    // 8191 characters and the terminator just fit; from 8192 on the text was cut.
    if (bufferOutputSize >= kBufferSize)
        ReportTruncated();
}

void LogMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogWrite(true, format, args);
    va_end(args);
}

void LogVerbose(const char* format, ...)
{
    if (!State().settings.verbose)
        return;
    va_list args;
    va_start(args, format);
    LogWrite(true, format, args);
    va_end(args);
}

// logTransient governs the file alone: console and debugger get the line either way.
void LogTransient(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogWrite(State().settings.logTransient, format, args);
    va_end(args);
}

void LogAssertFailure(const char* file, unsigned line, const char* expression)
{
    if (State().settings.disableAssert)
        return;
    LogMessage("[ERROR] %s:%u >> Assertion failure: '%s'\n", file, line, expression);
    BreakIfAsked();
}

void LogAssertFailureOnce(const char* file, unsigned line, const char* expression, std::atomic<bool>* reported)
{
    // disable_assert is consulted first, so a silenced site never claims its flag.
    if (State().settings.disableAssert)
        return;
    // exchange sets the flag and returns its old value in one step, so of several threads failing
    // here at once just one reports.
    if (reported->exchange(true))
        return;
    LogMessage("[ERROR] %s:%u >> Assertion failure (only reported once): '%s'\n", file, line, expression);
    BreakIfAsked();
}

// Obeys disableAssert like an assertion but reports through LogTransient, so the line may be kept
// out of the file. A null flag means reporting every time.
void LogUnimplemented(const char* file, unsigned line, std::atomic<bool>* reportedOrNull)
{
    if (State().settings.disableAssert)
        return;
    const char* expression = "false && \"UNIMPLEMENTED\"";
    if (reportedOrNull) {
        if (reportedOrNull->exchange(true))
            return;
        LogTransient("[ERROR] %s:%u >> Assertion failure (only reported once): '%s'\n", file, line, expression);
    } else {
        LogTransient("[ERROR] %s:%u >> Assertion failure: '%s'\n", file, line, expression);
    }
    BreakIfAsked();
}

// A warning rather than an assertion: it ignores disableAssert and never breaks into the debugger.
void LogNotBuilt(const char* file, unsigned line, const char* what, std::atomic<bool>* reported)
{
    if (reported->exchange(true))
        return;
    LogMessage("[WARN]  %s:%u >> Not built: %s\n", file, line, what ? what : "");
}

// disableAssert is not consulted: the process ends whatever the settings say.
void LogFatalAssert(const char* file, unsigned line, const char* expression)
{
    LogMessage("[ERROR] %s:%u >> Fatal: Assertion failure: '%s'\n", file, line, expression);
    BreakIfAsked();
    std::abort();
}

void LogFatal(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogWrite(true, format, args);
    va_end(args);
    BreakIfAsked();
    std::abort();
}
