#pragma once
// Who is on which road: the occupants that the physics service's road phantoms report (kept
// per road, sorted by section, in the road's path), and the buckets of game objects that
// located themselves on a road or inside a junction.

#include "physics/road_phantom_manager.h"

#include <cstdint>
#include <vector>

class AiRoadMap;
class GameObject;

struct AiRoadOccupant {
    uint32_t road = 0;
    int32_t segment = 0;
    int32_t piece = 0;
    GameObject* object = nullptr;
    AiRoadOccupant* previous = nullptr;
    AiRoadOccupant* next = nullptr; // also the free-list link
};

struct AiRoadBucket {
    uint32_t count = 0;
    GameObject* first = nullptr; // chained through the objects' bucket links
};

class AiRoadBuckets : public RoadPhantomCallback {
public:
    static constexpr int32_t kOccupantCount = 256;

    AiRoadBuckets() = default;
    ~AiRoadBuckets() override;
    AiRoadBuckets(const AiRoadBuckets&) = delete;
    AiRoadBuckets& operator=(const AiRoadBuckets&) = delete;

    void Init(AiRoadMap* map, RoadPhantomManager* dispatcher);
    void AllocateBuckets();
    // Empties the buckets, so that the next
    // roadmap gets buckets of its own size.
    void FreeBuckets();
    void Shutdown();

    void OnEnterRoad(const RoadPhantomEvent& event) override;
    void OnLeaveRoad(const RoadPhantomEvent& event) override;

    AiRoadOccupant* AcquireOccupant();
    void ReleaseOccupant(AiRoadOccupant* entry);
    uint32_t OccupantsInUse() const { return inUse_; }

    void AddObject(GameObject* object);
    void RemoveObject(GameObject* object);
    AiRoadBucket* GetRoadBucket(int32_t id);
    AiRoadBucket* GetJunctionBucket(int32_t id);
    bool IsRegistered() const { return dispatcher_ != nullptr; }

private:
    AiRoadBucket* Lookup(std::vector<AiRoadBucket>& buckets, int32_t id);
    AiRoadBucket* BucketOf(const GameObject* object);

    AiRoadMap* map_ = nullptr;
    RoadPhantomManager* dispatcher_ = nullptr;
    AiRoadOccupant pool_[kOccupantCount];
    AiRoadOccupant* freeHead_ = nullptr;
    uint32_t inUse_ = 0;
    std::vector<AiRoadBucket> roadBuckets_;
    std::vector<AiRoadBucket> junctionBuckets_;
};
