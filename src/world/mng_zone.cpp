/*
 * Keeps the two entity lists dense: an entity is appended, and a removal fills its gap from the
 * end, so order is not kept and an index held across a removal may name another entity.
 */
#include "world/mng_zone.h"

#include "world/world_scenario_hooks.h"

namespace {

template <class T>
void ZoneListAdd(T** list, int32_t& count, T* entity)
{
    if (count < MngZone::kMaxEntries)
        list[count++] = entity;
}

template <class T>
void ZoneListRemove(T** list, int32_t& count, T* entity)
{
    for (int32_t i = 0; i < count; ++i) {
        if (list[i] != entity)
            continue;
        // Removing A from A, B, C leaves C, B; the freed last slot becomes null.
        list[i] = list[count - 1];
        list[--count] = nullptr;
        return;
    }
}

} // namespace

MngZone::MngZone()
{
    gpMngZone = this;
}

MngZone::~MngZone()
{
    // A newer instance may have taken the pointer over; its registration must stay.
    if (gpMngZone == this)
        gpMngZone = nullptr;
}

void MngZone::AddVolume(EntityVolume* volume) { ZoneListAdd(volumes, volumeCount, volume); }
void MngZone::AddZone(EntityZone* zone) { ZoneListAdd(zones, zoneCount, zone); }
void MngZone::RemoveVolume(EntityVolume* volume) { ZoneListRemove(volumes, volumeCount, volume); }
void MngZone::RemoveZone(EntityZone* zone) { ZoneListRemove(zones, zoneCount, zone); }

void MngZone::Release()
{
    // The copies were made by the scenario service, which destroys them.
    if (gWorldScenarioHooks.releaseZoneCopies)
        gWorldScenarioHooks.releaseZoneCopies(*this);
}
