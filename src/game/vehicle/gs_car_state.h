#pragma once
// GSCarState: the service that owns every car of the running game, 32 numbered CarState
// slots with the mask of the occupied ones and, per slot, four listener entries called
// every frame with the car. A car is spawned from a resources record of the pool (its banks)
// into a slot, where it is bound to a display, a physics vehicle and a sound; releasing it
// undoes all of that, at once or at the start of the next update.

#include "game/vehicle/car_state.h"
#include "game_system.h"

#include <cstdint>
#include <deque>
#include <memory>

// What the caller of an instantiation describes.
struct CarSpawnParams {
    Matrix44 transform; // rows: axes, position
    uint8_t useTransform = 0; // 0: the physics vehicle starts at the identity
    uint8_t snapToGround = 0;
    uint8_t startFrozen = 0;  // forced for AI and traffic cars
    uint8_t teleport = 0;     // 1: placed by teleport (wheels and velocities reset)
    uint8_t keyframed = 0;
    uint8_t keepInputMode = 0;
    int32_t collisionMode = 0; // its low byte is used

    // What the game modes fill: the spawn point, teleported onto the ground, collision mode 1.
    static CarSpawnParams At(const Matrix44& transform)
    {
        CarSpawnParams p;
        p.transform = transform;
        p.useTransform = p.snapToGround = p.teleport = 1;
        p.collisionMode = 1;
        return p;
    }
};

enum SpawnType : int32_t {
    kSpawnParked = 0,
    kSpawnPlayer = 1,
    kSpawnPlayerUnsimulated = 2,
    kSpawnAiCar = 3,
    kSpawnTrafficCar = 4,
    kSpawnNone = 5,
    kSpawnParkedShowroom = 6,
};

// The object a slot may hold; told every frame while its car is the local player's.
class CarStateSlotUser {
public:
    virtual ~CarStateSlotUser() = default;
    virtual void OnPlayerCarUpdate(CarState* car, float delta) = 0;
};

// The 32 resources records: `free` is a stack whose top is at 31 - count, so the first record
// handed out is record 31 and a freed record is the next one handed out; `used` lists the
// allocated ones in allocation order.
struct VehicleResourcesPool {
    static constexpr uint32_t kRecords = 32;
    VehicleResources* used[kRecords] = {};
    VehicleResources* free[kRecords] = {};
    uint8_t inUse[kRecords] = {};
    uint32_t count = 0;
    std::unique_ptr<VehicleResources[]> records;
};

// The HUD movie's "/:IsMapAvailable" variable, installed by the HUD manager while it has its
// movie.
class CarStateMapVariable {
public:
    virtual ~CarStateMapVariable() = default;
    virtual int32_t Get() const = 0;
    virtual void Set(int32_t value) = 0;
};

class GSCarState : public GameSystem {
public:
    static constexpr uint32_t kMaxNumVehicles = 32;
    static constexpr uint32_t kSlots = kMaxNumVehicles;
    static constexpr uint32_t kListenersPerSlot = 4;
    // The cars an instantiation falls back to, and the physics rows they drive with.
    static constexpr uint32_t kFallbackCar = 999;
    static constexpr uint32_t kFallbackBike = 666;
    static constexpr uint32_t kFallbackCarPhysicsRow = 223;
    static constexpr uint32_t kFallbackBikePhysicsRow = 1502;

    struct ListenerEntry {
        CarStateEventListener* listener = nullptr;
        void* userData = nullptr;
    };

    // Sets gpCarState (a second instance reports the assertion failure and takes it over).
    GSCarState();
    ~GSCarState() override;

    const char* GetName() const override { return "CAR_STATE"; }
    // Tells the physics step which vehicle is the player's (the scenario service's).
    bool Init(EngineInstance*) override;
    // Shutdown: every occupied slot torn down and its record unloaded; the deferred queue
    // dropped unprocessed.
    void Release() override;
    // Before a return to the login mode: the deferred queue drained, every occupied slot torn
    // down and its record unloaded (the records stay allocated), every slot reset.
    void OnStop() override;
    // The frame: deferred releases, the stream position, the read-back of every physics vehicle
    // under the physics lock, recovery, the camera frame, sound, collisions, the listeners of
    // every slot (free ones too), the player's slot user and the map's availability.
    void Update(float time, float delta) override;
    CarStateMapVariable* mapAvailability = nullptr;

    // ---- resources records
    // A record of the pool, or null (logged) when all 32 are allocated.
    VehicleResources* AllocVehicleResources();
    // Gives a record back; a pointer that is no allocated record of the pool is ignored.
    void FreeVehicleResources(VehicleResources* resources);
    // A record with its loading started; null when no record is free or the load cannot start.
    VehicleResources* RequestVehicleResources(uint32_t carId, int32_t colourIndex, int32_t rimIndex,
                                              uint64_t afterMarketPack, int32_t loadOption, int32_t requestFlags,
                                              bool withInterior);
    const VehicleResourcesPool& GetResourcesPool() const { return pool; }

    // ---- cars
    // Builds a car from a loaded record into the slot (-1: the lowest free one); null without
    // a record, a free slot or with a slot out of range or occupied.
    CarState* Instantiate(VehicleResources* resources, const CarSpawnParams& params, SpawnType type, int32_t slot);
    // A record loaded within the call (the interior only for the player's car) and the car
    // built from it.
    CarState* SpawnVehicle(uint32_t carId, int32_t colourIndex, int32_t rimIndex, uint64_t afterMarketPack,
                           const CarSpawnParams& params, int32_t slot, int32_t requestFlags, SpawnType type);
    // Marks a slot occupied without building anything, for callers that assemble a car
    // themselves; null for a slot out of range, or (asserting) when every slot is taken.
    CarState* ClaimSlot(uint32_t slot);
    CarState* ClaimFreeSlot();
    // Tears the car down and frees its slot; the resources record stays allocated.
    void Uninstantiate(CarState* car, bool releaseDriver);
    // Uninstantiates the car and gives its record back, now or at the start of the next update.
    void Release(CarState* car, bool deferred, bool releaseDriver);
    size_t GetDeferredCount() const { return deferred.size(); }
    // Stores the slot's user object (and the car's collision hand-over to its police record
    // while it has one); answers the slot.
    int32_t SetSlotUserData(CarState* car, CarStateSlotUser* user);
    // The car an instantiation builds for an id: 999 for an unknown one; 666 (a bike) or 999
    // when the database disables the row or its brand.
    static uint32_t ChooseCarRow(uint32_t carId);
    // The row the physics of a chosen car comes from: the fallback vehicles drive as 223 and
    // 1502, without a row of their own.
    static uint32_t PhysicsRowOf(uint32_t chosen)
    {
        return chosen == kFallbackCar ? kFallbackCarPhysicsRow : chosen == kFallbackBike ? kFallbackBikePhysicsRow : chosen;
    }
    // The display of the car's kind from the record's bank slots, or null.
    static VehicleBase* AcquireDisplay(CarState& car, VehicleResources& resources, bool traffic);
    // The physics row of the last instantiation that created physics (tests).
    uint32_t lastSpawnRow = 0;
    CarStateSlotUser* GetSlotUserData(uint32_t slot) const { return slotUsers[slot % kSlots]; }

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
    // The deferred releases, oldest first.
    void DrainDeferred();
    void UpdateStreamPosition();
    // Every occupied slot torn down and its record unloaded.
    void UninstantiateAll();
    // The slot of a car state of this pool; -1 for any other pointer.
    int32_t SlotOf(const CarState* car) const;

    CarStateSlotUser* slotUsers[kSlots] = {};
    std::deque<CarState*> deferred;
    VehicleResourcesPool pool;
};

inline GSCarState* gpCarState = nullptr;

// The position streaming follows while the world map shows the island (filled by the map
// viewer): false while none is open.
inline bool (*gCarStateMapStreamSource)(Vec4* out) = nullptr;
