#include "krv_instance.h"

#include "core/arg_parser.h"
#include "core/logger.h"

#include <cstdlib>
#include <cstring>
#include <string>

const char* gArgv[kMaxCommandLineWords] = {""};
uint32_t gArgc = 1;

int32_t gStartGameMode = -1;
char gExecutablePath[260] = "Varossa.exe";
char gProfileName[64] = "";
char gOnlineHost[128] = "";
bool gNoRunLock = false;
bool gNoFocusPause = false;
bool gWorldViewer = false;

namespace {

// The endpoint of the online service; it is inert on this platform.
constexpr const char* kDefaultOnlineHost = "127.0.0.1";

void CopyBounded(char* destination, size_t size, const char* value)
{
    std::strncpy(destination, value ? value : "", size - 1);
    destination[size - 1] = '\0';
}

// Options owned by this unit, registered while the program loads.
const ArgRegistration kOptions[] = {
    {"break_on_assert_failure", [](const char*) { GetLogSettings().breakOnAssertFailure = true; }},
    {"disable_assert", [](const char*) { GetLogSettings().disableAssert = true; }},
    {"executable", [](const char* v) { CopyBounded(gExecutablePath, sizeof gExecutablePath, v); }},
    {"gm", [](const char* v) { gStartGameMode = std::atoi(v); }},
    {"log", [](const char* v) { LogSetPath(v); }},
    {"silent", [](const char*) { GetLogSettings().silent = true; }},
    {"logtransient", [](const char*) { GetLogSettings().logTransient = true; }},
    {"verbose", [](const char*) { LogSetVerbose(true); }},
    {"nofocuspause", [](const char*) { gNoFocusPause = true; }},
    {"nolog", [](const char*) { LogSetPath(""); }},
    {"norunlock", [](const char*) { gNoRunLock = true; }},
    {"orb",
     [](const char* v) {
         CopyBounded(gOnlineHost, sizeof gOnlineHost, v);
         LOG_INFO("ORB set to '%s'\n", gOnlineHost);
     }},
    {"profile",
     [](const char* v) {
         CopyBounded(gProfileName, sizeof gProfileName, v);
         LOG_INFO("Profile override (from command line) => '%s'\n", gProfileName);
     }},
    {"freeride", [](const char*) { gStartGameMode = 1; }},
    {"carshowcase", [](const char*) { gStartGameMode = 7; }},
    {"worldviewer",
     [](const char*) {
         gStartGameMode = 12;
         gWorldViewer = true;
     }},
    {"cinviewer", [](const char*) { gStartGameMode = 20; }},
    {"login", [](const char*) { gStartGameMode = 24; }},
    {"boattour", [](const char*) { gStartGameMode = 28; }},
};

} // namespace

uint32_t SplitCommandLine(char* commandLine, const char* words[kMaxCommandLineWords])
{
    words[0] = "";
    uint32_t count = 1;
    if (!commandLine)
        return count;
    char* cursor = commandLine;
    while (*cursor != '\0' && count < kMaxCommandLineWords) {
        while (*cursor == ' ')
            *cursor++ = '\0';
        if (*cursor == '\0')
            break;
        words[count++] = cursor;
        // Scan the word; quoted stretches keep their blanks.
        while (*cursor != '\0') {
            if (*cursor == '"') {
                ++cursor;
                while (*cursor != '\0' && *cursor != '"')
                    ++cursor;
                if (*cursor == '"')
                    ++cursor;
                continue;
            }
            if (*cursor == ' ')
                break;
            ++cursor;
        }
        if (count == kMaxCommandLineWords)
            break; // the last word keeps the rest of the line
    }
    return count;
}

void StartLogging()
{
    if (!LogOpen(GetLogSettings().path))
        return;
    std::string line;
    for (uint32_t i = 1; i < gArgc; ++i) {
        line += gArgv[i];
        line += ' ';
    }
    LogMessage("Command line: %s\n\n", line.c_str());
}

const char* GetVersionString()
{
    return "Ruvane v0.1 8d2f119";
}

const char* GetShortVersionString()
{
    return "v0.1 8d2f119";
}

void ParseOptionsAndStartLogging(const char** argv, uint32_t argc)
{
    CopyBounded(gOnlineHost, sizeof gOnlineHost, kDefaultOnlineHost);
    if (argc > kMaxCommandLineWords)
        argc = kMaxCommandLineWords;
    for (uint32_t i = 0; i < kMaxCommandLineWords; ++i)
        gArgv[i] = i < argc ? argv[i] : nullptr;
    gArgc = argc;

    ArgParser::Instance().Parse(gArgv, gArgc);
    if (GetLogSettings().path[0] != '\0')
        StartLogging();
}

int EngineMain(const char** argv, uint32_t argc)
{
    ParseOptionsAndStartLogging(argv, argc);
    return 0;
}

int ProgramEntry(char* commandLine)
{
    static const char* words[kMaxCommandLineWords];
    uint32_t count = SplitCommandLine(commandLine, words);
    return EngineMain(words, count);
}
