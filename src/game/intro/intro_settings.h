#pragma once
// Where the intro mode starts: its first state (1 to 7) and the style avatar a developer
// preset (0 to 7, -1 for none). The options "introstate" and "introavatar" and the game
// command "INTROSTATE" set them.

#include <cstdint>

inline int32_t gIntroStartState = 1;
inline int32_t gIntroAvatar = -1;
