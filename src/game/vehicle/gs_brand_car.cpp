/*
 * Keeps a fixed set of parked cars, each held by a requester pointer, and builds them over several
 * frames. AddCar starts the resource load, Update queues the record once the load is done, and the
 * worker's instanciate only raises the ready flag. A later Update sees that flag and builds the
 * car in a car-state slot, so the pool is not touched from the worker. ReleaseRecord takes a
 * record back to free from whichever stage it has reached. The service reaches the engine through
 * BrandCarServices, while the atomics queued and ready are what the two threads share.
 */
#include "game/vehicle/gs_brand_car.h"

#include "core/logger.h"
#include "database/gs_database.h"
#include "filesystem/gs_file.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/gs_car_display.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_resources.h"
#include "krv_instance.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "world/gs_world_streaming.h"

#include <cmath>

// ---- the running services ----------------------------------------------------------------------

BrandCarServices::CarRow BrandCarServices::DescribeCar(uint32_t carId)
{
    // Each lookup feeds the next, and the row is returned even when something is not found: AddCar
    // logs all of it before deciding.
    CarRow row;
    row.database = gpDatabase;
    if (!gpDatabase)
        return row;
    row.car = gpDatabase->FindCar(carId);
    row.bitField = gpDatabase->GetCarFlags(row.car);
    row.brand = gpDatabase->GetCarBrand(row.car);
    row.brandFlags = gpDatabase->GetBrandFlags(row.brand);
    return row;
}

VehicleResources* BrandCarServices::LoadResources(uint32_t carId)
{
    VehicleResources* r = gpCarState ? gpCarState->AllocVehicleResources() : nullptr;
    if (!r)
        return nullptr;
    // The default rim, colour 1, request flags 16, no pack, read and bound within the call.
    if (!r->Load(carId, -1, 1, 16, 0, 0, false)) {
        // A failed load gives the resources back at once, so the caller gets either a started load
        // or null.
        gpCarState->FreeVehicleResources(r);
        return nullptr;
    }
    return r;
}

bool BrandCarServices::IsLoaded(VehicleResources* resources)
{
    return resources && resources->IsLoaded();
}

int32_t BrandCarServices::CarIdOf(const VehicleResources* resources)
{
    return resources ? int32_t(resources->carId) : -1;
}

void BrandCarServices::UnloadAndFree(VehicleResources* resources)
{
    if (!resources)
        return;
    // The contents are unloaded before the resources return to the pool, where another car could
    // claim them.
    resources->Unload();
    if (gpCarState)
        gpCarState->FreeVehicleResources(resources);
}

void BrandCarServices::WaitForRequests()
{
    // ReleaseRecord relies on this wait both for a record still in the worker's list and for a
    // load still in flight.
    if (gpFile)
        gpFile->WaitAllRequests();
    if (gpEngineInstance)
        gpEngineInstance->FlushResources(false);
}

bool BrandCarServices::QueueResource(StreamedResource* resource)
{
    // A missing engine answers false just like a full list, so Update puts the record back and
    // tries again next frame.
    return gpEngineInstance && gpEngineInstance->QueueResource(resource);
}

CarState* BrandCarServices::BuildParkedCar(VehicleResources* resources, const Matrix44& transform)
{
    // Everything needed is checked before a slot is claimed, so this early return has nothing to
    // undo.
    if (!resources || !gpCarState || !gpCarDisplay || !gpDatabase)
        return nullptr;
    CarState* car = gpCarState->ClaimFreeSlot();
    if (!car)
        return nullptr;
    car->Reset();
    car->kind = kCarKindParked;
    car->simulated = 1;
    car->carFlags = uint8_t(car->carFlags & ~CarState::kShowroom);
    car->carId = int32_t(resources->carId);
    car->colourIndex = resources->colourIndex;
    car->rimIndex = resources->rimIndex;
    car->motion.recovery.recoveryState = 0;
    car->motion.ResetRecovery();
    // The chosen car's display, which listens to the car state from its set-up; without one
    // the slot goes back and no car is built.
    const uint32_t chosen = GSCarState::ChooseCarRow(resources->carId);
    // The chosen row can differ from the resources' own car id, and it replaces that id before the
    // display is acquired for the car.
    car->carId = int32_t(chosen);
    VehicleBase* display = GSCarState::AcquireDisplay(*car, *resources, false);
    // No reference on the resources has been counted yet, so they remain the caller's, and
    // BuildRecord unloads them when it gets null.
    if (!display) {
        gpCarState->SetOccupied(uint32_t(car->slotIndex), false);
        car->Reset();
        return nullptr;
    }
    PhysicsVehicle* vehicle = nullptr;
    // The vehicle may stay null, and the car is still built as display only. Update then keeps
    // writing its transform, as no physics vehicle holds its place.
    if (resources->createPhysics && gpPhysics) {
        VehicleRowSource& rows = GetVehicleRowSource();
        const uint32_t physicsRow = GSCarState::PhysicsRowOf(chosen);
        BankVehicle* bank = resources->exterior.bank;
        // The fallback vehicles drive without a pack.
        VehiclePerfPack pack;
        const bool packed = physicsRow == chosen && rows.FindPerfPack(resources->afterMarketPack, &pack);
        // Non-player, simulated.
        vehicle = gpPhysics->CreateVehicle(bank ? bank->GetCollisionFactory() : nullptr, transform,
                                           rows.FindCar(physicsRow), nullptr, packed ? &pack : nullptr, 1, 0);
    }
    car->display = display;
    car->AttachPhysicsVehicle(vehicle);
    car->carFlags = uint8_t(car->carFlags & ~CarState::kMotionValid);
    car->resources = resources;
    // The reference is counted only here, after the last step that can give up on the car.
    ++resources->refCount;
    if (vehicle) {
        // The braces limit the lock to the teleport.
        PhysicsLock lock;
        vehicle->Teleport(transform, true);
    }
    return car;
}

void BrandCarServices::Uninstantiate(CarState* car)
{
    if (gpCarState && car)
        gpCarState->Uninstantiate(car, false);
}

bool BrandCarServices::HasPhysicsVehicle(const CarState* car)
{
    return car && car->physicsVehicle;
}

// The world transform stays absolute while the interpolated one is relative to the streaming
// origin: x 1000 with the origin at 900 gives 100. The subtracted w is 0, so the position keeps
// its own w. The result goes stale when the origin moves, so the call has to be repeated for a car
// without physics.
void BrandCarServices::ApplyTransform(CarState* car, const Matrix44& transform)
{
    if (!car)
        return;
    car->motion.worldTransform = transform;
    car->motion.interpolatedTransform = transform;
    if (gpWorldStreaming) {
        const Vec4 o = gpWorldStreaming->GetOrigin();
        car->motion.interpolatedTransform.row[3] = transform.row[3] - Vec4{o.x, o.y, o.z, 0.0f};
    }
}

bool BrandCarServices::GetPlayerPosition(Vec4& position)
{
    // Without a player car the position is left unwritten, and ReleaseFarthest then chooses
    // without distances.
    const CarState* player = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    if (!player)
        return false;
    position = player->motion.worldTransform.row[3];
    return true;
}

// ---- records -----------------------------------------------------------------------------------

void BrandCar::instanciate()
{
    // Runs on the resource worker: nothing of the car-state pool is touched here.
    queued.store(false, std::memory_order_release);
    // Ready is stored last, with release order: when Update reads it as true with acquire, it also
    // sees queued already cleared.
    ready.store(true, std::memory_order_release);
}

// ---- the service -------------------------------------------------------------------------------

GSBrandCar::GSBrandCar(BrandCarServices* s)
{
    SetServices(s);
    gpBrandCar = this;
}

GSBrandCar::~GSBrandCar()
{
    // The global is cleared only if it still points here, so destroying an older service leaves a
    // newer one in place.
    if (gpBrandCar == this)
        gpBrandCar = nullptr;
}

bool GSBrandCar::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    suspended = false;
    return true;
}

uint32_t GSBrandCar::CountRequested() const
{
    uint32_t n = 0;
    for (const BrandCar& car : cars)
        n += car.requester != nullptr;
    return n;
}

void GSBrandCar::AddCar(const void* requester, uint32_t carId, const Matrix44& transform)
{
    const BrandCarServices::CarRow row = services->DescribeCar(carId);
    LOG_DEBUG("addCar %d: suspended=%d db=%p entry=%p bitField=%08X brand=%p brandFlags=%08X\n", int32_t(carId),
              int32_t(suspended), row.database, static_cast<const void*>(row.car), row.bitField,
              static_cast<const void*>(row.brand), row.brandFlags);
    // Bit 0 must be set in both the car's flags and the brand's flags; one without the other is
    // refused.
    if (suspended || !requester || !row.database || !row.car || !(row.bitField & 1u) || !row.brand ||
        !(row.brandFlags & 1u))
        return;
    BrandCar* free = nullptr;
    // The scan goes on after a free record is found, because the same requester may sit further
    // along. This keeps each requester to one record and makes a repeated call harmless.
    for (BrandCar& car : cars) {
        if (car.requester == requester)
            return;
        if (!free && !car.requester)
            free = &car;
    }
    if (!free) {
        LOG_WARN("No free brand car slot for car %d (%d in flight)\n", int32_t(carId), int32_t(kMaxCars));
        return;
    }
    const Vec4& p = transform.row[3];
    LOG_DEBUG("Brand car %d requested at (%.1f, %.1f, %.1f)\n", int32_t(carId), double(p.x), double(p.y),
              double(p.z));
    // If the load fails, the requester below stays null, so the record still counts as free for
    // the next AddCar, and Update passes over it for lack of resources.
    free->resources = services->LoadResources(carId);
    free->carState = nullptr;
    free->transform = transform;
    free->requester = free->resources ? requester : nullptr;
    free->ready.store(false, std::memory_order_relaxed);
    free->state = BrandCar::kBanksRequested;
}

void GSBrandCar::RemoveCar(const void* requester)
{
    if (!requester)
        return;
    // The first match is enough, since AddCar refuses a requester that already has a record.
    for (BrandCar& car : cars)
        if (car.requester == requester) {
            ReleaseRecord(car);
            return;
        }
}

void GSBrandCar::ReleaseFarthest(int32_t count)
{
    const int32_t n = int32_t(CountRequested());
    // Makes room for count more cars under the kept limit: with two places left and a count of 5,
    // three records go. Zero or less releases nothing.
    int32_t excess = count - (kKeptRequested - n);
    Vec4 player;
    const bool hasPlayer = services->GetPlayerPosition(player);
    for (; excess > 0; --excess) {
        BrandCar* chosen = nullptr;
        float farthest = -1.0f;
        for (BrandCar& car : cars) {
            if (!car.requester)
                continue;
            // With no player to measure from, the first requested record is taken.
            if (!hasPlayer) {
                chosen = &car;
                break;
            }
            // Height is ignored and squared distances are compared, which gives the same order
            // without a root. The start value of -1 lets a car at distance 0 be chosen too.
            const float dx = car.transform.row[3].x - player.x;
            const float dz = car.transform.row[3].z - player.z;
            const float d = dx * dx + dz * dz;
            if (d > farthest) {
                farthest = d;
                chosen = &car;
            }
        }
        if (!chosen)
            return;
        ReleaseRecord(*chosen);
    }
}

void GSBrandCar::ReleaseRecord(BrandCar& car)
{
    // A queued record is in the worker's list: it has run before anything is given back.
    if (car.state == BrandCar::kQueued || car.queued.load(std::memory_order_acquire))
        services->WaitForRequests();
    // The car is taken down before the resources it was built from are unloaded.
    if (car.carState) {
        services->Uninstantiate(car.carState);
        services->UnloadAndFree(car.resources);
    } else if (car.resources) {
        // A load still in flight is waited for, so nothing is written into resources that have
        // been given back.
        if (!services->IsLoaded(car.resources))
            services->WaitForRequests();
        services->UnloadAndFree(car.resources);
    }
    car.carState = nullptr;
    car.resources = nullptr;
    car.requester = nullptr;
    // The worker may have raised this flag for the old request; left set, it would let the
    // record's next use be built too early.
    car.ready.store(false, std::memory_order_relaxed);
    car.state = BrandCar::kFree;
}

void GSBrandCar::BuildRecord(BrandCar& car)
{
    car.ready.store(false, std::memory_order_relaxed);
    // The transform is the one stored by AddCar, as the requester is not asked again at build
    // time.
    CarState* built = car.resources ? services->BuildParkedCar(car.resources, car.transform) : nullptr;
    car.carState = built;
    if (built)
        services->ApplyTransform(built, car.transform);
    LOG_DEBUG("Brand car %d %s\n", car.resources ? services->CarIdOf(car.resources) : -1,
              built ? "instanciated" : "FAILED to instanciate");
    if (built) {
        car.state = BrandCar::kInstantiated;
        return;
    }
    // On failure the record becomes free again, so the same requester can ask anew through AddCar.
    if (car.resources)
        services->UnloadAndFree(car.resources);
    car.resources = nullptr;
    car.requester = nullptr;
    car.state = BrandCar::kFree;
}

void GSBrandCar::Update(float, float)
{
    for (BrandCar& car : cars) {
        switch (car.state) {
        case BrandCar::kBanksRequested:
            if (car.resources && services->IsLoaded(car.resources)) {
                car.state = BrandCar::kQueued;
                // State and flag are set before queueing because the worker may run instanciate at
                // once. Setting queued afterwards could overwrite the worker's false and leave the
                // record looking queued.
                car.queued.store(true, std::memory_order_release);
                if (!services->QueueResource(&car)) {
                    // A full job list: the record waits for the next frame.
                    car.queued.store(false, std::memory_order_release);
                    car.state = BrandCar::kBanksRequested;
                }
            }
            break;
        case BrandCar::kQueued:
            // The build happens here, on the updating thread, and not in the worker's callback.
            if (car.ready.load(std::memory_order_acquire))
                BuildRecord(car);
            break;
        case BrandCar::kInstantiated:
            // Repeated every frame so that the interpolated position follows a moving streaming
            // origin.
            if (car.carState && !services->HasPhysicsVehicle(car.carState))
                services->ApplyTransform(car.carState, car.transform);
            break;
        default:
            break;
        }
    }
}

void GSBrandCar::OnStop()
{
    // Free records pass through as well: they hold no car and no resources, so only their fields
    // are reset.
    for (BrandCar& car : cars)
        ReleaseRecord(car);
}

void GSBrandCar::Release()
{
    // Running this after OnStop is harmless, since the records are then already empty.
    for (BrandCar& car : cars)
        ReleaseRecord(car);
}
