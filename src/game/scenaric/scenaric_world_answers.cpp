/*
 * Fills the function table gWorldScenarioHooks, through which world code reaches the scenario
 * service without calling it directly. Without a service the answers fall back to null, false, a
 * fixed value or no action. Loading a level attaches the world spot table, whose entry is then
 * handed to each sector's install. Boats and aircraft take two steps: a population call collects
 * models and routes from the service's banks, then spawn calls turn a chosen model into an entity
 * of an actor manager that the caller holds. Showing a spot loads its image into a free pool bank
 * and marks the new actors with that spot.
 */
#include "game/scenaric/scenaric_world_answers.h"

#include "core/logger.h"
#include "core/matrix44.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/mng_pedestrians.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_population.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_volume.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/scenaric/scenario_settings.h"
#include "game/scenaric/spots.h"
#include "world/gs_aircraft.h"
#include "world/gs_boat.h"
#include "world/mng_zone.h"
#include "world/placement_file.h"
#include "world/sector.h"
#include "world/sector_content.h"
#include "world/spot_stream.h"
#include "world/spot_stream_hooks.h"
#include "world/world_scenario_hooks.h"
#include "world/world_spot_records.h"

#include <algorithm>
#include <vector>
#include <cstring>

namespace {

PhysicsVehicle* ScenaricStartVehicle()
{
    // With keepStartMatrix set the caller gets the same null as with no player vehicle at all, so
    // null does not prove that the vehicle is missing.
    if (!gpScenaric || !gpScenaric->playerVehicle || gpScenaric->keepStartMatrix)
        return nullptr;
    return gpScenaric->playerVehicle;
}

void ScenaricLevelLoaded()
{
    if (!gpScenaric)
        return;
    gpScenaric->LoadWorldActors();
    gpScenaric->AttachWorldSpotTable();
}

void ScenaricLevelUnloading()
{
    if (!gpScenaric)
        return;
    // Teardown mirrors ScenaricLevelLoaded backwards: the spot tables, attached last, are emptied
    // before the world actors go.
    gpScenaric->GetSpotTables().Clear();
    gpScenaric->UnloadWorldActors();
}

uint32_t* ScenaricRandomState()
{
    // The pointer leads into the service itself, so a write through it changes the service's own
    // random sequence, and it must not be kept once that service is gone.
    return gpScenaric ? &gpScenaric->randomState : nullptr;
}

const float* ScenaricConfiguredStartPosition()
{
    return gScenaricSettings.defaultStartPosition;
}

bool ScenaricWorldSpots(WorldSpotRecords* out)
{
    // On false the output is left as it was. A service whose world table is empty still answers
    // true, with a count of zero.
    if (!gpScenaric)
        return false;
    const SpotTable& spots = gpScenaric->GetSpotTables().world;
    out->records = spots.records;
    out->count = spots.count;
    return true;
}

void* ScenaricInstallSectorSpots(Sector* sector, Bank& islandSpotBank, bool attachWorldTable)
{
    if (!gpScenaric)
        return nullptr;
    SpotTables& tables = gpScenaric->GetSpotTables();
    // Install links the sector's table to the world entry, so a missing entry has to be attached
    // first. The tables are held by reference, which lets the return line read the entry that this
    // call has just set. Without attachWorldTable the entry is passed on as it stands, even when
    // null.
    if (attachWorldTable && !tables.world.entry)
        gpScenaric->AttachWorldSpotTable();
    return tables.sectors.Install(sector, islandSpotBank, tables.world.entry);
}

void ScenaricRemoveSectorSpots(void* slot)
{
    // The slot is the untyped pointer that ScenaricInstallSectorSpots returned. The cast is valid
    // only for such a pointer.
    if (gpScenaric)
        gpScenaric->GetSpotTables().sectors.Remove(static_cast<SectorSpotTable::Slot*>(slot));
}

const Entity* ScenaricActorPrototype(uint64_t groupKey)
{
    return gpScenaric ? gpScenaric->ResolveEntity(groupKey) : nullptr;
}

// Spawns an entity from the prototype in the sector's own actor manager, then sets it up from the
// words of its placement record. With no manager or a failed spawn the record is skipped and
// nothing is added to the sector.
void ScenaricPlaceActor(SectorContent& content, const Entity* prototype, const uint8_t* record, const Matrix44& matrix,
                        const uint8_t* data, uint32_t dataSize)
{
    MngActor* actors = SectorActorManager(content);
    Entity* entity = actors ? actors->SpawnEntity(prototype) : nullptr;
    if (!entity)
        return;
    if (EntityAttributes* attributes = entity->GetAttributes()) {
        // The heading word divides a full turn into 65536 steps, so 16384 becomes a quarter turn,
        // about 1.5708 radians.
        attributes->heading = float(PlacementFile::Word(record, 14)) * 6.2831853f / 65536.0f;
        // The scale word is fixed point with 16384 as 1.0, so 8192 gives half size.
        attributes->scale = float(PlacementFile::Word(record, 6)) / 16384.0f;
    }
    entity->SetTransformAndNode(matrix, true);
    if (data)
        entity->SetIntValue(data, dataSize);
    content.AddToBucket(entity, PlacementFile::Word(record, 0), PlacementFile::Word(record, 4));
    entity->node = PlacementFile::Word(record, 18);
    // The entity is already in its bucket here. Only a node below kNodeCount also puts it in a
    // cell, and the same test keeps the index into nodeEntities within range; an entity with a
    // higher node stays in the bucket alone.
    if (entity->node < PlacementFile::kNodeCount) {
        entity->state |= Entity::kStateInCell;
        entity->placementFlags &= uint8_t(~Entity::kStateMoving);
        content.nodeEntities[entity->node].push_back(entity);
    }
}

bool ScenaricPedestriansPresent()
{
    return PedestrianDataPresent();
}

SectorActor* ScenaricSpawnPedestrian(SectorContent& content, const Matrix44& marker)
{
    MngActor* actors = SectorActorManager(content);
    return actors ? SpawnLifeSetPedestrian(*actors, marker) : nullptr;
}

void ScenaricBuildPendingModels()
{
    if (gpMngActorWorld)
        gpMngActorWorld->BuildPendingModels();
}

bool ScenaricPresent()
{
    return gpScenaric != nullptr;
}

bool ScenaricIsWooshProp(const char* name, uint32_t list)
{
    // The name test is a static function, so it works with no service present.
    return GSScenaric::IsWooshPropName(name, list);
}

void ScenaricAddWooshEmitter(const Vec4& position, const void* owner)
{
    if (gpScenaric)
        gpScenaric->AddWooshEmitter(position, owner);
}

void ScenaricRemoveWooshEmitter(const void* owner)
{
    if (gpScenaric)
        gpScenaric->RemoveWooshEmitter(owner);
}

void ScenaricUpdateWoosh(float speed)
{
    if (gpScenaric)
        gpScenaric->UpdateWoosh(speed);
}

void ScenaricUnloadSpotBank(ScenaricBank* bank)
{
    if (gpScenaric)
        gpScenaric->UnloadBank(bank);
}

float ScenaricRandomFloat()
{
    // Without a service callers get the fixed middle value 0.5 and no random state advances.
    return gpScenaric ? gpScenaric->RandomFloat() : 0.5f;
}

MngActor* ScenaricNewCraftActors()
{
    // The caller owns the manager and hands it back through ScenaricDeleteCraftActors. In between,
    // ScenaricStartCraftActors must run before the first update or draw. None of the craft calls
    // checks the manager for null.
    return new MngActor();
}

void ScenaricDeleteCraftActors(MngActor* actors)
{
    delete actors;
}

void ScenaricStartCraftActors(MngActor* actors, EngineInstance* engineInstance)
{
    actors->Init(engineInstance);
    actors->Start();
}

void ScenaricUpdateCraftActors(MngActor* actors, float delta, float time)
{
    actors->Update(delta, time);
}

void ScenaricDrawCraftActors(MngActor* actors, RenderScene* scene)
{
    // Drawing is the manager's PostUpdate with the scene, so it belongs after
    // ScenaricUpdateCraftActors in a frame.
    actors->PostUpdate(scene);
}

void ScenaricReleaseCraftActors(MngActor* actors)
{
    actors->Release();
    // Starting again right after the release leaves the manager ready for new craft without a
    // second Init, so the engine instance is not needed here.
    actors->Start();
}

// The models of a pack bank of that class and type code, with their model groups.
template <class Model>
void ScenaricPackModels(const ScenaricBank* pack, uint32_t typeCode, std::vector<PopulationModel<Model>>* out)
{
    if (!pack)
        return;
    for (void* element : pack->entities.elements) {
        // The bank stores untyped pointers, so each one is first taken back to Entity, and only
        // then can the dynamic cast test the class. The type code is compared as well, because an
        // object of a class derived from Model passes the cast even if its code differs.
        auto* model = dynamic_cast<Model*>(static_cast<Entity*>(element));
        if (model && model->TypeCode() == typeCode)
            out->push_back({model, model->modelGroup});
    }
}

// Models come from the pack bank and routes from the world bank. Either may be absent: its list
// then gains nothing and the answer is still true, so callers must check the lists themselves.
// Results are appended, and whatever the output held before stays.
bool ScenaricBoatPopulation(BoatPopulation* out)
{
    if (!gpScenaric)
        return false;
    ScenaricPackModels(gpScenaric->boatBank, Entity::kTypeBoat, &out->models);
    if (const ScenaricBank* world = gpScenaric->worldBoatBank)
        for (void* element : world->entities.elements) {
            const auto* entity = dynamic_cast<const EntityBoatPath*>(static_cast<Entity*>(element));
            if (!entity || entity->TypeCode() != EntityBoatPath::kType)
                continue;
            BoatRoute& route = out->routes.emplace_back();
            // The route keeps a pointer to the bank's own entity, so it must not be used after
            // that bank is unloaded.
            route.entity = entity;
            // This counts the points as listed, including those without an entity, which the loop
            // below drops. Five listed points with one unresolved give listedPoints 5 but only
            // four entries in points, so the two numbers must not be used for each other.
            route.listedPoints = uint32_t(entity->points.size());
            for (const EntityPathPoint& point : entity->points)
                if (point.point)
                    route.points.push_back({point.point->world, point.kind, point.wait});
            route.closed = entity->closed != 0;
            route.modelGroup = entity->modelGroup;
            route.spacingMin = entity->spacingMin;
            route.spacingMax = entity->spacingMax;
            route.cruiseSpeed = entity->cruiseSpeed;
        }
    return true;
}

EntityBoat* ScenaricSpawnBoat(MngActor* actors, EntityBoat* model)
{
    // Null comes back both when the spawn fails and when the new entity is not a boat.
    return dynamic_cast<EntityBoat*>(actors->SpawnEntity(model));
}

void ScenaricPlaceBoats(const BoatPlacement* placements, uint32_t count)
{
    // Each placement must name a boat, since the pointer is used unchecked.
    for (uint32_t i = 0; i < count; ++i)
        placements[i].boat->SetTransform(placements[i].matrix, true);
}

void ScenaricDescribeBoat(const EntityBoat& boat, BoatFacts* out)
{
    out->position = boat.Position();
    out->modelGroup = boat.modelGroup;
    out->hull = boat.hull;
    out->hornSample = boat.hornSample;
}

void ScenaricShowBoatWakeFoam(EntityBoat* boat, bool on)
{
    boat->wakeFoam = on;
}

// Works like ScenaricBoatPopulation, with the aircraft banks and types: results are appended, and
// a missing bank still gives true. The path values go into the nested desc, while the cinematic
// and the two samples sit on the route itself.
bool ScenaricAircraftPopulation(AircraftPopulation* out)
{
    if (!gpScenaric)
        return false;
    ScenaricPackModels(gpScenaric->aircraftBank, Entity::kTypeAircraft, &out->models);
    if (const ScenaricBank* world = gpScenaric->worldAircraftBank)
        for (void* element : world->entities.elements) {
            const auto* entity = dynamic_cast<const EntityAircraftPath*>(static_cast<Entity*>(element));
            if (!entity || entity->TypeCode() != EntityAircraftPath::kType)
                continue;
            // The reference holds only until the next emplace_back, which may move the whole
            // vector, so the route is filled completely within this pass.
            AircraftRoute& route = out->routes.emplace_back();
            route.entity = entity;
            route.listedPoints = uint32_t(entity->points.size());
            // A point without its entity adds nothing.
            for (const EntityPathPoint& point : entity->points)
                if (point.point) {
                    AircraftPathPoint p;
                    p.matrix = point.point->world;
                    p.kind = point.kind;
                    route.desc.points.push_back(p);
                }
            route.desc.modelGroup = entity->modelGroup;
            route.desc.spacingMin = entity->spacingMin;
            route.desc.spacingMax = entity->spacingMax;
            route.desc.speedA = entity->speedA;
            route.desc.speedB = entity->speedB;
            route.cinematic = entity->cinematic;
            route.trackSample = entity->trackSample;
            route.airborneSample = entity->airborneSample;
        }
    return true;
}

EntityAircraft* ScenaricSpawnAircraft(MngActor* actors, EntityAircraft* model)
{
    auto* entity = dynamic_cast<EntityAircraft*>(actors->SpawnEntity(model));
    if (entity) {
        // A negative count is raised to zero before the unsigned conversion below; otherwise -2
        // would turn into a huge bound. A count of 3 asks RandomInt with 4, and a count of zero
        // asks with 1. Without a service livery 0 is chosen.
        const int32_t variants = std::max(entity->variantCount, 0);
        entity->SelectLivery(int32_t(gpScenaric ? gpScenaric->RandomInt(uint32_t(variants) + 1) : 0));
    }
    return entity;
}

void ScenaricAircraftInstances(MngActor* actors, std::vector<RenderInstance*>* out)
{
    // Entities of other classes are passed over. The instance pointer of an aircraft is added as
    // it is, without a null test.
    for (Entity* entity : actors->Entities())
        if (auto* aircraft = dynamic_cast<EntityAircraft*>(entity))
            out->push_back(aircraft->instance);
}

SectorActors* ScenaricNewSectorActors()
{
    // Ownership of the new manager passes to the caller.
    return new MngActorSector;
}

bool ScenaricSpotStreamView(const SpotTables* tables, SpotStreamView* out)
{
    // The loop below copies slot by slot using the table's count, so a smaller view would be
    // written past its end. The record size must agree too, because the view passes on bare record
    // pointers and a reader stepping by its own size would land between records.
    static_assert(SpotStreamView::kSectorSlots == SectorSpotTable::kSlots);
    static_assert(SpotStreamView::kRecordSize == SectorSpotTable::kRecordSize);
    if (!tables)
        return false;
    out->world.records = tables->world.records;
    out->world.count = tables->world.count;
    // Slots keep their index, and unused ones are copied too, so slot n of the view is slot n of
    // the table.
    for (uint32_t n = 0; n < SectorSpotTable::kSlots; ++n) {
        const SectorSpotTable::Slot& slot = tables->sectors.slots[n];
        out->sectors[n] = {slot.records, slot.count, slot.sector};
    }
    return true;
}

float ScenaricSpotFloat(const uint8_t* record, uint32_t at)
{
    float v;
    // Copying the bytes avoids a float read from an address that may not be aligned. The offset is
    // in bytes, and the record must hold four more from there.
    std::memcpy(&v, record + at, 4);
    return v;
}

// Takes a free pool bank, places it, loads the spot's image into it and tags the actors that
// appear. Null means no service, no free bank or a sector that is not resident.
ScenaricBank* ScenaricShowSpot(Spot& spot, const uint8_t* main)
{
    ScenaricBank* bank = gpScenaric ? gpScenaric->FindFreePoolBank() : nullptr;
    // A spot without a record still returns the free bank, with nothing loaded or registered.
    if (!bank || !spot.record)
        return bank;
    const uint8_t* record = spot.record;
    const uint64_t key = SpotData::Key(record);
    // The two records use the same offsets for different things: 16, 20 and 24 hold the angles in
    // the spot's own record and the position in main. The position is written after the rotations
    // so that they do not turn it.
    if (main) {
        Matrix44 placement;
        RotateX(placement, ScenaricSpotFloat(record, 16));
        RotateY(placement, ScenaricSpotFloat(record, 20));
        RotateZ(placement, ScenaricSpotFloat(record, 24));
        placement.row[3] = {ScenaricSpotFloat(main, 16), ScenaricSpotFloat(main, 20), ScenaricSpotFloat(main, 24), 1.0f};
        bank->SetPlacement(placement);
    }
    Sector* sector = spot.sector;
    // Not attached, the bank stays free for another spot: this one must not give it back when
    // it is emptied.
    if (!sector || sector->state != Sector::kResident)
        return nullptr;
    MngActor* actors = SectorActorManager(sector->content);
    // Remembers where the list ends before the load, so that the actors it adds can be told apart
    // afterwards.
    const uint32_t before = actors ? actors->GetEntityCount() : 0;
    // The placing record keys the bank's static collision, so it comes before the parse.
    bank->placingRecord = record;
    bank->placingOwner = sector;
    bank->LoadFromMemory(spot.Slice(), spot.ImageSize(), key, 0, actors, true);
    bank->UpdateLoad();
    if (gpScenaric)
        gpScenaric->RegisterBank(bank);
    // Relies on new actors being appended: with 40 before the load and 43 after it, entries 40, 41
    // and 42 get this spot as owner, and older actors keep theirs.
    for (uint32_t n = before; actors && n < actors->GetEntityCount(); ++n)
        actors->GetEntity(n)->ownerSpot = &spot;
    bool owned = false;
    // The hook gives two answers: its return value says whether ownership could be told, and owned
    // holds the result. If it returns false, neither gate cinematic is started.
    if (main && SpotData::Kind(main) == SpotData::kHouse && gpMngCinematics && gSpotStreamHooks.ownsHouse &&
        gSpotStreamHooks.ownsHouse(key, &owned)) {
        const char* gate = owned ? "C_OPEN" : "C_CLOSE";
        EntityCinematic* cinematic = bank->FindCinematic(gate);
        // A gate cinematic that is already playing is left to run on instead of being started
        // again.
        if (cinematic && !(cinematic->flags & EntityCinematic::kFlagPlayingBit)) {
            cinematic->applyMix = true;
            cinematic->PlayAtSpot(main, 0.0f);
            LOG_DEBUG("House gate cinematic '%s' launched for spot 0x%016llx\n", gate,
                      static_cast<unsigned long long>(key));
        }
    }
    return bank;
}

bool ScenaricSpotBankMaterialFile(const ScenaricBank* bank, uint32_t n, Render2DM** file)
{
    // On false the output pointer is not written.
    if (!bank || n >= bank->materials.size())
        return false;
    *file = bank->materials[n].second;
    return true;
}

void ScenaricShiftSpotBank(ScenaricBank* bank, const Vec4& newOrigin)
{
    bank->root.ShiftOrigin(newOrigin);
}

// A live copy (made from a template) leaves the list and is destroyed as the actor list
// destroys its copies; the bank's own entities stay.
template <class T, class Remove>
void ScenaricDestroyZoneCopies(T** list, const int32_t& count, Remove remove)
{
    // The count is a reference to the manager's own, so it shrinks with each removal. The index
    // stays put after one, because another entity may have moved into the freed place; stepping on
    // would skip it.
    for (int32_t i = 0; i < count;) {
        T* entity = list[i];
        if (entity && entity->templateEntity) {
            // The entity leaves the list before it is destroyed, so the manager never handles a
            // dead pointer.
            remove(entity);
            MngActor::DestroyEntity(nullptr, entity);
            continue;
        }
        ++i;
    }
}

void ScenaricReleaseZoneCopies(MngZone& zones)
{
    ScenaricDestroyZoneCopies(zones.zones, zones.zoneCount, [&zones](EntityZone* zone) { zones.RemoveZone(zone); });
    ScenaricDestroyZoneCopies(zones.volumes, zones.volumeCount,
                              [&zones](EntityVolume* volume) { zones.RemoveVolume(volume); });
}

} // namespace

// Only stores addresses of functions, so it can run before any service exists, and a second call
// writes the same values again. A new answer takes effect only once it is assigned here.
void InstallScenaricWorldAnswers()
{
    gWorldScenarioHooks.startVehicle = &ScenaricStartVehicle;
    gWorldScenarioHooks.levelLoaded = &ScenaricLevelLoaded;
    gWorldScenarioHooks.levelUnloading = &ScenaricLevelUnloading;
    gWorldScenarioHooks.randomState = &ScenaricRandomState;
    gWorldScenarioHooks.configuredStartPosition = &ScenaricConfiguredStartPosition;
    gWorldScenarioHooks.worldSpots = &ScenaricWorldSpots;
    gWorldScenarioHooks.installSectorSpots = &ScenaricInstallSectorSpots;
    gWorldScenarioHooks.removeSectorSpots = &ScenaricRemoveSectorSpots;
    gWorldScenarioHooks.actorPrototype = &ScenaricActorPrototype;
    gWorldScenarioHooks.placeActor = &ScenaricPlaceActor;
    gWorldScenarioHooks.pedestriansPresent = &ScenaricPedestriansPresent;
    gWorldScenarioHooks.spawnPedestrian = &ScenaricSpawnPedestrian;
    gWorldScenarioHooks.buildPendingModels = &ScenaricBuildPendingModels;
    gWorldScenarioHooks.present = &ScenaricPresent;
    gWorldScenarioHooks.isWooshProp = &ScenaricIsWooshProp;
    gWorldScenarioHooks.addWooshEmitter = &ScenaricAddWooshEmitter;
    gWorldScenarioHooks.removeWooshEmitter = &ScenaricRemoveWooshEmitter;
    gWorldScenarioHooks.updateWoosh = &ScenaricUpdateWoosh;
    gWorldScenarioHooks.unloadSpotBank = &ScenaricUnloadSpotBank;

    gWorldScenarioHooks.randomFloat = &ScenaricRandomFloat;
    gWorldScenarioHooks.newCraftActors = &ScenaricNewCraftActors;
    gWorldScenarioHooks.deleteCraftActors = &ScenaricDeleteCraftActors;
    gWorldScenarioHooks.startCraftActors = &ScenaricStartCraftActors;
    gWorldScenarioHooks.drawCraftActors = &ScenaricDrawCraftActors;
    gWorldScenarioHooks.releaseCraftActors = &ScenaricReleaseCraftActors;
    gWorldScenarioHooks.boatPopulation = &ScenaricBoatPopulation;
    gWorldScenarioHooks.spawnBoat = &ScenaricSpawnBoat;
    gWorldScenarioHooks.placeBoats = &ScenaricPlaceBoats;
    gWorldScenarioHooks.describeBoat = &ScenaricDescribeBoat;
    gWorldScenarioHooks.showBoatWakeFoam = &ScenaricShowBoatWakeFoam;
    gWorldScenarioHooks.updateCraftActors = &ScenaricUpdateCraftActors;
    gWorldScenarioHooks.aircraftPopulation = &ScenaricAircraftPopulation;
    gWorldScenarioHooks.spawnAircraft = &ScenaricSpawnAircraft;
    gWorldScenarioHooks.aircraftInstances = &ScenaricAircraftInstances;
    gWorldScenarioHooks.newSectorActors = &ScenaricNewSectorActors;
    gWorldScenarioHooks.spotStreamView = &ScenaricSpotStreamView;
    gWorldScenarioHooks.showSpot = &ScenaricShowSpot;
    gWorldScenarioHooks.spotBankMaterialFile = &ScenaricSpotBankMaterialFile;
    gWorldScenarioHooks.shiftSpotBank = &ScenaricShiftSpotBank;
    gWorldScenarioHooks.releaseZoneCopies = &ScenaricReleaseZoneCopies;
}
