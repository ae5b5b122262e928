#pragma once
// The boat service: the boats that sail the scenario's routes (see boat_path.h), spawned once
// per scene mode from the boat pack and world boat banks, their horn, the map screen's look,
// and, as the ocean sees them, how many boats there are and each one's hull render instance
// (null for a boat without one). The ocean reflects no boats while the service is absent.

#include "core/vec4.h"
#include "game_system.h"

#include <cstdint>
#include <memory>
#include <vector>

class AudioClient;
class AudioDispatcherPlaybackSoundInstance;
class BoatPath;
class EntityBoat;
class EntityBoatPath;
class MngActor;
class Rand15;
class RenderInstance;

// A boat: its own randomised copy of the route and its entity (null when its spawn failed).
struct Boat {
    std::unique_ptr<BoatPath> path;
    EntityBoat* entity = nullptr;
};

// The boats of one route: the route's exact points and the route entity.
struct BoatPathGroup {
    BoatPathGroup();
    ~BoatPathGroup();
    std::unique_ptr<BoatPath> path;
    const EntityBoatPath* route = nullptr;
    std::vector<Boat> boats;
};

// What the boat panel shows of a boat: where it is, its model group, and whether its hull
// instance and its horn sample are there.
struct BoatFacts {
    Vec4 position{};
    int32_t modelGroup = 0;
    bool hull = false;
    bool hornSample = false;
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

    std::unique_ptr<MngActor> actors;
    bool poolAllocated = false;
    uint32_t usedElements = 0;
    std::vector<std::unique_ptr<BoatPathGroup>> groups;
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
