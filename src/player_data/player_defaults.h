#pragma once
// Defaults of a new career and the interface language, as the game command file sets them.

#include <cstdint>
#include <string>
#include <vector>

struct PlayerSaveDefaults {
    bool unlockAllRoads = false;
    std::vector<int32_t> garage;
    std::string house;
    int32_t money = 0;
    // Whether "DEFAULTMONEY" was given (a new career with start data takes 100000000 else).
    bool moneySet = false;
    bool allHousesWithDefaultCars = false;
};
inline PlayerSaveDefaults gPlayerSaveDefaults;

struct PlayerLanguage {
    std::string code; // at most 15 characters
    bool flag = false;
};
inline PlayerLanguage gPlayerLanguage;

inline void SetPlayerLanguageCode(const std::string& code, bool flag)
{
    gPlayerLanguage.code = code.substr(0, 15);
    gPlayerLanguage.flag = flag;
}
