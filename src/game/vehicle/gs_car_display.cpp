#include "game/vehicle/gs_car_display.h"

#include "core/logger.h"
#include "gs_intro_pool.h"

#include <cstring>
#include <new>

bool GSCarDisplay::introReservationMade = false;

namespace {

// The slot groups in slot-number order: kind and count.
struct BankSlotGroup {
    uint8_t kind;
    uint32_t count;
};
constexpr BankSlotGroup kBankSlotGroups[] = {
    {GSCarDisplay::kSlotExterior, 6}, {GSCarDisplay::kSlotRim, 12}, {GSCarDisplay::kSlotTraffic, 8},
    {GSCarDisplay::kSlotExterior, 4}, {GSCarDisplay::kSlotRim, 8},  {GSCarDisplay::kSlotInterior, 1},
};

} // namespace

GSCarDisplay::GSCarDisplay() = default;

GSCarDisplay::~GSCarDisplay()
{
    if (gpCarDisplay == this)
        gpCarDisplay = nullptr;
}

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

bool GSCarDisplay::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    gpCarDisplay = this;
    GetIntroReleaseHooks().releaseIntroCars = [] {
        if (gpCarDisplay)
            gpCarDisplay->ReleaseIntroReservation();
    };
    uint8_t* block = gpIntroPool ? gpIntroPool->GetCarDisplayBlock() : nullptr;
    if (!block)
        return false;
    arena = block;
    arenaCursor = 0;
    std::memset(arena, 0xDD, kArenaBlockSize);
    bankObjects = std::make_unique<BankVehicle[]>(kBankSlots);
    bankSlotCount = 0;
    for (const BankSlotGroup& group : kBankSlotGroups)
        AddBankSlots(group.kind, group.count);
    return bankSlotCount == kBankSlots;
}

void GSCarDisplay::Release()
{
    for (uint32_t i = 0; i < bankSlotCount; ++i)
        if (bankSlots[i].bank)
            bankSlots[i].bank->Unload();
    if (gpCarDisplay == this) {
        GetIntroReleaseHooks().releaseIntroCars = nullptr;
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

void GSCarDisplay::ResetBank(BankVehicle* bank)
{
    // A post-load still queued on the worker runs first (Unload waits for it).
    bank->Unload();
    bank->~BankVehicle();
    new (bank) BankVehicle();
}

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
        slot.free = 0;
        ResetBank(slot.bank);
        out->bank = slot.bank;
        out->buffer = slot.buffer;
        return true;
    }
    return false;
}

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
    for (uint32_t i = 0; i < kIntroReservedSlots && i < bankSlotCount; ++i)
        bankSlots[i].free = 0;
}

void GSCarDisplay::ReleaseIntroReservation()
{
    introReserved = false;
    for (uint32_t i = 0; i < kIntroReservedSlots && i < bankSlotCount; ++i) {
        bankSlots[i].free = 1;
        ResetBank(bankSlots[i].bank);
    }
}

uint32_t GSCarDisplay::CountFreeSlots(uint8_t kind) const
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < bankSlotCount; ++i)
        n += bankSlots[i].free && bankSlots[i].kind == kind;
    return n;
}
