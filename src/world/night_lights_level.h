#pragma once
// The lamp glow level of the player settings key NightLights: 0 "Low", 1 "Default" (the
// default), 2 "High", 3 "Ultra". Header-only, so that the settings file reaches it without
// the world library.

#include <algorithm>
#include <cstdint>
#include <string>
#include <strings.h>

inline int32_t gNightLightsLevel = 1;

inline int32_t GetNightLightsLevel()
{
    return gNightLightsLevel;
}

inline void SetNightLightsLevel(int32_t level)
{
    gNightLightsLevel = std::clamp(level, 0, 3);
}

inline const char* NightLightsLevelName(int32_t level)
{
    static constexpr const char* kNames[4] = {"Low", "Default", "High", "Ultra"};
    return kNames[std::clamp(level, 0, 3)];
}

// The level of a settings name, compared without regard to case; -1 for another name.
inline int32_t NightLightsLevelOfName(const std::string& name)
{
    for (int32_t i = 0; i < 4; ++i)
        if (strcasecmp(name.c_str(), NightLightsLevelName(i)) == 0)
            return i;
    return -1;
}
