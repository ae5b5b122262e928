/*
 * Runs the scenario's entities and decides where the player starts. MngActor keeps two lists, the
 * copies it spawned and owns and the guests it only refers to, and updates, draws and searches
 * both. MngLifeSet turns life sets on and off by their distance to the camera: Refresh gathers
 * candidates from the resident sectors, RefreshFrom compares them with the active ones, and
 * runningScenes tracks how much of the scene budget is in use. The spawn code at the end picks a
 * start frame from the home, a spot, a car marker or a default, and both the streaming start and
 * the player's placement draw on it.
 */
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_car_player.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/scenaric_managers.h"

#include "ai/ai_math.h"
#include "ai/ai_road_lookup.h"
#include "core/logger.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenario_settings.h"
#include "game/scenaric/spots.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"
#include "world/gs_world.h"
#include "game/scenaric/entity/entity_life_set.h"
#include "game/scenaric/entity/entity_volume.h"
#include "game/gm_scene.h"
#include "render/camera/gs_camera.h"
#include "render/draw_list.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "world/mng_zone.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <algorithm>
#include <cstring>

MngActor::~MngActor()
{
    Release();
}

uint32_t MngActorSector::CountActiveActors() const
{
    uint32_t active = 0;
    for (const Entity* entity : Entities())
        active += entity->IsActive();
    return active;
}

// A sector's manager is made by the scenario's world answers only.
MngActor* SectorActorManager(SectorContent& content)
{
    return content.actors ? static_cast<MngActorSector*>(content.actors.get()) : nullptr;
}

const MngActor* SectorActorManager(const SectorContent& content)
{
    return content.actors ? static_cast<const MngActorSector*>(content.actors.get()) : nullptr;
}

// Gives null without a template, when the clone fails, or when owned copies and guests together
// have reached kMaxEntities.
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
    // Volumes and zones are filed with the zone manager, which destroys them; without one the
    // manager keeps them as its other copies.
    const uint32_t code = entity->TypeCode();
    // An entity filed with the zone manager stays out of the list, since Release deletes
    // everything in it and the entity would be destroyed twice.
    if (!gpMngZone || (code != Entity::kTypeZone && code != Entity::kTypeVolume))
        entities.push_back(entity);
    return entity;
}

// Unlike SpawnEntity, this checks no limit and does not list the copy itself; the manager is
// handed to the registration instead.
Entity* MngActor::CloneEntity(MngActor* manager, const Entity* templateEntity)
{
    if (!templateEntity)
        return nullptr;
    Entity* entity = templateEntity->Clone();
    if (!entity)
        return nullptr;
    entity->Register(manager);
    entity->Instantiate();
    return entity;
}

void MngActor::DestroyEntity(MngActor* manager, Entity* entity)
{
    // Only copies are destroyed here: an entity without a template behind it is left alone.
    if (!entity || !entity->templateEntity)
        return;
    const uint32_t code = entity->TypeCode();
    if (code == Entity::kTypeZone || code == Entity::kTypeVolume)
        entity->Unregister();
    // An avatar copy the manager spawned is listed like any other: it leaves the list too,
    // so that the list never keeps a deleted entity.
    if (manager)
        manager->Forget(entity);
    // The entity is switched off and taken out of the physics while it still exists; the factory
    // call then destroys it, and the caller's pointer must not be used again.
    entity->Deactivate();
    entity->DetachPhysics();
    EntityFactory::Dispatch(entity, code, nullptr, EntityFactory::kDestroy);
}

// The last element fills the gap, so the order is not kept: removing B from A, B, C, D leaves A,
// D, C. The search stops at the first hit, as AddEntity keeps an entity from being listed twice.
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

void MngActor::OnOriginShift(const Vec4*, const Vec4*, const Vec4* newOrigin)
{
    // The common root moves first, then the entities are told, so they see it already shifted.
    if (originRoot)
        originRoot->ShiftOrigin(*newOrigin);
    for (const std::vector<Entity*>* list : {&entities, &guests})
        for (Entity* entity : *list)
            entity->OnOriginShift();
}

// The lists are walked directly, so an entity's Update must not add to or remove from the list
// being walked; that would invalidate the loop.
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

void MngActor::Draw()
{
    if (RenderScene* scene = GetRenderScene())
        PostUpdate(scene);
}

RenderScene* MngActor::GetRenderScene() const
{
    return GetManagerScene(kSceneNear);
}

// The world's manager draws into the interior scene while the game mode's scene is indoors, and
// into the near scene otherwise.
RenderScene* MngActorWorld::GetRenderScene() const
{
    constexpr uint32_t kInteriorScene = 50;
    if (gpGameModeScene && gpGameModeScene->IsIndoorScene())
        return GetManagerScene(kInteriorScene);
    return MngActor::GetRenderScene();
}

uint32_t MngActor::BuildPendingModels()
{
    uint32_t built = 0;
    for (const std::vector<Entity*>* list : {&entities, &guests})
        for (Entity* entity : *list)
            built += entity->ReloadModel() ? 1u : 0u;
    return built;
}

// Only the spawned copies are deleted. Guests belong to someone else and are just dropped from the
// list.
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

// True means the entity is listed afterwards, whether as a guest or as an owned copy. The
// duplicate test comes before the limit, so a listed entity still gives true in a full manager,
// and none is updated twice per frame.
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

// Works on guests only; an owned copy gives false and stays. Unlike Forget, it keeps the order of
// the rest.
bool MngActor::RemoveEntity(Entity* entity)
{
    const auto it = std::find(guests.begin(), guests.end(), entity);
    if (it == guests.end())
        return false;
    guests.erase(it);
    return true;
}

// Owned copies are searched before guests, and the first match wins when names repeat.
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

// ---- life sets

MngLifeSet::~MngLifeSet()
{
    // Cleared only while it points here, so that destroying an old manager does not unhook a newer
    // one.
    if (gpMngLifeSet == this)
        gpMngLifeSet = nullptr;
}

void MngLifeSet::Update(float delta, float time)
{
    actors.Update(delta, time);
    Refresh();
}

bool MngLifeSet::Init(EngineInstance* engineInstance)
{
    return actors.Init(engineInstance);
}

void MngLifeSet::Start()
{
    actors.Start();
}

void MngLifeSet::Stop()
{
    // Taken from the end, so no element has to move; the scenes are released before the actors are
    // stopped.
    while (lifeSetCount > 0) {
        ReleaseScenes(lifeSets[lifeSetCount - 1]);
        lifeSets[--lifeSetCount] = nullptr;
    }
    ClearForcedLifeSet();
    // Needed besides the call above, which returns early and leaves the keys when no life set is
    // forced.
    cinematicCount = 0;
    actors.Stop();
}

void MngLifeSet::Release()
{
    actors.Release();
}

// Subtracts what the life set reports as released, the counterpart of adding the result of
// SpawnScenes; runningScenes is right only if both sides go through such pairs.
void MngLifeSet::ReleaseScenes(EntityLifeSet* lifeSet)
{
    if (lifeSet)
        runningScenes -= lifeSet->ReleaseScenes();
}

// Expects n < lifeSetCount and does not release scenes. The last life set moves into place n, so a
// loop must look at n again before going on.
void MngLifeSet::RemoveActiveAt(uint32_t n)
{
    lifeSets[n] = lifeSets[--lifeSetCount];
    lifeSets[lifeSetCount] = nullptr;
}

// Squared, so it is compared only with squared limits: an offset of 3, 4, 0 gives 25, not 5. It
// measures from the camera position stored by the last refresh.
float MngLifeSet::DistanceSq(const EntityLifeSet* lifeSet) const
{
    const Vec4 p = lifeSet->Position();
    const float dx = p.x - camera.x, dy = p.y - camera.y, dz = p.z - camera.z;
    return dx * dx + dy * dy + dz * dz;
}

void MngLifeSet::Refresh()
{
    Vec4 at{0, 0, 0, 1};
    if (gpCamera) {
        const Vec4 origin = WorldOrigin();
        const Vec4& p = gpCamera->mainCamera.world.row[3];
        // The camera matrix is relative to the shifting origin, so the origin is added back: a
        // camera at x = 12 with the origin at 48000 is at 48012. Without a camera the search is
        // made around zero.
        at = {p.x + origin.x, p.y + origin.y, p.z + origin.z, 1.0f};
    }
    RefreshAt(at);
}

void MngLifeSet::RefreshAt(const Vec4& cameraPosition)
{
    camera = cameraPosition;
    SectorActor* near[kMaxLifeSets];
    uint32_t foundCount = 0;
    if (gpStreamingManager && gpStreamingManager->sectors)
        for (uint32_t slot = 0; slot < StreamingManager::kSectorSlots && foundCount < kMaxLifeSets; ++slot) {
            const Sector& sector = gpStreamingManager->GetSector(slot);
            if (sector.state != Sector::kResident)
                continue;
            // Each sector writes behind the results of those before it and is told only the room
            // left, so the array cannot overflow.
            foundCount += sector.content.FindActorsNear(camera, searchRadiusCells, int64_t(EntityCode::kLSET),
                                                        near + foundCount, kMaxLifeSets - foundCount);
        }
    // The sectors list scenario entities only.
    Entity* found[kMaxLifeSets];
    // Converted one pointer at a time, because a cast between class pointers may change the
    // address; the array itself cannot be reinterpreted.
    for (uint32_t n = 0; n < foundCount; ++n)
        found[n] = static_cast<Entity*>(near[n]);
    RefreshFrom(cameraPosition, found, foundCount);
}

// Releases first and starts afterwards, so places and budget freed in this pass can be used at
// once. Starting and keeping have separate limits: if they were 10 and 12 units, a life set at 11
// would stay when running but would not be started.
void MngLifeSet::RefreshFrom(const Vec4& cameraPosition, Entity* const* found, uint32_t foundCount)
{
    camera = cameraPosition;
    foundCount = std::min(foundCount, kMaxLifeSets);
    EntityLifeSet* candidates[kMaxLifeSets];
    bool keep[kMaxLifeSets], activate[kMaxLifeSets];
    uint32_t count = 0;
    for (uint32_t i = 0; i < foundCount; ++i) {
        auto* lifeSet = dynamic_cast<EntityLifeSet*>(found[i]);
        if (!lifeSet)
            continue;
        const float d = DistanceSq(lifeSet);
        candidates[count] = lifeSet;
        keep[count] = d < keepDistanceSq;
        activate[count] = d < activateDistanceSq;
        ++count;
    }
    // Active ones that are no longer near enough to keep go (the last takes the place and
    // is looked at in turn).
    for (uint32_t n = 0; n < lifeSetCount;) {
        // An active life set missing from the candidates is released like one that is too far
        // away, for instance when its sector is no longer resident.
        bool kept = false;
        for (uint32_t c = 0; c < count && !kept; ++c)
            kept = candidates[c] == lifeSets[n] && keep[c];
        if (kept) {
            ++n;
            continue;
        }
        ReleaseScenes(lifeSets[n]);
        RemoveActiveAt(n);
    }
    // Taken in the order found, not by distance, until the active list is full.
    for (uint32_t c = 0; c < count; ++c) {
        if (!activate[c] || lifeSetCount >= kMaxLifeSets)
            continue;
        // Already active ones are skipped, or their scenes would be spawned and counted twice.
        if (std::find(lifeSets, lifeSets + lifeSetCount, candidates[c]) != lifeSets + lifeSetCount)
            continue;
        lifeSets[lifeSetCount++] = candidates[c];
        // Only the unused part of the budget is offered, never a negative number, and the count
        // grows by what was really spawned.
        runningScenes += candidates[c]->SpawnScenes(this, std::max(0, kSceneBudget - runningScenes));
    }
}

// The forced life set is held apart from the active list, so distance does not release it. Setting
// the same one again releases and respawns its scenes; null only clears.
void MngLifeSet::SetForcedLifeSet(EntityLifeSet* lifeSet)
{
    ClearForcedLifeSet();
    forcedLifeSet = lifeSet;
    if (lifeSet)
        runningScenes += lifeSet->SpawnScenes(this, kSceneBudget - runningScenes);
}

void MngLifeSet::ClearForcedLifeSet()
{
    if (!forcedLifeSet)
        return;
    ReleaseScenes(forcedLifeSet);
    forcedLifeSet = nullptr;
    cinematicCount = 0;
}

void MngLifeSet::RemoveLifeSet(EntityLifeSet* lifeSet)
{
    if (!lifeSet)
        return;
    for (uint32_t n = 0; n < lifeSetCount; ++n)
        if (lifeSets[n] == lifeSet) {
            ReleaseScenes(lifeSet);
            RemoveActiveAt(n);
            return;
        }
    if (lifeSet == forcedLifeSet)
        ClearForcedLifeSet();
}

// Frees scenes by dropping the farthest active life sets until enough are gone. Whole sets are
// dropped, so more may go than asked: with 3 wanted and two sets of 2 scenes, 4 are released and 3
// is returned.
int32_t MngLifeSet::ReleaseFarthest(int32_t wanted)
{
    int32_t total = 0;
    while (total < wanted) {
        uint32_t farthest = lifeSetCount;
        // Starting at the keep limit means that a life set within it is never chosen, even if
        // fewer scenes than wanted are freed.
        float best = keepDistanceSq;
        for (uint32_t n = 0; n < lifeSetCount; ++n) {
            const float d = DistanceSq(lifeSets[n]);
            if (d > best) {
                best = d;
                farthest = n;
            }
        }
        // The index still has its starting value, so no life set lies beyond the limit.
        if (farthest == lifeSetCount)
            break;
        const int32_t released = lifeSets[farthest]->ReleaseScenes();
        runningScenes -= released;
        total += released;
        // Removed even when it released nothing, which makes the list shorter each round and
        // guarantees that the loop ends.
        RemoveActiveAt(farthest);
    }
    return std::min(wanted, total);
}

EntityCinematic* MngLifeSet::FindCinematicByKey(uint64_t key) const
{
    // Key 0 stands for no key and finds nothing.
    if (key == 0)
        return nullptr;
    for (uint32_t i = 0; i < cinematicCount; ++i)
        if (cinematics[i].key == key)
            return cinematics[i].cinematic;
    return nullptr;
}

bool MngLifeSet::AddCinematicKey(uint64_t key, EntityCinematic* cinematic)
{
    // Refuses a null cinematic, a full table and a key that is already found, so the existing
    // entry wins.
    if (!cinematic || cinematicCount >= kMaxCinematics || FindCinematicByKey(key))
        return false;
    cinematics[cinematicCount++] = {key, cinematic};
    return true;
}

void MngLifeSet::ForgetKey(uint64_t key)
{
    // The remaining entries close up in their old order and the count drops; what lies behind the
    // count is stale and is not read.
    const auto end = std::remove_if(cinematics, cinematics + cinematicCount,
                                    [key](const CinematicEntry& entry) { return entry.key == key; });
    cinematicCount = uint32_t(end - cinematics);
}

// Compares the cinematic instead of the key, so a cinematic entered under several keys loses them
// all.
void MngLifeSet::ForgetCinematic(const EntityCinematic* cinematic)
{
    const auto end = std::remove_if(cinematics, cinematics + cinematicCount,
                                    [cinematic](const CinematicEntry& entry) { return entry.cinematic == cinematic; });
    cinematicCount = uint32_t(end - cinematics);
}

// ---- the scenario's debug view

MngDebugScenaric::~MngDebugScenaric()
{
    if (gpMngDebugScenaric == this)
        gpMngDebugScenaric = nullptr;
}

void MngDebugScenaric::Draw()
{
    if (!drawOn || !drawListCreated || !drawList)
        return;
    if (RenderScene* scene = GetManagerScene(kSceneNear))
        scene->AddDrawList(drawList);
}

void MngDebugScenaric::Release()
{
    if (drawListCreated && drawList)
        drawList->Destroy();
    // The flag keeps a second Release from destroying the list again and stops Draw from adding it
    // to a scene.
    drawListCreated = false;
}

namespace {

// The start without a spot: facing the other way at the configured start position, or at the
// island's default one.
constexpr float kSpawnDefaultPosition[3] = {48783.555f, 32.117592f, 52610.99f};

Matrix44 SpawnDefaultFrame(bool configured)
{
    Matrix44 m;
    // Negating the first and third rows is a half turn about the vertical axis, not a mirroring.
    // The second row is left as the matrix's constructor made it.
    m.row[0] = {-1.0f, 0.0f, 0.0f, 0.0f};
    m.row[2] = {0.0f, 0.0f, -1.0f, 0.0f};
    const float* p = gScenaricSettings.defaultStartPosition;
    // A configured position less than one unit from zero counts as unset: 0.5, 0, 0.5 has a
    // squared length of 0.5 and gives the island's default.
    const bool use = configured && p[0] * p[0] + p[1] * p[1] + p[2] * p[2] >= 1.0f;
    m.row[3] = use ? Vec4{p[0], p[1], p[2], 1.0f}
                   : Vec4{kSpawnDefaultPosition[0], kSpawnDefaultPosition[1], kSpawnDefaultPosition[2], 1.0f};
    return m;
}

PhysicsVehicle* SpawnPlayerVehicle()
{
    CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    return car ? car->physicsVehicle : nullptr;
}

// Does nothing without a vehicle or when place is false, so SpawnPlayer can also be asked just for
// the frame.
void SpawnTeleport(const Matrix44& m, bool place, bool snap)
{
    if (PhysicsVehicle* vehicle = SpawnPlayerVehicle(); place && vehicle)
        vehicle->Teleport(m, snap);
}

// The road frame 10 units behind the road point nearest to the home spot.
Matrix44 SpawnHomeFrame(const uint8_t* home)
{
    AiFrame frame;
    AiGetRoadFrameBehind(AiPoint(SpotData::X(home), SpotData::Y(home), SpotData::Z(home)), &frame, 10.0f);
    Matrix44 m;
    for (int r = 0; r < 4; ++r)
        m.row[r] = frame.row[r];
    return m;
}

} // namespace

// Null when there is no garage, driver, house or scenario service, or no spot for the house;
// callers then use the default frame.
const uint8_t* MngActor::FindHomeSpot()
{
    const Driver* driver = gpGarage ? gpGarage->GetDriver() : nullptr;
    const uint64_t house = driver ? driver->GetCurrentHouse() : 0;
    return house && gpScenaric ? gpScenaric->GetSpotTables().world.Find(house) : nullptr;
}

// Tests the matrix's position, or that of the player's vehicle when the matrix is null; with
// neither, the answer is false.
bool MngActor::IsInSpotDetection(const Matrix44* m)
{
    Vec4 point;
    if (m) {
        point = m->row[3];
    } else if (PhysicsVehicle* vehicle = SpawnPlayerVehicle()) {
        point = vehicle->GetWorldMatrix().row[3];
    } else {
        return false;
    }
    for (uint32_t n = 0; gpScenaric && n < GSScenaric::kSpotBanks; ++n) {
        // A bank counts only when it is ready and has a placing record, since its volumes are
        // placed through the bank's placement.
        const ScenaricBank& bank = gpScenaric->GetSpotBank(n);
        if (!bank.placingRecord || !bank.IsReady())
            continue;
        for (void* element : bank.entities.elements) {
            const auto* volume = dynamic_cast<const EntityVolume*>(static_cast<const Entity*>(element));
            if (!volume || volume->TypeCode() != Entity::kTypeVolume || volume->name != "Spot_Detection")
                continue;
            // The volume as the bank places it: its record's shape matrix, then the placement.
            EntityVolume placed;
            // A temporary box is placed and tested, so the bank's own volume is not moved.
            placed.shape = EntityVolume::kShapeBox;
            placed.SetTransformAndNode(MatrixMultiply(MatrixInverted(volume->recordMatrix), bank.placement), true);
            if (placed.Contains(point, nullptr))
                return true;
        }
    }
    return false;
}

// Tells the world where to stream from and where the start is, without moving the player. Spot and
// world starts are left alone, and kind 4 is skipped once a stream start has been set.
void MngActor::SetStreamStart(int32_t kind) const
{
    if (!gpWorld || !gpScenaric || kind == kSpawnSpot || kind == kSpawnWorldStart ||
        (kind == 4 && gpScenaric->streamStartSet))
        return;
    // The x value alone tells whether a start position is configured; SpawnPlayer uses the same
    // test, so both reach the same choice.
    const bool configured = gScenaricSettings.defaultStartPosition[0] != 0.0f;
    Vec4 position = SpawnDefaultFrame(configured).row[3];
    if (kind == kSpawnHome) {
        // A configured position takes priority over the home, and without either the default
        // position set above stays.
        if (const uint8_t* home = configured ? nullptr : FindHomeSpot())
            position = SpawnHomeFrame(home).row[3];
    } else if (const Entity* marker = FindCarEntity(kind)) {
        // A marker supplies its whole matrix, so the heading is kept too; the other cases pass
        // only a position.
        gpWorld->SetStartMatrix(marker->world);
        gpWorld->SetStreamPosition(&marker->world.row[3]);
        return;
    }
    gpWorld->SetStartLocation(position);
    gpWorld->SetStreamPosition(&position);
}

// Kind 0 accepts any car marker, other kinds need an equal tag. Owned copies are searched before
// guests, and the first match is returned.
Entity* MngActor::FindCarEntity(int32_t kind) const
{
    // The kind a car marker carries is the second value of its record bytes (its tag).
    for (const std::vector<Entity*>* list : {&entities, &guests})
        for (Entity* entity : *list)
            if (auto* car = dynamic_cast<EntityCarPlayer*>(entity);
                car && car->TypeCode() == EntityCodeOf("CARP") && (kind == 0 || car->Tag() == uint32_t(kind)))
                return car;
    return nullptr;
}

// Fills m in every case and returns it, moving the vehicle only when place is set. Home and world
// start are settled first; then comes the current spot, then a car marker of this kind, and at
// last the default frame.
Matrix44& MngActor::SpawnPlayer(Matrix44& m, int32_t kind, bool place) const
{
    m = Matrix44();
    if (kind == kSpawnHome) {
        const bool configured = gScenaricSettings.defaultStartPosition[0] != 0.0f;
        const uint8_t* home = configured ? nullptr : FindHomeSpot();
        m = home ? SpawnHomeFrame(home) : SpawnDefaultFrame(configured);
        SpawnTeleport(m, place, false);
        return m;
    }
    if (kind == kSpawnWorldStart) {
        if (gpWorld)
            m = gpWorld->GetStartLocation();
        PhysicsVehicle* vehicle = SpawnPlayerVehicle();
        // The vehicle stays where it is when the start lies in a spot's detection volume or the
        // vehicle is below ground, yet m still returns the start. This is the one teleport here
        // that asks for snapping.
        if (place && vehicle && !IsInSpotDetection(&m) && !vehicle->IsBelowGround())
            vehicle->Teleport(m, true);
        return m;
    }
    const uint8_t* spot = nullptr;
    // A negative index means no current spot; the code then goes on to the marker search at the
    // end.
    if (kind == kSpawnSpot && gpScenaric && gpScenaric->currentSpotIndex >= 0)
        spot = gpScenaric->GetSpotTables().world.Record(uint32_t(gpScenaric->currentSpotIndex));
    if (spot) {
        const uint64_t key = SpotData::Key(spot);
        Vec4 position{SpotData::X(spot), SpotData::Y(spot), SpotData::Z(spot), 1.0f};
        // A sector placement, when there is one, replaces the position from the world table and
        // also leads to the spot's bank. Its position is three floats at byte 32, copied out
        // because the record is plain bytes.
        const uint8_t* placement = gpScenaric->GetSpotTables().sectors.Find(key);
        const ScenaricBank* bank = nullptr;
        if (placement) {
            float p[3];
            std::memcpy(p, placement + 32, 12);
            position = {p[0], p[1], p[2], 1.0f};
            bank = ScenaricBank::FindSpotBank(placement);
        }
        // Without a bank there is no marker to find, and the car is put on the road near the spot
        // instead.
        const Entity* parking = bank ? bank->FindEntity(EntityCodeOf("CARP"), "PosCarParking") : nullptr;
        // The bank names its entities without regard to case; the marker's name is exact.
        if (parking && parking->name != "PosCarParking")
            parking = nullptr;
        if (parking) {
            m = parking->world;
            LOG_INFO("Player spawn: '%s' of spot 0x%016llx at %.1f %.1f %.1f\n", "PosCarParking",
                     static_cast<unsigned long long>(key), double(m.row[3].x), double(m.row[3].y), double(m.row[3].z));
        } else {
            AiFrame frame = AiFrame::IdentityAt(position);
            AiSnapToRoad(position, &frame, 1, true, true);
            for (int r = 0; r < 4; ++r)
                m.row[r] = frame.row[r];
            LOG_WARN("Player spawn: no '%s' marker for spot 0x%016llx (bank %s) - snapped the car to the road at %.1f "
                     "%.1f %.1f\n",
                     "PosCarParking", static_cast<unsigned long long>(key), bank ? "streamed" : "NOT streamed",
                     double(m.row[3].x), double(m.row[3].y), double(m.row[3].z));
        }
        SpawnTeleport(m, place, false);
        return m;
    }
    if (Entity* marker = FindCarEntity(kind)) {
        // For this kind of scenario the marker goes back to its recorded place before its matrix
        // is read on the next line.
        if (gpScenaric && gpScenaric->currentDescription.kind == 1)
            marker->ApplyRecordTransform();
        m = marker->world;
        // Raised one unit above the marker; the parking marker and the default frame are used at
        // their own height.
        m.row[3].y += 1.0f;
    } else {
        m = SpawnDefaultFrame(gScenaricSettings.defaultStartPosition[0] != 0.0f);
    }
    SpawnTeleport(m, place, false);
    return m;
}
