#include "game/scenaric/entity/entity_data.h"

#include "core/logger.h"
#include "core/record_cursor.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "render/animation/anim_state_ref.h"
#include "render/render_2dm.h"
#include "world/gs_pedestrians.h"

void EntityPedestrianResources::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    hashcode = cursor.ReadU64();
    value = cursor.ReadU32();
}

void EntityPedestrianResources::ResolveReferences(ScenaricBank*, uint32_t)
{
    if (!gpPedestrians || !gpPedestrians->FindModel(hashcode, int32_t(value)))
        LOG_WARN("Ressource not found for the scenaric pedestrian %s, check scenaric_pedestrian.bnk\n", name.c_str());
}

void EntityPnj::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    configurationName = ReadRecordString(cursor);
}

void EntityShopData::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    pathSlot = ReadRecordReference(cursor);
    entitySlot = ReadRecordReference(cursor);
    entityList = ReadRecordReferenceList(cursor);
}

void EntityShopData::ResolveReferences(ScenaricBank*, uint32_t)
{
    ResolveEntityReferenceList(entityList);
    ResolveEntityReference(entitySlot);
    ResolvePathReference(pathSlot);
}

void EntityShopData::CopyTo(Entity& copy) const
{
    Entity::CopyTo(copy);
    if (auto* shop = dynamic_cast<EntityShopData*>(&copy)) {
        shop->pathSlot = pathSlot;
        shop->entitySlot = entitySlot;
        shop->entityList = entityList;
    }
}

void EntityAnmSet::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    const uint32_t count = cursor.ReadU32();
    // Each entry takes at least 8 bytes: a count the record cannot hold is refused before
    // the table grows to it.
    if (cursor.Failed() || !cursor.Fits(uint64_t(count) * 8)) {
        cursor.Fail();
        return;
    }
    entries.assign(count, Entry{});
    for (Entry& entry : entries) {
        // An entry is laid out as an animation reference: the id, then the key or keys.
        AnimStateRef reference;
        reference.Read(cursor);
        if (cursor.Failed())
            return;
        entry.id = int32_t(reference.value);
        // From version 16 on a key whose low word is zero is not kept: the entry is absent.
        entry.present = !reference.keys.empty();
        entry.key = reference.keys.empty() ? 0 : reference.keys.front();
    }
}

void EntityAnmSet::ResolveReferences(ScenaricBank* bank, uint32_t)
{
    for (Entry& entry : entries) {
        if (!entry.present)
            continue;
        if (!gpScenaric)
            continue;
        // The resolvers take the key as the two 32-bit halves of its reference slot.
        const uint32_t halves[2] = {uint32_t(entry.key), uint32_t(entry.key >> 32)};
        entry.animation = reinterpret_cast<const AnimClip*>(gpScenaric->ResolveClip(bank, halves));
        if (!entry.animation)
            entry.animationState = gpScenaric->ResolveAnimState(bank, halves);
    }
}

const EntityAnmSet::Entry* EntityAnmSet::FindEntry(int32_t id) const
{
    for (const Entry& entry : entries)
        if (entry.id == id)
            return &entry;
    return nullptr;
}
