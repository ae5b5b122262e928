#pragma once
// The front-end sounds and music as the game modes reach them. They come with the
// user-interface issue; until then the pointer stays null.

#include <cstdint>

class FlashSounds {
public:
    // Starts the front-end music of a mode, or the named music slot when one is given.
    void PlayFrontEndMusic(int32_t modeId, const char* musicOverride) {}
};

inline FlashSounds* gpFlashSounds = nullptr;
