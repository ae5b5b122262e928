#pragma once
// Car recovery and collision blame, as steps over small records so that every decision can be
// followed on its own. Recovery puts a stuck, sunken or reset car back on a road: a request
// picks the target (the camera's spot, a fixed point for one area, or a place on the road the
// car last drove), then the car is placed at once or, when the target area is not ready,
// behind a fade out and in. Collision blame decides, for the local player's car, whether the
// player caused a collision, from how squarely each car drove into the other and how each
// drove on its road.

#include "core/matrix44.h"
#include "game/vehicle/car_recovery_block.h"

#include <cstdint>
#include <span>

// ---- recovery ----------------------------------------------------------------------------------

// What recovery reads and writes of the physics vehicle.
struct RecoveryVehicleBytes {
    uint8_t requestA = 0, requestB = 0; // the two recovery-request bytes
    uint8_t pending = 0;                // recovery pending
    uint8_t teleportEvent = 0;
    uint8_t collisionRequest = 0;       // 1 leave the physics world, 2 come back
    uint8_t placedMark = 0;
    uint8_t reEnableRequest = 0;
    uint8_t inputMode = 0;
    bool frozen = false;
    bool keyframed = false;
};

// This frame's view of the car.
struct RecoveryCar {
    bool local = false;        // the local player's own car
    Matrix44 worldTransform;
    float speed = 0.0f;        // m/s
    bool onRoad = false;       // its road position says it is on a road
    int32_t roadId = 0;
    float roadLanes[2] = {};   // the midpoints of the road position's two parameter pairs
    bool riderBody = false;    // envBits bit 0
    uint32_t aiHold = 0;
};

constexpr float kRecoveryResetSpeed = 13.888889f; // 50 km/h
constexpr float kRecoveryTimer = 5.0f;
constexpr int32_t kFadeIn = 2, kFadeOut = 3, kFadeQueueEmpty = 4;
// The one area whose cars recover to a fixed point instead of a road.
bool InRecoveryRectangle(const Vec4& position);
constexpr Vec4 kRecoveryFixedPoint{64426.0f, 4.0f, 44637.0f, 1.0f};

// What recovery asks of the running world mode, which fills these while it exists; each is
// skipped (or answers no) while unset.
struct CarRecoveryModeHooks {
    void (*showHud)() = nullptr;
    void (*clearRecoveryFade)() = nullptr;
    bool (*recoveryForbidden)() = nullptr;
};
extern CarRecoveryModeHooks gCarRecoveryModeHooks;

// The speed limit (m/s) of the road's segment at a fraction, 0 without the road or limits.
float AiRoadSpeedLimitAt(int32_t road, float fraction);
// The span of the road's lane cross-section at a fraction: its largest lane offset minus the
// smallest non-negative one (metres); 0 without the road or its profile.
float AiRoadLaneSpanAt(int32_t road, float fraction);

// The world, the game mode, the camera and the vehicle as recovery uses them.
class RecoveryHost {
public:
    virtual ~RecoveryHost() = default;
    // sectorsOnly: the sector test alone; otherwise the area bank and every resident sector.
    virtual bool IsAreaLoaded(const Vec4& point, bool sectorsOnly) const = 0;
    virtual bool IsBelowGround() const = 0;
    virtual bool IsBelowGroundCheckEnabled() const { return true; }
    virtual void PushFadeRequest(int32_t kind) = 0;
    virtual int32_t PeekFadeRequest() const = 0;
    virtual void ShowHud() {}
    virtual void ClearRecoveryFade() {}
    virtual bool IsRecoveryForbidden() const { return false; }
    // The camera service's flag bit 1.
    virtual bool IsCameraFlagBit1Set() const { return false; }
    // Turns the vehicle camera behind the car (when the active camera allows it).
    virtual void TurnCameraBehindCar() {}
    // The system's active flag (the window has focus).
    virtual bool IsSystemActive() const { return true; }
    // The active camera's position when it is of kind 1 and flag bit 1 is clear.
    virtual bool GetRecoveryCameraPosition(Vec4& /*position*/) const { return false; }
    // The road placement of a request (see FindRoadPlacement); the target and velocity hold
    // the car's own transform and zero when it is called.
    virtual void FindRoadPlacement(int32_t /*mode*/, RecoveryBlock& /*block*/, const RecoveryCar& /*car*/,
                                   Matrix44& /*target*/, Vec4& /*velocity*/) {}
    virtual void Teleport(const Matrix44& transform, bool snapToGround) = 0;
    // The velocity, with the engine put into its running state.
    virtual void SetLinearVelocity(const Vec4& /*velocity*/) {}
    // Collision mode 2 (a ghost until no other vehicle overlaps) unless it is in mode 5.
    virtual void RequestGhostMode() {}
    // The impact effect of a car found below the ground.
    virtual void QueueBelowGroundImpact() {}
};

// One frame of recovery for a car with a physics body.
void UpdateRecovery(RecoveryBlock& block, RecoveryVehicleBytes& vehicle, const RecoveryCar& car, RecoveryHost& host,
                    float delta);
// Picks the target of a recovery and enters state 1.
void RequestRecovery(RecoveryBlock& block, RecoveryVehicleBytes& vehicle, const RecoveryCar& car, RecoveryHost& host,
                     int32_t mode);
// Places the car at the target: teleport with ground snap, the start velocity, the ghost mode,
// the 5-second timer, state 0.
void ApplyRecovery(RecoveryBlock& block, RecoveryVehicleBytes& vehicle, RecoveryHost& host);

// The fraction along a road of the given length where a recovered car lands: f kept at least
// 10 from either end, the middle of a road shorter than 20.
float RecoveryRoadFraction(float fraction, float length);
// The lateral coordinate (in half widths) a car lands at: 2.5 in from the edge, 0 for a road
// without a width.
float RecoveryLateral(float halfWidth);
// An orthonormal frame with the forward axis F, the up axis following world up, at the position.
Matrix44 RecoveryFrame(const Vec4& forward, const Vec4& position);

// What FindRoadPlacement asks of the road network.
class RecoveryRoads {
public:
    virtual ~RecoveryRoads() = default;
    // The nearest road, or a number below 1.
    virtual int32_t FindNearestRoad(const Vec4& position) const = 0;
    // Whether the player may use the road (always, once the network is final).
    virtual bool IsRoadUsable(int32_t road) const = 0;
    // The fraction of the point moving along dir projected onto the road, and the road's length.
    virtual bool Project(int32_t road, const Vec4& point, const Vec4& dir, float& fraction, float& length) const = 0;
    // At a fraction: the half width, the tangent and the surface point at a lateral coordinate.
    virtual float HalfWidthAt(int32_t road, float fraction) const = 0;
    virtual Vec4 TangentAt(int32_t road, float fraction) const = 0;
    virtual Vec4 SurfacePointAt(int32_t road, float fraction, float lateral) const = 0;
    // The GPS route's direction where it runs along the road near the point.
    virtual bool GpsDirection(int32_t /*road*/, const Vec4& /*point*/, Vec4& /*direction*/) const { return false; }
};

// The AI service's road map, with the career's road discovery for the roads the player may
// use. The GPS route is not asked yet: recovery uses the road's own direction.
class AiRecoveryRoads : public RecoveryRoads {
public:
    int32_t FindNearestRoad(const Vec4& position) const override;
    bool IsRoadUsable(int32_t road) const override;
    bool Project(int32_t road, const Vec4& point, const Vec4& dir, float& fraction, float& length) const override;
    float HalfWidthAt(int32_t road, float fraction) const override;
    Vec4 TangentAt(int32_t road, float fraction) const override;
    Vec4 SurfacePointAt(int32_t road, float fraction, float lateral) const override;
};

// The road placement of a recovery (modes 0 as driven, 1 along the road, 2 against it).
void FindRoadPlacement(const RecoveryRoads& roads, int32_t mode, RecoveryBlock& block, const Vec4& position,
                       const Vec4& forward, Matrix44& target, Vec4& velocity);

// ---- collision blame ---------------------------------------------------------------------------

// How squarely an event's car drove into the contact: 0 below 0.5 m/s, else
// max(0, 1 - angle x 2 / pi) between the horizontal contact direction and velocity.
float CollisionHeadingAlignment(const Vec4& contact, const Vec4& velocity);
// The lane code of a car on its road (0 none, 1 own half, 2 beyond the middle, 3 beyond the
// far bound) from its lateral position x, its lane bounds and its direction sign.
int32_t CollisionLaneCode(float speed, float x, float lo, float hi, float direction);
// 0.33 x lane code + 0.1 x the speed above the limit.
float CollisionLaneFault(int32_t laneCode, float speed, float speedLimit);

struct CollisionShares {
    float a = 0.0f, b = 0.0f;
};
// The shares of the player (a) and the other car (b) from their road faults and alignments.
CollisionShares CollisionBlameShares(float faultA, float faultB, float alignA, float alignB);
inline bool IsPlayerAtFault(const CollisionShares& s)
{
    return s.a > 0.5f * s.b;
}

// One event as the impulse sum sees it.
struct CollisionEventRef {
    const void* other = nullptr;
    float impulse = 0.0f;
};
// The impulse of every event against event n's vehicle; false when an earlier event already
// concerns that vehicle (so a collision counts once a frame).
bool SumCollisionImpulses(std::span<const CollisionEventRef> events, size_t n, float& sum);

// One collision event of a car as the blame reads it.
struct BlameEvent {
    uint32_t id = 0;   // the same in both cars' events of one collision
    uint8_t kind = 0;  // 1: the other body is a vehicle's chassis
    const void* otherVehicle = nullptr;
    float impulse = 0.0f;
    Vec4 contact;      // in the chassis frame
    Vec4 velocity;     // the car's own, in the chassis frame
};

// The car states, their AI vehicles and police records as the blame uses them. Cars are the
// car states' opaque identities.
class CollisionHost {
public:
    virtual ~CollisionHost() = default;
    // The car state of a physics vehicle, or null.
    virtual const void* FindOwner(const void* vehicle) const = 0;
    virtual bool HasAi(const void* car) const = 0;
    virtual void NotifyAi(const void* car, const void* self, const void* other, const BlameEvent& event) = 0;
    // The AI vehicle of the car pushes (its push flag).
    virtual bool IsPushing(const void* car) const = 0;
    virtual void HalveVelocity(const void* car) = 0;
    // The car's police record holds a collision with the other at the current time.
    virtual bool HoldsCollisionNow(const void* car, const void* other) const = 0;
    virtual std::span<const BlameEvent> EventsOf(const void* car) const = 0;
    virtual float BoundingRadius(const void* car) const = 0;
    // The road fault of an event of the car from its road-position block; false for road state
    // 0 (the car cannot be blamed for it).
    virtual bool RoadFault(const void* car, const BlameEvent& event, float& fault) const = 0;
    // The repeat test of the car's police record: true when it struck the other (null: an
    // object) within its window; records the collision otherwise.
    virtual bool IsRepeat(const void* car, const void* other) = 0;
    virtual void TellCollisionListeners(const void* car, int32_t kind, const void* other) = 0;
};

// This frame's collision events of a car: the AI notifications, and for the local player's car
// the blame, which tells its collision listeners of the collisions the player caused.
void ProcessCollisionEvents(const void* car, bool local, std::span<const BlameEvent> events, CollisionHost& host);
