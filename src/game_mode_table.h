/*
 * Numbers the game modes and guards lookups by id; the count, the enumerators and the name table
 * must change together.
 */
#pragma once
// The fixed table of the 31 game-mode ids and their names.

#include <cstdint>

constexpr int32_t kGameModeCount = 31;

// The values index the name table directly, so they must stay contiguous from 0.
enum GameModeId : int32_t {
    GM_BOOTMENU = 0,
    GM_FREE_RIDE = 1,
    GM_MAP = 2,
    GM_HOME = 3,
    GM_SHOP = 4,
    GM_MISSION = 5,
    GM_GAME_MODE_EDIT = 6,
    GM_CAR_SHOWCASE = 7,
    GM_INSTANT_CHALLENGE = 8,
    GM_TEST_CAR = 9,
    GM_GARAGE = 10,
    GM_LIVING = 11,
    GM_SANDBOX = 12,
    GM_GOODIES = 13,
    GM_AVATAR_SHOWCASE = 14,
    GM_DRIVE_IN = 15,
    GM_DRESSING = 16,
    GM_AFTER_MARKET = 17,
    GM_VIDEO_BUMPER = 18,
    GM_AI_TRAINER = 19,
    GM_CIN_VIEWER = 20,
    GM_ESTATES = 21,
    GM_CLUB = 22,
    GM_LOBBY = 23,
    GM_LOGIN = 24,
    GM_ONLINE_REPLAY = 25,
    GM_INTRO = 26,
    GM_OUTRO_DEMO = 27,
    GM_BOATTOUR = 28,
    GM_JAIL = 29,
    GM_INTRO_DEMO = 30,
};

inline bool IsValidGameModeId(int32_t id)
{
    // The id is signed, so -1 has to be refused here as well as 31.
    return id >= 0 && id < kGameModeCount;
}

// The mode's name; nullptr for an id outside 0..30.
const char* GetGameModeName(int32_t id);
