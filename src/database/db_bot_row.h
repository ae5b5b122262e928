#pragma once
// A row of the bot table (KRV_Bots) as the AI reads it: the named drivers that roam the world
// in their own cars.

#include <cstdint>
#include <string>
#include <vector>

struct DbBotRow {
    std::string name;
    uint32_t categoryHash = 0; // the hashcode of the row's category string
    int32_t homeDistrict = -1; // 0..6
    int32_t carId = -1;        // -1: the row names no car
    int32_t colour = 0;
    float spawnWeight = 1.0f;
    std::string avatarConfiguration;
};

// The bot rows of the game database, decoded from the table at every load of the database
// (tests may fill their own).
std::vector<DbBotRow>& DbBotRows();
