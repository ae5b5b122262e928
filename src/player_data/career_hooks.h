#pragma once
// What the career records ask of the services above them: the game database's houses and
// cars, the front-end sounds, the running world mode, the scenario service and the tutorial,
// one table per answering service, each filled in one place; an empty entry answers as if the
// service did not exist (no database, no sound, nothing recorded).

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

// What the career records ask of the game database (the database's answers fill it). Unset:
// no database.
struct CareerDatabaseHooks {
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
    // The car rows in database order with their rarity; colour, interior and rim counts.
    std::function<uint32_t()> carRowCount;
    std::function<uint32_t(uint32_t index)> carRowId;
    // Negative: no row for the car.
    std::function<float(uint32_t carId)> carRarity;
    std::function<int32_t(uint32_t carId)> colourCount;
    std::function<int32_t(uint32_t carId, int32_t colour)> interiorCount;
    std::function<int32_t(uint32_t carId)> rimCount;
    // A menu string of the database (unset or null: none).
    std::function<const char*(uint64_t hashcode)> menuString;
    // The achievement rows in database order (unset: none).
    std::function<std::vector<AchievementRow>()> achievementRows;
    // An achievement text (table 15) by hashcode (unset or null: missing).
    std::function<const char*(uint64_t hashcode)> achievementString;
};

// The front end's sounds (the front end fills it). Unset: no sound.
struct CareerSoundHooks {
    // Stops a group, plays a message's sound.
    std::function<void(const char* group)> stopSoundGroup;
    std::function<void(const char* message)> playMessageSound;
};

// The running world mode (it fills this while it runs).
struct CareerWorldModeHooks {
    // The car id of the player's current car; unset: 0, the player has none.
    std::function<uint32_t()> currentCarId;
};

// The scenario service (it fills this while installed). Unset: no scenario, nothing recorded.
struct CareerScenarioHooks {
    // Starts the scripted tutorial over (a driver reset does).
    std::function<void()> resetScenarioTutorial;
    // The player's vehicle as the statistics record it: its speed (km/h), its car id, whether
    // a wheel touches the ground and the seconds it has run since its last reset; false (and
    // unset) without one.
    std::function<bool(float& speed, uint32_t& carId, bool& grounded, float& runTime)> playerVehicleMotion;
    // The rental (spot recorded, time), the new-mail flag.
    std::function<void(float time)> recordRental;
    std::function<void()> endRental;
    std::function<void()> setNewMail;
};

// The tutorial service (it fills this while installed). Unset: no tutorial progress.
struct CareerTutorialHooks {
    // Clears the tutorial's progress (a career reset does).
    std::function<void()> resetTutorialProgress;
    // The tutorial's part of the career file (nothing written or read while unset).
    std::function<void(kaStore& store)> saveTutorial;
    std::function<void(kaStore& store)> loadTutorial;
};

// What the player-data service answers of the current career (it fills this from its
// installation to its release, for the records and the services that ask). Unset: no career.
struct CareerProgressHooks {
    // Whether the player uses imperial units (unset: metric).
    std::function<bool()> imperialUnits;
    // Achievements: evaluation with a mask, the player level (unset: nothing evaluated,
    // level 0).
    std::function<void(uint32_t mask)> evaluateAchievements;
    std::function<int32_t()> achievementLevel;
    // Whether a gated road area is open (1 raceway: road-area flag B; 2 island: flag A);
    // unset: closed.
    std::function<bool(int32_t area)> roadAreaOpen;
};

// Every answer the career records read, one base per answering service (each filled in one
// place); the records read them here, and tests replace any field or save and restore the
// whole.
struct CareerTables : CareerDatabaseHooks, CareerSoundHooks, CareerWorldModeHooks, CareerScenarioHooks,
                      CareerTutorialHooks, CareerProgressHooks {
    // Test seams: the current game mode id and the timer's accumulated seconds. Unset, the
    // engine instance and the timer service answer (CareerGameMode, CareerAccumulatedTime).
    std::function<int32_t()> gameMode;
    std::function<double()> accumulatedTime;
};

CareerTables& GetCareerHooks();
// The answering services' own views of the same tables.
CareerDatabaseHooks& GetCareerDatabaseHooks();
CareerSoundHooks& GetCareerSoundHooks();
CareerWorldModeHooks& GetCareerWorldModeHooks();
CareerScenarioHooks& GetCareerScenarioHooks();
CareerTutorialHooks& GetCareerTutorialHooks();
CareerProgressHooks& GetCareerProgressHooks();

// The current game mode id (-1 without a mode loop).
int32_t CareerGameMode();
// The timer's accumulated seconds (negative without a timer service).
double CareerAccumulatedTime();

