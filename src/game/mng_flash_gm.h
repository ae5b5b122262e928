#pragma once
// The screen manager of a game mode: every movie message goes to the running mode first,
// and to the routing of the flash managers when the mode leaves it.

#include "flash/flash_managers.h"
#include "game/gm_base.h"

class MngFlashGM : public MngFlash {
public:
    const char* GetName() const override { return "MngFlashGM"; }
    bool RouteMessage(uint32_t message, FlashPlayer* movie) override
    {
        if (gpGameMode && gpGameMode->OnFlashMessage(message, movie))
            return true;
        return MngFlash::RouteMessage(message, movie);
    }
};
