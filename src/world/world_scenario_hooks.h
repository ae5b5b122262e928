#pragma once
// What the world asks of the scenario service above it: the vehicle the next mode starts
// from, the world actors and spots that come and go with the level, the sectors' actor
// managers, the streamed spots' banks and the zones' copies. Each field answers as a world
// without a scenario does while it is unset.

#include <cstdint>
#include <vector>

class Bank;
class EngineInstance;
class Entity;
class EntityAircraft;
class EntityBoat;
class MngActor;
class RenderInstance;
class RenderScene;
struct AircraftPopulation;
struct BoatFacts;
struct BoatPlacement;
struct BoatPopulation;
class MngZone;
class PhysicsVehicle;
class Render2DM;
class SectorContent;
class Sector;
class SectorActor;
class SectorActors;
class Spot;
struct Matrix44;
struct ScenaricBank;
struct SpotStreamView;
struct SpotTables;
struct Vec4;
struct WorldSpotRecords;

struct WorldScenarioHooks {
    // The player's vehicle whose place the next mode starts from; null (and unset): the start
    // stays as it is (no player vehicle, or the scenario keeps its start matrix).
    PhysicsVehicle* (*startVehicle)() = nullptr;
    // The level's banks are in: the world actors load and the world spot table attaches.
    // Unset: the level has no actors.
    void (*levelLoaded)() = nullptr;
    // The level goes: the spot tables clear and the world actors unload. Unset: nothing to do.
    void (*levelUnloading)() = nullptr;
    // The scenario's shared random state, which the world's draws advance too; null (and
    // unset): the caller draws from a state of its own.
    uint32_t* (*randomState)() = nullptr;
    // The start position the game's command file configured, four floats (zero: none); null
    // (and unset): the world starts at its own default place.
    const float* (*configuredStartPosition)() = nullptr;
    // The world spot table the scenario holds (no records while none is attached); false (and
    // unset): there is no scenario, so no spot.
    bool (*worldSpots)(WorldSpotRecords* out) = nullptr;

    // The scenario's placement slot for the spots of a resident sector: the island spot
    // bank's table of the sector installed in a free slot (the world table attached first when
    // `attachWorldTable` and none is). Null (and unset): the sector has no spot slot.
    void* (*installSectorSpots)(Sector* sector, Bank& islandSpotBank, bool attachWorldTable) = nullptr;
    // The slot of a sector that goes is freed. Unset: nothing to free.
    void (*removeSectorSpots)(void* slot) = nullptr;

    // The scenario's prototype entity of a placed actor group's key; null (and unset): the
    // group places no actors.
    const Entity* (*actorPrototype)(uint64_t groupKey) = nullptr;
    // A live copy of the prototype for one actor record of a sector: spawned among the
    // sector's actors, turned and scaled by the record, given the record's extra data (null
    // when it does not all lie in the entry), filed in its bucket and in its cell. Unset:
    // nothing is placed.
    void (*placeActor)(SectorContent& content, const Entity* prototype, const uint8_t* record,
                       const Matrix44& matrix, const uint8_t* data, uint32_t dataSize) = nullptr;
    // Whether the pedestrian models are there to place the sectors' pedestrians; false (and
    // unset): no pedestrians.
    bool (*pedestriansPresent)() = nullptr;
    // A pedestrian spawned among the sector's actors at the marker; null (and unset): none.
    SectorActor* (*spawnPedestrian)(SectorContent& content, const Matrix44& marker) = nullptr;
    // The running mode's live entities build the models whose files came with a sector.
    // Unset: no running mode has any.
    void (*buildPendingModels)() = nullptr;

    // Whether a scenario service exists to take the proximity sounds; false (and unset): the
    // sectors' objects make no whoosh.
    bool (*present)() = nullptr;
    // Whether the 8-character name of a placed model is on the whoosh list of its layer
    // (0 or 1); false while unset.
    bool (*isWooshProp)(const char* name, uint32_t list) = nullptr;
    // A whoosh emitter of an owner at a position joins the scenario's, or leaves them, and the
    // whoosh follows the camera's speed. Unset: nothing sounds.
    void (*addWooshEmitter)(const Vec4& position, const void* owner) = nullptr;
    void (*removeWooshEmitter)(const void* owner) = nullptr;
    void (*updateWoosh)(float speed) = nullptr;

    // A spot's bank, emptied, is unloaded from the scenario's banks. Unset: nothing to tell.
    void (*unloadSpotBank)(ScenaricBank* bank) = nullptr;

    // ---- The crafts of the sea and the sky: the boat and aircraft services' live copies.
    // A draw in [0, 1) of the scenario's shared generator; unset: the caller draws the middle.
    float (*randomFloat)() = nullptr;
    // A new actor manager for a craft service's live copies (deleted through
    // `deleteCraftActors`); null (and unset): no scenario service, the service spawns nothing.
    MngActor* (*newCraftActors)() = nullptr;
    void (*deleteCraftActors)(MngActor* actors) = nullptr;
    // The manager's start (Init and Start), its frame, its copies drawn into a scene, and its
    // release (Release, then Start for the next level). Unset: nothing happens.
    void (*startCraftActors)(MngActor* actors, EngineInstance* engineInstance) = nullptr;
    void (*updateCraftActors)(MngActor* actors, float delta, float time) = nullptr;
    void (*drawCraftActors)(MngActor* actors, RenderScene* scene) = nullptr;
    void (*releaseCraftActors)(MngActor* actors) = nullptr;
    // The boat pack bank's models and the world boat bank's routes; false (and unset): no
    // scenario, no boat.
    bool (*boatPopulation)(BoatPopulation* out) = nullptr;
    // A live copy of a boat model among the actors; null (and unset): none.
    EntityBoat* (*spawnBoat)(MngActor* actors, EntityBoat* model) = nullptr;
    // This frame's places of the boats (absolute matrices). Unset: the boats stay.
    void (*placeBoats)(const BoatPlacement* placements, uint32_t count) = nullptr;
    // Where a live boat is, its model group, hull and horn sample. Unset: the facts stay at
    // their defaults (at the origin, no hull, no horn).
    void (*describeBoat)(const EntityBoat& boat, BoatFacts* out) = nullptr;
    // The map screen's wake foam on a boat, shown or not. Unset: none.
    void (*showBoatWakeFoam)(EntityBoat* boat, bool on) = nullptr;
    // The aircraft pack bank's models and the world aircraft bank's paths; false (and unset):
    // no scenario, no aircraft.
    bool (*aircraftPopulation)(AircraftPopulation* out) = nullptr;
    // A live copy of an aircraft model among the actors, in a livery drawn from the shared
    // generator (0 to its livery count); null (and unset): none.
    EntityAircraft* (*spawnAircraft)(MngActor* actors, EntityAircraft* model) = nullptr;
    // The render instance given to each live aircraft of the actors (null entries for those
    // without one), for the map screen's look. Unset: none.
    void (*aircraftInstances)(MngActor* actors, std::vector<RenderInstance*>* out) = nullptr;

    // ---- The sectors' actors, the streamed spots and the zones' copies.
    // The actor manager of a sector, made with it and owned by it; null (and unset): the
    // sector spawns no actors.
    SectorActors* (*newSectorActors)() = nullptr;
    // The scenario's spot tables a streamer holds, as the streamer reads them; false (and
    // unset): no table, so no spot is streamed.
    bool (*spotStreamView)(const SpotTables* tables, SpotStreamView* out) = nullptr;
    // A loaded spot shows its scenery in a free scenario bank of the spot pool: placed by its
    // record and the main record `main` (null: not found), and, with its sector resident, its
    // entities joined to the sector's actors, a house's gate cinematic started and the bank
    // registered. The bank it holds (null when the sector is not resident); null (and unset):
    // the spot shows nothing.
    ScenaricBank* (*showSpot)(Spot& spot, const uint8_t* main) = nullptr;
    // The n-th material file of a spot's bank (it may be null); false past the last (and
    // unset).
    bool (*spotBankMaterialFile)(const ScenaricBank* bank, uint32_t n, Render2DM** file) = nullptr;
    // A spot's scenery root is placed again for the new origin. Unset: it stays.
    void (*shiftSpotBank)(ScenaricBank* bank, const Vec4& newOrigin) = nullptr;
    // The zone lists' copies made from a template are destroyed as the actor lists destroy
    // theirs (taken off their list first); the bank's own entities stay. Unset: there are no
    // copies to destroy.
    void (*releaseZoneCopies)(MngZone& zones) = nullptr;
};
extern WorldScenarioHooks gWorldScenarioHooks;
