#include "game/scenaric/entity/entity.h"
#include "game/scenaric/scenaric_managers.h"

#include <algorithm>
#include <cstring>

MngActor::~MngActor()
{
    Release();
}

Entity* MngActor::SpawnEntity(const Entity* templateEntity)
{
    if (!templateEntity || entities.size() + guests.size() >= kMaxEntities)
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
    for (Entity* entity : guests)
        entity->Update(time, delta);
}

void MngActor::PostUpdate(RenderScene* scene)
{
    for (Entity* entity : entities)
        if (entity->IsActive())
            entity->Draw(scene);
    for (Entity* entity : guests)
        if (entity->IsActive())
            entity->Draw(scene);
}

void MngActor::Release()
{
    for (Entity* entity : entities)
        delete entity;
    entities.clear();
    guests.clear();
}

bool MngActor::Contains(const Entity* entity) const
{
    return std::find(guests.begin(), guests.end(), entity) != guests.end() ||
           std::find(entities.begin(), entities.end(), entity) != entities.end();
}

bool MngActor::AddEntity(Entity* entity)
{
    if (!entity)
        return false;
    if (Contains(entity))
        return true;
    if (entities.size() + guests.size() >= kMaxEntities)
        return false;
    guests.push_back(entity);
    return true;
}

bool MngActor::RemoveEntity(Entity* entity)
{
    const auto it = std::find(guests.begin(), guests.end(), entity);
    if (it == guests.end())
        return false;
    guests.erase(it);
    return true;
}

Entity* MngActor::FindByName(const char* name) const
{
    if (!name)
        return nullptr;
    for (const std::vector<Entity*>* list : {&entities, &guests})
        for (Entity* entity : *list)
            if (entity->name == name)
                return entity;
    return nullptr;
}

MngLifeSet::~MngLifeSet()
{
    if (gpMngLifeSet == this)
        gpMngLifeSet = nullptr;
}

EntityCinematic* MngLifeSet::FindCinematicByKey(uint64_t key) const
{
    for (const KeyEntry& entry : keys)
        if (entry.key == key)
            return entry.cinematic;
    return nullptr;
}

bool MngLifeSet::AddCinematicKey(uint64_t key, EntityCinematic* cinematic)
{
    if (!cinematic || FindCinematicByKey(key))
        return false;
    keys.push_back({key, cinematic});
    return true;
}

void MngLifeSet::ForgetKey(uint64_t key)
{
    std::erase_if(keys, [key](const KeyEntry& entry) { return entry.key == key; });
}

void MngLifeSet::ForgetCinematic(const EntityCinematic* cinematic)
{
    std::erase_if(keys, [cinematic](const KeyEntry& entry) { return entry.cinematic == cinematic; });
}
