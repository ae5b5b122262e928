#pragma once
// The screen manager of a game mode: every movie message goes to the running mode first,
// and to the routing of the flash managers when the mode leaves it.

#include "flash/flash_managers.h"
#include "game/gm_base.h"

class MngFlashGM : public MngFlash {
public:
    const char* GetName() const override { return "MngFlashGM"; }
    bool OnFlashMessage(const uint32_t* words, FlashPlayer* player) override
    {
        if (words && gpGameMode && gpGameMode->OnFlashMessage(words[0], player))
            return true;
        return MngFlash::OnFlashMessage(words, player);
    }
};
