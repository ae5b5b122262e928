#include "game/scenaric/entity/entity_factory.h"

#include "game/scenaric/entity/entity_actor.h"

Entity* EntityFactory::Create(uint32_t typeCode)
{
    switch (typeCode) {
    case EntityCode::k321G: return new Entity321Go();
    case EntityCode::kACTS:
    case EntityCode::k_ACT: return new EntityActor();
    case EntityCode::k_ENT: return new Entity();
    default: return nullptr;
    }
}

Entity* EntityFactory::Dispatch(Entity* entity, uint32_t typeCode, void*, int32_t operation)
{
    if (operation == kCreate)
        return Create(typeCode);
    if (operation == kDestroy)
        delete entity;
    return nullptr;
}
