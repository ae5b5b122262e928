#pragma once
// The environment managers as the game modes and the render managers reach them: the sky
// dome and background, the ocean, and the district-name display (still to come: until it
// exists its pointer stays null and its users skip it).

#include "core/logger.h"
#include "game_system.h"
#include "world/mng_background.h"
#include "world/mng_ocean.h"

#include <cstdint>

class MngSectorName : public Manager {
public:
    const char* GetName() const override { return "MngSectorName"; }
    using Manager::Draw;
    // Draws the district name through the label manager's text service; comes with the
    // district-name display.
    void Draw(float /*time*/) { UNIMPLEMENTED_ONCE(); }
};

inline MngSectorName* gpMngSectorName = nullptr;
