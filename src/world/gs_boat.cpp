/*
 * Builds fleets of boats on scenario paths, sails them each frame and sounds an occasional horn
 * from one of them. Spawn turns each accepted route into a group with a reference path, then
 * spaces boats along it, each with its own randomly shifted copy of that path. Update advances the
 * boats, hands their matrices to the scenario in one batch, then runs the horn timer. Entities,
 * models and drawing are reached through optional hooks, so a boat may exist without an entity and
 * users of the lists must check for null. Spawn works once until Release clears its flag.
 */
#include "world/gs_boat.h"

#include "audio/audio_client.h"
#include "audio/audio_sound_instance.h"
#include "audio/gs_audio.h"
#include "audio/implementation/ka_audio.h"
#include "core/logger.h"
#include "core/rand15.h"
#include "render/camera/camera_views.h"
#include "render/render_manager_access.h"
#include "world/boat_path.h"
#include "world/population_map_view.h"
#include "world/population_models.h"
#include "world/world_scenario_hooks.h"

#include <algorithm>
#include <cassert>

namespace {

// A C rand() value scaled to [0, 1].
float BoatHornRandom()
{
    // The mask keeps 15 bits, and the factor is about 1/32767, so 32767 maps to roughly 1.
    return float(GSBoat::HornGenerator().Next() & 0x7FFF) * 0.00003051851f;
}

// Without the hook this is 0, so boat paths then run through the box centres.
float BoatRandomHalf()
{
    return (gWorldScenarioHooks.randomFloat ? gWorldScenarioHooks.randomFloat() : 0.5f) - 0.5f;
}

// Without the hook every draw is 0.5, which puts spacing halfway between its limits: 100 and 200
// give 150.
float BoatRandomFloat()
{
    return gWorldScenarioHooks.randomFloat ? gWorldScenarioHooks.randomFloat() : 0.5f;
}

} // namespace

BoatPathGroup::BoatPathGroup() : path(std::make_unique<BoatPath>()) {}
BoatPathGroup::~BoatPathGroup() = default;

Rand15& GSBoat::HornGenerator()
{
    // One generator serves every horn draw and keeps its state across Release and Init, so the
    // sequence does not restart with a new scenario.
    static Rand15 generator;
    return generator;
}

GSBoat::GSBoat()
{
    assert(gpBoat == nullptr && "gpBoat == nullptr");
    gpBoat = this;
}

GSBoat::~GSBoat()
{
    // Boats hold raw pointers to entities spawned from the actors, so they are dropped before the
    // actors are deleted.
    groups.clear();
    if (actors && gWorldScenarioHooks.deleteCraftActors)
        gWorldScenarioHooks.deleteCraftActors(actors);
    actors = nullptr;
    if (gpBoat == this)
        gpBoat = nullptr;
}

bool GSBoat::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    groups.clear();
    hornElapsed = 0.0f;
    // The wait lies between 10 and 50, in the units of delta; a draw of 0.5 gives 30.
    hornNext = BoatHornRandom() * 40.0f + 10.0f;
    // The client stays null without audio or its configuration, and horn is then null too, which
    // is why later uses test it.
    client = gpAudio && gpAudio->FindClientConfig("ClientBoat") ? gpAudio->AcquireClient("ClientBoat") : nullptr;
    horn = client ? client->NewSoundInstance() : nullptr;
    if (horn) {
        horn->SetLoopCount(0);
        horn->SetVolume(1.0f);
        horn->SetClipDistances(50.0f, 2000.0f);
        horn->SetFarGain(0.8f);
    }
    // Release keeps the actors, so a later Init reuses them and only starts them again.
    if (!actors && gWorldScenarioHooks.newCraftActors)
        actors = gWorldScenarioHooks.newCraftActors();
    if (actors && gWorldScenarioHooks.startCraftActors)
        gWorldScenarioHooks.startCraftActors(actors, engineInstance);
    // The pool is bookkeeping only: a flag and a count that caps the path elements used by all
    // groups and boats together.
    poolAllocated = true;
    usedElements = 0;
    return true;
}

void GSBoat::Release()
{
    groups.clear();
    // This points to an entity of a boat just cleared, so it must not survive into the next
    // UpdateHorn.
    hornBoat = nullptr;
    if (horn) {
        horn->Stop(0.0f);
        horn->ReleaseSample();
        horn = nullptr;
    }
    if (client && gpAudio)
        gpAudio->ReleaseClient(client);
    client = nullptr;
    poolAllocated = false;
    usedElements = 0;
    if (actors && gWorldScenarioHooks.releaseCraftActors)
        gWorldScenarioHooks.releaseCraftActors(actors);
    for (uint32_t g = 0; g < kModelGroups; ++g)
        modelCounts[g] = 0;
    spawned = false;
}

// Appends a point at a cost of two elements, or silently drops it when the path or the shared pool
// lacks room. The path is tested first, so a full path takes nothing from the pool.
void GSBoat::AddRoutePoint(BoatPath& path, const Vec4& position, int32_t kind, float wait)
{
    if (path.GetElementCount() + 2 > BoatPath::kMaxElements)
        return;
    // Two elements from the pool; one taken before the pool ran out stays used.
    for (int taken = 0; taken < 2; ++taken) {
        const uint32_t numUsedPathElements = usedElements;
        ASSERT_ONCE(numUsedPathElements < kPathElementPoolSize);
        if (numUsedPathElements >= kPathElementPoolSize)
            return;
        ++usedElements;
    }
    path.AddPoint(position, kind, wait);
}

void GSBoat::Spawn()
{
    BoatPopulation population;
    // A missing hook or a failed query returns before the flag is set, so a later call can try
    // again.
    if (spawned || !gWorldScenarioHooks.boatPopulation || !gWorldScenarioHooks.boatPopulation(&population))
        return;
    spawned = true;
    if (!poolAllocated) {
        poolAllocated = true;
        usedElements = 0;
    }
    CollectPopulationModels(population.models, models, modelCounts);
    const uint32_t counted = uint32_t(population.routes.size());
    for (BoatRoute& route : population.routes) {
        if (route.listedPoints < 3 || groups.size() >= kMaxGroups)
            continue;
        auto group = std::make_unique<BoatPathGroup>();
        group->route = route.entity;
        for (const BoatRoutePoint& point : route.points) {
            const Vec4 at = point.box.row[3];
            AddRoutePoint(*group->path, Vec4{at.x, at.y, at.z, 1.0f}, point.kind, point.wait);
        }
        // The reference path has no other path to refer to; the boats' paths are built later with
        // this one as their second argument.
        group->path->Build(route.closed, nullptr);
        // The description is moved only after its points and closed flag have been read, since the
        // route is left emptied.
        group->desc = std::move(route);
        groups.push_back(std::move(group));
    }
    uint32_t made = 0;
    // Boats are made in a second pass so that every group's path takes its pool elements first; a
    // shortage then falls on the boats' copies.
    for (auto& group : groups) {
        SpawnAlong(*group);
        made += uint32_t(group->boats.size());
    }
    LOG_DEBUG("Spawned %d boat(s) on %d of %d path(s); boat models per group: %d/%d/%d; %d path element(s) used\n",
              int(made), int(groups.size()), int(counted), int(modelCounts[0]), int(modelCounts[1]),
              int(modelCounts[2]), int(usedElements));
}

// Walks a distance d along the reference path and places a boat at each stop, up to kMaxPerGroup.
// With length 1000, spacing 100 to 300 and every draw 0.5, d is 200, 400, 600 and 800; the next,
// 1000, is past the limit of 900, so four boats result.
void GSBoat::SpawnAlong(BoatPathGroup& group)
{
    const BoatRoute& route = group.desc;
    const float l = group.path->GetLength();
    const float spread = route.spacingMax - route.spacingMin;
    float d = BoatRandomFloat() * spread + route.spacingMin;
    while (group.boats.size() < kMaxPerGroup && l - route.spacingMin > d) {
        EntityBoat* model = PickPopulationModel(models, modelCounts, route.modelGroup, BoatRandomFloat);
        if (!model)
            break;
        // The boat is listed before its entity is made: a failed spawn leaves an empty boat.
        group.boats.push_back(Boat{std::make_unique<BoatPath>(), nullptr, nullptr});
        Boat& boat = group.boats.back();
        boat.entity = actors && gWorldScenarioHooks.spawnBoat ? gWorldScenarioHooks.spawnBoat(actors, model) : nullptr;
        if (boat.entity) {
            boat.hull = DescribeBoat(*boat.entity).hull;
            for (const BoatRoutePoint& point : route.points) {
                const Matrix44& box = point.box;
                // Each point is shifted by a random share of the box's first two and third rows,
                // in x and z only, so the height stays that of the point. With a first row x of
                // 40, t = 0.25 moves it by 10.
                const float t = BoatRandomHalf(), o = BoatRandomHalf(), m = BoatRandomHalf();
                const Vec4 at = box.row[3];
                const Vec4 p{at.x + t * box.row[0].x + o * box.row[1].x + m * box.row[2].x, at.y,
                             at.z + t * box.row[0].z + o * box.row[1].z + m * box.row[2].z, 1.0f};
                AddRoutePoint(*boat.path, p, point.kind, point.wait);
            }
            boat.path->Build(route.closed, group.path.get());
            boat.path->cruiseSpeed = route.cruiseSpeed;
            boat.path->speed = 0.0f;
            // The distance becomes a fraction of the reference length, 200 of 1000 giving 0.2,
            // because the boat's own shifted path can differ in length. The test avoids dividing
            // by zero.
            boat.path->PlaceAt(l > 0.0f ? d / l : 0.0f);
        }
        // The step is taken even when no entity was made, so a failed spawn leaves a gap instead
        // of moving later boats up.
        d = d + BoatRandomFloat() * spread + route.spacingMin;
    }
}

void GSBoat::Update(float /*time*/, float delta)
{
    // The frame's places go to the scenario's entities together.
    placements.clear();
    for (auto& group : groups)
        for (Boat& boat : group->boats) {
            boat.path->Advance(delta);
            Matrix44 matrix;
            // A boat whose path yields no place is left out of this frame's batch.
            if (boat.entity && boat.path->Place(&matrix))
                placements.push_back(BoatPlacement{boat.entity, matrix});
        }
    if (!placements.empty() && gWorldScenarioHooks.placeBoats)
        gWorldScenarioHooks.placeBoats(placements.data(), uint32_t(placements.size()));
    // A negative index is rejected before the cast, which would otherwise turn -1 into a huge
    // unsigned number.
    if (follow)
        if (const EntityBoat* boat = focusIndex >= 0 ? Find(uint32_t(focusIndex)) : nullptr)
            FocusCamera(*boat);
    UpdateHorn(delta);
}

// When the wait is over, picks a boat near the listener's data and plays its sample; on other
// frames it only keeps the sound on the chosen boat. If no boat is picked the timer is not reset,
// so the search repeats each frame until one is.
void GSBoat::UpdateHorn(float dt)
{
    hornElapsed += dt;
    if (hornElapsed >= hornNext) {
        hornBoat = nullptr;
        const Vec4 listener{gAudioListener.position[0], gAudioListener.position[1], gAudioListener.position[2], 1};
        // The three lists grow together, so the picked index addresses the same boat in each;
        // boats without a horn sample enter none.
        std::vector<Vec4> places;
        std::vector<EntityBoat*> candidates;
        std::vector<const AudioSampleData*> samples;
        for (auto& group : groups)
            for (Boat& boat : group->boats)
                if (boat.entity) {
                    const BoatFacts facts = DescribeBoat(*boat.entity);
                    if (!facts.hornSample)
                        continue;
                    places.push_back(facts.position);
                    candidates.push_back(boat.entity);
                    samples.push_back(facts.hornSample);
                }
        const int32_t pick = PickHornBoat(places, listener);
        if (pick >= 0) {
            hornBoat = candidates[size_t(pick)];
            if (horn) {
                const Vec4 at = places[size_t(pick)];
                horn->SetSample(samples[size_t(pick)]);
                horn->SetPosition(at.x, at.y, at.z, false);
                horn->SetVolume(1.0f);
                // Pitch varies from 0.9 to 1.1 so that repeated horns differ; a draw of 0.5 gives
                // 1.0.
                horn->SetPitch(BoatHornRandom() * 0.2f + 0.9f);
                horn->Play(0.1f);
            }
            hornElapsed = 0.0f;
            hornNext = BoatHornRandom() * 40.0f + 10.0f;
        }
    }
    if (hornBoat && horn) {
        const Vec4 at = DescribeBoat(*hornBoat).position;
        horn->SetPosition(at.x, at.y, at.z, false);
        horn->SetVolume(1.0f);
    }
}

void GSBoat::Draw(float /*delta*/)
{
    if (actors && gWorldScenarioHooks.drawCraftActors)
        gWorldScenarioHooks.drawCraftActors(actors, GetManagerScene(kSceneNear));
    // Drawing the boats' own extras is not built: reported once a boat sails.
    if (GetBoatCount() > 0)
        UNIMPLEMENTED_ONCE();
}

void GSBoat::SetMapView(bool on)
{
    mapView = on;
    for (auto& group : groups)
        for (Boat& boat : group->boats)
            if (boat.entity)
                PinModelDetailForMap(DescribeBoat(*boat.entity).hull, on);
    for (auto& group : groups)
        for (Boat& boat : group->boats)
            if (boat.entity && gWorldScenarioHooks.showBoatWakeFoam)
                gWorldScenarioHooks.showBoatWakeFoam(boat.entity, on);
}

// Counts boats without an entity as well, matching the numbering used by Find and GetBoatInstance.
uint32_t GSBoat::GetBoatCount() const
{
    uint32_t n = 0;
    for (const auto& group : groups)
        n += uint32_t(group->boats.size());
    return n;
}

// Subtracts each group's size until the index falls inside one: with groups of 3 and 4, index 5 is
// the second group's boat 2. Null can also mean a listed boat without an entity, not just the end.
EntityBoat* GSBoat::Find(uint32_t index) const
{
    for (const auto& group : groups) {
        if (index < group->boats.size())
            return group->boats[index].entity;
        index -= uint32_t(group->boats.size());
    }
    return nullptr;
}

RenderInstance* GSBoat::GetBoatInstance(uint32_t n) const
{
    for (const auto& group : groups) {
        if (n < group->boats.size())
            return group->boats[n].entity ? group->boats[n].hull : nullptr;
        n -= uint32_t(group->boats.size());
    }
    return nullptr;
}

// Without the hook the facts keep their defaults, so callers must accept a missing hull or sample.
BoatFacts GSBoat::DescribeBoat(const EntityBoat& boat)
{
    BoatFacts facts;
    if (gWorldScenarioHooks.describeBoat)
        gWorldScenarioHooks.describeBoat(boat, &facts);
    return facts;
}

void GSBoat::FocusCamera(const EntityBoat& boat) const
{
    if (CurrentCameraViews())
        CurrentCameraViews()->PlaceBehind(DescribeBoat(boat).position, focusDistance);
}
