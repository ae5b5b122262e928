#include "database/career_database_answers.h"

#include "database/gs_database.h"
#include "player_data/career_hooks.h"

namespace {

const uint8_t* CareerAnswerCar(uint32_t carId)
{
    return gpDatabase ? gpDatabase->FindCar(carId) : nullptr;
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
    hooks.carPrice = [](uint32_t carId, int32_t colour, int32_t rim, int32_t interior) {
        return gpDatabase ? gpDatabase->GetCarPrice(carId, colour, rim, interior) : -1.0f;
    };
    hooks.carRowCount = []() -> uint32_t {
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
}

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
}
