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
#include "mode_loop_followers.h"

#include <cstdint>
#include <memory>

class CarState;
class HierarchyNode;
class VehicleBase;
class VehicleBike;
class VehicleCar;
class VehicleDisplayPools;
class VehicleTraffic;
struct Material;

// The living hub frees the intro's resources while it still holds the intro's car slots.
class GSCarDisplay : public GameSystem, public ModeLoopFollower {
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
    // Asks for a reset of the cached car display records; set after a new game from a menu.
    bool displayResetPending = false;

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
    bool HoldsIntroResources() const override { return introReserved; }
    uint32_t GetBankSlotCount() const { return bankSlotCount; }
    const BankSlotEntry& GetBankSlot(uint32_t n) const { return bankSlots[n % kBankSlots]; }
    uint32_t CountFreeSlots(uint8_t kind) const;

    // The display pools: the first free display of the kind set up for the car state, or
    // null when the pool is full or the set-up failed (nothing is counted then).
    VehicleCar* AcquireCar(CarState* car, VehicleBankSlot* exterior, VehicleBankSlot* interior, VehicleBankSlot* rimA,
                           VehicleBankSlot* rimB);
    VehicleBike* AcquireBike(CarState* car, VehicleBankSlot* exterior, VehicleBankSlot* interior, VehicleBankSlot* rimA,
                             VehicleBankSlot* rimB);
    VehicleTraffic* AcquireTraffic(CarState* car, VehicleBankSlot* exterior);
    // Releases the display of the car state (the reflection vehicle's car leaves none). A car
    // state without a display has nothing to release; one whose display no pool holds ends
    // the program.
    void ReleaseVehicle(CarState* car);
    VehicleDisplayPools& GetPools() { return *pools; }
    void EnableVehicleEmitters(bool enabled);
    // The cinematic rendering switch of every display in use (cinematic mode sets it).
    void SetCinematicRendering(bool on);

    // The previous reflection vehicle goes back to the static cube maps; the new one, when
    // given, shows the dynamic reflection map.
    void SetReflectionVehicle(VehicleBase* vehicle);

    // Update and draw of the displays in use; the debug panel.
    void Update(float time, float delta) override;
    void Draw(float delta) override;
    void DrawDebug(float delta) override;

    // The block pools of the displays (16 blocks of 51,200 bytes each) and the traffic part
    // paints (32 blocks of 48 entries of 1,088 bytes).
    static constexpr uint32_t kBlockBytes = 51200;
    static constexpr uint32_t kBlockPoolBytes = 819456;
    static constexpr uint32_t kBlocksPerPool = 16;
    static constexpr uint32_t kPaintEntryBytes = 1088;
    static constexpr uint32_t kPaintEntries = 48;
    static constexpr uint32_t kTrafficBlocks = 32;
    static constexpr uint32_t kTrafficBlockBytes = kPaintEntryBytes * kPaintEntries;
    uint8_t* AcquireBlockA() { return AcquireBlock(blocksA); }
    uint8_t* AcquireBlockB() { return AcquireBlock(blocksB); }
    void ReleaseBlockA(uint8_t* block) { ReleaseBlock(blocksA, block); }
    void ReleaseBlockB(uint8_t* block) { ReleaseBlock(blocksB, block); }
    // The two block pools (false when either cannot be had), the calibration regions and the
    // traffic blocks; the install makes them.
    bool AllocateDisplayMemory();
    uint8_t* AcquireTrafficMaterials();
    // An unknown block: nothing.
    void ReleaseTrafficMaterials(const uint8_t* block);
    // The calibration material memory of the interior paints: region 0 for the paint family
    // P, region 1 for the others.
    uint8_t* GetCalibrationRegion(uint32_t region) const { return region < 2 ? calibration[region] : nullptr; }

    // The helmet of the first-person bike camera and its materials.
    HierarchyNode* helmet = nullptr;
    Material* helmetMaterials[2] = {};

    VehicleBase* reflectionVehicle = nullptr;
    CarState* reflectionCarState = nullptr;

    // Whether the intro's slots were reserved once in this process (the first start).
    static bool introReservationMade;

private:
    struct BlockEntry {
        uint8_t* block = nullptr;
        void* second = nullptr;
        uint8_t kind = kSlotNone;
        uint8_t free = 0;
    };
    struct BlockPool {
        uint8_t* memory = nullptr;
        BlockEntry entries[kBlocksPerPool];
    };
    static bool MakeBlockPool(BlockPool& pool);
    static void FreeBlockPool(BlockPool& pool);
    static uint8_t* AcquireBlock(BlockPool& pool);
    static void ReleaseBlock(BlockPool& pool, uint8_t* block);
    void ReleaseDisplayMemory();

    std::unique_ptr<VehicleDisplayPools> pools;
    BlockPool blocksA, blocksB;
    uint8_t* calibration[2] = {};
    uint8_t* trafficBlocks[kTrafficBlocks] = {};
    bool trafficInUse[kTrafficBlocks] = {};
    bool enabled = true;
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
