#pragma once
// The process-wide log and the assertion forms used throughout the code base.
//
// Every format carries its own eight-character level prefix and its source
// position ("%s:%u >> "); the logger adds only the file timestamp. The LOG_*
// macros below spell the prefixes so call sites cannot get them wrong.

#include <atomic>
#include <cstdarg>
#include <cstdint>

#if defined(__GNUC__)
#define RV_PRINTF_FORMAT(fmtIndex, argIndex) __attribute__((format(printf, fmtIndex, argIndex)))
#else
#define RV_PRINTF_FORMAT(fmtIndex, argIndex)
#endif

// Switches of the log. They are written only while the command line is parsed.
struct LogSettings {
    static constexpr uint32_t kPathSize = 260;
    char path[kPathSize] = "ruvane.log"; // empty: no log file
    bool silent = false;
    bool verbose = false;
    bool logTransient = false;
    bool disableAssert = false;
    bool breakOnAssertFailure = false;
    bool consoleEcho = false; // console programs: every message also goes to stdout
};

LogSettings& GetLogSettings();

// Copies at most 259 characters of path into the log path (-log); nullptr or "" disables the file.
void LogSetPath(const char* path);
// -verbose: "[DEBUG] " messages are output and the debugger channel shows on stderr.
void LogSetVerbose(bool verbose);

bool LogOpen(const char* path);
void LogClose();
bool LogIsOpen();

// Tests only: closes the file, restores every setting to its default and turns forced
// debugger output off, so that each test starts from the state of a fresh process.
void LogResetForTests();

void LogWrite(bool toFile, const char* format, va_list args);
void LogMessage(const char* format, ...) RV_PRINTF_FORMAT(1, 2);
void LogVerbose(const char* format, ...) RV_PRINTF_FORMAT(1, 2);
void LogTransient(const char* format, ...) RV_PRINTF_FORMAT(1, 2);

// Back ends of the assertion macros.
void LogAssertFailure(const char* file, unsigned line, const char* expression);
void LogAssertFailureOnce(const char* file, unsigned line, const char* expression, std::atomic<bool>* reported);
void LogUnimplemented(const char* file, unsigned line, std::atomic<bool>* reportedOrNull);
// Behaviour the program is still missing: one warning per site, then the caller goes on.
void LogNotBuilt(const char* file, unsigned line, const char* what, std::atomic<bool>* reported);
[[noreturn]] void LogFatalAssert(const char* file, unsigned line, const char* expression);
[[noreturn]] void LogFatal(const char* format, ...) RV_PRINTF_FORMAT(1, 2);

#define LOG_ERROR(fmt, ...) ::LogMessage("[ERROR] %s:%u >> " fmt, __FILE__, unsigned(__LINE__) __VA_OPT__(, ) __VA_ARGS__)
#define LOG_WARN(fmt, ...) ::LogMessage("[WARN]  %s:%u >> " fmt, __FILE__, unsigned(__LINE__) __VA_OPT__(, ) __VA_ARGS__)
#define LOG_INFO(fmt, ...) ::LogMessage("[LOG]   %s:%u >> " fmt, __FILE__, unsigned(__LINE__) __VA_OPT__(, ) __VA_ARGS__)
#define LOG_DEBUG(fmt, ...) ::LogVerbose("[DEBUG] %s:%u >> " fmt, __FILE__, unsigned(__LINE__) __VA_OPT__(, ) __VA_ARGS__)

#define ASSERT(expression)                                                                          \
    do {                                                                                            \
        if (!(expression))                                                                          \
            ::LogAssertFailure(__FILE__, unsigned(__LINE__), #expression);                          \
    } while (0)

#define ASSERT_ONCE(expression)                                                                     \
    do {                                                                                            \
        static std::atomic<bool> rvReportedOnce_{false};                                            \
        if (!(expression))                                                                          \
            ::LogAssertFailureOnce(__FILE__, unsigned(__LINE__), #expression, &rvReportedOnce_);    \
    } while (0)

#define UNIMPLEMENTED() ::LogUnimplemented(__FILE__, unsigned(__LINE__), nullptr)

#define UNIMPLEMENTED_ONCE()                                                                        \
    do {                                                                                            \
        static std::atomic<bool> rvReportedOnce_{false};                                            \
        ::LogUnimplemented(__FILE__, unsigned(__LINE__), &rvReportedOnce_);                         \
    } while (0)

// The one way code says that behaviour is still missing ("what" names it). It warns once
// per site, so every open end a start reaches shows in its log without flooding it, and
// `scripts/open-ends` counts what is left with one grep.
#define NOT_BUILT(what)                                                                             \
    do {                                                                                            \
        static std::atomic<bool> rvNotBuiltReported_{false};                                        \
        ::LogNotBuilt(__FILE__, unsigned(__LINE__), what, &rvNotBuiltReported_);                    \
    } while (0)

#define ASSERT_FATAL(expression)                                                                    \
    do {                                                                                            \
        if (!(expression))                                                                          \
            ::LogFatalAssert(__FILE__, unsigned(__LINE__), #expression);                            \
    } while (0)

#define FATAL(fmt, ...) ::LogFatal("[ERROR] %s:%u >> Fatal: " fmt, __FILE__, unsigned(__LINE__) __VA_OPT__(, ) __VA_ARGS__)
