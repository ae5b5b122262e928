#include "game/scenaric/scenaric_bank.h"

#include "filesystem/bank.h"

#include "core/logger.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_cinematic.h"

#include <strings.h>

EntityCinematic* ScenaricBank::FindCinematic(const char* name) const
{
    if (!name)
        return nullptr;
    for (EntityCinematic* cinematic : cinematics)
        if (cinematic && strcasecmp(cinematic->name.c_str(), name) == 0)
            return cinematic;
    return nullptr;
}

Entity* ScenaricBank::FindEntityByType(uint32_t typeCode) const
{
    for (const auto& [key, entity] : entities)
        if (entity && entity->TypeCode() == typeCode)
            return entity;
    return nullptr;
}

void* ScenaricBank::FindPath(uint64_t key) const
{
    return pathTable ? pathTable->FindByKey(key) : nullptr;
}

void* ScenaricBank::FindSound(uint64_t key) const
{
    return soundTable ? soundTable->FindByKey(key) : nullptr;
}

void* ScenaricBank::FindSecondaryEntity(uint64_t key) const
{
    return secondEntityTable ? secondEntityTable->FindByKey(key) : nullptr;
}

void ScenaricBank::AttachImage(const uint8_t* bankImage, uint32_t size, MngActor* entityOwner)
{
    image = bankImage;
    imageSize = size;
    owner = entityOwner;
    state = kLoading;
}

void ScenaricBank::UpdateLoad()
{
    if (state != kLoading)
        return;
    // Parsing a scenario bank image into its files and entities comes with the scenario
    // banks; until then an attached bank shows the entities its loader gave it.
    if (image)
        UNIMPLEMENTED_ONCE();
    state = kLoaded;
}

void ScenaricBank::SetPlacement(const Matrix44& matrix)
{
    placement = matrix;
    flags |= kFlagPlaced;
}

void ScenaricBank::Clear()
{
    state = kFree;
    flags = 0;
    placement = Matrix44();
    spotRecord = nullptr;
    sector = nullptr;
    image = nullptr;
    imageSize = 0;
    owner = nullptr;
}
