/*
 * Builds cars in the slots and takes them apart again. A spawn takes a resources record from the
 * pool, loads it and hands it to Instantiate, which picks the slot, settles the car id and then
 * binds display, physics vehicle and sound. Uninstantiate runs the other way and leaves the record
 * allocated; Release also unloads the record and gives it back. The occupied mask decides which
 * slots count as cars, so claiming, teardown and lookups go through it, and a queued release keeps
 * its slot until the queue is drained.
 */
#include "game/vehicle/gs_car_state.h"

#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "ai/gs_ai.h"
#include "audio/vehicle/gs_vehicle_sound.h"
#include "core/logger.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state_physics_answers.h"
#include "game/vehicle/car_state_world_answers.h"
#include "game/vehicle/gs_car_display.h"
#include "game/vehicle/vehicle_bike.h"
#include "game/vehicle/vehicle_car.h"
#include "game/vehicle/vehicle_traffic.h"
#include "render/mng_env_map.h"
#include "game/vehicle/vehicle_resources.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"

namespace {

// The car's collisions go to its police record, unless an AI vehicle in state 8 drives it.
void ForwardCollisionToInfringement(int32_t kind, CarState* other, void*, void* data)
{
    // The user data is the car itself, as SetSlotUserData registers it.
    CarState* car = static_cast<CarState*>(data);
    if (!car || (car->aiVehicle && car->aiVehicleState == 8))
        return;
    car->infringement.AddCollision(kind, other, car);
}

} // namespace

// The row must be found before its kind can be asked for, so an unknown id gets the fallback car
// even if the caller meant a bike.
uint32_t GSCarState::ChooseCarRow(uint32_t carId)
{
    VehicleRowSource& rows = GetVehicleRowSource();
    const CarPhysicsRow* row = rows.FindCar(carId);
    if (!row)
        return kFallbackCar;
    if (!rows.IsEnabled(carId))
        return rows.IsBike(row) ? kFallbackBike : kFallbackCar;
    return carId;
}

// The kind is read from car.carId, so the id must be set, with any fallback already applied,
// before this is called. Traffic is decided by the caller's flag and lends only the exterior bank
// slot; the other kinds also take the interior and both rims.
VehicleBase* GSCarState::AcquireDisplay(CarState& car, VehicleResources& r, bool traffic)
{
    if (!gpCarDisplay)
        return nullptr;
    if (traffic)
        return gpCarDisplay->AcquireTraffic(&car, &r.exterior);
    VehicleRowSource& rows = GetVehicleRowSource();
    if (rows.IsBike(rows.FindCar(uint32_t(car.carId))))
        return gpCarDisplay->AcquireBike(&car, &r.exterior, &r.interior, &r.rimA, &r.rimB);
    return gpCarDisplay->AcquireCar(&car, &r.exterior, &r.interior, &r.rimA, &r.rimB);
}

GSCarState::GSCarState()
{
    ASSERT(gpCarState == nullptr);
    pool.records = std::make_unique<VehicleResources[]>(VehicleResourcesPool::kRecords);
    for (uint32_t i = 0; i < kSlots; ++i) {
        slots[i].slotIndex = int32_t(i);
        // Record i goes to stack position i, which matches the top index AllocVehicleResources
        // computes for an empty pool.
        pool.free[i] = &pool.records[i];
    }
    gpCarState = this;
}

GSCarState::~GSCarState()
{
    if (gpCarState == this)
        gpCarState = nullptr;
    // Collects records still allocated, such as those UninstantiateAll only unloaded. Each free
    // shifts the list down and lowers the count, so position 0 holds the next record until none is
    // left.
    while (pool.count > 0) {
        VehicleResources* r = pool.used[0];
        r->Unload();
        FreeVehicleResources(r);
    }
    for (CarState& car : slots)
        car.Reset();
}

// ---- resources records -------------------------------------------------------------------------

VehicleResources* GSCarState::AllocVehicleResources()
{
    if (pool.count >= VehicleResourcesPool::kRecords) {
        LOG_ERROR("Failed to get free car state (pool ran out of entries!)\n");
        return nullptr;
    }
    // With 3 records in use the top is 32 - 1 - 3 = 28; positions 29 to 31 have already been
    // emptied.
    const uint32_t top = VehicleResourcesPool::kRecords - 1 - pool.count;
    VehicleResources* r = pool.free[top];
    pool.free[top] = nullptr;
    pool.used[pool.count] = r;
    // The mark is indexed by the record's place in the array, not by its place in the used list,
    // which shifts on a free.
    pool.inUse[r - pool.records.get()] = 1;
    ++pool.count;
    return r;
}

// Finds the record in the used list, pushes it back on the free stack and closes the gap. Freeing
// a record twice does nothing the second time, because it is no longer in the used list.
void GSCarState::FreeVehicleResources(VehicleResources* r)
{
    VehicleResources* first = pool.records.get();
    if (!r || r < first || r >= first + VehicleResourcesPool::kRecords)
        return;
    // The count doubles as the "not found" value, since valid positions end one before it.
    uint32_t at = pool.count;
    for (uint32_t i = 0; i < pool.count; ++i)
        if (pool.used[i] == r) {
            at = i;
            break;
        }
    if (at == pool.count)
        return;
    // Uses the count from before the decrement. With 3 in use the record goes to 32 - 3 = 29,
    // exactly where the next allocation, at count 2, looks.
    pool.free[VehicleResourcesPool::kRecords - pool.count] = r;
    // Moves the later entries down by one instead of swapping in the last, which keeps the list in
    // allocation order.
    for (uint32_t i = at; i + 1 < pool.count; ++i)
        pool.used[i] = pool.used[i + 1];
    pool.used[pool.count - 1] = nullptr;
    pool.inUse[r - first] = 0;
    --pool.count;
}

VehicleResources* GSCarState::RequestVehicleResources(uint32_t carId, int32_t colourIndex, int32_t rimIndex,
                                                      uint64_t afterMarketPack, int32_t loadOption,
                                                      int32_t requestFlags, bool withInterior)
{
    VehicleResources* r = AllocVehicleResources();
    if (!r)
        return nullptr;
    // A load that cannot start gives the record straight back, so a null answer costs the pool
    // nothing.
    if (!r->Load(carId, rimIndex, colourIndex, requestFlags, afterMarketPack, loadOption, withInterior)) {
        FreeVehicleResources(r);
        return nullptr;
    }
    return r;
}

// ---- cars --------------------------------------------------------------------------------------

CarState* GSCarState::Instantiate(VehicleResources* r, const CarSpawnParams& params, SpawnType type, int32_t slot)
{
    // The checks up to the occupied mark change nothing: on a null answer the slot is untouched
    // and the record is still the caller's. Past them the car is always returned, even if it got
    // no display, physics vehicle or sound.
    if (!r)
        return nullptr;
    uint32_t n = 0;
    // Only -1 asks for a search; other negative values are rejected as out of range.
    if (slot == -1) {
        while (n < kSlots && IsOccupied(n))
            ++n;
        if (n == kSlots)
            return nullptr;
    } else if (slot < 0 || uint32_t(slot) >= kMaxNumVehicles) {
        ::LogAssertFailure(__FILE__, unsigned(__LINE__), "slot < kMaxNumVehicles");
        return nullptr;
    } else {
        n = uint32_t(slot);
        // A car still in the slot would lose its display, physics and sound.
        if (IsOccupied(n)) {
            LOG_DEBUG("Car slot %u is taken by car %d (kind %d) when car %d asks for it\n", n, slots[n].carId,
                      int32_t(slots[n].kind), int32_t(r->carId));
            ::LogAssertFailure(__FILE__, unsigned(__LINE__), "!IsOccupied(slot)");
            return nullptr;
        }
    }
    CarState& car = slots[n];
    SetOccupied(n, true);
    car.Reset();

    // These three only feed the physics spawn record below: nonPlayer becomes flagA, unsimulated
    // flagB and frozen valueA.
    bool nonPlayer = false, unsimulated = false, frozen = params.startFrozen != 0;
    switch (type) {
    case kSpawnParked:
    case kSpawnParkedShowroom:
        car.kind = kCarKindParked;
        car.simulated = 1;
        car.carFlags = uint8_t(type == kSpawnParkedShowroom ? car.carFlags | CarState::kShowroom
                                                             : car.carFlags & ~CarState::kShowroom);
        nonPlayer = true;
        break;
    case kSpawnPlayer:
        car.kind = kCarKindPlayer;
        car.simulated = 1;
        car.carFlags = uint8_t(car.carFlags & ~CarState::kShowroom);
        break;
    case kSpawnPlayerUnsimulated:
        car.kind = kCarKindPlayer;
        car.simulated = 0;
        car.carFlags = uint8_t(car.carFlags & ~CarState::kShowroom);
        UNIMPLEMENTED_ONCE();
        unsimulated = true;
        break;
    case kSpawnAiCar:
    case kSpawnTrafficCar:
        car.kind = type == kSpawnAiCar ? kCarKindAi : kCarKindTraffic;
        car.simulated = 1;
        car.carFlags = uint8_t(car.carFlags & ~CarState::kShowroom);
        // Overrides params.startFrozen, whatever the caller asked for.
        nonPlayer = frozen = true;
        break;
    default:
        break;
    }

    car.carId = int32_t(r->carId);
    car.colourIndex = r->colourIndex;
    car.rimIndex = r->rimIndex;
    car.motion.recovery.recoveryState = 0;
    car.motion.ResetRecovery();

    // Only the car's id changes when a fallback is chosen. The record keeps the requested id and
    // its banks, and the colour and rim indices stay those of the request.
    const uint32_t chosen = ChooseCarRow(r->carId);
    if (chosen != r->carId)
        car.carId = int32_t(chosen);

    // Comes after the fallback, because the choice between bike and car display reads the final
    // id. A null display does not stop the spawn.
    VehicleBase* display = AcquireDisplay(car, *r, type == kSpawnTrafficCar);
    if (type == kSpawnPlayer && display && gpMngEnvMap && gpCarDisplay)
        gpCarDisplay->SetReflectionVehicle(display);

    PhysicsVehicle* vehicle = nullptr;
    if (r->createPhysics && gpPhysics) {
        VehicleRowSource& rows = GetVehicleRowSource();
        // A disabled bike, for example, arrives here with id 666 and gets physics row 1502; an
        // ordinary car uses its own id as the row.
        const uint32_t physicsRow = car.carId == int32_t(kFallbackCar)    ? kFallbackCarPhysicsRow
                                    : car.carId == int32_t(kFallbackBike) ? kFallbackBikePhysicsRow
                                                                          : uint32_t(car.carId);
        CarSpawnRecord spawn;
        // Without an exterior bank the spawn record gets neither a car data entry nor a collision
        // factory.
        BankVehicle* bank = r->exterior.bank;
        spawn.carEntry = bank ? bank->GetCarDataEntry() : nullptr;
        spawn.factory = bank ? bank->GetCollisionFactory() : nullptr;
        spawn.carRow = rows.FindCar(physicsRow);
        // The fallback vehicles drive without a pack.
        VehiclePerfPack pack;
        // For a fallback the row differs from the id (223 against 999), which skips the pack
        // lookup. The spawn record only points at the pack, so the pack has to live until the
        // vehicle is created.
        if (physicsRow == uint32_t(car.carId) && rows.FindPerfPack(r->afterMarketPack, &pack))
            spawn.perfPack = &pack;
        spawn.flagA = nonPlayer ? 1 : 0;
        spawn.flagB = unsimulated ? 1 : 0;
        if (params.useTransform)
            spawn.transform = params.transform;
        spawn.place = params.useTransform;
        // An unsimulated player's car gets 0 here, although its kind is the player's.
        spawn.controllerKind = type == kSpawnPlayer ? 1 : 0;
        spawn.collisionMode = params.collisionMode;
        spawn.teleportSnap = params.snapToGround;
        spawn.teleport = params.teleport;
        spawn.keyframed = params.keyframed;
        spawn.valueA = frozen ? 1 : 0;
        spawn.valueB = params.keepInputMode;
        lastSpawnRow = physicsRow;
        vehicle = gpPhysics->CreateCarStateVehicle(spawn);
    }

    void* sound = nullptr;
    if ((r->flags & VehicleResources::kSoundWanted) && gpVehicleSound)
        sound = gpVehicleSound->AcquireEngine(&car);

    car.AttachPhysicsVehicle(vehicle);
    car.carFlags = uint8_t(car.carFlags & ~CarState::kMotionValid);
    car.display = display;
    // A bike by its display, or by its row when it has none.
    VehicleRowSource& bikeRows = GetVehicleRowSource();
    // A traffic car without a display is never taken for a bike, whatever its row says.
    car.SetBike(display ? display->kind == VehicleBase::kKindBike
                        : type != kSpawnTrafficCar && bikeRows.IsBike(bikeRows.FindCar(uint32_t(car.carId))));
    car.resources = r;
    car.sound = sound;
    // Paired with the decrement in Uninstantiate.
    ++r->refCount;
    return &car;
}

CarState* GSCarState::SpawnVehicle(uint32_t carId, int32_t colourIndex, int32_t rimIndex, uint64_t afterMarketPack,
                                   const CarSpawnParams& params, int32_t slot, int32_t requestFlags, SpawnType type)
{
    // A player's car spawned unsimulated loads no interior, because only kSpawnPlayer asks for
    // one.
    VehicleResources* r = RequestVehicleResources(carId, colourIndex, rimIndex, afterMarketPack, 0, requestFlags,
                                                  type == kSpawnPlayer);
    return r ? Instantiate(r, params, type, slot) : nullptr;
}

CarState* GSCarState::ClaimSlot(uint32_t slot)
{
    if (slot >= kMaxNumVehicles) {
        ::LogAssertFailure(__FILE__, unsigned(__LINE__), "slot < kMaxNumVehicles");
        return nullptr;
    }
    // Does not look at whether the slot is taken and does not reset the car: the caller gets the
    // state as it stands. ClaimFreeSlot checks the mask first.
    SetOccupied(slot, true);
    return &slots[slot];
}

CarState* GSCarState::ClaimFreeSlot()
{
    for (uint32_t i = 0; i < kSlots; ++i)
        if (!IsOccupied(i))
            return ClaimSlot(i);
    // Every slot is taken: the callers give up on a null slot.
    ASSERT(false);
    return nullptr;
}

// Undoes Instantiate step by step while the car's pointers still lead to what must be released. A
// pointer that is no slot of this pool is ignored. The record loses one reference but is neither
// unloaded nor freed, so a caller that wants that must read car->resources beforehand.
void GSCarState::Uninstantiate(CarState* car, bool releaseDriver)
{
    const int32_t slot = SlotOf(car);
    if (slot < 0)
        return;
    // Whoever still reads the car lets go of it before it is torn down.
    if (gCarStateReleaseHooks.released)
        gCarStateReleaseHooks.released(car);
    VehicleResources* r = car->resources;
    car->resources = nullptr;
    if (EntityDriver* driver = car->driver) {
        // The driver is detached either way; releaseDriver only decides whether its show count
        // drops and its avatar goes back to the bank.
        car->DetachDriver();
        if (releaseDriver) {
            // The seat count is the driver's show count.
            if (driver->showCount > 0)
                --driver->showCount;
            driver->SetEnvironmentMap(false, nullptr);
            if (gpScenaric && gpScenaric->avatarBank)
                gpScenaric->avatarBank->ReleaseAvatar(driver);
        }
    }
    // The AI pool lets go of the car it drives; the car itself goes below.
    if (car->aiVehicle && gpAI)
        gpAI->pool.RemoveVehicle(car->aiVehicle, "CarState uninstanciation", false);
    if (car->physicsVehicle) {
        // Crash damage finds the car of a vehicle inside the physics step: the pointer goes
        // under the physics lock.
        PhysicsLock lock;
        // The local copy is needed because the car's pointer is cleared before the vehicle is
        // destroyed.
        PhysicsVehicle* vehicle = car->physicsVehicle;
        car->physicsVehicle = nullptr;
        // The scenario service's copy of the player's vehicle goes with it.
        if (gpScenaric && gpScenaric->playerVehicle == vehicle)
            gpScenaric->playerVehicle = nullptr;
        if (gpAI)
            car->RemoveFromList(&gpAI->gameObjects);
        if (gpPhysics)
            gpPhysics->DestroyVehicle(vehicle);
    }
    // Display and sound are released through the car, so its own pointers to them are cleared only
    // afterwards.
    if (car->display && gpCarDisplay)
        gpCarDisplay->ReleaseVehicle(car);
    if (car->sound && gpVehicleSound)
        gpVehicleSound->ReleaseEngine(car);
    car->carId = car->colourIndex = car->rimIndex = -1;
    car->display = nullptr;
    car->sound = nullptr;
    car->aiVehicle = nullptr;
    if (r)
        --r->refCount;
    SetOccupied(uint32_t(slot), false);
    car->Reset();
}

void GSCarState::Release(CarState* car, bool deferredRelease, bool releaseDriver)
{
    if (SlotOf(car) < 0)
        return;
    // The car stays occupied and intact until the drain. The queue holds only the pointer, not
    // releaseDriver: DrainDeferred passes false, so a queued car's driver is detached but not
    // released.
    if (deferredRelease) {
        deferred.push_back(car);
        return;
    }
    // Read first, because Uninstantiate clears the car's pointer to its record.
    VehicleResources* r = car->resources;
    Uninstantiate(car, releaseDriver);
    if (r) {
        r->Unload();
        FreeVehicleResources(r);
    }
}

void GSCarState::DrainDeferred()
{
    while (!deferred.empty()) {
        CarState* car = deferred.front();
        // Taken off the queue before the release, so the loop moves on even when the car is
        // skipped.
        deferred.pop_front();
        // A car queued twice is gone after its first turn.
        if (!IsOccupied(uint32_t(SlotOf(car))))
            continue;
        Release(car, false, false);
    }
}

int32_t GSCarState::SetSlotUserData(CarState* car, CarStateSlotUser* user)
{
    const int32_t slot = SlotOf(car);
    if (slot < 0)
        return -1;
    // The collision listener follows the user object: null removes it, and replacing one user with
    // another keeps the single registration, so a collision is not recorded twice.
    if (!user)
        car->RemoveCollisionListener(&ForwardCollisionToInfringement);
    else if (!car->HasCollisionListener(&ForwardCollisionToInfringement, car))
        car->AddCollisionListener(&ForwardCollisionToInfringement, car);
    slotUsers[slot] = user;
    return slot;
}

void GSCarState::UninstantiateAll()
{
    // The records stay allocated: the pool's owner frees them.
    for (uint32_t i = 0; i < kSlots; ++i)
        if (IsOccupied(i)) {
            // Saved before the teardown clears it; a slot that was only claimed may have no
            // record.
            VehicleResources* r = slots[i].resources;
            Uninstantiate(&slots[i], false);
            if (r)
                r->Unload();
        }
}

void GSCarState::OnStop()
{
    // Draining first matters: queued cars get their records freed by Release, whereas
    // UninstantiateAll would only unload them. It also leaves no pointer in the queue to a slot
    // that is about to be emptied.
    DrainDeferred();
    UninstantiateAll();
    for (CarState& car : slots)
        car.Reset();
}

bool GSCarState::Init(EngineInstance*)
{
    InstallCarStatePhysicsAnswers();
    InstallCarStateWorldAnswers();
    return true;
}

void GSCarState::Release()
{
    UninstantiateAll();
    // The queued cars were torn down just above, so the entries left would point at free slots.
    deferred.clear();
    RemoveCarStatePhysicsAnswers();
    RemoveCarStateWorldAnswers();
}

int32_t GSCarState::SlotOf(const CarState* car) const
{
    // Compares addresses only, so it never reads through the pointer; the address of slots[5]
    // gives 5.
    if (!car || car < &slots[0] || car >= &slots[kSlots])
        return -1;
    return int32_t(car - &slots[0]);
}

CarState* GSCarState::FindByPhysicsVehicle(const PhysicsVehicle* vehicle)
{
    for (uint32_t i = 0; i < kSlots; ++i)
        if (IsOccupied(i) && slots[i].physicsVehicle == vehicle)
            return &slots[i];
    return nullptr;
}

void GSCarState::AddEventListener(CarState* car, CarStateEventListener* listener, void* userData)
{
    const int32_t slot = SlotOf(car);
    if (slot < 0)
        return;
    // Entries are kept by slot number and not checked for duplicates: a listener added twice takes
    // two of the four entries and needs two removals.
    for (ListenerEntry& entry : listeners[slot])
        if (!entry.listener) {
            entry.listener = listener;
            entry.userData = userData;
            return;
        }
}

void GSCarState::RemoveEventListener(CarState* car, CarStateEventListener* listener)
{
    // Free entries hold a null listener, so a null argument would otherwise match one of them and
    // count as removed.
    if (!listener)
        return;
    const int32_t slot = SlotOf(car);
    if (slot >= 0)
        for (ListenerEntry& entry : listeners[slot])
            if (entry.listener == listener) {
                // The gap is left open, and the next registration for this slot fills the first
                // one.
                entry = ListenerEntry{};
                return;
            }
    LOG_WARN("Could not find callback %p in GSCarState!\n", static_cast<void*>(listener));
}
