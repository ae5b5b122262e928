#pragma once
// GSCarState: the service that owns every car of the running game, 32 numbered CarState
// slots with the mask of the occupied ones and, per slot, four listener entries called
// every frame with the car. The spawning, the resources pool and the per-frame update of
// the slots build on this.

#include "game/vehicle/car_state.h"
#include "game_system.h"

#include <cstdint>

class GSCarState : public GameSystem {
public:
    static constexpr uint32_t kMaxNumVehicles = 32;
    static constexpr uint32_t kSlots = kMaxNumVehicles;
    static constexpr uint32_t kListenersPerSlot = 4;

    struct ListenerEntry {
        CarStateEventListener* listener = nullptr;
        void* userData = nullptr;
    };

    // Sets gpCarState (a second instance reports the assertion failure and takes it over).
    GSCarState();
    ~GSCarState() override;

    const char* GetName() const override { return "CAR_STATE"; }
    bool Init(EngineInstance*) override { return true; }
    void Release() override {}

    bool IsOccupied(uint32_t slot) const { return slot < kSlots && (occupiedMask >> slot & 1u) != 0; }
    void SetOccupied(uint32_t slot, bool occupied)
    {
        if (slot < kSlots)
            occupiedMask = occupied ? occupiedMask | 1u << slot : occupiedMask & ~(1u << slot);
    }

    // The occupied slot whose physics vehicle it is, or null (for a null vehicle: the first
    // occupied slot without one).
    CarState* FindByPhysicsVehicle(const PhysicsVehicle* vehicle);

    // The first free entry of the car's slot; a full slot drops the registration silently.
    void AddEventListener(CarState* car, CarStateEventListener* listener, void* userData);
    // Clears the first entry holding the listener; warns when none does.
    void RemoveEventListener(CarState* car, CarStateEventListener* listener);
    const ListenerEntry& GetListener(uint32_t slot, uint32_t n) const { return listeners[slot % kSlots][n % kListenersPerSlot]; }

    CarState slots[kSlots];
    ListenerEntry listeners[kSlots][kListenersPerSlot];
    uint32_t occupiedMask = 0;

private:
    // The slot of a car state of this pool; -1 for any other pointer.
    int32_t SlotOf(const CarState* car) const;
};

inline GSCarState* gpCarState = nullptr;
