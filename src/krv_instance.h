#pragma once
// Program entry and the engine's main function.

#include <cstdint>

constexpr uint32_t kMaxCommandLineWords = 32;

// Process-wide argument vector (entry 0 empty) and count, kept for the whole run.
extern const char* gArgv[kMaxCommandLineWords];
extern uint32_t gArgc;

// Process-wide values set by the option handlers of this unit.
extern int32_t gStartGameMode;       // -1: none
extern char gExecutablePath[260];    // the retail game executable
extern char gProfileName[64];
extern char gOnlineHost[128];
extern bool gNoRunLock;
extern bool gNoFocusPause;
extern bool gWorldViewer;

// Splits the raw command line in place into at most 32 words (entry 0 is the empty
// string). Only the blank separates words; double-quoted stretches keep their blanks
// and their quote characters. Returns the count.
uint32_t SplitCommandLine(char* commandLine, const char* words[kMaxCommandLineWords]);

// The program entry: splits the command line and runs the engine.
int ProgramEntry(char* commandLine);

int EngineMain(const char** argv, uint32_t argc);

// The first steps of EngineMain: sets the default online host, keeps the argument vector
// (at most 32 words), runs the option handlers in command-line order and, unless the log
// path is empty, opens the log.
void ParseOptionsAndStartLogging(const char** argv, uint32_t argc);

// Opens the log at the log path and logs the command line.
void StartLogging();

const char* GetVersionString();
const char* GetShortVersionString();
