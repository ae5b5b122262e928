#include "game/scenaric/entity/entity.h"
#include "game/scenaric/scenaric_managers.h"

MngActor::~MngActor()
{
    Release();
}

Entity* MngActor::SpawnEntity(const Entity* templateEntity)
{
    if (!templateEntity || entities.size() >= kMaxEntities)
        return nullptr;
    Entity* entity = templateEntity->Clone();
    if (!entity)
        return nullptr;
    if (!entity->Instantiate()) {
        delete entity;
        return nullptr;
    }
    entities.push_back(entity);
    return entity;
}

void MngActor::Update(float delta, float time)
{
    for (Entity* entity : entities)
        entity->Update(time, delta);
}

void MngActor::PostUpdate(RenderScene* scene)
{
    for (Entity* entity : entities)
        if (entity->IsActive())
            entity->Draw(scene);
}

void MngActor::Release()
{
    for (Entity* entity : entities)
        delete entity;
    entities.clear();
}
