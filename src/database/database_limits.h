#pragma once
// The numbers of challenge names and descriptions that the game database keeps.

#include <cstdint>

struct DatabaseLimits {
    int32_t challengeNames = 160;
    int32_t challengeDescriptions = 56;
};
inline DatabaseLimits gDatabaseLimits;
