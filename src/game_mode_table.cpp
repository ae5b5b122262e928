/*
 * Answers two questions about a mode id: its name, and whether the program's own factory has a
 * class for it. Both rest on the same range check, so an unknown id yields nullptr or false.
 */
#include "game_mode_table.h"
#include "game_mode_builds.h"

namespace {

// Indexed by id, so the order must follow GameModeId; entry 18 is "VIDEO BUMPER".
constexpr const char* kGameModeNames[kGameModeCount] = {
    "BOOTMENU",     "FREE RIDE", "MAP",          "HOME",         "SHOP",         "MISSION",
    "GameModeEdit", "CAR SHOWCASE", "InstantChallenge", "TestCar", "GARAGE",      "LIVING",
    "SandBox",      "Goodies",   "AVATAR SHOWCASE", "DRIVE IN", "DRESSING",     "AFTER MARKET",
    "VIDEO BUMPER", "AI TRAINER", "CIN VIEWER",  "ESTATES",      "CLUB",         "LOBBY",
    "LOGIN",        "ONLINEREPLAY", "INTRO",     "OUTRO DEMO",   "BOATTOUR",     "JAIL",
    "INTRO DEMO",
};

} // namespace

const char* GetGameModeName(int32_t id)
{
    return IsValidGameModeId(id) ? kGameModeNames[id] : nullptr;
}

bool IsGameModeBuilt(int32_t id)
{
    switch (id) {
    case GM_BOOTMENU:
    case GM_HOME:
    case GM_DRIVE_IN:
    case GM_CLUB:
    case GM_ONLINE_REPLAY:
        return false; // the program's mode factory has no class for these
    default:
        // Of the 31 valid ids, 26 reach this line and count as built.
        return IsValidGameModeId(id);
    }
}
