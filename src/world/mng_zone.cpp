#include "world/mng_zone.h"

#include "core/logger.h"
#include "game/scenaric/entity/entity_volume.h"
#include "game/scenaric/scenaric_managers.h"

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
        list[i] = list[count - 1];
        list[--count] = nullptr;
        return;
    }
}

// A live copy (made from a template) leaves the list and is destroyed as the actor list
// destroys its copies; the bank's own entities stay.
template <class T>
void ZoneListDestroyTemplated(T** list, int32_t& count)
{
    for (int32_t i = 0; i < count;) {
        T* entity = list[i];
        if (entity && entity->templateEntity) {
            ZoneListRemove(list, count, entity);
            MngActor::DestroyEntity(nullptr, entity);
            continue;
        }
        ++i;
    }
}

} // namespace

MngZone::MngZone()
{
    gpMngZone = this;
}

MngZone::~MngZone()
{
    if (gpMngZone == this)
        gpMngZone = nullptr;
}

void MngZone::AddVolume(EntityVolume* volume) { ZoneListAdd(volumes, volumeCount, volume); }
void MngZone::AddZone(EntityZone* zone) { ZoneListAdd(zones, zoneCount, zone); }
void MngZone::RemoveVolume(EntityVolume* volume) { ZoneListRemove(volumes, volumeCount, volume); }
void MngZone::RemoveZone(EntityZone* zone) { ZoneListRemove(zones, zoneCount, zone); }

void MngZone::Release()
{
    ZoneListDestroyTemplated(zones, zoneCount);
    ZoneListDestroyTemplated(volumes, volumeCount);
}
