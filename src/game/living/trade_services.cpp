/*
 * Answers the trade code's questions about the garage, the driver, money, prices and the car
 * database through a table of functions. The default table looks up the career and the database
 * anew on each call, so it follows a change of either and gives an empty answer while one is
 * absent. GetTradeServices hands out the table set by SetTradeServices, or else the default one,
 * and the functions at the end also cope with an entry left empty.
 */
#include "game/living/trade_services.h"

#include "database/car_physics_row.h"
#include "database/db_tables.h"
#include "database/gs_database.h"
#include "game/mechanism/race_results.h"
#include "game/vehicle/car_desc.h"
#include "player_data/achievements_data.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/player_statistics.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"

namespace {

TradeServices* gTradeServicesOverride = nullptr;

// The brand's name as the vehicle list carries it (the list keeps its texts for the run).
const char* TradeBrandNameOfRow(const uint8_t* brand)
{
    if (!gpDatabase || !brand)
        return nullptr;
    // Works backwards from the vehicles: each entry's car is traced to its brand row and the row
    // pointers are compared. A brand without a vehicle in the list therefore has no name here.
    for (const auto& entry : gpDatabase->Vehicles())
        if (entry && gpDatabase->GetCarBrand(gpDatabase->FindCar(entry->carId)) == brand)
            return entry->brandName.c_str();
    return nullptr;
}

// A kind of 0 asks for a car that is not a bike, any other value for a bike. The first matching
// row ends the scan. gpDatabase must exist, which brandQualifies checks before calling.
bool TradeBrandHasKind(const uint8_t* brand, uint8_t kind)
{
    for (uint32_t i = 0; i < gpDatabase->rowCount[kDbCarPhysicsData]; ++i) {
        const uint8_t* car = gpDatabase->Row(kDbCarPhysicsData, i);
        if (gpDatabase->GetCarBrand(car) != brand)
            continue;
        const CarPhysicsRow physics = ReadCarPhysicsRow(car);
        if (gpDatabase->IsBike(&physics) == (kind != 0))
            return true;
    }
    return false;
}

// The brand's own bit 0 is tested first and spares the scan. A car row counts with bit 0 set and
// bit 5 clear: flags 0x01 pass, 0x21 and 0x20 do not. These are the bits findCar reads for enabled
// and special.
bool TradeBrandHasEnabledCar(const uint8_t* brand)
{
    if (!(gpDatabase->GetBrandFlags(brand) & 1u))
        return false;
    for (uint32_t i = 0; i < gpDatabase->rowCount[kDbCarPhysicsData]; ++i) {
        const uint8_t* car = gpDatabase->Row(kDbCarPhysicsData, i);
        if (gpDatabase->GetCarBrand(car) == brand && (gpDatabase->GetCarFlags(car) & 0x21u) == 1u)
            return true;
    }
    return false;
}

} // namespace

TradeServices MakeDefaultTradeServices()
{
    TradeServices s;
    s.garage = [] { return gpGarage; };
    s.driver = []() -> Driver* {
        IPlayerData* career = MechanismCareer();
        return career ? &career->GetDriver() : nullptr;
    };
    s.offers = []() -> EbayList* {
        // Nothing fills the offers of other players: an empty list whose count stays -1.
        static EbayList empty;
        return &empty;
    };
    s.money = [] {
        IPlayerData* career = MechanismCareer();
        return career ? career->GetDriver().GetMoney() : 0;
    };
    s.setMoney = [](int32_t value) {
        // A negative amount is stored as 0; without a career the call does nothing.
        if (IPlayerData* career = MechanismCareer())
            career->GetDriver().SetMoney(value < 0 ? 0 : value);
    };
    s.requestSave = [](int32_t how) { MechanismRequestSave(how); };
    s.savePending = [] { return gpPlayerData && gpPlayerData->IsSavePending(); };
    s.isLocked = [](uint32_t feature) {
        IPlayerData* career = MechanismCareer();
        // Without a career nothing counts as locked.
        return career && career->GetAchievements().IsLocked(feature);
    };
    s.countSale = [](int32_t value) {
        if (IPlayerData* career = MechanismCareer())
            career->GetStatistics().Add(31, value);
    };
    s.tuningStage = [](const CarDesc& car) { return car.GetTuningStage(); };
    s.findCar = [](uint32_t carId) {
        TradeCar car;
        const uint8_t* row = gpDatabase ? gpDatabase->FindCar(carId) : nullptr;
        // An unknown id, or no database, returns the TradeCar as constructed; exists is set only
        // past this point.
        if (!row)
            return car;
        car.exists = true;
        const CarPhysicsRow physics = ReadCarPhysicsRow(row);
        car.bike = gpDatabase->IsBike(&physics);
        const uint8_t* brand = gpDatabase->GetCarBrand(row);
        const uint32_t flags = gpDatabase->GetCarFlags(row);
        // Both the car and its brand need bit 0. The brand pointer is tested before its flags are
        // read, so a car without a brand is simply not enabled.
        car.enabled = (flags & 1u) && brand && (gpDatabase->GetBrandFlags(brand) & 1u) &&
                      !gpDatabase->IsBrandPlaceholder(row);
        car.special = (flags & 0x20u) != 0;
        car.bankExists = gpDatabase->VehicleBankExists(row);
        // A car can exist in the database without a vehicle entry; its two names then keep their
        // initial values. The pointers lead into the entry's strings and last only as long as
        // those.
        if (const VehicleEntry* entry = gpDatabase->FindVehicle(carId)) {
            car.brandName = entry->brandName.c_str();
            car.modelName = entry->modelName.c_str();
        }
        // The type text: the car name text that also tells a bike.
        car.typeText = physics.vehicleKind;
        return car;
    };
    s.carPrice = [](uint32_t id, int32_t c, int32_t r, int32_t i) {
        // The -1 tells a missing database apart from a price of 0.
        return gpDatabase ? gpDatabase->GetCarPrice(id, c, r, i) : -1.0f;
    };
    s.resalePrice = [](uint32_t id, int32_t c, int32_t r, int32_t i) {
        return gpDatabase ? gpDatabase->GetCarPriceHalf(id, c, r, i) : -1.0f;
    };
    s.carRowCount = [] { return gpDatabase ? gpDatabase->rowCount[kDbCarPhysicsData] : 0u; };
    s.carRowId = [](uint32_t row) {
        return gpDatabase ? gpDatabase->GetCarIdOfRow(gpDatabase->Row(kDbCarPhysicsData, row)) : 0u;
    };
    s.colourCount = [](uint32_t id) { return gpDatabase ? gpDatabase->CountCarColors(id) : 0; };
    s.colourSlots = [](uint32_t id, int32_t colour) {
        const uint8_t* row = gpDatabase ? gpDatabase->GetCarColor(id, colour) : nullptr;
        // The -1 marks a colour that was not found, as against one with 0 slots.
        return row ? gpDatabase->CountColorSlots(row) : -1;
    };
    s.rimCount = [](uint32_t id) { return gpDatabase ? gpDatabase->CountCarRims(id) : 0; };
    s.brandCount = [] { return gpDatabase ? gpDatabase->rowCount[kDbBrands] : 0u; };
    s.brandName = [](uint32_t brand) {
        return gpDatabase ? TradeBrandNameOfRow(gpDatabase->Row(kDbBrands, brand)) : nullptr;
    };
    s.brandQualifies = [](uint32_t index, uint8_t kind) {
        if (!gpDatabase)
            return false;
        const uint8_t* brand = gpDatabase->Row(kDbBrands, index);
        // The tests stop at the first failure, and the two that walk the car rows above stand
        // last. The brand flags need bit 0 set and bit 1 clear: 1 passes, 3 does not.
        return brand && gpDatabase->BrandHasUsableCar(brand) && !gpDatabase->IsBrandNameReserved(brand) &&
               (gpDatabase->GetBrandFlags(brand) & 3u) == 1u && TradeBrandHasEnabledCar(brand) &&
               TradeBrandHasKind(brand, kind);
    };
    s.text = [](int32_t table, uint64_t hash) { return gpDatabase ? gpDatabase->GetString(table, hash) : nullptr; };
    return s;
}

// The default table is built on the first call and kept. The override is looked at on every call,
// so a change takes effect at the next one.
TradeServices& GetTradeServices()
{
    static TradeServices defaults = MakeDefaultTradeServices();
    return gTradeServicesOverride ? *gTradeServicesOverride : defaults;
}

// Only the pointer is kept, so the caller's table must live as long as it is set; null brings the
// defaults back.
void SetTradeServices(TradeServices* services) { gTradeServicesOverride = services; }

// Calling an empty std::function throws, so the entry is tested first. An entry that a set table
// leaves empty gives null here, not the default table's answer; the functions below follow the
// same rule.
Garage* TradeGarage()
{
    const auto& f = GetTradeServices().garage;
    return f ? f() : nullptr;
}

Driver* TradeDriver()
{
    const auto& f = GetTradeServices().driver;
    return f ? f() : nullptr;
}

EbayList* TradeOffers()
{
    const auto& f = GetTradeServices().offers;
    return f ? f() : nullptr;
}

TradeCar TradeFindCar(uint32_t carId)
{
    const auto& f = GetTradeServices().findCar;
    return f ? f(carId) : TradeCar{};
}

const char* TradeText(int32_t table, uint64_t hash)
{
    const auto& f = GetTradeServices().text;
    return f ? f(table, hash) : nullptr;
}
