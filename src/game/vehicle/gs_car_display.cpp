/*
 * Manages the memory and slots that car displays are made from, and passes display requests on to
 * the vehicle pools. Init cuts one block borrowed from the intro pool into bank buffers of fixed
 * kinds and allocates the material blocks separately. Displays then take bank slots and blocks and
 * give them back, with a free or in-use mark as the only record of ownership. The first slots can
 * be held for the intro cars until the intro is released. Update and Draw drive the pools while
 * the service is enabled.
 */
#include "game/vehicle/gs_car_display.h"
#include "game/vehicle/car_display_render_answers.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "game/vehicle/car_display_panel.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_common.h"
#include "game/vehicle/vehicle_bike.h"
#include "game/vehicle/vehicle_car.h"
#include "game/vehicle/vehicle_display_pools.h"
#include "game/vehicle/vehicle_traffic.h"
#include "gs_intro_pool.h"
#include "player_data/ruvane_settings.h"
#include "render/file_collection_3d.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "world/weather/gs_weather.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <new>

// Static, so the intro reservation is made once per run of the program, even if the service is
// stopped, started again or recreated.
bool GSCarDisplay::introReservationMade = false;

namespace {

// The slot groups in slot-number order: kind and count.
struct BankSlotGroup {
    uint8_t kind;
    uint32_t count;
};
// The order fixes the slot numbers: exteriors 0-5, rims 6-17, traffic 18-25, exteriors 26-29, rims
// 30-37 and the interior 38. The intro reservation covers the lowest numbers, so moving a group
// changes what it holds. The sum, 39, has to equal kBankSlots or Init fails.
constexpr BankSlotGroup kBankSlotGroups[] = {
    {GSCarDisplay::kSlotExterior, 6}, {GSCarDisplay::kSlotRim, 12}, {GSCarDisplay::kSlotTraffic, 8},
    {GSCarDisplay::kSlotExterior, 4}, {GSCarDisplay::kSlotRim, 8},  {GSCarDisplay::kSlotInterior, 1},
};

} // namespace

GSCarDisplay::GSCarDisplay() : pools(std::make_unique<VehicleDisplayPools>()) {}

GSCarDisplay::~GSCarDisplay()
{
    ReleaseDisplayMemory();
    pools.reset();
    RemoveModeLoopFollower(this);
    if (gpCarDisplay == this) {
        RemoveCarDisplayRenderAnswers();
        gpCarDisplay = nullptr;
    }
}

// The bytes of the arena that one slot of this kind takes up.
uint32_t GSCarDisplay::GetKindCapacity(uint8_t kind)
{
    switch (kind) {
    case kSlotTraffic:
        return kTrafficBankCapacity;
    case kSlotExterior:
        return kExteriorBankCapacity;
    case kSlotRim:
        return kRimBankCapacity;
    case kSlotInterior:
        return kInteriorBankCapacity;
    default:
        return 0;
    }
}

namespace {

// Releasing the intro gives the intro cars' reservation back, for the service that exists.
struct CarDisplayIntroReleaseFollower final : IntroReleaseFollower {
    // The follower is one static object that outlives any service, so it goes through gpCarDisplay
    // and does nothing when there is none.
    void FollowIntroRelease() override
    {
        if (gpCarDisplay)
            gpCarDisplay->ReleaseIntroReservation();
    }
} gCarDisplayIntroRelease;

} // namespace

bool GSCarDisplay::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    gpCarDisplay = this;
    InstallCarDisplayRenderAnswers();
    AddModeLoopFollower(this);
    // Removed before it is added, so that a repeated Init does not leave the follower registered
    // twice.
    RemoveIntroReleaseFollower(&gCarDisplayIntroRelease);
    AddIntroReleaseFollower(&gCarDisplayIntroRelease, kIntroReleaseCars);
    pools->InitialiseAll();
    // The arena is borrowed from the intro pool: this class never frees it, and the block has to
    // outlive every bank that reads from it.
    uint8_t* block = gpIntroPool ? gpIntroPool->GetCarDisplayBlock() : nullptr;
    if (!block)
        return false;
    if (!AllocateDisplayMemory())
        return false;
    // The first-person bike's helmet from the shared car bank.
    if (gpCarCommon) {
        helmet = gpCarCommon->GetCollection3D().InstantiateHierarchy(ComputeNameKey("HELMET"));
        helmetMaterials[0] = gpCarCommon->FindMaterial(ComputeNameKey("HELMET_G"));
        helmetMaterials[1] = gpCarCommon->FindMaterial(ComputeNameKey("HELMET_M"));
        for (Material* m : helmetMaterials)
            if (m)
                m->bucketId = 40;
    }
    // Assigned even when no helmet was found, so that bikes do not keep a node from an earlier
    // start.
    VehicleBike::helmetNode = helmet;
    arena = block;
    arenaCursor = 0;
    std::memset(arena, 0xDD, kArenaBlockSize);
    // The slots point into this array, so it must neither be replaced nor freed while a slot is
    // handed out.
    bankObjects = std::make_unique<BankVehicle[]>(kBankSlots);
    bankSlotCount = 0;
    for (const BankSlotGroup& group : kBankSlotGroups)
        AddBankSlots(group.kind, group.count);
    // False when the arena ran out before every group had its slots.
    return bankSlotCount == kBankSlots;
}

void GSCarDisplay::Release()
{
    RemoveModeLoopFollower(this);
    // The helmet can only go back to the collection it came from, so this service should be
    // released while GSCarCommon still exists.
    if (helmet && gpCarCommon)
        gpCarCommon->GetCollection3D().FreeHierarchy(helmet);
    helmet = nullptr;
    helmetMaterials[0] = helmetMaterials[1] = nullptr;
    if (VehicleBike::helmetNode)
        VehicleBike::helmetNode = nullptr;
    reflectionVehicle = nullptr;
    reflectionCarState = nullptr;
    // The displays go first, because they use the material blocks and banks that are given up
    // next.
    pools->ReleaseAll();
    ReleaseDisplayMemory();
    for (uint32_t i = 0; i < bankSlotCount; ++i)
        if (bankSlots[i].bank)
            bankSlots[i].bank->Unload();
    // The follower is shared, so only the service that gpCarDisplay names takes it out. The
    // pointer itself stays set until the destructor.
    if (gpCarDisplay == this) {
        RemoveIntroReleaseFollower(&gCarDisplayIntroRelease);
    }
}

void GSCarDisplay::OnStart()
{
    GameSystem::OnStart();
    if (introReservationMade)
        return;
    introReservationMade = true;
    ReserveIntroSlots();
}

void GSCarDisplay::AddBankSlots(uint8_t kind, uint32_t count)
{
    const uint32_t capacity = GetKindCapacity(kind);
    for (uint32_t i = 0; i < count && bankSlotCount < kBankSlots; ++i) {
        // Bank images are read in place: every buffer starts 16-byte aligned.
        arenaCursor = (arenaCursor + 15) & ~uint64_t(15);
        // The test uses the rounded cursor: 100 has become 112, so the padding counts against the
        // block too. A slot that does not fit ends the group early, and Init sees the shortfall in
        // bankSlotCount.
        if (arenaCursor + capacity > kArenaBlockSize)
            return;
        BankSlotEntry& slot = bankSlots[bankSlotCount];
        slot.bank = &bankObjects[bankSlotCount];
        ResetBank(slot.bank);
        slot.buffer = arena + arenaCursor;
        slot.kind = kind;
        slot.free = 1;
        arenaCursor += capacity;
        ++bankSlotCount;
    }
}

// Brings a bank back to its freshly constructed state at the same address, so the pointers in
// bankSlots and those handed out earlier still name a live object.
void GSCarDisplay::ResetBank(BankVehicle* bank)
{
    // A post-load still queued on the worker runs first (Unload waits for it).
    bank->Unload();
    bank->~BankVehicle();
    new (bank) BankVehicle();
}

// Hands out the lowest-numbered free slot of the kind. With exterior slots 0 to 5 taken or
// reserved, the next exterior request gets slot 26. When none is free it answers false and leaves
// the output as it was, so the caller must check the result before using it.
bool GSCarDisplay::AcquireBankSlot(uint8_t kind, VehicleBankSlot* pOutEntry)
{
    if (!pOutEntry) {
        ASSERT(pOutEntry);
        return false;
    }
    VehicleBankSlot* out = pOutEntry;
    for (uint32_t i = 0; i < bankSlotCount; ++i) {
        BankSlotEntry& slot = bankSlots[i];
        if (!slot.free || slot.kind != kind)
            continue;
        // Marked as taken before the bank is reset and handed over; it stays so until
        // ReleaseBankSlot or the end of the intro reservation.
        slot.free = 0;
        ResetBank(slot.bank);
        out->bank = slot.bank;
        out->buffer = slot.buffer;
        return true;
    }
    return false;
}

// Finds the slot by its bank pointer and ignores a null or unknown one. The caller's copy keeps
// its pointers, but they must not be used afterwards, as the next acquire of that kind may hand
// the same bank and buffer to another display.
void GSCarDisplay::ReleaseBankSlot(const VehicleBankSlot& released)
{
    if (!released.bank)
        return;
    for (uint32_t i = 0; i < bankSlotCount; ++i) {
        if (bankSlots[i].bank != released.bank)
            continue;
        bankSlots[i].free = 1;
        ResetBank(bankSlots[i].bank);
    }
}

void GSCarDisplay::ReserveIntroSlots()
{
    introReserved = true;
    // Only the free mark changes, so AcquireBankSlot passes these slots over. The banks themselves
    // are not reset here.
    for (uint32_t i = 0; i < kIntroReservedSlots && i < bankSlotCount; ++i)
        bankSlots[i].free = 0;
    LOG_DEBUG("Car display: intro slots 0 to %u reserved\n", unsigned(kIntroReservedSlots - 1));
}

void GSCarDisplay::ReleaseIntroReservation()
{
    introReserved = false;
    // Frees and resets these slots whoever holds them, so the intro cars must have stopped using
    // their banks by now.
    for (uint32_t i = 0; i < kIntroReservedSlots && i < bankSlotCount; ++i) {
        bankSlots[i].free = 1;
        ResetBank(bankSlots[i].bank);
    }
    LOG_DEBUG("Car display: intro slots 0 to %u free again\n", unsigned(kIntroReservedSlots - 1));
}

uint32_t GSCarDisplay::CountFreeSlots(uint8_t kind) const
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < bankSlotCount; ++i)
        n += bankSlots[i].free && bankSlots[i].kind == kind;
    return n;
}

// ---- display pools

VehicleCar* GSCarDisplay::AcquireCar(CarState* car, VehicleBankSlot* exterior, VehicleBankSlot* interior,
                                     VehicleBankSlot* rimA, VehicleBankSlot* rimB)
{
    return pools->AcquireCar(car, exterior, interior, rimA, rimB);
}

VehicleBike* GSCarDisplay::AcquireBike(CarState* car, VehicleBankSlot* exterior, VehicleBankSlot* interior,
                                       VehicleBankSlot* rimA, VehicleBankSlot* rimB)
{
    return pools->AcquireBike(car, exterior, interior, rimA, rimB);
}

VehicleTraffic* GSCarDisplay::AcquireTraffic(CarState* car, VehicleBankSlot* exterior)
{
    return pools->AcquireTraffic(car, exterior);
}

// Gives a car's display back to the pool it came from. A null car, or one that never got a
// display, is passed over; a car that has a display which no pool knows is a broken state and ends
// in FATAL.
void GSCarDisplay::ReleaseVehicle(CarState* car)
{
    int32_t pool = -1;
    VehicleBase* display = pools->Find(car, &pool);
    if (!display) {
        // A car whose display could not be set up never got one: nothing to give back.
        if (!car || !car->display)
            return;
        FATAL("Tried to unstream car state '%p' that's not part of any pool (somehow)", static_cast<void*>(car));
    }
    // Cleared before the pool takes the display back, so that neither pointer refers to a released
    // vehicle. Displays of pool 2 are not compared.
    if (pool != 2 && display == reflectionVehicle) {
        reflectionVehicle = nullptr;
        reflectionCarState = nullptr;
    }
    pools->Release(display, pool);
}

void GSCarDisplay::SetReflectionVehicle(VehicleBase* vehicle)
{
    // The old vehicle loses its environment maps before the new one gets them, so at most one is
    // bound through here. Passing the current vehicle again unbinds and rebinds it; null only
    // unbinds.
    if (reflectionVehicle)
        reflectionVehicle->BindEnvironmentMaps(nullptr, false, nullptr);
    reflectionVehicle = vehicle;
    reflectionCarState = vehicle ? vehicle->carState : nullptr;
    if (vehicle)
        vehicle->BindEnvironmentMaps(nullptr, true, nullptr);
}

void GSCarDisplay::EnableVehicleEmitters(bool on)
{
    pools->EnableEmitters(on);
}

void GSCarDisplay::SetCinematicRendering(bool on)
{
    pools->SetCinematicRendering(on);
}

void GSCarDisplay::Update(float time, float delta)
{
    // While the service is disabled the weather refresh below stops along with the displays.
    if (!enabled)
        return;
    if (gpWeather)
        gpWeather->RefreshIfDirty();
    pools->UpdateAll(time, delta);
}

void GSCarDisplay::Draw(float /*delta*/)
{
    if (enabled)
        pools->DrawAll();
}

void GSCarDisplay::DrawDebug(float /*delta*/)
{
    // The settings are saved only in a frame where the panel answers true.
    if (DrawCarDisplayPanel(*pools))
        SaveSettings();
}

// ---- blocks

bool GSCarDisplay::MakeBlockPool(BlockPool& pool)
{
    FreeBlockPool(pool);
    // The nothrow form gives null on failure, so that Init can report it by returning false
    // instead of an exception leaving the function.
    pool.memory = static_cast<uint8_t*>(::operator new(kBlockPoolBytes, std::align_val_t(16), std::nothrow));
    if (!pool.memory)
        return false;
    std::memset(pool.memory, 0xDD, kBlockPoolBytes);
    // Block i starts at i * kBlockBytes, so kBlocksPerPool * kBlockBytes must not exceed
    // kBlockPoolBytes.
    for (uint32_t i = 0; i < kBlocksPerPool; ++i)
        pool.entries[i] = {pool.memory + i * kBlockBytes, nullptr, kSlotNone, 1};
    return true;
}

// Memory from the aligned operator new must go back through the delete that takes the same
// alignment. Resetting the pool afterwards makes a second call harmless and forgets all entries,
// including those still handed out.
void GSCarDisplay::FreeBlockPool(BlockPool& pool)
{
    if (pool.memory)
        ::operator delete(pool.memory, std::align_val_t(16));
    pool = BlockPool{};
}

// Takes the first free block, or answers null when all are in use. The contents are not cleared
// for the caller.
uint8_t* GSCarDisplay::AcquireBlock(BlockPool& pool)
{
    for (BlockEntry& entry : pool.entries)
        if (entry.block && entry.free) {
            entry.free = 0;
            return entry.block;
        }
    return nullptr;
}

void GSCarDisplay::ReleaseBlock(BlockPool& pool, uint8_t* block)
{
    // The pointer must be the start of a block, exactly as AcquireBlock returned it; null or any
    // other address matches no entry and changes nothing.
    for (BlockEntry& entry : pool.entries)
        if (block && entry.block == block) {
            entry.free = 1;
            std::memset(block, 0xDD, 12800);
        }
}

uint8_t* GSCarDisplay::AcquireTrafficMaterials()
{
    // A block whose allocation failed is null and is passed over, so a shortage of memory only
    // lowers the number of traffic cars that can get materials at once.
    for (uint32_t i = 0; i < kTrafficBlocks; ++i)
        if (trafficBlocks[i] && !trafficInUse[i]) {
            trafficInUse[i] = true;
            return trafficBlocks[i];
        }
    return nullptr;
}

void GSCarDisplay::ReleaseTrafficMaterials(const uint8_t* block)
{
    for (uint32_t i = 0; i < kTrafficBlocks; ++i)
        if (block && trafficBlocks[i] == block)
            trafficInUse[i] = false;
}

// Frees whatever an earlier call left before allocating again. Only the two block pools are
// required: if one fails the answer is false, and what was already allocated stays until the next
// ReleaseDisplayMemory. A calibration region or traffic block that fails stays null and does not
// change the result.
bool GSCarDisplay::AllocateDisplayMemory()
{
    ReleaseDisplayMemory();
    if (!MakeBlockPool(blocksA) || !MakeBlockPool(blocksB))
        return false;
    for (uint8_t*& region : calibration) {
        region = static_cast<uint8_t*>(::operator new(kTrafficBlockBytes, std::align_val_t(16), std::nothrow));
        if (region)
            std::memset(region, 0, kTrafficBlockBytes);
    }
    for (uint8_t*& traffic : trafficBlocks)
        traffic = static_cast<uint8_t*>(::operator new(kTrafficBlockBytes, std::align_val_t(16), std::nothrow));
    std::fill(trafficInUse, trafficInUse + kTrafficBlocks, false);
    return true;
}

// Can be called repeatedly, as Release, the destructor and AllocateDisplayMemory all do, because
// each pointer is nulled once freed. Blocks still in use are freed as well, so their holders have
// to be done with them first.
void GSCarDisplay::ReleaseDisplayMemory()
{
    FreeBlockPool(blocksA);
    FreeBlockPool(blocksB);
    for (uint8_t*& region : calibration) {
        if (region)
            ::operator delete(region, std::align_val_t(16));
        region = nullptr;
    }
    for (uint32_t i = 0; i < kTrafficBlocks; ++i) {
        if (trafficBlocks[i])
            ::operator delete(trafficBlocks[i], std::align_val_t(16));
        trafficBlocks[i] = nullptr;
        trafficInUse[i] = false;
    }
}
