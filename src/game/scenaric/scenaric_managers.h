#pragma once
// The scenario managers a scene game mode owns: the actors, the life sets and the debug
// view of the scenario. Their behaviour comes with the scenario services.

#include "core/matrix44.h"
#include "game_system.h"

#include <cstddef>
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
    // Destroys a copy (template set; nothing for a bank entity): it leaves the zone manager
    // or the manager's list, is deactivated and deleted through the factory.
    static void DestroyEntity(MngActor* manager, Entity* entity);
    // Each live entity's update.
    void Update(float delta, float time) override;
    // Each live, active entity adds its model to the scene.
    void PostUpdate(RenderScene* scene);
    // Destroys every entity it spawned and forgets the others.
    void Release() override;
    // An entity owned elsewhere (a cinematic's bank) joins the live ones, or leaves them;
    // joining twice or leaving when absent changes nothing. False when full or absent.
    bool AddEntity(Entity* entity);
    bool RemoveEntity(Entity* entity);
    // The first live entity of that name, null when none.
    Entity* FindByName(const char* name) const;
    bool Contains(const Entity* entity) const;

    // Player spawn kinds: 6 the current spot's parking marker, 7 the world start, 8 home;
    // others a car marker of that kind, else the start position. Fills the start transform
    // and, with place, teleports the local player's car there.
    static constexpr int32_t kSpawnSpot = 6;
    static constexpr int32_t kSpawnWorldStart = 7;
    static constexpr int32_t kSpawnHome = 8;
    Matrix44& SpawnPlayer(Matrix44& out, int32_t kind, bool place) const;
    // The world's start location and stream position for the coming spawn of the kind.
    void SetStreamStart(int32_t kind) const;
    // The world spot record of the house the player lives in; null when none.
    static const uint8_t* FindHomeSpot();
    // Whether the matrix's translation (null: the player's car position) lies in a
    // "Spot_Detection" volume of a streamed spot.
    static bool IsInSpotDetection(const Matrix44* m);
    // The first live "CARP" entity of the kind (0: any).
    Entity* FindCarEntity(int32_t kind) const;

    uint32_t GetEntityCount() const { return uint32_t(entities.size()); }
    Entity* GetEntity(uint32_t n) const { return n < entities.size() ? entities[n] : nullptr; }
    const std::vector<Entity*>& Entities() const { return entities; }
    // The entities listed without being its copies (AddEntity).
    const std::vector<Entity*>& Guests() const { return guests; }

    uint8_t firstFlag = 0;
    GameMechanism* mechanism = nullptr;

private:
    // Takes the entity off the lists (the last takes its place).
    void Forget(Entity* entity);
    std::vector<Entity*> entities;
    // Entities owned elsewhere that act here: updated and drawn, never deleted.
    std::vector<Entity*> guests;
};

class MngActorWorld;
// The actor manager of the running scene mode (null when none exists).
inline MngActorWorld* gpMngActorWorld = nullptr;

// The actor manager of the world and scene modes.
class MngActorWorld : public MngActor {
public:
    MngActorWorld() { gpMngActorWorld = this; }
    ~MngActorWorld() override
    {
        if (gpMngActorWorld == this)
            gpMngActorWorld = nullptr;
    }
};

class EntityCinematic;
class EntityLifeSet;
class MngLifeSet;
// The life sets of the running scene mode (null when none exists).
inline MngLifeSet* gpMngLifeSet = nullptr;

// The scene's registry of avatar keys: which placed cinematic holds the avatar of a key.
class MngLifeSet : public Manager {
public:
    MngLifeSet() { gpMngLifeSet = this; }
    ~MngLifeSet() override;
    const char* GetName() const override { return "MngLifeSet"; }
    EntityCinematic* FindCinematicByKey(uint64_t key) const;
    // Enters the key for the cinematic unless the key is there already; false when it was.
    bool AddCinematicKey(uint64_t key, EntityCinematic* cinematic);
    void ForgetKey(uint64_t key);
    // Every key the cinematic holds (it stops living).
    void ForgetCinematic(const EntityCinematic* cinematic);
    size_t GetKeyCount() const { return keys.size(); }

    // The budget of ambient scenes across life sets (game/scenaric/entity/entity_life_set.cpp).
    static constexpr int32_t kSceneBudget = 10;
    // The life set becomes current: the previous one's scenes go, this one spawns with the
    // free budget.
    void MakeCurrent(EntityLifeSet* lifeSet);
    // The life set's scenes go and it is forgotten (current or not).
    void RemoveLifeSet(EntityLifeSet* lifeSet);
    // The current life set's scenes go.
    void ReleaseCurrent();
    // Frees up to count running scenes from life sets other than the asking one; answers how
    // many it freed.
    int32_t FreeBudget(int32_t count, const EntityLifeSet* asking);
    EntityLifeSet* GetCurrent() const { return currentLifeSet; }
    int32_t GetRunningScenes() const { return runningScenes; }

private:
    EntityLifeSet* currentLifeSet = nullptr;
    int32_t runningScenes = 0;
    struct KeyEntry {
        uint64_t key;
        EntityCinematic* cinematic;
    };
    std::vector<KeyEntry> keys;
};

class MngDebugScenaric : public Manager {
public:
    const char* GetName() const override { return "MngDebugScenaric"; }
};
