#pragma once
// The front-end sounds and music of the movies. Their player (sounds.ini, voices, groups)
// is not built yet: every operation is declared and answers that nothing played.

#include <cstddef>
#include <cstdint>

class FlashSounds {
public:
    // Starts the front-end music of a mode, or the named music slot when one is given.
    void PlayFrontEndMusic(int32_t modeId, const char* musicOverride) {}
    void SetWorkArea(size_t bytes) {}
    void Load() {}
    void Unload() {}
    void FlushPendingMessage() {}
    void StopAllGroups() {}
    // The sample mapped to a message name ("name" or "name:group"); true when it plays.
    bool PlayMessageSound(const char* message, bool loop) { return false; }
    // Stops the voices of a group, at once or letting them play out.
    bool StopGroup(const char* group, bool playOut) { return false; }
};

// The service's front-end sounds (null before the flash service exists).
inline FlashSounds* gpFlashSounds = nullptr;
