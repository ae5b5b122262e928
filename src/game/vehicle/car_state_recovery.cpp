// A car state's recovery and collision blame on the running services: the steps of
// car_recovery over the car's motion block, its physics vehicle, the world, the fade queue,
// the AI service's roads and the other car states.
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "game/vehicle/car_recovery.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"

#include "physics/fade_requests.h"
#include "physics/gs_physicsfx.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera_vehicle.h"
#include "render/camera/gs_camera.h"
#include "system/ka_sys.h"
#include "world/gs_world.h"

#include <algorithm>
#include <cmath>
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
    // Off while the physics carries the player between its two transfer points.
    bool IsBelowGroundCheckEnabled() const override { return gPointTransfer.idle != 0; }
    void PushFadeRequest(int32_t kind) override { ::PushFadeRequest(kind); }
    int32_t PeekFadeRequest() const override { return ::PeekFadeRequest(); }
    // The running world mode answers these; outside one there is no HUD to bring back, no
    // fade byte and nothing that forbids recovery.
    void ShowHud() override
    {
        if (gCarRecoveryModeHooks.showHud)
            gCarRecoveryModeHooks.showHud();
    }
    void ClearRecoveryFade() override
    {
        if (gCarRecoveryModeHooks.clearRecoveryFade)
            gCarRecoveryModeHooks.clearRecoveryFade();
    }
    bool IsRecoveryForbidden() const override
    {
        return gCarRecoveryModeHooks.recoveryForbidden && gCarRecoveryModeHooks.recoveryForbidden();
    }
    bool IsCameraFlagBit1Set() const override
    {
        return gpCamera && (gpCamera->viewFlags & GSCamera::kViewFreeCameraRestricted) != 0;
    }
    // The vehicle camera takes its heading from the car again, unless it is detached.
    void TurnCameraBehindCar() override
    {
        Camera* active = gpCamera ? gpCamera->GetActiveCamera() : nullptr;
        auto* vehicleCamera = dynamic_cast<CameraVehicle*>(active);
        if (vehicleCamera && !(vehicleCamera->showFlags & CameraGame::kShowDetached))
            vehicleCamera->Reset();
    }
    bool IsSystemActive() const override { return (gKaSys.GetSwitches() & kaSys::kSwitchRunning) != 0; }
    // The free camera, while its restrictions are off, is where the car goes.
    bool GetRecoveryCameraPosition(Vec4& position) const override
    {
        if (!gpCamera || !gpCamera->freeFly || IsCameraFlagBit1Set())
            return false;
        const CameraGame* mouse = gpCamera->FindMouseCamera();
        if (!mouse || gpCamera->GetActiveCamera() != mouse)
            return false;
        position = mouse->position;
        return true;
    }
    // A car found below the ground hits it: surface 14 against 4 at the point 1 below the
    // chassis centre, the vehicle's mass as the strength, the up axis as normal.
    void QueueBelowGroundImpact() override
    {
        if (!gpPhysicsFX || gpPhysicsFX->IsMuted())
            return;
        const Matrix44 world = vehicle_.GetWorldMatrix();
        const Vec4 up = world.row[1];
        ContactFXEvent event;
        event.materialA = 14;
        event.materialB = 4;
        event.massA = vehicle_.mass;
        event.velocityA = vehicle_.GetLinearVelocity();
        event.kind = 0;
        event.position = Vec4{world.row[3].x - up.x, world.row[3].y - up.y, world.row[3].z - up.z, 1.0f};
        event.normal = Vec4{up.x, up.y, up.z, 0.0f};
        event.energy = std::fabs(vehicle_.speed);
        gpPhysicsFX->PushEvent(event);
    }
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
    bool IsPushing(const void* car) const override
    {
        const AiVehicle* ai = car ? static_cast<const CarState*>(car)->aiVehicle : nullptr;
        return ai && ai->pushing;
    }
    void HalveVelocity(const void* car) override
    {
        PhysicsVehicle* v = static_cast<const CarState*>(car)->physicsVehicle;
        if (v)
            v->SetLinearVelocity(v->GetLinearVelocity() * 0.5f, false);
    }
    // The car's police record remembers a contact with the other stamped at this moment.
    bool HoldsCollisionNow(const void* car, const void* other) const override
    {
        const InfringementState& record = static_cast<const CarState*>(car)->infringement;
        const float now = gpAI ? gpAI->gameTime : 0.0f;
        for (const InfringementState::Contact& contact : record.contacts)
            if (contact.car && contact.car == other && contact.time == now)
                return true;
        return false;
    }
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
    // Every event of a frame carries the car's road-position block. On a road: the lane code
    // of its lateral position within its lane bounds and the speed above the limit of the
    // road there; on a junction: whether it is the road of the car's police record.
    bool RoadFault(const void* car, const BlameEvent& e, float& fault) const override
    {
        const CarState& c = *static_cast<const CarState*>(car);
        const GameRoadLocation& location = c.location;
        fault = 0.0f;
        switch (location.Kind()) {
        case kGameLocationRoad: {
            float overSpeed = 0.0f;
            const int32_t code = c.GetLanePosition(e.velocity, &overSpeed);
            fault = CollisionLaneFault(code, overSpeed, 0.0f);
            return true;
        }
        case kGameLocationJunction:
            fault = location.id == c.infringement.RoadId() ? 1.0f : 0.0f;
            return true;
        case kGameLocationOffRoad:
            return true;
        default:
            return false;
        }
    }
    bool IsRepeat(const void* car, const void* other) override
    {
        auto* self = const_cast<CarState*>(static_cast<const CarState*>(car));
        return self->infringement.IsRepeatedContact(static_cast<const CarState*>(other), self);
    }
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

int32_t CarState::GetLanePosition(const Vec4& velocity, float* overSpeed) const
{
    const float v = std::sqrt(Dot3(velocity, velocity));
    // A road without a limit (or no road map) leaves no speed above it.
    const float limit = AiRoadSpeedLimitAt(location.id, 0.5f * (location.AlongFrom() + location.AlongTo()));
    *overSpeed = limit > 0.0f ? std::max(0.0f, v - limit) : 0.0f;
    return CollisionLaneCode(v, location.reference[1], location.extent[2], location.extent[3],
                             location.Forward() ? 1.0f : -1.0f);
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
