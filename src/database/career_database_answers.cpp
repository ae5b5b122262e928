/*
 * Connects the career and achievement code to the game database by filling two shared tables of
 * callbacks, the career hooks and the achievement world. The callbacks capture nothing and read
 * gpDatabase at each call, so they follow the current database and answer 0, -1, false, null or an
 * empty list while there is none. Clearing sets the same entries back to null, so a callback added
 * to the install function needs its line in the clear function too.
 */
#include "database/career_database_answers.h"

#include "core/name_hash.h"
#include "database/gs_database.h"
#include "player_data/achievement_checks.h"
#include "player_data/career_hooks.h"

#include <cstring>
#include <vector>

namespace {

// A non-null car also proves that the database exists, which is why the callbacks below use
// gpDatabase after testing the car alone.
const uint8_t* CareerAnswerCar(uint32_t carId)
{
    return gpDatabase ? gpDatabase->FindCar(carId) : nullptr;
}

// A text reference of a row as a hashcode of the achievements string table (0 when absent).
uint64_t CareerAnswerAchievementText(const uint8_t* row, size_t offset)
{
    // The row holds a text pointer at this offset. The database is used without a test because the
    // caller has already made sure of it.
    const char* text = nullptr;
    std::memcpy(&text, row + offset, sizeof text);
    return text ? gpDatabase->StringList(kDbAchievements).FindHashcode(text) : 0;
}

// Builds a new list at each call and hands it over by value, so the caller owns it and later
// changes to the tables do not reach it.
std::vector<AchievementRow> CareerAnswerAchievementRows()
{
    std::vector<AchievementRow> rows;
    if (!gpDatabase || !gpDatabase->RowsUsable(kDbAchievements))
        return rows;
    for (uint32_t i = 0; i < gpDatabase->rowCount[kDbAchievements]; ++i) {
        const uint8_t* row = gpDatabase->Row(kDbAchievements, i);
        // Skipped rows leave no gap, so the list can be shorter than the table and a position in
        // it need not be the row number.
        if (!row)
            continue;
        AchievementRow entry;
        // The fields are read at fixed byte offsets, not through a layout: text pointers at 0, 16,
        // 24, 32 and 48, and four-byte values at 8, 12 and 56. A change to the table's row format
        // has to be repeated here.
        entry.key = CareerAnswerAchievementText(row, 0);
        std::memcpy(&entry.required, row + 8, 4);
        std::memcpy(&entry.points, row + 12, 4);
        entry.title = CareerAnswerAchievementText(row, 16);
        entry.description = CareerAnswerAchievementText(row, 24);
        entry.popup = CareerAnswerAchievementText(row, 32);
        entry.unlock = CareerAnswerAchievementText(row, 48);
        std::memcpy(&entry.parameter, row + 56, 4);
        rows.push_back(entry);
    }
    return rows;
}

} // namespace

void InstallCareerDatabaseAnswers()
{
    CareerHooks& hooks = GetCareerHooks();
    hooks.houseCount = [] { return gpDatabase ? gpDatabase->CountHouses() : 0u; };
    hooks.houseKey = [](uint32_t index) -> uint64_t {
        return gpDatabase ? gpDatabase->GetHouseKey(gpDatabase->GetHouseRow(index)) : 0;
    };
    hooks.housePlaces = [](uint64_t key) { return gpDatabase ? gpDatabase->GetHousePlaces(key) : -1; };
    hooks.carExists = [](uint32_t carId) { return CareerAnswerCar(carId) != nullptr; };
    hooks.vehicleBankExists = [](uint32_t carId) {
        const uint8_t* car = CareerAnswerCar(carId);
        return car && gpDatabase->VehicleBankExists(car);
    };
    // The kind bit is set for a car whose name entry is the reserved placeholder.
    hooks.vehicleKindBit = [](uint32_t carId) -> uint32_t {
        const uint8_t* car = CareerAnswerCar(carId);
        return car && gpDatabase->IsCarNamePlaceholder(car) ? 1 : 0;
    };
    // The same test tells bikes from cars.
    hooks.isBike = [](uint32_t carId) {
        const uint8_t* car = CareerAnswerCar(carId);
        return car && gpDatabase->IsCarNamePlaceholder(car);
    };
    hooks.carPrice = [](uint32_t carId, int32_t colour, int32_t rim, int32_t interior) {
        // Without a database the price is negative, since 0 could pass for a real price.
        return gpDatabase ? gpDatabase->GetCarPrice(carId, colour, rim, interior) : -1.0f;
    };
    hooks.carRowCount = []() -> uint32_t {
        // An unusable car table counts as empty, so a walk over the rows by index ends before it
        // starts.
        return gpDatabase && gpDatabase->RowsUsable(kDbCarPhysicsData) ? gpDatabase->rowCount[kDbCarPhysicsData] : 0;
    };
    hooks.carRowId = [](uint32_t index) -> uint32_t {
        const uint8_t* car = gpDatabase ? gpDatabase->Row(kDbCarPhysicsData, index) : nullptr;
        return car ? gpDatabase->GetCarIdOfRow(car) : 0;
    };
    hooks.colourCount = [](uint32_t carId) { return gpDatabase ? gpDatabase->CountCarColors(carId) : 0; };
    hooks.rimCount = [](uint32_t carId) { return gpDatabase ? gpDatabase->CountCarRims(carId) : 0; };
    hooks.interiorCount = [](uint32_t carId, int32_t colour) {
        return gpDatabase ? gpDatabase->CountCarInteriors(carId, colour) : 0;
    };
    hooks.menuString = [](uint64_t hashcode) -> const char* {
        return gpDatabase ? gpDatabase->GetString(kDbMenus, hashcode) : nullptr;
    };
    hooks.achievementRows = CareerAnswerAchievementRows;
    AchievementWorld& world = GetAchievementWorld();
    world.botCount = []() -> uint32_t { return gpDatabase ? gpDatabase->rowCount[kDbBots] : 0; };
    world.houseListed = [](uint32_t houseIndex) {
        return gpDatabase && gpDatabase->IsHouseListed(gpDatabase->GetHouseRow(houseIndex));
    };
    world.placeholderBrand = [](uint32_t carId) {
        const uint8_t* car = CareerAnswerCar(carId);
        return car && gpDatabase->IsBrandPlaceholder(car);
    };
    // Brand checks compare name keys of the brand names, not the brand rows' own keys.
    world.brandKey = [](uint32_t carId) -> uint64_t {
        const VehicleEntry* vehicle = gpDatabase ? gpDatabase->FindVehicle(carId) : nullptr;
        // The key is computed from the brand's text, so two cars with the same brand name get the
        // same key. A car without a vehicle entry or with an empty brand name gives 0, which
        // therefore means no brand and must not be matched as one.
        return vehicle && !vehicle->brandName.empty() ? ComputeNameKey(vehicle->brandName.c_str()) : 0;
    };
    world.dealerOffersCars = [](uint64_t spotKey) {
        const uint8_t* shop = gpDatabase ? gpDatabase->FindCarShopByName(spotKey) : nullptr;
        // A shop that exists but lists no cars gets the same answer as a spot with no shop.
        return shop && gpDatabase->CountShopCars(shop) > 0;
    };
    // Resolves the hashcodes that the achievement rows carry, such as title and description. They
    // belong to the achievements strings, so menuString, which reads the menu strings, is not the
    // place to look them up.
    hooks.achievementString = [](uint64_t hashcode) -> const char* {
        return gpDatabase ? gpDatabase->GetString(kDbAchievements, hashcode) : nullptr;
    };
}

// Afterwards the entries are null, so code that may run without a database has to test an entry
// before calling it.
void ClearCareerDatabaseAnswers()
{
    CareerHooks& hooks = GetCareerHooks();
    hooks.houseCount = nullptr;
    hooks.houseKey = nullptr;
    hooks.housePlaces = nullptr;
    hooks.carExists = nullptr;
    hooks.vehicleBankExists = nullptr;
    hooks.vehicleKindBit = nullptr;
    hooks.carPrice = nullptr;
    hooks.carRowCount = nullptr;
    hooks.carRowId = nullptr;
    hooks.colourCount = nullptr;
    hooks.rimCount = nullptr;
    hooks.interiorCount = nullptr;
    hooks.menuString = nullptr;
    hooks.achievementRows = nullptr;
    hooks.isBike = nullptr;
    AchievementWorld& world = GetAchievementWorld();
    world.botCount = nullptr;
    world.houseListed = nullptr;
    world.placeholderBrand = nullptr;
    world.brandKey = nullptr;
    world.dealerOffersCars = nullptr;
    hooks.achievementString = nullptr;
}
