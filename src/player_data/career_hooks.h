#pragma once
// What the career records ask of the services above them: the game database's houses and
// cars, the game mode, the timer, the front-end sounds, the scenario service and the
// achievements. Those services fill the table; an empty entry answers as if the service did
// not exist (no database, no sound, nothing recorded).

#include <cstdint>
#include <functional>
#include <vector>

// One achievement row of the database with its texts as hashcodes of the achievements
// string table (0: the text is absent from it).
struct AchievementRow {
    uint64_t key = 0;
    uint32_t required = 0;
    uint32_t points = 0;
    uint64_t title = 0;
    uint64_t description = 0;
    uint64_t popup = 0;
    uint64_t unlock = 0;
    uint32_t parameter = 0;
};

class kaStore;

struct CareerHooks {
    // Database houses in database order, and a house's places (-1: no such house).
    std::function<uint32_t()> houseCount;
    std::function<uint64_t(uint32_t index)> houseKey;
    std::function<int32_t(uint64_t key)> housePlaces;
    // Database cars: whether the row and its vehicle bank exist; the vehicle-kind bit (the
    // car's name entry is the reserved placeholder); the price with those choices.
    std::function<bool(uint32_t carId)> carExists;
    std::function<bool(uint32_t carId)> vehicleBankExists;
    std::function<uint32_t(uint32_t carId)> vehicleKindBit;
    std::function<bool(uint32_t carId)> isBike;
    std::function<float(uint32_t carId, int32_t colour, int32_t rim, int32_t interior)> carPrice;
    // The hashcode of the car row's category text (0: none).
    std::function<uint64_t(uint32_t carId)> carCategory;
    // The car id of the player's current car, 0 when the player has none.
    std::function<uint32_t()> currentCarId;
    // The car rows in database order with their rarity; colour, interior and rim counts.
    std::function<uint32_t()> carRowCount;
    std::function<uint32_t(uint32_t index)> carRowId;
    // Negative: no row for the car.
    std::function<float(uint32_t carId)> carRarity;
    std::function<int32_t(uint32_t carId)> colourCount;
    std::function<int32_t(uint32_t carId, int32_t colour)> interiorCount;
    std::function<int32_t(uint32_t carId)> rimCount;

    // Test seams: the current game mode id and the timer's accumulated seconds. Unset, the
    // engine instance and the timer service answer (CareerGameMode, CareerAccumulatedTime).
    std::function<int32_t()> gameMode;
    std::function<double()> accumulatedTime;

    // Front-end sounds: stop a group, play a message's sound.
    std::function<void(const char* group)> stopSoundGroup;
    std::function<void(const char* message)> playMessageSound;

    // The two tutorial resets: the scenario's scripted tutorial (a driver reset starts it
    // over) and the tutorial service's progress (a career reset clears it).
    std::function<void()> resetScenarioTutorial;
    std::function<void()> resetTutorialProgress;
    // The player's vehicle as the statistics record it: its speed (km/h), its car id, whether
    // a wheel touches the ground and the seconds it has run since its last reset; false
    // without one.
    std::function<bool(float& speed, uint32_t& carId, bool& grounded, float& runTime)> playerVehicleMotion;
    // Scenario service: the rental (spot recorded, time), the new-mail flag.
    // The tutorial's part of the career file (empty without a tutorial service).
    std::function<void(kaStore& store)> saveTutorial;
    std::function<void(kaStore& store)> loadTutorial;
    std::function<void(float time)> recordRental;
    std::function<void()> endRental;
    std::function<void()> setNewMail;

    // Localised texts: a menu string of the database (null without one or without the
    // localiser), and whether the player uses imperial units.
    std::function<const char*(uint64_t hashcode)> menuString;
    std::function<bool()> imperialUnits;

    // The achievement rows in database order (empty without a database).
    std::function<std::vector<AchievementRow>()> achievementRows;
    // An achievement text (table 15) by hashcode, null when missing.
    std::function<const char*(uint64_t hashcode)> achievementString;

    // Achievements: evaluation with a mask, the player level.
    std::function<void(uint32_t mask)> evaluateAchievements;
    std::function<int32_t()> achievementLevel;
    // Whether a gated road area is open (1 raceway: road-area flag B; 2 island: flag A).
    std::function<bool(int32_t area)> roadAreaOpen;
};

CareerHooks& GetCareerHooks();

// The current game mode id (-1 without a mode loop).
int32_t CareerGameMode();
// The timer's accumulated seconds (negative without a timer service).
double CareerAccumulatedTime();
