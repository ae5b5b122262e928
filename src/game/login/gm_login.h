#pragma once
// The login mode's entry points that the pause menu calls. The login mode itself is not built
// yet: the two requests report themselves once and `gpGMLogin` stays null, so its "hiin" and
// "hiou" handler is never reached.

#include <cstdint>

class FlashPlayer;

class GMLogin {
public:
    virtual ~GMLogin() = default;
    // The mode's message handler for "hiin" and "hiou"; true when handled.
    virtual bool OnMenuMessage(const uint32_t* words, FlashPlayer* player) = 0;
};

// The current login mode; null while none runs.
inline GMLogin* gpGMLogin = nullptr;

// Makes the profile of the key active, rewrites the profile list with it as default, ends the
// current mode and requests the login mode.
void SwitchProfileAndRestart(uint64_t profileKey);
// Asks the next login to start a new career.
void RequestNewCareerAtLogin();
