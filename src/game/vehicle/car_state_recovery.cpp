// A car state's recovery and collision blame on the running services: the steps of
// car_recovery over the car's motion block, its physics vehicle, the world, the fade queue,
// the AI service's roads and the other car states.
#include "ai/ai_vehicle.h"
#include "game/vehicle/car_recovery.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"

#include "physics/fade_requests.h"
#include "physics/vehicle/physics_vehicle.h"
#include "world/gs_world.h"

#include <cstring>
#include <vector>

namespace {

class CarStateRecoveryHost : public RecoveryHost {
public:
    explicit CarStateRecoveryHost(PhysicsVehicle& vehicle) : vehicle_(vehicle) {}

    bool IsAreaLoaded(const Vec4& point, bool sectorsOnly) const override
    {
        return !gpWorld || gpWorld->IsAreaLoaded(point, !sectorsOnly, !sectorsOnly);
    }
    bool IsBelowGround() const override { return vehicle_.IsBelowGround(); }
    void PushFadeRequest(int32_t kind) override { ::PushFadeRequest(kind); }
    int32_t PeekFadeRequest() const override { return ::PeekFadeRequest(); }
    void FindRoadPlacement(int32_t mode, RecoveryBlock& block, const RecoveryCar& car, Matrix44& target,
                           Vec4& velocity) override
    {
        const AiRecoveryRoads roads;
        const Vec4 p = car.worldTransform.row[3];
        const Vec4 f = car.worldTransform.row[2];
        ::FindRoadPlacement(roads, mode, block, Vec4{p.x, p.y, p.z, 1.0f}, Vec4{f.x, f.y, f.z, 0.0f}, target,
                            velocity);
    }
    void Teleport(const Matrix44& transform, bool snapToGround) override { vehicle_.Teleport(transform, snapToGround); }
    void SetLinearVelocity(const Vec4& velocity) override
    {
        vehicle_.SetLinearVelocity(velocity, true);
        vehicle_.SetIgnition(true, false);
    }
    void RequestGhostMode() override
    {
        if (vehicle_.collisionMode != 5)
            vehicle_.RequestCollisionMode(2, 1.0f);
    }

private:
    PhysicsVehicle& vehicle_;
};

// The car states of the pool as the blame sees them.
class CarStateCollisionHost : public CollisionHost {
public:
    const void* FindOwner(const void* vehicle) const override
    {
        return gpCarState ? gpCarState->FindByPhysicsVehicle(static_cast<const PhysicsVehicle*>(vehicle)) : nullptr;
    }
    // A car an AI vehicle drives hands its car-to-car contacts to the vehicle's behaviour.
    bool HasAi(const void* car) const override
    {
        const AiVehicle* ai = car ? static_cast<const CarState*>(car)->aiVehicle : nullptr;
        return ai && ai->behaviour;
    }
    void NotifyAi(const void* car, const void* self, const void* other, const BlameEvent& event) override
    {
        AiVehicle* ai = car ? static_cast<const CarState*>(car)->aiVehicle : nullptr;
        if (ai && ai->behaviour && self && other)
            ai->behaviour->OnCollision(*const_cast<CarState*>(static_cast<const CarState*>(self)),
                                       *const_cast<CarState*>(static_cast<const CarState*>(other)), event);
    }
    // The push flag comes with the opponent navigation.
    bool IsPushing(const void*) const override { return false; }
    void HalveVelocity(const void* car) override
    {
        PhysicsVehicle* v = static_cast<const CarState*>(car)->physicsVehicle;
        if (v)
            v->SetLinearVelocity(v->GetLinearVelocity() * 0.5f, false);
    }
    // The police record's collision memory comes with the AI world's police.
    bool HoldsCollisionNow(const void*, const void*) const override { return false; }
    std::span<const BlameEvent> EventsOf(const void* car) const override
    {
        for (const Entry& e : cache_)
            if (e.car == car)
                return e.events;
        Entry& e = cache_.emplace_back();
        e.car = car;
        Convert(*static_cast<const CarState*>(car), e.events);
        return e.events;
    }
    float BoundingRadius(const void* car) const override
    {
        float r = 0.0f;
        static_cast<const CarState*>(car)->GetBoundingSphere(nullptr, &r);
        return r;
    }
    bool RoadFault(const void* car, const BlameEvent& e, float& fault) const override
    {
        // Every event of a frame carries the car's road-position block: on a road the lane
        // position and the road's speed limit come with the police record's road rules; on a
        // junction the fault is whether it is the road of the car's police record.
        (void)e;
        const CarState& c = *static_cast<const CarState*>(car);
        const GameRoadLocation& location = c.location;
        fault = location.Kind() == kGameLocationJunction && location.id == c.infringement.roadId ? 1.0f : 0.0f;
        return location.Kind() != kGameLocationNone;
    }
    bool IsRepeat(const void*, const void*) override { return false; }
    void TellCollisionListeners(const void* car, int32_t kind, const void* other) override
    {
        CarState* c = const_cast<CarState*>(static_cast<const CarState*>(car));
        for (CarState::CollisionListenerEntry& entry : c->collisionListeners)
            if (entry.function)
                entry.function(kind, const_cast<CarState*>(static_cast<const CarState*>(other)), nullptr, entry.data);
    }

    static void Convert(const CarState& car, std::vector<BlameEvent>& out)
    {
        out.clear();
        for (const CarCollisionEvent& raw : car.motion.collisionEvents) {
            VehicleCollisionEvent e;
            std::memcpy(&e, raw.bytes, sizeof(e));
            BlameEvent b;
            b.id = e.serial;
            b.kind = e.kind;
            b.otherVehicle = e.kind == VehicleCollisionEvent::kVehicle ? e.other.vehicle : nullptr;
            b.impulse = e.energy;
            b.contact = e.localPoint;
            b.velocity = e.localVelocity;
            out.push_back(b);
        }
    }

private:
    struct Entry {
        const void* car = nullptr;
        std::vector<BlameEvent> events;
    };
    mutable std::vector<Entry> cache_;
};

} // namespace

void CarState::UpdateRecovery(float delta)
{
    if (!physicsVehicle || !physicsVehicle->HasChassis())
        return;
    PhysicsVehicle& v = *physicsVehicle;
    RecoveryVehicleBytes bytes;
    bytes.requestA = v.recoveryRequest[0];
    bytes.requestB = v.recoveryRequest[1];
    bytes.pending = v.recoveryPending;
    bytes.teleportEvent = v.teleportEvent;
    bytes.collisionRequest = v.collisionRequest;
    bytes.placedMark = v.placedMark;
    bytes.reEnableRequest = v.reEnableRequest ? 1 : 0;
    bytes.inputMode = v.inputs.inputMode;
    bytes.frozen = v.inputOverrideMode == 3;
    bytes.keyframed = v.keyframed != 0;
    RecoveryCar view;
    view.local = IsLocalPlayerCar();
    view.worldTransform = motion.worldTransform;
    view.speed = motion.speed;
    view.onRoad = location.Kind() == kGameLocationRoad;
    view.roadId = location.id;
    view.roadLanes[0] = 0.5f * (location.extent[0] + location.extent[1]);
    view.roadLanes[1] = 0.5f * (location.extent[2] + location.extent[3]);
    view.riderBody = (motion.envBits & 1u) != 0;
    view.aiHold = aiHold;
    CarStateRecoveryHost host(v);
    ::UpdateRecovery(motion.recovery, bytes, view, host, delta);
    v.recoveryRequest[0] = bytes.requestA;
    v.recoveryRequest[1] = bytes.requestB;
    v.recoveryPending = bytes.pending;
    v.teleportEvent = bytes.teleportEvent;
    v.collisionRequest = bytes.collisionRequest;
    v.placedMark = bytes.placedMark;
    v.reEnableRequest = bytes.reEnableRequest != 0;
}

void CarState::ProcessCollisionEvents()
{
    if (motion.collisionEvents.empty())
        return;
    CarStateCollisionHost host;
    std::vector<BlameEvent> events;
    CarStateCollisionHost::Convert(*this, events);
    ::ProcessCollisionEvents(this, IsLocalPlayerCar(), events, host);
}
