#pragma once
// The navigation-path display of training races: the player's car's navigation path drawn
// as a ribbon on the road, with a short trail of the points it passed. A race that restarts
// hides it through its start operation, which empties the trail; the ribbon itself (its
// draw list and material) comes with the missions.

#include "core/vec4.h"
#include "game_system.h"

#include <cstdint>

class MngNavPathDisplay;
// The display of the running mission, null when none exists.
inline MngNavPathDisplay* gpMngNavPathDisplay = nullptr;

class MngNavPathDisplay : public Manager {
public:
    static constexpr int32_t kTrailEntries = 6;
    struct TrailEntry {
        Vec4 position;
        Vec4 direction;
    };

    MngNavPathDisplay() { gpMngNavPathDisplay = this; }
    ~MngNavPathDisplay() override
    {
        if (gpMngNavPathDisplay == this)
            gpMngNavPathDisplay = nullptr;
    }
    const char* GetName() const override { return "NavPathDisplay"; }
    // Hides the path: the trail is emptied.
    void Start() override
    {
        trailCount = 0;
        trailHead = 0;
    }

    TrailEntry trail[kTrailEntries];
    int32_t trailCount = 0;
    int32_t trailHead = 0;
};
