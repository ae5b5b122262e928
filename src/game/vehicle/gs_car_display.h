#pragma once
// GSCarDisplay: the service that owns the vehicle display objects and the memory their banks
// load into. Its bank arena, a part of the intro memory pool, holds the load buffers of 39
// bank slots of four kinds, which it lends to the vehicle resources; while the intro runs the
// first 26 slots are reserved. It also chooses the one vehicle that shows the live
// reflection map.

#include "core/logger.h"
#include "game/vehicle/bank_vehicle.h"
#include "game_system.h"
#include "gs_intro_pool.h"

#include <cstdint>
#include <memory>

class CarState;
class VehicleBase;

class GSCarDisplay : public GameSystem {
public:
    // Bank slot kinds.
    static constexpr uint8_t kSlotTraffic = 0;
    static constexpr uint8_t kSlotExterior = 1;
    static constexpr uint8_t kSlotRim = 2;
    static constexpr uint8_t kSlotInterior = 3;
    static constexpr uint8_t kSlotNone = 4;
    static constexpr uint32_t kBankSlots = 39;
    // Slots 0 to 25 are held while the intro runs.
    static constexpr uint32_t kIntroReservedSlots = 26;
    // The load buffers' total; they lie back to back in table order, each 16-byte aligned,
    // in the intro pool's car display block.
    static constexpr uint64_t kArenaSize = 53435423;
    static constexpr uint64_t kArenaBlockSize = GSIntroPool::kPoolSize - GSIntroPool::kCarDisplayOffset;

    struct BankSlotEntry {
        BankVehicle* bank = nullptr;
        uint8_t* buffer = nullptr;
        uint8_t kind = kSlotNone;
        uint8_t free = 0;
    };

    GSCarDisplay();
    ~GSCarDisplay() override;

    const char* GetName() const override { return "Service : CarDisplay"; }
    // Cuts the bank arena out of the intro pool's block; false without the block.
    bool Init(EngineInstance* engineInstance) override;
    void Release() override;
    // The first start of the process reserves the intro's slots.
    void OnStart() override;

    // Capacity of a slot kind's load buffer (0 for none).
    static uint32_t GetKindCapacity(uint8_t kind);
    // The first free slot of the kind, with a fresh bank; false when none is free.
    bool AcquireBankSlot(uint8_t kind, VehicleBankSlot* out);
    // Frees every slot whose bank object is the slot's and gives it a fresh bank.
    void ReleaseBankSlot(const VehicleBankSlot& slot);
    // Reserves slots 0 to 25 (only 4 exterior, 8 rim and the interior slot stay lendable).
    void ReserveIntroSlots();
    // Frees the reserved slots again, each with a fresh bank.
    void ReleaseIntroReservation();
    bool IsIntroReserved() const { return introReserved; }
    uint32_t GetBankSlotCount() const { return bankSlotCount; }
    const BankSlotEntry& GetBankSlot(uint32_t n) const { return bankSlots[n % kBankSlots]; }
    uint32_t CountFreeSlots(uint8_t kind) const;

    // Gives the live environment map to one car and puts the previous one back on the static
    // cube map; comes with the car displays.
    void SetReflectionVehicle(VehicleBase* vehicle)
    {
        UNIMPLEMENTED_ONCE();
        reflectionVehicle = vehicle;
    }

    VehicleBase* reflectionVehicle = nullptr;
    CarState* reflectionCarState = nullptr;

    // Whether the intro's slots were reserved once in this process (the first start).
    static bool introReservationMade;

private:
    void AddBankSlots(uint8_t kind, uint32_t count);
    static void ResetBank(BankVehicle* bank);

    std::unique_ptr<BankVehicle[]> bankObjects;
    BankSlotEntry bankSlots[kBankSlots];
    uint32_t bankSlotCount = 0;
    uint8_t* arena = nullptr;
    uint64_t arenaCursor = 0;
    bool introReserved = false;
};

inline GSCarDisplay* gpCarDisplay = nullptr;
