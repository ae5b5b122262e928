#pragma once
// The sector particle emitters: the effects (smoke, steam, ...) that a sector's placement list
// of emitters names, started, moved, faded and stopped by their distance to the camera while
// the sector is resident.

#include "core/matrix44.h"
#include "world/details/gs_details.h"

#include <cstdint>

class ParticleEmitter;
class Sector;

class Particles : public KRVDetail {
public:
    static constexpr uint32_t kSlots = 7;
    static constexpr uint32_t kMaxRecords = 30;
    static constexpr float kRadius = 300.0f;
    static constexpr uint16_t kLastTerrainCell = 323;

    struct Record {
        uint64_t key = 0;
        Matrix44 world;
        ParticleEmitter* emitter = nullptr;
        uint16_t terrainCell = 0;
        float scale = 0.0f;
    };
    struct Slot {
        const Sector* sector = nullptr;
        uint32_t count = 0;
        Record records[kMaxRecords];
    };

    Particles();

    bool Load() override;
    void Update(float dt) override;
    void Draw() override {}
    void Unload() override;

    // The sector's placement list of emitters (entry 5/24).
    void OnSectorLoaded(const Sector* sector, const uint8_t* list, uint32_t size);
    void OnSectorUnloaded(const Sector* sector);

    const Slot& GetSlot(uint32_t index) const { return slots[index]; }
    // The streaming-manager slot that holds the sector, -1 when none.
    static int32_t SlotIndexOf(const Sector* sector);

private:
    void ClearSlot(Slot& slot);

    Slot slots[kSlots];
};
