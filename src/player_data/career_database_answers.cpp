/*
 * Fills the career's hook tables with small functions that query the game database, and empties
 * them again. The answers look at gpDatabase when they are called instead of keeping a pointer,
 * and fall back to 0, -1, false, null or an empty list when there is no database.
 * FollowDatabaseWithCareerAnswers registers the install and clear functions as the database's
 * lifetime callbacks, so the tables are filled and emptied with it.
 */
#include "player_data/career_database_answers.h"

#include "core/name_hash.h"
#include "database/database_hooks.h"
#include "database/db_row_bytes.h"
#include "database/gs_database.h"
#include "player_data/achievement_checks.h"
#include "player_data/career_hooks.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace {

// A result that is not null also proves that gpDatabase is set, which is why the answers below use
// gpDatabase without a further test once they hold a car.
const uint8_t* CareerAnswerCar(uint32_t carId)
{
    return gpDatabase ? gpDatabase->FindCar(carId) : nullptr;
}

std::vector<AchievementRow> CareerAnswerAchievementRows()
{
    std::vector<AchievementRow> rows;
    // Without usable rows the list is empty, the same answer as for a table with no achievements.
    if (!gpDatabase || !gpDatabase->RowsUsable(kDbAchievements))
        return rows;
    // The texts as hashcodes of the table's strings (0 when absent).
    const DbLayout& l = gpDatabase->Layout(kDbAchievements);
    using F = AchievementField;
    for (uint32_t i = 0; i < gpDatabase->rowCount[kDbAchievements]; ++i) {
        const uint8_t* row = gpDatabase->Row(kDbAchievements, i);
        // A skipped row leaves no gap, so an entry's position in the result can be lower than its
        // row index in the table.
        if (!row)
            continue;
        AchievementRow entry;
        entry.key = l.Hash(row, F::key);
        // The cast keeps the bits, so a stored -1 would read as 4294967295.
        entry.required = uint32_t(l.Int(row, F::required));
        entry.points = uint32_t(l.Int(row, F::points));
        entry.title = l.Hash(row, F::title);
        entry.description = l.Hash(row, F::description);
        entry.popup = l.Hash(row, F::popup);
        entry.unlock = l.Hash(row, F::unlock);
        entry.parameter = uint32_t(l.Int(row, F::parameter));
        rows.push_back(entry);
    }
    return rows;
}

} // namespace

void InstallCareerDatabaseAnswers()
{
    // Fetching the table runs FollowDatabaseWithCareerAnswers, which on its first call may run
    // this function from within. The nested run fills the entries, and the outer one then stores
    // the same answers again.
    CareerDatabaseHooks& hooks = GetCareerDatabaseHooks();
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
    // The fallback is negative so that a missing database cannot be taken for a price of 0.
    hooks.carPrice = [](uint32_t carId, int32_t colour, int32_t rim, int32_t interior) {
        return gpDatabase ? gpDatabase->GetCarPrice(carId, colour, rim, interior) : -1.0f;
    };
    hooks.carRowCount = []() -> uint32_t {
        // Unusable rows count as 0, so a loop over carRowId bounded by this count does not start.
        return gpDatabase && gpDatabase->RowsUsable(kDbCarPhysicsData) ? gpDatabase->rowCount[kDbCarPhysicsData] : 0;
    };
    hooks.carRowId = [](uint32_t index) -> uint32_t {
        const uint8_t* car = gpDatabase ? gpDatabase->Row(kDbCarPhysicsData, index) : nullptr;
        return car ? gpDatabase->GetCarIdOfRow(car) : 0;
    };
    // The row's rarity (negative without a row) and the hashcode of its vehicle-group text.
    hooks.carRarity = [](uint32_t carId) {
        const uint8_t* car = CareerAnswerCar(carId);
        return car ? gpDatabase->Layout(kDbCarPhysicsData).Float(car, CarField::rarity) : -1.0f;
    };
    hooks.carCategory = [](uint32_t carId) -> uint64_t {
        const uint8_t* car = CareerAnswerCar(carId);
        return car ? gpDatabase->Layout(kDbCarPhysicsData).Hash(car, CarField::group) : 0;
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
        // A missing vehicle and an empty brand name both answer 0; the empty text is not hashed.
        const VehicleEntry* vehicle = gpDatabase ? gpDatabase->FindVehicle(carId) : nullptr;
        return vehicle && !vehicle->brandName.empty() ? ComputeNameKey(vehicle->brandName.c_str()) : 0;
    };
    world.dealerOffersCars = [](uint64_t spotKey) {
        const uint8_t* shop = gpDatabase ? gpDatabase->FindCarShopByName(spotKey) : nullptr;
        // A shop that exists but has no cars answers the same as no shop.
        return shop && gpDatabase->CountShopCars(shop) > 0;
    };
    world.carName = [](uint32_t carId) -> const char* {
        // Both the car row and the vehicle entry must exist. The returned text lies inside the
        // entry's own string, so it is good only while that entry stays alive and unchanged.
        const VehicleEntry* vehicle = CareerAnswerCar(carId) ? gpDatabase->FindVehicle(carId) : nullptr;
        return vehicle ? vehicle->displayName.c_str() : nullptr;
    };
    world.carShopName = [](uint32_t carId) -> const char* {
        const uint8_t* shop = gpDatabase ? gpDatabase->FindShopOfCar(CareerAnswerCar(carId)) : nullptr;
        return shop ? DbRowText(shop, 8) : nullptr;
    };
    hooks.achievementString = [](uint64_t hashcode) -> const char* {
        return gpDatabase ? gpDatabase->GetString(kDbAchievements, hashcode) : nullptr;
    };
}

// Empties the same entries that InstallCareerDatabaseAnswers fills, so an entry added there needs
// its line here too. The other services' entries in the shared table and the test seams keep their
// functions.
void ClearCareerDatabaseAnswers()
{
    CareerDatabaseHooks& hooks = GetCareerDatabaseHooks();
    // An empty std::function throws when it is called, so readers have to test an entry before
    // using it.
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
    hooks.carRarity = nullptr;
    hooks.carCategory = nullptr;
    AchievementWorld& world = GetAchievementWorld();
    world.botCount = nullptr;
    world.houseListed = nullptr;
    world.placeholderBrand = nullptr;
    world.brandKey = nullptr;
    world.dealerOffersCars = nullptr;
    world.carName = nullptr;
    world.carShopName = nullptr;
    hooks.achievementString = nullptr;
}

void FollowDatabaseWithCareerAnswers()
{
    static std::atomic_flag following = ATOMIC_FLAG_INIT;
    // The flag is set before anything is installed because InstallCareerDatabaseAnswers fetches
    // the hook table, which calls this function again. That inner call returns here; without the
    // flag the two would call each other without end.
    if (following.test_and_set())
        return;
    // Plain assignments: these two callbacks replace whatever the lifetime hooks held before.
    gDatabaseLifetimeHooks.created = InstallCareerDatabaseAnswers;
    gDatabaseLifetimeHooks.destroyed = ClearCareerDatabaseAnswers;
    // A database created before the registration had no callback to run, so its answers are
    // installed here.
    if (gpDatabase)
        InstallCareerDatabaseAnswers();
}
