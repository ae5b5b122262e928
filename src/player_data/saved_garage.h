#pragma once
// The player's garage: 640 places, each a car description and the key of the house it belongs
// to (0 while free), and the temporary place 640 for a rental or test car, which is never
// saved. A house is owned while one of its places is assigned to it; the database says how
// many places a house has. The player data service owns it and sets the pointer.

#include "core/notifier.h"
#include "game/vehicle/car_desc.h"
#include "player_data/enciphered_block.h"

#include <cstdint>

class Driver;
class PlayerStatistics;
class kaStore;

// One place of the garage: the description of the car it holds (empty when it holds none).
class GarageSlot : public CarDesc {
public:
    // The house key as an enciphered 64-bit block: 0 free, all ones the temporary place.
    EncipheredBlock houseKey;
    uint32_t flags = 0;
};

class Garage : public Notifiable {
public:
    static constexpr uint32_t kSlots = 640;
    static constexpr uint32_t kTemporarySlot = 640;
    static constexpr uint32_t kAllSlots = 641;
    static constexpr int32_t kStateLocked = 1;
    static constexpr int32_t kStateRental = 5;
    static constexpr int32_t kStateTest = 6;
    static constexpr uint64_t kTemporaryKey = ~uint64_t(0);

    Garage();

    // The driver whose current car and house the garage follows, and the statistics that
    // count houses (the career binds them).
    void BindDriver(Driver* record) { driver = record; }
    const Driver* GetDriver() const { return driver; }
    void BindStatistics(PlayerStatistics* record) { statistics = record; }

    void Reset(bool withSlots);
    void Load(kaStore& store);
    void Save(kaStore& store) const;

    void RefreshCount();
    int32_t GetCount() const { return count; }
    bool OwnsHouse(uint64_t key) const;
    int32_t CountOwnedHouses() const;
    // The database key of the n-th owned house in database order; 0 when none.
    uint64_t GetNthOwnedHouse(int32_t n) const;
    static int32_t GetPlacesOfHouse(uint64_t key);
    int32_t CountAssignedSlots() const;
    bool AssignHouse(uint64_t key);
    void ReleaseHouse(uint64_t key);
    int32_t FindFreeSlot(uint64_t key, int32_t start) const;
    GarageSlot& GetCarInHouse(int32_t n, uint64_t key, bool includeEmpty);
    int32_t CountCarsInHouse(uint64_t key) const;
    int32_t GetCarIndexInHouse(const CarDesc& car, uint64_t* outKey) const;
    GarageSlot& GetNthCarOfKind(int32_t n, uint64_t key, uint32_t kindBit);
    int32_t CountCarsOfKind(uint64_t key, uint32_t kindBit) const;
    GarageSlot& GetCarInCurrentHouse(int32_t n);
    int32_t IndexInCurrentHouse(const CarDesc& car);
    int32_t CountCurrentHouseEntries() const;
    int32_t CountSellableCars(uint64_t key) const;
    int32_t IndexOfUniqueId(const CarDesc& car) const;
    // The driver's current car slot (0 without a driver).
    uint32_t CurrentCarSlot() const { return DriverCar(); }
    // The key of the house the driver lives in (0 without a driver or a house).
    uint64_t CurrentHouse() const;
    uint64_t GetHouseKey(uint32_t slot) const { return slot < kAllSlots ? slots[slot].houseKey.Get64() : 0; }

    void PutRentalCar(uint32_t carId, float time, int32_t colour, int32_t rim, int32_t interior);
    void PutTestCar(uint32_t carId, int32_t colour, int32_t rim, int32_t interior);
    void ReleaseTemporaryCar();
    bool Validate();

    // The rental mileage of a clock value: 500 to just under 30000.
    static float RentalMileage(uint32_t clockMs);

    int16_t count = 0;
    GarageSlot slots[kAllSlots];
    int32_t rememberedSlot = 0;

private:
    static void FreeSlot(GarageSlot& slot);
    void PutTemporaryCar(uint32_t carId, int32_t colour, int32_t rim, int32_t interior, int32_t state);
    void SetDriverCar(uint32_t slot);
    uint16_t DriverCar() const;
    bool IsCurrentCar(uint32_t slot) const;

    Driver* driver = nullptr;
    PlayerStatistics* statistics = nullptr;
};

// The player's garage; null without player data.
inline Garage* gpGarage = nullptr;
