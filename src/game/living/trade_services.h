#pragma once
// What the market of the living room asks of the services around it: the career's garage,
// driver and offer list, the player's money and saves, the locks of the achievements, and
// the car, brand and text facts of the game database. The default table reads the database
// service, the garage and the results ledger (the player's money until the player data
// holds it); tests fill their own. An empty entry answers as if the service were absent.

#include <cstdint>
#include <functional>

class CarDesc;
class Driver;
class EbayList;
class Garage;

// The facts of one database car row that the market reads.
struct TradeCar {
    bool exists = false;
    bool bike = false;
    // Row flag bit 0, a brand with its flag bit 0 and a brand name other than the reserved one.
    bool enabled = false;
    // Row flag bit 5: a car the player cannot sell to other players.
    bool special = false;
    bool bankExists = false;
    const char* brandName = nullptr;
    const char* modelName = nullptr;
    const char* typeText = nullptr;
};

struct TradeServices {
    // The career.
    std::function<Garage*()> garage;
    std::function<Driver*()> driver;
    std::function<EbayList*()> offers;
    std::function<int32_t()> money;
    std::function<void(int32_t value)> setMoney;
    // 1: save now; 2: mark a save pending.
    std::function<void(int32_t how)> requestSave;
    // True while requested saves outnumber written ones.
    std::function<bool()> savePending;
    std::function<bool(uint32_t feature)> isLocked;
    // A sale's statistics (the resale value paid).
    std::function<void(int32_t value)> countSale;
    std::function<int32_t(const CarDesc& car)> tuningStage;

    // The database: a car by id, its prices with the chosen options (-1 = none).
    std::function<TradeCar(uint32_t carId)> findCar;
    std::function<float(uint32_t carId, int32_t colour, int32_t rim, int32_t interior)> carPrice;
    std::function<float(uint32_t carId, int32_t colour, int32_t rim, int32_t interior)> resalePrice;
    // The car rows in database order.
    std::function<uint32_t()> carRowCount;
    std::function<uint32_t(uint32_t row)> carRowId;
    // Colour rows, used interior slots of a colour row (-1 without the row), rim rows.
    std::function<int32_t(uint32_t carId)> colourCount;
    std::function<int32_t(uint32_t carId, int32_t colour)> colourSlots;
    std::function<int32_t(uint32_t carId)> rimCount;
    // The brand table in database order: its name (the brand's identity) and whether it
    // qualifies for the brand step with vehicles of that kind (not excluded, flag bits 0..1
    // equal to 1, an enabled car and a vehicle of the kind).
    std::function<uint32_t()> brandCount;
    std::function<const char*(uint32_t brand)> brandName;
    std::function<bool(uint32_t brand, uint8_t kind)> brandQualifies;
    // A database text of a table by hash, null when absent.
    std::function<const char*(int32_t table, uint64_t hash)> text;
};

// The table the market uses; the default one until a caller installs another.
TradeServices& GetTradeServices();
// Replaces the table (null: the default one). The table must outlive its use.
void SetTradeServices(TradeServices* services);
// The default table over the running services.
TradeServices MakeDefaultTradeServices();

// Shorthands over the current table, answering "absent" for empty entries.
Garage* TradeGarage();
Driver* TradeDriver();
EbayList* TradeOffers();
TradeCar TradeFindCar(uint32_t carId);
const char* TradeText(int32_t table, uint64_t hash);
