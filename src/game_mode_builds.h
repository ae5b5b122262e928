#pragma once
// Which game modes the program can build, asked without building one.

#include <cstdint>

// Whether the program's own mode factory has a class for the id.
bool IsGameModeBuilt(int32_t id);
// Whether the mode loop of the instances built now can build the mode: every mode when a test
// harness replaced the factory, else the program's own.
bool EngineBuildsGameMode(int32_t id);
