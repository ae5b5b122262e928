#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_factory.h"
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
    // The manager owns its copies: it lists them itself, the registration does the rest.
    entity->Register(nullptr);
    entity->Instantiate();
    entities.push_back(entity);
    return entity;
}

void MngActor::DestroyEntity(MngActor* manager, Entity* entity)
{
    if (!entity || !entity->templateEntity)
        return;
    const uint32_t code = entity->TypeCode();
    if (code == Entity::kTypeZone || code == Entity::kTypeVolume)
        entity->Unregister();
    else if (manager && !entity->IsAvatarType())
        manager->Forget(entity);
    entity->Deactivate();
    entity->DetachPhysics();
    EntityFactory::Dispatch(entity, code, nullptr, EntityFactory::kDestroy);
}

void MngActor::Forget(Entity* entity)
{
    for (std::vector<Entity*>* list : {&entities, &guests}) {
        const auto it = std::find(list->begin(), list->end(), entity);
        if (it != list->end()) {
            *it = list->back();
            list->pop_back();
            return;
        }
    }
}

void MngActor::Update(float delta, float time)
{
    for (Entity* entity : entities)
        entity->Update(mechanism, delta, time);
    for (Entity* entity : guests)
        entity->Update(mechanism, delta, time);
}

void MngActor::PostUpdate(RenderScene* scene)
{
    // Entities that world streaming holds back (skip update without a pending move) do not draw.
    for (const std::vector<Entity*>* list : {&entities, &guests})
        for (Entity* entity : *list)
            if ((entity->placementFlags & 0xC) != Entity::kPlacementSkipUpdate && entity->IsActive())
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
