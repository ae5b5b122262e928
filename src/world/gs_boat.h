#pragma once
// The boat service: the boats that sail the scenario's routes (see boat_path.h), spawned once
// per scene mode from the boat pack and world boat banks, their horn, the map screen's look,
// and, as the ocean sees them, how many boats there are and each one's hull render instance
// (null for a boat without one). The ocean reflects no boats while the service is absent.

#include "core/matrix44.h"
#include "core/vec4.h"
#include "game_system.h"
#include "world/population_models.h"

#include <cstdint>
#include <memory>
#include <vector>

class AudioClient;
class AudioDispatcherPlaybackSoundInstance;
class AudioSampleData;
class BoatPath;
class EntityBoat;
class EntityBoatPath;
class MngActor;
class Rand15;
class RenderInstance;

// A point of a route as the scenario places it: its point entity's matrix (the position in the
// fourth row, the half-extents of a box in x and z in the first and third), its mode and its
// wait in seconds.
struct BoatRoutePoint {
    Matrix44 box;
    int32_t kind = 0;
    float wait = 0.0f;
};

// A route of the world boat bank: its entity, how many points it lists (with or without their
// point entity), the points that have one, and how its boats sail it.
struct BoatRoute {
    const EntityBoatPath* entity = nullptr;
    uint32_t listedPoints = 0;
    std::vector<BoatRoutePoint> points;
    bool closed = false;
    int32_t modelGroup = 0;
    float spacingMin = 0.0f, spacingMax = 0.0f;
    float cruiseSpeed = 0.0f;
};

// What the scenario's banks hold for the boats: the boat pack's models and the world boat
// bank's routes, each in its bank's order.
struct BoatPopulation {
    std::vector<PopulationModel<EntityBoat>> models;
    std::vector<BoatRoute> routes;
};

// A boat's place this frame (absolute).
struct BoatPlacement {
    EntityBoat* boat = nullptr;
    Matrix44 matrix;
};

// What the service reads of a live boat: where it is, its model group, its hull's render
// instance and its horn sample (null when it has none).
struct BoatFacts {
    Vec4 position{};
    int32_t modelGroup = 0;
    RenderInstance* hull = nullptr;
    const AudioSampleData* hornSample = nullptr;
};

// A boat: its own randomised copy of the route, its entity (null when its spawn failed) and
// the hull instance the entity came with.
struct Boat {
    std::unique_ptr<BoatPath> path;
    EntityBoat* entity = nullptr;
    RenderInstance* hull = nullptr;
};

// The boats of one route: the route's exact points, the route entity and its description.
struct BoatPathGroup {
    BoatPathGroup();
    ~BoatPathGroup();
    std::unique_ptr<BoatPath> path;
    const EntityBoatPath* route = nullptr;
    BoatRoute desc;
    std::vector<Boat> boats;
};

class GSBoat : public GameSystem {
public:
    static constexpr uint32_t kPathElementPoolSize = 1000;
    static constexpr uint32_t kMaxGroups = 10;
    static constexpr uint32_t kMaxPerGroup = 20;
    static constexpr uint32_t kModelGroups = 3;
    static constexpr uint32_t kModelsPerGroup = 10;

    GSBoat();
    ~GSBoat() override;

    const char* GetName() const override { return "Service : Boat"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Draw(float delta) override;
    void Release() override;
    void DrawDebug(float delta) override;

    // Once until the next release, when the scenario service exists: the models of the three
    // groups from the boat pack bank, a group for each route of the world boat bank (3 points
    // or more, at most 10) and the boats spaced along each.
    void Spawn();
    bool IsSpawned() const { return spawned; }
    // The map screen: hulls keep their second detail level and boats draw their wake foam.
    void SetMapView(bool on);
    bool IsMapView() const { return mapView; }

    uint32_t GetBoatCount() const;
    // The boat entity of a global index (groups in order), null past the last or for a boat
    // whose spawn failed.
    EntityBoat* Find(uint32_t index) const;
    RenderInstance* GetBoatInstance(uint32_t n) const;
    // What the scenario tells of a live boat; the defaults while it tells nothing.
    static BoatFacts DescribeBoat(const EntityBoat& boat);
    uint32_t GetGroupCount() const { return uint32_t(groups.size()); }
    BoatPathGroup& GetGroup(uint32_t n) { return *groups[n]; }
    uint32_t GetModelCount(uint32_t group) const { return group < kModelGroups ? modelCounts[group] : 0; }
    uint32_t GetUsedPathElements() const { return usedElements; }
    // A point and its segment, taken from the shared element pool; nothing when the route is
    // full or the pool is used up.
    void AddRoutePoint(BoatPath& path, const Vec4& position, int32_t kind, float wait);

    // The horn: the boat it plays on, the time since the last blast and the time of the next.
    EntityBoat* GetHornBoat() const { return hornBoat; }
    AudioDispatcherPlaybackSoundInstance* GetHorn() const { return horn; }
    float hornElapsed = 0.0f;
    float hornNext = 0.0f;
    // The horn's own generator of C rand() values (tests seed it).
    static Rand15& HornGenerator();

private:
    void SpawnAlong(BoatPathGroup& group);
    void UpdateHorn(float dt);
    void FocusCamera(const EntityBoat& boat) const;

    // The live copies of the boats, made by the scenario service (null without one).
    MngActor* actors = nullptr;
    bool poolAllocated = false;
    uint32_t usedElements = 0;
    std::vector<std::unique_ptr<BoatPathGroup>> groups;
    // The frame's places of the boats, kept from frame to frame.
    std::vector<BoatPlacement> placements;
    EntityBoat* models[kModelGroups][kModelsPerGroup] = {};
    uint32_t modelCounts[kModelGroups] = {};
    AudioClient* client = nullptr;
    AudioDispatcherPlaybackSoundInstance* horn = nullptr;
    EntityBoat* hornBoat = nullptr;
    bool spawned = false;
    bool mapView = false;
    // The debug panel's camera focus.
    int32_t focusIndex = 0;
    float focusDistance = 25.0f;
    bool follow = false;
};

inline GSBoat* gpBoat = nullptr;
