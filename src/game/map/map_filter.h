#pragma once
// The map's spot filter, shared by the map mode, its viewer and the spot manager: 1, 2, 4 or 8
// shows one spot category, 16 is the free cursor; the category in force before the free cursor
// began; and the mask of challenge kinds the spot filters let through (the lobby narrows it).

#include "game/scenaric/spots.h"

#include <cstdint>

inline constexpr uint8_t kMapFilterFreeCursor = SpotFilter::kFreeCursor;

// The spot manager's own filter menu and its saved menu: what the map sets is what the
// manager's filter tests and selection read.
inline uint8_t& gMapFilter = gSpotFilter.menu;
inline uint8_t& gMapSavedFilter = gSpotFilter.savedMenu;
inline uint32_t gMapRestrictionMask = 0xFFFFFFFFu;
