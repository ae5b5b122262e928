#pragma once
// The screen manager of a game mode: every movie message goes to the running mode first,
// and to the routing of the flash managers when the mode leaves it. Free ride opens the map
// through it: the GPS camera blends in, then the mode ends and the map mode follows.

#include "flash/flash_managers.h"
#include "game/gm_base.h"

// The words of the message being offered to the running mode (null outside that call), for
// the modes whose handling reads a message's argument.
inline const uint32_t* gpModeMessageWords = nullptr;

class MngFlashGM : public MngFlash {
public:
    const char* GetName() const override { return "MngFlashGM"; }
    bool OnFlashMessage(const uint32_t* words, FlashPlayer* player) override
    {
        if (words && gpGameMode) {
            const uint32_t* outer = gpModeMessageWords;
            gpModeMessageWords = words;
            const bool handled = gpGameMode->OnFlashMessage(words[0], player);
            gpModeMessageWords = outer;
            if (handled)
                return true;
        }
        return MngFlash::OnFlashMessage(words, player);
    }
    // Asks for the GPS camera (view 3) with a two-second blend.
    void OpenMap();
    // Once the blend has ended after OpenMap, the mode exits and the map mode (2) is requested.
    void Update(float delta, float time) override;

    bool mapRequested = false;
};
