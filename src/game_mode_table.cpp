#include "game_mode_table.h"

namespace {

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
