#pragma once
// A cinematic listener that records the events it hears, in order.

#include "game/cinematic/cinematic_player.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

struct CinematicEventLog : CinematicPlayer {
    std::vector<int32_t> events;
    bool OnCinematicEvent(int32_t event, EntityCinematic*) override
    {
        events.push_back(event);
        return true;
    }
    size_t Count(int32_t event) const { return size_t(std::count(events.begin(), events.end(), event)); }
};

} // namespace testsupport
