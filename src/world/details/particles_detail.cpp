/*
 * Turns a sector's emitter list into records when the sector loads and decides in Update which of
 * them have a running emitter. The slot array uses the streaming manager's slot numbers, so load
 * and unload must find the same index for a sector. Records near the main camera get an emitter
 * with their matrix and scale, while those out of range or in a terrain cell at level 255 lose it.
 * ClearSlot stops the emitters before the records are forgotten.
 */
#include "world/details/particles_detail.h"

#include "render/camera/camera_views.h"
#include "render/particles/gs_particles.h"
#include "world/gs_world.h"
#include "world/placement_file.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

namespace {

// Marks the emitter free before stopping it and drops the pointer, so a later Update in range
// starts a new one.
void StopSectorEmitter(Particles::Record& record)
{
    if (!record.emitter)
        return;
    record.emitter->state = ParticleEmitter::kStateFree;
    record.emitter->Stop();
    record.emitter = nullptr;
}

} // namespace

Particles::Particles()
{
    name = "Particles";
    id = DetailId("part");
}

bool Particles::Load()
{
    loaded = 1;
    return true;
}

int32_t Particles::SlotIndexOf(const Sector* sector)
{
    if (!sector || !gpWorld || !gpStreamingManager)
        return -1;
    const uint32_t slot = gpStreamingManager->SlotOf(sector);
    return slot < StreamingManager::kSectorSlots ? int32_t(slot) : -1;
}

// The record contents stay behind; count 0 puts them out of reach, which is why the emitters must
// be stopped first.
void Particles::ClearSlot(Slot& slot)
{
    for (uint32_t i = 0; i < slot.count; ++i)
        StopSectorEmitter(slot.records[i]);
    slot.sector = nullptr;
    slot.count = 0;
}

void Particles::Unload()
{
    for (Slot& slot : slots)
        if (slot.sector)
            ClearSlot(slot);
    loaded = 0;
}

void Particles::OnSectorLoaded(const Sector* sector, const uint8_t* list, uint32_t size)
{
    if (!loaded || !list)
        return;
    const int32_t index = SlotIndexOf(sector);
    if (index < 0)
        return;
    // The list is read only as far as it reaches: its whole header, then each group and record
    // only while they lie inside it.
    PlacementFile::Header header;
    if (!PlacementFile::ReadHeader(list, size, &header))
        return;
    Slot& slot = slots[index];
    // A repeated load for the same slot replaces its records, but a list with a bad header has
    // returned above and leaves them alone.
    ClearSlot(slot);
    const float step = header.HeightStep();
    PlacementFile::ForEachGroup(list, size, header, [&](const PlacementFile::Group& group) {
        for (uint32_t n = 0; n < group.count && slot.count < kMaxRecords; ++n) {
            if (!PlacementFile::RecordFits(list, size, group, n))
                break;
            const uint8_t* record = group.Record(n);
            Record& out = slot.records[slot.count++];
            PlacementFile::DecodeActor(&out.world, record, header.minHeight, step, sector->cornerX, sector->cornerZ);
            out.terrainCell = PlacementFile::Word(record, 18);
            // Fixed point with 16384 as 1.0, so a word of 8192 gives a scale of 0.5.
            out.scale = float(PlacementFile::Word(record, 6)) / 16384.0f;
            out.key = group.key;
            out.emitter = nullptr;
        }
    });
    slot.sector = sector;
}

void Particles::OnSectorUnloaded(const Sector* sector)
{
    const int32_t index = SlotIndexOf(sector);
    if (index < 0 || !slots[index].sector)
        return;
    ClearSlot(slots[index]);
}

void Particles::Update(float /*dt*/)
{
    if (!CurrentCameraViews())
        return;
    const Vec4 c = CurrentCameraViews()->mainCamera.world.row[3];
    const float r2 = kRadius * kRadius;
    // Fading works on squared distance: it starts at 72000 (about 268 units) and ends at 90000
    // (300 units), so f = 81000 gives alpha 0.5.
    const float fadeStart = 0.8f * r2, fadeSpan = 0.2f * r2;
    for (Slot& slot : slots) {
        if (!slot.sector || slot.sector->state != Sector::kResident)
            continue;
        const uint8_t* levels = slot.sector->content.terrain.heightMapTables[0];
        for (uint32_t i = 0; i < slot.count; ++i) {
            Record& record = slot.records[i];
            if (record.terrainCell <= kLastTerrainCell && levels[record.terrainCell] == 255) {
                StopSectorEmitter(record);
                continue;
            }
            const Vec4& p = record.world.row[3];
            const float dx = p.x - c.x, dy = p.y - c.y, dz = p.z - c.z;
            const float f = dx * dx + dy * dy + dz * dz;
            if (f > r2) {
                StopSectorEmitter(record);
                continue;
            }
            // An emitter that is no longer running is replaced here; a failed start leaves null
            // and is tried again next frame.
            if (!record.emitter || record.emitter->state != ParticleEmitter::kStateRunning) {
                record.emitter = gpParticles ? gpParticles->StartEffect(record.key, false) : nullptr;
                if (!record.emitter)
                    continue;
            }
            record.emitter->world = record.world;
            record.emitter->scale = record.scale;
            if (record.emitter->type && record.emitter->type->kind == ParticleType::kKindSystem)
                record.emitter->alpha = f > fadeStart ? 1.0f - (f - fadeStart) / fadeSpan : 1.0f;
        }
    }
}
