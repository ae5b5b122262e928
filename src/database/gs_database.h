#pragma once
// The game database service: eighteen tables of fixed-size rows read from the text tables
// of "DataBase/DB.bnk", one string list per table read from the language's
// "DataBase/DB_xx.bnk", and the lookups the rest of the game asks about cars, brands, shops
// and tuning packs.
//
// Lifetime of what the service hands out: row blocks, string blocks and vehicle entries
// are never freed while the program runs. A reload (language switch, mod change, return to
// the login mode) builds new blocks and keeps the old ones, so every row pointer, text
// pointer and entry a caller or a movie holds stays readable; the shop cache and the unit
// texts are rebuilt by every load.

#include "database/avatar_rows.h"
#include "database/db_fields.h"
#include "database/db_mod_table.h"
#include "database/db_tables.h"
#include "database/house_row.h"
#include "game_system.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AiCarList;

// What the database needs from the rest of the program. The default host reads the banks
// from the working directory (case-insensitive lookup) and takes the language from the
// user's locale; the file service, the configuration and the player data replace it.
class DatabaseHost {
public:
    virtual ~DatabaseHost() = default;
    // The resource root put in front of every data name ("EURO/BNK/").
    virtual std::string ResourceRoot();
    // Reads the whole file; false when it cannot be read.
    virtual bool LoadFile(const std::string& path, std::vector<uint8_t>& out);
    virtual bool Exists(const std::string& path);
    // Remounts the mod packs before a load (the file service's pack enumeration).
    virtual void EnumerateContext();
    // The player's language code, and its change ("gb" is stored as "us").
    virtual std::string LanguageCode();
    virtual void SetLanguageCode(const std::string& code);
    // Car ids of the player's garage slots that count.
    virtual std::vector<uint32_t> GarageCarIds();
    // The debug HUD switch that shop and garage screens test.
    virtual bool DebugHudSwitch();

private:
    std::string languageCode_;
};

// The language code of a locale language ("de" gives "ge"; English in Great Britain "gb").
std::string GameLanguageFromLocale(const std::string& locale);

// What pushing texts asks of a user-interface movie.
class DbMovie {
public:
    virtual ~DbMovie() = default;
    virtual int32_t GetVariableInt(const char* name) = 0;
    // The movie keeps the pointer; it does not copy the text.
    virtual void BindVariable(const char* name, const char* text) = 0;
    // A text with tokens for the localised-text manager to expand into the variable; nothing
    // happens where there is no manager.
    virtual void SetLocalizedText(const char* /*name*/, const char* /*text*/) {}
};

struct VehicleEntry {
    uint32_t carId = 0;
    int32_t value124 = 0;
    int32_t value268 = 0;
    std::string displayName, brandName, modelName, versionName, carName, bankName, empty;
    float value408 = 0.0f;
    float value400 = 0.0f;
    int32_t value404 = 0;
    // The two parts of a traffic car's bank name ("Traffic/" + both): its model and version,
    // the two names a forced traffic model ("SUV1") is looked up by.
    std::string trafficName[2];
};

struct CarPhysicsRow;

class GSDatabase : public GameSystem {
public:
    static constexpr uint32_t kShopCacheSize = 120;
    static constexpr uint32_t kUnitTextCount = 6;
    static constexpr uint64_t kReservedCarName = 56468917;
    static constexpr uint64_t kReservedBrandName = 55838337;

    GSDatabase();
    ~GSDatabase() override;

    const char* GetName() const override { return "DataBase"; }
    bool Init(EngineInstance* engineInstance) override;
    void Release() override;
    void OnStop() override;
    void OnStart() override;

    // Replaces the host (nullptr: the default one). The host must outlive its use.
    void SetHost(DatabaseHost* host);
    DatabaseHost& Host() { return *host_; }

    bool IsInstalled() const { return (serviceFlags & 1u) != 0; }
    bool IsLoaded() const { return (loadedFlags & 1u) != 0; }
    bool ModsDisabled() const { return (serviceFlags & 2u) != 0; }

    bool LoadDatabases(const char* languageCode, bool force);
    bool LoadBanks(const char* languageCode);
    bool SetLanguage(int32_t languageIndex);
    void DropStringLists(bool retire);
    static int32_t GetLanguageIndex(const char* code);
    static const char* GetLanguageCode(int32_t index);

    // One table with the rows and strings of the mod packs (database/db_mod_merge.cpp).
    bool ParseTable(const char* tableName, int32_t dbIndex, int32_t recordSize);
    // One complete parse with the accepted packs merged in.
    bool ParseTableText(const char* tableName, int32_t dbIndex, int32_t recordSize,
                        const std::vector<const DbModTable*>& accepted = {});
    // Sets the current texts of the table to the base texts with the packs' additions;
    // answers the rows they add.
    uint32_t MergeModText(int32_t dbIndex, const std::vector<const DbModTable*>& accepted);
    bool PrepareReader(DbTextReader& reader, const char* tableName, int32_t dbIndex);
    bool ResolveReferences(int32_t dbIndex, int32_t tableCount);

    // The fields of a table as its last parse placed them (every field missing before one).
    const DbLayout& Layout(int32_t dbIndex) const;

    // Strings.
    const char* GetString(int32_t dbIndex, uint64_t hashcode) const;
    const DbStringList& StringList(int32_t dbIndex) const;
    int32_t PushFrontEndStrings(int32_t tableIndex, uint32_t extraBits, DbMovie* movie);
    bool PushLanguageName(DbMovie* movie);

    // Rows: the row block of a table and its count. Rows of a table whose reference fields
    // could not be resolved, or whose fields do not have the layout the lookups read, are
    // not followed by the lookups below.
    const uint8_t* Row(int32_t dbIndex, uint32_t row) const;
    bool RowsUsable(int32_t dbIndex) const;

    // Cars.
    const uint8_t* FindCar(uint32_t carId) const;
    // Whether the car is a bike: its kind string against the reserved bike string of the
    // car table's strings.
    bool IsBike(const CarPhysicsRow* row) const;
    bool IsBike(const uint8_t* carRow) const;
    const VehicleEntry* FindVehicle(uint32_t carId) const;
    int64_t FindVehicleByNames(const char* brand, const char* model, const char* version,
                               int32_t* outIndex = nullptr) const;
    int32_t GetCarRowIndex(uint32_t carId) const;
    uint32_t GetCarIdOfRow(const uint8_t* car) const;
    // A car row's brand row (null without one), the car's flag word and the brand's (bit 0 of
    // each: enabled); 0 for a null row.
    const uint8_t* GetCarBrand(const uint8_t* car) const { return car ? CarBrand(car) : nullptr; }
    uint32_t GetCarFlags(const uint8_t* car) const;
    uint32_t GetBrandFlags(const uint8_t* brand) const;
    bool IsCarNamePlaceholder(const uint8_t* car) const;
    bool IsBrandPlaceholder(const uint8_t* car) const;
    bool VehicleBankExists(const uint8_t* car);
    std::string VehicleBankPath(const uint8_t* car);
    std::string ComposeCarName(const uint8_t* car) const;
    // The name text of a row: the field "name" of a rims, interiors or colours row, the text
    // at byte 8 of a row of another table; "" for a null row or none.
    static const char* NameOfRow(int32_t dbIndex, const uint8_t* row);
    const std::vector<std::unique_ptr<VehicleEntry>>& Vehicles() const { return vehicles_; }
    // The car list as the AI's car walks read it; the service hands it to them at its start.
    AiCarList& AiCars();

    // Colours, rims, interiors, prices.
    int32_t CountCarColors(uint32_t carId) const;
    int32_t CountCarRims(uint32_t carId) const;
    const uint8_t* GetCarColor(uint32_t carId, int32_t n) const;
    const uint8_t* GetCarColorOfRow(const uint8_t* car, int32_t n) const;
    const uint8_t* GetCarRim(uint32_t carId, int32_t n) const;
    const uint8_t* GetCarRimOfRow(const uint8_t* car, int32_t n) const;
    int32_t GetCarRimIndex(uint32_t carId, const uint8_t* rim) const;
    int32_t CountColorSlots(const uint8_t* color) const;
    const uint8_t* GetColorSlot(const uint8_t* color, int32_t n) const;
    float ComputeCarPrice(const uint8_t* car, int32_t colorIndex, int32_t rimIndex, int32_t interiorIndex) const;
    float GetCarPrice(uint32_t carId, int32_t colorIndex, int32_t rimIndex, int32_t interiorIndex) const;
    float GetCarPriceHalf(uint32_t carId, int32_t colorIndex, int32_t rimIndex, int32_t interiorIndex) const;

    // Brands.
    int32_t NextBrand(int32_t brandIndex, bool ownedOnly, int32_t mode);
    int32_t PreviousBrand(int32_t brandIndex, bool ownedOnly, int32_t mode);
    bool IsBrandSelectable(int32_t brandIndex, bool ownedOnly, int32_t mode);
    int32_t GetBrandCar(uint64_t brandIdentity, int32_t n, bool ownedOnly);
    int32_t GetCarIndexInBrand(uint64_t brandIdentity, uint32_t carId) const;
    bool BrandHasUsableCar(const uint8_t* brand) const;
    bool BrandHasPlaceholderCar(const uint8_t* brand, bool wanted) const;
    bool IsBrandNameReserved(const uint8_t* brand) const;

    // Houses: the key of a house is the name key of its identifier text, the name of its spot.
    // The rows are the typed records of `houseRows`, decoded from the table at each load.
    uint32_t CountHouses() const;
    const HouseRow* GetHouseRow(uint32_t n) const;
    const HouseRow* FindHouse(uint64_t key) const;
    uint64_t GetHouseKey(const HouseRow* house) const;
    // Whether the house counts among all houses: a positive listing order and not sold by the
    // bonus agency "ERE_BONUS" (false for a null row).
    bool IsHouseListed(const HouseRow* house) const;
    // The garage places of the house; -1 when the database has no such house.
    int32_t GetHousePlaces(uint64_t key) const;
    // The purchase price; -1 when the database has no such house.
    int32_t GetHousePrice(uint64_t key) const;
    // The interiors a colour row of the car offers (0 without the colour).
    int32_t CountCarInteriors(uint32_t carId, int32_t colour) const;

    // Shops and tuning packs.
    const uint8_t* FindCarShopByName(uint64_t nameKey) const;
    const uint8_t* FindShopOfCar(const uint8_t* car) const;
    bool IsShopCarAvailable(const uint8_t* shop, uint32_t slot);
    // The car row in a shop's slot (0 to 14), null when none.
    const uint8_t* GetShopCar(const uint8_t* shop, uint32_t slot) const;
    int32_t CountShopCars(const uint8_t* shop);
    const uint8_t* FindAfterMarketPack(uint64_t hashcode) const;
    bool IsPackAvailable(const uint8_t* pack) const;
    int32_t CountShopPacks(const uint8_t* shop) const;
    const uint8_t* GetShopPack(const uint8_t* shop, int32_t n) const;
    int32_t GetPackStageCount(const uint8_t* pack) const;
    int32_t GetTuningStage(const uint8_t* car, uint64_t kitHashcode, int32_t* outStageCount = nullptr) const;
    bool IsCarInAvailablePack(uint32_t carId) const;
    bool IsCarInShopPacks(const void* shopKeyHolder, uint32_t carId) const;
    bool IsCarInPack(const uint8_t* pack, uint32_t carId) const;

    void BuildVehicleList();

    // Public state read by other subsystems.
    uint32_t textLimits[2] = {160, 56};
    const char* UnitTexts[kUnitTextCount] = {};
    uint8_t* tableRows[kNumDatabases] = {};
    uint32_t rowCount[kNumDatabases] = {};
    char languageCode[3] = {};
    int32_t languageIndex = -1;
    std::string databasePath;
    // The clothes table as typed rows, by row index (decoded at each load; tests fill it).
    std::vector<ClotheRow> clotheRows;
    // The typed row of that index; null when out of range or not in use.
    const ClotheRow* GetClotheRow(int32_t row) const;
    // The shops and brands as typed rows (decoded at each load; tests fill them): the shop whose
    // name has the key, null when none; the brand row of a code, null when none.
    std::vector<ClothesShopRow> clothesShopRows;
    std::vector<BrandRow> brandRows;
    const ClothesShopRow* FindClothesShop(uint64_t nameKey) const;
    const BrandRow* FindBrandByCode(const char* code) const;
    // The houses table as typed rows, in database order (decoded at each load; tests fill it).
    std::vector<HouseRow> houseRows;
    void BuildHouseRows();
    // The brands, shops, clothes and bots as typed rows, from the rows just loaded.
    void BuildTypedRows();
    // The brand name a shop row's third column names: with letter 'x' the brand of that
    // identity, with a text letter the brand of that name; null for none.
    const char* ShopBrandCode(const uint8_t* shop) const;

    size_t RetiredBlockCount() const { return retiredBlocks_; }
    size_t ShopCacheEntries() const;

private:
    struct TextView {
        const uint8_t* data = nullptr;
        size_t size = 0;
    };

    void ResetShopCache();
    void ResolveUnitTexts();
    void MarkSectionSignTexts();
    void CheckLayouts();
    // Places every loaded table's named fields once all tables are parsed and their
    // references resolved; logs the missing fields of a table when their set changed.
    void ResolveLayouts();
    void ResolveLayout(int32_t dbIndex);
    bool CarUsable(const uint8_t* car) const;
    bool BrandUsable(const uint8_t* brand) const;
    bool CarAndBrandUsable(const uint8_t* car) const;
    bool IsReservedBrandName(const char* name) const;
    bool IsReservedCarName(const char* name) const;
    const uint8_t* CarBrand(const uint8_t* car) const;
    bool PackHasCar(const uint8_t* pack, uint32_t carId) const;
    void EmptyVehicleList();

    DatabaseHost defaultHost_;
    DatabaseHost* host_ = &defaultHost_;

    DbTextReader readers_[kNumDatabases];
    DbStringList stringLists_[kNumDatabases];
    DbStringList previousLists_[kNumDatabases];
    bool parsedThisLoad_[kNumDatabases] = {};
    bool refsRaw_[kNumDatabases] = {};
    bool layoutOk_[kNumDatabases] = {};
    DbLayout layouts_[kNumDatabases];
    std::string warnedMissing_[kNumDatabases];
    TextView tableText_[kNumDatabases], stringText_[kNumDatabases];
    TextView baseTableText_[kNumDatabases], baseStringText_[kNumDatabases];
    std::vector<uint8_t> mergedTable_, mergedStrings_;

    // Everything ever handed out stays here until the object ends.
    std::vector<std::unique_ptr<DbStringStore>> stringStores_;
    std::vector<std::unique_ptr<uint8_t[]>> rowBlocks_;
    std::vector<std::unique_ptr<VehicleEntry>> retiredVehicles_;
    size_t retiredBlocks_ = 0;

    struct ShopCount {
        const uint8_t* shop = nullptr;
        int32_t count = 0;
    };
    ShopCount shopCarCountCache_[kShopCacheSize] = {};
    std::vector<std::unique_ptr<VehicleEntry>> vehicles_;
    std::unique_ptr<AiCarList> aiCars_;

    uint32_t loadedFlags = 0;
    uint32_t serviceFlags = 0;
};

extern GSDatabase* gpDatabase;

// The static instance (its own unit: programs that build their own object do not link it).
extern GSDatabase gDatabase;
GSDatabase* StaticDatabase();
