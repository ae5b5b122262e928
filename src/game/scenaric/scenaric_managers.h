#pragma once
// The scenario managers a scene game mode owns: the actors, the life sets and the debug
// view of the scenario.

#include "core/matrix44.h"
#include "game_system.h"
#include "world/gs_world_streaming.h"
#include "world/sector_actor.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class Entity;
class GameMechanism;
class RenderScene;
class SectorContent;
struct ScenaricRoot;

// The actors of one owner (a sector, the aircraft or the boat service, a scene mode): live
// copies of template entities, at most 1024, owned and deleted by the manager. The actors
// are kept relative to the floating world origin, so the manager follows its shifts.
class MngActor : public Manager, public StreamingCallback {
public:
    static constexpr uint32_t kMaxEntities = 1024;

    MngActor() = default;
    ~MngActor() override;
    const char* GetName() const override { return "MngActor"; }

    // A new live entity copied from the template and instantiated; null without a template,
    // when it does not instantiate or when the manager is full.
    Entity* SpawnEntity(const Entity* templateEntity);
    // A new live copy of the template: created by its type code, copied from it, registered
    // with the manager (none: the caller owns it and destroys it with DestroyEntity) and
    // instantiated; null without a template or for a type the factory does not know.
    static Entity* CloneEntity(MngActor* manager, const Entity* templateEntity);
    // Destroys a copy (template set; nothing for a bank entity): it leaves the zone manager
    // or the manager's list, is deactivated and deleted through the factory.
    static void DestroyEntity(MngActor* manager, Entity* entity);
    // The owner's scenery root (when set) is placed again for the new origin, then every live
    // entity follows the shift.
    void OnOriginShift(const Vec4* delta, const Vec4* oldOrigin, const Vec4* newOrigin) override;
    // Each live entity's update.
    void Update(float delta, float time) override;
    // Each live, active entity adds its model to the scene.
    void PostUpdate(RenderScene* scene);
    // The post-update slot: the live entities draw into the manager's scene.
    void Draw() override;
    // The scene the manager's entities draw into: the main view.
    virtual RenderScene* GetRenderScene() const;
    // Every live entity builds the model whose files have arrived since; how many did.
    uint32_t BuildPendingModels();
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
    // A scenery root moved with the origin (not owned; null unless the owner sets it).
    ScenaricRoot* originRoot = nullptr;

private:
    // Takes the entity off the lists (the last takes its place).
    void Forget(Entity* entity);
    std::vector<Entity*> entities;
    // Entities owned elsewhere that act here: updated and drawn, never deleted.
    std::vector<Entity*> guests;
};

// The actor manager of a resident sector, made with the sector and owned by it.
class MngActorSector : public MngActor, public SectorActors {
public:
    void ReleaseActors() override { Release(); }
    void StopActors() override { Stop(); }
    void DrawActors(RenderScene* scene) override { PostUpdate(scene); }
    uint32_t CountActiveActors() const override;
};
// The actor manager of the sector (null when the sector has none).
MngActor* SectorActorManager(SectorContent& content);
const MngActor* SectorActorManager(const SectorContent& content);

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
    // Scene 50 while the running scene mode shows its interior, else the main view.
    RenderScene* GetRenderScene() const override;
};

class EntityCinematic;
class EntityLifeSet;
class MngLifeSet;
// The life sets of the running scene mode (null when none exists).
inline MngLifeSet* gpMngLifeSet = nullptr;

// The life sets around the camera: every frame those within 140 units start their ambient
// scenes, under a budget of ten running scenes for all together, and those beyond 210 units
// are released. A life set flagged to start on request is the forced one, whose cinematics
// register the avatar keys they hold.
class MngLifeSet : public Manager {
public:
    static constexpr uint32_t kMaxLifeSets = 64;
    static constexpr uint32_t kMaxCinematics = 10;
    static constexpr int32_t kSceneBudget = 10;
    static constexpr int32_t kSearchRadiusCells = 3;

    MngLifeSet() { gpMngLifeSet = this; }
    ~MngLifeSet() override;
    void Update(float delta, float time) override;
    bool Init(EngineInstance* engineInstance) override;
    void Start() override;
    // Releases every active life set (last first) and the forced one, then the actors.
    void Stop() override;
    void Release() override;

    // One frame's search around the camera (absolute position).
    void Refresh();
    void RefreshAt(const Vec4& camera);
    // The same with the candidates found around the camera (at most 64 are looked at).
    void RefreshFrom(const Vec4& camera, Entity* const* found, uint32_t foundCount);
    // The forced life set is released (its cinematic registrations go with it) and the new
    // one, when given, starts with the free budget.
    void SetForcedLifeSet(EntityLifeSet* lifeSet);
    void ClearForcedLifeSet();
    // Releases and forgets the life set: active (the last takes its place) or forced.
    void RemoveLifeSet(EntityLifeSet* lifeSet);
    // Releases active life sets beyond the keep distance, the farthest first, until wanted
    // scenes are free; answers min(wanted, released).
    int32_t ReleaseFarthest(int32_t wanted);

    EntityCinematic* FindCinematicByKey(uint64_t key) const;
    // Registers the cinematic under the key: ignored when 10 are registered, the key is
    // there already or the cinematic is null; false then.
    bool AddCinematicKey(uint64_t key, EntityCinematic* cinematic);
    void ForgetKey(uint64_t key);
    // Every key the cinematic holds (it stops living).
    void ForgetCinematic(const EntityCinematic* cinematic);
    size_t GetKeyCount() const { return cinematicCount; }

    // The names the life-set entities know the forced life set by.
    void MakeCurrent(EntityLifeSet* lifeSet) { SetForcedLifeSet(lifeSet); }
    void ReleaseCurrent() { ClearForcedLifeSet(); }
    int32_t FreeBudget(int32_t count, const EntityLifeSet*) { return ReleaseFarthest(count); }
    EntityLifeSet* GetCurrent() const { return forcedLifeSet; }
    int32_t GetRunningScenes() const { return runningScenes; }
    uint32_t GetActiveCount() const { return lifeSetCount; }
    EntityLifeSet* GetActive(uint32_t n) const { return n < lifeSetCount ? lifeSets[n] : nullptr; }
    MngActor& GetActors() { return actors; }

    float activateDistanceSq = 19600.0f;
    float keepDistanceSq = 44100.0f;
    int32_t searchRadiusCells = kSearchRadiusCells;

private:
    // Releases the life set's scenes; the budget takes them back.
    void ReleaseScenes(EntityLifeSet* lifeSet);
    void RemoveActiveAt(uint32_t n);
    float DistanceSq(const EntityLifeSet* lifeSet) const;

    EntityLifeSet* lifeSets[kMaxLifeSets] = {};
    uint32_t lifeSetCount = 0;
    EntityLifeSet* forcedLifeSet = nullptr;
    int32_t runningScenes = 0;
    // The entities the life sets spawn (not the scene's actor manager: the global pointer
    // stays the scene's).
    MngActor actors;
    Vec4 camera{0, 0, 0, 1};
    struct CinematicEntry {
        uint64_t key;
        EntityCinematic* cinematic;
    };
    CinematicEntry cinematics[kMaxCinematics] = {};
    uint32_t cinematicCount = 0;
};

class DrawList;
class MngDebugScenaric;
inline MngDebugScenaric* gpMngDebugScenaric = nullptr;

// The scenario's debug view: its draw switches start off and nothing turns them on, so its
// draw list is never created and it draws nothing.
class MngDebugScenaric : public Manager {
public:
    MngDebugScenaric() { gpMngDebugScenaric = this; }
    ~MngDebugScenaric() override;
    const char* GetName() const override { return "DbgScnrc"; }
    // Hands the draw list to the main render scene, only once it was created.
    void Draw() override;
    void Release() override;

    bool updateOn = false;
    bool drawOn = false;
    bool drawListCreated = false;
    DrawList* drawList = nullptr;
};
