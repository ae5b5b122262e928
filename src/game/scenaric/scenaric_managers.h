#pragma once
// The scenario managers a scene game mode owns: the actors, the life sets and the debug
// view of the scenario. Their behaviour comes with the scenario services.

#include "game_system.h"

#include <cstdint>
#include <vector>

class Entity;
class GameMechanism;
class RenderScene;

// The actors of one owner (a sector, the aircraft or the boat service, a scene mode): live
// copies of template entities, at most 1024, owned and deleted by the manager.
class MngActor : public Manager {
public:
    static constexpr uint32_t kMaxEntities = 1024;

    MngActor() = default;
    ~MngActor() override;
    const char* GetName() const override { return "MngActor"; }

    // A new live entity copied from the template and instantiated; null without a template,
    // when it does not instantiate or when the manager is full.
    Entity* SpawnEntity(const Entity* templateEntity);
    // Each live entity's update.
    void Update(float delta, float time) override;
    // Each live, active entity adds its model to the scene.
    void PostUpdate(RenderScene* scene);
    // Destroys every entity.
    void Release() override;

    uint32_t GetEntityCount() const { return uint32_t(entities.size()); }
    Entity* GetEntity(uint32_t n) const { return n < entities.size() ? entities[n] : nullptr; }
    const std::vector<Entity*>& Entities() const { return entities; }

    uint8_t firstFlag = 0;
    GameMechanism* mechanism = nullptr;

private:
    std::vector<Entity*> entities;
};

// The actor manager of the world and scene modes.
class MngActorWorld : public MngActor {};

class MngLifeSet : public Manager {
public:
    const char* GetName() const override { return "MngLifeSet"; }
};

class MngDebugScenaric : public Manager {
public:
    const char* GetName() const override { return "MngDebugScenaric"; }
};
