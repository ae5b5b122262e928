/*
 * Tracks road occupancy in two separate ways. Phantom events go through the map to the path of the
 * road they name, which keeps the occupants, while game objects are chained into a bucket per road
 * or junction, picked by their own location. Init has to run first, and the buckets can be sized
 * once the map is loaded. Shutdown, also called by the destructor, ends the registration with the
 * dispatcher.
 */
#include "ai/ai_road_buckets.h"

#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/gs_ai.h"
#include "game/game_object.h"

AiRoadBuckets::~AiRoadBuckets() { Shutdown(); }

void AiRoadBuckets::Init(AiRoadMap* map, RoadPhantomManager* dispatcher)
{
    for (int32_t i = 0; i < kOccupantCount; ++i) {
        pool_[i] = AiRoadOccupant{};
        pool_[i].next = i + 1 < kOccupantCount ? &pool_[i + 1] : nullptr;
    }
    freeHead_ = &pool_[0];
    inUse_ = 0;
    // The dispatcher is remembered only if it accepted the listener, so Shutdown does not remove a
    // registration that was not made.
    if (dispatcher && dispatcher->AddListener(this))
        dispatcher_ = dispatcher;
    map_ = map;
    if (AiLoadedRoadMap() == map && roadBuckets_.empty())
        AllocateBuckets();
}

void AiRoadBuckets::AllocateBuckets()
{
    // Existing buckets are kept, since replacing them would lose the chains of the objects in
    // them.
    if (!map_ || !roadBuckets_.empty())
        return;
    roadBuckets_.assign(size_t(map_->RoadCount()), AiRoadBucket{});
    junctionBuckets_.assign(size_t(map_->JunctionCount()), AiRoadBucket{});
}

void AiRoadBuckets::FreeBuckets()
{
    // The objects keep their stale links: the next AddObject overwrites them.
    roadBuckets_.clear();
    junctionBuckets_.clear();
}

void AiRoadBuckets::Shutdown()
{
    if (dispatcher_) {
        dispatcher_->RemoveListener(this);
        dispatcher_ = nullptr;
    }
}

AiRoadOccupant* AiRoadBuckets::AcquireOccupant()
{
    if (!freeHead_ || inUse_ >= uint32_t(kOccupantCount))
        return nullptr;
    AiRoadOccupant* entry = freeHead_;
    freeHead_ = entry->next;
    ++inUse_;
    *entry = AiRoadOccupant{};
    return entry;
}

// An entry must be released once per acquisition, since nothing here tests whether it is already
// on the free list.
void AiRoadBuckets::ReleaseOccupant(AiRoadOccupant* entry)
{
    if (!entry)
        return;
    entry->object = nullptr;
    entry->previous = nullptr;
    entry->next = freeHead_;
    freeHead_ = entry;
    --inUse_;
}

void AiRoadBuckets::OnEnterRoad(const RoadPhantomEvent& event)
{
    AiRoad* road = map_ ? map_->GetRoad(event.road) : nullptr;
    if (AiRoadPath* path = AiGetRoadPath(road))
        path->AddOccupant(event.object, event.segment, event.piece, event.road);
}

void AiRoadBuckets::OnLeaveRoad(const RoadPhantomEvent& event)
{
    AiRoad* road = map_ ? map_->GetRoad(event.road) : nullptr;
    if (AiRoadPath* path = AiGetRoadPath(road))
        path->RemoveOccupant(event.object, event.segment, event.piece);
}

// Ids count from 1, so id 5 is at index 4.
AiRoadBucket* AiRoadBuckets::Lookup(std::vector<AiRoadBucket>& buckets, int32_t id)
{
    if (buckets.empty())
        return nullptr;
    // An id outside the map files the object under the first bucket.
    if (id >= 1 && size_t(id) <= buckets.size())
        return &buckets[size_t(id - 1)];
    return &buckets[0];
}

AiRoadBucket* AiRoadBuckets::GetRoadBucket(int32_t id) { return Lookup(roadBuckets_, id); }
AiRoadBucket* AiRoadBuckets::GetJunctionBucket(int32_t id) { return Lookup(junctionBuckets_, id); }

AiRoadBucket* AiRoadBuckets::BucketOf(const GameObject* object)
{
    switch (object->location.Kind()) {
    case kGameLocationRoad:
        return GetRoadBucket(object->location.id);
    case kGameLocationJunction:
        return GetJunctionBucket(object->location.id);
    default:
        return nullptr;
    }
}

// An object has a single link, so it can be in one bucket at a time. It must be removed before its
// location changes, because RemoveObject finds the bucket by the current location.
void AiRoadBuckets::AddObject(GameObject* object)
{
    if (!object)
        return;
    AiRoadBucket* bucket = BucketOf(object);
    if (!bucket)
        return;
    object->bucketLink = bucket->first;
    bucket->first = object;
    ++bucket->count;
}

void AiRoadBuckets::RemoveObject(GameObject* object)
{
    if (!object || !AiLoadedRoadMap())
        return;
    AiRoadBucket* bucket = BucketOf(object);
    if (!bucket)
        return;
    // Following the address of each link lets the head and a later object be unlinked alike; an
    // object not in the chain leaves the count as it is.
    for (GameObject** link = &bucket->first; *link; link = &(*link)->bucketLink) {
        if (*link == object) {
            *link = object->bucketLink;
            object->bucketLink = nullptr;
            --bucket->count;
            return;
        }
    }
}
