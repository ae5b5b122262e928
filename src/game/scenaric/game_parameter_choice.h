#pragma once
// Parameters that select an entry of a list: a fixed table of database string hashcodes, a
// row of a database string table, a brand or a car of the game database, and the vehicle
// restriction of a race, which bundles six of them (a brand, a car, one vehicle group or a
// range of groups, filtered by the vehicle kind its master selects).

#include "game/scenaric/game_parameter.h"

#include <cstdint>

// A constant item table of database string hashcodes.
struct GameParameterItems {
    const uint64_t* items;
    int32_t count;
};

namespace game_parameter_items {
constexpr uint64_t kUnsetText = 9080967;
constexpr uint64_t kKindBikes = 5671247;
constexpr uint64_t kKindCars = 5571247;
constexpr uint64_t kModeNone = 59765810;
constexpr uint64_t kModeBrand = 5781797;
constexpr uint64_t kModeCar = 5881797;
constexpr uint64_t kModeGroup = 5981797;
constexpr uint64_t kModeGroupRange = 6091797;
extern const GameParameterItems kDefault;
extern const GameParameterItems kVehicleKinds;
extern const GameParameterItems kRestrictionModes;
extern const GameParameterItems kCarGroups;
extern const GameParameterItems kBikeGroups;
} // namespace game_parameter_items

class GameParameterChoice : public GameParameter {
public:
    GameParameterChoice();
    const char* GetText() override;
    bool OnMasterChanged() override;
    bool OnDependentChanged(GameParameter* dependent) override;
    // SetRangeAndValue, then the table; true when there is one.
    virtual bool SetChoices(int32_t newMin, int32_t newMax, int32_t v, const GameParameterItems* table);
    // 0 cars and bikes, 1 cars, 2 bikes: the selection of this parameter's master's master.
    int32_t GetVehicleKind() const;
    // The item at the value, 0 when there is none.
    uint64_t SelectedItem() const;

    uint64_t activationItem = 0;
    const GameParameterItems* items;
    int32_t stringTable = 0;
};

// A row of a database string table, stored by its key.
class GameParameterDBString : public GameParameter {
public:
    GameParameterDBString();
    const char* GetText() override;
    uint32_t GetDataSize() override { return 8; }
    bool WriteData(GameDataWriter& out) override;
    bool ReadData(const uint8_t* in) override;
    virtual const char* StepForward(int32_t n);
    virtual const char* StepBack(int32_t n);
    virtual void SetRangeAndTable(int32_t newMin, int32_t newMax, int32_t v, int32_t newTable);

    uint64_t key = 0;
    int32_t table = 0;
};

class GameParameterBrand : public GameParameterChoice {
public:
    GameParameterBrand();
    const char* GetText() override;
    const char* Increment() override;
    const char* Decrement() override;
    uint32_t GetDataSize() override { return 8; }
    bool WriteData(GameDataWriter& out) override;
    bool ReadData(const uint8_t* in) override;
    bool OnMasterChanged() override;

    const char* brandText = nullptr;
    uint64_t brandKey = 0;

private:
    const char* Step(bool forward);
    void TakeBrandRow(int32_t index);
};

// A car of its brand; the value is the car id.
class GameParameterModel : public GameParameterChoice {
public:
    GameParameterModel();
    const char* GetText() override { return modelText; }
    const char* Increment() override;
    const char* Decrement() override;
    bool ReadData(const uint8_t* in) override;
    bool OnMasterChanged() override;

    char modelText[128] = {};
    uint64_t brandKey = 0;
    int32_t carRow = -1;
    int32_t ordinal = 0;

private:
    const char* Step(int32_t delta);
};

class GameParameterVehicleRestriction : public GameParameterChoice {
public:
    bool Register(GameParameterList& list) override;
    bool SetChoices(int32_t newMin, int32_t newMax, int32_t v, const GameParameterItems* table) override;

    GameParameterBrand brand;
    GameParameterBrand brandForModel;
    GameParameterModel model;
    GameParameterChoice vehicleGroup;
    GameParameterChoice highestGroup;
    GameParameterChoice lowestGroup;
    bool fixedIds = false;
};

// The car's name text, unless it begins with "?": then the model and variant texts joined by
// a blank, or the model text alone when the variant begins with "?" too (128 characters).
void FormatCarDisplayName(int32_t carRow, char (&buffer)[128]);
