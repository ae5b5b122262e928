#pragma once
// SceneCar: the parked-car carousel of an interior, a ring of at most 128 entries (a car id
// or a garage car, its placement, whether it waits to be built). The interior scenes fill it,
// give the entries their placements and ask for the pending ones to be built; the carousel
// streams and builds the cars around the selected entry and binds its two environment cube
// maps to each.
//
// What is here is the ring as its owners fill and read it; building, streaming and driving
// the cars on show wait for the showroom carousel and report themselves.

#include "core/matrix44.h"

#include <cstdint>
#include <vector>

class CarDesc;
class CarState;
class VehicleBase;

class SceneCar {
public:
    static constexpr uint32_t kMaxEntries = 128;
    static constexpr uint8_t kDisplayHidden = 1u << 4;

    struct Entry {
        int32_t carId = -1; // -1: an empty entry
        const CarDesc* car = nullptr;
        Matrix44 placement;
        float placementValue = 0.0f;
        // The two state words of an entry; (0, 1) marks it to be built.
        int32_t stateWords[2] = {};
        CarState* carState = nullptr;
        VehicleBase* display = nullptr;

        bool IsPending() const { return stateWords[0] == 0 && stateWords[1] == 1; }
    };

    SceneCar();
    ~SceneCar();
    SceneCar(const SceneCar&) = delete;
    SceneCar& operator=(const SceneCar&) = delete;

    // Appends an entry; nothing while the carousel is prepared or full. -1 an empty entry.
    void AddEmpty(int32_t carId);
    // Appends a garage car (its description is not copied); nothing while full.
    void AddCar(const CarDesc* car);
    void SelectStreamWindow(int32_t index);
    // Loads "scenarics/Cinematics/car_dealer.bnk".
    void LoadDealerScene();
    void SetPlacement(int32_t index, const Matrix44& matrix, float value);
    // Builds and places the entries marked pending.
    void SpawnPending();
    void Select(int32_t index);
    void Deselect();
    void EnterCar(int32_t index);
    void LeaveCar(int32_t index);
    // Sets or clears the hidden bit of every built car's display, only when the value changes.
    void SetVehiclesHidden(bool hidden);
    void Update(float delta);
    // Releases every car, unloads the dealer scene and clears the prepared mark.
    void ReleaseCars();

    VehicleBase* GetVehicle(int32_t index) const;
    int32_t Count() const { return int32_t(entries.size()); }
    // Entries that hold a car (not empty ones).
    int32_t CountCars() const;

    std::vector<Entry> entries;
    // The two environment cube maps bound to every car built.
    void* cubeMaps[2] = {};
    bool prepared = false;
    bool dealerSceneLoaded = false;
    bool vehiclesHidden = false;
    int32_t streamWindow = -1;
    int32_t selected = -1;
};
