/*
 * Turns the raw contact-pair reports of the sensor boxes into one enter and one leave event per
 * body. AddPhantom creates the body and files its slot in bodyMap_, through which Find leads a
 * contact report back to its phantom. Occupant counts merge the pairs of one body, and the
 * resulting events wait in a fixed array for DispatchEvents. The mutex guards slots, map and queue
 * against the reporting threads, while bodies are created, added and destroyed outside it.
 */
#include "physics/road_phantom_manager.h"

#include "physics/backend/physics_backend.h"
#include "physics/physics_layers.h"

#include <algorithm>

RoadPhantomManager::RoadPhantomManager() { bodyMap_.reserve(8); }
RoadPhantomManager::~RoadPhantomManager() = default;

void RoadPhantomManager::Init(int32_t phantomSlots, int32_t listenerSlots)
{
    MutexGuard guard(mutex_);
    slotCount_ = std::clamp(phantomSlots, 0, kMaxPhantoms);
    slots_.clear();
    slots_.resize(size_t(slotCount_));
    bodyMap_.clear();
    listenerCount_ = std::clamp(listenerSlots, 0, kMaxListeners);
    std::fill(std::begin(listeners_), std::end(listeners_), nullptr);
    eventCount_ = 0;
}

int32_t RoadPhantomManager::CountPhantoms() const
{
    return int32_t(std::count_if(slots_.begin(), slots_.end(), [](const auto& p) { return p != nullptr; }));
}

void RoadPhantomManager::AddPhantom(PhysicsSystem* system, const void* owner, const Vec4& boxMin, const Vec4& boxMax,
                                    int32_t road, int32_t segment, int32_t piece)
{
    if (!system)
        return;
    int32_t slot = -1;
    {
        MutexGuard guard(mutex_);
        // The slot is only picked here and filled once the body exists, so two adds must not
        // overlap; the physics lock held by the caller keeps them apart.
        for (int32_t i = 0; i < slotCount_ && slot < 0; ++i)
            if (!slots_[size_t(i)])
                slot = i;
    }
    if (slot < 0)
        return;
    // Half the box's size on one axis, at least 0.01: 2 to 10 gives 4, a flat 5 to 5 gives 0.01
    // instead of an empty extent.
    auto half = [](float lo, float hi) { return std::max((hi - lo) * 0.5f, 0.01f); };
    BodyCreationSettings settings;
    settings.shape = Shape::CreateBox(
        Vec4{half(boxMin.x, boxMax.x), half(boxMin.y, boxMax.y), half(boxMin.z, boxMax.z), 0.0f}, 0.0f);
    settings.position = Vec4{(boxMin.x + boxMax.x) * 0.5f, (boxMin.y + boxMax.y) * 0.5f,
                             (boxMin.z + boxMax.z) * 0.5f, 0.0f};
    // Slot 3 gives 3 * 256 + 16 = 784: the low byte is the tag, the rest the slot.
    settings.userData = uint64_t(slot) * 256u + kPhantomTag;
    settings.objectLayer = Layers::kSensor;
    settings.motionType = EMotionType::Kinematic;
    settings.isSensor = true;
    settings.allowSleeping = false;
    const BodyID id = system->CreateBody(settings);
    if (id.IsInvalid())
        return;
    auto phantom = std::make_unique<RoadPhantom>();
    phantom->body = id.GetIndexAndSequenceNumber();
    phantom->owner = owner;
    phantom->road = road;
    phantom->segment = segment;
    phantom->piece = piece;
    {
        MutexGuard guard(mutex_);
        // Map and slot are filled before the body enters the world, so its first contact already
        // finds the phantom.
        bodyMap_[phantom->body] = slot;
        slots_[size_t(slot)] = std::move(phantom);
    }
    system->AddBody(id, EActivation::Activate);
}

// Takes no lock itself: the caller holds the mutex, and the pointer is good only while it does,
// since RemoveOwner can free the phantom.
RoadPhantom* RoadPhantomManager::Find(uint32_t phantomBody)
{
    const auto it = bodyMap_.find(phantomBody);
    if (it == bodyMap_.end() || it->second < 0 || it->second >= slotCount_)
        return nullptr;
    return slots_[size_t(it->second)].get();
}

bool RoadPhantomManager::QueueEvent(uint8_t entered, const RoadPhantom& phantom, void* owner)
{
    if (eventCount_ >= kMaxEvents)
        return false;
    RoadPhantomEvent& e = events_[eventCount_++];
    e = RoadPhantomEvent{};
    e.entered = entered;
    e.road = uint32_t(phantom.road);
    e.segment = phantom.segment;
    e.piece = phantom.piece;
    e.object = static_cast<GameObject*>(owner);
    return true;
}

void RoadPhantomManager::OnContactAdded(uint32_t phantomBody, uint32_t otherBody, void* owner)
{
    MutexGuard guard(mutex_);
    RoadPhantom* phantom = Find(phantomBody);
    if (!phantom)
        return;
    for (RoadPhantomOccupant& o : phantom->occupants)
        if (o.body == otherBody) {
            // A further contact pair of a body already inside: two pairs make a count of 2 and
            // still one enter event.
            ++o.count;
            return;
        }
    phantom->occupants.push_back(RoadPhantomOccupant{otherBody, owner, 1});
    QueueEvent(1, *phantom, owner);
}

void RoadPhantomManager::OnContactRemoved(uint32_t phantomBody, uint32_t otherBody)
{
    MutexGuard guard(mutex_);
    RoadPhantom* phantom = Find(phantomBody);
    if (!phantom)
        return;
    auto it = std::find_if(phantom->occupants.begin(), phantom->occupants.end(),
                           [&](const RoadPhantomOccupant& o) { return o.body == otherBody; });
    if (it == phantom->occupants.end())
        return;
    if (--it->count > 0)
        return;
    // Queued before the erase, which invalidates the iterator that still supplies the owner.
    QueueEvent(0, *phantom, it->owner);
    phantom->occupants.erase(it);
}

void RoadPhantomManager::RemoveOwner(PhysicsSystem* system, const void* owner)
{
    if (!system)
        return;
    for (int32_t i = 0; i < slotCount_; ++i) {
        std::unique_ptr<RoadPhantom> phantom;
        {
            MutexGuard guard(mutex_);
            if (!slots_[size_t(i)] || slots_[size_t(i)]->owner != owner)
                continue;
            RoadPhantom& p = *slots_[size_t(i)];
            for (const RoadPhantomOccupant& o : p.occupants)
                QueueEvent(0, p, o.owner);
            p.occupants.clear();
            // With the map entry gone, a late report for this body ends at Find.
            bodyMap_.erase(p.body);
            phantom = std::move(slots_[size_t(i)]);
        }
        // The record was moved out of its slot, so its body id is still readable after the mutex
        // is released.
        const BodyID id(phantom->body);
        system->RemoveBody(id);
        system->DestroyBody(id);
    }
}

bool RoadPhantomManager::AddListener(RoadPhantomCallback* listener)
{
    for (int32_t i = 0; i < listenerCount_; ++i) {
        if (!listeners_[i]) {
            listeners_[i] = listener;
            return true;
        }
    }
    return false;
}

void RoadPhantomManager::RemoveListener(RoadPhantomCallback* listener)
{
    for (int32_t i = 0; i < listenerCount_; ++i) {
        if (listeners_[i] == listener) {
            listeners_[i] = nullptr;
            return;
        }
    }
}

void RoadPhantomManager::DispatchEvents()
{
    const int32_t count = std::min(eventCount_, kMaxEvents);
    for (int32_t e = 0; e < count; ++e) {
        for (int32_t i = 0; i < listenerCount_; ++i) {
            // Read afresh for each event, so a listener removed from within a callback gets none
            // of the later ones.
            RoadPhantomCallback* listener = listeners_[i];
            if (!listener)
                continue;
            if (events_[e].entered != 0)
                listener->OnEnterRoad(events_[e]);
            else
                listener->OnLeaveRoad(events_[e]);
        }
    }
}
