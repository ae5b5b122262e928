#pragma once
// VehicleResources: the banks of one car model (exterior or traffic bank, interior bank, two
// rim banks) in bank slots lent by the car display service. Load resolves the car id (with
// the fallback vehicles 999 and 666), takes the slots and loads the banks; IsLoaded tells
// when every bank is bound; Unload gives everything back.

#include "game/vehicle/bank_vehicle.h"

#include <cstdint>
#include <string>

struct CarColourRow;
struct CarInteriorSlotRow;
struct CarPhysicsRow;
struct CarRimRow;
struct VehicleEntry;
struct VehiclePerfPack;

// The car rows the loading reads. The default one reads the game database; tests fill
// their own rows.
class VehicleRowSource {
public:
    virtual ~VehicleRowSource() = default;
    // The car's row, null for an unknown id.
    virtual const CarPhysicsRow* FindCar(uint32_t carId);
    // The car's bank entry (bank name and traffic name parts), null when absent.
    virtual const VehicleEntry* FindVehicle(uint32_t carId);
    virtual bool IsBike(const CarPhysicsRow* row);
    // The row's brand is the traffic brand.
    virtual bool IsTraffic(const CarPhysicsRow* row);
    // The database enables the car and its brand (bit 0 of each row's flags); every car is
    // enabled without a database.
    virtual bool IsEnabled(uint32_t carId);
    // The rim row of the car's n-th car-rims row, null when there is none.
    virtual const CarRimRow* GetCarRim(uint32_t carId, int32_t n);
    // The index of a rim row among the car's rims, -1 when it is not one of them.
    virtual int32_t GetCarRimIndex(uint32_t carId, const CarRimRow* rim);
    // The car's colour rows: their count, the n-th row (false when there is none) and the
    // n-th interior slot of the row at colourIndex (false when either is missing).
    virtual int32_t CountCarColors(uint32_t carId);
    virtual bool GetCarColor(uint32_t carId, int32_t n, CarColourRow* out);
    virtual bool GetColorSlot(uint32_t carId, int32_t colourIndex, int32_t n, CarInteriorSlotRow* out);
    // The after-market pack of that key as the vehicle set-up reads it; false for none (-1, or
    // a key no pack row names).
    virtual bool FindPerfPack(uint64_t afterMarketPack, VehiclePerfPack* out);
    // Whether there are rows to read at all (the database service exists).
    virtual bool HasRows();
    // The car's row names the reserved car-name string: a motorbike row.
    virtual bool IsCarNamePlaceholder(uint32_t carId);
    // The car table's string of that key (null when absent).
    virtual const char* GetCarString(uint64_t key);
    // The car table's rows in order (none without a database): their count, the id of the
    // n-th and a car's display name (empty for an unknown id).
    virtual int32_t CountCars();
    virtual uint32_t GetCarIdAt(int32_t n);
    virtual std::string GetCarName(uint32_t carId);
};
VehicleRowSource& GetVehicleRowSource();
// An after-market pack row's percentages (top speed, power, acceleration, drag, weight,
// suspension, brakes), read by the names of the pack table's fields; 0 for a field it lacks.
VehiclePerfPack ReadVehiclePerfPack(const uint8_t* packRow);
// Replaces the rows (null: the database). The object must outlive its use.
void SetVehicleRowSource(VehicleRowSource* source);

// Loads the front and rear rim banks of a rim row into their slots ("rim/<folder>/<name>"); one
// name for both ends reads one file, the rear bank taking a copy of the front's.
void LoadVehicleRimBanks(VehicleBankSlot& front, VehicleBankSlot& rear, const CarRimRow& rimRow, bool bike, bool async);

// The fallback vehicle of an id: 666 for the bike ids 1500 to 1998, 999 otherwise.
uint32_t FallbackVehicleId(uint32_t carId);

struct VehicleResources {
    // flags
    static constexpr uint8_t kLoading = 1u << 0;
    static constexpr uint8_t kLoaded = 1u << 1;
    static constexpr uint8_t kFallback = 1u << 2;
    static constexpr uint8_t kSoundWanted = 1u << 3;
    static constexpr uint8_t kRequestBit4Clear = 1u << 4;
    static constexpr uint8_t kBit5 = 1u << 5;
    // Request flags: a set bit 0 asks for no banks; a clear bit 1 asks for physics, a clear
    // bit 2 for sound.
    static constexpr int32_t kRequestNoBanks = 1 << 0;
    static constexpr int32_t kRequestNoPhysics = 1 << 1;
    static constexpr int32_t kRequestNoSound = 1 << 2;

    VehicleBankSlot exterior, interior, rimA, rimB;
    int32_t refCount = 0;
    uint32_t carId = 0;
    int32_t colourIndex = -1;
    int32_t rimIndex = -1;
    uint64_t afterMarketPack = UINT64_MAX;
    uint32_t createPhysics = 0;
    uint8_t flags = 0;
    // A car without a rim row holds its two rim slots unloaded: no rim banks are awaited.
    bool rimsRequested = false;

    // True when the loads started (or were not needed); false when they could not, with
    // everything taken in the call given back.
    bool Load(uint32_t carId, int32_t rimIndex, int32_t colourIndex, int32_t requestFlags, uint64_t afterMarketPack,
              int32_t async, bool withInterior);
    bool IsLoaded();
    void Unload();

private:
    void SetLoaded() { flags = uint8_t((flags | kLoaded) & ~kLoading); }
    void GiveBack(VehicleBankSlot& slot, bool unload);
    bool Fail();
};
